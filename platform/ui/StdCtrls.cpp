#include "platform/ui/StdCtrls.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTextBlock>
#include <QTextEdit>
#include <QTextFrame>
#include <algorithm>

#include "platform/ui/Forms.h"
#include "platform/ui/Menus.h"
#include "platform/ui/QtBridge.h"
#include "platform/ui/WinGdi.h"

namespace vcl {

namespace {

QString toCrLf(QString s)
{
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    s.replace(u'\n', QStringLiteral("\r\n"));
    return s;
}

QString toLf(QString s)
{
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    s.replace(u'\r', u'\n');
    return s;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TCustomLabel

TCustomLabel::TCustomLabel(TComponent* owner) : TGraphicControl(owner)
{
    ControlStyle << csOpaque << csReplicatable;
    SetBounds(0, 0, 65, 17);
    SetParentColor(true);
}

void TCustomLabel::SetAlignment(TAlignment value)
{
    if (value == alignment_) return;
    alignment_ = value;
    Invalidate();
}

void TCustomLabel::SetLayout(TTextLayout value)
{
    if (value == layout_) return;
    layout_ = value;
    Invalidate();
}

void TCustomLabel::SetWordWrap(bool value)
{
    if (value == wordWrap_) return;
    wordWrap_ = value;
    AdjustBounds();
    Invalidate();
}

void TCustomLabel::SetAutoSize(bool value)
{
    if (value == autoSize_) return;
    autoSize_ = value;
    AdjustBounds();
}

void TCustomLabel::SetTransparent(bool value)
{
    if (value == transparent_) return;
    transparent_ = value;
    if (value) ControlStyle >> csOpaque;
    else ControlStyle << csOpaque;
    Invalidate();
}

void TCustomLabel::SetShowAccelChar(bool value)
{
    if (value == showAccelChar_) return;
    showAccelChar_ = value;
    AdjustBounds();
    Invalidate();
}

void TCustomLabel::SetFocusControl(TWinControl* control)
{
    focusControl_ = control;
    if (control) control->FreeNotification(this);
}

void TCustomLabel::Notification(TComponent* component, TOperation operation)
{
    TGraphicControl::Notification(component, operation);
    if (operation == TOperation::opRemove && component == focusControl_) focusControl_ = nullptr;
}

void TCustomLabel::TextChanged()
{
    AdjustBounds();
    Invalidate();
}

void TCustomLabel::Dispatch(TMessage& m)
{
    TGraphicControl::Dispatch(m);
    if (m.Msg == CM_FONTCHANGED) AdjustBounds();
}

void TCustomLabel::DoDrawText(TRect& rect, unsigned flags)
{
    QString text = Caption();
    if ((flags & win::DT_CALCRECT) && (text.isEmpty() || (showAccelChar_ && text == QStringLiteral("&")))) text += u' ';
    if (!showAccelChar_) flags |= win::DT_NOPREFIX;
    TCanvas* c = Canvas();
    c->Font()->Assign(*Font());
    if (!Enabled() && !(flags & win::DT_CALCRECT)) {
        rect.Offset(1, 1);
        c->SetTextColor(clBtnHighlight);
        win::DrawText(c, text, -1, &rect, flags);
        rect.Offset(-1, -1);
        c->SetTextColor(clBtnShadow);
        win::DrawText(c, text, -1, &rect, flags);
    } else {
        win::DrawText(c, text, -1, &rect, flags);
    }
}

void TCustomLabel::Paint()
{
    TCanvas* c = Canvas();
    if (!transparent_) {
        c->Brush()->SetColor(Color());
        c->Brush()->SetStyle(bsSolid);
        c->FillRect(ClientRect());
    }
    c->Brush()->SetStyle(bsClear);
    TRect r = ClientRect();
    unsigned flags = win::DT_EXPANDTABS | (wordWrap_ ? win::DT_WORDBREAK : 0) |
                     (alignment_ == taRightJustify ? win::DT_RIGHT : alignment_ == taCenter ? win::DT_CENTER : win::DT_LEFT);
    if (layout_ != tlTop) {
        TRect calc = r;
        DoDrawText(calc, flags | win::DT_CALCRECT);
        if (layout_ == tlBottom) r.Offset(0, Height() - calc.Bottom);
        else r.Offset(0, (Height() - calc.Bottom) / 2);
    }
    DoDrawText(r, flags);
}

void TCustomLabel::Loaded()
{
    TGraphicControl::Loaded();
    AdjustBounds();
}

void TCustomLabel::AdjustBounds()
{
    if (!autoSize_ || ComponentState.Contains(csReading)) return;
    TRect r = ClientRect();
    DoDrawText(r, win::DT_EXPANDTABS | win::DT_CALCRECT | (wordWrap_ ? win::DT_WORDBREAK : 0));
    int x = Left();
    if (alignment_ == taRightJustify) x += Width() - r.Right;
    SetBounds(x, Top(), r.Right, r.Bottom);
}

// ---------------------------------------------------------------------------------------------
// Buttons

namespace {

class TButtonFocusStyle : public QProxyStyle {
public:
    TButtonFocusStyle() : QProxyStyle(QApplication::style()->name()) {}

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter, const QWidget* widget) const override
    {
        QProxyStyle::drawControl(element, option, painter, widget);
        // The style shows the focus only after a keyboard move, and so does the frame.
        if (element != CE_PushButton || !(option->state & State_HasFocus) || !(option->state & State_KeyboardFocusChange)) return;
        const QRect frame = option->rect.adjusted(4, 4, -5, -5);
        if (frame.width() < 2 || frame.height() < 2) return;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, false);
        QPen dots(option->palette.color(QPalette::ButtonText), 1, Qt::CustomDashLine);
        dots.setDashPattern({1, 1});
        painter->setPen(dots);
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(frame);
        painter->restore();
    }
};

}  // namespace

QStyle* ButtonStyle()
{
    static QPointer<QStyle> style;
    if (!style) {
        style = new TButtonFocusStyle;
        style->setParent(QCoreApplication::instance());
    }
    return style;
}

TButtonControl::TButtonControl(TComponent* owner) : TWinControl(owner)
{
    ControlStyle >> csClickEvents;  // the Qt button reports its clicks
    ControlStyle >> csAcceptsControls;
    SetTabStop(true);
}

TButton::TButton(TComponent* owner) : TButtonControl(owner) { SetBounds(0, 0, 75, 25); }

QWidget* TButton::CreateWindowWidget(QWidget* parent)
{
    auto* button = new TBridgeWidget<QPushButton>(this, parent);
    button->setStyle(ButtonStyle());
    return button;
}

void TButton::InitWidget()
{
    TButtonControl::InitWidget();
    auto* b = static_cast<QPushButton*>(WidgetIfAllocated());
    b->setText(GetText());
    b->setAutoDefault(false);
    b->setDefault(default_);
    QObject::connect(b, &QPushButton::clicked, b, [this] { RunGuarded(this, [this] { Click(); }); });
}

void TButton::TextChanged()
{
    if (auto* b = static_cast<QPushButton*>(WidgetIfAllocated())) b->setText(GetText());
}

void TButton::SetDefault(bool value)
{
    default_ = value;
    if (auto* b = static_cast<QPushButton*>(WidgetIfAllocated())) b->setDefault(value);
}

void TButton::Click()
{
    TCustomForm* form = GetParentForm(this);
    if (form && modalResult_ != 0) form->SetModalResult(modalResult_);
    TButtonControl::Click();
}

intptr_t TButton::DialogCode() const { return DLGC_BUTTON; }

void TButton::Dispatch(TMessage& m)
{
    if (m.Msg == CM_DIALOGKEY) {
        TCustomForm* form = GetParentForm(this);
        TWinControl* active = form ? form->ActiveControl() : nullptr;
        bool isActive = dynamic_cast<TButton*>(active) ? active == this : default_;
        bool plain = !(QGuiApplication::keyboardModifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier));
        if (((m.WParam == VK_RETURN && isActive) || (m.WParam == VK_ESCAPE && cancel_)) && plain && CanFocus()) {
            Click();
            m.Result = 1;
            return;
        }
    }
    TButtonControl::Dispatch(m);
}

TCustomCheckBox::TCustomCheckBox(TComponent* owner) : TButtonControl(owner) { SetBounds(0, 0, 97, 17); }

QWidget* TCustomCheckBox::CreateWindowWidget(QWidget* parent) { return new TBridgeWidget<QCheckBox>(this, parent); }

namespace {
Qt::CheckState qtState(TCheckBoxState s)
{
    return s == cbChecked ? Qt::Checked : s == cbGrayed ? Qt::PartiallyChecked : Qt::Unchecked;
}
}  // namespace

void TCustomCheckBox::InitWidget()
{
    TButtonControl::InitWidget();
    auto* box = static_cast<QCheckBox*>(WidgetIfAllocated());
    box->setText(GetText());
    box->setTristate(allowGrayed_);
    box->setCheckState(qtState(state_));
    QObject::connect(box, &QCheckBox::clicked, box, [this] { RunGuarded(this, [this] { Toggle(); }); });
}

void TCustomCheckBox::TextChanged()
{
    if (auto* box = static_cast<QCheckBox*>(WidgetIfAllocated())) box->setText(GetText());
}

void TCustomCheckBox::SetAllowGrayed(bool value)
{
    allowGrayed_ = value;
    if (auto* box = static_cast<QCheckBox*>(WidgetIfAllocated())) box->setTristate(value);
}

void TCustomCheckBox::SetState(TCheckBoxState state)
{
    if (auto* box = static_cast<QCheckBox*>(WidgetIfAllocated())) {
        QSignalBlocker block(box);
        box->setCheckState(qtState(state));
    }
    if (state == state_) return;
    state_ = state;
    Click();
}

void TCustomCheckBox::Toggle()
{
    switch (state_) {
    case cbUnchecked: SetState(allowGrayed_ ? cbGrayed : cbChecked); break;
    case cbChecked: SetState(cbUnchecked); break;
    case cbGrayed: SetState(cbChecked); break;
    }
}

TRadioButton::TRadioButton(TComponent* owner) : TButtonControl(owner) { SetBounds(0, 0, 113, 17); }

QWidget* TRadioButton::CreateWindowWidget(QWidget* parent) { return new TBridgeWidget<QRadioButton>(this, parent); }

void TRadioButton::InitWidget()
{
    TButtonControl::InitWidget();
    auto* r = static_cast<QRadioButton*>(WidgetIfAllocated());
    r->setText(GetText());
    r->setAutoExclusive(false);  // the control keeps its group itself
    r->setChecked(checked_);
    QObject::connect(r, &QRadioButton::clicked, r, [this] { RunGuarded(this, [this] { SetChecked(true); }); });
}

void TRadioButton::TextChanged()
{
    if (auto* r = static_cast<QRadioButton*>(WidgetIfAllocated())) r->setText(GetText());
}

void TRadioButton::SetChecked(bool value)
{
    if (auto* r = static_cast<QRadioButton*>(WidgetIfAllocated())) {
        QSignalBlocker block(r);
        r->setChecked(value);
    }
    if (value == checked_) return;
    checked_ = value;
    if (value && Parent()) {
        for (int i = 0; i < Parent()->ControlCount(); ++i)
            if (auto* other = dynamic_cast<TRadioButton*>(Parent()->Controls(i)); other && other != this) other->SetChecked(false);
    }
    if (value) Click();
}

// ---------------------------------------------------------------------------------------------
// TCustomEdit

TCustomEdit::TCustomEdit(TComponent* owner) : TWinControl(owner)
{
    ControlStyle >> csSetCaption;
    SetBounds(0, 0, 121, 21);
    SetTabStop(true);
    SetColor(clWindow);
    SetBorderStyle(bsSingle);
}

TCustomEdit::~TCustomEdit() = default;

QLineEdit* TCustomEdit::LineEdit() const { return dynamic_cast<QLineEdit*>(WidgetIfAllocated()); }
QTextEdit* TCustomEdit::TextEdit() const { return dynamic_cast<QTextEdit*>(WidgetIfAllocated()); }

bool TCustomEdit::MultiLine() const
{
    if (HandleAllocated()) return TextEdit() != nullptr;
    TCreateParams p;
    const_cast<TCustomEdit*>(this)->CreateParams(p);
    return (p.Style & ES_MULTILINE) && !(p.Style & ES_AUTOHSCROLL);
}

void TCustomEdit::CreateParams(TCreateParams& params)
{
    TWinControl::CreateParams(params);
    params.Style |= ES_AUTOHSCROLL | ES_AUTOVSCROLL;
    if (BorderStyle() == bsSingle) {
        if (Ctl3D()) params.ExStyle |= WS_EX_CLIENTEDGE;
        else params.Style |= WS_BORDER;
    }
    if (passwordChar_) params.Style |= ES_PASSWORD;
    if (readOnly_) params.Style |= ES_READONLY;
    if (!hideSelection_) params.Style |= ES_NOHIDESEL;
    if (alignment_ == taRightJustify) params.Style |= ES_RIGHT;
    else if (alignment_ == taCenter) params.Style |= ES_CENTER;
}

QWidget* TCustomEdit::CreateWindowWidget(QWidget* parent)
{
    // A multi-line edit that does not scroll sideways wraps its lines: a text box of several
    // lines; with ES_AUTOHSCROLL it stays one line (its formatting rectangle still applies).
    uint32_t style = CreatedParams().Style;
    if ((style & ES_MULTILINE) && !(style & ES_AUTOHSCROLL)) return new TNativeScrollBridge<QTextEdit>(this, parent);
    return new TBridgeWidget<QLineEdit>(this, parent);
}

void TCustomEdit::InitWidget()
{
    const TCreateParams& p = CreatedParams();
    const bool border = (p.Style & WS_BORDER) || (p.ExStyle & WS_EX_CLIENTEDGE);
    if (QLineEdit* e = LineEdit()) {
        // The sunken border is the style's frame; a flat one (Ctl3D off) is a line painted
        // over the edge after the widget paints.
        e->setFrame(p.ExStyle & WS_EX_CLIENTEDGE);
        e->setText(TControl::GetText());
        e->setMaxLength(maxLength_ > 0 ? maxLength_ : 32767);
        e->setEchoMode(passwordChar_ ? QLineEdit::Password : QLineEdit::Normal);
        e->setAlignment(alignment_ == taRightJustify ? Qt::AlignRight : alignment_ == taCenter ? Qt::AlignHCenter : Qt::AlignLeft);
        e->setModified(false);
        QObject::connect(e, &QLineEdit::textChanged, e, [this] { RunGuarded(this, [this] { Change(); }); });
    } else if (QTextEdit* m = TextEdit()) {
        m->setFrameStyle((p.ExStyle & WS_EX_CLIENTEDGE) ? (QFrame::StyledPanel | QFrame::Sunken)
                         : border                        ? (QFrame::Box | QFrame::Plain)
                                                         : QFrame::NoFrame);
        m->setLineWidth(1);
        m->setAcceptRichText(false);
        m->setPlainText(toLf(TControl::GetText()));
        m->setTabChangesFocus(false);
        m->document()->setModified(false);
        QObject::connect(m, &QTextEdit::textChanged, m, [this] { RunGuarded(this, [this] { Change(); }); });
    }
    // The window starts with the read-only state CreateParams asked for.
    applyWindowReadOnly(p.Style & ES_READONLY);
    TWinControl::InitWidget();
    if (hasEditRect_) applyEditRect();
}


void TCustomEdit::DestroyWidget()
{
    if (HandleAllocated()) SetTextDirect(GetText());
    TWinControl::DestroyWidget();
}

QString TCustomEdit::GetText() const
{
    if (QLineEdit* e = LineEdit()) return e->text();
    if (QTextEdit* m = TextEdit()) return toCrLf(m->toPlainText());
    return TControl::GetText();
}

void TCustomEdit::TextChanged()
{
    QString text = TControl::GetText();
    if (QLineEdit* e = LineEdit()) {
        e->setText(text);
        e->setModified(false);
    } else if (QTextEdit* m = TextEdit()) {
        m->setPlainText(toLf(text));
        m->document()->setModified(false);
        if (hasEditRect_) applyEditRect();  // a new text starts a new document
    } else {
        Change();
    }
}

void TCustomEdit::Change()
{
    if (OnChange) OnChange(this);
}

intptr_t TCustomEdit::DialogCode() const
{
    intptr_t code = DLGC_WANTCHARS | DLGC_WANTARROWS | DLGC_HASSETSEL;
    // A multi-line edit takes Enter and Escape itself, as the system's does.
    if (TextEdit() || (CreatedParams().Style & ES_MULTILINE)) code |= DLGC_WANTALLKEYS;
    return code;
}

void TCustomEdit::SetMaxLength(int value)
{
    maxLength_ = std::max(0, value);
    if (QLineEdit* e = LineEdit()) e->setMaxLength(maxLength_ > 0 ? maxLength_ : 32767);
}

void TCustomEdit::SetReadOnly(bool value)
{
    readOnly_ = value;
    applyWindowReadOnly(value);
}

void TCustomEdit::applyWindowReadOnly(bool value)
{
    QWidget* w = WidgetIfAllocated();
    if (QLineEdit* e = LineEdit()) e->setReadOnly(value);
    if (QTextEdit* m = TextEdit()) m->setReadOnly(value);
    // An edit whose window alone is read-only still takes an input method's text: its
    // KeyPress may make it writable (a data-aware edit starts editing its record).
    if (w) w->setAttribute(Qt::WA_InputMethodEnabled, !passwordChar_ && (!readOnly_ || !value));
}

bool TCustomEdit::WindowReadOnly() const
{
    if (QLineEdit* e = LineEdit()) return e->isReadOnly();
    if (QTextEdit* m = TextEdit()) return m->isReadOnly();
    return readOnly_;
}

void TCustomEdit::SetHideSelection(bool value)
{
    hideSelection_ = value;
    if (HandleAllocated() && !Focused()) showSelection(!value);
}

void TCustomEdit::showSelection(bool show)
{
    QWidget* w = WidgetIfAllocated();
    if (!w) return;
    QPalette pal = w->palette();
    const QPalette normal = QApplication::palette(w);
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive}) {
        pal.setColor(g, QPalette::Highlight, show ? normal.color(g, QPalette::Highlight) : pal.color(g, QPalette::Base));
        pal.setColor(g, QPalette::HighlightedText, show ? normal.color(g, QPalette::HighlightedText) : pal.color(g, QPalette::Text));
    }
    w->setPalette(pal);
}

void TCustomEdit::SetPasswordChar(TKeyChar value)
{
    passwordChar_ = value;
    if (QLineEdit* e = LineEdit()) e->setEchoMode(value ? QLineEdit::Password : QLineEdit::Normal);
}

void TCustomEdit::SetAlignment(TAlignment value)
{
    alignment_ = value;
    if (QLineEdit* e = LineEdit())
        e->setAlignment(value == taRightJustify ? Qt::AlignRight : value == taCenter ? Qt::AlignHCenter : Qt::AlignLeft);
}

bool TCustomEdit::Modified() const
{
    if (QLineEdit* e = LineEdit()) return e->isModified();
    if (QTextEdit* m = TextEdit()) return m->document()->isModified();
    return false;
}

void TCustomEdit::SetModified(bool value)
{
    if (QLineEdit* e = LineEdit()) e->setModified(value);
    if (QTextEdit* m = TextEdit()) m->document()->setModified(value);
}

int TCustomEdit::SelStart() const
{
    if (QLineEdit* e = LineEdit()) return e->hasSelectedText() ? e->selectionStart() : e->cursorPosition();
    if (QTextEdit* m = TextEdit()) return m->textCursor().selectionStart();
    return 0;
}

void TCustomEdit::SetSelStart(int value)
{
    if (QLineEdit* e = LineEdit()) {
        e->deselect();
        e->setCursorPosition(value);
    } else if (QTextEdit* m = TextEdit()) {
        QTextCursor c = m->textCursor();
        c.setPosition(std::clamp(value, 0, static_cast<int>(m->document()->characterCount()) - 1));
        m->setTextCursor(c);
    }
}

int TCustomEdit::SelLength() const
{
    if (QLineEdit* e = LineEdit()) return e->hasSelectedText() ? static_cast<int>(e->selectedText().size()) : 0;
    if (QTextEdit* m = TextEdit()) return m->textCursor().selectionEnd() - m->textCursor().selectionStart();
    return 0;
}

void TCustomEdit::SetSelLength(int value)
{
    int start = SelStart();
    if (QLineEdit* e = LineEdit()) {
        e->setSelection(start, value);
    } else if (QTextEdit* m = TextEdit()) {
        QTextCursor c = m->textCursor();
        c.setPosition(start);
        c.setPosition(std::clamp(start + value, 0, static_cast<int>(m->document()->characterCount()) - 1), QTextCursor::KeepAnchor);
        m->setTextCursor(c);
    }
}

QString TCustomEdit::SelText() const
{
    if (QLineEdit* e = LineEdit()) return e->selectedText();
    if (QTextEdit* m = TextEdit()) return m->textCursor().selectedText();
    return {};
}

void TCustomEdit::SetSelText(const QString& text)
{
    if (QLineEdit* e = LineEdit()) e->insert(text);
    else if (QTextEdit* m = TextEdit()) m->insertPlainText(toLf(text));
}

void TCustomEdit::SelectAll()
{
    if (QLineEdit* e = LineEdit()) e->selectAll();
    else if (QTextEdit* m = TextEdit()) m->selectAll();
}

void TCustomEdit::ClearSelection()
{
    if (QLineEdit* e = LineEdit()) {
        if (e->hasSelectedText()) e->del();
    } else if (QTextEdit* m = TextEdit()) {
        m->textCursor().removeSelectedText();
    }
}

void TCustomEdit::CopyToClipboard()
{
    if (QLineEdit* e = LineEdit()) e->copy();
    else if (QTextEdit* m = TextEdit()) m->copy();
}

void TCustomEdit::CutToClipboard()
{
    if (QLineEdit* e = LineEdit()) e->cut();
    else if (QTextEdit* m = TextEdit()) m->cut();
}

void TCustomEdit::PasteFromClipboard()
{
    if (QLineEdit* e = LineEdit()) e->paste();
    else if (QTextEdit* m = TextEdit()) m->paste();
}

void TCustomEdit::Undo()
{
    if (QLineEdit* e = LineEdit()) e->undo();
    else if (QTextEdit* m = TextEdit()) m->undo();
}

bool TCustomEdit::CanUndo() const
{
    if (QLineEdit* e = LineEdit()) return e->isUndoAvailable();
    if (QTextEdit* m = TextEdit()) return m->document()->isUndoAvailable();
    return false;
}

void TCustomEdit::SetEditRect(const TRect& rect)
{
    hasEditRect_ = true;
    editRect_ = rect;
    applyEditRect();
}

void TCustomEdit::applyEditRect()
{
    int w = ClientWidth(), h = ClientHeight();
    int l = std::max(0, editRect_.Left), t = std::max(0, editRect_.Top);
    int r = std::max(0, w - editRect_.Right), b = std::max(0, h - editRect_.Bottom);
    if (QLineEdit* e = LineEdit()) {
        e->setTextMargins(l, t, r, b);
    } else if (QTextEdit* m = TextEdit()) {
        // The text keeps inside the rectangle; the whole client area stays the edit's own (a
        // descendant paints and takes the mouse in the margin).
        QTextFrame* root = m->document()->rootFrame();
        QTextFrameFormat f = root->frameFormat();
        f.setLeftMargin(l);
        f.setTopMargin(t);
        f.setRightMargin(r);
        f.setBottomMargin(b);
        root->setFrameFormat(f);
    }
}

void TCustomEdit::DefaultHandler(TMessage& m)
{
    uint32_t command = 0;
    // Keys that bring a character (Ctrl+V) are taken at their character, the others
    // (Shift+Insert) at their key-down.
    if (m.Msg == WM_CHAR || (m.Msg == WM_KEYDOWN && (m.WParam == VK_INSERT || m.WParam == VK_DELETE))) {
        auto* key = m.Event && (m.Event->type() == QEvent::KeyPress) ? static_cast<QKeyEvent*>(m.Event) : nullptr;
        if (key && key->matches(QKeySequence::Paste)) command = WM_PASTE;
        else if (key && key->matches(QKeySequence::Cut)) command = WM_CUT;
        else if (key && key->matches(QKeySequence::Copy)) command = WM_COPY;
        else if (key && key->matches(QKeySequence::Undo)) command = WM_UNDO;
        else if (m.Msg == WM_CHAR && !key) command = m.WParam == 3 ? WM_COPY : m.WParam == 22 ? WM_PASTE : m.WParam == 24 ? WM_CUT : m.WParam == 26 ? WM_UNDO : 0;
    }
    if (command) {
        Perform(command, 0, 0);
        return;
    }
    if (m.Msg == WM_CONTEXTMENU) {
        popupEditMenu(m.LParam == -1 ? ClientToScreen(TPoint(0, 0)) : PointFromLParam(m.LParam));
        m.Result = 1;
        return;
    }
    TWinControl::DefaultHandler(m);
}

void TCustomEdit::popupEditMenu(TPoint at)
{
    // The system edit's own menu. Each item sends the message its short-cut sends, so the
    // control's rules on that message hold for both; items are enabled from the window's
    // state as the system's are.
    TPopupMenu menu(nullptr);
    menu.SetName("EditMenu");
    const bool writable = !WindowReadOnly();
    const bool selected = SelLength() > 0;
    const bool hidden = passwordChar_ != 0;
    const int length = static_cast<int>(GetText().size());
    auto add = [&](const char* caption, uint32_t message, uintptr_t wParam, intptr_t lParam, bool enabled) {
        auto* item = new TMenuItem(&menu);
        item->SetCaption(QString::fromUtf8(caption));
        item->SetEnabled(enabled);
        if (message) item->OnClick = TNotifyEvent([this, message, wParam, lParam](TObject*) { Perform(message, wParam, lParam); });
        menu.Items()->Add(item);
    };
    add("撤消(&U)", WM_UNDO, 0, 0, writable && CanUndo());
    add("-", 0, 0, 0, true);
    add("剪切(&T)", WM_CUT, 0, 0, writable && selected && !hidden);
    add("复制(&C)", WM_COPY, 0, 0, selected && !hidden);
    add("粘贴(&P)", WM_PASTE, 0, 0, writable && !QGuiApplication::clipboard()->text().isEmpty());
    add("删除(&D)", WM_CLEAR, 0, 0, writable && selected);
    add("-", 0, 0, 0, true);
    add("全选(&A)", EM_SETSEL, 0, -1, length > 0 && SelLength() < length);
    menu.SetPopupComponent(this);
    menu.Popup(at.X, at.Y);
}

void TCustomEdit::KeyPress(TKeyChar& key)
{
    if (key >= 32) {
        if (charCase_ == ecUpperCase) key = QChar(key).toUpper().unicode();
        else if (charCase_ == ecLowerCase) key = QChar(key).toLower().unicode();
    }
    TWinControl::KeyPress(key);
}

void TCustomEdit::Dispatch(TMessage& m)
{
    switch (m.Msg) {
    case EM_SETRECTNP:
        if (m.LParam) SetEditRect(*reinterpret_cast<const TRect*>(m.LParam));
        break;
    case EM_SCROLLCARET:
        if (QTextEdit* p = TextEdit()) p->ensureCursorVisible();
        break;
    case EM_SETSEL: {
        int start = static_cast<int>(m.WParam), end = static_cast<int>(m.LParam);
        if (start < 0) {
            if (QLineEdit* e = LineEdit()) e->deselect();
        } else {
            SetSelStart(start);
            SetSelLength(end < 0 ? static_cast<int>(GetText().size()) - start : end - start);
        }
        break;
    }
    case EM_GETSEL: m.Result = MakeLParam(SelStart(), SelStart() + SelLength()); break;
    case EM_SETREADONLY:
        // The window's own state; ReadOnly keeps its value.
        if (HandleAllocated()) applyWindowReadOnly(m.WParam != 0);
        m.Result = 1;
        break;
    case WM_PAINT:
        // The widget paints the text; then the control paints over it (in the margin its edit
        // rectangle leaves, for instance).
        TWinControl::Dispatch(m);
        if (LineEdit() && (CreatedParams().Style & WS_BORDER) && !(CreatedParams().ExStyle & WS_EX_CLIENTEDGE)) {
            if (QPaintDevice* device = CurrentPaintDevice()) {
                QPainter painter(device);
                painter.setPen(ToQColor(clWindowFrame));
                painter.drawRect(QRect(0, 0, Width() - 1, Height() - 1));
            }
        }
        PaintWindow();
        break;
    case WM_KILLFOCUS: {
        // The selection stays when the focus leaves, shown only without HideSelection.
        QLineEdit* e = LineEdit();
        const int start = e && e->hasSelectedText() ? e->selectionStart() : -1;
        const int length = start >= 0 ? static_cast<int>(e->selectedText().size()) : 0;
        const int cursor = e ? e->cursorPosition() : 0;
        TWinControl::Dispatch(m);
        if (LineEdit() == e && e && start >= 0 && !e->hasSelectedText()) {
            QSignalBlocker block(e);
            if (cursor == start) e->setSelection(start + length, -length);
            else e->setSelection(start, length);
            // A selection set brings the widget's text cursor back, focus or none; a focus-out
            // that keeps the selection hides it again.
            QFocusEvent gone(QEvent::FocusOut, Qt::PopupFocusReason);
            Bridge()->CallBaseEvent(&gone);
        }
        if (hideSelection_) showSelection(false);
        break;
    }
    case WM_SETFOCUS:
        if (hideSelection_) showSelection(true);
        TWinControl::Dispatch(m);
        break;
    case EM_LIMITTEXT: SetMaxLength(static_cast<int>(m.WParam)); break;
    case WM_CUT: CutToClipboard(); break;
    case WM_COPY: CopyToClipboard(); break;
    case WM_PASTE: PasteFromClipboard(); break;
    case WM_CLEAR: ClearSelection(); break;
    case WM_UNDO: Undo(); break;
    case CM_ENTER:
        if (autoSelect_ && !MultiLine() && !(QGuiApplication::mouseButtons() & Qt::LeftButton)) SelectAll();
        TWinControl::Dispatch(m);
        break;
    case WM_SIZE:
        TWinControl::Dispatch(m);
        if (hasEditRect_) applyEditRect();
        break;
    default: TWinControl::Dispatch(m); break;
    }
}

// ---------------------------------------------------------------------------------------------
// TCustomMemo

TCustomMemo::TCustomMemo(TComponent* owner) : TCustomEdit(owner), lines_(std::make_unique<TStrings>())
{
    SetBounds(0, 0, 185, 89);
    lines_->OnChange = TNotifyEvent(this, &TCustomMemo::linesChanged);
}

TCustomMemo::~TCustomMemo()
{
    lines_->OnChange = TNotifyEvent();
}

void TCustomMemo::CreateParams(TCreateParams& params)
{
    TCustomEdit::CreateParams(params);
    params.Style |= ES_MULTILINE | ES_WANTRETURN;
    params.Style &= ~ES_AUTOHSCROLL;
    if (scrollBars_ == ssVertical || scrollBars_ == ssBoth) params.Style |= WS_VSCROLL;
    if (scrollBars_ == ssHorizontal || scrollBars_ == ssBoth) params.Style |= WS_HSCROLL;
}

void TCustomMemo::InitWidget()
{
    TCustomEdit::InitWidget();
    if (QTextEdit* m = TextEdit()) {
        m->setLineWrapMode(wordWrap_ ? QTextEdit::WidgetWidth : QTextEdit::NoWrap);
        m->setVerticalScrollBarPolicy(scrollBars_ == ssVertical || scrollBars_ == ssBoth ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
        m->setHorizontalScrollBarPolicy(scrollBars_ == ssHorizontal || scrollBars_ == ssBoth ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    }
}

void TCustomMemo::SetWordWrap(bool value)
{
    wordWrap_ = value;
    if (QTextEdit* m = TextEdit()) m->setLineWrapMode(value ? QTextEdit::WidgetWidth : QTextEdit::NoWrap);
}

void TCustomMemo::SetScrollBars(TScrollStyle value)
{
    if (value == scrollBars_) return;
    scrollBars_ = value;
    RecreateWnd();
}

intptr_t TCustomMemo::DialogCode() const
{
    intptr_t code = TCustomEdit::DialogCode();
    if (WantTabs) code |= DLGC_WANTTAB;
    else code &= ~DLGC_WANTTAB;
    if (!WantReturns) code &= ~DLGC_WANTALLKEYS;
    return code;
}

void TCustomMemo::linesChanged(TObject*)
{
    if (syncing_) return;
    QString text = lines_->Text();
    if (text.endsWith(QStringLiteral("\r\n"))) text.chop(2);
    syncing_ = true;
    struct Reset {
        bool& f;
        ~Reset() { f = false; }
    } reset{syncing_};
    SetText(text);
}

void TCustomMemo::Change()
{
    if (!syncing_) {
        syncing_ = true;
        struct Reset {
            bool& f;
            ~Reset() { f = false; }
        } reset{syncing_};
        lines_->SetText(GetText());
    }
    TCustomEdit::Change();
}

// ---------------------------------------------------------------------------------------------
// TCustomComboBox

namespace {

class TComboWidget : public TBridgeWidget<QComboBox> {
public:
    using TBridgeWidget<QComboBox>::TBridgeWidget;
    void showPopup() override
    {
        if (auto* c = dynamic_cast<TCustomComboBox*>(Control)) RunGuarded(c, [c] { c->DoDropDown(); });
        QComboBox::showPopup();
    }
    void hidePopup() override
    {
        QComboBox::hidePopup();
        if (auto* c = dynamic_cast<TCustomComboBox*>(Control)) RunGuarded(c, [c] { c->DoCloseUp(); });
    }
};

}  // namespace

TCustomComboBox::TCustomComboBox(TComponent* owner) : TWinControl(owner), items_(std::make_unique<TStrings>())
{
    ControlStyle >> csSetCaption;
    SetBounds(0, 0, 145, 21);
    SetTabStop(true);
    SetColor(clWindow);
    items_->OnChange = TNotifyEvent(this, &TCustomComboBox::itemsChanged);
}

TCustomComboBox::~TCustomComboBox() { items_->OnChange = TNotifyEvent(); }

QComboBox* TCustomComboBox::Combo() const { return dynamic_cast<QComboBox*>(WidgetIfAllocated()); }

QWidget* TCustomComboBox::CreateWindowWidget(QWidget* parent) { return new TComboWidget(this, parent); }

void TCustomComboBox::InitWidget()
{
    QComboBox* c = Combo();
    c->setEditable(style_ == csDropDown || style_ == csSimple);
    c->setInsertPolicy(QComboBox::NoInsert);
    c->setMaxVisibleItems(dropDownCount_);
    fillItems();
    if (c->isEditable()) {
        c->setEditText(TControl::GetText());
        if (maxLength_ > 0) c->lineEdit()->setMaxLength(maxLength_);
        QObject::connect(c, &QComboBox::editTextChanged, c, [this] {
            if (!syncing_) RunGuarded(this, [this] { Change(); });
        });
    }
    QObject::connect(c, qOverload<int>(&QComboBox::activated), c, [this](int index) {
        RunGuarded(this, [this, index] {
            itemIndex_ = index;
            Select();
        });
    });
    TWinControl::InitWidget();
}

void TCustomComboBox::fillItems()
{
    QComboBox* c = Combo();
    if (!c) return;
    syncing_ = true;
    QSignalBlocker block(c);
    QString text = c->isEditable() ? c->currentText() : QString();
    c->clear();
    c->addItems(items_->ToStringList());
    c->setCurrentIndex(itemIndex_ < items_->Count() ? itemIndex_ : -1);
    if (c->isEditable() && itemIndex_ < 0) c->setEditText(text);
    syncing_ = false;
}

void TCustomComboBox::itemsChanged(TObject*)
{
    if (itemIndex_ >= items_->Count()) itemIndex_ = -1;
    fillItems();
}

void TCustomComboBox::SetStyle(TComboBoxStyle style)
{
    if (style == style_) return;
    style_ = style;
    RecreateWnd();
}

int TCustomComboBox::ItemIndex() const
{
    if (QComboBox* c = Combo()) return c->currentIndex();
    return itemIndex_;
}

void TCustomComboBox::SetItemIndex(int index)
{
    if (index < -1 || index >= items_->Count()) index = -1;
    itemIndex_ = index;
    if (QComboBox* c = Combo()) {
        syncing_ = true;
        QSignalBlocker block(c);
        c->setCurrentIndex(index);
        if (c->isEditable()) c->setEditText(index >= 0 ? items_->Strings(index) : QString());
        syncing_ = false;
    } else {
        SetTextDirect(index >= 0 ? items_->Strings(index) : QString());
    }
}

void TCustomComboBox::SetDropDownCount(int value)
{
    dropDownCount_ = value;
    if (QComboBox* c = Combo()) c->setMaxVisibleItems(value);
}

void TCustomComboBox::SetMaxLength(int value)
{
    maxLength_ = value;
    if (QComboBox* c = Combo(); c && c->isEditable()) c->lineEdit()->setMaxLength(value > 0 ? value : 32767);
}

bool TCustomComboBox::DroppedDown() const
{
    QComboBox* c = Combo();
    return c && c->view() && c->view()->isVisible();
}

void TCustomComboBox::SetDroppedDown(bool value)
{
    if (QComboBox* c = Combo()) {
        if (value) c->showPopup();
        else c->hidePopup();
    }
}

void TCustomComboBox::Clear()
{
    items_->Clear();
    SetItemIndex(-1);
    SetText(QString());
}

void TCustomComboBox::SelectAll()
{
    if (QComboBox* c = Combo(); c && c->isEditable()) c->lineEdit()->selectAll();
}

QString TCustomComboBox::GetText() const
{
    if (QComboBox* c = Combo()) return c->currentText();
    return TControl::GetText();
}

void TCustomComboBox::TextChanged()
{
    QString text = TControl::GetText();
    if (QComboBox* c = Combo()) {
        if (c->isEditable()) {
            c->setEditText(text);
        } else {
            int i = items_->IndexOf(text);
            if (i >= 0) SetItemIndex(i);
        }
    }
}

void TCustomComboBox::DoDropDown()
{
    if (OnDropDown) OnDropDown(this);
}

void TCustomComboBox::DoCloseUp()
{
    if (OnCloseUp) OnCloseUp(this);
}

void TCustomComboBox::Change()
{
    if (OnChange) OnChange(this);
}

void TCustomComboBox::Select()
{
    if (OnSelect) OnSelect(this);
    else Change();
}

// ---------------------------------------------------------------------------------------------
// TCustomListBox

TCustomListBox::TCustomListBox(TComponent* owner)
    : TWinControl(owner), items_(std::make_unique<TStrings>()), canvas_(std::make_unique<TCanvas>())
{
    SetBounds(0, 0, 121, 97);
    SetTabStop(true);
    SetColor(clWindow);
    SetBorderStyle(bsSingle);
    items_->OnChange = TNotifyEvent(this, &TCustomListBox::itemsChanged);
}

TCustomListBox::~TCustomListBox() { items_->OnChange = TNotifyEvent(); }

QListWidget* TCustomListBox::List() const { return dynamic_cast<QListWidget*>(WidgetIfAllocated()); }

namespace {

// Draws the items of an owner-drawn list box through the control.
class TListItemDelegate : public QStyledItemDelegate {
public:
    TListItemDelegate(TCustomListBox* list, QObject* parent) : QStyledItemDelegate(parent), list_(list) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        if (list_->Style() == lbStandard) return QStyledItemDelegate::paint(painter, option, index);
        TOwnerDrawState state;
        if (option.state & QStyle::State_Selected) state << odSelected;
        if (option.state & QStyle::State_HasFocus) state << odFocused;
        if (!(option.state & QStyle::State_Enabled)) state << odDisabled;
        RunGuarded(list_, [&] { list_->PaintItem(painter, index.row(), TRect(option.rect), state); });
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        if (list_->Style() == lbStandard) return QStyledItemDelegate::sizeHint(option, index);
        int height = list_->ItemHeight();
        if (list_->Style() == lbOwnerDrawVariable) RunGuarded(list_, [&] { height = list_->MeasureItemHeight(index.row()); });
        return {option.rect.width(), height};
    }

private:
    TCustomListBox* list_;
};

}  // namespace

void TCustomListBox::CreateParams(TCreateParams& params)
{
    TWinControl::CreateParams(params);
    if (BorderStyle() == bsSingle) {
        if (Ctl3D()) params.ExStyle |= WS_EX_CLIENTEDGE;
        else params.Style |= WS_BORDER;
    }
}

QWidget* TCustomListBox::CreateWindowWidget(QWidget* parent) { return new TNativeScrollBridge<QListWidget>(this, parent); }

int TCustomListBox::frameWidth() const
{
    if (QListWidget* l = List()) return l->frameWidth();
    TCreateParams p;
    const_cast<TCustomListBox*>(this)->CreateParams(p);
    return (p.ExStyle & WS_EX_CLIENTEDGE) ? 2 : (p.Style & WS_BORDER) ? 1 : 0;
}

void TCustomListBox::InitWidget()
{
    QListWidget* l = List();
    const TCreateParams& p = CreatedParams();
    l->setSelectionMode(multiSelect_ ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
    if (p.ExStyle & WS_EX_CLIENTEDGE) {
        l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        l->setLineWidth(2);
    } else if (p.Style & WS_BORDER) {
        l->setFrameStyle(QFrame::Box | QFrame::Plain);
        l->setLineWidth(1);
    } else {
        l->setFrameStyle(QFrame::NoFrame);
    }
    l->setUniformItemSizes(style_ != lbOwnerDrawVariable);
    l->setItemDelegate(new TListItemDelegate(this, l));
    fillItems();
    QObject::connect(l, &QListWidget::currentRowChanged, l, [this](int row) {
        if (syncing_) return;
        itemIndex_ = row;
        RunGuarded(this, [this] { Click(); });
    });
    TWinControl::InitWidget();
    if (integralHeight_) SetBounds(Left(), Top(), Width(), Height());
}

void TCustomListBox::fillItems()
{
    QListWidget* l = List();
    if (!l) return;
    syncing_ = true;
    QSignalBlocker block(l);
    l->clear();
    for (int i = 0; i < items_->Count(); ++i) {
        auto* item = new QListWidgetItem(items_->Strings(i));
        if (itemHeight_ > 0 && style_ == lbStandard) item->setSizeHint(QSize(0, itemHeight_));
        l->addItem(item);
    }
    if (itemIndex_ >= 0 && itemIndex_ < l->count()) l->setCurrentRow(itemIndex_);
    syncing_ = false;
}

void TCustomListBox::itemsChanged(TObject*)
{
    if (itemIndex_ >= items_->Count()) itemIndex_ = -1;
    fillItems();
}

int TCustomListBox::ItemIndex() const
{
    if (QListWidget* l = List()) return l->currentRow();
    return itemIndex_;
}

void TCustomListBox::SetItemIndex(int index)
{
    if (index < -1 || index >= items_->Count()) index = -1;
    itemIndex_ = index;
    if (QListWidget* l = List()) {
        syncing_ = true;
        QSignalBlocker block(l);
        l->setCurrentRow(index);
        if (index < 0) l->clearSelection();
        syncing_ = false;
        l->viewport()->update();
    }
}

int TCustomListBox::TopIndex() const
{
    QListWidget* l = List();
    if (!l) return 0;
    QListWidgetItem* item = l->itemAt(QPoint(1, 1));
    return item ? l->row(item) : 0;
}

void TCustomListBox::SetTopIndex(int index)
{
    if (QListWidget* l = List(); l && index >= 0 && index < l->count()) l->scrollToItem(l->item(index), QAbstractItemView::PositionAtTop);
}

void TCustomListBox::SetMultiSelect(bool value)
{
    multiSelect_ = value;
    if (QListWidget* l = List()) l->setSelectionMode(value ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
}

bool TCustomListBox::Selected(int index) const
{
    if (QListWidget* l = List(); l && index >= 0 && index < l->count()) return l->item(index)->isSelected();
    return index == itemIndex_;
}

void TCustomListBox::SetSelected(int index, bool value)
{
    if (QListWidget* l = List(); l && index >= 0 && index < l->count()) l->item(index)->setSelected(value);
}

int TCustomListBox::SelCount() const
{
    if (QListWidget* l = List()) return static_cast<int>(l->selectedItems().size());
    return itemIndex_ >= 0 ? 1 : 0;
}

int TCustomListBox::ItemHeight() const
{
    if (itemHeight_ > 0) return itemHeight_;
    if (style_ != lbStandard) return 16;
    if (QListWidget* l = List(); l && l->count() > 0) return l->sizeHintForRow(0);
    QFontMetrics m(Font()->ToQFont());
    return m.height() + 2;
}

void TCustomListBox::SetItemHeight(int value)
{
    itemHeight_ = std::max(0, value);
    fillItems();
    if (QListWidget* l = List()) l->doItemsLayout();
    if (integralHeight_) SetBounds(Left(), Top(), Width(), Height());
}

void TCustomListBox::SetIntegralHeight(bool value)
{
    if (value == integralHeight_) return;
    integralHeight_ = value;
    if (value) SetBounds(Left(), Top(), Width(), Height());
}

void TCustomListBox::SetStyle(TListBoxStyle value)
{
    if (value == style_) return;
    style_ = value;
    RecreateWnd();
}

void TCustomListBox::SetBounds(int left, int top, int width, int height)
{
    if (integralHeight_ && style_ != lbOwnerDrawVariable) {
        // The client area holds whole items, at least one.
        const int border = 2 * frameWidth();
        const int item = std::max(1, ItemHeight());
        const int client = height - border;
        if (client > item) height = client - client % item + border;
    }
    TWinControl::SetBounds(left, top, width, height);
}

void TCustomListBox::PaintItem(QPainter* painter, int index, const TRect& rect, TOwnerDrawState state)
{
    canvas_->Bind(painter);
    struct Release {
        TCanvas* c;
        ~Release() { c->Release(); }
    } release{canvas_.get()};
    canvas_->Font()->Assign(*Font());
    canvas_->Brush()->SetColor(Color());
    canvas_->Brush()->SetStyle(bsSolid);
    if (state.Contains(odSelected)) {
        canvas_->Brush()->SetColor(clHighlight);
        canvas_->Font()->SetColor(clHighlightText);
    }
    DrawItem(index, rect, state);
    if (state.Contains(odFocused)) canvas_->DrawFocusRect(rect);
}

int TCustomListBox::MeasureItemHeight(int index)
{
    int height = ItemHeight();
    MeasureItem(index, height);
    return height;
}

void TCustomListBox::DrawItem(int index, const TRect& rect, TOwnerDrawState state)
{
    if (OnDrawItem) {
        OnDrawItem(this, index, rect, state);
        return;
    }
    canvas_->FillRect(rect);
    if (index < items_->Count()) canvas_->TextOut(rect.Left + 2, rect.Top, items_->Strings(index));
}

void TCustomListBox::MeasureItem(int index, int& height)
{
    if (OnMeasureItem) OnMeasureItem(this, index, height);
}

int TCustomListBox::ItemAtPos(TPoint p, bool existing) const
{
    if (QListWidget* l = List()) {
        QListWidgetItem* item = l->itemAt(p.ToQt());
        if (item) return l->row(item);
    }
    return existing ? -1 : items_->Count();
}

TRect TCustomListBox::ItemRect(int index) const
{
    if (QListWidget* l = List(); l && index >= 0 && index < l->count()) return TRect(l->visualItemRect(l->item(index)));
    return {};
}

int TCustomListBox::SelectString(int start, const QString& prefix)
{
    int n = items_->Count();
    for (int k = 1; k <= n; ++k) {
        int i = ((start < 0 ? -1 : start) + k) % n;
        if (items_->Strings(i).startsWith(prefix, Qt::CaseInsensitive)) {
            SetItemIndex(i);
            return i;
        }
    }
    return -1;
}

void TCustomListBox::Clear()
{
    items_->Clear();
    SetItemIndex(-1);
}

// ---------------------------------------------------------------------------------------------
// TGroupBox

TGroupBox::TGroupBox(TComponent* owner) : TCustomControl(owner)
{
    ControlStyle << csAcceptsControls;
    SetBounds(0, 0, 185, 105);
}

void TGroupBox::Paint()
{
    TCanvas* c = Canvas();
    c->Font()->Assign(*Font());
    c->Brush()->SetColor(Color());
    c->FillRect(ClientRect());
    int h = c->TextHeight(QStringLiteral("0"));
    TRect frame(0, h / 2, Width(), Height());
    win::DrawEdge(c, &frame, win::EDGE_ETCHED, win::BF_RECT);
    if (!Caption().isEmpty()) {
        TRect r(8, 0, 0, h);
        win::DrawText(c, Caption(), -1, &r, win::DT_CALCRECT | win::DT_SINGLELINE);
        c->Brush()->SetColor(Color());
        c->SetBkMode(true);
        win::DrawText(c, Caption(), -1, &r, win::DT_SINGLELINE | win::DT_LEFT);
    }
}

}  // namespace vcl

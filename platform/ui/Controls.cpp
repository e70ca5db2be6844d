/*
 * Gives controls that speak Win32-style messages a body made of Qt widgets. A Qt event reaches
 * RouteQtEvent, which calls TControl::RouteEvent; that packs it into a TMessage and sends it
 * through WndProc, Dispatch and DefaultHandler, and a message that still carries its event can
 * hand it back to the widget's base class. Bounds, text, colour, font and child lists live in the
 * control, so they can be set before a widget exists; Widget() makes one on demand and InitWidget
 * copies the state over. Drawing outside a paint event goes to overlay images that the next paint
 * lays over the client. Posted messages and timers arrive through TPostTarget, and the mouse
 * capture is one pointer shared by all controls.
 */
#include "platform/ui/Controls.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QFocusEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QTimerEvent>
#include <QWheelEvent>
#include <QWidget>
#include <algorithm>

#include "platform/ui/Forms.h"
#include "platform/ui/Menus.h"
#include "platform/ui/PostQueued.h"
#include "platform/ui/QtBridge.h"
#include "platform/ui/WinGdi.h"

namespace vcl {

namespace {

const char kSelfParent[] = "A control cannot have itself as its parent";
const char kCannotFocus[] = "Cannot focus a disabled or invisible window";

// The control that holds the mouse capture, and whether this platform grabbed the mouse for it.
TControl* gCaptureControl = nullptr;

// The number comes from Qt's pool of user event types at start-up, so it cannot clash with another
// registered type.
const QEvent::Type kPostedMessageEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// Carries the id of a queue entry, not the message itself. PeekMessage may take the entry out
// first, and DeliverPosted then finds no match for the id and does nothing.
class TPostedMessageEvent : public QEvent {
public:
    explicit TPostedMessageEvent(uint64_t id) : QEvent(kPostedMessageEvent), Id(id) {}
    uint64_t Id;
};

TShiftState shiftFromQt(Qt::KeyboardModifiers mods)
{
    TShiftState s;
    if (mods & Qt::ShiftModifier) s << ssShift;
    if (mods & Qt::ControlModifier) s << ssCtrl;
    if (mods & Qt::AltModifier) s << ssAlt;
    return s;
}

// Alt has no bit in this key word, so it is lost here; shiftFromKeys asks Qt for it again.
uint32_t mouseKeys(Qt::MouseButtons buttons, Qt::KeyboardModifiers mods)
{
    uint32_t k = 0;
    if (buttons & Qt::LeftButton) k |= MK_LBUTTON;
    if (buttons & Qt::RightButton) k |= MK_RBUTTON;
    if (buttons & Qt::MiddleButton) k |= MK_MBUTTON;
    if (mods & Qt::ShiftModifier) k |= MK_SHIFT;
    if (mods & Qt::ControlModifier) k |= MK_CONTROL;
    return k;
}

// Turns the key word of a mouse message back into a set: MK_LBUTTON | MK_SHIFT gives ssShift and
// ssLeft. Alt is read from the keyboard as it is now, so a message sent by code also picks up an
// Alt key that happens to be held.
TShiftState shiftFromKeys(uintptr_t keys)
{
    TShiftState s;
    if (keys & MK_SHIFT) s << ssShift;
    if (keys & MK_CONTROL) s << ssCtrl;
    if (keys & MK_LBUTTON) s << ssLeft;
    if (keys & MK_RBUTTON) s << ssRight;
    if (keys & MK_MBUTTON) s << ssMiddle;
    if (QGuiApplication::keyboardModifiers() & Qt::AltModifier) s << ssAlt;
    return s;
}

// Restores a field when a scope ends, also on an exception.
template <typename T>
class TRestore {
public:
    // The old value is copied in the initialiser list, before the body overwrites the field.
    // Guards nested on one field therefore unwind to the right values in reverse order.
    TRestore(T& field, T value) : field_(field), old_(field) { field_ = value; }
    ~TRestore() { field_ = old_; }
    TRestore(const TRestore&) = delete;
    TRestore& operator=(const TRestore&) = delete;

private:
    T& field_;
    T old_;
};

// Watches a client widget that is separate from the bridge widget, such as a viewport, and routes
// the listed events with viewport set to true. It holds the bridge's shared token instead of the
// bridge: when the token has become null, or the bridge has lost its control, the event passes on
// to the widget untouched.
class TClientFilter : public QObject {
public:
    TClientFilter(TQtBridge* bridge, QObject* parent) : QObject(parent), bridge_(bridge->Token) {}

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        TQtBridge* bridge = *bridge_;
        if (!bridge || !bridge->Control) return false;
        switch (e->type()) {
        case QEvent::Paint:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::Resize:
        case QEvent::ContextMenu:
        case QEvent::ToolTip: return RouteQtEvent(bridge, e, true);
        default: return false;
        }
    }

private:
    std::shared_ptr<TQtBridge*> bridge_;
};

}  // namespace

// Receives posted messages and timer ticks for a control. It is made in the TWinControl
// constructor and deleted in its destructor, apart from any widget, so queued messages and running
// timers outlast DestroyWidget and RecreateWnd and also work before the first widget is made.
class TPostTarget : public QObject {
public:
    explicit TPostTarget(TWinControl* owner) : owner_(owner) {}

protected:
    bool event(QEvent* e) override
    {
        if (e->type() == kPostedMessageEvent) {
            owner_->DeliverPosted(static_cast<TPostedMessageEvent*>(e)->Id);
            return true;
        }
        if (e->type() == QEvent::Timer) {
            owner_->DeliverTimer(static_cast<QTimerEvent*>(e)->timerId());
            return true;
        }
        return QObject::event(e);
    }

private:
    TWinControl* owner_;
};

// The client is the parent of the filter, so Qt deletes the filter together with the widget it
// watches.
void InstallClientFilter(TQtBridge* bridge, QWidget* client) { client->installEventFilter(new TClientFilter(bridge, client)); }

// The caller must make sure that bridge->Control is set. Exceptions stop here because they must
// not run through Qt's event loop; the event then counts as handled. An event that RouteEvent
// leaves unhandled goes to the base class of the widget or of its viewport.
bool RouteQtEvent(TQtBridge* bridge, QEvent* e, bool viewport)
{
    QPointer<QWidget> alive(bridge->Self());
    TControl* control = bridge->Control;
    bool handled = false, result = false;
    try {
        control->RouteEvent(bridge, e, viewport, handled, result);
    } catch (...) {
        if (Application) Application->HandleException(control);
        return true;
    }
    // A handler may have destroyed the widget, and the bridge is part of it. The guarded pointer
    // is therefore tested first, and the bridge is read only if the widget still lives.
    if (!alive || !bridge->Control) return true;
    if (handled) return result;
    return viewport ? bridge->CallBaseViewportEvent(e) : bridge->CallBaseEvent(e);
}

// ---------------------------------------------------------------------------------------------
// Keys.

TShiftState KeyboardShiftState() { return shiftFromQt(QGuiApplication::keyboardModifiers()); }

// Letters, digits and function keys are runs in both numberings, so an offset is enough: Qt::Key_C
// gives 'A' + 2 = 'C'. Qt reports the character a key yields, hence pairs such as comma and
// less-than share one code. The mapping loses detail: Key_Enter and Key_Return both become
// VK_RETURN. A key with no counterpart gives 0.
TKey VirtualKeyFromQt(int k)
{
    if (k >= Qt::Key_A && k <= Qt::Key_Z) return static_cast<TKey>('A' + (k - Qt::Key_A));
    if (k >= Qt::Key_0 && k <= Qt::Key_9) return static_cast<TKey>('0' + (k - Qt::Key_0));
    if (k >= Qt::Key_F1 && k <= Qt::Key_F24) return static_cast<TKey>(VK_F1 + (k - Qt::Key_F1));
    switch (k) {
    case Qt::Key_Backspace: return VK_BACK;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return VK_TAB;
    case Qt::Key_Clear: return VK_CLEAR;
    case Qt::Key_Return:
    case Qt::Key_Enter: return VK_RETURN;
    case Qt::Key_Shift: return VK_SHIFT;
    case Qt::Key_Control: return VK_CONTROL;
    case Qt::Key_Alt: return VK_MENU;
    case Qt::Key_Pause: return VK_PAUSE;
    case Qt::Key_CapsLock: return VK_CAPITAL;
    case Qt::Key_Escape: return VK_ESCAPE;
    case Qt::Key_Space: return VK_SPACE;
    case Qt::Key_PageUp: return VK_PRIOR;
    case Qt::Key_PageDown: return VK_NEXT;
    case Qt::Key_End: return VK_END;
    case Qt::Key_Home: return VK_HOME;
    case Qt::Key_Left: return VK_LEFT;
    case Qt::Key_Up: return VK_UP;
    case Qt::Key_Right: return VK_RIGHT;
    case Qt::Key_Down: return VK_DOWN;
    case Qt::Key_Select: return VK_SELECT;
    case Qt::Key_Printer: return VK_PRINT;
    case Qt::Key_Execute: return VK_EXECUTE;
    case Qt::Key_Print: return VK_SNAPSHOT;
    case Qt::Key_Insert: return VK_INSERT;
    case Qt::Key_Delete: return VK_DELETE;
    case Qt::Key_Help: return VK_HELP;
    case Qt::Key_Meta: return VK_LWIN;
    case Qt::Key_Menu: return VK_APPS;
    case Qt::Key_NumLock: return VK_NUMLOCK;
    case Qt::Key_ScrollLock: return VK_SCROLL;
    case Qt::Key_Asterisk: return VK_MULTIPLY;
    case Qt::Key_Plus: return VK_ADD;
    case Qt::Key_Semicolon:
    case Qt::Key_Colon: return 0xBA;
    case Qt::Key_Equal: return 0xBB;
    case Qt::Key_Comma:
    case Qt::Key_Less: return 0xBC;
    case Qt::Key_Minus:
    case Qt::Key_Underscore: return 0xBD;
    case Qt::Key_Period:
    case Qt::Key_Greater: return 0xBE;
    case Qt::Key_Slash:
    case Qt::Key_Question: return 0xBF;
    case Qt::Key_QuoteLeft:
    case Qt::Key_AsciiTilde: return 0xC0;
    case Qt::Key_BracketLeft:
    case Qt::Key_BraceLeft: return 0xDB;
    case Qt::Key_Backslash:
    case Qt::Key_Bar: return 0xDC;
    case Qt::Key_BracketRight:
    case Qt::Key_BraceRight: return 0xDD;
    case Qt::Key_Apostrophe:
    case Qt::Key_QuoteDbl: return 0xDE;
    default: return 0;
    }
}

// The way back covers fewer keys than VirtualKeyFromQt and picks one Qt key where several share a
// code, so VK_RETURN gives Key_Return and not Key_Enter. Callers must expect Qt::Key_unknown for
// the rest, the punctuation codes among them.
int QtKeyFromVirtualKey(TKey key)
{
    if (key >= 'A' && key <= 'Z') return Qt::Key_A + (key - 'A');
    if (key >= '0' && key <= '9') return Qt::Key_0 + (key - '0');
    if (key >= VK_F1 && key <= VK_F1 + 23) return Qt::Key_F1 + (key - VK_F1);
    switch (key) {
    case VK_BACK: return Qt::Key_Backspace;
    case VK_TAB: return Qt::Key_Tab;
    case VK_RETURN: return Qt::Key_Return;
    case VK_SHIFT: return Qt::Key_Shift;
    case VK_CONTROL: return Qt::Key_Control;
    case VK_MENU: return Qt::Key_Alt;
    case VK_ESCAPE: return Qt::Key_Escape;
    case VK_SPACE: return Qt::Key_Space;
    case VK_PRIOR: return Qt::Key_PageUp;
    case VK_NEXT: return Qt::Key_PageDown;
    case VK_END: return Qt::Key_End;
    case VK_HOME: return Qt::Key_Home;
    case VK_LEFT: return Qt::Key_Left;
    case VK_UP: return Qt::Key_Up;
    case VK_RIGHT: return Qt::Key_Right;
    case VK_DOWN: return Qt::Key_Down;
    case VK_INSERT: return Qt::Key_Insert;
    case VK_DELETE: return Qt::Key_Delete;
    case VK_HELP: return Qt::Key_Help;
    case VK_APPS: return Qt::Key_Menu;
    default: return Qt::Key_unknown;
    }
}

namespace {

// The Qt key event that stands for a typed character.
QKeyEvent keyEventForChar(char16_t c, Qt::KeyboardModifiers mods)
{
    int key;
    switch (c) {
    case 8: key = Qt::Key_Backspace; break;
    case 9: key = Qt::Key_Tab; break;
    case 13: key = Qt::Key_Return; break;
    case 27: key = Qt::Key_Escape; break;
    case 32: key = Qt::Key_Space; break;
    // Qt numbers letter keys by their upper-case character: 'a' gives Qt::Key_A, while the text of
    // the event keeps the 'a'.
    default: key = QChar(c).toUpper().unicode(); break;
    }
    return QKeyEvent(QEvent::KeyPress, key, mods, QString(QChar(c)));
}

}  // namespace

// The part before the first bar: "Save|Writes the file" gives "Save". With no bar, the short and
// the long hint are both the whole string.
QString GetShortHint(const QString& hint)
{
    qsizetype i = hint.indexOf(u'|');
    return i < 0 ? hint : hint.left(i);
}

// Splits at the first bar only, so "a|b|c" gives "b|c". A hint that ends in its bar gives an empty
// long hint.
QString GetLongHint(const QString& hint)
{
    qsizetype i = hint.indexOf(u'|');
    return i < 0 ? hint : hint.mid(i + 1);
}

// Climbs to the topmost parent and returns it if it is a form, else null; a null control gives
// null too. A form without a parent returns itself, which is why callers that want to defer to an
// enclosing form also test form != this.
TCustomForm* GetParentForm(const TControl* control)
{
    const TControl* c = control;
    while (c && c->Parent()) c = c->Parent();
    return dynamic_cast<TCustomForm*>(const_cast<TControl*>(c));
}

// ---------------------------------------------------------------------------------------------
// TMouse

static TMouse gMouse;
TMouse* Mouse = &gMouse;

TPoint TMouse::CursorPos() const { return TPoint(QCursor::pos()); }
void TMouse::SetCursorPos(TPoint p) { QCursor::setPos(p.ToQt()); }
TControl* TMouse::Capture() const { return gCaptureControl; }

// The former holder lets go before the new one takes over. A null control just releases the
// capture.
void TMouse::SetCapture(TControl* control)
{
    if (gCaptureControl && gCaptureControl != control) gCaptureControl->SetMouseCapture(false);
    if (control) control->SetMouseCapture(true);
}

// ---------------------------------------------------------------------------------------------
// TControl

TControl::TControl(TComponent* owner) : TComponent(owner), font_(std::make_unique<TFont>())
{
    ControlStyle = {csCaptureMouse, csClickEvents, csSetCaption, csDoubleClicks};
    // From here on a change of the font runs fontChanged, which also cuts the tie to the parent's
    // font unless the change is a copy from the parent.
    font_->OnChange = TNotifyEvent(this, &TControl::fontChanged);
}

// Runs after the destructors of derived classes, so virtual calls here reach TControl's own
// versions. The widget goes before the parent is told, and RemoveControl needs no more than the
// pointer value of this control.
TControl::~TControl()
{
    SendFreeNotifications();
    if (gCaptureControl == this) gCaptureControl = nullptr;
    if (Application) Application->CancelHint();
    // SetControl(nullptr) calls back into RemoveCanvas, which erases from canvases_, so the loop
    // walks a copy.
    for (TControlCanvas* c : std::vector<TControlCanvas*>(canvases_)) c->SetControl(nullptr);
    DestroyWidget();
    if (parent_) parent_->RemoveControl(this);
}

// The counterpart of FreeNotification in SetPopupMenu: when the menu is destroyed, the pointer to
// it is cleared before it can dangle.
void TControl::Notification(TComponent* component, TOperation operation)
{
    TComponent::Notification(component, operation);
    if (operation == TOperation::opRemove && component == popupMenu_) popupMenu_ = nullptr;
}

// Leaves the old parent, which closes the gap if this control was aligned, then joins the new one
// and takes over its font and colour where these follow the parent. An existing widget moves along
// if the new parent has one; if the new parent has none, it is dropped and made again later by
// CreateChildWidgets.
void TControl::SetParent(TWinControl* parent)
{
    if (parent == parent_) return;
    if (parent == this) throw EInvalidOperation(kSelfParent);
    if (parent_) {
        TWinControl* old = parent_;
        old->RemoveControl(this);
        if (align_ != alNone) old->Realign();
    }
    parent_ = parent;
    if (parent_) {
        parent_->InsertControl(this);
        if (parentFont_) {
            // Without the flag, fontChanged would take this copy for a font of the control's own
            // and stop following the parent.
            TRestore<bool> guard(settingParentFont_, true);
            font_->Assign(*parent_->Font());
        }
        if (parentColor_) color_ = parent_->Color();
        if (bridge_) {
            if (parent_->HandleAllocated()) {
                QWidget* w = bridge_->Self();
                // Qt hides a widget when its parent changes, so the visibility has to be set again
                // afterwards.
                w->setParent(parent_->ClientWidget());
                ApplyBounds();
                w->setVisible(visible_);
            } else {
                DestroyWidget();
            }
        } else if (parent_->HandleAllocated()) {
            Widget();
        }
        if (align_ != alNone) parent_->Realign();
    } else if (bridge_ && !dynamic_cast<TCustomForm*>(this)) {
        // A control other than a form has no widget without a parent. The control keeps its state,
        // and a later SetParent can lead to a new widget.
        DestroyWidget();
    }
}

// Stores the bounds first, then passes them to the widget and reports a new size. Negative sizes
// become 0: SetBounds(5, 5, -3, 10) gives width 0. The early return for unchanged bounds matters,
// since alignment sets bounds again and again and would otherwise keep triggering itself.
void TControl::SetBounds(int left, int top, int width, int height)
{
    width = std::max(0, width);
    height = std::max(0, height);
    bool moved = left != left_ || top != top_;
    bool sized = width != width_ || height != height_;
    if (!moved && !sized) return;
    left_ = left;
    top_ = top;
    width_ = width;
    height_ = height;
    // The overlay images have the size of the client, so a new size makes both useless.
    if (sized) dropOverlays(true);
    if (bridge_) ApplyBounds();
    if (auto* w = dynamic_cast<TWinControl*>(this)) {
        // A windowed control reports through WM_SIZE, whose handling calls Resize; calling Resize
        // here as well would fire the event twice. Other controls have no such message and call it
        // directly.
        w->ClientSizeChanged();
    } else if (sized && !ComponentState.Contains(csLoading)) {
        Resize();
    }
    // An aligned control that changes its size shifts its siblings. If the parent itself is
    // setting the bounds, its aligning_ flag makes this request return at once.
    if (parent_ && align_ != alNone) RequestAlign();
}

void TControl::RequestAlign()
{
    if (parent_) parent_->Realign();
}

void TControl::ApplyBounds()
{
    if (!bridge_) return;
    QWidget* w = bridge_->Self();
    w->setGeometry(left_, top_, width_, height_);
}

// The opposite direction of ApplyBounds, for windows that the user or the system has moved or
// sized. It writes the fields directly, because SetBounds would push the same geometry back to the
// widget.
void TControl::UpdateBoundsFromWidget()
{
    if (!bridge_) return;
    QWidget* w = bridge_->Self();
    QRect g = w->geometry();
    bool sized = g.width() != width_ || g.height() != height_;
    left_ = g.x();
    top_ = g.y();
    width_ = g.width();
    height_ = g.height();
    if (sized) {
        dropOverlays(true);
        if (auto* wc = dynamic_cast<TWinControl*>(this)) wc->ClientSizeChanged();
        else Resize();
    }
}

TRect TControl::ClientRect() const { return {0, 0, width_, height_}; }

// Adds the missing client width to the outer width. With width 200 and client width 180, asking
// for 300 sets 200 + 300 - 180 = 320, so border and scroll bar keep their share.
void TControl::SetClientWidth(int v)
{
    SetWidth(width_ + v - ClientWidth());
}

void TControl::SetClientHeight(int v)
{
    SetHeight(height_ + v - ClientHeight());
}

// With a widget, Qt knows the screen position. Without one, the offsets are added up along the
// parents until one has a widget or the chain ends; a control with neither uses its own Left and
// Top.
TPoint TControl::ClientOrigin() const
{
    if (bridge_) {
        QWidget* client = const_cast<TQtBridge*>(bridge_)->Client();
        return TPoint(client->mapToGlobal(QPoint(0, 0)));
    }
    if (parent_) {
        TPoint p = parent_->ClientOrigin();
        return {p.X + left_, p.Y + top_};
    }
    return {left_, top_};
}

TPoint TControl::ClientToScreen(TPoint p) const
{
    TPoint o = ClientOrigin();
    return {p.X + o.X, p.Y + o.Y};
}

TPoint TControl::ScreenToClient(TPoint p) const
{
    TPoint o = ClientOrigin();
    return {p.X - o.X, p.Y - o.Y};
}

// Alignment replaces the anchors by the set that suits it, so anchors of one's own must be set
// afterwards. Going back to alNone keeps the current anchors. The parent is asked to realign in
// that case too, because the siblings may now fill the freed strip.
void TControl::SetAlign(TAlign align)
{
    if (align == align_) return;
    align_ = align;
    if (align_ == alLeft || align_ == alRight) anchors_ = {akLeft, akTop, akBottom};
    else if (align_ == alTop || align_ == alBottom) anchors_ = {akLeft, akTop, akRight};
    else if (align_ == alClient) anchors_ = {akLeft, akTop, akRight, akBottom};
    RequestAlign();
}

void TControl::SetAnchors(TAnchors anchors) { anchors_ = anchors; }

// VisibleChanging runs while the old state still holds. Hidden controls take no part in alignment,
// so an aligned control has to let the parent lay out its children again.
void TControl::SetVisible(bool visible)
{
    if (visible == visible_) return;
    VisibleChanging();
    visible_ = visible;
    if (bridge_) bridge_->Self()->setVisible(visible);
    Perform(CM_VISIBLECHANGED, visible ? 1 : 0, 0);
    if (parent_ && align_ != alNone) RequestAlign();
}

// Every parent up to the root must be visible, and the root must have a widget that Qt shows. A
// visible control on a hidden form is therefore not showing.
bool TControl::Showing() const
{
    if (!visible_) return false;
    if (parent_) return parent_->Showing();
    return bridge_ && const_cast<TQtBridge*>(bridge_)->Self()->isVisible();
}

void TControl::SetEnabled(bool enabled)
{
    if (enabled == enabled_) return;
    enabled_ = enabled;
    if (bridge_) bridge_->Self()->setEnabled(enabled);
    Perform(CM_ENABLEDCHANGED, 0, 0);
}

void TControl::SetText(const QString& text)
{
    if (GetText() == text) return;
    text_ = text;
    TextChanged();
    Perform(CM_TEXTCHANGED, 0, 0);
}

// Setting a colour cuts the tie to the parent even if the colour stays the same; without that
// first branch a later change of the parent's colour would still overwrite it. CM_COLORCHANGED
// makes Dispatch tell the children.
void TControl::SetColor(TColor color)
{
    if (color == color_) {
        parentColor_ = false;
        return;
    }
    color_ = color;
    parentColor_ = false;
    ApplyColor();
    Perform(CM_COLORCHANGED, 0, 0);
}

void TControl::SetParentColor(bool value)
{
    if (value == parentColor_) return;
    parentColor_ = value;
    if (value && parent_) {
        color_ = parent_->Color();
        ApplyColor();
        Perform(CM_COLORCHANGED, 0, 0);
    }
}

// Starts from the widget's present palette, so the text colours set from the font survive. Three
// roles get the colour because Qt widgets differ in which one they use as their background.
void TControl::ApplyColor()
{
    if (!bridge_) return;
    QWidget* w = bridge_->Self();
    QPalette pal = w->palette();
    QColor c = ToQColor(color_);
    pal.setColor(QPalette::Window, c);
    pal.setColor(QPalette::Base, c);
    pal.setColor(QPalette::Button, c);
    w->setPalette(pal);
    Invalidate();
}

void TControl::SetParentFont(bool value)
{
    if (value == parentFont_) return;
    parentFont_ = value;
    if (value && parent_) {
        TRestore<bool> guard(settingParentFont_, true);
        font_->Assign(*parent_->Font());
    }
}

// Runs on any change of the font object. Children get CM_PARENTFONTCHANGED; one that follows its
// parent copies the font, which runs its own fontChanged, and so the change works its way down the
// tree.
void TControl::fontChanged(TObject*)
{
    if (!settingParentFont_) parentFont_ = false;
    if (bridge_) {
        QWidget* w = bridge_->Self();
        w->setFont(font_->ToQFont());
        QPalette pal = w->palette();
        pal.setColor(QPalette::WindowText, ToQColor(font_->Color()));
        pal.setColor(QPalette::Text, ToQColor(font_->Color()));
        pal.setColor(QPalette::ButtonText, ToQColor(font_->Color()));
        w->setPalette(pal);
    }
    Perform(CM_FONTCHANGED, 0, 0);
    if (auto* wc = dynamic_cast<TWinControl*>(this)) {
        for (int i = 0; i < wc->ControlCount(); ++i) wc->Controls(i)->Perform(CM_PARENTFONTCHANGED, 0, 0);
    }
    Invalidate();
}

// Needs an existing bridge_; both callers and InitWidget see to that.
void TControl::applyCursor(TCursor cursor)
{
    QWidget* client = bridge_->Client();
    // The default is the widget's own cursor (an edit's I-beam), else the parent's.
    if (cursor != crDefault) client->setCursor(Screen ? Screen->Cursors(cursor) : QCursor(Qt::ArrowCursor));
    else if (widgetCursor_ >= 0) client->setCursor(static_cast<Qt::CursorShape>(widgetCursor_));
    else client->unsetCursor();
}

// Called as the mouse moves, so an unchanged shape is filtered out before Qt is touched. It leaves
// cursor_ alone: the shape shown may differ for a while from the one set for the control.
void TControl::ShowCursorShape(TCursor cursor)
{
    if (!bridge_ || cursor == shownCursor_) return;
    shownCursor_ = cursor;
    applyCursor(cursor);
}

void TControl::SetCursor(TCursor cursor)
{
    shownCursor_ = cursor;
    cursor_ = cursor;
    if (bridge_) applyCursor(cursor);
    Perform(CM_CURSORCHANGED, 0, 0);
}

// The parent is asked at each call, unlike colour and font, which are copied when they change.
// There is therefore no message to pass down when a parent's setting changes.
bool TControl::ShowHint() const
{
    if (parentShowHint_ && parent_) return parent_->ShowHint();
    return showHint_;
}

void TControl::SetShowHint(bool value)
{
    showHint_ = value;
    parentShowHint_ = false;
}

void TControl::SetPopupMenu(TPopupMenu* menu)
{
    if (popupMenu_) popupMenu_->RemoveFreeNotification(this);
    popupMenu_ = menu;
    if (menu) menu->FreeNotification(this);
}

bool TControl::MouseCapture() const { return gCaptureControl == this; }

// The capture belongs to one control at a time, so a former holder is released first.
// explicitCapture_ notes whether Qt's grab was taken, because releaseMouse is owed in that case
// alone; a capture that rides on a held button has nothing to release.
void TControl::SetMouseCapture(bool value)
{
    if (value) {
        if (gCaptureControl == this) return;
        if (gCaptureControl) gCaptureControl->SetMouseCapture(false);
        gCaptureControl = this;
        // While a button is down Qt already sends every mouse event to the pressed widget,
        // unless the press was not Qt's (a message sent to the control).
        if (bridge_ && (QGuiApplication::mouseButtons() == Qt::NoButton || !currentEvent_)) {
            bridge_->Client()->grabMouse();
            explicitCapture_ = true;
        }
    } else {
        if (gCaptureControl != this) return;
        gCaptureControl = nullptr;
        if (explicitCapture_ && bridge_) bridge_->Client()->releaseMouse();
        explicitCapture_ = false;
    }
}

// A negative threshold means the default of Mouse. An immediate drag starts now; otherwise it
// stays pending until dragMessage sees the mouse move far enough, so that a plain click is not
// taken for a drag.
void TControl::BeginDrag(bool immediate, int threshold)
{
    dragStart_ = Mouse->CursorPos();
    dragThreshold_ = threshold < 0 ? Mouse->DragThreshold() : threshold;
    dragTarget_ = nullptr;
    dragAccepted_ = false;
    if (immediate) {
        dragPending_ = false;
        dragging_ = true;
        DoStartDrag();
    } else {
        dragPending_ = true;
    }
}

void TControl::EndDrag(bool drop) { finishDrag(Mouse->CursorPos(), drop); }

// Without a handler nothing is accepted. With one, accept starts as true, so a handler that leaves
// it alone agrees to the drop.
void TControl::DragOver(TObject* source, int x, int y, TDragState state, bool& accept)
{
    accept = false;
    if (OnDragOver) {
        accept = true;
        OnDragOver(this, source, x, y, state, accept);
    }
}

void TControl::DragDrop(TObject* source, int x, int y)
{
    if (OnDragDrop) OnDragDrop(this, source, x, y);
}

void TControl::DoStartDrag()
{
    if (OnStartDrag) OnStartDrag(this);
}

void TControl::DoEndDrag(TObject* target, int x, int y)
{
    if (OnEndDrag) OnEndDrag(this, target, x, y);
}

namespace {
TControl* controlAt(TPoint screen)
{
    QWidget* w = QApplication::widgetAt(screen.ToQt());
    // The widget under the mouse may be an inner part such as a viewport or a scroll bar. Climbing
    // to the first bridge finds the control it belongs to.
    for (; w; w = w->parentWidget())
        if (auto* bridge = dynamic_cast<TQtBridge*>(w); bridge && bridge->Control) return bridge->Control;
    return nullptr;
}
}  // namespace

// Ends a drag with or without a drop. The flags are cleared before any handler runs, so a handler
// that calls EndDrag finds no drag and returns. DragDrop comes before DoEndDrag; with no accepted
// target, DoEndDrag gets null and a position relative to the source.
void TControl::finishDrag(TPoint screen, bool drop)
{
    bool wasDragging = dragging_;
    dragging_ = dragPending_ = false;
    if (!wasDragging) return;
    if (QGuiApplication::overrideCursor()) QGuiApplication::restoreOverrideCursor();
    TControl* target = drop && dragAccepted_ ? dragTarget_ : nullptr;
    TControl* last = dragTarget_;
    dragTarget_ = nullptr;
    // A control that was hovered but gets no drop is told that the drag has left it. One that
    // receives the drop hears DragDrop instead.
    if (last && !target) {
        bool accept = false;
        TPoint p = last->ScreenToClient(screen);
        last->DragOver(this, p.X, p.Y, dsDragLeave, accept);
    }
    TPoint p = target ? target->ScreenToClient(screen) : ScreenToClient(screen);
    if (target) target->DragDrop(this, p.X, p.Y);
    DoEndDrag(target, p.X, p.Y);
}

// Returns true when the message belongs to the drag and must go no further. While the drag is
// pending, moves and the button release still reach the control, so a press without much movement
// stays a normal click.
bool TControl::dragMessage(TMessage& m)
{
    if (!dragging_ && !dragPending_) return false;
    TPoint screen = ClientToScreen(PointFromLParam(m.LParam));
    if (m.Msg == WM_MOUSEMOVE) {
        if (dragPending_) {
            // Either axis is enough to start. With a threshold of 5, a move by (3, 4) stays
            // pending and a move by (5, 0) begins the drag.
            if (std::abs(screen.X - dragStart_.X) < dragThreshold_ && std::abs(screen.Y - dragStart_.Y) < dragThreshold_) return false;
            dragPending_ = false;
            dragging_ = true;
            DoStartDrag();
        }
        TControl* target = controlAt(screen);
        bool accept = false;
        // On a change of target the old one hears dsDragLeave before the new one hears
        // dsDragEnter; on the same target dsDragMove follows. The answer of this very call decides
        // whether a drop would be accepted, and over no control it stays false.
        if (target != dragTarget_) {
            if (dragTarget_) {
                TPoint p = dragTarget_->ScreenToClient(screen);
                bool ignored = false;
                dragTarget_->DragOver(this, p.X, p.Y, dsDragLeave, ignored);
            }
            dragTarget_ = target;
            if (target) {
                TPoint p = target->ScreenToClient(screen);
                target->DragOver(this, p.X, p.Y, dsDragEnter, accept);
            }
        } else if (target) {
            TPoint p = target->ScreenToClient(screen);
            target->DragOver(this, p.X, p.Y, dsDragMove, accept);
        }
        dragAccepted_ = accept;
        QCursor cursor = Screen ? Screen->Cursors(accept ? dragCursor_ : crNoDrop) : QCursor();
        // Qt keeps override cursors on a stack. Changing the one already there keeps it at a
        // single entry, which the one restore in finishDrag takes off again.
        if (QGuiApplication::overrideCursor()) QGuiApplication::changeOverrideCursor(cursor);
        else QGuiApplication::setOverrideCursor(cursor);
        return true;
    }
    if (m.Msg == WM_LBUTTONUP) {
        if (dragPending_) {
            dragPending_ = false;
            return false;
        }
        finishDrag(screen, true);
        if (MouseCapture()) SetMouseCapture(false);
        return true;
    }
    return false;
}

// Runs the message at once, with no queue between, and returns its result. It carries no Qt event,
// so CallQtDefault does nothing for it.
intptr_t TControl::Perform(uint32_t msg, uintptr_t wParam, intptr_t lParam)
{
    TMessage m{msg, wParam, lParam, 0, nullptr};
    WndProc(m);
    return m.Result;
}

// The steps before Dispatch happen in a fixed order: a running drag may swallow the message, a
// press may start a pending drag, and the position, the cursor and the hint are brought up to
// date. Handlers in Dispatch can rely on all of these.
void TControl::WndProc(TMessage& message)
{
    if ((message.Msg == WM_MOUSEMOVE || message.Msg == WM_LBUTTONUP) && dragMessage(message)) return;
    if (message.Msg == WM_LBUTTONDOWN && dragMode_ == dmAutomatic && !dragging_) BeginDrag(false);
    // Relies on the mouse messages being one unbroken run of numbers from WM_MOUSEMOVE to
    // WM_MBUTTONDBLCLK. The wheel message lies outside it.
    if (message.Msg >= WM_MOUSEMOVE && message.Msg <= WM_MBUTTONDBLCLK) lastMousePos_ = PointFromLParam(message.LParam);
    if (message.Msg == WM_MOUSEMOVE && message.Event) {
        // The cursor is asked for as the mouse moves, as WM_SETCURSOR does.
        if (Perform(WM_SETCURSOR, 0, MakeLParam(1, WM_MOUSEMOVE)) == 0) ShowCursorShape(cursor_);
    }
    if (message.Msg == WM_MOUSEMOVE && Application) Application->HintMouseMessage(this, PointFromLParam(message.LParam));
    else if ((message.Msg >= WM_LBUTTONDOWN && message.Msg <= WM_MBUTTONDBLCLK) && Application) Application->CancelHint();
    Dispatch(message);
}

// The widget handles the press first, so OnMouseDown sees its effect. A double click calls
// DblClick and does not set csClicked, so down, up, double click, up gives one Click and one
// DblClick, not two clicks.
void TControl::mouseDownMessage(TMessage& m, TMouseButton button, TShiftState extra)
{
    if (Application) Application->CancelHint();
    DefaultHandler(m);
    if (ControlStyle.Contains(csCaptureMouse)) SetMouseCapture(true);
    if (button == mbLeft) {
        if (extra.Contains(ssDouble)) {
            if (ControlStyle.Contains(csClickEvents)) DblClick();
        } else if (ControlStyle.Contains(csClickEvents)) {
            ControlState << csClicked;
        }
    }
    if (!ControlStyle.Contains(csNoStdEvents)) {
        TPoint p = PointFromLParam(m.LParam);
        MouseDown(button, shiftFromKeys(m.WParam) + extra, p.X, p.Y);
    }
}

// The capture is released before Click, so a handler that captures the mouse itself keeps it. A
// click counts only if the button comes up inside the client, but csClicked is cleared in either
// case. Click runs before OnMouseUp.
void TControl::mouseUpMessage(TMessage& m, TMouseButton button)
{
    DefaultHandler(m);
    if (ControlStyle.Contains(csCaptureMouse)) SetMouseCapture(false);
    TPoint p = PointFromLParam(m.LParam);
    if (button == mbLeft && ControlState.Contains(csClicked)) {
        ControlState >> csClicked;
        if (ClientRect().Contains(p)) Click();
    }
    if (!ControlStyle.Contains(csNoStdEvents)) MouseUp(button, shiftFromKeys(m.WParam), p.X, p.Y);
}

void TControl::Dispatch(TMessage& m)
{
    switch (m.Msg) {
    case WM_LBUTTONDOWN: mouseDownMessage(m, mbLeft, {}); break;
    case WM_RBUTTONDOWN: mouseDownMessage(m, mbRight, {}); break;
    case WM_MBUTTONDOWN: mouseDownMessage(m, mbMiddle, {}); break;
    case WM_LBUTTONDBLCLK: mouseDownMessage(m, mbLeft, {ssDouble}); break;
    case WM_RBUTTONDBLCLK: mouseDownMessage(m, mbRight, {ssDouble}); break;
    case WM_MBUTTONDBLCLK: mouseDownMessage(m, mbMiddle, {ssDouble}); break;
    case WM_LBUTTONUP: mouseUpMessage(m, mbLeft); break;
    case WM_RBUTTONUP: mouseUpMessage(m, mbRight); break;
    case WM_MBUTTONUP: mouseUpMessage(m, mbMiddle); break;
    case WM_MOUSEMOVE: {
        DefaultHandler(m);
        if (!ControlStyle.Contains(csNoStdEvents)) {
            TPoint p = PointFromLParam(m.LParam);
            MouseMove(shiftFromKeys(m.WParam), p.X, p.Y);
        }
        break;
    }
    case WM_MOUSEWHEEL: {
        TPoint p = PointFromLParam(m.LParam);
        // The turn of the wheel is signed and sits in the high word: 0xFF88 becomes -120 through
        // the cast to int16_t. Without the cast it would read as 65416.
        int delta = static_cast<int16_t>(HiWord(m.WParam));
        if (DoMouseWheel(shiftFromKeys(LoWord(m.WParam)), delta, p)) m.Result = 1;
        else DefaultHandler(m);
        break;
    }
    case CM_MOUSEENTER:
        if (OnMouseEnter) OnMouseEnter(this);
        DefaultHandler(m);
        break;
    case CM_MOUSELEAVE:
        if (Application) Application->CancelHint();
        if (OnMouseLeave) OnMouseLeave(this);
        DefaultHandler(m);
        break;
    case CM_PARENTFONTCHANGED:
        if (parentFont_ && parent_) {
            TRestore<bool> guard(settingParentFont_, true);
            font_->Assign(*parent_->Font());
        }
        break;
    case CM_PARENTCOLORCHANGED:
        if (parentColor_ && parent_) {
            color_ = parent_->Color();
            ApplyColor();
        }
        break;
    case CM_COLORCHANGED:
        if (auto* wc = dynamic_cast<TWinControl*>(this))
            for (int i = 0; i < wc->ControlCount(); ++i) wc->Controls(i)->Perform(CM_PARENTCOLORCHANGED, 0, 0);
        break;
    case WM_CONTEXTMENU:
        if (popupMenu_ && popupMenu_->AutoPopup()) {
            TPoint p = PointFromLParam(m.LParam);
            // An LParam of -1 holds no position, so the menu opens at the top left corner of the
            // client.
            if (m.LParam == -1) p = ClientToScreen({0, 0});
            popupMenu_->SetPopupComponent(this);
            popupMenu_->Popup(p.X, p.Y);
            m.Result = 1;
        } else {
            DefaultHandler(m);
        }
        break;
    case CM_CANCELMODE:
    case WM_CANCELMODE:
        if (MouseCapture()) SetMouseCapture(false);
        DefaultHandler(m);
        break;
    case CM_HINTSHOW: m.Result = 0; break;
    case CM_DESIGNHITTEST: m.Result = 0; break;
    default: DefaultHandler(m); break;
    }
}

// Gives the Qt event behind a message to the widget's base class. It must be the event now being
// routed: a message kept beyond its event, or made by code, has nothing to hand over. Clearing
// both pointers stops a second DefaultHandler call from processing the same event again.
bool TControl::CallQtDefault(TMessage& m)
{
    if (!m.Event || !bridge_ || m.Event != currentEvent_) return false;
    QEvent* e = m.Event;
    m.Event = nullptr;
    currentEvent_ = nullptr;  // given to Qt once
    return currentViewport_ ? bridge_->CallBaseViewportEvent(e) : bridge_->CallBaseEvent(e);
}

void TControl::DefaultHandler(TMessage& m) { CallQtDefault(m); }

void TControl::Click()
{
    if (OnClick) OnClick(this);
}

void TControl::DblClick()
{
    if (OnDblClick) OnDblClick(this);
}

void TControl::MouseDown(TMouseButton button, TShiftState shift, int x, int y)
{
    if (OnMouseDown) OnMouseDown(this, button, shift, x, y);
}

void TControl::MouseMove(TShiftState shift, int x, int y)
{
    if (OnMouseMove) OnMouseMove(this, shift, x, y);
}

void TControl::MouseUp(TMouseButton button, TShiftState shift, int x, int y)
{
    if (OnMouseUp) OnMouseUp(this, button, shift, x, y);
}

// OnMouseWheel is asked first; only if it leaves the turn unhandled does the hook for the
// direction get it. A false result lets Dispatch fall back to DefaultHandler.
bool TControl::DoMouseWheel(TShiftState shift, int wheelDelta, TPoint mousePos)
{
    bool handled = false;
    if (OnMouseWheel) OnMouseWheel(this, shift, wheelDelta, mousePos, handled);
    if (!handled) {
        if (wheelDelta < 0) handled = DoMouseWheelDown(shift, mousePos);
        else if (wheelDelta > 0) handled = DoMouseWheelUp(shift, mousePos);
    }
    return handled;
}

bool TControl::DoMouseWheelDown(TShiftState, TPoint) { return false; }
bool TControl::DoMouseWheelUp(TShiftState, TPoint) { return false; }

void TControl::Resize()
{
    if (OnResize) OnResize(this);
}

void TControl::Changed() { Perform(CM_CHANGED, 0, 0); }

// The plain overlay is discarded, since the coming paint draws the client afresh. The inverted one
// stays: its drawing is undone by inverting the same pixels again, which would go wrong if it
// vanished in between.
void TControl::Invalidate()
{
    dropOverlays(false);
    if (bridge_) bridge_->Client()->update();
}

void TControl::InvalidateRect(const TRect& r)
{
    if (bridge_) bridge_->Client()->update(r.ToQt());
}

// Delivers the update requests already waiting for the whole window, so areas marked by Invalidate
// are painted before this returns. Nothing is painted if none are waiting, unlike Repaint.
void TControl::Update()
{
    if (!bridge_) return;
    QWidget* w = bridge_->Self();
    if (w->isVisible()) QCoreApplication::sendPostedEvents(w->window(), QEvent::UpdateRequest);
}

void TControl::Repaint()
{
    if (!bridge_) return;
    dropOverlays(false);
    QWidget* c = bridge_->Client();
    if (c->isVisible()) c->repaint();
}

// The order of controls_ is the stacking order with the last one on top, which is how ControlAtPos
// reads it. The list and Qt's own order have to change together; the tab order is a separate list
// and stays.
void TControl::BringToFront()
{
    if (parent_) {
        auto& list = parent_->controls_;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
        list.push_back(this);
    }
    if (bridge_) bridge_->Self()->raise();
}

void TControl::SendToBack()
{
    if (parent_) {
        auto& list = parent_->controls_;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
        list.insert(list.begin(), this);
    }
    if (bridge_) bridge_->Self()->lower();
}

// Makes the widget on first use, the parents' widgets before it. CreateWidget must return a widget
// that is also a TQtBridge; if not, it is deleted and an exception is thrown.
QWidget* TControl::Widget()
{
    if (!bridge_) {
        QWidget* parentWidget = nullptr;
        if (parent_) {
            parent_->Widget();
            if (bridge_) return bridge_->Self();  // the parent made ours too
            parentWidget = parent_->ClientWidget();
        }
        QWidget* w = CreateWidget(parentWidget);
        bridge_ = dynamic_cast<TQtBridge*>(w);
        if (!bridge_) {
            delete w;
            throw EInvalidOperation("Control widget without bridge");
        }
        // InitWidget reads bridge_, so it has to come after the assignment above and not inside
        // CreateWidget.
        InitWidget();
    }
    return bridge_->Self();
}

QWidget* TControl::WidgetIfAllocated() const { return bridge_ ? const_cast<TQtBridge*>(bridge_)->Self() : nullptr; }

QWidget* TControl::ClientWidget()
{
    Widget();
    return bridge_->Client();
}

QWidget* TControl::CreateWidget(QWidget* parent) { return new TBridgeWidget<QWidget>(this, parent); }

// Copies the state kept in the control to a new widget. Fields set while there was no widget take
// effect here.
void TControl::InitWidget()
{
    QWidget* w = bridge_->Self();
    w->setMouseTracking(true);
    bridge_->Client()->setMouseTracking(true);
    w->setAttribute(Qt::WA_Hover, false);
    QWidget* client = bridge_->Client();
    // Has to be read before SetCursor, which would set the same attribute. -1 stands for a widget
    // without a cursor of its own.
    widgetCursor_ = client->testAttribute(Qt::WA_SetCursor) ? static_cast<int>(client->cursor().shape()) : -1;
    w->setFont(font_->ToQFont());
    QPalette pal = w->palette();
    pal.setColor(QPalette::WindowText, ToQColor(font_->Color()));
    pal.setColor(QPalette::Text, ToQColor(font_->Color()));
    pal.setColor(QPalette::ButtonText, ToQColor(font_->Color()));
    w->setPalette(pal);
    ApplyColor();
    if (cursor_ != crDefault) SetCursor(cursor_);
    w->setEnabled(enabled_);
    ApplyBounds();
    // A control without a parent, such as a form, is not shown from here.
    if (parent_) w->setVisible(visible_);
}

// The order matters: painters end before the surface they draw on is deleted, and the bridge loses
// its control before the delete, so events that Qt sends during the destruction find no control to
// run code in.
void TControl::DestroyWidget()
{
    if (!bridge_) return;
    for (TControlCanvas* c : canvases_) c->FreeHandle();
    QWidget* w = bridge_->Self();
    bridge_->Control = nullptr;
    bridge_ = nullptr;
    currentEvent_ = nullptr;
    delete w;
    plainOverlay_.reset();
    invertOverlay_.reset();
}

void TControl::AddCanvas(TControlCanvas* canvas)
{
    if (std::find(canvases_.begin(), canvases_.end(), canvas) == canvases_.end()) canvases_.push_back(canvas);
}

void TControl::RemoveCanvas(TControlCanvas* canvas)
{
    canvases_.erase(std::remove(canvases_.begin(), canvases_.end(), canvas), canvases_.end());
}

// Ends the painters but leaves the canvases registered. They open a new painter at the next
// drawing call.
void TControl::FreeCanvases()
{
    for (TControlCanvas* c : canvases_) c->FreeHandle();
}

void TControl::dropOverlays(bool inverting)
{
    // A canvas may still be drawing on them: that drawing ends first.
    if (plainOverlay_ || (inverting && invertOverlay_)) FreeCanvases();
    plainOverlay_.reset();
    if (inverting) invertOverlay_.reset();
}

// Returns the image that collects drawing done outside a paint event, made on first use. When the
// client size has changed, a blank image replaces it and the old drawing is lost. The result is
// null without a widget or with an empty client, so callers must test it.
QImage* TControl::Overlay(bool inverting)
{
    if (!bridge_) return nullptr;
    QSize size = bridge_->Client()->size();
    if (size.isEmpty()) return nullptr;
    auto& slot = inverting ? invertOverlay_ : plainOverlay_;
    if (!slot || slot->size() != size) {
        if (slot) FreeCanvases();  // none may go on drawing on the old one
        if (inverting) {
            slot = std::make_unique<QImage>(size, QImage::Format_RGB32);
            slot->fill(Qt::black);  // black inverts nothing
        } else {
            slot = std::make_unique<QImage>(size, QImage::Format_ARGB32_Premultiplied);
            slot->fill(Qt::transparent);
        }
    }
    return slot.get();
}

// Keeps an exception in a paint handler from reaching Qt. It is reported later, and once: a
// control that fails in every paint would otherwise raise a new report with each one.
// paintFailing_ remembers the failure until a paint of the client succeeds.
bool TControl::PaintStep(const std::function<void()>& step)
{
    try {
        step();
        return true;
    } catch (...) {
        if (!paintFailedNow_ && !paintFailing_ && Application) Application->HandleExceptionLater(this);
        paintFailedNow_ = true;
        return false;
    }
}

// The inverted image goes last, so it also inverts what was drawn on the plain overlay. XOR with
// black leaves a pixel as it is, hence only the marked places change.
void TControl::PaintOverlays(QPainter& painter)
{
    if (plainOverlay_) painter.drawImage(0, 0, *plainOverlay_);
    if (invertOverlay_) {
        painter.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
        painter.drawImage(0, 0, *invertOverlay_);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
}

// Turns one Qt event into messages. If handled stays false, RouteQtEvent passes the event on to
// Qt. The guards put the outer event back after a nested one, since a handler may cause further
// events while this one is being routed.
void TControl::RouteEvent(TQtBridge* bridge, QEvent* e, bool viewport, bool& handled, bool& result)
{
    QWidget* self = bridge->Self();
    QWidget* client = bridge->Client();
    // For a control whose client is a separate widget, mouse and paint events of the outer widget
    // concern the frame and not the client.
    const bool fromClient = viewport || client == self;
    TRestore<QEvent*> eventGuard(currentEvent_, e);
    TRestore<bool> viewportGuard(currentViewport_, viewport);
    auto* win = dynamic_cast<TWinControl*>(this);

    switch (e->type()) {
    case QEvent::Paint: {
        handled = result = true;
        if (!fromClient) {
            // The frame of a scrolling control.
            QPainter p(self);
            TCanvas canvas;
            canvas.Bind(&p);
            TMessage m{WM_NCPAINT, 0, reinterpret_cast<intptr_t>(&canvas), 0, nullptr};
            TRestore<bool> failedGuard(paintFailedNow_, false);
            PaintStep([&] { WndProc(m); });
            canvas.Release();
            if (paintFailedNow_) paintFailing_ = true;
            break;
        }
        // Painters left open on an overlay are ended here, so that a canvas used during this paint
        // opens on the client instead.
        FreeCanvases();
        TRestore<bool> failedGuard(paintFailedNow_, false);
        {
            TRestore<QPaintDevice*> deviceGuard(paintDevice_, client);
            // Declared after deviceGuard and therefore destroyed before it. The canvases end their
            // painters on the client before the overlays open a new one there, as Qt allows one
            // active painter per widget.
            struct Closer {
                TControl* c;
                ~Closer() { c->FreeCanvases(); }
            } closer{this};
            if (win) {
                TMessage erase{WM_ERASEBKGND, 0, 0, 0, nullptr};
                PaintStep([&] { WndProc(erase); });
            }
            // Carries the Qt event, so that a native widget can paint itself through
            // CallQtDefault.
            TMessage paint{WM_PAINT, 0, 0, 0, e};
            PaintStep([&] { WndProc(paint); });
        }
        if (plainOverlay_ || invertOverlay_) {
            QPainter p(client);
            PaintOverlays(p);
        }
        paintFailing_ = paintFailedNow_;
        break;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove: {
        if (!fromClient) break;
        auto* me = static_cast<QMouseEvent*>(e);
        QPoint pos = me->position().toPoint();
        uint32_t msg = 0;
        Qt::MouseButton b = me->button();
        if (e->type() == QEvent::MouseMove) {
            msg = WM_MOUSEMOVE;
        } else {
            int base = b == Qt::LeftButton ? WM_LBUTTONDOWN : b == Qt::RightButton ? WM_RBUTTONDOWN : b == Qt::MiddleButton ? WM_MBUTTONDOWN : 0;
            if (!base) break;
            // Down, up and double click of a button are consecutive numbers: WM_RBUTTONDOWN + 1 is
            // WM_RBUTTONUP and + 2 is WM_RBUTTONDBLCLK. Buttons other than left, right and middle
            // have left the switch above and go to Qt.
            msg = base + (e->type() == QEvent::MouseButtonPress ? 0 : e->type() == QEvent::MouseButtonRelease ? 1 : 2);
        }
        TMessage m{msg, mouseKeys(me->buttons(), me->modifiers()), MakeLParam(pos.x(), pos.y()), 0, e};
        WndProc(m);
        // A capture that relied on Qt's own grab during a press ends with the last button. One
        // taken with grabMouse stays until SetMouseCapture(false).
        if (e->type() == QEvent::MouseButtonRelease && me->buttons() == Qt::NoButton && gCaptureControl == this &&
            !explicitCapture_)
            gCaptureControl = nullptr;
        e->accept();
        handled = result = true;
        break;
    }
    case QEvent::Wheel: {
        if (!fromClient) break;
        auto* we = static_cast<QWheelEvent*>(e);
        QPoint pos = we->position().toPoint();
        int delta = we->angleDelta().y();
        // The delta passes through uint16_t so that a negative turn fills just the high word: -120
        // becomes 0xFF88 there and leaves the key bits below alone. The message has no Qt event,
        // so an unhandled turn is not passed to the widget.
        TMessage m{WM_MOUSEWHEEL, (static_cast<uintptr_t>(static_cast<uint16_t>(delta)) << 16) | mouseKeys(we->buttons(), we->modifiers()),
                   MakeLParam(pos.x(), pos.y()), 0, nullptr};
        WndProc(m);
        e->accept();
        handled = result = true;
        break;
    }
    case QEvent::Enter:
        if (viewport) break;
        // handled stays false, so after the message Qt still does its own work for entering;
        // leaving works the same way.
        Perform(CM_MOUSEENTER, 0, 0);
        break;
    case QEvent::Leave:
        if (viewport) break;
        Perform(CM_MOUSELEAVE, 0, 0);
        break;
    case QEvent::ContextMenu: {
        if (!fromClient) break;
        auto* ce = static_cast<QContextMenuEvent*>(e);
        QPoint g = ce->globalPos();
        TMessage m{WM_CONTEXTMENU, 0, MakeLParam(g.x(), g.y()), 0, e};
        WndProc(m);
        e->accept();
        handled = result = true;
        break;
    }
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        if (viewport || !win) break;
        // The key is accepted whatever the control did with it. Otherwise Qt would offer it to the
        // parent widget, though CM_CHILDKEY has already asked the parents.
        win->keyMessage(*static_cast<QKeyEvent*>(e));
        e->accept();
        handled = result = true;
        break;
    case QEvent::InputMethod:
        if (viewport || !win) break;
        win->inputMethodMessage(*static_cast<QInputMethodEvent*>(e));
        handled = result = true;
        break;
    case QEvent::FocusIn:
        if (viewport || !win) break;
        {
            // The widget's base class learns of the focus through DefaultHandler alone. If
            // TWinControl::WndProc stops the message because the form refuses, the base never sees
            // it.
            TMessage m{WM_SETFOCUS, 0, 0, 0, e};
            WndProc(m);
        }
        handled = result = true;
        break;
    case QEvent::FocusOut: {
        if (viewport || !win) break;
        TMessage m{WM_KILLFOCUS, 0, 0, 0, e};
        WndProc(m);
        handled = result = true;
        break;
    }
    case QEvent::Resize:
        // Qt lays out the widget first, so that the sizes read below are the new ones.
        result = viewport ? bridge->CallBaseViewportEvent(e) : bridge->CallBaseEvent(e);
        handled = true;
        if (win) {
            // A window can be resized from outside, so its control follows the widget. For a child
            // it is the other way round and the stored bounds stand.
            if (!viewport && self->isWindow()) UpdateBoundsFromWidget();
            win->ClientSizeChanged();
        }
        break;
    case QEvent::Move:
        if (!viewport && self->isWindow()) {
            result = bridge->CallBaseEvent(e);
            handled = true;
            // Just the position is stored. Calling SetBounds would move the window again in answer
            // to its own move.
            QRect g = self->geometry();
            left_ = g.x();
            top_ = g.y();
        }
        break;
    case QEvent::ToolTip:
        handled = result = true;  // hints are the library's own
        break;
    case QEvent::Close:
    case QEvent::WindowActivate:
    case QEvent::WindowDeactivate:
    case QEvent::WindowStateChange:
    case QEvent::ActivationChange:
        if (viewport) break;
        if (e->type() == QEvent::WindowActivate && win && win->IsTopLevelWindow() && self->testAttribute(Qt::WA_ShowWithoutActivating)) {
            // A popup shows without taking the activation, yet some window systems (the
            // offscreen one) activate every window they show: it goes back to the form.
            if (TCustomForm* form = GetParentForm(this); form && form->HandleAllocated()) {
                // The call below runs later from the event loop, and the form's widget may be gone
                // by then.
                QPointer<QWidget> target(form->WidgetIfAllocated());
                vcl::PostQueued(
                    self,
                    [target] {
                        if (target && target->isVisible() && QApplication::activeWindow() != target) QApplication::setActiveWindow(target);
                    });
            }
            break;
        }
        if (auto* form = dynamic_cast<TCustomForm*>(this)) form->FrameEvent(e, handled);
        if (handled) result = true;
        break;
    default: break;
    }
}

// ---------------------------------------------------------------------------------------------
// TControlCanvas

TControlCanvas::~TControlCanvas() { SetControl(nullptr); }

// Moves the canvas to another control or, with null, to none. Its painters end first, as they draw
// on something that belongs to the old control. Registration with the control lets it end those
// painters and detach the canvas when it is destroyed.
void TControlCanvas::SetControl(TControl* control)
{
    if (control == control_) return;
    FreeHandle();
    if (control_) control_->RemoveCanvas(this);
    control_ = control;
    if (control_) control_->AddCanvas(this);
}

void TControlCanvas::FreeHandle()
{
    paintPainter_.reset();
    plainPainter_.reset();
    invertPainter_.reset();
}

bool TControlCanvas::canOpen() const { return control_ && (control_->CurrentPaintDevice() || control_->HandleAllocated()); }

QPainter* TControlCanvas::openPainter() { return nullptr; }

// Chooses where drawing goes. A bound painter comes first, then the client during a paint event,
// where plain and inverted drawing share one painter. At other times it is the overlay for the
// kind of drawing. The result is null when there is no control, no widget or an empty client.
QPainter* TControlCanvas::painterForInverting(bool inverting)
{
    if (hasBoundPainter()) return TCanvas::painterForInverting(inverting);
    if (!control_) return nullptr;
    if (QPaintDevice* device = control_->CurrentPaintDevice()) {
        if (!paintPainter_) paintPainter_ = std::make_unique<QPainter>(device);
        return paintPainter_.get();
    }
    if (!control_->HandleAllocated()) return nullptr;
    auto& slot = inverting ? invertPainter_ : plainPainter_;
    if (!slot) {
        QImage* image = control_->Overlay(inverting);
        if (!image) return nullptr;
        slot = std::make_unique<QPainter>(image);
    }
    return slot.get();
}

TSize TControlCanvas::deviceSize() const
{
    if (!control_) return {};
    return {control_->ClientWidth(), control_->ClientHeight()};
}

// Drawing on an overlay shows up only at the next paint, so the touched area is marked with a
// margin of one pixel: a 10 by 10 area at (5, 5) becomes 12 by 12 at (4, 4). During a paint
// nothing is marked, or painting would keep causing more painting.
void TControlCanvas::drawn(const QRect& r)
{
    if (!control_ || control_->CurrentPaintDevice() || !control_->HandleAllocated()) return;
    control_->ClientWidget()->update(r.adjusted(-1, -1, 1, 1));
}

// ---------------------------------------------------------------------------------------------
// TGraphicControl

TGraphicControl::TGraphicControl(TComponent* owner) : TControl(owner), canvas_(std::make_unique<TControlCanvas>(this)) {}

// The canvas calls RemoveCanvas on this control as it goes, so it must be gone before the TControl
// part is destroyed.
TGraphicControl::~TGraphicControl() { canvas_.reset(); }

TCanvas* TGraphicControl::Canvas() const { return canvas_.get(); }

void TGraphicControl::Dispatch(TMessage& m)
{
    if (m.Msg == WM_PAINT) {
        // Font and brush colour are loaded afresh for each paint, so changes that Paint makes to
        // the canvas do not carry over to the next one.
        canvas_->Font()->Assign(*Font());
        canvas_->Brush()->SetColor(Color());
        Paint();
        return;
    }
    TControl::Dispatch(m);
}

// ---------------------------------------------------------------------------------------------
// TWinControl

TWinControl::TWinControl(TComponent* owner) : TControl(owner), postTarget_(new TPostTarget(this))
{
    ControlStyle = {csAcceptsControls, csCaptureMouse, csClickEvents, csSetCaption, csDoubleClicks};
}

// The form gives up a focused control inside this one first, while the parent chain can still be
// walked. Then the children go, then timers and posted messages, and the widget last. TControl's
// destructor would reach only its own DestroyWidget, hence the call here.
TWinControl::~TWinControl()
{
    SendFreeNotifications();
    if (TCustomForm* form = GetParentForm(this); form && form != this) {
        if (form->ActiveControl() == this || ContainsControl(form->ActiveControl())) form->SetFocusedControl(nullptr);
    }
    while (!controls_.empty()) {
        TControl* child = controls_.back();
        Free(child);  // leaves controls_ and its owner itself
        // A child normally removes itself from the list as it is destroyed. If it is still there,
        // dropping the entry keeps the loop from freeing it twice or running forever.
        if (!controls_.empty() && controls_.back() == child) controls_.pop_back();
    }
    for (auto& [id, qtId] : timers_) postTarget_->killTimer(qtId);
    timers_.clear();
    // Deleting the receiver also discards the events still posted to it, so no message arrives for
    // a control that is gone.
    delete postTarget_;
    postTarget_ = nullptr;
    DestroyWidget();
}

TControl* TWinControl::Controls(int index) const
{
    if (index < 0 || index >= ControlCount()) throw EListError("List index out of bounds (" + std::to_string(index) + ")");
    return controls_[static_cast<size_t>(index)];
}

bool TWinControl::ContainsControl(const TControl* control) const
{
    for (const TControl* c = control; c; c = c->Parent())
        if (c == this) return true;
    return false;
}

// Searches from the end, the top of the stacking order, so of two overlapping children the upper
// one is found. The point is in the client coordinates of this control.
TControl* TWinControl::ControlAtPos(TPoint p, bool allowDisabled) const
{
    for (auto it = controls_.rbegin(); it != controls_.rend(); ++it) {
        TControl* c = *it;
        if (c->Visible() && (allowDisabled || c->Enabled()) && c->BoundsRect().Contains(p)) return c;
    }
    return nullptr;
}

void TWinControl::InsertControl(TControl* control)
{
    controls_.push_back(control);
    if (auto* w = dynamic_cast<TWinControl*>(control)) tabList_.push_back(w);
}

void TWinControl::RemoveControl(TControl* control)
{
    controls_.erase(std::remove(controls_.begin(), controls_.end(), control), controls_.end());
    tabList_.erase(std::remove(tabList_.begin(), tabList_.end(), control), tabList_.end());
}

void TWinControl::SetTabStop(bool value)
{
    tabStop_ = value;
}

// The place in the parent's tab list, or -1 without a parent. The number is not stored, so it
// shifts when siblings come, go or move.
int TWinControl::TabOrder() const
{
    if (!Parent()) return -1;
    auto& list = Parent()->tabList_;
    auto it = std::find(list.begin(), list.end(), this);
    return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

void TWinControl::SetTabOrder(int order)
{
    if (!Parent()) return;
    auto& list = Parent()->tabList_;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    // The limit is taken after the control has left the list. With four siblings three remain, so
    // an order of 10 becomes 3, the end, and a negative one becomes 0.
    order = std::clamp(order, 0, static_cast<int>(list.size()));
    list.insert(list.begin() + order, this);
}

std::vector<TWinControl*> TWinControl::TabList() const { return tabList_; }

namespace {
// Goes depth first: a container comes before the controls inside it, and these come before its
// next sibling.
void tabOrderList(const TWinControl* control, std::vector<TWinControl*>& out)
{
    for (TWinControl* c : control->TabList()) {
        out.push_back(c);
        tabOrderList(c, out);
    }
}
}  // namespace

// Walks the flattened tab order once round from current, wrapping at both ends, and returns the
// first control that meets the conditions. current itself is tried last, so it is returned if
// nothing else fits. Null means that none does.
TWinControl* TWinControl::FindNextControl(TWinControl* current, bool goForward, bool checkTabStop, bool checkParent) const
{
    std::vector<TWinControl*> list;
    tabOrderList(this, list);
    if (list.empty()) return nullptr;
    auto found = std::find(list.begin(), list.end(), current);
    // An unknown or null current starts just outside the range. In a list of 3, forward starts at
    // 2 and first tries 0, backward starts at 0 and first tries 2.
    int start = found == list.end() ? (goForward ? static_cast<int>(list.size()) - 1 : 0) : static_cast<int>(found - list.begin());
    int i = start;
    const int n = static_cast<int>(list.size());
    do {
        if (goForward) {
            if (++i == n) i = 0;
        } else {
            if (i == 0) i = n;
            --i;
        }
        TWinControl* c = list[static_cast<size_t>(i)];
        if (c->CanFocus() && (!checkTabStop || c->TabStop()) && (!checkParent || c->Parent() == this)) return c;
    } while (i != start);
    return nullptr;
}

void TWinControl::SelectNext(TWinControl* current, bool goForward, bool checkTabStop)
{
    // When tab stops are not checked, as for arrow keys, the search is limited to direct children
    // instead.
    TWinControl* next = FindNextControl(current, goForward, checkTabStop, !checkTabStop);
    if (next) next->SetFocus();
}

// Each control between this one and the form must be visible and enabled, and then the form too.
// Without a form, only the control's own state counts.
bool TWinControl::CanFocus() const
{
    TCustomForm* form = GetParentForm(this);
    if (!form) return Visible() && Enabled();
    for (const TControl* c = this; c && c != form; c = c->Parent())
        if (!c->Visible() || !c->Enabled()) return false;
    return form->Visible() && form->Enabled();
}

// If some widget of the application has the focus, Qt's answer stands. If none has, the active
// control of an active form counts as focused.
bool TWinControl::Focused() const
{
    QWidget* w = WidgetIfAllocated();
    if (w && QApplication::focusWidget()) return w->hasFocus();
    TCustomForm* form = GetParentForm(this);
    return form && form != this && form->Active() && form->ActiveControl() == this;
}

// Inside a form the form decides and does its own bookkeeping. Otherwise the control takes the
// focus itself and throws if it is hidden or disabled.
void TWinControl::SetFocus()
{
    TCustomForm* form = GetParentForm(this);
    if (form && form != this) {
        form->FocusControl(this);
    } else {
        if (!CanFocus()) throw EInvalidOperation(kCannotFocus);
        Widget()->setFocus(Qt::OtherFocusReason);
    }
}

void TWinControl::SetBorderStyle(TFormBorderStyle style)
{
    if (style == borderStyle_) return;
    borderStyle_ = style;
    // The border is worked out when a widget is created, from CreateParams and WM_NCCALCSIZE, so
    // an existing widget has to be made anew.
    if (HandleAllocated()) RecreateWnd();
}

void TWinControl::SetCtl3D(bool value)
{
    if (value == ctl3D_) return;
    ctl3D_ = value;
    if (HandleAllocated()) RecreateWnd();
}

void TWinControl::EnableAlign()
{
    // Calls that switch alignment off can nest; the layout is made up for when the last of them is
    // undone. A surplus call does nothing.
    if (alignDisabled_ > 0 && --alignDisabled_ == 0) Realign();
}

void TWinControl::Realign()
{
    TRect r = ClientRect();
    AdjustClientRect(r);
    AlignControls(nullptr, r);
}

// Works in two stages: anchored children follow the change of the client size, then aligned
// children each cut a strip from rect. The aligning_ flag stops the SetBounds calls made here from
// starting another pass.
void TWinControl::AlignControls(TControl*, TRect& rect)
{
    if (alignDisabled_ || aligning_) return;
    TRestore<bool> guard(aligning_, true);
    // Anchored controls follow the change of the client size.
    TRect client = ClientRect();
    // A negative value means no earlier size is known; the first pass just records one. If the
    // client grows from 200 to 250, a child anchored right moves by 50, and one anchored both left
    // and right becomes 50 wider.
    if (anchorWidth_ >= 0) {
        int dw = client.Width() - anchorWidth_, dh = client.Height() - anchorHeight_;
        if (dw || dh) {
            // A copy is walked, because SetBounds runs resize handlers that may add or remove
            // children.
            for (TControl* c : std::vector<TControl*>(controls_)) {
                if (c->Align() != alNone) continue;
                TAnchors a = c->Anchors();
                int l = c->Left(), t = c->Top(), w = c->Width(), h = c->Height();
                if (a.Contains(akRight)) {
                    if (a.Contains(akLeft)) w += dw;
                    else l += dw;
                }
                if (a.Contains(akBottom)) {
                    if (a.Contains(akTop)) h += dh;
                    else t += dh;
                }
                c->SetBounds(l, t, w, h);
            }
        }
    }
    anchorWidth_ = client.Width();
    anchorHeight_ = client.Height();

    // The order of the kinds decides who gets the corners. In a client of 100 by 100, a top child
    // 20 high takes the full width, a left child 30 wide then takes (0, 20) with height 80, and
    // the client child gets what is left: 70 by 80 at (30, 20).
    for (TAlign kind : {alTop, alBottom, alLeft, alRight, alClient}) {
        std::vector<TControl*> list;
        for (TControl* c : controls_)
            if (c->Align() == kind && c->Visible()) list.push_back(c);
        // Children of one kind stack from their edge inward in the order of their present
        // positions, so moving one past another swaps them. The sort is stable: equal positions
        // keep the order of the list.
        std::stable_sort(list.begin(), list.end(), [kind](TControl* a, TControl* b) {
            switch (kind) {
            case alTop: return a->Top() < b->Top();
            case alBottom: return a->Top() + a->Height() > b->Top() + b->Height();
            case alLeft: return a->Left() < b->Left();
            case alRight: return a->Left() + a->Width() > b->Left() + b->Width();
            default: return false;
            }
        });
        for (TControl* c : list) {
            switch (kind) {
            case alTop:
                c->SetBounds(rect.Left, rect.Top, rect.Width(), c->Height());
                rect.Top += c->Height();
                break;
            case alBottom:
                rect.Bottom -= c->Height();
                c->SetBounds(rect.Left, rect.Bottom, rect.Width(), c->Height());
                break;
            case alLeft:
                c->SetBounds(rect.Left, rect.Top, c->Width(), rect.Height());
                rect.Left += c->Width();
                break;
            case alRight:
                rect.Right -= c->Width();
                c->SetBounds(rect.Right, rect.Top, c->Width(), rect.Height());
                break;
            default: c->SetBounds(rect.Left, rect.Top, rect.Width(), rect.Height()); break;
            }
        }
    }
}

// Sends WM_SIZE only if the client really has a new size, so it may be called freely after
// anything that might change it. The size is stored before the message goes out, which ends the
// recursion when the layout leads back here.
void TWinControl::ClientSizeChanged()
{
    TRect r = ClientRect();
    if (r.Width() == lastClientWidth_ && r.Height() == lastClientHeight_) return;
    lastClientWidth_ = r.Width();
    lastClientHeight_ = r.Height();
    Perform(WM_SIZE, 0, MakeLParam(r.Width(), r.Height()));
}

void TWinControl::Resize() { TControl::Resize(); }

void TWinControl::ApplyBounds()
{
    if (!HandleAllocated()) return;
    QWidget* w = Bridge()->Self();
    if (topLevelWindow_ || w->isWindow()) {
        // For a window, move() places the outer frame, while setGeometry would place the area
        // inside it.
        w->move(Left(), Top());
        w->resize(Width(), Height());
    } else {
        w->setGeometry(Left(), Top(), Width(), Height());
    }
}

QAbstractScrollArea* TWinControl::ScrollArea() const { return dynamic_cast<QAbstractScrollArea*>(WidgetIfAllocated()); }

TRect TWinControl::ClientRect() const
{
    if (QAbstractScrollArea* area = ScrollArea()) {
        // What the system gives: the window less its border and the scroll bars shown.
        int frame = area->frameWidth();
        int extent = win::GetSystemMetrics(win::SM_CXVSCROLL);
        // With width 200, a frame of 2 and a bar 16 wide, the client is 200 - 4 - 16 = 180. The
        // sum uses the stored size and bar flags, so it holds even before Qt has laid out the
        // viewport.
        int w = Width() - 2 * frame - (bars_[SB_VERT].visible ? extent : 0);
        int h = Height() - 2 * frame - (bars_[SB_HORZ].visible ? extent : 0);
        return {0, 0, std::max(0, w), std::max(0, h)};
    }
    return TControl::ClientRect();
}

void TWinControl::CreateParams(TCreateParams& p)
{
    p.Caption = GetText();
    p.Style = WS_CHILD | WS_CLIPCHILDREN;
    if (Visible()) p.Style |= WS_VISIBLE;
    if (tabStop_) p.Style |= WS_TABSTOP;
    p.X = Left();
    p.Y = Top();
    p.Width = Width();
    p.Height = Height();
    p.WndParent = Parent();
}

QWidget* TWinControl::CreateWindowWidget(QWidget* parent) { return new TBridgeWidget<QWidget>(this, parent); }

// CreateParams fills params_ afresh for each widget, and a derived class may change it there. A
// WndParent set to null makes the control float as a window of its own although it keeps its
// parent control. params_ is kept, since the frame is measured and painted from it later.
QWidget* TWinControl::CreateWidget(QWidget* parent)
{
    params_ = TCreateParams{};
    CreateParams(params_);
    const bool topLevel = params_.WndParent == nullptr;
    QWidget* w = CreateWindowWidget(topLevel ? nullptr : parent);
    topLevelWindow_ = topLevel && Parent() != nullptr;
    if (topLevel && !dynamic_cast<TCustomForm*>(this)) {
        // A popup or a list that floats above its form.
        Qt::WindowFlags flags = Qt::Tool | Qt::FramelessWindowHint;
        if (params_.ExStyle & WS_EX_TOPMOST || topMost_) flags |= Qt::WindowStaysOnTopHint;
        w->setWindowFlags(flags);
        w->setAttribute(Qt::WA_ShowWithoutActivating);
        topLevelWindow_ = true;
    }
    return w;
}

namespace {
// The width of the border on one side: a plain border counts 1, a client edge 2, both together 3.
int frameInset(const TCreateParams& p)
{
    int inset = 0;
    if (p.Style & WS_BORDER) inset += 1;
    if (p.ExStyle & WS_EX_CLIENTEDGE) inset += 2;
    return inset;
}
}  // namespace

void TWinControl::InitWidget()
{
    QWidget* w = Bridge()->Self();
    if (!NativeInput()) {
        // Qt must not move the focus on a click or a Tab by itself; SetFocus and the form do that
        // for controls that are not native widgets.
        w->setFocusPolicy(Qt::NoFocus);
        w->setAttribute(Qt::WA_InputMethodEnabled, true);
    }
    if (QAbstractScrollArea* area = ScrollArea()) {
        // The frame is the window's non-client border, painted by WM_NCPAINT.
        TRect r{0, 0, std::max(Width(), 8), std::max(Height(), 8)};
        TMessage m{WM_NCCALCSIZE, 0, reinterpret_cast<intptr_t>(&r), 0, nullptr};
        WndProc(m);
        int inset = std::max(0, r.Left);
        area->setFrameStyle(inset ? (QFrame::Panel | QFrame::Plain) : QFrame::NoFrame);
        area->setLineWidth(inset);
        area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // Without tracking, the value of a bar stays put while its slider is dragged. The drag is
        // reported through sliderMoved, and the control decides what to do with it.
        area->verticalScrollBar()->setTracking(false);
        area->horizontalScrollBar()->setTracking(false);
        area->viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
        area->viewport()->setAutoFillBackground(false);
        for (int bar : {SB_HORZ, SB_VERT}) {
            QScrollBar* sb = bar == SB_VERT ? area->verticalScrollBar() : area->horizontalScrollBar();
            // The handlers catch everything, because an exception must not pass through the Qt
            // code that emits the signal. The bar is the context of each connection, so they end
            // when the bar is deleted.
            QObject::connect(sb, &QAbstractSlider::actionTriggered, sb, [this, bar](int action) {
                try {
                    ScrollBarAction(bar, action);
                } catch (...) {
                    if (Application) Application->HandleException(this);
                }
            });
            QObject::connect(sb, &QAbstractSlider::sliderMoved, sb, [this, bar](int pos) {
                try {
                    ScrollBarTrack(bar, pos);
                } catch (...) {
                    if (Application) Application->HandleException(this);
                }
            });
            QObject::connect(sb, &QAbstractSlider::sliderReleased, sb, [this, bar] {
                try {
                    ScrollBarReleased(bar);
                } catch (...) {
                    if (Application) Application->HandleException(this);
                }
            });
        }
        applyScrollBars();
    } else if (!NativeInput()) {
        w->setAttribute(Qt::WA_OpaquePaintEvent, ControlStyle.Contains(csOpaque));
    }
    TControl::InitWidget();
    if (topLevelWindow_) {
        w->move(Left(), Top());
        w->resize(Width(), Height());
        // The base class has just set the visibility from the control's state, but a floating
        // window starts hidden.
        w->setVisible(false);
    }
    CreateChildWidgets();
    ClientSizeChanged();
}

void TWinControl::CreateChildWidgets()
{
    // Making a widget runs code that may change controls_, hence the copy. Children that already
    // have one are left alone.
    for (TControl* c : std::vector<TControl*>(controls_))
        if (!c->HandleAllocated()) c->Widget();
}

void TWinControl::DestroyWidget()
{
    if (!HandleAllocated()) return;
    // Children's widgets go with ours; their controls make new ones when asked.
    for (TControl* c : controls_) c->DestroyWidget();
    TControl::DestroyWidget();
    // Forgetting the old client size makes the next InitWidget send WM_SIZE even if the new widget
    // has the same size.
    lastClientWidth_ = lastClientHeight_ = -1;
}

// Needed when something changes that is fixed at creation. The control's state carries over to the
// new widget through InitWidget, but the focus belongs to the old widget and must be set again.
void TWinControl::RecreateWnd()
{
    if (!HandleAllocated()) return;
    bool hadFocus = WidgetIfAllocated()->hasFocus();
    DestroyWidget();
    Widget();
    if (hadFocus) Widget()->setFocus(Qt::OtherFocusReason);
}

void TWinControl::HandleNeeded() { Widget(); }

// A Win32-style call that combines stacking, bounds and visibility. The NO flags switch parts off:
// with SWP_NOMOVE, x and y are ignored and the current position is used.
void TWinControl::SetWindowPos(intptr_t insertAfter, int x, int y, int cx, int cy, uint32_t flags)
{
    // The bottom of the z-order is below every topmost window too.
    if (insertAfter == HWND_TOPMOST || insertAfter == HWND_NOTOPMOST || insertAfter == HWND_BOTTOM) {
        bool topmost = insertAfter == HWND_TOPMOST;
        if (topmost != topMost_) {
            topMost_ = topmost;
            if (HandleAllocated() && topLevelWindow_) {
                QWidget* w = WidgetIfAllocated();
                w->setWindowFlag(Qt::WindowStaysOnTopHint, topmost);
            }
        }
    }
    int l = (flags & SWP_NOMOVE) ? Left() : x;
    int t = (flags & SWP_NOMOVE) ? Top() : y;
    int w = (flags & SWP_NOSIZE) ? Width() : cx;
    int h = (flags & SWP_NOSIZE) ? Height() : cy;
    SetBounds(l, t, w, h);
    if (!(flags & SWP_NOZORDER)) {
        if (insertAfter == HWND_BOTTOM) SendToBack();
        else if (insertAfter == HWND_TOP || insertAfter == HWND_TOPMOST) BringToFront();
    }
    if (flags & SWP_SHOWWINDOW) {
        SetVisible(true);
        if (HandleAllocated() && !(flags & SWP_NOACTIVATE)) WidgetIfAllocated()->activateWindow();
    }
    if (flags & SWP_HIDEWINDOW) SetVisible(false);
}

// Makes the widget if there is none yet and renders it with its children at (x, y). The window
// background is not part of it. The canvas is told which area has changed, as it cannot see what
// the raw painter does.
void TWinControl::PaintTo(TCanvas* canvas, int x, int y)
{
    QWidget* w = Widget();
    QPainter& painter = canvas->Painter(TCanvas::TUse::Raw);
    w->render(&painter, QPoint(x, y), QRegion(), QWidget::DrawChildren);
    canvas->Touched(QRect(x, y, w->width(), w->height()));
}

void TWinControl::MakeTopLevelWindow(bool topmost)
{
    topMost_ = topmost;
    if (HandleAllocated() && !topLevelWindow_) RecreateWnd();
}

// Stores the message under a new id and then posts an event with that id. The entry must be in the
// queue first, or the event could arrive and find nothing. The lock guards the queue, and
// postEvent may be called from other threads.
bool TWinControl::PostMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam)
{
    uint64_t id;
    {
        std::lock_guard<std::mutex> lock(queueLock_);
        id = ++nextPostId_;
        queue_.push_back({id, TMessage{msg, wParam, lParam, 0, nullptr}});
    }
    QCoreApplication::postEvent(postTarget_, new TPostedMessageEvent(id));
    return true;
}

// A range of 0 to 0 matches any message. The character of the key being handled comes first: a key
// handler that removes it here stops keyMessage from sending WM_CHAR. A queued message that is
// removed leaves its event behind, which DeliverPosted then ignores.
bool TWinControl::PeekMessage(TMessage& message, uint32_t msgMin, uint32_t msgMax, uint32_t remove)
{
    auto matches = [msgMin, msgMax](uint32_t m) { return (msgMin == 0 && msgMax == 0) || (m >= msgMin && m <= msgMax); };
    if (pendingChar_ && matches(WM_CHAR)) {
        message = pendingCharMessage_;
        message.Event = nullptr;
        if (remove & PM_REMOVE) pendingChar_ = false;
        return true;
    }
    std::lock_guard<std::mutex> lock(queueLock_);
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
        if (!matches(it->message.Msg)) continue;
        message = it->message;
        if (remove & PM_REMOVE) queue_.erase(it);
        return true;
    }
    return false;
}

void TWinControl::DeliverPosted(uint64_t id)
{
    TMessage message;
    {
        std::lock_guard<std::mutex> lock(queueLock_);
        auto it = std::find_if(queue_.begin(), queue_.end(), [id](const Posted& p) { return p.id == id; });
        if (it == queue_.end()) return;  // taken by PeekMessage
        message = it->message;
        // The entry is gone and the lock released before the message runs, so its handler can post
        // or peek without blocking on the same lock.
        queue_.erase(it);
    }
    try {
        // Keyboard messages travel as the event loop carries them: through the dialog keys.
        if ((message.Msg == WM_KEYDOWN || message.Msg == WM_KEYUP) && HandleAllocated()) {
            int key = QtKeyFromVirtualKey(static_cast<TKey>(message.WParam));
            QString text;
            // The text makes keyMessage follow the key with a WM_CHAR, as a real Tab, Return or
            // Escape would. Other posted keys carry no text and so bring no character.
            if (message.WParam == VK_TAB) text = QStringLiteral("\t");
            else if (message.WParam == VK_RETURN) text = QStringLiteral("\r");
            else if (message.WParam == VK_ESCAPE) text = QString(QChar(27));
            QKeyEvent e(message.Msg == WM_KEYDOWN ? QEvent::KeyPress : QEvent::KeyRelease, key,
                        QGuiApplication::keyboardModifiers(), text);
            QCoreApplication::sendEvent(Widget(), &e);
            return;
        }
        WndProc(message);
    } catch (...) {
        if (Application) Application->HandleException(this);
    }
}

void TWinControl::WndProc(TMessage& m)
{
    if (m.Msg == WM_SETFOCUS) {
        TCustomForm* form = GetParentForm(this);
        // The form may refuse the focus, for instance while it is moving it elsewhere. The message
        // then stops, and neither the control nor its widget reacts.
        if (form && form != this && !form->SetFocusedControl(this)) return;
    }
    TControl::WndProc(m);
}

// A timer with the same id is replaced, so an id has one running timer at most. Intervals under 10
// milliseconds are raised to 10. If Qt cannot start a timer it returns 0 and nothing is recorded.
void TWinControl::SetTimer(uintptr_t id, unsigned interval)
{
    KillTimer(id);
    int qtId = postTarget_->startTimer(static_cast<int>(std::max(10u, interval)));
    if (qtId) timers_.emplace_back(id, qtId);
}

void TWinControl::KillTimer(uintptr_t id)
{
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
        if (it->first == id) {
            postTarget_->killTimer(it->second);
            timers_.erase(it);
            return;
        }
    }
}

void TWinControl::DeliverTimer(int qtTimerId)
{
    for (auto& [id, qtId] : timers_) {
        if (qtId != qtTimerId) continue;
        try {
            Perform(WM_TIMER, id, 0);
        } catch (...) {
            if (Application) Application->HandleException(this);
        }
        // Must leave the loop here: the handler may have set or killed timers, which changes the
        // vector being walked.
        return;
    }
}

// One key press becomes up to three messages. Typing 'a' sends CN_KEYDOWN with 65, which parents
// and form may take, then WM_KEYDOWN with 65, then WM_CHAR with 97. A nonzero result of the first
// ends the sequence.
void TWinControl::keyMessage(QKeyEvent& ke)
{
    TKey vk = VirtualKeyFromQt(ke.key());
    const bool alt = ke.modifiers() & Qt::AltModifier;
    // Laid out like Win32 key data: a repeat count of 1 in the low bits, bit 29 for Alt and bit 30
    // for a key that was already down.
    intptr_t keyData = 1 | (alt ? (1 << 29) : 0) | (ke.isAutoRepeat() ? (1 << 30) : 0);
    if (ke.type() == QEvent::KeyPress) {
        TMessage cn{alt ? CN_SYSKEYDOWN : CN_KEYDOWN, vk, keyData, 0, nullptr};
        WndProc(cn);
        if (cn.Result) return;
        QString text = ke.text();
        // A character follows only for a single UTF-16 unit typed without Alt. Delete is left out,
        // since it comes with a text of its own that is not input.
        const bool hasChar = !alt && text.size() == 1 && text[0].unicode() != 0x7F && vk != VK_DELETE;
        TRestore<bool> charGuard(pendingChar_, hasChar);
        keyHadChar_ = hasChar;
        if (hasChar) pendingCharMessage_ = TMessage{WM_CHAR, text[0].unicode(), keyData, 0, &ke};
        TMessage km{alt ? WM_SYSKEYDOWN : WM_KEYDOWN, vk, keyData, 0, &ke};
        WndProc(km);
        // No WM_CHAR if a handler has taken the character through PeekMessage. The same holds if
        // the Qt event was already passed on or the widget was destroyed, as both clear the
        // current event.
        if (pendingChar_ && CurrentEvent() == &ke) {
            pendingChar_ = false;
            TMessage cm = pendingCharMessage_;
            WndProc(cm);
        }
    } else {
        // While a key is held Qt sends pairs of release and press, but Win32 repeats just the
        // key-down. The extra releases are dropped.
        if (ke.isAutoRepeat()) return;
        keyData |= (1u << 30) | (1u << 31);
        TMessage cn{CN_KEYUP, vk, keyData, 0, nullptr};
        WndProc(cn);
        if (cn.Result) return;
        TMessage ku{alt ? WM_SYSKEYUP : WM_KEYUP, vk, keyData, 0, &ke};
        WndProc(ku);
    }
}

// Text from an input method arrives as WM_CHAR, one message per UTF-16 unit, so that controls see
// it like typed keys. A control without a native widget draws the composition on its own terms; a
// native one gets the composition events themselves.
void TWinControl::inputMethodMessage(QInputMethodEvent& e)
{
    const QString commit = e.commitString();
    const bool composing = !e.preeditString().isEmpty();
    e.accept();
    if (!NativeInput()) {
        if (composing && !composing_) {
            composing_ = true;
            QPointer<QWidget> self(Bridge()->Self());
            Perform(WM_IME_STARTCOMPOSITION, 0, 0);
            // The control may have handed the focus on (a grid to its cell editor): the
            // composition goes on there.
            QWidget* focus = QApplication::focusWidget();
            // If the focus went to a widget outside this one, the event is sent on there and this
            // control forgets the composition. The guarded pointer covers a widget destroyed by
            // the message.
            if (!self || (focus && focus != self && !self->isAncestorOf(focus))) {
                if (self) composing_ = false;
                if (focus) QCoreApplication::sendEvent(focus, &e);
                return;
            }
        }
        composing_ = composing;
        for (QChar c : commit) {
            TMessage m{WM_CHAR, c.unicode(), 1, 0, nullptr};
            WndProc(m);
        }
        return;
    }
    if (commit.isEmpty()) {
        composing_ = composing;
        Bridge()->CallBaseEvent(&e);
        return;
    }
    // The widget takes the characters as typed keys, after its composition is taken away.
    QPointer<QWidget> self(Bridge()->Self());
    if (composing_) {
        // An event with no text removes the composition shown in the widget. Without it, the
        // committed characters would be typed next to their own preview.
        QInputMethodEvent clear;
        Bridge()->CallBaseEvent(&clear);
        composing_ = false;
    }
    for (QChar c : commit) {
        TMessage m{WM_CHAR, c.unicode(), 1, 0, nullptr};
        WndProc(m);
        // A character handler may close or rebuild the control, and the remaining characters then
        // have no widget to go to.
        if (!self || !HandleAllocated()) return;
    }
    if (composing) {
        // One event can commit text and start the next composition. Its preview is put back after
        // the committed characters are in.
        QInputMethodEvent rest(e.preeditString(), e.attributes());
        composing_ = true;
        Bridge()->CallBaseEvent(&rest);
    }
}

// Returns true when the key is used up. A form with KeyPreview sees it before the control. The key
// is passed by reference: a handler that sets it to 0 swallows it, and any other change goes back
// into the message for the default handling.
bool TWinControl::DoKeyDown(TMessage& m)
{
    TCustomForm* form = GetParentForm(this);
    if (form && form != this && form->KeyPreview() && form->DoKeyDown(m)) return true;
    TKey key = static_cast<TKey>(m.WParam);
    TShiftState shift = KeyboardShiftState();
    // A posted or sent WM_SYSKEYDOWN means Alt even if the key is not held at this moment.
    if (m.Msg == WM_SYSKEYDOWN) shift << ssAlt;
    if (!ControlStyle.Contains(csNoStdEvents)) {
        KeyDown(key, shift);
        m.WParam = key;
        if (key == 0) return true;
    }
    return false;
}

bool TWinControl::DoKeyUp(TMessage& m)
{
    TCustomForm* form = GetParentForm(this);
    if (form && form != this && form->KeyPreview() && form->DoKeyUp(m)) return true;
    TKey key = static_cast<TKey>(m.WParam);
    if (!ControlStyle.Contains(csNoStdEvents)) {
        KeyUp(key, KeyboardShiftState());
        m.WParam = key;
        if (key == 0) return true;
    }
    return false;
}

// Works like DoKeyDown, for characters: a handler may replace the character, which DefaultHandler
// then notices, or set it to 0 to drop it.
bool TWinControl::DoKeyPress(TMessage& m)
{
    TCustomForm* form = GetParentForm(this);
    if (form && form != this && form->KeyPreview() && form->DoKeyPress(m)) return true;
    TKeyChar c = static_cast<TKeyChar>(m.WParam);
    if (!ControlStyle.Contains(csNoStdEvents)) {
        KeyPress(c);
        m.WParam = c;
        if (c == 0) return true;
    }
    return false;
}

void TWinControl::KeyDown(TKey& key, TShiftState shift)
{
    if (OnKeyDown) OnKeyDown(this, key, shift);
}

void TWinControl::KeyUp(TKey& key, TShiftState shift)
{
    if (OnKeyUp) OnKeyUp(this, key, shift);
}

void TWinControl::KeyPress(TKeyChar& key)
{
    if (OnKeyPress) OnKeyPress(this, key);
}

void TWinControl::DoEnter()
{
    if (OnEnter) OnEnter(this);
}

void TWinControl::DoExit()
{
    if (OnExit) OnExit(this);
}

void TWinControl::Dispatch(TMessage& m)
{
    switch (m.Msg) {
    case CN_KEYDOWN:
    case CN_SYSKEYDOWN: {
        // Result 1 tells keyMessage that the key was taken, so each early return below keeps
        // WM_KEYDOWN from being sent. Falling through sets it back to 0.
        m.Result = 1;
        TKey key = static_cast<TKey>(m.WParam);
        if (Parent() && Parent()->Perform(CM_CHILDKEY, key, reinterpret_cast<intptr_t>(this)) != 0) return;
        intptr_t mask = 0;
        switch (key) {
        case VK_TAB: mask = DLGC_WANTTAB; break;
        case VK_LEFT:
        case VK_RIGHT:
        case VK_UP:
        case VK_DOWN: mask = DLGC_WANTARROWS; break;
        case VK_RETURN:
        case VK_EXECUTE:
        case VK_ESCAPE:
        case VK_CANCEL: mask = DLGC_WANTALLKEYS; break;
        default: break;
        }
        // Tab, arrows, Return and Escape serve the dialog unless the control claims them, through
        // CM_WANTSPECIALKEY or the matching bit of WM_GETDLGCODE. A control that answers
        // DLGC_WANTTAB gets its Tab as a normal key; otherwise the form is offered it as
        // CM_DIALOGKEY.
        if (mask && Perform(CM_WANTSPECIALKEY, key, 0) == 0 && (Perform(WM_GETDLGCODE, 0, 0) & mask) == 0) {
            TCustomForm* form = GetParentForm(this);
            if (form && form->Perform(CM_DIALOGKEY, key, m.LParam) != 0) return;
        }
        m.Result = 0;
        break;
    }
    case CM_CHILDKEY:
        // Each parent passes the question on to its own parent, so one that wants to catch keys of
        // its children can override this at any level.
        if (Parent()) m.Result = Parent()->Perform(CM_CHILDKEY, m.WParam, m.LParam);
        break;
    case WM_GETDLGCODE: m.Result = DialogCode(); break;
    case CM_DIALOGKEY:
        // Offered to every control of the form until one takes it (default and cancel
        // buttons).
        for (TControl* c : std::vector<TControl*>(controls_)) {
            if (!c->Visible() || !c->Enabled()) continue;
            intptr_t r = c->Perform(CM_DIALOGKEY, m.WParam, m.LParam);
            if (r != 0) {
                m.Result = r;
                return;
            }
        }
        break;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
        if (!DoKeyDown(m)) DefaultHandler(m);
        break;
    case WM_KEYUP:
    case WM_SYSKEYUP:
        if (!DoKeyUp(m)) DefaultHandler(m);
        break;
    case WM_CHAR:
        if (!DoKeyPress(m)) DefaultHandler(m);
        break;
    case WM_SETFOCUS:
    case WM_KILLFOCUS: DefaultHandler(m); break;
    case CM_ENTER: DoEnter(); break;
    case CM_EXIT: DoExit(); break;
    case WM_SIZE:
        // The children are laid out before OnResize runs, so its handler sees their new places.
        // While loading, the layout happens but the event does not fire.
        Realign();
        if (!ComponentState.Contains(csLoading)) Resize();
        break;
    case WM_ERASEBKGND:
    case WM_PAINT:
    case WM_NCCALCSIZE:
    case WM_NCPAINT: DefaultHandler(m); break;
    default: TControl::Dispatch(m); break;
    }
}

void TWinControl::DefaultHandler(TMessage& m)
{
    switch (m.Msg) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
        if (!NativeInput()) return;
        if (m.Event) {
            // A key that brings a character goes to the widget with its character.
            if (!keyHadChar_) CallQtDefault(m);
        } else if (HandleAllocated()) {
            // A key message made by code has no Qt event, so one is built for it. It goes straight
            // to the base class, because sending it through Qt would turn it into a message again.
            QKeyEvent e(QEvent::KeyPress, QtKeyFromVirtualKey(static_cast<TKey>(m.WParam)), QGuiApplication::keyboardModifiers());
            Bridge()->CallBaseEvent(&e);
        }
        return;
    case WM_CHAR:
        if (!NativeInput() || !HandleAllocated()) return;
        // The original event serves if the character is still the one typed. If a handler has
        // changed it, say 'a' (97) to 'A' (65), the texts differ and a new event is made from the
        // message.
        if (m.Event && CurrentEvent() == m.Event && static_cast<QKeyEvent*>(m.Event)->text().size() == 1 &&
            static_cast<QKeyEvent*>(m.Event)->text()[0].unicode() == m.WParam) {
            CallQtDefault(m);
        } else {
            // A printable character is text whatever keys are held; a control character
            // (Ctrl+V is 22) keeps the modifiers the widget's own key handling needs.
            const auto c = static_cast<char16_t>(m.WParam);
            QKeyEvent e = keyEventForChar(c, c >= 32 ? Qt::NoModifier : QGuiApplication::keyboardModifiers() & ~Qt::ShiftModifier);
            Bridge()->CallBaseEvent(&e);
            // The replacement stands in for the original event, which must not reach the widget as
            // well.
            currentEvent_ = nullptr;
        }
        return;
    case WM_KEYUP:
    case WM_SYSKEYUP:
        if (NativeInput()) CallQtDefault(m);
        return;
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
    case WM_MBUTTONDBLCLK:
        // A mouse message sent to a control whose widget handles the mouse itself (a list
        // told to take a press) reaches that widget as the Qt event it stands for.
        if (!m.Event && NativeInput() && HandleAllocated()) syntheticMouse(m);
        else TControl::DefaultHandler(m);
        return;
    case WM_ERASEBKGND:
        // These controls cover their client themselves, and filling it first would only flicker.
        // The result stays 0 to show that nothing was erased.
        if (NativeInput() || ControlStyle.Contains(csOpaque) || ScrollArea()) return;
        if (QPaintDevice* device = CurrentPaintDevice()) {
            QPainter p(device);
            p.fillRect(ClientRect().ToQt(), ToQColor(Color()));
        }
        m.Result = 1;
        return;
    case WM_PAINT:
        if (NativeInput()) {
            // A native widget opens its own painter on the client, so no canvas may still have one
            // open there.
            FreeCanvases();
            CallQtDefault(m);
        } else {
            PaintHandler(m);
        }
        return;
    case WM_NCCALCSIZE: {
        auto* r = reinterpret_cast<TRect*>(m.LParam);
        int inset = frameInset(params_);
        r->Inflate(-inset, -inset);
        return;
    }
    case WM_NCPAINT: {
        auto* canvas = reinterpret_cast<TCanvas*>(m.LParam);
        if (!canvas || !HandleAllocated()) return;
        TRect r(0, 0, Width(), Height());
        // BF_ADJUST shrinks r by the edge just drawn, so a border drawn next lies inside it.
        // Together they fill the width that frameInset reports.
        if (params_.ExStyle & WS_EX_CLIENTEDGE) win::DrawEdge(canvas, &r, win::EDGE_SUNKEN, win::BF_RECT | win::BF_ADJUST);
        if (params_.Style & WS_BORDER) win::FrameRect(canvas, r, clWindowFrame);
        return;
    }
    default: TControl::DefaultHandler(m); return;
    }
}

void TWinControl::PaintHandler(TMessage&) { PaintWindow(); }

// Builds the Qt event that a mouse message stands for and gives it to the widget's base class
// directly. Sent through Qt, it would come back to RouteEvent, become the same message and go
// round without end.
void TWinControl::syntheticMouse(const TMessage& m)
{
    QEvent::Type type = QEvent::MouseMove;
    Qt::MouseButton button = Qt::NoButton;
    switch (m.Msg) {
    case WM_LBUTTONDOWN: type = QEvent::MouseButtonPress, button = Qt::LeftButton; break;
    case WM_LBUTTONUP: type = QEvent::MouseButtonRelease, button = Qt::LeftButton; break;
    case WM_LBUTTONDBLCLK: type = QEvent::MouseButtonDblClick, button = Qt::LeftButton; break;
    case WM_RBUTTONDOWN: type = QEvent::MouseButtonPress, button = Qt::RightButton; break;
    case WM_RBUTTONUP: type = QEvent::MouseButtonRelease, button = Qt::RightButton; break;
    case WM_RBUTTONDBLCLK: type = QEvent::MouseButtonDblClick, button = Qt::RightButton; break;
    case WM_MBUTTONDOWN: type = QEvent::MouseButtonPress, button = Qt::MiddleButton; break;
    case WM_MBUTTONUP: type = QEvent::MouseButtonRelease, button = Qt::MiddleButton; break;
    case WM_MBUTTONDBLCLK: type = QEvent::MouseButtonDblClick, button = Qt::MiddleButton; break;
    default: break;
    }
    Qt::MouseButtons buttons;
    if (m.WParam & MK_LBUTTON) buttons |= Qt::LeftButton;
    if (m.WParam & MK_RBUTTON) buttons |= Qt::RightButton;
    if (m.WParam & MK_MBUTTON) buttons |= Qt::MiddleButton;
    // The button of a press is down during it, of a release no longer.
    if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) buttons |= button;
    if (type == QEvent::MouseButtonRelease) buttons &= ~Qt::MouseButtons(button);
    Qt::KeyboardModifiers mods;
    if (m.WParam & MK_SHIFT) mods |= Qt::ShiftModifier;
    if (m.WParam & MK_CONTROL) mods |= Qt::ControlModifier;
    QWidget* client = Bridge()->Client();
    QPointF pos = PointFromLParam(m.LParam).ToQt();
    QMouseEvent e(type, pos, client->mapToGlobal(pos), button, buttons, mods);
    if (client != Bridge()->Self()) Bridge()->CallBaseViewportEvent(&e);
    else Bridge()->CallBaseEvent(&e);
}

// Scroll bars ----------------------------------------------------------------------------------

bool TWinControl::GetScrollInfo(int bar, TScrollInfo& info) const
{
    if (bar != SB_HORZ && bar != SB_VERT) return false;
    info = bars_[bar].info;
    return true;
}

// Takes over the fields named in fMask, clamps the position and returns the one in force. A bar
// with nothing to scroll is hidden, or shown disabled if SIF_DISABLENOSCROLL is given.
int TWinControl::SetScrollInfo(int bar, const TScrollInfo& info, bool)
{
    if (bar != SB_HORZ && bar != SB_VERT) return 0;
    Bar& b = bars_[bar];
    if (info.fMask & SIF_RANGE) {
        b.info.nMin = info.nMin;
        b.info.nMax = info.nMax;
    }
    if (info.fMask & SIF_PAGE) b.info.nPage = info.nPage;
    if (info.fMask & SIF_POS) b.info.nPos = info.nPos;
    // The last position leaves a full page in view: a range of 0 to 99 with a page of 10 ends at
    // 90, so a position of 95 becomes 90. A page larger than the range would put the end below
    // nMin, hence the inner maximum.
    int top = b.info.nMax - (b.info.nPage ? static_cast<int>(b.info.nPage) - 1 : 0);
    b.info.nPos = std::max(b.info.nMin, std::min(b.info.nPos, std::max(b.info.nMin, top)));
    if (info.fMask & (SIF_RANGE | SIF_PAGE)) {
        // With a range of 0 to 99, a page of 99 still needs the bar and a page of 100 shows
        // everything. With no page, any range of more than one value is enough.
        bool needed = b.info.nPage ? static_cast<int>(b.info.nPage) <= b.info.nMax - b.info.nMin : b.info.nMax > b.info.nMin;
        b.visible = needed || (info.fMask & SIF_DISABLENOSCROLL);
        b.enabled = needed;
    }
    applyScrollBar(bar);
    return b.info.nPos;
}

int TWinControl::GetScrollPos(int bar) const { return bar == SB_HORZ || bar == SB_VERT ? bars_[bar].info.nPos : 0; }

// Returns the position before the change, not the new one.
int TWinControl::SetScrollPos(int bar, int pos, bool redraw)
{
    int old = GetScrollPos(bar);
    TScrollInfo info;
    info.fMask = SIF_POS;
    info.nPos = pos;
    SetScrollInfo(bar, info, redraw);
    return old;
}

void TWinControl::SetScrollRange(int bar, int min, int max, bool redraw)
{
    TScrollInfo info;
    info.fMask = SIF_RANGE;
    info.nMin = min;
    info.nMax = max;
    SetScrollInfo(bar, info, redraw);
}

// The choice lasts until SetScrollInfo is next called with a range or a page, which works out the
// visibility anew.
void TWinControl::ShowScrollBar(int bar, bool show)
{
    for (int b : {SB_HORZ, SB_VERT}) {
        if (bar != b && bar != SB_BOTH) continue;
        bars_[b].visible = show;
        applyScrollBar(b);
    }
}

bool TWinControl::ScrollBarVisible(int bar) const { return (bar == SB_HORZ || bar == SB_VERT) && bars_[bar].visible; }

void TWinControl::applyScrollBars()
{
    applyScrollBar(SB_HORZ);
    applyScrollBar(SB_VERT);
}

// Copies the stored state of one bar to its Qt scroll bar. Signals are blocked and syncingBars_ is
// set, so these changes do not come back as scroll messages. For a control without a scroll area
// just the size check at the end runs.
void TWinControl::applyScrollBar(int bar)
{
    QAbstractScrollArea* area = ScrollArea();
    if (area) {
        Bar& b = bars_[bar];
        QScrollBar* sb = bar == SB_VERT ? area->verticalScrollBar() : area->horizontalScrollBar();
        TRestore<bool> guard(syncingBars_, true);
        QSignalBlocker block(sb);
        int page = std::max(1, static_cast<int>(b.info.nPage));
        int top = std::max(b.info.nMin, b.info.nMax - (b.info.nPage ? page - 1 : 0));
        sb->setRange(b.info.nMin, top);
        sb->setPageStep(page);
        sb->setSingleStep(1);
        // While the user holds the slider it stays under the mouse; ScrollBarReleased brings it
        // into line afterwards.
        if (!sb->isSliderDown()) sb->setValue(b.info.nPos);
        sb->setEnabled(b.enabled);
        Qt::ScrollBarPolicy policy = b.visible ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff;
        if (bar == SB_VERT && area->verticalScrollBarPolicy() != policy) area->setVerticalScrollBarPolicy(policy);
        if (bar == SB_HORZ && area->horizontalScrollBarPolicy() != policy) area->setHorizontalScrollBarPolicy(policy);
    }
    // Showing or hiding a bar changes the client size, which ClientRect works out from the visible
    // flags.
    ClientSizeChanged();
}

// Turns an action on a Qt scroll bar into WM_HSCROLL or WM_VSCROLL. Qt announces the action before
// it adopts the new position, so the slider can still be put back; it moves only if the control
// answers by setting a scroll position.
void TWinControl::ScrollBarAction(int bar, int action)
{
    if (syncingBars_) return;
    QAbstractScrollArea* area = ScrollArea();
    if (!area) return;
    QScrollBar* sb = bar == SB_VERT ? area->verticalScrollBar() : area->horizontalScrollBar();
    Bar& b = bars_[bar];
    uint16_t code;
    int pos = 0;
    switch (action) {
    case QAbstractSlider::SliderSingleStepAdd: code = SB_LINEDOWN; break;
    case QAbstractSlider::SliderSingleStepSub: code = SB_LINEUP; break;
    case QAbstractSlider::SliderPageStepAdd: code = SB_PAGEDOWN; break;
    case QAbstractSlider::SliderPageStepSub: code = SB_PAGEUP; break;
    case QAbstractSlider::SliderToMinimum: code = SB_TOP; break;
    case QAbstractSlider::SliderToMaximum: code = SB_BOTTOM; break;
    case QAbstractSlider::SliderMove:
        if (sb->isSliderDown()) return;  // a drag reports through sliderMoved
        // A move that is not a drag (the wheel on the bar, the end of a drag).
        if (b.justReleased) {
            b.justReleased = false;
            sb->setSliderPosition(b.info.nPos);
            return;
        }
        code = SB_THUMBPOSITION;
        pos = sb->sliderPosition();
        b.info.nTrackPos = pos;
        break;
    default: return;
    }
    if (code != SB_THUMBTRACK) sb->setSliderPosition(b.info.nPos);  // the control decides the position
    uint32_t msg = bar == SB_VERT ? WM_VSCROLL : WM_HSCROLL;
    // The message has 16 bits for the position, so 70000 arrives as 4464. nTrackPos was set before
    // and keeps the full value for handlers that ask GetScrollInfo.
    Perform(msg, static_cast<uintptr_t>(code) | (static_cast<uintptr_t>(static_cast<uint16_t>(pos)) << 16), 0);
    if (code == SB_THUMBPOSITION) Perform(msg, SB_ENDSCROLL, 0);
    if (code != SB_THUMBTRACK) applyScrollBar(bar);
}

// Reports a drag in progress. Only nTrackPos changes; nPos stays until the control sets it, so a
// control may ignore tracking and wait for the release.
void TWinControl::ScrollBarTrack(int bar, int pos)
{
    if (syncingBars_) return;
    Bar& b = bars_[bar];
    b.tracking = true;
    b.info.nTrackPos = pos;
    Perform(bar == SB_VERT ? WM_VSCROLL : WM_HSCROLL, SB_THUMBTRACK | (static_cast<uintptr_t>(static_cast<uint16_t>(pos)) << 16), 0);
}

void TWinControl::ScrollBarReleased(int bar)
{
    QAbstractScrollArea* area = ScrollArea();
    if (!area) return;
    Bar& b = bars_[bar];
    // Pressing the slider and letting go without moving it is not a scroll, so nothing is sent.
    if (!b.tracking) return;
    b.tracking = false;
    b.justReleased = true;
    QScrollBar* sb = bar == SB_VERT ? area->verticalScrollBar() : area->horizontalScrollBar();
    int pos = sb->sliderPosition();
    b.info.nTrackPos = pos;
    uint32_t msg = bar == SB_VERT ? WM_VSCROLL : WM_HSCROLL;
    // The final position goes out first, then the end of scrolling. applyScrollBar afterwards sets
    // the slider to the position the control has settled on, which may differ from where it was
    // dropped.
    Perform(msg, SB_THUMBPOSITION | (static_cast<uintptr_t>(static_cast<uint16_t>(pos)) << 16), 0);
    Perform(msg, SB_ENDSCROLL, 0);
    applyScrollBar(bar);
}

// Shifts the pixels already on screen and lets Qt repaint the strip laid bare, which is cheaper
// than a full repaint. A null rect means the whole client. Canvases end their drawing first, so
// none is open on the client while it moves.
void TWinControl::ScrollWindow(int dx, int dy, const TRect* rect)
{
    if (!HandleAllocated()) return;
    QWidget* client = ClientWidget();
    if (!client->isVisible()) return;
    QRect r = rect ? rect->ToQt() : client->rect();
    FreeCanvases();
    client->scroll(dx, dy, r);
}

// ---------------------------------------------------------------------------------------------
// TCustomControl

TCustomControl::TCustomControl(TComponent* owner) : TWinControl(owner), canvas_(std::make_unique<TControlCanvas>(this)) {}

// As in TGraphicControl, the canvas has to go while the control it unregisters from still exists.
TCustomControl::~TCustomControl() { canvas_.reset(); }

TCanvas* TCustomControl::Canvas() const { return canvas_.get(); }

}  // namespace vcl

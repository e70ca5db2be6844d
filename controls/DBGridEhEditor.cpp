// The grid's cell editor (TDBGridInplaceEdit) with its edit button and drop-downs: the pick
// list (TPopupListbox), the lookup list (the platform's TPopupDataList), the month calendar
// (TPopupMonthCalendar) and the up-down; type-ahead completion; the custom editor control of
// a column placed over the cell.
#include <QDate>
#include <QEvent>
#include <QFontMetrics>
#include <QObject>
#include <QPalette>
#include <QWidget>
#include <algorithm>
#include <cmath>

#include "controls/DBGridEh.h"
#include "platform/core/DateUtils.h"
#include "platform/core/Windows.h"
#include "platform/ui/WinGdi.h"

using namespace vcl;

namespace controls {

namespace {

const QDate kDateBase(1899, 12, 30);

QDate toQDate(TDateTime value) { return kDateBase.addDays(static_cast<qint64>(std::floor(value.Val))); }
TDateTime fromQDate(const QDate& date) { return TDateTime(static_cast<double>(kDateBase.daysTo(date))); }

bool hasEntries(const TStrings* list) { return list && list->Count() > 0; }

// Popups of the editor: top-level tool windows that stay above the form and never take the
// focus (the editor keeps it).
void popupParams(TCreateParams& params)
{
    params.Style |= WS_BORDER;
    params.ExStyle = WS_EX_TOOLWINDOW | WS_EX_TOPMOST;
    params.WindowClassStyle |= CS_SAVEBITS;
    params.WndParent = nullptr;
}

void popupWindow(QWidget* w)
{
    // The window system shows a window of the tool-tip kind without activating it, and never
    // gives it the focus.
    w->setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
    w->setFocusPolicy(Qt::NoFocus);
}

// Closes the editor's drop-down when the editor's window is hidden (with the grid or alone).
class THideWatch : public QObject {
public:
    explicit THideWatch(TDBGridInplaceEdit* editor) : editor_(editor) {}
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Hide && editor_->ListShown()) {
            try {
                editor_->HideDropList(false);
            } catch (...) {
                if (Application) Application->HandleException(editor_);
            }
        }
        return false;
    }

private:
    TDBGridInplaceEdit* editor_;
};

}  // namespace

// ---- the pick list --------------------------------------------------------------------------------

TPopupListbox::TPopupListbox(TComponent* owner) : TCustomListBox(owner), TickSource([] { return win::GetTickCount(); }) {}

void TPopupListbox::CreateParams(TCreateParams& params)
{
    TCustomListBox::CreateParams(params);
    popupParams(params);
}

void TPopupListbox::InitWidget()
{
    TCustomListBox::InitWidget();
    QWidget* w = Widget();
    popupWindow(w);
    // The selection is drawn as focused although the editor holds the focus.
    QPalette palette = w->palette();
    palette.setColor(QPalette::Inactive, QPalette::Highlight, palette.color(QPalette::Active, QPalette::Highlight));
    palette.setColor(QPalette::Inactive, QPalette::HighlightedText,
                     palette.color(QPalette::Active, QPalette::HighlightedText));
    w->setPalette(palette);
}

void TPopupListbox::KeyPress(TKeyChar& Key)
{
    if (Key == 8 || Key == 27) {
        searchText_.clear();
    } else if (Key >= 32 && Key <= 255) {
        const uint32_t now = TickSource();
        if (now - searchTime_ > 2000) searchText_.clear();
        searchTime_ = now;
        if (searchText_.size() < 32) searchText_ += QChar(Key);
        SelectString(-1, searchText_);
        Key = 0;
    }
    TCustomListBox::KeyPress(Key);
}

void TPopupListbox::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y)
{
    TCustomListBox::MouseUp(Button, Shift, X, Y);
    if (auto* editor = dynamic_cast<TDBGridInplaceEdit*>(Owner()))
        editor->HideDropList(X >= 0 && X < Width() && Y >= 0 && Y < Height());
}

// ---- the calendar ---------------------------------------------------------------------------------

TPopupMonthCalendar::TPopupMonthCalendar(TComponent* owner) : TMonthCalendar(owner) {}

void TPopupMonthCalendar::CreateParams(TCreateParams& params)
{
    TMonthCalendar::CreateParams(params);
    popupParams(params);
}

void TPopupMonthCalendar::InitWidget()
{
    TMonthCalendar::InitWidget();
    popupWindow(Widget());
}

void TPopupMonthCalendar::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y)
{
    TMonthCalendar::MouseUp(Button, Shift, X, Y);
    auto* editor = dynamic_cast<TDBGridInplaceEdit*>(Owner());
    if (!editor) return;
    const unsigned hit = HitTest({X, Y});
    // A day (of this month or a neighbour shown) picks; the title and its buttons navigate.
    if ((hit & MCHT_CALENDARDATE) == MCHT_CALENDARDATE) editor->HideDropList(true);
    else if (!ClientRect().Contains({X, Y})) editor->HideDropList(false);
}

// ---- the editor -----------------------------------------------------------------------------------

TDBGridInplaceEdit::TDBGridInplaceEdit(TComponent* owner)
    : TInplaceEdit(owner), canvas_(std::make_unique<TControlCanvas>(this))
{
    lookupSource_ = new TDataSource(this);
    buttonWidth_ = win::GetSystemMetrics(win::SM_CXVSCROLL);
}

TDBGridInplaceEdit::~TDBGridInplaceEdit()
{
    hideWatch_.reset();
    if (listShown_ && activeList_) activeList_->Hide();
    listShown_ = false;
    if (dataList_) dataList_->SetListSource(nullptr);
}

TCustomDBGridEh* TDBGridInplaceEdit::grid() const { return dynamic_cast<TCustomDBGridEh*>(Grid()); }

TZevColumn* TDBGridInplaceEdit::selectedColumn() const
{
    TCustomDBGridEh* g = grid();
    if (!g) return nullptr;
    const int index = g->GetSelectedIndex();
    return index >= 0 && index < g->Columns()->Count() ? g->Columns()->Items(index) : nullptr;
}

TRect TDBGridInplaceEdit::buttonRect() const { return TRect(Width() - buttonWidth_, 0, Width(), Height()); }

TCellEditStyle TDBGridInplaceEdit::ColumnCellEditStyle(TZevColumn* Column)
{
    switch (Column->ButtonStyle()) {
    case cbsEllipsis: return cesEllipsis;
    case cbsNone: return cesPlain;
    case cbsUpDown: return cesUpDown;
    case cbsDropDown: return cesDropDown;
    case cbsAuto: break;
    }
    TField* field = Column->Field();
    if (!field) return cesPlain;
    TCustomDBGridEh* g = Column->GetGrid();
    if (field->Lookup()) {
        if (field->KeyFields.empty()) return cesPlain;
        TField* key = field->DataSet()->FieldByName(field->KeyFields);
        const bool keyWritable = key->CanModify() || (g && g->ComponentState.Contains(csDesigning));
        const bool readOnlyAssigned = Column->AssignedValues().Contains(cvReadOnly) && Column->ReadOnly();
        const bool gridWritable = g && !g->ReadOnly() && g->DataLink()->Active() && !g->DataLink()->ReadOnly;
        return keyWritable && !readOnlyAssigned && gridWritable ? cesDataList : cesPlain;
    }
    if (hasEntries(Column->HasPickList() ? Column->PickList() : nullptr) && !Column->ReadOnly()) return cesPickList;
    if ((field->DataType() == ftDate || field->DataType() == ftDateTime) && !Column->ReadOnly()) return cesCalendar;
    return cesPlain;
}

int TDBGridInplaceEdit::PrefixIndexOf(const TStrings& List, const QString& S)
{
    const int length = static_cast<int>(S.size());
    for (int i = 0; i < List.Count(); ++i)
        if (List.Strings(i).left(length).compare(S, Qt::CaseInsensitive) == 0) return i;
    return -1;
}

void TDBGridInplaceEdit::UpdateContents()
{
    TCustomDBGridEh* g = grid();
    if (!g) return TInplaceEdit::UpdateContents();
    if (g->Options().Contains(dgAlwaysShowEditor)) {
        if (g->OnHideEditor) g->OnHideEditor(g);
        g->hideShownCustomControl();
    }
    TZevColumn* column = selectedColumn();
    TCellEditStyle style = cesPlain;
    if (column) {
        switch (column->ButtonStyle()) {
        case cbsEllipsis: style = cesEllipsis; break;
        case cbsUpDown: style = cesUpDown; break;
        case cbsDropDown: style = cesDropDown; break;
        case cbsNone: break;
        case cbsAuto: {
            const int raw = g->GetSelectedIndex() + (g->Options().Contains(dgIndicator) ? 1 : 0);
            TRect rect = g->CellRect(raw, g->Row());
            g->customControlRow_ = g->Row();
            if (g->OnShowEditor) g->OnShowEditor(g);
            if (column->OnColumnEdit) {
                g->SetEditorMode(false);
                column->OnColumnEdit(column, rect);
                return;
            }
            if (column->CustomControl()) {
                if (g->OnCustomControlColumnEdit) g->OnCustomControlColumnEdit(column, rect);
                if (TWinControl* control = column->CustomControl()) {
                    rect.Left += column->CustomControlDLeft;
                    rect.Top += column->CustomControlDTop;
                    rect.Right += column->CustomControlDRight;
                    rect.Bottom += column->CustomControlDBottom;
                    PlaceCustomControl(control, rect);
                }
                g->customControl_ = column->CustomControl();
                g->focusTimer_->SetEnabled(true);
                g->SetEditorMode(false);
                return;
            }
            if (TField* field = column->Field()) {
                if (field->Lookup()) {
                    TField* key = field->KeyFields.empty() ? nullptr : field->DataSet()->FieldByName(field->KeyFields);
                    const bool readOnlyAssigned = column->AssignedValues().Contains(cvReadOnly) && column->ReadOnly();
                    if (key && key->CanModify() && !readOnlyAssigned && !g->ReadOnly() && g->DataLink()->Active() &&
                        !g->DataLink()->ReadOnly)
                        style = cesDataList;
                } else if (hasEntries(column->HasPickList() ? column->PickList() : nullptr) && !column->ReadOnly()) {
                    style = cesPickList;
                } else if ((field->DataType() == ftDate || field->DataType() == ftDateTime) && !column->ReadOnly()) {
                    style = cesCalendar;
                }
            }
            break;
        }
        }
    }
    SetCellEditStyle(style);
    TColor color = column ? column->Color() : g->Color();
    Font()->Assign(column ? *column->Font() : *g->Font());
    g->GetCellParams(column, Font(), color, TGridDrawState());
    SetColor(color);
    SetMultiLine(column && column->WordWrap() && g->WordWrapRows());
    TInplaceEdit::UpdateContents();
}

void TDBGridInplaceEdit::SetCellEditStyle(TCellEditStyle Style)
{
    if (Style == cellEditStyle_) {
        // Columns of one style may differ in being read-only.
        TZevColumn* column = selectedColumn();
        SetReadOnly(column && column->ReadOnly());
        return;
    }
    cellEditStyle_ = Style;
    activeList_ = nullptr;
    switch (Style) {
    case cesPickList:
        if (!pickList_) {
            pickList_ = new TPopupListbox(this);
            pickList_->SetVisible(false);
            pickList_->SetParent(this);
            pickList_->OnMouseUp = TMouseEvent(this, &TDBGridInplaceEdit::dropListMouseUp);
            pickList_->SetIntegralHeight(true);
            pickList_->SetItemHeight(11);
        }
        activeList_ = pickList_;
        break;
    case cesDataList:
        if (!dataList_) {
            dataList_ = new TPopupDataList(this);
            dataList_->SetVisible(false);
            dataList_->SetParent(this);
            dataList_->OnMouseUp = TMouseEvent(this, &TDBGridInplaceEdit::dropListMouseUp);
            dataList_->OnMouseMove = TMouseMoveEvent(this, &TDBGridInplaceEdit::dataListMouseMove);
            dataList_->OnMouseDown = TMouseEvent(this, &TDBGridInplaceEdit::dataListMouseDown);
        }
        activeList_ = dataList_;
        break;
    case cesCalendar:
        if (!calendar_) {
            calendar_ = new TPopupMonthCalendar(this);
            calendar_->SetVisible(false);
            calendar_->SetParent(this);
        }
        activeList_ = calendar_;
        break;
    case cesUpDown:
        if (!upDown_) {
            upDown_ = new TUpDown(this);
            upDown_->SetVisible(false);
            upDown_->SetParent(this);
            upDown_->OnClick = TUDClickEvent(this, &TDBGridInplaceEdit::upDownClick);
            upDown_->OnChanging = TUDChangingEvent(this, &TDBGridInplaceEdit::upDownChanging);
            upDown_->SetWrap(true);
        }
        break;
    default:
        break;
    }
    if (upDown_) upDown_->Hide();
    TZevColumn* column = selectedColumn();
    SetReadOnly(column && column->ReadOnly());
    Invalidate();
}

void TDBGridInplaceEdit::SetMultiLine(bool Value)
{
    if (Value == multiLine_) return;
    multiLine_ = Value;
    if (HandleAllocated()) RecreateWnd();
}

void TDBGridInplaceEdit::CreateParams(TCreateParams& params)
{
    TInplaceEdit::CreateParams(params);
    if (multiLine_) {
        params.Style &= ~ES_AUTOHSCROLL;
        params.Style |= ES_MULTILINE;
    }
}

void TDBGridInplaceEdit::InitWidget()
{
    TInplaceEdit::InitWidget();
    if (!hideWatch_) hideWatch_ = std::make_unique<THideWatch>(this);
    Widget()->installEventFilter(hideWatch_.get());
}

void TDBGridInplaceEdit::BoundsChanged()
{
    TCustomDBGridEh* g = grid();
    TRect r = g && g->Flat() ? TRect(2, 1, Width() - 2, Height() - 1) : TRect(2, 2, Width() - 2, Height());
    if (cellEditStyle_ != cesPlain) r.Right -= buttonWidth_;
    Perform(EM_SETRECTNP, 0, reinterpret_cast<intptr_t>(&r));
    Perform(EM_SCROLLCARET, 0, 0);
    if (cellEditStyle_ == cesUpDown && upDown_) {
        upDown_->SetBounds(Width() - buttonWidth_, 0, buttonWidth_, Height());
        upDown_->Show();
    }
}

void TDBGridInplaceEdit::PaintWindow()
{
    if (cellEditStyle_ == cesPlain || cellEditStyle_ == cesUpDown) return;
    PaintEditButton(canvas_.get(), cellEditStyle_, buttonRect(), Enabled(), buttonPressed_);
}

// ---- the drop-downs -------------------------------------------------------------------------------

void TDBGridInplaceEdit::ShowDropList()
{
    if (listShown_ || !activeList_) return;
    TZevColumn* column = selectedColumn();
    if (!column) return;
    activeList_->SetWidth(Width());
    if (activeList_ == dataList_) showLookupList(column);
    else if (activeList_ == calendar_) showCalendar(column);
    else if (activeList_ == pickList_) showPickList(column);

    const TPoint p = Parent() ? Parent()->ClientToScreen({Left(), Top()}) : TPoint{Left(), Top()};
    const TRect work = Screen ? Screen->WorkAreaRect() : TRect(0, 0, 1024, 768);
    int y = p.Y + Height();
    if (y + activeList_->Height() > work.Bottom) y = p.Y - activeList_->Height();
    if (activeList_->Width() > work.Width()) activeList_->SetWidth(work.Width());
    int x = p.X;
    if (x + activeList_->Width() > work.Right) x = work.Right - activeList_->Width();
    activeList_->SetWindowPos(HWND_TOP, x, y, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
    listShown_ = true;
    Invalidate();
}

void TDBGridInplaceEdit::showLookupList(TZevColumn* column)
{
    TCustomDBGridEh* g = grid();
    TField* field = column->Field();
    dataList_->SetColor(Color());
    dataList_->SetFont(*Font());
    dataList_->SetRowCount(static_cast<int>(column->DropDownRows()));
    lookupSource_->SetDataSet(field->LookupDataSet);
    dataList_->SetKeyField(QString::fromStdString(field->LookupKeyFields));
    dataList_->SetListFieldIndex(0);
    if (column->DropDownWidth() == -1 && field->LookupDataSet) {
        const int digit = QFontMetrics(Font()->ToQFont()).horizontalAdvance(QLatin1Char('0'));
        int width = 0, position = 0;
        const QString result = QString::fromStdString(field->LookupResultField);
        for (const QString& name : column->LookupDisplayFields().split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            TField* shown = field->LookupDataSet->FindField(name.trimmed().toStdString());
            if (!shown) continue;
            width += shown->DisplayWidth() * digit + 4;
            if (name.trimmed().compare(result, Qt::CaseInsensitive) == 0) dataList_->SetListFieldIndex(position);
            ++position;
        }
        dataList_->SetClientWidth(width);
        if (dataList_->Width() < Width()) dataList_->SetWidth(Width());
    } else if (column->DropDownWidth() > 0) {
        dataList_->SetClientWidth(column->DropDownWidth());
    }
    dataList_->SetListField(column->LookupDisplayFields());
    dataList_->SetListSource(lookupSource_);
    dataList_->SetKeyValue(g->editKeyValue_);
}

void TDBGridInplaceEdit::showCalendar(TZevColumn* column)
{
    calendar_->SetColor(Color());
    calendar_->SetFont(*Font());
    TDateTime date = Date();
    const QString text = Text();
    if (!text.isEmpty() && !TryStrToDate(text.toStdString(), date)) {
        TField* field = column->Field();
        date = field && field->AsDateTime().Val != 0 ? field->AsDateTime() : Date();
    }
    calendar_->SetDate(toQDate(date));
    const TRect size = calendar_->MinReqRect();
    calendar_->SetBounds(calendar_->Left(), calendar_->Top(), size.Width(), size.Height());
}

void TDBGridInplaceEdit::showPickList(TZevColumn* column)
{
    pickList_->SetColor(Color());
    pickList_->SetFont(*Font());
    TStrings* items = pickList_->Items();
    TStrings* picks = column->PickList();
    items->Clear();
    const int count = column->HasKeyList() && column->KeyList()->Count() > 0
                          ? std::min(column->KeyList()->Count(), picks->Count())
                          : picks->Count();
    for (int i = 0; i < count; ++i) items->Add(picks->Strings(i), picks->Objects(i));
    pickList_->SetHeight(std::min(count, static_cast<int>(column->DropDownRows())) * pickList_->ItemHeight() + 4);
    TField* field = column->Field();
    pickList_->SetItemIndex(!field || field->IsNull() ? -1 : items->IndexOf(Text()));
    const QFontMetrics metrics(Font()->ToQFont());
    int widest = pickList_->ClientWidth();
    for (int i = 0; i < count; ++i) widest = std::max(widest, metrics.horizontalAdvance(items->Strings(i)) + 4);
    pickList_->SetClientWidth(widest);
}

void TDBGridInplaceEdit::HideDropList(bool Accept)
{
    if (!listShown_) return;
    if (TControl* capture = Mouse->Capture()) capture->Perform(WM_CANCELMODE, 0, 0);
    TCustomDBGridEh* g = grid();
    TZevColumn* column = selectedColumn();
    Variant picked = Variant::Null();
    if (activeList_ == dataList_) {
        picked = dataList_->KeyValue();
    } else if (activeList_ == pickList_ && pickList_->ItemIndex() >= 0) {
        const int index = pickList_->ItemIndex();
        if (column && column->HasKeyList() && column->KeyList()->Count() > 0)
            picked = Variant(column->KeyList()->Strings(index).toStdString());
        else
            picked = Variant(pickList_->Items()->Strings(index).toStdString());
    }
    activeList_->SetWindowPos(0, 0, 0, 0, 0, SWP_NOZORDER | SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_HIDEWINDOW);
    listShown_ = false;
    if (activeList_ == dataList_) {
        dataList_->SetListSource(nullptr);
        lookupSource_->SetDataSet(nullptr);
    }
    Invalidate();
    if (!g || !column || !column->Field()) return;
    TField* field = column->Field();
    if (Accept) {
        if (activeList_ == dataList_) {
            acceptLookup(picked);
        } else if (activeList_ == calendar_) {
            if (column->CanModify(true)) {
                field->DataSet()->Edit();
                field->SetAsDateTime(fromQDate(calendar_->Date()));
            }
        } else if (activeList_ == pickList_ && !picked.IsNull() && g->CanEditModifyText()) {
            if (column->HasKeyList() && column->KeyList()->Count() > 0 && pickList_->ItemIndex() >= 0) {
                SetText(pickList_->Items()->Strings(pickList_->ItemIndex()));
                field->SetText(picked.ToString());
            } else {
                field->SetText(picked.ToString());
            }
        }
    } else if (activeList_ == dataList_) {
        SetText(QString::fromStdString(field->Text()));
    } else if (activeList_ == pickList_) {
        if (column->GetColumnType() == ctKeyPickList) {
            const int n = column->KeyList()->IndexOf(QString::fromStdString(field->Text()));
            SetText(n >= 0 && n < column->PickList()->Count() ? column->PickList()->Strings(n) : QString());
        } else {
            SetText(QString::fromStdString(field->Text()));
        }
    }
}

void TDBGridInplaceEdit::acceptLookup(const Variant& value)
{
    TZevColumn* column = selectedColumn();
    TField* field = column->Field();
    TDataSet* ds = field->DataSet();
    TField* key = ds->FieldByName(field->KeyFields);
    if (!key->CanModify() || !column->CanModify(true)) return;
    try {
        ds->Edit();
        key->SetValue(value);
    } catch (...) {
        // The lookup field is touched so that it shows its value again.
        field->SetText(field->Text() + " ");
        throw;
    }
    field->SetText(dataList_->SelectedText().toStdString());
}

// ---- keys -----------------------------------------------------------------------------------------

void TDBGridInplaceEdit::HandleListKeys(TKey& Key, TShiftState Shift)
{
    const bool alt = Shift.Contains(ssAlt);
    if ((Key == VK_RETURN || Key == VK_ESCAPE) && listShown_ && !alt) {
        HideDropList(Key == VK_RETURN);
        Key = 0;
    } else if ((Key == VK_UP || Key == VK_DOWN) && alt) {
        if (listShown_) HideDropList(true);
        else ShowDropList();
        Key = 0;
    }
}

void TDBGridInplaceEdit::WndProc(TMessage& message)
{
    const bool listKey = message.Msg == WM_KEYDOWN || message.Msg == WM_SYSKEYDOWN || message.Msg == WM_CHAR;
    const bool listStyle = cellEditStyle_ == cesPickList || cellEditStyle_ == cesDataList || cellEditStyle_ == cesCalendar;
    if (listKey && listStyle) {
        TKey key = static_cast<TKey>(message.WParam);
        TShiftState shift = KeyboardShiftState();
        if (message.Msg == WM_SYSKEYDOWN) shift << ssAlt;
        HandleListKeys(key, shift);
        if (key == 0) return;
        TZevColumn* column = selectedColumn();
        if (message.Msg == WM_CHAR && key >= 32 && !listShown_ && column && column->AutoDropDown()) ShowDropList();
        const bool ctrl = shift.Contains(ssCtrl);
        const bool toList = key == VK_PRIOR || key == VK_NEXT || key == VK_UP || key == VK_DOWN ||
                            ((key == VK_END || key == VK_HOME) && ctrl) ||
                            (cellEditStyle_ == cesCalendar && (key == VK_LEFT || key == VK_RIGHT));
        if (listShown_ && toList) {
            activeList_->Perform(message.Msg, key, message.LParam);
            if (cellEditStyle_ == cesDataList) {
                SetText(dataList_->SelectedText());
            } else if (cellEditStyle_ == cesPickList && pickList_->ItemIndex() >= 0) {
                const QString item = pickList_->Items()->Strings(pickList_->ItemIndex());
                if (item != Text()) SetText(item);
            }
            return;
        }
    }
    TInplaceEdit::WndProc(message);
}

void TDBGridInplaceEdit::KeyDown(TKey& Key, TShiftState Shift)
{
    TCustomDBGridEh* g = grid();
    TZevColumn* column = selectedColumn();
    if (!g || !column) return TInplaceEdit::KeyDown(Key, Shift);
    const TShiftState modifiers = Shift * TShiftState{ssShift, ssAlt, ssCtrl};
    if ((cellEditStyle_ == cesEllipsis || cellEditStyle_ == cesDropDown) && Key == VK_RETURN &&
        modifiers == TShiftState{ssCtrl}) {
        DiscardPendingMessage(this, WM_CHAR);
        g->EditButtonClick();
        return;
    }
    const QString text = Text();
    if (Key == VK_DELETE && modifiers.Empty() && SelStart() == 0 && SelLength() == static_cast<int>(text.size()) &&
        column->CanModify(true)) {
        TField* field = column->Field();
        if (cellEditStyle_ == cesDataList && field) {
            TDataSet* ds = field->DataSet();
            TField* key = ds->FieldByName(field->KeyFields);
            if (key->CanModify()) {
                ds->Edit();
                key->Clear();
                SetText(QString());
                field->Clear();
            }
        } else if (cellEditStyle_ == cesPickList && column->GetColumnType() == ctKeyPickList) {
            SetText(QString());
            g->editText_.clear();
        }
        return;  // the edit window still takes the key
    }
    const TColumnEhType type = column->GetColumnType();
    if (Key == VK_BACK && (type == ctLookupField || type == ctKeyPickList)) Key = VK_LEFT;
    if (multiLine_ && (Key == VK_UP || Key == VK_DOWN)) {
        const bool wholeText = SelStart() == 0 && SelLength() == static_cast<int>(text.size());
        const int caret = SelStart();
        const bool firstLine = !text.left(caret).contains(QLatin1Char('\n'));
        const bool lastLine = !text.mid(caret).contains(QLatin1Char('\n'));
        const bool toGrid = g->Options().Contains(dgAlwaysShowEditor) &&
                            ((Key == VK_UP && firstLine) || (Key == VK_DOWN && lastLine) || wholeText);
        if (!toGrid) return;  // the edit window moves the caret itself
        return TInplaceEdit::KeyDown(Key, Shift);
    }
    if (Key == VK_RETURN && g->OptionsEh().Contains(dghEnterAsTab)) {
        g->KeyDown(Key, Shift);
        Key = 0;
        return;
    }
    TInplaceEdit::KeyDown(Key, Shift);
}

void TDBGridInplaceEdit::KeyPress(TKeyChar& Key)
{
    TCustomDBGridEh* g = grid();
    TZevColumn* column = selectedColumn();
    if (g && column && Key >= 32) {
        const QString typed = Text().left(SelStart()) + QChar(Key);
        auto complete = [&](const QString& text) {
            Key = 0;
            SetText(text);
            SetSelStart(static_cast<int>(typed.size()));
            SetSelLength(static_cast<int>(text.size() - typed.size()));
        };
        TField* field = column->Field();
        if (cellEditStyle_ == cesDataList && g->AllowedOperationUpdate() && field && field->LookupDataSet) {
            TDataSet* lookup = field->LookupDataSet;
            if (lookup->Locate(field->LookupResultField, Variant(typed.toStdString()), loCaseInsensitive | loPartialKey)) {
                g->DataLink()->Edit();
                if (g->DataLink()->Editing()) g->DataLink()->Modified();
                complete(QString::fromStdString(lookup->FieldByName(field->LookupResultField)->Text()));
                g->editKeyValue_ = lookup->FieldByName(field->LookupKeyFields)->Value();
                g->editText_ = Text();
                if (dataList_) dataList_->SetKeyValue(g->editKeyValue_);
            }
        } else if ((column->GetColumnType() == ctKeyPickList || cellEditStyle_ == cesPickList) && column->HasPickList()) {
            const int index = PrefixIndexOf(*column->PickList(), typed);
            if (index >= 0 && g->CanEditModifyText()) {
                complete(column->PickList()->Strings(index));
                g->DataLink()->Edit();
                if (g->DataLink()->Editing()) g->DataLink()->Modified();
                g->editText_ = Text();
                if (pickList_) pickList_->SetItemIndex(index);
            }
        }
    }
    TInplaceEdit::KeyPress(Key);
}

// ---- the mouse and the up-down ------------------------------------------------------------------

void TDBGridInplaceEdit::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y)
{
    const bool button = cellEditStyle_ != cesPlain && cellEditStyle_ != cesUpDown;
    if (Button == mbLeft && button && X >= Width() - buttonWidth_ && X < Width() && Y >= 0 && Y < Height()) {
        if (listShown_) {
            HideDropList(false);
        } else {
            SetMouseCapture(true);
            buttonTracking_ = true;
            TrackEditButton(X, Y);
            if (activeList_) ShowDropList();
        }
    }
    TInplaceEdit::MouseDown(Button, Shift, X, Y);
    TZevColumn* column = selectedColumn();
    if (column && column->DblClickNextVal() && Shift.Contains(ssDouble))
        column->SetNextFieldValue(Shift.Contains(ssShift) ? -1 : 1);
}

void TDBGridInplaceEdit::MouseMove(TShiftState Shift, int X, int Y)
{
    if (buttonTracking_) {
        TrackEditButton(X, Y);
        if (listShown_ && activeList_) {
            const TPoint p = activeList_->ScreenToClient(ClientToScreen({X, Y}));
            if (activeList_->ClientRect().Contains(p)) {
                EndButtonTracking();
                activeList_->Perform(WM_LBUTTONDOWN, MK_LBUTTON, MakeLParam(p.X, p.Y));
                return;
            }
        }
    }
    TInplaceEdit::MouseMove(Shift, X, Y);
}

void TDBGridInplaceEdit::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y)
{
    const bool wasPressed = buttonPressed_;
    EndButtonTracking();
    if (Button == mbLeft && (cellEditStyle_ == cesEllipsis || cellEditStyle_ == cesDropDown) && wasPressed) {
        if (TCustomDBGridEh* g = grid()) g->EditButtonClick();
    }
    TInplaceEdit::MouseUp(Button, Shift, X, Y);
}

void TDBGridInplaceEdit::TrackEditButton(int X, int Y)
{
    const TRect r(ClientWidth() - buttonWidth_, 0, ClientWidth(), ClientHeight());
    const bool pressed = r.Contains({X, Y});
    if (pressed == buttonPressed_) return;
    buttonPressed_ = pressed;
    InvalidateRect(r);
}

void TDBGridInplaceEdit::EndButtonTracking()
{
    if (!buttonTracking_) return;
    TrackEditButton(-1, -1);
    buttonTracking_ = false;
    SetMouseCapture(false);
}

void TDBGridInplaceEdit::dropListMouseUp(TObject*, TMouseButton Button, TShiftState, int X, int Y)
{
    if (Button != mbLeft || !activeList_) return;
    HideDropList(activeList_->ClientRect().Contains({X, Y}));
}

void TDBGridInplaceEdit::dataListMouseMove(TObject*, TShiftState Shift, int, int)
{
    if (cellEditStyle_ == cesDataList && Shift.Contains(ssLeft)) SetText(dataList_->SelectedText());
}

void TDBGridInplaceEdit::dataListMouseDown(TObject*, TMouseButton Button, TShiftState, int, int)
{
    if (cellEditStyle_ == cesDataList && Button == mbLeft) SetText(dataList_->SelectedText());
}

void TDBGridInplaceEdit::upDownClick(TObject*, TUDBtnType Button)
{
    TCustomDBGridEh* g = grid();
    TZevColumn* column = selectedColumn();
    if (!g || !column || !column->CanModify(true)) return;
    if (g->GetEditText(g->Col(), 0) != Text()) {
        g->SetEditText(g->Col(), 0, Text());
        g->UpdateData();
    }
    const double step = column->GetColumnType() == ctCommon ? column->Increment() : -column->Increment();
    column->SetNextFieldValue(Button == btNext ? step : -step);
}

void TDBGridInplaceEdit::upDownChanging(TObject*, bool& AllowChange) { AllowChange = true; }

void TDBGridInplaceEdit::PlaceCustomControl(TWinControl* Control, const TRect& Rect)
{
    Control->SetParent(grid());
    Control->SetBounds(Rect.Left, Rect.Top, Rect.Right - Rect.Left, Rect.Bottom - Rect.Top);
    Control->BringToFront();
    Control->Show();
}

// ---- focus and cancel -------------------------------------------------------------------------------

void TDBGridInplaceEdit::Dispatch(TMessage& message)
{
    switch (message.Msg) {
    case WM_KILLFOCUS:
        TInplaceEdit::Dispatch(message);
        HideDropList(false);
        return;
    case CM_CANCELMODE: {
        auto* sender = reinterpret_cast<TControl*>(message.LParam);
        if (sender != this && sender != activeList_) HideDropList(false);
        return;
    }
    case WM_CANCELMODE:
        EndButtonTracking();
        break;
    case WM_LBUTTONDBLCLK:
        if (cellEditStyle_ != cesPlain && buttonRect().Contains(PointFromLParam(message.LParam))) return;
        break;
    case WM_SETCURSOR:
        if (cellEditStyle_ != cesPlain && buttonRect().Contains(LastMousePos())) {
            ShowCursorShape(crArrow);
            message.Result = 1;
            return;
        }
        break;
    default:
        break;
    }
    TInplaceEdit::Dispatch(message);
}

}  // namespace controls

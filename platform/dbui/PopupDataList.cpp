#include "platform/dbui/PopupDataList.h"

#include <QFontMetrics>
#include <QWidget>
#include <QStringList>
#include <algorithm>

#include "platform/ui/WinGdi.h"

namespace vcl {

namespace {
constexpr int kBorder = 1;
}  // namespace

// The list's window of records: any change of the dataset repaints the list.
class TPopupDataList::TListLink : public TDataLink {
public:
    explicit TListLink(TPopupDataList* list) : list_(list) {}

protected:
    void ActiveChanged() override { list_->Invalidate(); }
    void DataSetChanged() override { list_->Invalidate(); }
    void DataSetScrolled(int) override { list_->Invalidate(); }
    void RecordChanged(TField*) override { list_->Invalidate(); }
    void LayoutChanged() override { list_->Invalidate(); }

private:
    TPopupDataList* list_;
};

TPopupDataList::TPopupDataList(TComponent* owner) : TCustomControl(owner), link_(std::make_unique<TListLink>(this))
{
    ControlStyle << csOpaque << csCaptureMouse;
    SetColor(clWindow);
    link_->SetBufferCount(rowCount_);
    SetWidth(121);
    updateHeight();
}

TPopupDataList::~TPopupDataList() { link_->SetDataSource(nullptr); }

TDataSource* TPopupDataList::ListSource() const { return link_->DataSource(); }

void TPopupDataList::SetListSource(TDataSource* source)
{
    if (source == link_->DataSource()) return;
    link_->SetDataSource(source);
    if (source) source->FreeNotification(this);
    Invalidate();
}

void TPopupDataList::SetKeyField(const QString& value)
{
    keyField_ = value;
    Invalidate();
}

void TPopupDataList::SetListField(const QString& value)
{
    listField_ = value;
    Invalidate();
}

void TPopupDataList::SetListFieldIndex(int value)
{
    listFieldIndex_ = std::max(0, value);
    Invalidate();
}

void TPopupDataList::SetRowCount(int value)
{
    rowCount_ = std::max(1, value);
    link_->SetBufferCount(rowCount_);
    updateHeight();
}

int TPopupDataList::RowHeight() const { return QFontMetrics(Font()->ToQFont()).height(); }

void TPopupDataList::updateHeight() { SetHeight(rowCount_ * RowHeight() + 2 * kBorder); }

std::vector<TField*> TPopupDataList::ListFields() const
{
    std::vector<TField*> fields;
    TDataSet* ds = link_->DataSet();
    if (!ds || !ds->Active()) return fields;
    for (const QString& name : listField_.split(QLatin1Char(';'), Qt::SkipEmptyParts))
        if (TField* f = ds->FindField(name.trimmed().toStdString())) fields.push_back(f);
    return fields;
}

TField* TPopupDataList::keyFieldObject() const
{
    TDataSet* ds = link_->DataSet();
    if (!ds || !ds->Active() || keyField_.isEmpty()) return nullptr;
    return ds->FindField(keyField_.toStdString());
}

void TPopupDataList::SetKeyValue(const Variant& value)
{
    keyValue_ = value;
    selectedText_.clear();
    TDataSet* ds = link_->DataSet();
    if (link_->Active() && keyFieldObject() && !value.IsClear() && ds->Locate(keyField_.toStdString(), value, 0)) {
        const std::vector<TField*> fields = ListFields();
        if (listFieldIndex_ < static_cast<int>(fields.size()))
            selectedText_ = QString::fromStdString(fields[static_cast<size_t>(listFieldIndex_)]->DisplayText());
    }
    Invalidate();
}

void TPopupDataList::selectCurrent()
{
    TField* key = keyFieldObject();
    if (!key) return;
    keyValue_ = key->Value();
    const std::vector<TField*> fields = ListFields();
    selectedText_ = listFieldIndex_ < static_cast<int>(fields.size())
                        ? QString::fromStdString(fields[static_cast<size_t>(listFieldIndex_)]->DisplayText())
                        : QString();
    Invalidate();
}

int TPopupDataList::RowAt(int y) const
{
    if (y < kBorder) return -1;
    const int row = (y - kBorder) / std::max(1, RowHeight());
    return link_->Active() && row < link_->RecordCount() ? row : -1;
}

void TPopupDataList::selectRow(int row)
{
    if (!link_->Active() || row < 0 || row >= link_->RecordCount()) return;
    link_->DataSet()->MoveBy(row - link_->ActiveRecord());
    selectCurrent();
}

void TPopupDataList::CreateParams(TCreateParams& params)
{
    TCustomControl::CreateParams(params);
    params.Style &= ~WS_TABSTOP;
    params.ExStyle = WS_EX_TOOLWINDOW | WS_EX_TOPMOST;
    params.WindowClassStyle |= CS_SAVEBITS;
    params.WndParent = nullptr;
}

void TPopupDataList::InitWidget()
{
    TCustomControl::InitWidget();
    QWidget* w = Widget();
    // The window system shows a window of the tool-tip kind without activating it, and never
    // gives it the focus.
    w->setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
    w->setFocusPolicy(Qt::NoFocus);
}

void TPopupDataList::Paint()
{
    TCanvas* canvas = Canvas();
    const TRect client = ClientRect();
    canvas->Font()->Assign(*Font());
    canvas->Brush()->SetColor(Color());
    canvas->FillRect(client);
    win::FrameRect(canvas, client, clWindowFrame);
    if (!link_->Active()) return;

    const std::vector<TField*> fields = ListFields();
    TField* key = keyFieldObject();
    const int rowHeight = RowHeight();
    const int digit = canvas->TextWidth(QStringLiteral("0"));
    const int saved = link_->ActiveRecord();
    struct Restore {
        TDataLink* link;
        int record;
        ~Restore() { link->SetActiveRecord(record); }
    } restore{link_.get(), saved};
    for (int row = 0; row < link_->RecordCount() && row < rowCount_; ++row) {
        link_->SetActiveRecord(row);
        const bool selected = key && !keyValue_.IsClear() && key->Value() == keyValue_;
        const TRect line(kBorder, kBorder + row * rowHeight, client.Right - kBorder, kBorder + (row + 1) * rowHeight);
        canvas->Brush()->SetColor(selected ? clHighlight : Color());
        canvas->Font()->SetColor(selected ? clHighlightText : Font()->Color());
        canvas->FillRect(line);
        int x = line.Left;
        for (size_t i = 0; i < fields.size(); ++i) {
            const bool last = i + 1 == fields.size();
            const int right = last ? line.Right : std::min(line.Right, x + fields[i]->DisplayWidth() * digit + 4);
            const TRect cell(x, line.Top, right, line.Bottom);
            canvas->TextRect(cell, cell.Left + 2, cell.Top, QString::fromStdString(fields[i]->DisplayText()));
            if (!last && right < line.Right) {
                canvas->Pen()->SetColor(clBtnFace);
                canvas->MoveTo(right - 1, line.Top);
                canvas->LineTo(right - 1, line.Bottom);
            }
            x = right;
        }
    }
}

void TPopupDataList::KeyDown(TKey& key, TShiftState shift)
{
    TCustomControl::KeyDown(key, shift);
    TDataSet* ds = link_->DataSet();
    if (!link_->Active() || !ds) return;
    switch (key) {
    case VK_UP: ds->MoveBy(-1); break;
    case VK_DOWN: ds->MoveBy(1); break;
    case VK_PRIOR: ds->MoveBy(-(rowCount_ - 1)); break;
    case VK_NEXT: ds->MoveBy(rowCount_ - 1); break;
    case VK_HOME: ds->First(); break;
    case VK_END: ds->Last(); break;
    default: return;
    }
    selectCurrent();
    key = 0;
}

void TPopupDataList::MouseDown(TMouseButton button, TShiftState shift, int x, int y)
{
    if (button == mbLeft) selectRow(RowAt(y));
    TCustomControl::MouseDown(button, shift, x, y);
}

void TPopupDataList::MouseMove(TShiftState shift, int x, int y)
{
    if (shift.Contains(ssLeft)) selectRow(RowAt(y));
    TCustomControl::MouseMove(shift, x, y);
}

void TPopupDataList::Dispatch(TMessage& message)
{
    TCustomControl::Dispatch(message);
    if (message.Msg == CM_FONTCHANGED) updateHeight();
}

void TPopupDataList::Notification(TComponent* component, TOperation operation)
{
    TCustomControl::Notification(component, operation);
    if (operation == TOperation::opRemove && link_ && static_cast<TComponent*>(link_->DataSource()) == component)
        link_->SetDataSource(nullptr);
}

}  // namespace vcl

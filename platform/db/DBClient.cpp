#include "platform/db/DBClient.h"

#include "platform/db/DBConsts.h"
#include "platform/db/Provider.h"

namespace vcl {

using namespace dbconsts;

// ---- TClientDataSet ------------------------------------------------------------------------

TClientDataSet::TClientDataSet(TComponent* owner) : TRecordsetDataSet(owner) {}

TDataSetProvider* TClientDataSet::findProvider() const
{
    if (ProviderName.empty() || !Owner()) return nullptr;
    return dynamic_cast<TDataSetProvider*>(Owner()->FindComponent(ProviderName));
}

RecordsetPtr TClientDataSet::CreateRecordset()
{
    TDataSetProvider* provider = findProvider();
    if (!provider) DatabaseError(SNoDataProvider, this);
    return provider->GetRecords();
}

int TClientDataSet::ChangeCount() const { return recordset_ && Active() ? recordset_->PendingCount() : 0; }

void TClientDataSet::MergeChangeLog()
{
    CheckActive();
    for (RowId row : recordset_->PendingRows()) recordset_->AcceptRow(row);
    Resync(0);
}

void TClientDataSet::CancelUpdates()
{
    CheckActive();
    Cancel();
    UpdateCursorPos();
    recordset_->CancelBatch(arAll);
    Resync(0);
}

void TClientDataSet::EmptyDataSet()
{
    CheckActive();
    Cancel();
    for (RowId row : recordset_->VisibleRows()) recordset_->DeleteRow(row);
    for (RowId row : recordset_->PendingRows()) recordset_->AcceptRow(row);
    Resync(0);
}

void TClientDataSet::RowPosted(RowId row, bool)
{
    if (!LogChanges) recordset_->AcceptRow(row);
}

void TClientDataSet::RowDeleted(RowId row)
{
    if (!LogChanges) recordset_->AcceptRow(row);
}

int TClientDataSet::ApplyUpdates(int maxErrors)
{
    CheckBrowseMode();
    TDataSetProvider* provider = findProvider();
    if (!provider) DatabaseError(SNoDataProvider, this);
    std::vector<RowId> applied;
    const int errors = provider->ApplyUpdates(*this, maxErrors, applied);
    UpdateCursorPos();
    for (RowId row : applied) recordset_->AcceptRow(row);
    Resync(0);
    return errors;
}

// ---- TDataSetProvider ----------------------------------------------------------------------

TDataSetProvider::~TDataSetProvider()
{
    if (dataSet_) RemoveFreeNotification(dataSet_);
}

void TDataSetProvider::SetDataSet(TDataSet* dataSet)
{
    if (dataSet_) RemoveFreeNotification(dataSet_);
    dataSet_ = dataSet;
    if (dataSet_) FreeNotification(dataSet_);
}

void TDataSetProvider::Notification(TComponent* component, TOperation operation)
{
    TComponent::Notification(component, operation);
    if (operation == TOperation::opRemove && component == dataSet_) dataSet_ = nullptr;
}

RecordsetPtr TDataSetProvider::GetRecords()
{
    if (!dataSet_) DatabaseError(SMissingDataSet, this);
    TDataSet& ds = *dataSet_;
    if (!ds.Active()) ds.Open();
    ds.CheckBrowseMode();
    std::vector<TField*> fields;
    std::vector<TColumnInfo> columns;
    for (int i = 0; i < ds.Fields().Count(); ++i) {
        TField* f = ds.Fields()[i];
        if (f->FieldKind() != fkData) continue;
        TColumnInfo c;
        c.Name = f->FieldName();
        c.DataType = f->DataType();
        c.Size = f->Size();
        if (auto* b = dynamic_cast<TBCDField*>(f)) {
            c.Scale = static_cast<uint8_t>(f->Size());
            c.Precision = static_cast<uint8_t>(b->Precision);
        }
        c.Key = f->ProviderFlags & pfInKey;
        c.Nullable = !f->Required();
        c.Writable = !f->ReadOnly();
        c.AutoIncrement = f->DataType() == ftAutoInc;
        c.Long = f->IsBlob();
        fields.push_back(f);
        columns.push_back(std::move(c));
    }
    RecordsetPtr rs = Recordset::Create(std::move(columns));
    TRowAppender appender(*rs);
    const TBookmark saved = ds.GetBookmark();
    ds.DisableControls();
    try {
        ds.First();
        while (!ds.Eof()) {
            appender.BeginRow();
            for (size_t i = 0; i < fields.size(); ++i) appender.SetValue(static_cast<int>(i), fields[i]->Value());
            appender.EndRow();
            ds.Next();
        }
        if (!saved.empty() && ds.BookmarkValid(saved)) ds.GotoBookmark(saved);
    } catch (...) {
        ds.EnableControls();
        throw;
    }
    ds.EnableControls();
    rs->MoveFirst();
    return rs;
}

void TDataSetProvider::locate(Recordset& delta, RowId row)
{
    TDataSet& ds = *dataSet_;
    std::string names;
    std::vector<Variant> values;
    auto add = [&](int column) {
        const std::string& name = delta.Column(column).Name;
        TField* f = ds.FindField(name);
        if (!f || f->IsBlob() || f->FieldKind() != fkData) return;
        if (!names.empty()) names += ';';
        names += name;
        values.push_back(delta.RowOriginalValue(row, column));
    };
    const int n = delta.FieldCount();
    bool anyKey = false;
    for (int c = 0; c < n; ++c) {
        TField* f = ds.FindField(delta.Column(c).Name);
        if (f && (f->ProviderFlags & pfInKey)) anyKey = true;
    }
    for (int c = 0; c < n; ++c) {
        TField* f = ds.FindField(delta.Column(c).Name);
        if (!f) continue;
        const bool key = (f->ProviderFlags & pfInKey) != 0;
        bool use;
        switch (UpdateMode) {
        case upWhereKeyOnly:
            use = anyKey ? key : true;
            break;
        case upWhereChanged:
            use = key || delta.RowValueChanged(row, c) || !anyKey;
            break;
        default:
            use = (f->ProviderFlags & pfInWhere) != 0 || key;
            break;
        }
        if (use) add(c);
    }
    const Variant keys = values.size() == 1 ? values[0] : Variant::Array(values);
    if (names.empty() || !ds.Locate(names, keys, 0)) DatabaseError(SRecordChanged);
}

void TDataSetProvider::applyRow(Recordset& delta, RowId row)
{
    TDataSet& ds = *dataSet_;
    const int status = delta.RowStatus(row);
    const int n = delta.FieldCount();
    try {
        if (status & adRecNew) {
            ds.Append();
            for (int c = 0; c < n; ++c) {
                TField* f = ds.FindField(delta.Column(c).Name);
                if (!f || f->ReadOnly() || delta.RowIsNull(row, c)) continue;
                f->SetValue(delta.RowValue(row, c));
            }
            ds.Post();
        } else if (status & adRecModified) {
            locate(delta, row);
            ds.Edit();
            for (int c = 0; c < n; ++c) {
                if (!delta.RowValueChanged(row, c)) continue;
                TField* f = ds.FindField(delta.Column(c).Name);
                if (!f || f->ReadOnly()) continue;
                f->SetValue(delta.RowValue(row, c));
            }
            ds.Post();
        } else if (status & adRecDeleted) {
            locate(delta, row);
            ds.Delete();
        }
    } catch (...) {
        if (ds.State() == dsEdit || ds.State() == dsInsert) ds.Cancel();
        throw;
    }
}

int TDataSetProvider::ApplyUpdates(TRecordsetDataSet& delta, int maxErrors, std::vector<RowId>& applied)
{
    if (!dataSet_) DatabaseError(SMissingDataSet, this);
    applied.clear();
    Recordset& rs = *delta.Recordset();
    TDataSet& ds = *dataSet_;
    if (!ds.Active()) ds.Open();
    int errors = 0;
    bool stopped = false;
    ds.PSStartTransaction();
    ds.DisableControls();
    try {
        for (RowId row : rs.PendingRows()) {
            try {
                applyRow(rs, row);
                applied.push_back(row);
            } catch (const Exception&) {
                ++errors;
                if (maxErrors >= 0 && errors > maxErrors) {
                    stopped = true;
                    break;
                }
            }
        }
    } catch (...) {
        ds.EnableControls();
        ds.PSEndTransaction(false);
        throw;
    }
    ds.EnableControls();
    ds.PSEndTransaction(!stopped);
    if (stopped) applied.clear();
    return errors;
}

}  // namespace vcl

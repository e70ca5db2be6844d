#include "platform/db/ADODB.h"

#include "platform/db/DBConsts.h"

namespace vcl {

using namespace dbconsts;

TCustomADODataSet::TCustomADODataSet(TComponent* owner) : TRecordsetDataSet(owner) {}

void TCustomADODataSet::SetLockType(TADOLockType lockType)
{
    if (lockType == lockType_) return;
    CheckInactive();
    lockType_ = lockType;
}

RecordsetPtr TCustomADODataSet::CreateRecordset() { DatabaseError(SMissingConnection, this); }

TFieldType TCustomADODataSet::FieldTypeOf(const TColumnInfo& column) const
{
    if (column.DataType != ftBCD && column.DataType != ftFMTBcd) return column.DataType;
    if (!EnableBCD) return ftFloat;
    return column.Precision > 18 || column.Scale > 4 ? ftFMTBcd : ftBCD;
}

void TCustomADODataSet::SaveToFile(const std::string& fileName, TPersistFormat format)
{
    CheckActive();
    recordset_->SaveToFile(fileName, format);
}

void TCustomADODataSet::SaveToStream(TStream& stream, TPersistFormat format)
{
    CheckActive();
    recordset_->SaveToStream(stream, format);
}

void TCustomADODataSet::LoadFromFile(const std::string& fileName)
{
    Close();
    recordset_ = Recordset::LoadFromFile(fileName);
    CommandType = cmdFile;
    CommandText = fileName;
    openLoaded();
}

void TCustomADODataSet::LoadFromStream(TStream& stream)
{
    Close();
    recordset_ = Recordset::LoadFromStream(stream);
    openLoaded();
}

void TCustomADODataSet::openLoaded()
{
    // A load whose opening fails leaves nothing behind.
    try {
        Open();
    } catch (...) {
        if (!Active()) recordset_.reset();
        throw;
    }
}

void TCustomADODataSet::Clone(TCustomADODataSet* source, TADOLockType lockType)
{
    source->CheckActive();
    RecordsetPtr clone = source->Recordset()->Clone();
    Close();
    lockType_ = lockType == ltUnspecified ? source->LockType() : lockType;
    recordset_ = std::move(clone);
    Open();
}

RecordsetPtr TCustomADODataSet::NextRecordset(int& recordsAffected)
{
    return recordset_ ? recordset_->NextRecordset(recordsAffected) : nullptr;
}

void TCustomADODataSet::UpdateBatch(TAffectRecords affect)
{
    CheckBrowseMode();
    UpdateCursorPos();
    try {
        recordset_->UpdateBatch(affect);
    } catch (...) {
        Resync(0);
        throw;
    }
    Resync(0);
}

void TCustomADODataSet::CancelBatch(TAffectRecords affect)
{
    CheckActive();
    Cancel();
    UpdateCursorPos();
    recordset_->CancelBatch(affect);
    Resync(0);
}

}  // namespace vcl

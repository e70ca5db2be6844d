#include "dataservice/TransferFile.h"

std::string TransferFile::Persist(vcl::TCustomADODataSet& dataset, vcl::TPersistFormat format)
{
    std::string bytes = dataset.SaveToBytes(format);
    file_.Write(bytes);
    return bytes;
}

void TransferFile::PersistInto(const vcl::Recordset& recordset, char* out, size_t size)
{
    recordset.SaveBinaryTo(out, size);
    file_.Write(std::string_view(out, size));
}

void TransferFile::Load(vcl::TCustomADODataSet& dataset, std::string_view bytes)
{
    file_.Write(bytes);
    dataset.LoadFromFile(Name());
}

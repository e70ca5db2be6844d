#include "dataservice/TransferFile.h"

std::string TransferFile::Persist(vcl::TCustomADODataSet& dataset, vcl::TPersistFormat format,
                                  vcl::TMemoryStream& stream)
{
    dataset.SaveToFile(Name(), format);
    // The file's bytes are read straight into the text the reply takes over; the stream stays
    // empty.
    stream.Clear();
    return vcl::ReadFileBytes(Name());
}

void TransferFile::Load(vcl::TCustomADODataSet& dataset, const std::string& bytes, vcl::TMemoryStream& stream)
{
    stream.Clear();
    stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    stream.SaveToFile(Name());
    stream.Clear();
    dataset.LoadFromFile(Name());
}

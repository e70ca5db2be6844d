#include "dataservice/TransferFile.h"

#include <unistd.h>

#include "platform/core/Windows.h"

TransferFile::TransferFile() : name_(win::CreateTempFile(win::GetTempPath(), "$Y$")) {}

TransferFile::~TransferFile() { Delete(); }

void TransferFile::Delete()
{
    if (!name_.empty()) ::unlink(name_.c_str());
    name_.clear();
}

std::string TransferFile::Persist(vcl::TCustomADODataSet& dataset, vcl::TPersistFormat format,
                                  vcl::TMemoryStream& stream)
{
    dataset.SaveToFile(name_, format);
    // The file's bytes are read straight into the text the reply takes over; the stream stays
    // empty.
    stream.Clear();
    return vcl::ReadFileBytes(name_);
}

void TransferFile::Load(vcl::TCustomADODataSet& dataset, const std::string& bytes, vcl::TMemoryStream& stream)
{
    stream.Clear();
    stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    stream.SaveToFile(name_);
    stream.Clear();
    dataset.LoadFromFile(name_);
}

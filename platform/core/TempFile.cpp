#include "platform/core/TempFile.h"

#include <unistd.h>

#include "platform/core/Windows.h"

namespace vcl {

TTempFile::TTempFile(const std::string& prefix) : name_(win::CreateTempFile(win::GetTempPath(), prefix)) {}

TTempFile::~TTempFile() { Delete(); }

void TTempFile::Delete()
{
    if (!name_.empty()) ::unlink(name_.c_str());
    name_.clear();
}

}  // namespace vcl

// A temporary file that belongs to one scope.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace vcl {

// A new empty file "<prefix><unique>.tmp" in the system temporary folder (win::GetTempPath),
// made when constructed and deleted when destroyed (or earlier by Delete), on every path.
// Delete forgets the name, so the destructor never deletes a path that may by then be another
// file's. Not copyable. Raises EInOutError when the file cannot be made. The file stays open
// for Write from its making to its deletion, so writing costs no open and close; others read
// it by its name. Write is the one writer: it cuts the file to what it wrote, knowing only its
// own earlier writes.
//
// A file made in the memory folder (win::MemoryTempPath) moves to the disk folder when the
// memory file system has no room for what Write puts in it: Name() then gives the new name.
class TTempFile {
public:
    explicit TTempFile(const std::string& prefix);
    ~TTempFile();
    TTempFile(const TTempFile&) = delete;
    TTempFile& operator=(const TTempFile&) = delete;

    // Empty once deleted.
    const std::string& Name() const { return name_; }
    // Replaces the file's content with the parts, one after another, written straight from
    // where they lie. When the memory folder is full the file is made anew in the disk folder
    // (the old one deleted) and written there. Raises EStreamError "Stream write error" when
    // it cannot be written, EFOpenError once it has been deleted.
    void Write(std::initializer_list<std::string_view> parts);
    void Write(std::string_view bytes) { Write({bytes}); }
    // Deletes the file now; a file already gone is no error.
    void Delete();

private:
    // 0, or the errno of the failed step.
    int writeParts(std::initializer_list<std::string_view> parts);

    std::string prefix_;
    std::string name_;
    int handle_ = -1;
    int64_t size_ = 0;  // of what Write last put in
    bool inMemory_ = false;
};

}  // namespace vcl

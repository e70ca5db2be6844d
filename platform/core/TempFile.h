// A temporary file that belongs to one scope.
#pragma once

#include <string>

namespace vcl {

// A new empty file "<prefix><unique>.tmp" in the system temporary folder, made when
// constructed and deleted when destroyed (or earlier by Delete), on every path. Delete forgets
// the name, so the destructor never deletes a path that may by then be another file's. Not
// copyable. Raises EInOutError when the file cannot be made.
class TTempFile {
public:
    explicit TTempFile(const std::string& prefix);
    ~TTempFile();
    TTempFile(const TTempFile&) = delete;
    TTempFile& operator=(const TTempFile&) = delete;

    // Empty once deleted.
    const std::string& Name() const { return name_; }
    // Deletes the file now; a file already gone is no error.
    void Delete();

private:
    std::string name_;
};

}  // namespace vcl

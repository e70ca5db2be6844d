// INI files in the component library's manner: TCustomIniFile, the interface that code
// storing settings works against, and TIniFile, a text file of "[Section]" headers and
// "Key=Value" lines.
#pragma once

#include <memory>
#include <string>

#include "platform/core/Classes.h"
#include "platform/core/SysUtils.h"

namespace vcl {

// Raised by TIniFile with the text "Unable to write to <file name>" when a change cannot be
// stored (folder missing or not writable, or a section, ident or value holding a line break,
// which would change other entries of the file).
class EIniFileException : public Exception {
public:
    using Exception::Exception;
};

// An INI-style store: the interface that code storing settings works against, so that one
// routine can write through a text INI file (TIniFile) or a registry key (TRegIniFile) and
// tell them apart with dynamic_cast where the stores differ. Sections and idents are
// compared without regard to ASCII case. The number and boolean readers and writers are
// built on ReadString/WriteString: integers as decimal text (a "0x" prefix reads as
// hexadecimal; text that is not a number gives the default), booleans as "1"/"0" (any
// non-zero number reads as true). What an ident of "" means is the store's own: an ordinary
// ident in a text file, the section's default value in the registry. Errors of the store
// raise (EIniFileException, ERegistryException). An object belongs to one thread at a time.
class TCustomIniFile : public TObject {
public:
    explicit TCustomIniFile(std::string fileName) : fileName_(std::move(fileName)) {}
    ~TCustomIniFile() override = default;
    TCustomIniFile(const TCustomIniFile&) = delete;
    TCustomIniFile& operator=(const TCustomIniFile&) = delete;

    // The file's name, or for the registry the key's path.
    const std::string& FileName() const { return fileName_; }

    virtual std::string ReadString(const std::string& section, const std::string& ident, const std::string& fallback) = 0;
    virtual void WriteString(const std::string& section, const std::string& ident, const std::string& value) = 0;
    virtual int ReadInteger(const std::string& section, const std::string& ident, int fallback);
    virtual void WriteInteger(const std::string& section, const std::string& ident, int value);
    virtual bool ReadBool(const std::string& section, const std::string& ident, bool fallback);
    virtual void WriteBool(const std::string& section, const std::string& ident, bool value);

    // The idents of a section, in the store's order (list cleared first; empty for a
    // missing section).
    virtual void ReadSection(const std::string& section, TStringList& strings) = 0;
    // The section names (list cleared first).
    virtual void ReadSections(TStringList& strings) = 0;
    // "ident=value" for every ident of a section; the base clears the list first.
    virtual void ReadSectionValues(const std::string& section, TStringList& strings);
    // Removes a section with everything in it; nothing when it does not exist.
    virtual void EraseSection(const std::string& section) = 0;
    virtual void DeleteKey(const std::string& section, const std::string& ident) = 0;
    // Makes sure every change is in the store.
    virtual void UpdateFile() = 0;

    // True when the section has at least one ident.
    virtual bool SectionExists(const std::string& section);
    virtual bool ValueExists(const std::string& section, const std::string& ident);

private:
    std::string fileName_;
};

// A text INI file, UTF-8. The file is found in its folder without regard to the case of its
// name ("System.ini" opens "system.ini" when only that exists); a file that does not exist
// reads as empty and is created, under the name given, by the first change. Every read sees
// the file as it is on disk now; every change re-reads the file under a lock of its folder,
// changes the one line concerned (comments, blank lines and the other lines stay as they
// are, a new ident goes after the last one of its section, a new section at the end) and
// replaces the file atomically, so changes reach the file at once and UpdateFile has nothing
// left to do. Values are kept as written; blanks around idents and values are not part of
// them, as in the system's INI files. An object belongs to one thread at a time.
class TIniFile : public TCustomIniFile {
public:
    explicit TIniFile(std::string fileName);
    ~TIniFile() override;

    std::string ReadString(const std::string& section, const std::string& ident, const std::string& fallback) override;
    // Raises EIniFileException when the change cannot be stored.
    void WriteString(const std::string& section, const std::string& ident, const std::string& value) override;
    void ReadSection(const std::string& section, TStringList& strings) override;
    void ReadSections(TStringList& strings) override;
    // Remove every "[section]" of that name with its lines / the first line of an ident;
    // nothing is written when there is nothing to remove. Raise as WriteString does.
    void EraseSection(const std::string& section) override;
    void DeleteKey(const std::string& section, const std::string& ident) override;
    void UpdateFile() override {}

private:
    struct Document;
    const Document& current();
    template <typename F>
    void change(const std::string& section, const std::string& ident, const std::string& value, F&& edit);

    std::unique_ptr<Document> cache_;
};

}  // namespace vcl

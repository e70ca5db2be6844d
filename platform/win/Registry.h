// The registry: typed values (REG_SZ, REG_DWORD, REG_BINARY) in keys under
// HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER, and the component library's classes on it.
//
// Each root is one file, "HKEY_LOCAL_MACHINE.reg" and "HKEY_CURRENT_USER.reg", in
// RegistryFolder(); both programs of the suite share them. The files are in the registry
// editor's text form (REGEDIT4: "[key path]" lines, then "name"="text", "name"=dword:hex8,
// "name"=hex:bytes, @ for the default value; a text holding control characters is written as
// hex(1)); lines that cannot be read are skipped. Every change re-reads the file under a
// lock of the folder and replaces it atomically, so two processes writing values of one key
// at the same time lose neither change; a read sees the file as last replaced.
//
// Key paths are backslash paths ("Software\Merrowline\MWNova\net"): a leading backslash makes
// a path absolute (from the root), otherwise it is relative to the open key; empty parts are
// ignored. Key and value names are compared without regard to ASCII case and keep the case
// they were created with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/Classes.h"
#include "platform/core/SysUtils.h"
#include "platform/win/IniFiles.h"

namespace win {

using HKEY = uintptr_t;
constexpr HKEY HKEY_CLASSES_ROOT = 0x80000000u;
constexpr HKEY HKEY_CURRENT_USER = 0x80000001u;
constexpr HKEY HKEY_LOCAL_MACHINE = 0x80000002u;
constexpr HKEY HKEY_USERS = 0x80000003u;

constexpr uint32_t REG_SZ = 1;
constexpr uint32_t REG_BINARY = 3;
constexpr uint32_t REG_DWORD = 4;

constexpr uint32_t KEY_QUERY_VALUE = 0x0001;
constexpr uint32_t KEY_SET_VALUE = 0x0002;
constexpr uint32_t KEY_CREATE_SUB_KEY = 0x0004;
constexpr uint32_t KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr uint32_t KEY_READ = 0x20019;
constexpr uint32_t KEY_WRITE = 0x20006;
constexpr uint32_t KEY_ALL_ACCESS = 0xF003F;

// The folder of the registry files: $MW_REGISTRY_DIR, else $XDG_CONFIG_HOME/mwnova, else
// ~/.config/mwnova; with a trailing "/". Created (mode 0700) by the first write.
std::string RegistryFolder();

}  // namespace win

namespace vcl {

// Raised by TRegistry with the component library's texts: "Failed to create key <key>",
// "Failed to get data for '<name>'", "Failed to set data for '<name>'", "Invalid data type
// for '<name>'".
class ERegistryException : public Exception {
public:
    using Exception::Exception;
};

enum TRegDataType { rdUnknown, rdString, rdExpandString, rdInteger, rdBinary };

struct TRegDataInfo {
    TRegDataType RegData = rdUnknown;
    int DataSize = 0;
};

// One open key at a time under RootKey (HKEY_CURRENT_USER unless set). Only the two roots
// above exist; opening a key of another root fails. An object belongs to one thread at a
// time; several objects, in this process or others, may work on the same keys at once.
class TRegistry {
public:
    TRegistry();
    explicit TRegistry(uint32_t access);
    virtual ~TRegistry();
    TRegistry(const TRegistry&) = delete;
    TRegistry& operator=(const TRegistry&) = delete;

    win::HKEY RootKey() const { return root_; }
    // Closes the open key, then changes the root.
    void SetRootKey(win::HKEY root);
    // The rights OpenKey asks for; without KEY_SET_VALUE the key opens read-only and every
    // write raises "Failed to set data for ...".
    uint32_t Access() const { return access_; }
    void SetAccess(uint32_t access) { access_ = access; }

    // The open key's path from the root, parts joined by backslashes ("" for the root itself
    // or when no key is open).
    std::string CurrentPath() const;
    bool KeyIsOpen() const { return open_; }

    // Opens a key, creating it and its missing parents when canCreate; false when it does not
    // exist (or cannot be created). The previous key is closed on success only.
    bool OpenKey(const std::string& key, bool canCreate);
    // Opens an existing key for reading and sets Access to KEY_READ for the later opens of this
    // object, as the component library does.
    bool OpenKeyReadOnly(const std::string& key);
    void CloseKey();
    // Creates a key; true when it exists afterwards. Raises "Failed to create key <key>" when it
    // cannot be created.
    bool CreateKey(const std::string& key);
    // Deletes a key with all its subkeys and values; false when it does not exist.
    bool DeleteKey(const std::string& key);
    bool KeyExists(const std::string& key);
    bool HasSubKeys();
    // Fill the list (cleared first) with the open key's subkey names, in alphabetical order,
    // or with its value names in the order they were made ("" for the default value).
    void GetKeyNames(TStringList& strings);
    void GetValueNames(TStringList& strings);

    // Values of the open key. A missing value: ValueExists false, GetDataSize -1,
    // GetDataType rdUnknown, ReadString "", ReadBinaryData 0, ReadInteger and ReadBool raise
    // "Failed to get data for '<name>'". A value of another type raises "Invalid data type
    // for '<name>'" (also a binary value longer than the buffer given to ReadBinaryData).
    // Writes replace a value of any type; they raise "Failed to set data for '<name>'" when no
    // key is open, the key is read-only or gone, or the file cannot be written.
    bool ValueExists(const std::string& name);
    bool DeleteValue(const std::string& name);
    bool GetDataInfo(const std::string& name, TRegDataInfo& info);
    // Bytes of the value: texts count their terminating zero, as the system does.
    int GetDataSize(const std::string& name);
    TRegDataType GetDataType(const std::string& name);

    // REG_SZ, UTF-8. A text is read up to its first zero byte.
    std::string ReadString(const std::string& name);
    void WriteString(const std::string& name, const std::string& value);
    // REG_DWORD.
    int ReadInteger(const std::string& name);
    void WriteInteger(const std::string& name, int value);
    // REG_DWORD, non-zero is true; written as 1 or 0.
    bool ReadBool(const std::string& name);
    void WriteBool(const std::string& name, bool value);
    // REG_BINARY. Reads the whole value into buffer (bufSize bytes available) and gives its
    // size.
    int ReadBinaryData(const std::string& name, void* buffer, int bufSize);
    void WriteBinaryData(const std::string& name, const void* buffer, int bufSize);

protected:
    // The open key: its path from the root and the rights it was opened with.
    bool open_ = false;
    bool writable_ = false;
    bool canCreateBelow_ = false;
    std::vector<std::string> path_;

private:
    std::string readData(const std::string& name, TRegDataType& type);
    void writeData(const std::string& name, TRegDataType type, std::string data);

    win::HKEY root_ = win::HKEY_CURRENT_USER;
    uint32_t access_ = win::KEY_ALL_ACCESS;
};

// A registry key used as an INI file: a section is a subkey of the key opened at
// construction, an ident is a value name in it ("" is the subkey's default value). It is
// both the registry object (TRegistry's calls work on the open key) and a TCustomIniFile
// (its section calls). Numbers and booleans are written as texts ("1"/"0" for booleans);
// ReadInteger also reads a REG_DWORD value, and a text that is not a number gives the
// default. Writes go to the registry files at once, so UpdateFile has nothing to do.
// Section calls leave the open key as it was.
class TRegIniFile : public TRegistry, public TCustomIniFile {
public:
    // Opens (creating it) the key fileName under HKEY_CURRENT_USER.
    explicit TRegIniFile(const std::string& fileName);
    TRegIniFile(const std::string& fileName, uint32_t access);

    using TRegistry::DeleteKey;
    using TRegistry::ReadBool;
    using TRegistry::ReadInteger;
    using TRegistry::ReadString;
    using TRegistry::ValueExists;
    using TRegistry::WriteBool;
    using TRegistry::WriteInteger;
    using TRegistry::WriteString;

    std::string ReadString(const std::string& section, const std::string& ident, const std::string& fallback) override;
    int ReadInteger(const std::string& section, const std::string& ident, int fallback) override;
    bool ReadBool(const std::string& section, const std::string& ident, bool fallback) override;
    // Create the section's subkey when missing; raise as TRegistry's writes do.
    void WriteString(const std::string& section, const std::string& ident, const std::string& value) override;
    void WriteInteger(const std::string& section, const std::string& ident, int value) override;
    void WriteBool(const std::string& section, const std::string& ident, bool value) override;

    // The value names of a section (list cleared first; "" for its default value).
    void ReadSection(const std::string& section, TStringList& strings) override;
    // The sections (subkey names; list cleared first).
    void ReadSections(TStringList& strings) override;
    // Sets name=value in the list for every value of the section, as TStringList::SetValue
    // does (an empty value removes the name); the list is not cleared first, as the
    // library's registry INI does.
    void ReadSectionValues(const std::string& section, TStringList& strings) override;
    // Deletes the section's subkey with everything in it.
    void EraseSection(const std::string& section) override;
    // Deletes one value of a section.
    void DeleteKey(const std::string& section, const std::string& ident) override;
    bool ValueExists(const std::string& section, const std::string& ident) override;
    void UpdateFile() override {}

private:
    // Runs f with the section's subkey as the open key (created first when create is set).
    template <typename F>
    auto inSection(const std::string& section, bool create, F&& f);
};

}  // namespace vcl

#include "platform/win/Registry.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/win/FileUtil.h"

namespace win {

std::string RegistryFolder()
{
    std::string folder;
    if (const char* dir = std::getenv("MW_REGISTRY_DIR"); dir && *dir) {
        folder = dir;
    } else if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/') {
        folder = std::string(config) + "/mwnova";
    } else {
        std::string home;
        if (const char* h = std::getenv("HOME"); h && *h) {
            home = h;
        } else {
            passwd entry {};
            passwd* found = nullptr;
            char buffer[4096];
            if (::getpwuid_r(::geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found)
                home = found->pw_dir;
        }
        folder = home + "/.config/mwnova";
    }
    if (folder.back() != '/') folder += '/';
    return folder;
}

}  // namespace win

namespace vcl {

namespace {

using win::detail::FileIdentity;

// ---- The tree of one root ------------------------------------------------------------------

struct RegValue {
    std::string name;
    TRegDataType type = rdUnknown;
    std::string data;  // texts without their terminating zero; DWORDs as 4 bytes, little-endian
};

struct RegKey {
    std::string name;
    std::vector<RegValue> values;
    std::vector<std::unique_ptr<RegKey>> subkeys;

    RegKey* child(std::string_view n) const
    {
        for (const auto& k : subkeys)
            if (SameText(k->name, n)) return k.get();
        return nullptr;
    }
    RegKey& ensureChild(std::string_view n, bool* created = nullptr)
    {
        if (RegKey* k = child(n)) return *k;
        subkeys.push_back(std::make_unique<RegKey>());
        subkeys.back()->name = std::string(n);
        if (created) *created = true;
        return *subkeys.back();
    }
    RegValue* value(std::string_view n)
    {
        for (RegValue& v : values)
            if (SameText(v.name, n)) return &v;
        return nullptr;
    }
    const RegValue* value(std::string_view n) const { return const_cast<RegKey*>(this)->value(n); }
};

using Path = std::vector<std::string>;

const RegKey* findKey(const RegKey& root, const Path& path)
{
    const RegKey* key = &root;
    for (const std::string& part : path)
        if (!(key = key->child(part))) return nullptr;
    return key;
}

RegKey* findKey(RegKey& root, const Path& path) { return const_cast<RegKey*>(findKey(std::as_const(root), path)); }

Path splitPath(std::string_view text)
{
    Path parts;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\\', start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) parts.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

std::string joinPath(const Path& path)
{
    std::string out;
    for (const std::string& part : path) {
        if (!out.empty()) out += '\\';
        out += part;
    }
    return out;
}

bool hasControlCharacter(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

// ---- The file form ----------------------------------------------------------------------

constexpr const char* kHeader = "REGEDIT4";

void appendQuoted(std::string& out, std::string_view text)
{
    out += '"';
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    out += '"';
}

void appendHex(std::string& out, std::string_view bytes)
{
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i) out += ',';
        unsigned char b = static_cast<unsigned char>(bytes[i]);
        out += digits[b >> 4];
        out += digits[b & 15];
    }
}

void appendValue(std::string& out, const RegValue& v)
{
    if (v.name.empty())
        out += '@';
    else
        appendQuoted(out, v.name);
    out += '=';
    switch (v.type) {
    case rdInteger: {
        uint32_t n = 0;
        for (int i = 3; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>(v.data[static_cast<size_t>(i)]);
        char text[16];
        std::snprintf(text, sizeof text, "dword:%08x", n);
        out += text;
        break;
    }
    case rdBinary:
        out += "hex:";
        appendHex(out, v.data);
        break;
    default:
        if (hasControlCharacter(v.data)) {
            out += "hex(1):";
            appendHex(out, v.data + std::string(1, '\0'));
        } else {
            appendQuoted(out, v.data);
        }
    }
    out += '\n';
}

void appendKey(std::string& out, const RegKey& key, const std::string& path, bool isRoot)
{
    if (!isRoot || !key.values.empty()) {
        out += "\n[" + path + "]\n";
        for (const RegValue& v : key.values) appendValue(out, v);
    }
    for (const auto& sub : key.subkeys) appendKey(out, *sub, path + "\\" + sub->name, false);
}

std::string serialize(const RegKey& root)
{
    std::string out = kHeader;
    out += '\n';
    appendKey(out, root, root.name, true);
    return out;
}

// Reads "text" with \\ and \" escapes from s at pos; pos ends after the closing quote.
bool parseQuoted(std::string_view s, size_t& pos, std::string& out)
{
    if (pos >= s.size() || s[pos] != '"') return false;
    out.clear();
    for (++pos; pos < s.size(); ++pos) {
        char c = s[pos];
        if (c == '"') {
            ++pos;
            return true;
        }
        if (c == '\\' && pos + 1 < s.size()) c = s[++pos];
        out += c;
    }
    return false;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool parseHexBytes(std::string_view s, std::string& out)
{
    out.clear();
    size_t pos = 0;
    auto skipBlanks = [&] {
        while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t')) ++pos;
    };
    skipBlanks();
    while (pos < s.size()) {
        if (pos + 1 >= s.size()) return false;
        int hi = hexDigit(s[pos]), lo = hexDigit(s[pos + 1]);
        if (hi < 0 || lo < 0) return false;
        out += static_cast<char>(hi * 16 + lo);
        pos += 2;
        skipBlanks();
        if (pos < s.size()) {
            if (s[pos] != ',') return false;
            ++pos;
            skipBlanks();
        }
    }
    return true;
}

bool startsWithText(std::string_view s, std::string_view prefix)
{
    return s.size() >= prefix.size() && SameText(s.substr(0, prefix.size()), prefix);
}

bool parseValueLine(std::string_view line, RegValue& v)
{
    size_t pos = 0;
    if (line[0] == '@') {
        v.name.clear();
        pos = 1;
    } else if (!parseQuoted(line, pos, v.name)) {
        return false;
    }
    while (pos < line.size() && line[pos] == ' ') ++pos;
    if (pos >= line.size() || line[pos] != '=') return false;
    ++pos;
    while (pos < line.size() && line[pos] == ' ') ++pos;
    std::string_view rest = line.substr(pos);
    if (!rest.empty() && rest[0] == '"') {
        size_t p = 0;
        if (!parseQuoted(rest, p, v.data) || !Trim(rest.substr(p)).empty()) return false;
        v.type = rdString;
        return true;
    }
    if (startsWithText(rest, "dword:")) {
        std::string_view digits = rest.substr(6);
        if (digits.empty() || digits.size() > 8) return false;
        uint32_t n = 0;
        for (char c : digits) {
            int d = hexDigit(c);
            if (d < 0) return false;
            n = n * 16 + static_cast<uint32_t>(d);
        }
        v.type = rdInteger;
        v.data.assign(4, '\0');
        for (size_t i = 0; i < 4; ++i) v.data[i] = static_cast<char>((n >> (8 * i)) & 0xFF);
        return true;
    }
    if (startsWithText(rest, "hex:")) {
        v.type = rdBinary;
        return parseHexBytes(rest.substr(4), v.data);
    }
    if (startsWithText(rest, "hex(1):")) {
        v.type = rdString;
        if (!parseHexBytes(rest.substr(7), v.data)) return false;
        if (!v.data.empty() && v.data.back() == '\0') v.data.pop_back();
        return true;
    }
    return false;
}

void setValue(RegKey& key, RegValue v)
{
    if (RegValue* old = key.value(v.name)) {
        old->type = v.type;
        old->data = std::move(v.data);
    } else {
        key.values.push_back(std::move(v));
    }
}

std::unique_ptr<RegKey> parse(std::string_view text, const std::string& rootName)
{
    auto root = std::make_unique<RegKey>();
    root->name = rootName;
    RegKey* current = nullptr;
    std::string pending;  // a value line continued with a trailing backslash
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string line = Trim(text.substr(start, end - start));
        start = end + 1;
        if (!pending.empty()) {
            line = pending + line;
            pending.clear();
        }
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            current = nullptr;
            if (line.back() != ']') continue;
            Path parts = splitPath(std::string_view(line).substr(1, line.size() - 2));
            if (parts.empty() || !SameText(parts[0], rootName)) continue;
            current = root.get();
            for (size_t i = 1; i < parts.size(); ++i) current = &current->ensureChild(parts[i]);
            continue;
        }
        if (line.back() == '\\' && (line.find("=hex") != std::string::npos)) {
            line.pop_back();
            pending = line;
            continue;
        }
        RegValue v;
        if (current && parseValueLine(line, v)) setValue(*current, std::move(v));
    }
    return root;
}

// ---- The files, shared between threads and processes ------------------------------------

const char* rootName(win::HKEY root)
{
    if (root == win::HKEY_CURRENT_USER) return "HKEY_CURRENT_USER";
    if (root == win::HKEY_LOCAL_MACHINE) return "HKEY_LOCAL_MACHINE";
    return nullptr;
}

struct HiveCache {
    std::mutex mutex;  // guards the two fields below and orders this process's writers
    FileIdentity identity;
    std::shared_ptr<const RegKey> tree;
};

HiveCache& cacheFor(const std::string& path)
{
    static std::mutex mapLock;
    static std::map<std::string, std::unique_ptr<HiveCache>> caches;
    std::lock_guard guard(mapLock);
    auto& slot = caches[path];
    if (!slot) slot = std::make_unique<HiveCache>();
    return *slot;
}

std::string hivePath(win::HKEY root) { return win::RegistryFolder() + rootName(root) + ".reg"; }

std::unique_ptr<RegKey> readHive(const std::string& path, win::HKEY root, FileIdentity& identity)
{
    std::string text;
    win::detail::ReadWholeFile(path, text, &identity);
    return parse(text, rootName(root));
}

// The root's tree as the file holds it now. Only for valid roots.
std::shared_ptr<const RegKey> snapshot(win::HKEY root)
{
    const std::string path = hivePath(root);
    HiveCache& cache = cacheFor(path);
    std::lock_guard guard(cache.mutex);
    if (cache.tree && win::detail::IdentityOf(path) == cache.identity) return cache.tree;
    FileIdentity identity;
    cache.tree = readHive(path, root, identity);
    cache.identity = identity;
    return cache.tree;
}

// Applies change to the root's current tree and replaces the file when change says it
// changed something. False when the file could not be locked, read or written. An exception
// of change leaves the file as it was.
template <typename F>
bool modify(win::HKEY root, F&& change)
{
    const std::string folder = win::RegistryFolder();
    const std::string path = hivePath(root);
    HiveCache& cache = cacheFor(path);
    std::lock_guard guard(cache.mutex);
    if (!win::detail::MakeFolders(folder, 0700)) return false;
    win::detail::TFolderLock lock(folder);
    if (!lock.Locked()) return false;
    FileIdentity identity;
    std::unique_ptr<RegKey> tree = readHive(path, root, identity);
    if (!change(*tree)) return true;
    if (!win::detail::ReplaceFileAtomically(path, serialize(*tree), 0600)) return false;
    cache.tree = std::move(tree);
    cache.identity = win::detail::IdentityOf(path);
    return true;
}

[[noreturn]] void raiseSetFailed(const std::string& name)
{
    throw ERegistryException("Failed to set data for '" + name + "'");
}
[[noreturn]] void raiseGetFailed(const std::string& name)
{
    throw ERegistryException("Failed to get data for '" + name + "'");
}
[[noreturn]] void raiseInvalidType(const std::string& name)
{
    throw ERegistryException("Invalid data type for '" + name + "'");
}

}  // namespace

// ---- TRegistry -------------------------------------------------------------------------

TRegistry::TRegistry() = default;

TRegistry::TRegistry(uint32_t access) : access_(access) {}

TRegistry::~TRegistry() = default;

void TRegistry::SetRootKey(win::HKEY root)
{
    CloseKey();
    root_ = root;
}

std::string TRegistry::CurrentPath() const { return joinPath(path_); }

void TRegistry::CloseKey()
{
    open_ = false;
    writable_ = false;
    canCreateBelow_ = false;
    path_.clear();
}

namespace {

struct Target {
    Path full;       // from the root
    bool relative;   // below the open key
    size_t ownParts;  // parts the key text named
};

Target target(const std::string& key, bool open, const Path& current)
{
    Target t;
    t.relative = key.empty() || key[0] != '\\';
    Path parts = splitPath(key);
    t.ownParts = parts.size();
    if (t.relative && open) t.full = current;
    t.full.insert(t.full.end(), parts.begin(), parts.end());
    return t;
}

bool validKeyNames(const Target& t)
{
    for (size_t i = t.full.size() - t.ownParts; i < t.full.size(); ++i)
        if (hasControlCharacter(t.full[i])) return false;
    return true;
}

// Creates the path's missing keys; false when the file could not be changed.
bool ensureKey(win::HKEY root, const Path& path)
{
    return modify(root, [&](RegKey& tree) {
        bool created = false;
        RegKey* key = &tree;
        for (const std::string& part : path) key = &key->ensureChild(part, &created);
        return created;
    });
}

}  // namespace

bool TRegistry::OpenKey(const std::string& key, bool canCreate)
{
    if (!rootName(root_)) return false;
    Target t = target(key, open_, path_);
    if (!canCreate || t.ownParts == 0) {
        if (!findKey(*snapshot(root_), t.full)) return false;
    } else {
        if ((t.relative && open_ && !canCreateBelow_) || !validKeyNames(t)) return false;
        if (!ensureKey(root_, t.full)) return false;
    }
    open_ = true;
    path_ = std::move(t.full);
    writable_ = (access_ & win::KEY_SET_VALUE) != 0;
    canCreateBelow_ = (access_ & win::KEY_CREATE_SUB_KEY) != 0;
    return true;
}

bool TRegistry::OpenKeyReadOnly(const std::string& key)
{
    if (!rootName(root_)) return false;
    Target t = target(key, open_, path_);
    if (!findKey(*snapshot(root_), t.full)) return false;
    access_ = win::KEY_READ;
    open_ = true;
    path_ = std::move(t.full);
    writable_ = false;
    canCreateBelow_ = false;
    return true;
}

bool TRegistry::CreateKey(const std::string& key)
{
    Target t = target(key, open_, path_);
    if (!rootName(root_) || (t.relative && open_ && !canCreateBelow_) || !validKeyNames(t) ||
        !ensureKey(root_, t.full))
        throw ERegistryException("Failed to create key " + key);
    return true;
}

bool TRegistry::DeleteKey(const std::string& key)
{
    if (!rootName(root_)) return false;
    Target t = target(key, open_, path_);
    if (t.ownParts == 0) return false;
    bool deleted = false;
    bool ok = modify(root_, [&](RegKey& tree) {
        Path parentPath(t.full.begin(), t.full.end() - 1);
        RegKey* parent = findKey(tree, parentPath);
        if (!parent) return false;
        auto& subs = parent->subkeys;
        auto it = std::find_if(subs.begin(), subs.end(), [&](const auto& k) { return SameText(k->name, t.full.back()); });
        if (it == subs.end()) return false;
        subs.erase(it);
        deleted = true;
        return true;
    });
    return ok && deleted;
}

bool TRegistry::KeyExists(const std::string& key)
{
    if (!rootName(root_)) return false;
    return findKey(*snapshot(root_), target(key, open_, path_).full) != nullptr;
}

bool TRegistry::HasSubKeys()
{
    if (!open_) return false;
    const RegKey* key = findKey(*snapshot(root_), path_);
    return key && !key->subkeys.empty();
}

void TRegistry::GetKeyNames(TStringList& strings)
{
    strings.Clear();
    if (!open_) return;
    auto tree = snapshot(root_);
    const RegKey* key = findKey(*tree, path_);
    if (!key) return;
    std::vector<std::string> names;
    for (const auto& sub : key->subkeys) names.push_back(sub->name);
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) { return CompareText(a, b) < 0; });
    for (std::string& name : names) strings.Add(std::move(name));
}

void TRegistry::GetValueNames(TStringList& strings)
{
    strings.Clear();
    if (!open_) return;
    auto tree = snapshot(root_);
    if (const RegKey* key = findKey(*tree, path_))
        for (const RegValue& v : key->values) strings.Add(v.name);
}

std::string TRegistry::readData(const std::string& name, TRegDataType& type)
{
    type = rdUnknown;
    if (!open_) return {};
    auto tree = snapshot(root_);
    const RegKey* key = findKey(*tree, path_);
    const RegValue* v = key ? key->value(name) : nullptr;
    if (!v) return {};
    type = v->type;
    return v->data;
}

void TRegistry::writeData(const std::string& name, TRegDataType type, std::string data)
{
    if (!open_ || !writable_ || hasControlCharacter(name)) raiseSetFailed(name);
    bool found = false;
    bool ok = modify(root_, [&](RegKey& tree) {
        RegKey* key = findKey(tree, path_);
        if (!key) return false;
        found = true;
        const RegValue* old = key->value(name);
        if (old && old->type == type && old->data == data) return false;
        setValue(*key, RegValue{name, type, std::move(data)});
        return true;
    });
    if (!ok || !found) raiseSetFailed(name);
}

bool TRegistry::ValueExists(const std::string& name)
{
    TRegDataType type;
    readData(name, type);
    return type != rdUnknown;
}

bool TRegistry::DeleteValue(const std::string& name)
{
    if (!open_ || !writable_) return false;
    bool deleted = false;
    bool ok = modify(root_, [&](RegKey& tree) {
        RegKey* key = findKey(tree, path_);
        if (!key) return false;
        auto& values = key->values;
        auto it = std::find_if(values.begin(), values.end(), [&](const RegValue& v) { return SameText(v.name, name); });
        if (it == values.end()) return false;
        values.erase(it);
        deleted = true;
        return true;
    });
    return ok && deleted;
}

bool TRegistry::GetDataInfo(const std::string& name, TRegDataInfo& info)
{
    TRegDataType type;
    std::string data = readData(name, type);
    info = {};
    if (type == rdUnknown) return false;
    info.RegData = type;
    info.DataSize = static_cast<int>(data.size()) + (type == rdString ? 1 : 0);
    return true;
}

int TRegistry::GetDataSize(const std::string& name)
{
    TRegDataInfo info;
    return GetDataInfo(name, info) ? info.DataSize : -1;
}

TRegDataType TRegistry::GetDataType(const std::string& name)
{
    TRegDataInfo info;
    GetDataInfo(name, info);
    return info.RegData;
}

std::string TRegistry::ReadString(const std::string& name)
{
    TRegDataType type;
    std::string data = readData(name, type);
    if (type == rdUnknown) return {};
    if (type != rdString && type != rdExpandString) raiseInvalidType(name);
    size_t zero = data.find('\0');
    if (zero != std::string::npos) data.resize(zero);
    return data;
}

void TRegistry::WriteString(const std::string& name, const std::string& value)
{
    writeData(name, rdString, value.substr(0, value.find('\0')));
}

int TRegistry::ReadInteger(const std::string& name)
{
    TRegDataType type;
    std::string data = readData(name, type);
    if (type == rdUnknown) raiseGetFailed(name);
    if (type != rdInteger || data.size() != 4) raiseInvalidType(name);
    uint32_t n = 0;
    for (int i = 3; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>(data[static_cast<size_t>(i)]);
    return static_cast<int>(n);
}

void TRegistry::WriteInteger(const std::string& name, int value)
{
    std::string data(4, '\0');
    const auto n = static_cast<uint32_t>(value);
    for (size_t i = 0; i < 4; ++i) data[i] = static_cast<char>((n >> (8 * i)) & 0xFF);
    writeData(name, rdInteger, std::move(data));
}

bool TRegistry::ReadBool(const std::string& name) { return ReadInteger(name) != 0; }

void TRegistry::WriteBool(const std::string& name, bool value) { WriteInteger(name, value ? 1 : 0); }

int TRegistry::ReadBinaryData(const std::string& name, void* buffer, int bufSize)
{
    TRegDataType type;
    std::string data = readData(name, type);
    if (type == rdUnknown) return 0;
    if (type != rdBinary || static_cast<int64_t>(data.size()) > bufSize) raiseInvalidType(name);
    if (!data.empty()) std::memcpy(buffer, data.data(), data.size());
    return static_cast<int>(data.size());
}

void TRegistry::WriteBinaryData(const std::string& name, const void* buffer, int bufSize)
{
    if (bufSize < 0 || (bufSize > 0 && !buffer)) raiseSetFailed(name);
    writeData(name, rdBinary, std::string(static_cast<const char*>(buffer), static_cast<size_t>(bufSize)));
}

// ---- TRegIniFile -----------------------------------------------------------------------

TRegIniFile::TRegIniFile(const std::string& fileName) : TRegIniFile(fileName, win::KEY_ALL_ACCESS) {}

TRegIniFile::TRegIniFile(const std::string& fileName, uint32_t access)
    : TRegistry(access), TCustomIniFile(fileName)
{
    OpenKey(fileName, true);
}

template <typename F>
auto TRegIniFile::inSection(const std::string& section, bool create, F&& f)
{
    struct Restore {
        TRegIniFile& self;
        Path saved;
        bool open, writable, canCreate;
        ~Restore()
        {
            self.path_ = std::move(saved);
            self.open_ = open;
            self.writable_ = writable;
            self.canCreateBelow_ = canCreate;
        }
    } restore{*this, path_, open_, writable_, canCreateBelow_};
    if (create) CreateKey(section);
    Target t = target(section, open_, path_);
    path_ = std::move(t.full);
    open_ = true;
    writable_ = (Access() & win::KEY_SET_VALUE) != 0;
    canCreateBelow_ = (Access() & win::KEY_CREATE_SUB_KEY) != 0;
    return f();
}

std::string TRegIniFile::ReadString(const std::string& section, const std::string& ident, const std::string& fallback)
{
    return inSection(section, false,
                     [&] { return TRegistry::ValueExists(ident) ? TRegistry::ReadString(ident) : fallback; });
}

int TRegIniFile::ReadInteger(const std::string& section, const std::string& ident, int fallback)
{
    return inSection(section, false, [&] {
        if (!TRegistry::ValueExists(ident)) return fallback;
        if (GetDataType(ident) == rdString) return StrToIntDef(TRegistry::ReadString(ident), fallback);
        return TRegistry::ReadInteger(ident);
    });
}

bool TRegIniFile::ReadBool(const std::string& section, const std::string& ident, bool fallback)
{
    return ReadInteger(section, ident, fallback ? 1 : 0) != 0;
}

void TRegIniFile::WriteString(const std::string& section, const std::string& ident, const std::string& value)
{
    inSection(section, true, [&] { TRegistry::WriteString(ident, value); });
}

void TRegIniFile::WriteInteger(const std::string& section, const std::string& ident, int value)
{
    WriteString(section, ident, IntToStr(value));
}

void TRegIniFile::WriteBool(const std::string& section, const std::string& ident, bool value)
{
    WriteString(section, ident, value ? "1" : "0");
}

void TRegIniFile::ReadSection(const std::string& section, TStringList& strings)
{
    inSection(section, false, [&] { GetValueNames(strings); });
}

void TRegIniFile::ReadSections(TStringList& strings) { GetKeyNames(strings); }

void TRegIniFile::ReadSectionValues(const std::string& section, TStringList& strings)
{
    TStringList names;
    ReadSection(section, names);
    for (int i = 0; i < names.Count(); ++i) strings.SetValue(names[i], ReadString(section, names[i], ""));
}

void TRegIniFile::EraseSection(const std::string& section) { TRegistry::DeleteKey(section); }

void TRegIniFile::DeleteKey(const std::string& section, const std::string& ident)
{
    inSection(section, false, [&] { DeleteValue(ident); });
}

bool TRegIniFile::ValueExists(const std::string& section, const std::string& ident)
{
    return inSection(section, false, [&] { return TRegistry::ValueExists(ident); });
}

}  // namespace vcl

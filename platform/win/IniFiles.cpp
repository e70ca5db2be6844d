#include "platform/win/IniFiles.h"

#include <algorithm>
#include <vector>

#include "platform/win/FileUtil.h"

namespace vcl {

// ---- TCustomIniFile ----------------------------------------------------------------------

int TCustomIniFile::ReadInteger(const std::string& section, const std::string& ident, int fallback)
{
    std::string text = Trim(ReadString(section, ident, ""));
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        if (text.size() > 10) return fallback;
        uint32_t n = 0;
        for (size_t i = 2; i < text.size(); ++i) {
            char c = text[i];
            int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (d < 0) return fallback;
            n = n * 16 + static_cast<uint32_t>(d);
        }
        return static_cast<int>(n);
    }
    return StrToIntDef(text, fallback);
}

void TCustomIniFile::WriteInteger(const std::string& section, const std::string& ident, int value)
{
    WriteString(section, ident, IntToStr(value));
}

bool TCustomIniFile::ReadBool(const std::string& section, const std::string& ident, bool fallback)
{
    return ReadInteger(section, ident, fallback ? 1 : 0) != 0;
}

void TCustomIniFile::WriteBool(const std::string& section, const std::string& ident, bool value)
{
    WriteString(section, ident, value ? "1" : "0");
}

void TCustomIniFile::ReadSectionValues(const std::string& section, TStringList& strings)
{
    TStringList idents;
    ReadSection(section, idents);
    strings.Clear();
    for (int i = 0; i < idents.Count(); ++i) strings.Add(idents[i] + "=" + ReadString(section, idents[i], ""));
}

bool TCustomIniFile::SectionExists(const std::string& section)
{
    TStringList idents;
    ReadSection(section, idents);
    return idents.Count() > 0;
}

bool TCustomIniFile::ValueExists(const std::string& section, const std::string& ident)
{
    TStringList idents;
    ReadSection(section, idents);
    return idents.IndexOf(ident) >= 0;
}

// ---- TIniFile: the file's lines -----------------------------------------------------------

namespace {

struct IniLine {
    std::string text;  // the line as it stands in the file
    bool entry = false;
    std::string ident;
    std::string value;
};

struct IniSection {
    bool header = false;  // false only for the lines before the first header
    std::string name;
    std::string headerText;
    std::vector<IniLine> lines;
};

IniLine parseLine(std::string_view raw)
{
    IniLine line;
    line.text = std::string(raw);
    std::string t = Trim(raw);
    if (t.empty() || t[0] == ';') return line;
    size_t eq = t.find('=');
    if (eq == std::string::npos) return line;
    line.entry = true;
    line.ident = Trim(std::string_view(t).substr(0, eq));
    line.value = Trim(std::string_view(t).substr(eq + 1));
    return line;
}

bool hasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

}  // namespace

struct TIniFile::Document {
    std::string path;  // the file as found on disk (or the name given, when there is none)
    win::detail::FileIdentity identity;
    bool byteOrderMark = false;
    bool crlf = false;
    std::vector<IniSection> sections;  // sections[0] holds the lines before the first header

    void parse(std::string_view text)
    {
        sections.assign(1, IniSection{});
        if (text.substr(0, 3) == "\xEF\xBB\xBF") {
            byteOrderMark = true;
            text.remove_prefix(3);
        }
        crlf = text.find("\r\n") != std::string_view::npos;
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string_view::npos) end = text.size();
            std::string_view raw = text.substr(start, end - start);
            if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
            start = end + 1;
            std::string t = Trim(raw);
            if (!t.empty() && t[0] == '[') {
                IniSection s;
                s.header = true;
                size_t close = t.find(']');
                s.name = Trim(std::string_view(t).substr(1, close == std::string::npos ? std::string::npos : close - 1));
                s.headerText = std::string(raw);
                sections.push_back(std::move(s));
            } else {
                sections.back().lines.push_back(parseLine(raw));
            }
        }
    }

    std::string serialize() const
    {
        const char* eol = crlf ? "\r\n" : "\n";
        std::string out = byteOrderMark ? "\xEF\xBB\xBF" : "";
        for (const IniSection& s : sections) {
            if (s.header) out += s.headerText + eol;
            for (const IniLine& line : s.lines) out += line.text + eol;
        }
        return out;
    }

    IniSection* find(std::string_view name)
    {
        for (IniSection& s : sections)
            if (s.header && SameText(s.name, name)) return &s;
        return nullptr;
    }
    const IniSection* find(std::string_view name) const { return const_cast<Document*>(this)->find(name); }
};

namespace {

IniLine* findIdent(IniSection& section, std::string_view ident)
{
    for (IniLine& line : section.lines)
        if (line.entry && SameText(line.ident, ident)) return &line;
    return nullptr;
}

}  // namespace

// ---- TIniFile ------------------------------------------------------------------------------

TIniFile::TIniFile(std::string fileName) : TCustomIniFile(std::move(fileName)) {}

TIniFile::~TIniFile() = default;

const TIniFile::Document& TIniFile::current()
{
    std::string path = cache_ ? cache_->path : std::string();
    win::detail::FileIdentity id = path.empty() ? win::detail::FileIdentity{} : win::detail::IdentityOf(path);
    if (!id.exists) {
        path = win::detail::ResolveCaseInsensitive(FileName());
        id = win::detail::IdentityOf(path);
    }
    if (cache_ && cache_->path == path && cache_->identity == id) return *cache_;
    auto doc = std::make_unique<Document>();
    std::string text;
    win::detail::ReadWholeFile(path, text, &doc->identity);
    doc->path = path;
    doc->parse(text);
    cache_ = std::move(doc);
    return *cache_;
}

template <typename F>
void TIniFile::change(const std::string& section, const std::string& ident, const std::string& value, F&& edit)
{
    const std::string failure = "Unable to write to " + FileName();
    if (hasLineBreak(section) || hasLineBreak(ident) || hasLineBreak(value)) throw EIniFileException(failure);
    win::detail::TFolderLock lock(win::detail::FolderOf(FileName()));
    if (!lock.Locked()) throw EIniFileException(failure);
    // Found again under the lock: another writer may have created the file meanwhile.
    auto doc = std::make_unique<Document>();
    doc->path = win::detail::ResolveCaseInsensitive(FileName());
    std::string text;
    win::detail::ReadWholeFile(doc->path, text, &doc->identity);
    doc->parse(text);
    if (edit(*doc)) {
        if (!win::detail::ReplaceFileAtomically(doc->path, doc->serialize(), 0644)) throw EIniFileException(failure);
        doc->identity = win::detail::IdentityOf(doc->path);
    }
    cache_ = std::move(doc);
}

std::string TIniFile::ReadString(const std::string& section, const std::string& ident, const std::string& fallback)
{
    const Document& doc = current();
    const IniSection* s = doc.find(section);
    if (!s) return fallback;
    for (const IniLine& line : s->lines)
        if (line.entry && SameText(line.ident, ident)) return line.value;
    return fallback;
}

void TIniFile::WriteString(const std::string& section, const std::string& ident, const std::string& value)
{
    change(section, ident, value, [&](Document& doc) {
        IniSection* s = doc.find(section);
        if (!s) {
            IniSection added;
            added.header = true;
            added.name = section;
            added.headerText = "[" + section + "]";
            doc.sections.push_back(std::move(added));
            s = &doc.sections.back();
        }
        if (IniLine* line = findIdent(*s, ident)) {
            if (line->value == value) return false;
            line->value = value;
            line->text = line->ident + "=" + value;
            return true;
        }
        auto lastEntry = std::find_if(s->lines.rbegin(), s->lines.rend(), [](const IniLine& l) { return l.entry; });
        auto at = lastEntry == s->lines.rend() ? s->lines.begin() : lastEntry.base();
        IniLine line;
        line.entry = true;
        line.ident = Trim(ident);
        line.value = value;
        line.text = ident + "=" + value;
        s->lines.insert(at, std::move(line));
        return true;
    });
}

void TIniFile::ReadSection(const std::string& section, TStringList& strings)
{
    strings.Clear();
    const IniSection* s = current().find(section);
    if (!s) return;
    for (const IniLine& line : s->lines)
        if (line.entry) strings.Add(line.ident);
}

void TIniFile::ReadSections(TStringList& strings)
{
    strings.Clear();
    for (const IniSection& s : current().sections)
        if (s.header && strings.IndexOf(s.name) < 0) strings.Add(s.name);
}

void TIniFile::EraseSection(const std::string& section)
{
    if (!current().find(section)) return;
    change(section, "", "", [&](Document& doc) {
        auto& all = doc.sections;
        auto end = std::remove_if(all.begin(), all.end(), [&](const IniSection& s) { return s.header && SameText(s.name, section); });
        if (end == all.end()) return false;
        all.erase(end, all.end());
        return true;
    });
}

void TIniFile::DeleteKey(const std::string& section, const std::string& ident)
{
    if (!ValueExists(section, ident)) return;
    change(section, ident, "", [&](Document& doc) {
        IniSection* s = doc.find(section);
        if (!s) return false;
        auto it = std::find_if(s->lines.begin(), s->lines.end(), [&](const IniLine& l) { return l.entry && SameText(l.ident, ident); });
        if (it == s->lines.end()) return false;
        s->lines.erase(it);
        return true;
    });
}

}  // namespace vcl

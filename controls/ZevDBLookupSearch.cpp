// The lookup combo's incremental search: by prefix, by the pinyin initials of Chinese
// characters (their GBK codes, converted through iconv) and by contained text, with F3 and F4
// to go on, and the find hint above the edit.
#include <iconv.h>

#include <array>
#include <atomic>
#include <cerrno>

#include "controls/ZevDBCtrls.h"

namespace controls {

using namespace vcl;

namespace {

// The first GBK code of each initial, in order; a code belongs to the last row whose start
// it reaches, up to that row's end.
struct TPinyinRange {
    char letter;
    uint16_t from;
    uint16_t to;
};
constexpr std::array<TPinyinRange, 23> kPinyinRanges{{
    {'A', 0xB0A1, 0xB0C4}, {'B', 0xB0C5, 0xB2C0}, {'C', 0xB2C1, 0xB4ED}, {'D', 0xB4EE, 0xB6E9}, {'E', 0xB6EA, 0xB7A1},
    {'F', 0xB7A2, 0xB8C0}, {'G', 0xB8C1, 0xB9FD}, {'H', 0xB9FE, 0xBBF6}, {'J', 0xBBF7, 0xBFA5}, {'K', 0xBFA6, 0xC0AB},
    {'L', 0xC0AC, 0xC2E7}, {'M', 0xC2E8, 0xC4C2}, {'N', 0xC4C3, 0xC5B5}, {'O', 0xC5B6, 0xC5BD}, {'P', 0xC5BE, 0xC6D9},
    {'Q', 0xC6DA, 0xC8BA}, {'R', 0xC8BB, 0xC8F5}, {'S', 0xC8F6, 0xCBF9}, {'T', 0xCBFA, 0xCDD9}, {'W', 0xCDDA, 0xCEF3},
    {'X', 0xCEF4, 0xD188}, {'Y', 0xD1B9, 0xD4D0}, {'Z', 0xD4D1, 0xD7F9},
}};

// One converter from UTF-8 to GBK per thread, opened on first use.
class TGbkConverter {
public:
    TGbkConverter() : cd_(iconv_open("GBK", "UTF-8")) {}
    ~TGbkConverter()
    {
        if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
    }
    TGbkConverter(const TGbkConverter&) = delete;
    TGbkConverter& operator=(const TGbkConverter&) = delete;

    uint16_t codeOf(char32_t ch)
    {
        if (cd_ == reinterpret_cast<iconv_t>(-1) || ch < 0x80) return 0;
        char in[4];
        size_t inLength = 0;
        if (ch < 0x800) {
            in[inLength++] = static_cast<char>(0xC0 | (ch >> 6));
        } else if (ch < 0x10000) {
            in[inLength++] = static_cast<char>(0xE0 | (ch >> 12));
            in[inLength++] = static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
        } else {
            in[inLength++] = static_cast<char>(0xF0 | (ch >> 18));
            in[inLength++] = static_cast<char>(0x80 | ((ch >> 12) & 0x3F));
            in[inLength++] = static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
        }
        in[inLength++] = static_cast<char>(0x80 | (ch & 0x3F));
        unsigned char out[8];
        char* inPtr = in;
        char* outPtr = reinterpret_cast<char*>(out);
        size_t outLeft = sizeof out;
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        if (iconv(cd_, &inPtr, &inLength, &outPtr, &outLeft) == static_cast<size_t>(-1)) return 0;
        if (sizeof out - outLeft != 2) return 0;
        return static_cast<uint16_t>(out[0] << 8 | out[1]);
    }

private:
    iconv_t cd_;
};

// The initials of the characters of the basic plane, worked out once each: 0 not yet, 1 none,
// else the letter.
std::array<std::atomic<char>, 0x10000>& initialCache()
{
    static std::array<std::atomic<char>, 0x10000> cache{};
    return cache;
}

// The text of a field on the dataset's current record, read in place where the dataset
// can give it so (a scan reads every record once).
class TFieldText {
public:
    explicit TFieldText(TField* field) : field_(field) {}
    std::string_view operator()()
    {
        std::string_view view;
        if (field_->DataSet()->FieldTextView(field_, view)) return view;
        text_ = field_->AsString();
        return text_;
    }

private:
    TField* field_;
    std::string text_;
};

}  // namespace

uint16_t GbkCodeOf(char32_t ch)
{
    thread_local TGbkConverter converter;
    return converter.codeOf(ch);
}

char GetPYIndexChar(uint16_t gbkCode)
{
    for (const TPinyinRange& r : kPinyinRanges)
        if (gbkCode >= r.from && gbkCode <= r.to) return r.letter;
    return 0;
}

char GetPYIndexChar(char32_t ch)
{
    if (ch >= 0x10000) return GetPYIndexChar(GbkCodeOf(ch));
    std::atomic<char>& slot = initialCache()[ch];
    char known = slot.load(std::memory_order_relaxed);
    if (known == 0) {
        const char letter = GetPYIndexChar(GbkCodeOf(ch));
        known = letter ? letter : 1;
        slot.store(known, std::memory_order_relaxed);
    }
    return known == 1 ? 0 : known;
}

QString GetPYIndexChars(const QString& value, int n)
{
    QString letters;
    const std::u32string chars = value.toStdU32String();
    for (size_t i = 0; i < chars.size() && static_cast<int>(i) < n; ++i) letters += QChar(GetPYIndexChar(chars[i]));
    return letters;
}

// ---------------------------------------------------------------------------------------------
// TZevDBLookupCombo: the search

void TZevDBLookupCombo::clearSearchState()
{
    pyMatchText_.clear();
    containMatchText_.clear();
    pyFound_ = false;
    containFound_ = false;
}

void TZevDBLookupCombo::ShowFindHint(const QString& text, bool pinyin)
{
    findHint_->SetFillColor(findHintColor_);
    findHint_->SetColor(findHintColor_);
    if (findHint_->IsHintVisible()) {
        findHint_->SetCaption(text);
        findHint_->Invalidate();
        return;
    }
    TCanvas* canvas = findHint_->Canvas();
    int width = 0;
    for (const QString& line : text.split(QStringLiteral("\r\n"))) width = std::max(width, canvas->TextWidth(line));
    const int lineHeight = canvas->TextHeight(text);
    TRect r = WindowRect();
    r.Left -= 20;
    r.Right = r.Left + width + 25;
    if (pinyin) {
        r.Top -= 2 * Height();
        r.Bottom = r.Top + 2 * lineHeight + 2;
    } else {
        r.Top -= Height() + 4;
        r.Bottom = r.Top + lineHeight + 2;
    }
    findHint_->ActivateHint(r, text);
}

void TZevDBLookupCombo::HideFindHint() { findHint_->ReleaseHandle(); }

bool TZevDBLookupCombo::FindPY(const QString& value)
{
    return findPY(value.toStdU32String(), Text().toUpper().toStdU32String());
}

bool TZevDBLookupCombo::findPYUtf8(std::string_view value, const std::u32string& typed)
{
    // The characters of the text, decoded in place (a field's text is valid UTF-8).
    thread_local std::u32string chars;
    chars.clear();
    const auto* p = reinterpret_cast<const unsigned char*>(value.data());
    const auto* end = p + value.size();
    while (p < end) {
        char32_t c = *p++;
        int more = 0;
        if (c >= 0xF0) {
            c &= 0x07;
            more = 3;
        } else if (c >= 0xE0) {
            c &= 0x0F;
            more = 2;
        } else if (c >= 0xC0) {
            c &= 0x1F;
            more = 1;
        }
        for (; more > 0 && p < end; --more) c = (c << 6) | (*p++ & 0x3F);
        chars += c;
    }
    return findPY(chars, typed);
}

size_t FindPYInitials(std::u32string_view chars, std::u32string_view typed)
{
    const size_t n = typed.size();
    if (n == 0 || chars.size() < n) return std::u32string_view::npos;
    // Walked by characters, so a Latin letter or digit takes one place and never shifts the
    // initials after it.
    for (size_t start = 0; start + n <= chars.size(); ++start) {
        size_t k = 0;
        while (k < n) {
            const char initial = GetPYIndexChar(chars[start + k]);
            if (initial == 0 || static_cast<char32_t>(initial) != typed[k]) break;
            ++k;
        }
        if (k == n) return start;
    }
    return std::u32string_view::npos;
}

bool TZevDBLookupCombo::findPY(const std::u32string& chars, const std::u32string& typed)
{
    const size_t start = FindPYInitials(chars, typed);
    if (start == std::u32string_view::npos) return false;
    pyMatchChars_ = QString::fromStdU32String(chars.substr(start, typed.size()));
    ShowFindHint(QStringLiteral("\"") + pyMatchChars_ + QStringLiteral("\"\r\n") + QString::fromUtf8(SFindHintPinyin), true);
    pyMatchText_ = Text();
    containMatchText_.clear();
    containFound_ = false;
    return true;
}

bool TZevDBLookupCombo::FindChinese(const QString& value) const { return !pyMatchChars_.isEmpty() && value.contains(pyMatchChars_); }

bool TZevDBLookupCombo::ContainLocate(const QString& text, const QString& value)
{
    if (!value.contains(text)) return false;
    ShowFindHint(QString::fromUtf8(SFindHintContains), false);
    containMatchText_ = Text();
    pyMatchText_.clear();
    pyFound_ = false;
    return true;
}

void TZevDBLookupCombo::findNext(bool& found, const std::function<bool(std::string_view)>& match)
{
    TDataSet* ds = GridDataSet();
    if (!ds || !ds->Active()) return;
    TField* field = ds->FieldByName(searchField_);
    ds->DisableControls();
    struct Enable {
        TDataSet* ds;
        ~Enable() { ds->EnableControls(); }
    } enable{ds};
    TFieldText text(field);
    for (ds->Next(); !ds->Eof(); ds->Next())
        if (match(text())) return;
    SetHighlight(false);
    HideFindHint();
    found = false;
}

bool TZevDBLookupCombo::LocateField(int index)
{
    const QString text = Text();
    if (text.isEmpty()) {
        clearSearchState();
        HideFindHint();
        return false;
    }
    TDataSet* ds = GridDataSet();
    const QString entry = keyDownLocateFields_->Strings(index);
    const bool pinyin = entry.contains(u'#');
    if (!pinyin && !entry.contains(u'*')) {
        const std::string field = entry.toStdString();
        try {
            if (!ds->Locate(field, Variant(text.toStdString()), loCaseInsensitive | loPartialKey)) return false;
            clearSearchState();
            if (autoComplete_) {
                const int typed = static_cast<int>(text.size());
                const QString found = QString::fromStdString(ds->FieldByName(field)->AsString());
                SetText(found);
                SetSelStart(typed);
                SetSelLength(static_cast<int>(found.size()) - typed);
            }
            HideFindHint();
            return true;
        } catch (...) {
            return false;
        }
    }
    pyMode_ = pinyin;
    searchField_ = entry.left(entry.size() - 1).toStdString();
    TField* field = ds->FieldByName(searchField_);
    const QString lowerText = text.toLower();
    const std::u32string typed = text.toUpper().toStdU32String();
    auto matches = [&](std::string_view value) {
        return pinyin ? findPYUtf8(value, typed)
                      : ContainLocate(lowerText, QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())).toLower());
    };
    bool& found = pinyin ? pyFound_ : containFound_;
    TFieldText current(field);
    if (matches(current())) {
        found = true;
        return true;
    }
    const QString& matchText = pinyin ? pyMatchText_ : containMatchText_;
    const bool many = pinyin ? manyPYFields_ : manyContainFields_;
    // One entry of its kind goes on from the current record while the text grows from the last
    // match (an earlier record matched less, so it cannot match more).
    const bool goOn = !many && !matchText.isEmpty() && text.contains(matchText);
    ds->DisableControls();
    struct Enable {
        TDataSet* ds;
        ~Enable() { ds->EnableControls(); }
    } enable{ds};
    if (goOn) ds->Next();
    else ds->First();
    for (; !ds->Eof(); ds->Next()) {
        if (matches(current())) {
            found = true;
            return true;
        }
    }
    if (pinyin) containMatchText_.clear();
    else pyMatchText_.clear();
    return false;
}

void TZevDBLookupCombo::LocateKeyRecord()
{
    if (ReadOnly()) return;
    const int entries = keyDownLocateFields_->Count();
    if (entries == 0) {
        SetHighlight(false);
        return;
    }
    TDataSet* ds = GridDataSet();
    if (!ds || !ds->Active()) return;
    const QString text = Text();
    if (searchPending_ && text.startsWith(lastSearchText_)) return;
    lastSearchText_ = text;
    // An empty text finds nothing, and stops no later search.
    searchPending_ = !text.isEmpty();
    if (ds->Bof() && ds->Eof()) {
        SetHighlight(false);
        return;
    }
    TBookmark bookmark = ds->GetBookmark();
    if (entries > 1) {
        int pinyinEntries = 0, containEntries = 0;
        for (int i = 0; i < entries; ++i) {
            const QString& e = keyDownLocateFields_->Strings(i);
            if (e.contains(u'#')) ++pinyinEntries;
            else if (e.contains(u'*')) ++containEntries;
        }
        manyPYFields_ = pinyinEntries > 1;
        manyContainFields_ = containEntries > 1;
    } else {
        manyPYFields_ = manyContainFields_ = false;
    }
    for (int i = 0; i < entries; ++i) {
        if (LocateField(i)) {
            searchPending_ = false;
            SetHighlight(true);
            ds->FreeBookmark(bookmark);
            return;
        }
    }
    SetHighlight(false);
    HideFindHint();
    if (ds->BookmarkValid(bookmark)) ds->GotoBookmark(bookmark);
    ds->FreeBookmark(bookmark);
}

}  // namespace controls

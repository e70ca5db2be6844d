#include "platform/sqlserver/Collation.h"

#include <unicode/ucol.h>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ucoleitr.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <numeric>
#include <vector>

#include "platform/sqlserver/SqlConvert.h"
#include "platform/sqlserver/SqlError.h"
#include "platform/sqlserver/SqlLexer.h"
#include "platform/sqlserver/Sqlite.h"

namespace sqlserver {
namespace {

// The collator every connection clones, and the order it gives the ASCII characters: texts
// made of ASCII alone (codes, most names) are compared by this table without ICU. In ICU's
// order each ASCII character is one collation element of its own (no contractions or
// expansions), control characters are ignorable and case is a tertiary difference, so at
// secondary strength two ASCII texts compare as the sequences of their characters' ranks,
// the ignorable ones left out. The tests hold the table to ICU's own comparison.
// LIKE's character of each code point: its case-, width- and kana-folded form where the
// collator takes the two as equal, else itself. So two characters LIKE takes as one the
// collation takes as one too, and a prefix's range in the collation holds every text that
// begins with it as LIKE reads it.
struct TLikeFold {
    std::vector<uint16_t> bmp;                           // every BMP code point
    std::vector<std::pair<UChar32, UChar32>> beyond;     // the case pairs beyond it, sorted

    UChar32 operator()(UChar32 c) const
    {
        if (c < 0x10000) return bmp[static_cast<size_t>(c)];
        const auto at = std::lower_bound(beyond.begin(), beyond.end(), std::pair<UChar32, UChar32>{c, 0});
        return at != beyond.end() && at->first == c ? at->second : c;
    }
};

struct TCollator {
    UCollator* base = nullptr;
    std::array<uint8_t, 128> rank{};  // 0: ignorable
    TLikeFold likeFold;
    int32_t mark = 0;
    std::string error;

    TCollator()
    {
        UErrorCode status = U_ZERO_ERROR;
        base = ucol_open("zh", &status);
        if (U_FAILURE(status)) {
            error = u_errorName(status);
            base = nullptr;
            return;
        }
        ucol_setStrength(base, UCOL_SECONDARY);
        // ICU's Chinese order puts Han before the other scripts; SQL Server's keeps digits and
        // Latin letters before Chinese, as the root order does.
        const int32_t rootOrder = UCOL_REORDER_CODE_NONE;
        ucol_setReorderCodes(base, &rootOrder, 1, &status);
        if (U_FAILURE(status)) {
            error = u_errorName(status);
            ucol_close(base);
            base = nullptr;
            return;
        }
        std::array<UChar, 128> chars;
        std::iota(chars.begin(), chars.end(), UChar(0));
        std::vector<UChar> order(chars.begin(), chars.end());
        std::stable_sort(order.begin(), order.end(), [&](UChar a, UChar b) {
            return ucol_strcoll(base, &a, 1, &b, 1) == UCOL_LESS;
        });
        uint8_t next = 0;
        const UChar* previous = nullptr;
        for (const UChar& c : order) {
            if (ucol_strcoll(base, &c, 1, nullptr, 0) == UCOL_EQUAL) {
                rank[c] = 0;
                continue;
            }
            if (!previous || ucol_strcoll(base, previous, 1, &c, 1) != UCOL_EQUAL) ++next;
            rank[c] = next;
            previous = &c;
        }
        buildLikeFold();
        UVersionInfo version;
        ucol_getVersion(base, version);
        // The collator's version, and a number of these rules (strength, trimming) beside it.
        const uint32_t v = (uint32_t(version[0]) << 24) | (uint32_t(version[1]) << 16) | (uint32_t(version[2]) << 8) |
                           uint32_t(version[3]);
        mark = static_cast<int32_t>((v ^ 0x4D570001u) & 0x7FFFFFFFu);
        if (mark == 0) mark = 1;
    }
    ~TCollator()
    {
        if (base) ucol_close(base);
    }

    void buildLikeFold()
    {
        std::vector<uint16_t>& bmp = likeFold.bmp;
        bmp.resize(0x10000);
        UErrorCode status = U_ZERO_ERROR;
        const UNormalizer2* compatible = unorm2_getNFKCCasefoldInstance(&status);
        if (U_FAILURE(status)) compatible = nullptr;
        auto same = [&](UChar32 a, UChar32 b) {
            UChar x[2], y[2];
            int32_t n = 0, m = 0;
            U16_APPEND_UNSAFE(x, n, a);
            U16_APPEND_UNSAFE(y, m, b);
            return ucol_strcoll(base, x, n, y, m) == UCOL_EQUAL;
        };
        for (UChar32 c = 0x10000; c < 0x20000; ++c) {  // beyond the BMP, letter case is in plane 1 alone
            const UChar32 cased = u_foldCase(c, U_FOLD_CASE_DEFAULT);
            if (cased != c && same(c, cased)) likeFold.beyond.emplace_back(c, cased);
        }
        for (UChar32 c = 0; c < 0x10000; ++c) {
            const UChar self = static_cast<UChar>(c);
            bmp[static_cast<size_t>(c)] = self;
            if (U16_IS_SURROGATE(c)) continue;
            const UChar32 cased = u_foldCase(c, U_FOLD_CASE_DEFAULT);
            UChar32 folded = cased;
            if (compatible) {
                // Full-width and other compatibility forms, when they stand for one character.
                UChar out[4];
                UErrorCode st = U_ZERO_ERROR;
                const int32_t n = unorm2_normalize(compatible, &self, 1, out, 4, &st);
                if (U_SUCCESS(st) && n == 1 && !U16_IS_SURROGATE(out[0])) folded = out[0];
            }
            if (folded >= 0x30A1 && folded <= 0x30F6) folded -= 0x60;  // katakana as hiragana
            if (folded > 0xFFFF) folded = cased;
            if (folded != c && folded <= 0xFFFF && same(c, folded)) bmp[static_cast<size_t>(c)] = static_cast<uint16_t>(folded);
            else if (cased != c && cased <= 0xFFFF && same(c, cased)) bmp[static_cast<size_t>(c)] = static_cast<uint16_t>(cased);
        }
    }
};

const TCollator& collator()
{
    static const TCollator instance;
    if (!instance.base) throw ESqlError("The text collation cannot be opened: " + instance.error);
    return instance;
}

// Trailing spaces do not count, as SQL Server pads the shorter text with spaces.
std::string_view trimmed(std::string_view s)
{
    size_t n = s.size();
    while (n > 0 && s[n - 1] == ' ') --n;
    return s.substr(0, n);
}

// The ASCII comparison: false when either text holds anything else (ICU decides then).
bool compareAscii(const std::array<uint8_t, 128>& rank, std::string_view a, std::string_view b, int& result)
{
    size_t i = 0, j = 0;
    while (true) {
        uint8_t ra = 0, rb = 0;
        while (i < a.size()) {
            const auto c = static_cast<unsigned char>(a[i++]);
            if (c >= 0x80) return false;
            if ((ra = rank[c]) != 0) break;
        }
        while (j < b.size()) {
            const auto c = static_cast<unsigned char>(b[j++]);
            if (c >= 0x80) return false;
            if ((rb = rank[c]) != 0) break;
        }
        if (ra != rb) {
            // Look on for a non-ASCII byte before answering: such a text is ICU's to compare.
            for (; i < a.size(); ++i)
                if (static_cast<unsigned char>(a[i]) >= 0x80) return false;
            for (; j < b.size(); ++j)
                if (static_cast<unsigned char>(b[j]) >= 0x80) return false;
            result = ra < rb ? -1 : 1;
            return true;
        }
        if (ra == 0) {
            result = 0;
            return true;
        }
    }
}

int compareWith(const UCollator* coll, const std::array<uint8_t, 128>& rank, std::string_view a, std::string_view b)
{
    a = trimmed(a);
    b = trimmed(b);
    int result = 0;
    if (compareAscii(rank, a, b, result)) return result;
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult r = ucol_strcollUTF8(coll, a.data(), static_cast<int32_t>(a.size()), b.data(),
                                                static_cast<int32_t>(b.size()), &status);
    if (U_FAILURE(status)) return a < b ? -1 : a > b ? 1 : 0;  // not reached for UTF-8 input
    return r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0;
}

// A connection's own clone: ICU collators are not shared between threads.
struct TConnectionCollator {
    UCollator* coll = nullptr;
    const std::array<uint8_t, 128>* rank = nullptr;
};

int collate(void* context, int n1, const void* s1, int n2, const void* s2)
{
    const auto* c = static_cast<const TConnectionCollator*>(context);
    return compareWith(c->coll, *c->rank, std::string_view(static_cast<const char*>(s1), static_cast<size_t>(n1)),
                       std::string_view(static_cast<const char*>(s2), static_cast<size_t>(n2)));
}

void destroy(void* context)
{
    auto* c = static_cast<TConnectionCollator*>(context);
    ucol_close(c->coll);
    delete c;
}

// The next code point of s from i; a byte that is not UTF-8 stands for itself, outside Unicode.
UChar32 nextRaw(std::string_view s, size_t& i)
{
    UChar32 c;
    int32_t at = static_cast<int32_t>(i);
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), at, static_cast<int32_t>(s.size()), c);
    if (c < 0) c = static_cast<unsigned char>(s[i]) + 0x110000;
    i = static_cast<size_t>(at);
    return c;
}

// A code point as LIKE compares it (TLikeFold); a byte that is not UTF-8, itself.
UChar32 folded(const TLikeFold& fold, UChar32 c) { return c < 0x110000 ? fold(c) : c; }

UChar32 nextFolded(const TLikeFold& fold, std::string_view s, size_t& i) { return folded(fold, nextRaw(s, i)); }

template <bool Unicode, bool Binary = false>
void likeFunction(sqlite3_context* context, int argc, sqlite3_value** argv)
{
    // like(pattern, text [, escape]) is "text LIKE pattern [ESCAPE escape]".
    for (int k = 0; k < argc; ++k)
        if (sqlite3_value_type(argv[k]) == SQLITE_NULL) return;
    auto textOf = [](sqlite3_value* v) {
        const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
        return std::string_view(p ? p : "", static_cast<size_t>(sqlite3_value_bytes(v)));
    };
    const std::string_view pattern = textOf(argv[0]);
    if (static_cast<int>(pattern.size()) > sqlite3_limit(sqlite3_context_db_handle(context), SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1)) {
        sqlite3_result_error(context, "LIKE or GLOB pattern too complex", -1);
        return;
    }
    uint32_t escape = 0;
    if (argc == 3) {
        const std::string_view e = textOf(argv[2]);
        size_t i = 0;
        UChar32 c = 0;
        if (!e.empty()) {
            int32_t at = 0;
            U8_NEXT(reinterpret_cast<const uint8_t*>(e.data()), at, static_cast<int32_t>(e.size()), c);
            i = static_cast<size_t>(at);
        }
        if (e.empty() || i != e.size() || c <= 0) {
            sqlite3_result_error(context, "ESCAPE expression must be a single character", -1);
            return;
        }
        escape = static_cast<uint32_t>(c);
    }
    sqlite3_result_int(context, MatchesLike(textOf(argv[1]), pattern, escape, Unicode, Binary) ? 1 : 0);
}

// One thread's means to weigh characters for REPLACE: a clone of the collator (ICU's are not
// shared between threads) and an element iterator on it, both costly to make, so kept for the
// thread's next calls.
struct TWeigher {
    UCollator* coll = nullptr;
    UCollationElements* elements = nullptr;
    TWeigher() = default;
    TWeigher(const TWeigher&) = delete;
    TWeigher& operator=(const TWeigher&) = delete;
    ~TWeigher()
    {
        if (elements) ucol_closeElements(elements);
        if (coll) ucol_close(coll);
    }
};

// The thread's element iterator; null with status set when ICU cannot make it.
UCollationElements* threadElements(UErrorCode& status)
{
    thread_local TWeigher w;
    if (!w.coll) {
        w.coll = ucol_clone(collator().base, &status);
        if (U_FAILURE(status)) {
            w.coll = nullptr;
            return nullptr;
        }
    }
    if (!w.elements) {
        w.elements = ucol_openElements(w.coll, nullptr, 0, &status);
        if (U_FAILURE(status)) w.elements = nullptr;
    }
    return w.elements;
}

// Each collation element of one character taken alone, as the collation compares at its strength
// (case, width and kana are tertiary and left out), to add; the ignorable ones give nothing.
template <typename TAdd>
bool weighCharacter(UCollationElements* elements, UChar32 ch, UErrorCode& status, TAdd&& add)
{
    UChar unit[2];
    int32_t n = 0;
    U16_APPEND_UNSAFE(unit, n, ch);
    ucol_setText(elements, unit, n, &status);
    for (int32_t ce; U_SUCCESS(status) && (ce = ucol_next(elements, &status)) != UCOL_NULLORDER;) {
        const auto bits = static_cast<uint32_t>(ce);
        // A continuation (the rest of a long primary) keeps its mark, so that it never equals
        // an element of its own.
        const uint32_t weight = (bits & 0xFFFFFF00u) | ((bits & 0xC0u) == 0xC0u ? 0xC0u : 0u);
        if ((weight & 0xFFFFFF00u) != 0 && !add(weight)) return false;
    }
    return U_SUCCESS(status);
}

// A buffer from SQLite's allocator, so that the statement's memory bound counts it.
struct TSqliteBuffer {
    void* p = nullptr;
    sqlite3_uint64 size = 0, capacity = 0;
    TSqliteBuffer() = default;
    TSqliteBuffer(const TSqliteBuffer&) = delete;
    TSqliteBuffer& operator=(const TSqliteBuffer&) = delete;
    ~TSqliteBuffer() { sqlite3_free(p); }
    bool reserve(sqlite3_uint64 bytes)
    {
        if (bytes <= capacity) return true;
        void* grown = sqlite3_realloc64(p, bytes);
        if (!grown) return false;
        p = grown;
        capacity = bytes;
        return true;
    }
    void* release()
    {
        void* out = p;
        p = nullptr;
        return out;
    }
};

// replace(text, pattern, replacement): T-SQL's REPLACE: each occurrence of pattern in text, found
// left to right without overlap as the collation compares (case and width aside, accents
// counting), given as replacement. An empty pattern (or one the collation reads as nothing)
// leaves the text as it is; null in any argument gives null. The text's other bytes are kept as
// they are. What it builds is bounded as SQLite's own replace bounds it: past the longest value
// it fails as too big, and its blocks come from SQLite's allocator, which the statement's memory
// bound counts.
void replaceFunction(sqlite3_context* context, int, sqlite3_value** argv)
{
    for (int k = 0; k < 3; ++k)
        if (sqlite3_value_type(argv[k]) == SQLITE_NULL) return sqlite3_result_null(context);
    auto textOf = [](sqlite3_value* v) {
        const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
        return std::string_view(p ? p : "", static_cast<size_t>(sqlite3_value_bytes(v)));
    };
    const std::string_view text = textOf(argv[0]), pattern = textOf(argv[1]), with = textOf(argv[2]);
    if (!sqlite3_value_text(argv[0]) || !sqlite3_value_text(argv[1]) || !sqlite3_value_text(argv[2]))
        return sqlite3_result_error_nomem(context);
    auto unchanged = [&] { sqlite3_result_text64(context, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8); };
    if (text.empty() || pattern.empty()) return unchanged();
    const TCollator& c = collator();
    if (compareWith(c.base, c.rank, pattern, "") == 0 && pattern.back() != ' ') return unchanged();
    const auto limit = static_cast<sqlite3_uint64>(sqlite3_limit(sqlite3_context_db_handle(context), SQLITE_LIMIT_LENGTH, -1));
    TSqliteBuffer out;
    bool tooBig = false, noMemory = false;
    auto add = [&](std::string_view piece) {
        const sqlite3_uint64 need = out.size + piece.size();
        if (need > limit) tooBig = true;
        else if (need > out.capacity && !out.reserve(std::min(limit, std::max<sqlite3_uint64>(need, 2 * out.capacity + 64))))
            noMemory = true;
        if (tooBig || noMemory) return false;
        std::copy(piece.begin(), piece.end(), static_cast<char*>(out.p) + out.size);
        out.size = need;
        return true;
    };
    size_t kept = 0;  // the text's bytes given so far
    // Each match, in order: the text before it and the replacement.
    auto replaceAt = [&](size_t from, size_t to) {
        if (!add(text.substr(kept, from - kept)) || !add(with)) return false;
        kept = to;
        return true;
    };
    // ASCII with no ignorable character, as most texts are: the ranks compare as the collator
    // does, one character to one element, and a search over them (Knuth-Morris-Pratt) stays
    // linear however the pattern repeats itself.
    auto plain = [&](std::string_view s) {
        return std::all_of(s.begin(), s.end(), [&](char ch) {
            const auto u = static_cast<unsigned char>(ch);
            return u < 0x80 && c.rank[u] != 0;
        });
    };
    if (plain(pattern) && plain(text)) {
        auto rankAt = [&](std::string_view s, size_t i) { return c.rank[static_cast<unsigned char>(s[i])]; };
        TSqliteBuffer fallbackTable;
        if (!fallbackTable.reserve(pattern.size() * sizeof(size_t))) return sqlite3_result_error_nomem(context);
        auto* fallback = static_cast<size_t*>(fallbackTable.p);
        fallback[0] = 0;
        for (size_t i = 1, k = 0; i < pattern.size(); ++i) {
            while (k > 0 && rankAt(pattern, i) != rankAt(pattern, k)) k = fallback[k - 1];
            if (rankAt(pattern, i) == rankAt(pattern, k)) ++k;
            fallback[i] = k;
        }
        // Each match (ends at i + 1) to found, in order; false when found stops.
        auto search = [&](auto&& found) {
            for (size_t i = 0, k = 0; i < text.size(); ++i) {
                while (k > 0 && rankAt(text, i) != rankAt(pattern, k)) k = fallback[k - 1];
                if (rankAt(text, i) == rankAt(pattern, k)) ++k;
                if (k == pattern.size()) {
                    if (!found(i + 1 - k, i + 1)) return;
                    k = 0;  // no overlap: the next match begins after this one
                }
            }
        };
        // Counted first, so that the value is made in one block of its size.
        sqlite3_uint64 matches = 0;
        search([&](size_t, size_t) { return ++matches, true; });
        const sqlite3_uint64 size = text.size() - matches * pattern.size() + matches * with.size();
        if (size > limit) return sqlite3_result_error_toobig(context);
        if (size > 0 && !out.reserve(size)) return sqlite3_result_error_nomem(context);
        search(replaceAt);
    } else {
        // The server compares character by character: a match begins and ends at a character's
        // edge, wherever ICU would see one cluster (CR LF, a letter and its combining marks).
        // Each character is weighed alone and the pattern's weights are found among the text's
        // (Knuth-Morris-Pratt), a match taken only where it covers whole characters; the
        // ignorable characters weigh nothing, so they never begin or end one. A byte that is not
        // UTF-8 weighs as U+FFFD.
        struct TElement {
            uint32_t weight;
            uint32_t from, to;  // the character's bytes in the text
        };
        UErrorCode status = U_ZERO_ERROR;
        UCollationElements* elements = threadElements(status);
        TSqliteBuffer patternBuffer, textBuffer;
        auto weighAll = [&](std::string_view s, TSqliteBuffer& buffer, size_t itemSize, auto&& store) {
            for (size_t i = 0; i < s.size() && U_SUCCESS(status);) {
                const size_t from = i;
                UChar32 ch = nextRaw(s, i);
                if (ch >= 0x110000) ch = 0xFFFD;
                const bool whole = weighCharacter(elements, ch, status, [&](uint32_t weight) {
                    const sqlite3_uint64 need = (buffer.size + 1) * itemSize;
                    if (need > buffer.capacity && !buffer.reserve(std::max<sqlite3_uint64>(need, 2 * buffer.capacity + 64)))
                        return false;
                    store(buffer.size++, weight, from, i);
                    return true;
                });
                if (!whole && U_SUCCESS(status)) return false;
            }
            return true;
        };
        auto storeWeight = [&](sqlite3_uint64 k, uint32_t weight, size_t, size_t) {
            static_cast<uint32_t*>(patternBuffer.p)[k] = weight;
        };
        auto storeElement = [&](sqlite3_uint64 k, uint32_t weight, size_t from, size_t to) {
            static_cast<TElement*>(textBuffer.p)[k] = {weight, static_cast<uint32_t>(from), static_cast<uint32_t>(to)};
        };
        const bool weighed = elements && weighAll(pattern, patternBuffer, sizeof(uint32_t), storeWeight) &&
                             weighAll(text, textBuffer, sizeof(TElement), storeElement);
        if (!weighed && U_SUCCESS(status)) return sqlite3_result_error_nomem(context);
        if (U_FAILURE(status)) {
            const std::string error = std::string("The text collation cannot weigh the text: ") + u_errorName(status);
            return sqlite3_result_error(context, error.c_str(), -1);
        }
        const auto* want = static_cast<const uint32_t*>(patternBuffer.p);
        const auto* have = static_cast<const TElement*>(textBuffer.p);
        const size_t m = patternBuffer.size, n = textBuffer.size;
        if (m == 0) return unchanged();  // a pattern of ignorable characters alone
        TSqliteBuffer fallbackTable;
        if (!fallbackTable.reserve(m * sizeof(size_t))) return sqlite3_result_error_nomem(context);
        auto* fallback = static_cast<size_t*>(fallbackTable.p);
        fallback[0] = 0;
        for (size_t i = 1, k = 0; i < m; ++i) {
            while (k > 0 && want[i] != want[k]) k = fallback[k - 1];
            if (want[i] == want[k]) ++k;
            fallback[i] = k;
        }
        // Every place the weights occur, in order; the first of those that covers whole
        // characters and begins after the last match is the next match.
        for (size_t i = 0, k = 0; i < n; ++i) {
            while (k > 0 && have[i].weight != want[k]) k = fallback[k - 1];
            if (have[i].weight == want[k]) ++k;
            if (k < m) continue;
            const size_t first = i + 1 - m;
            k = fallback[m - 1];
            const bool wholeStart = first == 0 || have[first - 1].from != have[first].from;
            const bool wholeEnd = i + 1 == n || have[i + 1].from != have[i].from;
            if (wholeStart && wholeEnd && have[first].from >= kept && !replaceAt(have[first].from, have[i].to)) break;
        }
    }
    if (!tooBig && !noMemory) add(text.substr(kept));
    if (tooBig) return sqlite3_result_error_toobig(context);
    if (noMemory) return sqlite3_result_error_nomem(context);
    if (out.size == 0) return sqlite3_result_text(context, "", 0, SQLITE_STATIC);
    const sqlite3_uint64 size = out.size;
    sqlite3_result_text64(context, static_cast<const char*>(out.release()), size, sqlite3_free, SQLITE_UTF8);
}

}  // namespace

std::string MapCase(std::string_view text, bool upper, bool codePage)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const size_t at = i;
        const UChar32 c = nextRaw(text, i);
        const std::string_view own = text.substr(at, i - at);
        const UChar32 mapped = c < 0x10000 ? (upper ? u_toupper(c) : u_tolower(c)) : c;
        if (mapped == c || mapped >= 0x10000) {
            out += own;
            continue;
        }
        char buffer[U8_MAX_LENGTH];
        int32_t length = 0;
        U8_APPEND_UNSAFE(reinterpret_cast<uint8_t*>(buffer), length, mapped);
        const std::string_view made(buffer, static_cast<size_t>(length));
        if (codePage) {
            // ASCII to ASCII, or a double-byte character of the code page to another; a
            // character the code page lacks counts one byte there, as its '?'.
            const bool ascii = c < 0x80 && mapped < 0x80;
            if (!ascii && !(convert::CodePageLength(own) == 2 && convert::CodePageLength(made) == 2)) {
                out += own;
                continue;
            }
        }
        out += made;
    }
    return out;
}

int CompareText(std::string_view a, std::string_view b)
{
    const TCollator& c = collator();
    return compareWith(c.base, c.rank, a, b);
}

bool MatchesLike(std::string_view text, std::string_view pattern, uint32_t escape, bool unicode, bool binary)
{
    const TLikeFold& fold = collator().likeFold;
    // A binary collation takes each character as it is.
    const auto as = [&](UChar32 c) { return binary ? c : folded(fold, c); };
    const auto nextAs = [&](std::string_view s, size_t& i) { return as(nextRaw(s, i)); };
    // The pattern as folded code points, each marked as a wildcard, a character or a set.
    struct TItem {
        UChar32 c;
        char kind;  // '%', '_', 'c', or 's' (c: the set's index)
    };
    struct TSet {
        bool negated = false;
        std::vector<std::pair<UChar32, UChar32>> ranges;  // folded, inclusive
    };
    std::vector<TItem> items;
    std::vector<TSet> sets;
    for (size_t i = 0; i < pattern.size();) {
        const UChar32 raw = nextRaw(pattern, i);
        if (escape != 0 && raw == static_cast<UChar32>(escape)) {
            if (i >= pattern.size()) return false;  // an escape at the end matches nothing
            items.push_back({nextAs(pattern, i), 'c'});
        } else if (raw == '%') {
            if (items.empty() || items.back().kind != '%') items.push_back({raw, '%'});
        } else if (raw == '_') {
            items.push_back({raw, '_'});
        } else if (raw == '[') {
            // [abc], [a-c], [^abc]: one character of the set (or not of it). An escape inside
            // takes the next character as it is; a set left open matches nothing.
            TSet set;
            if (i < pattern.size() && pattern[i] == '^') {
                set.negated = true;
                ++i;
            }
            bool closed = false;
            while (i < pattern.size()) {
                UChar32 low = nextRaw(pattern, i);
                if (low == ']') {
                    closed = true;
                    break;
                }
                if (escape != 0 && low == static_cast<UChar32>(escape) && i < pattern.size()) low = nextRaw(pattern, i);
                UChar32 high = low;
                if (i + 1 < pattern.size() && pattern[i] == '-' && pattern[i + 1] != ']') {
                    ++i;
                    high = nextRaw(pattern, i);
                }
                set.ranges.emplace_back(as(low), as(high));
            }
            if (!closed) return false;
            items.push_back({static_cast<UChar32>(sets.size()), 's'});
            sets.push_back(std::move(set));
        } else {
            items.push_back({as(raw), 'c'});
        }
    }
    auto matches = [&](const TItem& item, UChar32 c) {
        if (item.kind == '_') return true;
        if (item.kind == 'c') return item.c == c;
        const TSet& set = sets[static_cast<size_t>(item.c)];
        bool in = false;
        for (const auto& [low, high] : set.ranges) in = in || (c >= low && c <= high);
        return in != set.negated;
    };
    std::vector<UChar32> chars;
    for (size_t i = 0; i < text.size();) chars.push_back(nextAs(text, i));
    // Whether the pattern matches the first end characters of text. Greedy matching with one
    // point to go back to: the last '%' and where it stands in text.
    auto matchesUpTo = [&](size_t end) {
        size_t p = 0, t = 0;
        size_t starP = SIZE_MAX, starT = 0;
        while (t < end) {
            if (p < items.size() && items[p].kind == '%') {
                starP = p++;
                starT = t;
            } else if (p < items.size() && matches(items[p], chars[t])) {
                ++p;
                ++t;
            } else if (starP != SIZE_MAX) {
                p = starP + 1;
                t = ++starT;
            } else {
                return false;
            }
        }
        while (p < items.size() && items[p].kind == '%') ++p;
        return p == items.size();
    };
    if (matchesUpTo(chars.size())) return true;
    if (unicode) return false;
    // Text left off at any of its trailing blanks. The pattern's items after its last '%' match
    // the end of what is left: once those fall wholly among the blanks, leaving off fewer
    // blanks can only add to what the '%' takes, so past them no other end needs a try.
    size_t kept = chars.size();
    while (kept > 0 && chars[kept - 1] == ' ') --kept;
    size_t tail = 0;
    while (tail < items.size() && items[items.size() - 1 - tail].kind != '%') ++tail;
    if (tail == items.size()) return tail >= kept && tail < chars.size() && matchesUpTo(tail);  // no '%'
    for (size_t end = kept; end < chars.size() && end <= kept + tail; ++end)
        if (matchesUpTo(end)) return true;
    return false;
}

bool LikePrefixRange(std::string_view pattern, uint32_t escape, std::string& low, std::string& high)
{
    low.clear();
    for (size_t i = 0; i < pattern.size();) {
        const size_t at = i;
        UChar32 c = nextRaw(pattern, i);
        if (c >= 0x110000) return false;  // not UTF-8: no range
        if (c == '%' || c == '_' || c == '[') break;
        if (escape != 0 && c == static_cast<UChar32>(escape)) {
            if (i >= pattern.size()) break;
            const size_t from = i;
            if (nextRaw(pattern, i) >= 0x110000) return false;
            low.append(pattern.substr(from, i - from));
            continue;
        }
        low.append(pattern.substr(at, i - at));
    }
    if (low.empty()) return false;
    high = low;
    // A text that ends where the prefix's last spaces (or characters LIKE takes as a space)
    // begin compares as if they were there: trailing spaces do not count.
    const TLikeFold& fold = collator().likeFold;
    while (!low.empty()) {
        size_t last = low.size() - 1;
        while (last > 0 && (static_cast<unsigned char>(low[last]) & 0xC0) == 0x80) --last;
        size_t at = last;
        if (nextFolded(fold, low, at) != ' ') break;
        low.resize(last);
    }
    // U+FFFF weighs more than any character in the collation (CLDR gives it the highest
    // primary weight for exactly such ranges).
    high += "\xEF\xBF\xBF";
    return true;
}

void RegisterCollation(sqlite3* db)
{
    const TCollator& c = collator();
    UErrorCode status = U_ZERO_ERROR;
    auto* own = new TConnectionCollator{ucol_clone(c.base, &status), &c.rank};
    if (U_FAILURE(status)) {
        delete own;
        throw ESqlError(std::string("The text collation cannot be opened: ") + u_errorName(status));
    }
    int rc = sqlite3_create_collation_v2(db, "NOCASE", SQLITE_UTF8, own, collate, destroy);
    if (rc != SQLITE_OK) sqlite::Fail(db, rc);  // destroy has freed own
    for (int args : {2, 3}) {
        rc = sqlite3_create_function_v2(db, "like", args, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                        likeFunction<false>, nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) sqlite::Fail(db, rc);
        rc = sqlite3_create_function_v2(db, "mw_nlike", args, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                        likeFunction<true>, nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) sqlite::Fail(db, rc);
        rc = sqlite3_create_function_v2(db, "mw_blike", args, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                        likeFunction<false, true>, nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) sqlite::Fail(db, rc);
        rc = sqlite3_create_function_v2(db, "mw_bnlike", args, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                        likeFunction<true, true>, nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) sqlite::Fail(db, rc);
    }
    rc = sqlite3_create_function_v2(db, "replace", 3, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, replaceFunction,
                                    nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) sqlite::Fail(db, rc);
}

int32_t CollationMark() { return collator().mark; }

bool HasCollationMark(sqlite3* db, const std::string& schema)
{
    sqlite::TStatement read(db, "PRAGMA " + QuoteName(schema) + ".user_version");
    return read.Step() && read.Int(0) == CollationMark();
}

void PrepareIndexes(sqlite3* db)
{
    if (HasCollationMark(db)) return;
    // The write lock first, then a second look: another connection may have done it meanwhile.
    sqlite::Exec(db, "BEGIN IMMEDIATE");
    try {
        if (!HasCollationMark(db)) {
            sqlite::Exec(db, "REINDEX NOCASE");
            sqlite::Exec(db, ("PRAGMA main.user_version = " + std::to_string(CollationMark())).c_str());
        }
        sqlite::Exec(db, "COMMIT");
    } catch (const ESqlError& e) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        const char* file = sqlite3_db_filename(db, "main");
        throw ESqlError(std::string("The indexes of the database file \"") + (file ? file : "") +
                            "\" cannot be rebuilt in the server's text order: " + e.Message(),
                        e.Code());
    }
}

void PrepareFile(const std::string& file)
{
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    try {
        if (rc != SQLITE_OK) sqlite::Fail(db, rc);
        sqlite3_extended_result_codes(db, 1);
        sqlite3_busy_timeout(db, 60000);
        RegisterCollation(db);
        PrepareIndexes(db);
    } catch (...) {
        sqlite3_close_v2(db);
        throw;
    }
    sqlite3_close_v2(db);
}

}  // namespace sqlserver

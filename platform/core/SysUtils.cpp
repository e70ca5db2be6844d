#include "platform/core/SysUtils.h"

#include <sys/resource.h>

#include <charconv>
#include <cstdio>
#include <fstream>
#include <limits>
#include <type_traits>

namespace vcl {

namespace {

bool isBlank(unsigned char c) { return c <= ' '; }

template <typename T>
bool parseStrict(std::string_view text, T& value)
{
    std::string_view s = text;
    while (!s.empty() && isBlank(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty() || s.front() == '+' || s.front() == '-') return false;
    // Parse the magnitude as unsigned so that the most negative value is reachable.
    using U = std::make_unsigned_t<T>;
    U magnitude = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
    if (ec != std::errc() || end != s.data() + s.size()) return false;
    constexpr U limit = static_cast<U>(std::numeric_limits<T>::max());
    if (negative) {
        if (magnitude > limit + 1) return false;
        value = static_cast<T>(U(0) - magnitude);
    } else {
        if (magnitude > limit) return false;
        value = static_cast<T>(magnitude);
    }
    return true;
}

[[noreturn]] void raiseNotInteger(std::string_view text)
{
    throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
}

}  // namespace

bool TryStrToInt(std::string_view text, int32_t& value) { return parseStrict(text, value); }
bool TryStrToInt64(std::string_view text, int64_t& value) { return parseStrict(text, value); }

int32_t StrToInt(std::string_view text)
{
    int32_t value = 0;
    if (!parseStrict(text, value)) raiseNotInteger(text);
    return value;
}

int64_t StrToInt64(std::string_view text)
{
    int64_t value = 0;
    if (!parseStrict(text, value)) raiseNotInteger(text);
    return value;
}

int32_t StrToIntDef(std::string_view text, int32_t fallback)
{
    int32_t value = 0;
    return parseStrict(text, value) ? value : fallback;
}

std::string IntToStr(int64_t value) { return std::to_string(value); }

std::string TrimLeft(std::string_view text)
{
    size_t b = 0;
    while (b < text.size() && isBlank(static_cast<unsigned char>(text[b]))) ++b;
    return std::string(text.substr(b));
}

std::string TrimRight(std::string_view text)
{
    size_t e = text.size();
    while (e > 0 && isBlank(static_cast<unsigned char>(text[e - 1]))) --e;
    return std::string(text.substr(0, e));
}

std::string Trim(std::string_view text) { return TrimRight(TrimLeft(text)); }

std::string UpperCase(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::string LowerCase(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

int CompareText(std::string_view a, std::string_view b)
{
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 'a' + 'A');
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

bool SameText(std::string_view a, std::string_view b) { return a.size() == b.size() && CompareText(a, b) == 0; }

uint64_t RaiseDescriptorLimit(const char* program)
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    rlim_t wanted = limit.rlim_max;
    if (wanted == RLIM_INFINITY) {
        // The kernel takes no more than its own ceiling for one process.
        uint64_t ceiling = 0;
        if (std::ifstream("/proc/sys/fs/nr_open") >> ceiling) wanted = static_cast<rlim_t>(ceiling);
    }
    if (wanted != RLIM_INFINITY && wanted > limit.rlim_cur) {
        rlimit raised = limit;
        raised.rlim_cur = wanted;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit.rlim_cur = wanted;
    }
    const uint64_t now = limit.rlim_cur == RLIM_INFINITY ? std::numeric_limits<uint64_t>::max() : limit.rlim_cur;
    if (now < LowDescriptorLimit)
        std::fprintf(stderr,
                     "%s: only %llu descriptors (hard limit %llu): the connections it serves and its pooled "
                     "database connections are bounded by that; raise the hard limit (ulimit -Hn) to serve more\n",
                     program, static_cast<unsigned long long>(now),
                     static_cast<unsigned long long>(limit.rlim_max == RLIM_INFINITY ? now : limit.rlim_max));
    return now;
}

}  // namespace vcl

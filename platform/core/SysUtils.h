// Exceptions and the small string and number helpers of the component library.
#pragma once

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace vcl {

// The component library's base exception. Every "platform error" derives from it; any other
// C++ exception is an error of another kind. The message is UTF-8.
class Exception : public std::exception {
public:
    explicit Exception(std::string message) : message_(std::move(message)) {}

    const std::string& Message() const noexcept { return message_; }
    void SetMessage(std::string message) { message_ = std::move(message); }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// A silent exception: it ends the current operation and no handler shows it.
class EAbort : public Exception {
public:
    using Exception::Exception;
    EAbort() : Exception("Operation aborted") {}
};

// Raises EAbort.
[[noreturn]] inline void Abort() { throw EAbort(); }

// A conversion of text to a number or date failed.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// A value outside the range a container or property accepts.
class EListError : public Exception {
public:
    using Exception::Exception;
};

// Reading or writing a file or stream failed.
class EInOutError : public Exception {
public:
    using Exception::Exception;
};

class EStreamError : public Exception {
public:
    using Exception::Exception;
};

class EFOpenError : public EStreamError {
public:
    using EStreamError::EStreamError;
};

// Strict decimal conversion: leading blanks, an optional sign, digits and nothing else,
// within the type's range. Raises EConvertError with
// "'<text>' is not a valid integer value" otherwise.
int32_t StrToInt(std::string_view text);
int64_t StrToInt64(std::string_view text);
// The same rules, giving false instead of raising.
bool TryStrToInt(std::string_view text, int32_t& value);
bool TryStrToInt64(std::string_view text, int64_t& value);
int32_t StrToIntDef(std::string_view text, int32_t fallback);

std::string IntToStr(int64_t value);

// Removes ASCII blanks and control characters at both ends, as the library's Trim does.
std::string Trim(std::string_view text);
std::string TrimLeft(std::string_view text);
std::string TrimRight(std::string_view text);

// ASCII-only case mapping and comparison; other bytes (UTF-8) are left as they are.
std::string UpperCase(std::string_view text);
std::string LowerCase(std::string_view text);
bool SameText(std::string_view a, std::string_view b);
int CompareText(std::string_view a, std::string_view b);

// A whole number a setting of the process gives in its environment variable; nothing when the
// variable is unset or holds no number of type T (a negative one for an unsigned T).
template <typename T>
std::optional<T> EnvironmentNumber(const char* name)
{
    const char* text = std::getenv(name);
    if (!text) return std::nullopt;
    const char* end = text + std::strlen(text);
    T value{};
    const std::from_chars_result read = std::from_chars(text, end, value);
    if (read.ec != std::errc() || read.ptr != end) return std::nullopt;
    return value;
}

// Below this hard descriptor limit a server program says at start that the limit bounds it.
inline constexpr uint64_t LowDescriptorLimit = 4096;

// For the main of a server program, before it starts a thread or reads a bound: raises the
// process's soft descriptor limit to its hard limit (the bounds on connections and pooled
// database connections derive from the soft limit), and when the limit is still below
// LowDescriptorLimit writes one line to stderr saying so, beginning with program. Gives the
// soft limit in force afterwards. Raises nothing: a limit it cannot change stays as it was.
uint64_t RaiseDescriptorLimit(const char* program);

}  // namespace vcl

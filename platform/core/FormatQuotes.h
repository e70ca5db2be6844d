// The quoted text of the library's format strings (dates and numbers): what stands between two
// double or two single quotes is written as it is and means nothing to the format; a quote
// left open runs to the end. Every reader of a format passes over quoted text here.
#pragma once

#include <cstddef>
#include <string_view>

namespace vcl {

// Whether c opens quoted text.
constexpr bool IsFormatQuote(char c) { return c == '"' || c == '\''; }

// The position of the quote that closes the quoted text opened at format[open], or the
// format's length where none does.
constexpr size_t FormatQuoteEnd(std::string_view format, size_t open)
{
    const size_t end = format.find(format[open], open + 1);
    return end == std::string_view::npos ? format.size() : end;
}

}  // namespace vcl

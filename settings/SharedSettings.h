// Settings that the server program and the client programs on its computer read alike: the
// rule for the stored port text and the build's scramble key word and web-key tag. Header only
// and standing on nothing of the suite, so the server, the desktop shell and the packages all
// share the one rule without depending on one another.
#pragma once

#include <charconv>
#include <string>
#include <string_view>

// Build settings; a build may set its own with -DMW_SCRAMBLE_KEY=... / -DMW_WEBKEY_TAG=...
#ifndef MW_SCRAMBLE_KEY
#define MW_SCRAMBLE_KEY "QmWnRvTxK"
#endif
#ifndef MW_WEBKEY_TAG
#define MW_WEBKEY_TAG "MWNC"
#endif

namespace sharedsettings {

// The 9 letters that scramble the passwords stored in the registry: byte k of a value with
// letter k mod 9. Every program that reads or writes those values uses this word.
inline constexpr std::string_view ScrambleKeyWord = MW_SCRAMBLE_KEY;
static_assert(ScrambleKeyWord.size() == 9, "the scramble key word has 9 letters");

// The fixed 4-letter tag the server passes to Sealkit's GetGuid.
inline constexpr std::string_view WebKeyTag = MW_WEBKEY_TAG;
static_assert(WebKeyTag.size() == 4, "the web-key tag has 4 letters");

inline constexpr int DefaultServerPort = 3001;

// What a stored "ServerPort" text gives.
struct TPortSetting {
    int Port = DefaultServerPort;
    bool WriteDefault = false;  // the text was no number: "3001" is to be written back
};

// The port of a stored "ServerPort" text: a decimal number in 1..65535 as it stands; "0", "00"
// and any other number outside 1..65535 give 3001 and keep their text; a text that is not a
// decimal integer (also the empty text) gives 3001, to be written back.
inline TPortSetting ParsePortSetting(std::string_view text)
{
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
    long long value = 0;
    const char* end = digits.data() + digits.size();
    auto [ptr, ec] = std::from_chars(digits.data(), end, value);
    if (digits.empty() || ptr != end) return {DefaultServerPort, true};
    if (ec == std::errc::result_out_of_range) return {DefaultServerPort, false};
    if (!text.empty() && text.front() == '-') value = -value;
    if (value < 1 || value > 65535) return {DefaultServerPort, false};
    return {static_cast<int>(value), false};
}

// Scrambles or unscrambles (the same operation) the bytes of a text with the key word.
inline std::string ScrambleBytes(std::string_view bytes)
{
    std::string out(bytes);
    for (size_t k = 0; k < out.size(); ++k) out[k] = static_cast<char>(out[k] ^ ScrambleKeyWord[k % ScrambleKeyWord.size()]);
    return out;
}

}  // namespace sharedsettings

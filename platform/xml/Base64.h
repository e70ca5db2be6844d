// Base64 with the standard alphabet and "=" padding, as the SOAP runtime's routines.
#pragma once

#include <string>
#include <string_view>

namespace vcl {

// Bytes to Base64 text, without line breaks.
std::string EncodeString(std::string_view bytes);
// Base64 text to bytes; line breaks and blanks inside the text are skipped. Raises
// vcl::EConvertError "Invalid Base64 text" when the text is not Base64.
std::string DecodeString(std::string_view text);

}  // namespace vcl

// The scrambling of the handshake replies of Internet clients: every byte XORed with one key
// byte, then the bytes as base64 text.
#pragma once

#include <string>
#include <string_view>

#include "platform/core/Classes.h"

// Replaces every byte of the stream by that byte XOR the first character of key (the same
// key byte for every byte, whatever the key's length); the stream keeps its length and ends
// positioned at its end. An empty key leaves the bytes as they are.
void XorStream(vcl::TMemoryStream& stream, std::string_view key);

// The base64 text (standard alphabet, "=" padding, no line breaks) of the whole stream, read
// from its start; "" for an empty stream.
std::string MimeEncodeStream(vcl::TMemoryStream& stream);

// The key-derivation library "Sealkit.dll" that the server loads by name from its program
// folder: GetGuid turns the server's per-run key GUID and its fixed tag into the key that
// scrambles the handshake replies of Internet clients. The key is a hash (BLAKE2b) of both,
// so it is the same for the same GUID and tag, and the GUID alone does not give it.
#include <sodium.h>

#include <cstring>

namespace {

constexpr size_t KeyLength = 31;  // hex digits left in the 32-byte buffer, then the zero

}  // namespace

// Writes a zero-terminated text of 31 hexadecimal digits into buffer (32 bytes). A null
// GUID or tag counts as empty; a null buffer gets nothing.
extern "C" __attribute__((visibility("default"))) void GetGuid(const char* keyGuid, const char* tag, char* buffer)
{
    if (!buffer) return;
    const char* guid = keyGuid ? keyGuid : "";
    const char* key = tag ? tag : "";
    if (sodium_init() < 0) {
        buffer[0] = '\0';
        return;
    }
    // The tag, a separator no GUID holds, then the GUID.
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, 16);
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(key), std::strlen(key));
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>("\n"), 1);
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(guid), std::strlen(guid));
    unsigned char digest[16];
    crypto_generichash_final(&state, digest, sizeof digest);
    static const char hex[] = "0123456789ABCDEF";
    for (size_t i = 0; i < KeyLength; ++i) {
        const unsigned char b = digest[i / 2];
        buffer[i] = hex[i % 2 == 0 ? b >> 4 : b & 0x0F];
    }
    buffer[KeyLength] = '\0';
}

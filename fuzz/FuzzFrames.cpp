// Fuzzes what the transport reads from the network: frame reassembly over arbitrary block
// boundaries, expansion of compressed payloads and the call header.
#include <cstddef>
#include <cstdint>
#include <string>

#include "transport/TcpChannel.h"
#include "transport/Zipobj.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    // The first byte picks the block size the stream is cut into.
    const int block = 1 + data[0] % 64;
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    size_t left = size - 1;
    TFrameReassembly state;
    while (left > 0) {
        const int n = static_cast<int>(left < static_cast<size_t>(block) ? left : static_cast<size_t>(block));
        const bool readable = ReadFrames(state, bytes, n, [](bool compressed, char* payload, int length) {
            std::string message(payload, static_cast<size_t>(length));
            try {
                if (compressed) {
                    TDecompress expanded(payload, length);
                    message.assign(expanded.Buffer(), static_cast<size_t>(expanded.Length()));
                }
                size_t bodyOffset = 0;
                TCallHeader header = ReadCallHeader(message.data(), message.size(), bodyOffset);
                if (bodyOffset > message.size()) __builtin_trap();
                if (header.compress == 1) TDecompress body(message.data() + bodyOffset,
                                                           static_cast<int32_t>(message.size() - bodyOffset));
            } catch (const vcl::Exception&) {
            } catch (const std::runtime_error&) {
            }
        });
        if (!readable) break;
        bytes += n;
        left -= static_cast<size_t>(n);
    }
    return 0;
}

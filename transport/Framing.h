// Channel frames and call messages: the format both ends write and the reassembly rules both
// ends follow.
//
// A channel frame is uint16 magic 0xDBB3, uint16 compressed flag, int32 payload length (all
// little-endian) and the payload, which is a CompressedBuffer when the flag is not 0. Every
// payload is one call message: uint32 header length N, an XML call header (one element named
// after the method, with "pin" and "compress"), then the body (a CompressedBuffer when
// compress is 1). Pin -1 marks a push message, pin -2 the server's Error reply.
//
// Nothing here keeps state between calls: a reassembly state belongs to the one thread that
// reads its stream, and every function may run on any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

// ---- Frames -------------------------------------------------------------------------------

constexpr uint16_t FrameMagic = 0xDBB3;
constexpr int FrameHeaderSize = 8;
// The largest payload a receiver accepts. The format has no bound; a header announcing more
// (or a negative length) ends that connection instead of being allocated.
constexpr int32_t MaxFramePayload = 256 * 1024 * 1024;
// After a frame is delivered, its reassembly buffer is kept for the next frame only up to this
// capacity; a larger one is freed.
constexpr size_t MaxKeptBodyBuffer = 64 * 1024;
// A body still missing at least this many bytes may be received straight into its buffer
// (BodyRoom) instead of through a receive block and a copy, at most BodyRoomStep at a time, so
// that the buffer's memory is used only as bytes really arrive.
constexpr int32_t MinBodyRoom = 64 * 1024;
constexpr size_t BodyRoomStep = 4 * 1024 * 1024;

// The frame body being received.
struct TFrameBodyState {
    bool inBody = false;
    bool compressed = false;
    int32_t length = 0;
    // Grows to length as bytes arrive, or ahead of them by the room BodyRoom made; its first
    // received bytes are the payload so far.
    std::string buffer;
    int32_t received = 0;
};

// Reassembly state of one byte stream: the header being collected, the body, and what waits
// at a frame boundary.
struct TFrameReassembly {
    uint8_t header[FrameHeaderSize] = {};
    int32_t headerCount = 0;
    TFrameBodyState body;
    // A complete header whose frame was not taken yet (body.length and body.compressed hold
    // it), and the bytes received after it.
    bool waiting = false;
    std::string pending;
    size_t pendingAt = 0;  // where in pending its bytes not read yet begin

    void Reset();
};

using TFrameDelivery = std::function<void(bool compressed, char* payload, int length)>;
// The same, with the payload in its own string, which the handler may take.
using TFramePayloadDelivery = std::function<void(bool compressed, std::string& payload)>;
// Whether a frame of that announced length may be read now.
using TFrameAdmission = std::function<bool(int32_t length)>;

enum class TFrameRead {
    Read,        // everything given was read
    Waiting,     // a frame waits at its boundary: read again (with no bytes) once it may go on
    Unreadable,  // a header announced a negative or oversized length: the stream cannot go on
};

// Cuts one received block into frames. For every complete payload calls
// deliver(compressed, data, length); the bytes live only during the call. An 8-byte group
// that does not start with the magic is dropped. When admit refuses a frame, the rest of the
// block is kept in the state and Waiting given; a later call (with more bytes or none) asks
// again first.
TFrameRead ReadFrames(TFrameReassembly& state, const char* data, int length, const TFrameAdmission& admit,
                      const TFrameDelivery& deliver);
// The same, handing every payload over in the string that received it (see below).
TFrameRead ReadFrames(TFrameReassembly& state, const char* data, int length, const TFrameAdmission& admit,
                      const TFramePayloadDelivery& deliver);
// Every frame admitted; false when the stream is unreadable.
bool ReadFrames(TFrameReassembly& state, const char* data, int length, const TFrameDelivery& deliver);
// The same, handing every payload over in the string that received it. Bytes that were received
// straight into the body's room (BodyRoom) are given as they lie there and are not copied.
bool ReadFrames(TFrameReassembly& state, const char* data, int length, const TFramePayloadDelivery& deliver);
// Where the next bytes of the body being received may go, when it still misses at least
// MinBodyRoom bytes: the body's buffer is given the capacity of its whole length at once, and
// the room is the next part not yet received, at most BodyRoomStep. Receive into it, then give
// those bytes to ReadFrames as they lie. Empty otherwise.
std::span<char> BodyRoom(TFrameReassembly& state);

// The 8 header bytes of a frame.
void WriteFrameHeader(char* into, bool compressed, int32_t length);

// ---- Call messages ------------------------------------------------------------------------

constexpr int32_t PushPin = -1;
constexpr int32_t ErrorPin = -2;

// The pin after a given one: the counter goes up by 1, 2147483647 is followed by
// -2147483648, and a negative pin by 0.
constexpr int32_t NextPin(int32_t pin)
{
    return pin < 0 ? 0 : (pin == INT32_MAX ? INT32_MIN : pin + 1);
}

struct TCallHeader {
    std::string method;
    int32_t pin = 0;
    int32_t compress = 0;
};

// The head of a call message: uint32 header length and the header built in an XML document.
// Raises vcl::Exception "The method name is not an XML name: <name>" for a method name that
// cannot name the header element.
std::string BuildCallHead(std::string_view method, int32_t pin, int32_t compress);
// The whole call message: the head, then the body.
std::string BuildCallMessage(std::string_view method, int32_t pin, int32_t compress, std::string_view body);
// Reads the header of a call message; raises vcl::Exception (the parser's or the integer
// conversion's) when it is not readable, and a plain std::runtime_error when the length
// field itself is missing or points past the message. bodyOffset gets where the body begins.
TCallHeader ReadCallHeader(const char* message, size_t length, size_t& bodyOffset);
// The method name of a call message as ReadCallHeader reads it, from the bytes given alone (the
// start of the message may do), without building a document: the name of the header's element,
// past what the parser passes over before it (vcl::XmlRootStart). Empty when that cannot be
// told from these bytes; a header the parser reads otherwise, or refuses, is not told apart.
std::string_view PeekCallMethod(const char* message, size_t length);
// Whether the body of a call message is compressed (its header's compress is 1), as
// ReadCallHeader reads it, and where the body begins; raises as it does. A header ending as
// BuildCallHead writes it is read from its last bytes alone, without the rest of it: a header
// the parser reads ends with its last attribute.
bool IsCallBodyCompressed(const char* message, size_t length, size_t& bodyOffset);

// The reason a server gives a connection its connection bounds refused, answering its first
// call; the client proxy then does not connect again at once.
extern const char* const TextTooManyConnections;

// The fault of a reply that would not fit in a frame; the adapter answers it in place of such
// a reply, and the data service in its own reply layout.
extern const char* const TextReplyTooLarge;

// "<fault message='...'/>" with the text escaped for the attribute.
std::string FaultBody(std::string_view message);
// The same with the uint32 length prefix that faults made by the client carry.
std::string PrefixedFault(std::string_view message);

// The stated expanded length of a CompressedBuffer, or -1 when it is too short to say.
int32_t StatedLength(const char* compressed, size_t length);

// ---- Shared helpers -----------------------------------------------------------------------

uint32_t ReadUInt32LE(const char* at);
void AppendUInt32LE(std::string& into, uint32_t value);
// A body as the handler or the caller means it: expanded when compress is 1 (raises EZipError
// when it cannot be), unchanged otherwise.
std::string ExpandBody(int32_t compress, const char* data, size_t length);
// A body as it travels: a CompressedBuffer when compress is 1, unchanged otherwise.
std::string CompressBody(int32_t compress, std::string body);

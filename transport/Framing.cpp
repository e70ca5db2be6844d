#include "transport/Framing.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "platform/core/SysUtils.h"
#include "platform/xml/XMLDoc.h"
#include "transport/Zipobj.h"

namespace {

const char* const TextBadMethodName = "The method name is not an XML name: ";

// A body buffer starts this large at most and grows only as bytes really arrive.
constexpr int32_t InitialBodyReserve = 16 * 1024 * 1024;

}  // namespace

const char* const TextReplyTooLarge = "The reply is larger than a frame may carry";
const char* const TextTooManyConnections = "服务器的连接数已达上限,请稍后再试。";

uint32_t ReadUInt32LE(const char* at)
{
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(static_cast<unsigned char>(at[i])) << (8 * i);
    return value;
}

void AppendUInt32LE(std::string& into, uint32_t value)
{
    for (int i = 0; i < 4; ++i) into.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

std::string ExpandBody(int32_t compress, const char* data, size_t length)
{
    if (compress != 1) return std::string(data, length);
    TDecompress expanded(data, static_cast<int32_t>(length));
    return expanded.Take();
}

std::string CompressBody(int32_t compress, std::string body)
{
    if (compress != 1) return body;
    return TCompress(body.data(), static_cast<int32_t>(body.size())).Take();
}

void TFrameReassembly::Reset()
{
    std::memset(header, 0, sizeof header);
    headerCount = 0;
    body = TFrameBodyState{};
    waiting = false;
    pending.clear();
    pendingAt = 0;
}

void WriteFrameHeader(char* into, bool compressed, int32_t length)
{
    into[0] = static_cast<char>(FrameMagic & 0xFF);
    into[1] = static_cast<char>(FrameMagic >> 8);
    into[2] = compressed ? 1 : 0;
    into[3] = 0;
    const uint32_t n = static_cast<uint32_t>(length);
    for (int i = 0; i < 4; ++i) into[4 + i] = static_cast<char>((n >> (8 * i)) & 0xFF);
}

int32_t StatedLength(const char* compressed, size_t length)
{
    return length < 4 ? -1 : static_cast<int32_t>(ReadUInt32LE(compressed));
}

namespace {

// Adds received payload bytes to the body: into the room that BodyRoom made (where they may
// have been received already), and what does not fit there at the end.
void putBody(TFrameBodyState& body, const char* data, int length)
{
    if (length <= 0) return;
    const size_t received = static_cast<size_t>(body.received);
    const size_t inRoom = std::min(body.buffer.size() - std::min(body.buffer.size(), received), static_cast<size_t>(length));
    if (inRoom > 0 && body.buffer.data() + received != data) std::memcpy(body.buffer.data() + received, data, inRoom);
    body.buffer.append(data + inRoom, static_cast<size_t>(length) - inRoom);
    body.received += length;
}

TFrameRead readFrames(TFrameReassembly& state, const char* data, int length, const TFrameAdmission& admit,
                      const TFramePayloadDelivery& deliver)
{
    // What was left pending is read where it lies, so that a connection taken a few frames at a
    // time costs no more than one taken at once.
    std::string joined;
    if (!state.pending.empty()) {
        joined = std::move(state.pending);
        const size_t at = state.pendingAt;
        state.pending.clear();
        state.pendingAt = 0;
        if (length > 0) {
            joined.erase(0, at);
            joined.append(data, static_cast<size_t>(length));
            data = joined.data();
            length = static_cast<int>(joined.size());
        } else {
            data = joined.data() + at;
            length = static_cast<int>(joined.size() - at);
        }
    }
    TFrameBodyState& body = state.body;
    for (;;) {
        if (!body.inBody && !state.waiting) {
            if (length <= 0) return TFrameRead::Read;
            const int take = std::min(FrameHeaderSize - state.headerCount, length);
            std::memcpy(state.header + state.headerCount, data, static_cast<size_t>(take));
            state.headerCount += take;
            data += take;
            length -= take;
            if (state.headerCount < FrameHeaderSize) return TFrameRead::Read;

            const uint16_t magic = static_cast<uint16_t>(state.header[0] | (state.header[1] << 8));
            const uint16_t flag = static_cast<uint16_t>(state.header[2] | (state.header[3] << 8));
            const int32_t announced = static_cast<int32_t>(ReadUInt32LE(reinterpret_cast<const char*>(state.header + 4)));
            std::memset(state.header, 0, sizeof state.header);
            state.headerCount = 0;
            if (magic != FrameMagic) continue;  // dropped: read on in steps of 8 bytes
            if (announced < 0 || announced > MaxFramePayload) return TFrameRead::Unreadable;
            body.compressed = flag != 0;
            body.length = announced;
            state.waiting = true;
        }
        if (state.waiting) {
            if (admit && !admit(body.length)) {
                if (!joined.empty()) {
                    // What was pending is read in joined: the rest stays there.
                    state.pendingAt = static_cast<size_t>(data - joined.data());
                    state.pending = std::move(joined);
                } else {
                    state.pending.assign(data, static_cast<size_t>(std::max(length, 0)));
                }
                if (state.pendingAt == state.pending.size()) {
                    state.pending.clear();
                    state.pendingAt = 0;
                }
                return TFrameRead::Waiting;
            }
            state.waiting = false;
            body.inBody = true;
            body.buffer.clear();
            if (body.buffer.capacity() < static_cast<size_t>(body.length))
                body.buffer.reserve(static_cast<size_t>(std::min(body.length, InitialBodyReserve)));
            body.received = 0;
        }
        const int missing = body.length - body.received;
        if (length < missing) {
            putBody(body, data, length);
            return TFrameRead::Read;
        }
        putBody(body, data, missing);
        data += missing;
        length -= missing;
        const bool compressed = body.compressed;
        std::string payload = std::move(body.buffer);
        body = TFrameBodyState{};
        deliver(compressed, payload);
        // A small buffer is kept for the next frame; a large one is given back, so an idle
        // connection does not go on holding the memory of the largest frame it ever received.
        if (payload.capacity() <= MaxKeptBodyBuffer) {
            payload.clear();
            body.buffer = std::move(payload);
        }
    }
}

TFramePayloadDelivery asPayloadDelivery(const TFrameDelivery& deliver)
{
    return [&deliver](bool compressed, std::string& payload) {
        deliver(compressed, payload.data(), static_cast<int>(payload.size()));
    };
}

}  // namespace

TFrameRead ReadFrames(TFrameReassembly& state, const char* data, int length, const TFrameAdmission& admit,
                      const TFrameDelivery& deliver)
{
    return readFrames(state, data, length, admit, asPayloadDelivery(deliver));
}

TFrameRead ReadFrames(TFrameReassembly& state, const char* data, int length, const TFrameAdmission& admit,
                      const TFramePayloadDelivery& deliver)
{
    return readFrames(state, data, length, admit, deliver);
}

bool ReadFrames(TFrameReassembly& state, const char* data, int length, const TFrameDelivery& deliver)
{
    return readFrames(state, data, length, nullptr, asPayloadDelivery(deliver)) != TFrameRead::Unreadable;
}

bool ReadFrames(TFrameReassembly& state, const char* data, int length, const TFramePayloadDelivery& deliver)
{
    return readFrames(state, data, length, nullptr, deliver) != TFrameRead::Unreadable;
}

std::span<char> BodyRoom(TFrameReassembly& state)
{
    TFrameBodyState& body = state.body;
    if (!body.inBody || body.length - body.received < MinBodyRoom) return {};
    const size_t length = static_cast<size_t>(body.length);
    if (body.buffer.capacity() < length) {
        // One buffer of exactly the frame's size, the bytes so far at its start (a string's
        // own growth would round a large one up). Its pages are taken only as they are filled.
        std::string whole;
        whole.reserve(length);
        whole.append(body.buffer);
        body.buffer = std::move(whole);
    }
    const size_t received = static_cast<size_t>(body.received);
    const size_t end = std::min(length, received + BodyRoomStep);
    if (body.buffer.size() < end) body.buffer.resize(end);
    return {body.buffer.data() + received, end - received};
}

// ---- Call messages ------------------------------------------------------------------------

namespace {

// A decimal integer as the strict conversion reads it, written only with an optional minus sign
// and digits, so that an XML parser would give the same text.
bool plainInteger(std::string_view text)
{
    if (!text.empty() && text.front() == '-') text.remove_prefix(1);
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The text between prefix and the next '"', when text starts with prefix; moves text past
// the closing quote.
bool takeQuoted(std::string_view& text, std::string_view prefix, std::string_view& value)
{
    if (text.substr(0, prefix.size()) != prefix) return false;
    text.remove_prefix(prefix.size());
    const size_t end = text.find('"');
    if (end == std::string_view::npos) return false;
    value = text.substr(0, end);
    text.remove_prefix(end + 1);
    return true;
}

// Reads a header laid out exactly as BuildCallHead writes it, <Name pin="N" compress="C"/>
// with plain integers, without building a document: what an XML parser would read from that
// text. False for any other layout, which the parser then reads.
bool readWrittenHeader(std::string_view text, TCallHeader& header)
{
    if (text.size() < 4 || text.front() != '<' || text.substr(text.size() - 3) != "\"/>") return false;
    const size_t space = text.find(' ');
    if (space == std::string_view::npos) return false;
    const std::string_view name = text.substr(1, space - 1);
    std::string_view rest = text.substr(space);
    std::string_view pin, compress;
    if (!takeQuoted(rest, " pin=\"", pin) || !takeQuoted(rest, " compress=\"", compress) || rest != "/>") return false;
    if (!plainInteger(pin) || !plainInteger(compress) || !vcl::IsXmlName(name)) return false;
    header.method.assign(name);
    header.pin = vcl::StrToInt(pin);
    header.compress = vcl::StrToInt(compress);
    return true;
}

}  // namespace

std::string BuildCallHead(std::string_view method, int32_t pin, int32_t compress)
{
    // A name that is not an XML name would make a header the peer cannot read; the server
    // answers that with its Error reply, which fails every call waiting on the connection.
    if (!vcl::IsXmlName(method)) throw vcl::Exception(TextBadMethodName + std::string(method));
    // The text the platform's XML document gives for this one element with its two
    // attributes (an XML name and two integers need no escaping), written directly: every
    // call and reply has one.
    std::string header;
    header.reserve(40 + method.size());
    header.append("<").append(method).append(" pin=\"").append(std::to_string(pin));
    header.append("\" compress=\"").append(std::to_string(compress)).append("\"/>");
    std::string head;
    head.reserve(4 + header.size());
    AppendUInt32LE(head, static_cast<uint32_t>(header.size()));
    return head + header;
}

std::string BuildCallMessage(std::string_view method, int32_t pin, int32_t compress, std::string_view body)
{
    std::string message = BuildCallHead(method, pin, compress);
    message.append(body.data(), body.size());
    return message;
}

TCallHeader ReadCallHeader(const char* message, size_t length, size_t& bodyOffset)
{
    if (length < 4) throw std::runtime_error("call message shorter than its length field");
    const uint32_t n = ReadUInt32LE(message);
    if (n > length - 4) throw std::runtime_error("call header longer than its message");
    TCallHeader header;
    bodyOffset = 4 + n;
    if (readWrittenHeader(std::string_view(message + 4, n), header)) return header;
    vcl::TXMLDocument doc;
    doc.LoadFromXML(std::string_view(message + 4, n));
    vcl::TXMLNode root = doc.ChildNodes().First();
    header.method = root.NodeName();
    header.pin = vcl::StrToInt(root.AttributeText("pin"));
    header.compress = vcl::StrToInt(root.AttributeText("compress"));
    return header;
}

std::string_view PeekCallMethod(const char* message, size_t length)
{
    if (length < 5) return {};
    const uint32_t n = ReadUInt32LE(message);
    const std::string_view header(message + 4, std::min<size_t>(n, length - 4));
    const size_t at = vcl::XmlRootStart(header);
    if (at == std::string_view::npos) return {};
    const size_t end = header.find_first_of(" \t\r\n/>", at + 1);
    if (end == std::string_view::npos) return {};
    const std::string_view name = header.substr(at + 1, end - at - 1);
    return vcl::IsXmlName(name) ? name : std::string_view();
}

bool IsCallBodyCompressed(const char* message, size_t length, size_t& bodyOffset)
{
    if (length >= 4) {
        const uint32_t n = ReadUInt32LE(message);
        if (n <= length - 4) {
            const std::string_view header(message + 4, n);
            bodyOffset = 4 + n;
            if (header.ends_with(" compress=\"0\"/>")) return false;
            if (header.ends_with(" compress=\"1\"/>")) return true;
        }
    }
    return ReadCallHeader(message, length, bodyOffset).compress == 1;
}

std::string FaultBody(std::string_view message)
{
    return "<fault message='" + vcl::XmlEscapeAttribute(message) + "'/>";
}

std::string PrefixedFault(std::string_view message)
{
    const std::string text = FaultBody(message);
    std::string out;
    AppendUInt32LE(out, static_cast<uint32_t>(text.size()));
    return out + text;
}


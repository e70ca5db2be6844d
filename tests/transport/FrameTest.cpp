#include <gtest/gtest.h>

#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "Loopback.h"
#include "platform/xml/XMLDoc.h"
#include "transport/TcpChannel.h"

using loopback::Frame;
using loopback::Header;

namespace {

struct Delivered {
    bool compressed;
    std::string payload;
    bool operator==(const Delivered&) const = default;
};

// Feeds the stream in blocks of the given sizes (the last size repeats).
std::vector<Delivered> feed(const std::string& stream, std::vector<int> blocks, bool* readable = nullptr)
{
    TFrameReassembly state;
    std::vector<Delivered> out;
    size_t at = 0, b = 0;
    bool ok = true;
    while (at < stream.size() && ok) {
        int n = std::min<int>(blocks[std::min(b++, blocks.size() - 1)], static_cast<int>(stream.size() - at));
        ok = ReadFrames(state, stream.data() + at, n,
                        [&](bool c, char* p, int len) { out.push_back({c, std::string(p, static_cast<size_t>(len))}); });
        at += static_cast<size_t>(n);
    }
    if (readable) *readable = ok;
    return out;
}

}  // namespace

TEST(ChannelFrame, HeaderLayoutIsMagicFlagAndLengthLittleEndian)
{
    const std::string f = Frame("abc", true);
    EXPECT_EQ(f.substr(0, 8), std::string("\xB3\xDB\x01\x00\x03\x00\x00\x00", 8));
    EXPECT_EQ(f.substr(8), "abc");
}

TEST(ChannelFrame, ReassemblesWhateverTheBlockSizes)
{
    const std::string stream = Frame("first") + Frame("") + Frame(std::string(20000, 'z'), true) + Frame("last");
    const std::vector<Delivered> expected = {
        {false, "first"}, {false, ""}, {true, std::string(20000, 'z')}, {false, "last"}};
    const std::vector<std::vector<int>> splits = {{1}, {3, 5}, {7}, {8192}, {static_cast<int>(stream.size())}};
    for (const auto& blocks : splits) {
        SCOPED_TRACE(blocks.front());
        EXPECT_EQ(feed(stream, blocks), expected);
    }
}

TEST(ChannelFrame, GarbageIsSkippedInStepsOfEight)
{
    // Eight bytes of garbage before a frame: dropped as one group, the frame is read.
    EXPECT_EQ(feed("GARBAGE!" + Frame("ok"), {5}), (std::vector<Delivered>{{false, "ok"}}));
    // Garbage of another length misaligns the stream: nothing is read until a group of
    // eight happens to start with the magic again (here 3 + 12 + 1 bytes later).
    const std::string misaligned = "abc" + Frame("lost") + "1" + Frame("found");
    EXPECT_EQ(feed(misaligned, {64}), (std::vector<Delivered>{{false, "found"}}));
}

TEST(ChannelFrame, NegativeOrOversizedLengthMakesTheStreamUnreadable)
{
    for (int32_t length : {-1, INT32_MIN, MaxFramePayload + 1}) {
        bool readable = true;
        EXPECT_TRUE(feed(Frame("before") + Header(FrameMagic, 0, length) + Frame("after"), {1}, &readable).size() == 1);
        EXPECT_FALSE(readable);
    }
    bool readable = false;
    feed(Header(FrameMagic, 0, MaxFramePayload), {8}, &readable);
    EXPECT_TRUE(readable);  // the ceiling itself is accepted
}

TEST(CallMessage, HeaderIsReadByNameAndAttributesWhateverTheLayout)
{
    const std::string built = BuildCallMessage("DataQuery", 7, 1, "body");
    EXPECT_EQ(built.substr(4, built.size() - 8), R"(<DataQuery pin="7" compress="1"/>)");
    const std::string header = "\n  <Echo  compress='0' pin='-2147483648' ></Echo>  ";
    std::string message(4, '\0');
    message[0] = static_cast<char>(header.size());
    message += header + "tail";
    size_t offset = 0;
    TCallHeader h = ReadCallHeader(message.data(), message.size(), offset);
    EXPECT_EQ(h.method, "Echo");
    EXPECT_EQ(h.pin, INT32_MIN);
    EXPECT_EQ(h.compress, 0);
    EXPECT_EQ(message.substr(offset), "tail");
}

// Headers are written and read without a document on the common path; what goes out is the
// document's text, and what comes in reads as a parser reads it.
TEST(CallMessage, WrittenHeadersAreTheDocumentsTextAndReadAsAParserReadsThem)
{
    for (const char* method : {"DataQuery", "Error", "accept", "Data_Query.v2"}) {
        for (int32_t pin : {0, 7, -1, -2, INT32_MAX, INT32_MIN}) {
            for (int32_t compress : {0, 1, -5}) {
                vcl::TXMLDocument doc;
                vcl::TXMLNode root = doc.AddChild(method);
                root.SetAttribute("pin", std::to_string(pin));
                root.SetAttribute("compress", std::to_string(compress));
                const std::string head = BuildCallHead(method, pin, compress);
                ASSERT_EQ(head.substr(4), doc.XML()) << method << " " << pin;
                size_t offset = 0;
                const std::string message = head + "body";
                const TCallHeader h = ReadCallHeader(message.data(), message.size(), offset);
                EXPECT_EQ(h.method, method);
                EXPECT_EQ(h.pin, pin);
                EXPECT_EQ(h.compress, compress);
                EXPECT_EQ(message.substr(offset), "body");
            }
        }
    }
    // Texts of the written shape that a parser refuses or reads otherwise.
    auto message = [](const std::string& header) {
        std::string m(4, '\0');
        m[0] = static_cast<char>(header.size());
        return m + header;
    };
    size_t offset = 0;
    for (const char* refused : {R"(<1st pin="1" compress="0"/>)", R"(<A pin="2147483648" compress="0"/>)",
                                R"(<A pin="" compress="0"/>)", R"(<A pin="1" compress="0"/>x)"}) {
        const std::string m = message(refused);
        EXPECT_THROW(ReadCallHeader(m.data(), m.size(), offset), vcl::Exception) << refused;
    }
    const std::string spaced = message(R"(<A pin=" 3" compress="0"/>)");
    EXPECT_EQ(ReadCallHeader(spaced.data(), spaced.size(), offset).pin, 3) << "leading blanks convert, as before";
    const std::string entity = message(R"(<A pin="&#52;" compress="0"/>)");
    EXPECT_EQ(ReadCallHeader(entity.data(), entity.size(), offset).pin, 4);
}

// Whether a body is compressed is read from a written header's last bytes; it is what the
// header reads, whatever its layout.
TEST(CallMessage, WhetherTheBodyIsCompressedIsWhatTheHeaderReads)
{
    for (const char* header :
         {R"(<A pin="1" compress="0"/>)", R"(<A pin="1" compress="1"/>)", R"(<A pin="1" compress="01"/>)",
          R"(<A pin="1" compress="-1"/>)", R"(<A compress="1" pin="1"/>)", R"(<A pin="1" compress='1'/>)",
          R"(<A a=' compress="0"' pin="1" compress="1"/>)", R"(<A pin="1" a=' compress="1"/>' compress="0" />)",
          R"(<A pin="1" compress="1"></A>)", "<A pin=\"1\"\ncompress=\"1\"/>"}) {
        std::string message(4, '\0');
        message[0] = static_cast<char>(std::string_view(header).size());
        message += std::string(header) + "body";
        size_t read = 0, offset = 0;
        const bool compressed = ReadCallHeader(message.data(), message.size(), read).compress == 1;
        EXPECT_EQ(IsCallBodyCompressed(message.data(), message.size(), offset), compressed) << header;
        EXPECT_EQ(offset, read) << header;
    }
    const std::string cut = std::string("\x40\0\0\0", 4) + R"(<A pin="1" compress="0"/>)";
    size_t offset = 0;
    EXPECT_THROW(IsCallBodyCompressed(cut.data(), cut.size(), offset), std::runtime_error);
}

// The method a call is put in line by as it arrives, read from the start of its header alone,
// is the one the parser reads, whatever the parser passes over before the element; where the
// start cannot tell, nothing is read.
TEST(CallMessage, TheMethodReadFromTheStartIsTheOneTheParserReads)
{
    const struct {
        const char* name;
        std::string header;
        bool told;
    } cases[] = {
        {"as written", R"(<ExecSQL pin="1" compress="0"/>)", true},
        {"attributes in another order", "<ExecSQL compress='0' pin='1'/>", true},
        {"an end tag", "<ExecSQL pin='1' compress='0'></ExecSQL>", true},
        {"white space before", " \r\n\t<ExecSQL pin='1' compress='0'/>", true},
        {"an XML declaration", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ExecSQL pin='1' compress='0'/>", true},
        {"a byte-order mark", "\xEF\xBB\xBF<ExecSQL pin='1' compress='0'/>", true},
        {"a processing instruction", "<?pi x > y?>\n<ExecSQL pin='1' compress='0'/>", true},
        {"a document type", "<!DOCTYPE ExecSQL><ExecSQL pin='1' compress='0'/>", true},
        {"a document type with a literal", "<!DOCTYPE ExecSQL SYSTEM \"a>b.dtd\"> <ExecSQL pin='1' compress='0'/>", true},
        {"all of them", "\xEF\xBB\xBF<?xml version='1.0'?>\n<!DOCTYPE X>\n<?p?><ExecSQL\npin='1' compress='0'/>", true},
        {"a comment before", "<!-- <CommitTrans/> --><ExecSQL pin='1' compress='0'/>", false},
        {"a document type with a subset", "<!DOCTYPE X [<!ENTITY e 'v'>]><ExecSQL pin='1' compress='0'/>", false},
        {"text before", "x<ExecSQL pin='1' compress='0'/>", false},
        {"cut short", "<ExecSQL", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string message(4, '\0');
        message[0] = static_cast<char>(c.header.size());
        message += c.header + "body";
        const std::string_view peeked = PeekCallMethod(message.data(), message.size());
        EXPECT_EQ(!peeked.empty(), c.told) << peeked;
        size_t offset = 0;
        std::string read;
        try {
            read = ReadCallHeader(message.data(), message.size(), offset).method;
        } catch (const std::exception&) {
            read = "(refused)";
        }
        if (!peeked.empty()) {
            EXPECT_EQ(peeked, read);
        }
        // The start of the message is enough.
        EXPECT_EQ(PeekCallMethod(message.data(), 4 + c.header.size()), peeked);
    }
}

TEST(CallMessage, UnreadableHeadersFail)
{
    auto message = [](const std::string& header, uint32_t n) {
        std::string m(4, '\0');
        for (int i = 0; i < 4; ++i) m[static_cast<size_t>(i)] = static_cast<char>((n >> (8 * i)) & 0xFF);
        return m + header;
    };
    size_t offset = 0;
    const std::string noPin = R"(<A compress="0"/>)";
    const std::string badPin = R"(<A pin="x" compress="0"/>)";
    EXPECT_THROW(ReadCallHeader("ab", 2, offset), std::runtime_error);
    const std::string tooLong = message("<A/>", 100);
    EXPECT_THROW(ReadCallHeader(tooLong.data(), tooLong.size(), offset), std::runtime_error);
    for (const std::string& m : {message("not xml", 7), message(noPin, static_cast<uint32_t>(noPin.size())),
                                 message(badPin, static_cast<uint32_t>(badPin.size()))}) {
        EXPECT_THROW(ReadCallHeader(m.data(), m.size(), offset), vcl::Exception);
    }
}

TEST(Pins, RunUpWrapOnceThroughTheMinimumAndRestartAtZero)
{
    const std::pair<int32_t, int32_t> steps[] = {
        {0, 1}, {1, 2}, {2147483646, 2147483647}, {2147483647, INT32_MIN}, {INT32_MIN, 0}, {-1, 0}, {-2, 0}};
    for (auto [pin, next] : steps) EXPECT_EQ(NextPin(pin), next) << pin;
}

TEST(Faults, MessagesAreEscapedAndClientFaultsCarryTheirLength)
{
    EXPECT_EQ(FaultBody("a'b<c&d"), "<fault message='a&apos;b&lt;c&amp;d'/>");
    const std::string prefixed = PrefixedFault("系统与服务器的连接被中断");
    const std::string text = "<fault message='系统与服务器的连接被中断'/>";
    ASSERT_EQ(prefixed.size(), 4 + text.size());
    EXPECT_EQ(static_cast<unsigned char>(prefixed[0]), text.size());  // UTF-8 bytes, not characters
    EXPECT_EQ(prefixed.substr(4), text);
}

TEST(ChannelFrame, ALargeFramesBufferIsGivenBackOnceDelivered)
{
    TFrameReassembly state;
    size_t delivered = 0;
    auto deliver = [&](bool, char*, int length) { delivered += static_cast<size_t>(length); };
    const std::string large = Frame(std::string(1 << 20, 'L'));
    ASSERT_TRUE(ReadFrames(state, large.data(), static_cast<int>(large.size()), deliver));
    EXPECT_EQ(delivered, 1u << 20);
    EXPECT_LE(state.body.buffer.capacity(), MaxKeptBodyBuffer);
    // Mid-way through the next large frame the buffer holds what arrived so far, not more
    // than the frame.
    ASSERT_TRUE(ReadFrames(state, large.data(), 4096, deliver));
    EXPECT_LE(state.body.buffer.capacity(), static_cast<size_t>(1 << 20));
}

// A large body is received straight into the buffer that keeps it, in pieces as large as what
// is left of it (up to a step), and that buffer is what is delivered; a small frame behind it
// is read from an ordinary block.
TEST(ChannelFrame, ALargeBodyIsReceivedInPlaceAndDeliveredInTheBufferThatReceivedIt)
{
    std::string payload(BodyRoomStep + 300000, '\0');
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7 + i / 4096);
    const std::string stream = Frame(payload) + Frame("next");
    TFrameReassembly state;
    std::vector<Delivered> out;
    const char* deliveredAt = nullptr;
    size_t deliveredCapacity = 0;
    auto deliver = [&](bool c, std::string& p) {
        if (p.size() == payload.size()) {
            deliveredAt = p.data();
            deliveredCapacity = p.capacity();
        }
        out.push_back({c, p});
    };
    // The first block brings the header and a little of the body, as a receive block would.
    size_t at = 1000;
    ASSERT_TRUE(ReadFrames(state, stream.data(), static_cast<int>(at), deliver));
    const char* buffer = nullptr;
    int rooms = 0;
    while (at < stream.size()) {
        std::span<char> room = BodyRoom(state);
        size_t n = std::min<size_t>(8192, stream.size() - at);
        const char* data = stream.data() + at;
        if (!room.empty()) {
            ++rooms;
            EXPECT_LE(room.size(), BodyRoomStep);
            EXPECT_LE(state.body.buffer.size(), static_cast<size_t>(state.body.received) + BodyRoomStep);
            if (!buffer) buffer = room.data() - state.body.received;
            EXPECT_EQ(room.data(), buffer + state.body.received) << "one buffer for the whole body";
            // Some of the room, as a receive gives what has arrived.
            n = std::min(room.size(), rooms % 2 ? room.size() : size_t{70000});
            std::memcpy(room.data(), data, n);
            data = room.data();
        }
        ASSERT_TRUE(ReadFrames(state, data, static_cast<int>(n), deliver));
        at += n;
    }
    ASSERT_EQ(out.size(), 2u);
    EXPECT_TRUE(out[0] == (Delivered{false, payload}));
    EXPECT_TRUE(out[1] == (Delivered{false, "next"}));
    EXPECT_GT(rooms, 2);
    EXPECT_EQ(deliveredAt, buffer) << "the payload is delivered where it was received";
    EXPECT_EQ(deliveredCapacity, payload.size()) << "sized once, to the frame";
    EXPECT_TRUE(BodyRoom(state).empty());
}

// A frame that announces the most a frame may carry and sends little takes memory only for
// what arrives.
TEST(ChannelFrame, TheRoomOfALargeBodyGrowsOnlyAsItsBytesArrive)
{
    TFrameReassembly state;
    const std::string header = Header(FrameMagic, 0, MaxFramePayload);
    ASSERT_TRUE(ReadFrames(state, header.data(), FrameHeaderSize, [](bool, std::string&) {}));
    std::span<char> room = BodyRoom(state);
    ASSERT_EQ(room.size(), BodyRoomStep);
    std::memset(room.data(), 'x', 5000);
    ASSERT_TRUE(ReadFrames(state, room.data(), 5000, [](bool, std::string&) {}));
    room = BodyRoom(state);
    EXPECT_EQ(room.size(), BodyRoomStep);
    EXPECT_EQ(state.body.buffer.size(), 5000 + BodyRoomStep);
}

TEST(CallMessage, AMethodNameThatIsNoXmlNameIsRefused)
{
    for (const char* name : {"", "has space", "<Echo", "a/b", "1st"}) EXPECT_THROW(BuildCallHead(name, 1, 0), vcl::Exception) << name;
    EXPECT_NO_THROW(BuildCallHead("Data_Query.v2", 1, 0));
}

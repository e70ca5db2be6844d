// The scrambling of Internet clients' replies.
#include <gtest/gtest.h>

#include "server/Mimeb64.h"

namespace {

void Fill(vcl::TMemoryStream& stream, const std::string& bytes)
{
    stream.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
}

}  // namespace

TEST(Mimeb64, EncodesTheWholeStreamFromItsStart)
{
    struct Case {
        std::string bytes;
        std::string text;
    } cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
        {std::string("\xFF\xFE\x00\x3E\x3F", 5), "//4APj8="},
    };
    for (const Case& c : cases) {
        vcl::TMemoryStream stream;
        Fill(stream, c.bytes);
        stream.Seek(0, vcl::soEnd);  // read from the start whatever the position
        EXPECT_EQ(MimeEncodeStream(stream), c.text) << c.bytes;
    }
    vcl::TMemoryStream longer;
    Fill(longer, std::string(100, 'a'));
    const std::string text = MimeEncodeStream(longer);
    EXPECT_EQ(text.size(), 136u);
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << "no line breaks";
}

TEST(Mimeb64, XorUsesTheKeysFirstCharacterForEveryByte)
{
    vcl::TMemoryStream stream;
    Fill(stream, "Accepted=T\r\n");
    XorStream(stream, "Kxyz");
    EXPECT_EQ(stream.Position(), stream.Size());
    std::string bytes = stream.DataString();
    ASSERT_EQ(bytes.size(), 12u);
    for (size_t i = 0; i < bytes.size(); ++i) EXPECT_EQ(bytes[i] ^ 'K', "Accepted=T\r\n"[i]) << i;

    vcl::TMemoryStream same;
    Fill(same, "Accepted=T\r\n");
    XorStream(same, "K");
    EXPECT_EQ(same.DataString(), bytes);
    XorStream(same, "K");
    EXPECT_EQ(same.DataString(), "Accepted=T\r\n");
}

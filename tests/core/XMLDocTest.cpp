/*
 * Exercises the XML wrapper and the Base64 codec that together carry data inside XML text.
 * Documents are built and written, or parsed and then read through nodes and position-based child
 * lists, while malformed input must raise an error. The Base64 cases cover the padding forms,
 * embedded line breaks and strict refusal of bad text.
 */
#include <gtest/gtest.h>

#include <utility>

#include "platform/xml/Base64.h"
#include "platform/xml/XMLDoc.h"

using namespace vcl;

TEST(TXMLDocument, BuildsWithoutDeclarationAndAttributesInOrder)
{
    TXMLDocument doc;
    TXMLNode root = doc.AddChild("DataQuery");
    root.SetAttribute("pin", "12");
    root.SetAttribute("compress", "0");
    EXPECT_EQ(doc.XML(), R"(<DataQuery pin="12" compress="0"/>)");
}

TEST(TXMLDocument, AttributeTextRoundTripsQuotesMarkupAndLineBreaks)
{
    // A parser turns raw line breaks and tabs in an attribute into spaces, so the writer has to
    // emit them as character references for this text to come back unchanged.
    const std::string sql = "select '<a>' & \"b\"\r\nfrom t\twhere x='中文'";
    TXMLDocument out;
    out.AddChild("request").AddChild("datatable").SetAttribute("sql", sql);
    TXMLDocument in;
    in.LoadFromXML(out.XML());
    EXPECT_EQ(in.DocumentElement().ChildNodes()[0].AttributeText("sql"), sql);
}

TEST(TXMLDocument, ReadsByPositionWithCDataAndMissingAttributes)
{
    TXMLDocument doc;
    doc.LoadFromXML("<request token='-5'><datatable a='1'><![CDATA[QUJD\r\nREVG]]></datatable><x/></request>\n");
    TXMLNode root = doc.DocumentElement();
    EXPECT_EQ(root.NodeName(), "request");
    EXPECT_EQ(root.ChildNodes().Count(), 2);
    TXMLNode item = root.ChildNodes()[0];
    EXPECT_EQ(item.ChildNodes().First().NodeType(), TNodeType::ntCData);
    // The two Base64 groups decode to ABC and DEF; the line break between them is skipped.
    EXPECT_EQ(DecodeString(item.ChildNodes().First().NodeValue()), "ABCDEF");
    EXPECT_FALSE(item.Attribute("b").has_value());
    // AttributeText gives an empty string for a missing attribute, so only Attribute can tell
    // missing from empty.
    EXPECT_EQ(item.AttributeText("b"), "");
    EXPECT_THROW(root.ChildNodes()[2], EListError);
}

TEST(TXMLDocument, RejectsTextThatIsNotXml)
{
    TXMLDocument doc;
    for (const char* bad : {"", "not xml", "<a><b></a>", "<a><b x='1' x='2'/></a>", "<a/><b/>", "<a/>tail"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(doc.LoadFromXML(bad), EDOMParseError);
        // A failed load leaves the document empty, with no partial tree behind.
        EXPECT_TRUE(doc.IsEmpty());
    }
}

TEST(TXMLDocument, ADuplicateAttributeIsFoundOnLargeElementsToo)
{
    for (int count : {3, 17, 2000}) {
        // The tag is left open so that each use below can close it or append one more attribute
        // first.
        std::string distinct = "<a";
        for (int i = 0; i < count; ++i) distinct += " n" + std::to_string(i) + "='" + std::to_string(i) + "'";
        TXMLDocument doc;
        EXPECT_NO_THROW(doc.LoadFromXML(distinct + "/>")) << count;
        EXPECT_EQ(doc.DocumentElement().AttributeCount(), count);
        // The same name again, last: found whatever the element's size.
        EXPECT_THROW(doc.LoadFromXML("<r><x/>" + distinct + " n0='again'/></r>"), EDOMParseError) << count;
    }
}

TEST(TXMLNodeList, IterationVisitsTheChildrenInPositionOrder)
{
    TXMLDocument doc;
    doc.LoadFromXML("<r><a/>text<![CDATA[c]]><!--note--><b/></r>");
    const TXMLNodeList list = doc.DocumentElement().ChildNodes();
    int position = 0;
    for (const TXMLNode node : list) {
        EXPECT_EQ(node.Native(), list[position].Native());
        ++position;
    }
    EXPECT_EQ(position, list.Count());
    // Text, CDATA and comments take positions too: a, text, c, note and b make five.
    EXPECT_EQ(position, 5);
    EXPECT_TRUE(list[4].NextSibling().IsNull());
    // The two iterators come from different empty documents, so the end position must compare
    // equal across lists.
    EXPECT_EQ(TXMLDocument().ChildNodes().begin(), TXMLDocument().ChildNodes().end());
}

TEST(IsXmlName, AcceptsNamesAndRefusesTheRest)
{
    for (const char* name : {"DataQuery", "_a", "a-b.c", "rs:data", "x1", "方法"}) EXPECT_TRUE(IsXmlName(name)) << name;
    for (const char* name : {"", "1a", "-a", "a b", "a<b", "a/", "a'b", "a\"b", "a=b"}) EXPECT_FALSE(IsXmlName(name)) << name;
}

TEST(Base64, EncodesStandardAndDecodesAcrossLineBreaks)
{
    // The length is given because the first byte is zero and would end a C string; three bytes
    // plus the seven of " binary" make 10.
    const std::string bytes("\x00\xff\x10 binary", 10);
    const std::string text = EncodeString(bytes);
    EXPECT_EQ(text, "AP8QIGJpbmFyeQ==");
    EXPECT_EQ(DecodeString("AP8QIGJp\r\nbmFyeQ==\r\n"), bytes);
    EXPECT_EQ(DecodeString(""), "");
    EXPECT_THROW(DecodeString("A*=="), EConvertError);
}

TEST(Base64, EveryLengthOfTheLastGroupAndItsPadding)
{
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
    for (const auto& [bytes, text] : vectors) {
        EXPECT_EQ(EncodeString(bytes), text);
        EXPECT_EQ(DecodeString(text), bytes);
    }
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    EXPECT_EQ(DecodeString(EncodeString(all)), all);
    // Blanks and line breaks anywhere, the padding's included.
    EXPECT_EQ(DecodeString(" Zm9v\r\nYg=\r\n=\t"), "foob");
}

TEST(Base64, TextsThatAreNotBase64)
{
    // Zh== and Zm9= have the right length but leave non-zero bits in the last character that no
    // byte uses: h is 33, where g, 32, has its low four bits clear. The others have missing,
    // surplus or misplaced padding, or characters outside the alphabet.
    for (const char* text : {"Zg", "Zg=", "Zh==", "Zm9=", "Zm9v=", "Z===", "Zm9vY", "Zm9vY==", "Zg==Zg==", "=", "Zg===", "Zm 9v-", "Zm9v\x80"})
        EXPECT_THROW(DecodeString(text), EConvertError) << text;
}

TEST(XmlEscapeAttribute, EscapesBothQuotes)
{
    EXPECT_EQ(XmlEscapeAttribute(R"(a'b"c<d>&)"), "a&apos;b&quot;c&lt;d&gt;&amp;");
}

/*
 * Saves recordsets in the binary and the XML form, loads them again and checks that columns,
 * values, row statuses and old values survive. The column list and the row filler agree by column
 * index, and a mixed rowset built from both supplies pending changes of several kinds. The
 * parameterised tests run the same checks on both forms, comparing the loaded rowset with its
 * source row by row. The remaining tests look at the XML text itself: its layout, a rewrite that
 * makes columns writable, and a differently spelled document.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/db/ADODB.h"
#include "platform/db/Recordset.h"
#include "platform/xml/XMLDoc.h"
#include "tests/db/DbTestSupport.h"

using namespace vcl;

namespace {

// Every column kind the persisted forms carry.
std::vector<TColumnInfo> allColumns()
{
    auto col = [](const char* name, TFieldType type, int size = 0) {
        TColumnInfo c;
        c.Name = name;
        c.DataType = type;
        c.Size = size;
        return c;
    };
    // Positions matter: setRow writes by index, and the tests pick out columns 0, 7 and 18. A new
    // column belongs at the end, with a value in setRow.
    std::vector<TColumnInfo> cols = {
        col("ID", ftAutoInc),        col("Name", ftString, 20),   col("名称", ftWideString, 40),
        col("Qty", ftInteger),       col("Small", ftSmallint),    col("Big", ftLargeint),
        col("Price", ftCurrency),    col("Amount", ftBCD),        col("Rate", ftFloat),
        col("Flag", ftBoolean),      col("Made", ftDateTime),     col("Day", ftDate),
        col("At", ftTime),           col("Photo", ftBlob),        col("Note", ftMemo),
        col("Code", ftFixedChar, 4), col("Key", ftGuid, 38),      col("Raw", ftVarBytes, 8),
        col("Odd name", ftInteger),
    };
    // The key column is deliberately not writable, so that the tests can see it load as read-only
    // and become writable after the XML rewrite.
    cols[0].Key = true;
    cols[0].Nullable = false;
    cols[0].Writable = false;
    cols[0].BaseTable = "Goods";
    cols[0].BaseColumn = "ID";
    // 18 digits with 2 after the point just hold the amount setRow writes, -1234567890123456.78.
    cols[7].Precision = 18;
    cols[7].Scale = 2;
    return cols;
}

// Each byte value once, in order, so a blob that is cut at a zero byte or altered by a text
// conversion does not compare equal.
std::string allBytes()
{
    std::string b;
    for (int i = 0; i < 256; ++i) b += static_cast<char>(i);
    return b;
}

// Writes the ID and, if asked, a value for each other column. Without values the other columns are
// left as they are, which means null in a newly inserted row. The row is not accepted here; that
// is up to the caller.
void setRow(Recordset& rs, RowId r, int id, bool withValues)
{
    auto w = [&](int c, const Variant& v) { rs.WriteRowValue(r, c, v); };
    w(0, id);
    if (!withValues) return;
    // Holds the characters that XML has to escape, together with a line break and a tab, which a
    // parser would turn into spaces if they stood raw in an attribute.
    w(1, std::string("it's <a> & \"b\"\r\n\tend"));
    w(2, std::string("客户名称：北京"));
    // The smallest 32-bit integer is written as a difference because 2147483648 does not fit an
    // int, so its negation would have a wider type.
    w(3, -2147483647 - 1);
    w(4, -32768);
    w(5, static_cast<long long>(INT64_MAX));
    w(6, Currency{-9223372036854775807LL});
    w(7, TBcd{-123456789012345678LL, 2});
    // The sum is 0.30000000000000004, which needs 17 significant digits to be read back as the
    // same double.
    w(8, 0.1 + 0.2);
    w(9, true);
    // The day number and the fraction of a day add up to one moment, here the last millisecond of
    // 1999.
    w(10, TDateTime(EncodeDate(1999, 12, 31).Val + EncodeTime(23, 59, 59, 999).Val));
    w(11, EncodeDate(1850, 1, 2));
    // The text contains a zero byte, so its length is given: 6 + 1 + 6 + 1 + 3 = 17 bytes in
    // UTF-8.
    w(12, EncodeTime(0, 0, 1, 0));
    // The two spaces fill the fixed length of 4 and must not be trimmed on the way.
    w(13, Variant::FromBytes(allBytes()));
    w(14, std::string("多行\n文本\0尾", 17));
    w(15, std::string("AB  "));
    w(16, std::string("{6F9619FF-8B86-D011-B42D-00C04FC964FF}"));
    w(17, Variant::FromBytes(std::string("\0\x01\xFF", 3)));
    w(18, 7);
}

// A rowset with every kind of pending change: unchanged rows (one all values, one all nulls
// but the key, one with empty texts), a modified row (values changed, set to null, set from
// null), a modified-then-deleted row, a deleted row, an inserted row, an inserted-then-
// modified row, and an inserted-then-deleted one (which leaves nothing).
RecordsetPtr mixedRowset()
{
    RecordsetPtr rs = Recordset::Create(allColumns());
    // Inserts, fills and accepts a row, so that later writes to it count as changes against these
    // values and not as part of an insert.
    auto clean = [&](int id, bool values) {
        const RowId r = rs->InsertRow(kNoRow);
        setRow(*rs, r, id, values);
        rs->AcceptRow(r);
        return r;
    };
    clean(1, true);
    clean(2, false);
    const RowId empties = clean(3, false);
    rs->WriteRowValue(empties, 1, std::string());
    rs->WriteRowValue(empties, 13, Variant::FromBytes(""));
    // The second accept turns the empty text and the empty bytes into original values. The row is
    // then unchanged, and the forms must keep these two apart from null.
    rs->AcceptRow(empties);
    const RowId modified = clean(4, true);
    const RowId modifiedDeleted = clean(5, true);
    const RowId deleted = clean(6, true);
    rs->WriteRowValue(modified, 1, std::string("renamed"));
    // Null replaces a value here, so the saved change has to say that the column became null, not
    // merely leave it out as untouched.
    rs->WriteRowValue(modified, 3, Variant::Null());
    rs->WriteRowValue(modified, 5, static_cast<long long>(-1));
    rs->WriteRowValue(modified, 13, Variant::FromBytes("\x01\xFE"));
    // The write comes before the delete, so the row is saved as deleted while its original value
    // differs from the one last written.
    rs->WriteRowValue(modifiedDeleted, 2, std::string("改过"));
    rs->DeleteRow(modifiedDeleted);
    rs->DeleteRow(deleted);
    setRow(*rs, rs->InsertRow(kNoRow), 7, true);
    const RowId insertedModified = rs->InsertRow(deleted);
    setRow(*rs, insertedModified, 8, false);
    rs->WriteRowValue(insertedModified, 2, std::string("新"));
    const RowId gone = rs->InsertRow(kNoRow);
    setRow(*rs, gone, 9, true);
    rs->DeleteRow(gone);
    return rs;
}

// Pairs rows by position, so their order has to survive too. Of the columns only name and type are
// compared; tests that care about keys or scale check them separately. A failed ASSERT leaves this
// helper only, and the calling test goes on.
void expectSameRows(Recordset& expected, Recordset& actual)
{
    ASSERT_EQ(expected.FieldCount(), actual.FieldCount());
    for (int c = 0; c < expected.FieldCount(); ++c) {
        SCOPED_TRACE(expected.Column(c).Name);
        EXPECT_EQ(actual.Column(c).Name, expected.Column(c).Name);
        EXPECT_EQ(actual.Column(c).DataType, expected.Column(c).DataType);
    }
    const std::vector<RowId>& a = expected.AllRows();
    const std::vector<RowId>& b = actual.AllRows();
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        EXPECT_EQ(actual.RowStatus(b[i]), expected.RowStatus(a[i]));
        for (int c = 0; c < expected.FieldCount(); ++c) {
            SCOPED_TRACE(expected.Column(c).Name);
            const Variant v1 = expected.RowValue(a[i], c), v2 = actual.RowValue(b[i], c);
            const Variant o1 = expected.RowOriginalValue(a[i], c), o2 = actual.RowOriginalValue(b[i], c);
            // Kinds are compared beside the values, so a value that comes back equal but as
            // another kind still fails.
            EXPECT_EQ(v2.GetKind(), v1.GetKind());
            EXPECT_TRUE(v2 == v1) << VarToStr(v2) << " / " << VarToStr(v1);
            EXPECT_EQ(o2.GetKind(), o1.GetKind());
            EXPECT_TRUE(o2 == o1) << VarToStr(o2) << " / " << VarToStr(o1);
        }
    }
}

// The writable rewrite a receiver applies to an XML rowset before loading it: every
// s:AttributeType of the schema without a writeunknown attribute gets rs:writeunknown="true";
// the rows are copied unchanged.
std::string markWritable(const std::string& rowset)
{
    // Cutting before the data leaves only the xml element open, so adding its end tag makes the
    // schema part a document of its own.
    const size_t p = rowset.find("<rs:data>");
    TXMLDocument doc;
    doc.LoadFromXML(rowset.substr(0, p) + "</xml>");
    // The path leads from the document element to the schema and on to the row's element type,
    // whose children describe the columns.
    const TXMLNode elementType = doc.DocumentElement().ChildNodes().First().ChildNodes().First();
    const TXMLNodeList children = elementType.ChildNodes();
    for (int i = 0; i < children.Count(); ++i) {
        // The node is a handle into the document: an attribute set through this copy appears in
        // the text that doc.XML() returns below.
        TXMLNode c = children[i];
        bool has = false;
        for (pugi::xml_attribute a : c.Native().attributes()) {
            // The attribute counts as present with or without a namespace prefix, so a column that
            // already has it does not get a second one.
            const std::string name = a.name();
            has = has || name == "writeunknown" || name.ends_with(":writeunknown");
        }
        // The name check passes over children that are not columns, such as s:extends.
        if (!has && c.NodeName() == "s:AttributeType") c.SetAttribute("rs:writeunknown", "true");
    }
    // The end tag added for parsing is cut off again, because the copied data part brings its own.
    // The rows are never parsed, which keeps them byte for byte.
    const std::string s = doc.XML();
    return s.substr(0, s.find("</xml>")) + rowset.substr(p);
}

}  // namespace

class PersistForms : public ::testing::TestWithParam<TPersistFormat> {};

TEST_P(PersistForms, RoundTripKeepsRowsStatusesAndOldValues)
{
    RecordsetPtr rs = mixedRowset();
    dbtest::TempFolder tmp;
    const std::string file = tmp.File("rowset.dat");
    rs->SaveToFile(file, GetParam());
    RecordsetPtr loaded = Recordset::LoadFromFile(file);
    expectSameRows(*rs, *loaded);
    // These column properties are outside what expectSameRows compares.
    EXPECT_EQ(loaded->Column(0).BaseTable, "Goods");
    EXPECT_TRUE(loaded->Column(0).Key);
    EXPECT_FALSE(loaded->Column(0).Nullable);
    EXPECT_FALSE(loaded->Column(0).Writable);
    EXPECT_EQ(loaded->Column(7).Scale, 2);

    // Saved again, the loaded rowset gives the same bytes.
    EXPECT_EQ(loaded->SaveToBytes(GetParam()), rs->SaveToBytes(GetParam()));

    // Streams carry the same image as files.
    TMemoryStream stream;
    rs->SaveToStream(stream, GetParam());
    // Writing leaves the position behind the image, so it is set back to the start before loading.
    stream.SetPosition(0);
    expectSameRows(*rs, *Recordset::LoadFromStream(stream));
}

TEST_P(PersistForms, RowsetWithoutRowsKeepsItsColumns)
{
    RecordsetPtr rs = Recordset::Create(allColumns());
    const std::string bytes = rs->SaveToBytes(GetParam());
    EXPECT_FALSE(bytes.empty());
    RecordsetPtr loaded = Recordset::LoadFromBytes(bytes);
    EXPECT_EQ(loaded->FieldCount(), rs->FieldCount());
    EXPECT_EQ(loaded->RecordCount(), 0);
    // With no rows there is no current record, and the loaded rowset is at its end at once.
    EXPECT_TRUE(loaded->Eof());
}

TEST_P(PersistForms, BrokenBytesAreRefused)
{
    const std::string bytes = mixedRowset()->SaveToBytes(GetParam());
    // The cuts leave nothing, less than a header, half the image, and all but the last byte. Even
    // the last must throw and not give a shortened rowset; in XML it loses only the final ">".
    for (size_t cut : {size_t(0), size_t(3), bytes.size() / 2, bytes.size() - 1}) {
        SCOPED_TRACE(cut);
        EXPECT_THROW(Recordset::LoadFromBytes(bytes.substr(0, cut)), EOleException);
    }
}

// The generator names the runs Xml and Binary, so a failure shows which form broke.
INSTANTIATE_TEST_SUITE_P(BothForms, PersistForms, ::testing::Values(pfADTG, pfXML),
                         [](const auto& info) { return info.param == pfXML ? "Xml" : "Binary"; });

TEST(PersistXml, FollowsTheDocumentedLayout)
{
    const std::string xml = mixedRowset()->SaveToBytes(pfXML);
    // Searching backwards from position 0 can match only at the very start of the text.
    EXPECT_EQ(xml.rfind("<xml xmlns:s=\"uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882\"", 0), 0u);
    EXPECT_NE(xml.find("xmlns:rs=\"urn:schemas-microsoft-com:rowset\""), std::string::npos);
    EXPECT_TRUE(xml.ends_with("</xml>"));
    const size_t data = xml.find("<rs:data>");
    ASSERT_NE(data, std::string::npos);

    // The part before "<rs:data>" plus "</xml>" is a document whose document element's
    // first child's first child holds the column descriptions.
    TXMLDocument schema;
    schema.LoadFromXML(xml.substr(0, data) + "</xml>");
    const TXMLNode elementType = schema.DocumentElement().ChildNodes().First().ChildNodes().First();
    EXPECT_EQ(elementType.NodeName(), "s:ElementType");
    const TXMLNode id = elementType.ChildNodes()[0];
    EXPECT_EQ(id.NodeName(), "s:AttributeType");
    EXPECT_EQ(id.AttributeText("rs:basetable"), "Goods");
    EXPECT_EQ(id.AttributeText("rs:keycolumn"), "true");
    // The key column is not writable, and this is expressed by leaving the attribute out.
    EXPECT_FALSE(id.HasAttribute("rs:writeunknown"));
    // Column 18 is the last one. Its name contains a space, which an XML attribute name cannot
    // have, so the real name travels in rs:name.
    EXPECT_EQ(elementType.ChildNodes()[18].AttributeText("rs:name"), "Odd name");

    // Values in their documented forms; nulls are missing attributes.
    EXPECT_NE(xml.find("Made=\"1999-12-31T23:59:59.999\""), std::string::npos);
    EXPECT_NE(xml.find("Day=\"1850-01-02\""), std::string::npos);
    EXPECT_NE(xml.find("Raw=\"0001ff\""), std::string::npos);
    // Carriage return, line feed and tab must be character references, since a parser replaces the
    // raw characters in an attribute with spaces.
    EXPECT_NE(xml.find("Name=\"it&apos;s &lt;a&gt; &amp; &quot;b&quot;&#xD;&#xA;&#x9;end\""), std::string::npos);
    // Row 2 was filled without values, so nothing but its key is written.
    EXPECT_NE(xml.find("<z:row ID=\"2\"/>"), std::string::npos);
    for (const char* element : {"<rs:insert>", "<rs:update>", "<rs:original>", "<rs:delete>"})
        EXPECT_NE(xml.find(element), std::string::npos) << element;
}

TEST(PersistXml, WritableRewriteMarksEveryColumnOnce)
{
    RecordsetPtr rs = mixedRowset();
    const std::string xml = rs->SaveToBytes(pfXML);
    const std::string rewritten = markWritable(xml);
    // Each column description carries the attribute exactly once.
    const size_t data = rewritten.find("<rs:data>");
    size_t count = 0;
    // Counts only in the schema part. When nothing more is found, find returns npos, which is
    // larger than data and ends the loop.
    for (size_t p = rewritten.find("rs:writeunknown"); p < data; p = rewritten.find("rs:writeunknown", p + 1)) ++count;
    EXPECT_EQ(count, allColumns().size());
    EXPECT_EQ(rewritten.substr(data), xml.substr(xml.find("<rs:data>")));

    dbtest::TempFolder tmp;
    WriteFileBytes(tmp.File("w.xml"), rewritten);
    TADODataSet ds;
    ds.LoadFromFile(tmp.File("w.xml"));
    // This includes ID, which the source rowset marks as not writable, so the rewrite alone makes
    // the difference.
    for (int i = 0; i < ds.FieldCount(); ++i) EXPECT_FALSE(ds.Fields()[i]->ReadOnly()) << ds.Fields()[i]->FieldName();
    expectSameRows(*rs, *ds.Recordset());

    // Without the rewrite the key column stays read-only.
    WriteFileBytes(tmp.File("plain.xml"), xml);
    // Loading again into the same dataset replaces its rowset and the read-only state of its
    // fields.
    ds.LoadFromFile(tmp.File("plain.xml"));
    EXPECT_TRUE(ds.FieldByName("ID")->ReadOnly());
    EXPECT_FALSE(ds.FieldByName("Name")->ReadOnly());
}

TEST(PersistXml, ReadsDocumentedVariants)
{
    // Another writer's spelling: the type on the AttributeType, i4, single quotes, line
    // breaks, an update whose new row lists only the changed column.
    const std::string xml =
        "<xml xmlns:s='uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882' xmlns:dt='uuid:C2F41010-65B3-11d1-A29F-00AA00C14882'\n"
        " xmlns:rs='urn:schemas-microsoft-com:rowset' xmlns:z='#RowsetSchema'>\n"
        "<s:Schema id='RowsetSchema'>\n\t<s:ElementType name='row' content='eltOnly'>\n"
        "\t\t<s:AttributeType name='ShipperID' rs:number='1' dt:type='i4' rs:maybenull='false'/>\n"
        "\t\t<s:AttributeType name='Phone' rs:number='2' rs:write='true'>\n"
        "\t\t\t<s:datatype dt:type='string' dt:maxLength='24'/>\n\t\t</s:AttributeType>\n"
        "\t\t<s:extends type='rs:rowbase'/>\n\t</s:ElementType>\n</s:Schema>\n"
        "<rs:data>\n\t<z:row ShipperID='1' Phone='(503) 555-9831' Unknown='x'/>\n"
        "\t<rs:update>\n\t\t<rs:original>\n\t\t\t<z:row ShipperID='2' Phone='old'/>\n"
        "\t\t</rs:original>\n\t\t<z:row ShipperID='2' Phone='new'/>\n\t</rs:update>\n</rs:data>\n</xml>";
    RecordsetPtr rs = Recordset::LoadFromBytes(xml);
    ASSERT_EQ(rs->FieldCount(), 2);
    EXPECT_EQ(rs->Column(0).DataType, ftInteger);
    EXPECT_FALSE(rs->Column(0).Nullable);
    EXPECT_TRUE(rs->Column(1).Writable);
    // The attribute Unknown matches no column and does not stop the load. The update element holds
    // two z:row elements but counts as one record.
    EXPECT_EQ(rs->RecordCount(), 2);
    const RowId updated = rs->AllRows()[1];
    EXPECT_EQ(rs->RowStatus(updated), adRecModified);
    // The row inside rs:original supplies the old value, and the one after it the current value.
    EXPECT_EQ(rs->RowOriginalValue(updated, 1).ToString(), "old");
    EXPECT_EQ(rs->RowValue(updated, 1).ToString(), "new");
}

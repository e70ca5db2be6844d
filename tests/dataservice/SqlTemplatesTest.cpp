#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "dataservice/SqlTemplates.h"
#include "platform/core/SysUtils.h"
#include "platform/db/ADODB.h"

namespace {

// Literals of a small record: "cur(name)" or "old(name)", and what was asked for.
struct Record {
    std::vector<std::string> asked;
    TLiteralOf literal()
    {
        return [this](const std::string& name, bool old) {
            asked.push_back(name);
            if (name == "missing") throw vcl::Exception("Field 'missing' not found");
            return std::string(old ? "old(" : "cur(") + name + ")";
        };
    }
};

std::string build(std::string_view t, TTemplateKind kind)
{
    Record r;
    return BuildTemplateStatement(t, kind, r.literal());
}

}  // namespace

TEST(SqlTemplates, ReferencesBecomeLiteralsByKind)
{
    struct Case {
        const char* templateText;
        TTemplateKind kind;
        const char* statement;
    };
    const Case cases[] = {
        {"update T set Name=:Name where ID=:OLD_ID", TTemplateKind::Update, "update t set name=cur(name) where id=old(id)"},
        {"insert into T (a,b) values (:A,:b)", TTemplateKind::Insert, "insert into t (a,b) values (cur(a),cur(b))"},
        {"delete from T where id=:id and id2=:old_id", TTemplateKind::Delete, "delete from t where id=old(id) and id2=old(id)"},
        {"delete from T where Kind='A'", TTemplateKind::Delete, "delete from t where kind='a'"},
        // Terminators: blank, comma, closing parenthesis, CR, LF, tab; everything else is name.
        {"x=:a\r\ny=:b\tz=:c;", TTemplateKind::Update, "x=cur(a)\r\ny=cur(b)\tz=cur(c;)"},
        {"t='12:30'", TTemplateKind::Update, "t='12cur(30')"},
        {"x=:", TTemplateKind::Update, "x=cur()"},
        {"名称=:名称 ", TTemplateKind::Update, "名称=cur(名称) "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.templateText);
        EXPECT_EQ(build(c.templateText, c.kind), c.statement);
    }
}

TEST(SqlTemplates, ALiteralIsNotSearchedAgain)
{
    const TLiteralOf literal = [](const std::string&, bool) { return std::string("':b :c'"); };
    EXPECT_EQ(BuildTemplateStatement("x=:a, y=1", TTemplateKind::Update, literal), "x=':b :c', y=1");
}

TEST(SqlTemplates, Failures)
{
    try {
        build("insert into t values (:old_a)", TTemplateKind::Insert);
        ADD_FAILURE();
    } catch (const vcl::Exception& e) {
        EXPECT_EQ(e.Message(), "新增记录不支持OldValue");
    }
    EXPECT_THROW(build("update t set a=:missing", TTemplateKind::Update), vcl::Exception);
}

TEST(SqlTemplates, HexEncodeAndQuoteSqlText)
{
    EXPECT_EQ(HexEncode(std::string("\x00\xAB\xFF\x01\xFE", 5)), "00ABFF01FE");
    EXPECT_EQ(HexEncode(""), "");
    char untouched[2] = {'x', 'y'};
    HexEncode("ab", untouched, 0);
    EXPECT_EQ(untouched[0], 'x');
    EXPECT_EQ(QuoteSqlText("it's"), "it''s");
    EXPECT_EQ(QuoteSqlText("''"), "''''");
    EXPECT_EQ(QuoteSqlText(""), "");
    EXPECT_EQ(QuoteSqlText("中'文"), "中''文");
}

TEST(SqlTemplates, LiteralsOfEveryKindOfValue)
{
    vcl::TADODataSet d;
    d.SetLockType(vcl::ltBatchOptimistic);
    struct Column {
        const char* name;
        vcl::TFieldType type;
        int size;
        vcl::Variant read;     // the old value
        vcl::Variant changed;  // the current value
        const char* current;
        const char* old;  // null: an old value of this kind has no literal
    };
    const double day = vcl::EncodeDate(2024, 1, 2).Val;
    const Column columns[] = {
        {"Pic", vcl::ftBlob, 0, vcl::Variant::FromBytes("x"), vcl::Variant::FromBytes(std::string("\x01\xfe", 2)),
         "0x01FE", nullptr},
        {"NoPic", vcl::ftBlob, 0, vcl::Variant::FromBytes("x"), vcl::Variant::FromBytes(""), "0x", nullptr},
        {"Raw", vcl::ftVarBytes, 16, vcl::Variant::FromBytes("x"), vcl::Variant::FromBytes("abc"), "0x616263", nullptr},
        {"Flag", vcl::ftBoolean, 0, vcl::Variant(false), vcl::Variant(true), "1", "0"},
        {"Num", vcl::ftInteger, 0, vcl::Variant(-7), vcl::Variant(42), "42", "-7"},
        {"Big", vcl::ftLargeint, 0, vcl::Variant(1LL << 40), vcl::Variant(5LL), "5", "1099511627776"},
        {"Real", vcl::ftFloat, 0, vcl::Variant(0.5), vcl::Variant(2.25), "2.25", "0.5"},
        // Money and decimals with every digit, at the edges of their ranges.
        {"Price", vcl::ftCurrency, 0, vcl::Variant(vcl::Currency{INT64_MAX}),
         vcl::Variant(vcl::Currency{9223372036854775LL}), "922337203685.4775", "922337203685477.5807"},
        {"Low", vcl::ftCurrency, 0, vcl::Variant(vcl::Currency{INT64_MIN}),
         vcl::Variant(vcl::Currency{92233720368545807LL}), "9223372036854.5807", "-922337203685477.5808"},
        {"Amount", vcl::ftBCD, 4, vcl::Variant(vcl::TBcd::FromString("-99999999999999.9999")),
         vcl::Variant(vcl::TBcd::FromString("12345678901234.5678")), "12345678901234.5678", "-99999999999999.9999"},
        {"Name", vcl::ftString, 20, vcl::Variant("it's"), vcl::Variant("a:b"), "'a:b'", "'it''s'"},
        {"At", vcl::ftDateTime, 0, vcl::Variant(vcl::TDateTime(day)),
         vcl::Variant(vcl::TDateTime(day + vcl::EncodeTime(7, 8, 9, 500).Val)), "'2024-01-02 07:08:09.500'",
         "'2024-01-02 00:00:00'"},
        {"None", vcl::ftString, 10, vcl::Variant::Null(), vcl::Variant::Null(), "NULL", "NULL"},
    };
    for (const Column& c : columns) d.FieldDefs().Add(c.name, c.type, c.size);
    d.CreateDataSet();
    d.Append();
    for (const Column& c : columns) d.FieldByName(c.name)->SetValue(c.read);
    d.Post();
    for (vcl::RowId row : d.Recordset()->PendingRows()) d.Recordset()->AcceptRow(row);
    d.Edit();
    for (const Column& c : columns) d.FieldByName(c.name)->SetValue(c.changed);
    d.Post();

    vcl::TMemoryStream stream;
    for (const Column& c : columns) {
        SCOPED_TRACE(c.name);
        const vcl::TField& field = *d.FieldByName(c.name);
        EXPECT_EQ(SqlLiteral(field, false, stream, "no old binary"), c.current);
        if (c.old) {
            EXPECT_EQ(SqlLiteral(field, true, stream, "no old binary"), c.old);
        } else {
            try {
                SqlLiteral(field, true, stream, "no old binary");
                ADD_FAILURE();
            } catch (const vcl::Exception& e) {
                EXPECT_EQ(e.Message(), "no old binary");
            }
        }
    }
}

// The bytes that carry rowsets, byte for byte against reference files made once and kept in
// tests/dataclient/rowsets: the replies of "DataQuery" and "BatchExec" for a table of every
// column type the SQL stand-in persists, in both persisted forms, and the file the client
// writes for a query that marks every column writable. Peers and stored transfer files rely on
// these bytes, so a change of how they are made must not change one of them. The files are
// never written by this test: on a difference it puts what it got beside the build, under
// rowsets-actual/, for a look.
#include <filesystem>
#include <fstream>
#include <iterator>

#include "ClientFixture.h"
#include "dataclient/CallFrame.h"

using namespace clienttest;

namespace {

const std::filesystem::path ReferenceFolder = MW_ROWSET_REFERENCES;
const std::filesystem::path ActualFolder = MW_ROWSET_ACTUAL;

std::string fileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The first difference of two byte strings, for the failure message.
std::string firstDifference(const std::string& expected, const std::string& actual)
{
    size_t at = 0;
    while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) ++at;
    return "sizes " + std::to_string(expected.size()) + " and " + std::to_string(actual.size()) +
           ", first difference at byte " + std::to_string(at);
}

const char* const KindsTable =
    "create table Kinds (ID int identity primary key, I int, B bigint, S smallint, T tinyint, Bt bit, M money, "
    "SM smallmoney, D decimal(12,3), F float, R real, DT datetime, Da date, Ti time, G uniqueidentifier, "
    "V sql_variant, Bi binary(4), VB varbinary(16), Im image, NV nvarchar(20), NC nchar(4), NT ntext, "
    "VC varchar(30), C char(6), Tx text)";

const char* const KindsColumns = "I, B, S, T, Bt, M, SM, D, F, R, DT, Da, Ti, G, V, Bi, VB, Im, NV, NC, NT, VC, C, Tx";

// Every value once, a row of nulls, a row of empty texts, zeros and extremes, and Chinese and
// markup in every text kind.
const char* const KindsRows[] = {
    "-2147483648, 9223372036854775807, -32768, 255, 1, -92233720368.5477, 214748.3647, 123456789.125, 0.1, "
    "3.5, '2024-02-29 23:59:59.997', '2024-01-02', '13:14:15', '{6F9619FF-8B86-D011-B42D-00C04FC964FF}', 'any', "
    "0x00FF10AB, 0x000102, 0xDEADBEEF00, N'中文汉字', N'你好', N'长的文本', 'a&b<c>\"d''e', 'abc', "
    "'line one' + char(13) + char(10) + 'tab' + char(9) + 'end'",
    "null, null, null, null, null, null, null, null, null, null, null, null, null, null, null, null, null, null, "
    "null, null, null, null, null, null",
    "0, 0, 0, 0, 0, 0, 0, 0, 0, 0, '1899-12-30 00:00:00.001', '1899-12-30', '00:00:00', "
    "'{00000000-0000-0000-0000-000000000000}', '', 0x, 0x, 0x, N'', N'', N'', '', '', ''",
    "2147483647, -9223372036854775808, 32767, 0, 0, 92233720368.5477, -214748.3648, -0.001, -1.5e300, "
    "-0.25, '9999-12-31 23:59:59.998', '9999-12-31', '23:59:59', '{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}', "
    "N'变体', 0xFFFFFFFF, 0xFF, 0x00, N'商品名称 <&>', N'件', N'备注' + char(10), '商品', '件件', '长文本 \"&\"'",
};

class RowsetBytes : public ClientTest {
protected:
    void SetUp() override
    {
        ClientTest::SetUp();
        Exec(KindsTable);
        for (const char* values : KindsRows)
            Exec(std::string("insert into Kinds (") + KindsColumns + ") values (" + values + ")");
    }

    // The bytes against the reference file of that name.
    static void expectReference(const std::string& name, const std::string& actual)
    {
        const std::string expected = fileBytes(ReferenceFolder / name);
        if (expected == actual && !expected.empty()) return;
        std::filesystem::create_directories(ActualFolder);
        std::ofstream(ActualFolder / name, std::ios::binary).write(actual.data(), static_cast<std::streamsize>(actual.size()));
        ADD_FAILURE() << name << " differs from its reference file (" << firstDifference(expected, actual)
                      << "); what came is in " << (ActualFolder / name).string();
    }
};

}  // namespace

TEST_F(RowsetBytes, RepliesAndTheWritableFileAreTheReferenceBytes)
{
    using servicetest::Request;
    struct Case {
        const char* name;
        const char* method;
        std::function<void(Request&)> items;
    };
    const Case cases[] = {
        {"query-binary.reply", "DataQuery",
         [](Request& r) { r.Item({{"sql", "select * from Kinds order by ID"}, {"enablebcd", "false"}, {"writeunknown", "false"}}); }},
        {"query-binary-bcd.reply", "DataQuery",
         [](Request& r) { r.Item({{"sql", "select * from Kinds order by ID"}, {"enablebcd", "true"}, {"writeunknown", "false"}}); }},
        {"query-xml.reply", "DataQuery",
         [](Request& r) { r.Item({{"sql", "select * from Kinds order by ID"}, {"enablebcd", "true"}, {"writeunknown", "true"}}); }},
        // Two items, the first with further result sets (one without rows), parameters by name.
        {"query-further.reply", "DataQuery",
         [](Request& r) {
             vcl::TXMLNode first = r.Item({{"sql", "select ID, NV, DT from Kinds where ID >= :low order by ID; "
                                                   "select M, Bi from Kinds where ID = :low; select VC from Kinds where ID < 0"},
                                           {"enablebcd", "false"},
                                           {"writeunknown", "false"}});
             Request::Param(first, "low", 3, 1, 4, "2");
             r.Item({{"sql", "select ID, NT, C from Kinds order by ID desc"}, {"enablebcd", "false"}, {"writeunknown", "true"}});
         }},
        // The last item in the binary form, with further result sets, one without rows.
        {"query-further-binary.reply", "DataQuery",
         [](Request& r) {
             r.Item({{"sql", "select ID, V, G from Kinds order by ID"}, {"enablebcd", "true"}, {"writeunknown", "true"}});
             r.Item({{"sql", "select * from Kinds order by ID; select Tx, Im from Kinds where ID < 0; select NC, R from Kinds"},
                     {"enablebcd", "true"},
                     {"writeunknown", "false"}});
         }},
        {"batch-binary-last.reply", "BatchExec",
         [](Request& r) {
             r.Item({{"batchtype", "3"}, {"sql", "update Kinds set S = S where ID = 1"}});
             r.Item({{"batchtype", "1"}, {"sql", "select ID, NV, B from Kinds order by ID; select M from Kinds where ID = 4"},
                     {"enablebcd", "false"}, {"writeunknown", "false"}});
         }},
        {"batch.reply", "BatchExec",
         [](Request& r) {
             r.Item({{"batchtype", "1"}, {"sql", "select ID, SM, D, Ti from Kinds order by ID"}, {"enablebcd", "true"},
                     {"writeunknown", "false"}});
             r.Item({{"batchtype", "3"}, {"sql", "update Kinds set I = I where ID > 2"}});
             r.Item({{"batchtype", "1"}, {"sql", "select ID, Da, VB, Im from Kinds order by ID; select 1 as One"},
                     {"enablebcd", "false"}, {"writeunknown", "true"}});
         }},
    };
    for (const Case& c : cases) {
        Request request;
        c.items(request);
        const std::string reply = Call(c.method, request.Text());
        ASSERT_EQ(servicetest::FaultOf(servicetest::SplitPrefixed(reply).xml), "") << c.name;
        expectReference(c.name, reply);
    }

    // The client's file of a query that marks every column writable: the schema rewritten, the
    // rows as they came.
    Request request;
    request.Item({{"sql", "select * from Kinds order by ID"}, {"enablebcd", "true"}, {"writeunknown", "true"}});
    const std::string reply = Call("DataQuery", request.Text());
    const servicetest::Prefixed parts = servicetest::SplitPrefixed(reply);
    dataclient::TTempFile file;
    dataclient::WriteRecordsetFile(file, parts.payload, true);
    expectReference("query-xml-writable.file", vcl::ReadFileBytes(file.Name()));

    // The same query opened by the component loads every row of that file.
    TClientQuery query;
    query.SetConnection(&connection_);
    query.WriteUnknown = true;
    query.SQL().SetText("select * from Kinds order by ID");
    query.Open();
    EXPECT_EQ(query.RecordCount(), 4);
    EXPECT_EQ(query.FieldByName("NV")->AsString(), "中文汉字");
}

// "DataQuery" and "DataUpdate" over real TCP against a temporary instance.
#include "ServiceFixture.h"

#include "platform/db/ADODB.h"
#include "platform/db/DB.h"
#include "platform/xml/Base64.h"

using namespace servicetest;

namespace {

// Byte sizes of one query item's rowsets: size is its first rowset, subtables the further ones in
// the order the statement produced them. The payload has no separators, so a rowset's offset is
// the sum of all sizes before it.
struct Table {
    uint32_t size;
    std::vector<uint32_t> subtables;
};

// Turns each child of the root into one Table and each grandchild into a subtable size. An item
// with three selects gives one Table with two subtables, and a bare "<result/>" gives an empty
// vector.
std::vector<Table> tablesOf(const std::string& xml)
{
    vcl::TXMLDocument doc;
    doc.LoadFromXML(xml);
    std::vector<Table> tables;
    vcl::TXMLNodeList list = doc.DocumentElement().ChildNodes();
    for (int i = 0; i < list.Count(); ++i) {
        Table t{static_cast<uint32_t>(vcl::StrToInt(list[i].AttributeText("size"))), {}};
        vcl::TXMLNodeList subs = list[i].ChildNodes();
        for (int j = 0; j < subs.Count(); ++j)
            t.subtables.push_back(static_cast<uint32_t>(vcl::StrToInt(subs[j].AttributeText("size"))));
        tables.push_back(t);
    }
    return tables;
}

// Loads rowset bytes into a dataset through a file, as the client does.
void loadRowset(vcl::TADODataSet& dataset, const std::string& bytes, const std::filesystem::path& folder)
{
    const std::string file = (folder / "rowset.bin").string();
    vcl::WriteFileBytes(file, bytes);
    dataset.LoadFromFile(file);
}

// The saved bytes hold the dataset's pending edits together with the values first read, and the
// service needs both to fill :Name and :old_Name. Every call overwrites the same file, so the
// bytes are read back before returning.
std::string saveRowset(vcl::TADODataSet& dataset, const std::filesystem::path& folder)
{
    const std::string file = (folder / "delta.bin").string();
    dataset.SaveToFile(file, vcl::pfADTG);
    return vcl::ReadFileBytes(file);
}

}  // namespace

class DataMethods : public ServiceTest {
protected:
    void SetUp() override
    {
        // The base set-up runs first because the statements below need the instance already
        // running.
        ServiceTest::SetUp();
        Exec("create table Goods (ID int primary key, Name varchar(20), Kind varchar(4), Price money, Photo image)");
        // Kind 'A' appears twice and 'B' once, so a filter on Kind can tell a partial result from
        // the whole table. Photo stays null until a test needs a blob.
        Exec("insert into Goods values (1, 'pen', 'A', 1.5, null)");
        Exec("insert into Goods values (2, 'ink', 'B', 20, null)");
        Exec("insert into Goods values (3, 'pad', 'A', 3.25, null)");
    }

    // Opens one statement with "DataQuery" and loads its first rowset.
    void open(vcl::TADODataSet& dataset, const std::string& sql)
    {
        Request r;
        r.Item({{"sql", sql}, {"enablebcd", "false"}, {"writeunknown", "false"}});
        const Prefixed reply = SplitPrefixed(Call("DataQuery", r.Text()));
        // ASSERT_EQ leaves the function with a plain return, so this helper has to return void. A
        // fault stops here, before a rowset is looked for in a reply that has none.
        ASSERT_EQ(FaultOf(reply.xml), "");
        // Only the first rowset's bytes are cut from the payload; further rowsets of the statement
        // would follow directly after them.
        loadRowset(dataset, reply.payload.substr(0, tablesOf(reply.xml).at(0).size), root_);
    }

    // Reads the names back through a fresh "DataQuery" without a token, so the tests compare what
    // the database holds rather than an edited dataset. The order text goes into the SQL as it is.
    std::vector<std::string> names(const std::string& order = "ID")
    {
        vcl::TADODataSet d;
        open(d, "select Name from Goods order by " + order);
        std::vector<std::string> out;
        for (d.First(); !d.Eof(); d.Next()) out.push_back(d.FieldByName("Name")->AsString());
        return out;
    }
};

TEST_F(DataMethods, QueryAnswersEveryResultSetSizedInOrder)
{
    Request r;
    // One item with three selects answers as one table with two subtables. The parameter applies
    // to the first select only.
    vcl::TXMLNode first = r.Item({{"sql", "select * from Goods where Kind = :k order by ID; select 1 as One; select 2 as Two"},
                                  {"enablebcd", "false"},
                                  {"writeunknown", "false"}});
    Request::Param(first, "k", 1, 1, 4, "A");
    r.Item({{"sql", "select Name from Goods where ID = 2"}, {"enablebcd", "true"}, {"writeunknown", "true"}});
    const std::string reply = Call("DataQuery", r.Text());
    const Prefixed p = SplitPrefixed(reply);
    ASSERT_EQ(FaultOf(p.xml), "");
    const std::vector<Table> tables = tablesOf(p.xml);
    ASSERT_EQ(tables.size(), 2u);
    ASSERT_EQ(tables[0].subtables.size(), 2u);
    EXPECT_TRUE(tables[1].subtables.empty());
    // The four-byte length, the XML and every announced rowset must add up to the whole reply, so
    // no byte is left unaccounted for.
    size_t total = 0;
    for (const Table& t : tables) {
        total += t.size;
        for (uint32_t s : t.subtables) total += s;
    }
    EXPECT_EQ(reply.size(), 4 + p.length + total);

    // The payload is the rowsets in document order; each loads back.
    size_t at = 0;
    vcl::TADODataSet d;
    loadRowset(d, p.payload.substr(at, tables[0].size), root_);
    // With k as "A" the rows are pen and pad.
    EXPECT_EQ(d.RecordCount(), 2);
    at += tables[0].size;
    loadRowset(d, p.payload.substr(at, tables[0].subtables[0]), root_);
    EXPECT_EQ(d.FieldByName("One")->AsInteger(), 1);
    // Steps over both subtables, "One" and "Two", because the second item's rowset starts only
    // after everything the first item produced.
    at += tables[0].subtables[0] + tables[0].subtables[1];
    const std::string xmlForm = p.payload.substr(at, tables[1].size);
    EXPECT_NE(xmlForm.find("<rs:data>"), std::string::npos);  // writeunknown "true": the XML form
    // The same loader takes the XML form and the binary one; LoadFromFile tells them apart by
    // content.
    loadRowset(d, xmlForm, root_);
    EXPECT_EQ(d.FieldByName("Name")->AsString(), "ink");
    EXPECT_TRUE(TransferFiles().empty());
}

TEST_F(DataMethods, QueryWithoutItemsAndWithAnEmptyResult)
{
    // A request without items is not a fault: it answers an empty result element and no payload.
    const Prefixed none = SplitPrefixed(Call("DataQuery", Request().Text()));
    EXPECT_EQ(none.xml, "<result/>");
    EXPECT_TRUE(none.payload.empty());

    vcl::TADODataSet d;
    open(d, "select * from Goods where ID = 99");
    EXPECT_TRUE(d.IsEmpty());
    // A rowset without rows still carries its columns. Other tests rely on this when they append
    // to an empty selection.
    EXPECT_NE(d.FindField("Price"), nullptr);
}

TEST_F(DataMethods, QueryFailuresLeaveNothingBehind)
{
    Request r;
    vcl::TXMLNode item = r.Item({{"sql", "select * from Goods"}, {"enablebcd", "false"}, {"writeunknown", "false"}});
    // The statement has no placeholder called nosuch, so the parameter cannot be bound and the
    // whole call faults with no payload.
    Request::Param(item, "nosuch", 1, 1, 4, "x");
    const Prefixed p = SplitPrefixed(Call("DataQuery", r.Text()));
    EXPECT_FALSE(FaultOf(p.xml).empty());
    EXPECT_TRUE(p.payload.empty());
    EXPECT_TRUE(TransferFiles().empty());

    Request badType;
    vcl::TXMLNode i2 = badType.Item({{"sql", "select 1"}, {"enablebcd", "false"}, {"writeunknown", "false"}});
    Request::Param(i2, "a", 1, 1, 4, "x");
    // Request::Param was given numbers, so the bad text is put over its first attribute value
    // afterwards. The fault quotes the offending text.
    i2.ChildNodes()[0].SetAttribute("datatype", "one");
    EXPECT_EQ(FaultOf(SplitPrefixed(Call("DataQuery", badType.Text())).xml), "'one' is not a valid integer value");
}

// Sends the three kinds of item in one request: a plain statement, a batch update from a changed
// rowset, and templates filled from a changed rowset. They touch different rows, so the final
// names show that each one took effect.
TEST_F(DataMethods, UpdateWithPlainBatchAndTemplateItemsInOneTransaction)
{
    vcl::TADODataSet d;
    open(d, "select * from Goods order by ID");
    d.First();
    d.Edit();
    d.FieldByName("Name")->SetAsString("pencil");
    d.Post();
    // Next moves from row 1 to row 2, which is then deleted. The delta now holds one edit, one
    // delete and, after the append, one insert.
    d.Next();
    d.Delete();
    d.Append();
    d.FieldByName("ID")->SetAsInteger(4);
    // Text outside ASCII has to survive the rowset, the Base64 form and the varchar column.
    d.FieldByName("Name")->SetAsString("中文");
    d.FieldByName("Kind")->SetAsString("C");
    d.Post();
    // The rowset is binary, so it is Base64-encoded before it goes into the XML as CDATA.
    const std::string delta = vcl::EncodeString(saveRowset(d, root_));

    vcl::TADODataSet t;
    open(t, "select ID, Name, Kind from Goods where ID = 3");
    t.Edit();
    // The apostrophe would end a quoted literal early if the template did not escape it.
    t.FieldByName("Name")->SetAsString("it's");
    t.Post();
    const std::string templated = vcl::EncodeString(saveRowset(t, root_));

    Request r;
    r.Item({{"sql", "insert into Goods (ID, Name, Kind) values (9, 'nine', 'Z')"}});
    r.Item({{"enablebcd", "false"}, {"sqladapter", "false"}}).AddCDATA(delta);
    // The update template takes the new Name and the old ID, written here as OLD_ID and elsewhere
    // as old_ID, so the prefix works in either case. Kind='A' is a fixed condition that row 3
    // meets.
    vcl::TXMLNode adapted = r.Item({{"enablebcd", "false"},
                                    {"sqladapter", "true"},
                                    {"insertcommand", "insert into Goods (ID, Name) values (:ID, :Name)"},
                                    {"updatecommand", "update Goods set Name=:Name where ID=:OLD_ID and Kind='A'"},
                                    {"deletecommand", "delete from Goods where ID=:ID"}});
    adapted.AddCDATA(templated);
    const std::string reply = Call("DataUpdate", r.Text());
    ASSERT_EQ(FaultOf(reply), "") << reply;

    vcl::TXMLDocument doc;
    doc.LoadFromXML(reply);
    vcl::TXMLNodeList answers = doc.DocumentElement().ChildNodes();
    ASSERT_EQ(answers.Count(), 3);
    // A plain item answers with its own statement text, while the template item below answers an
    // element without content.
    EXPECT_EQ(answers[0].NodeValue(), "insert into Goods (ID, Name, Kind) values (9, 'nine', 'Z')");
    EXPECT_EQ(answers[2].ChildNodes().Count(), 0);
    // The batch-update item answers the whole rowset in its state after the update.
    vcl::TADODataSet after;
    loadRowset(after, vcl::DecodeString(answers[1].NodeValue()), root_);
    // The delta began with rows 1 to 3, lost row 2 and gained row 4, which makes three. Row 9 came
    // from the plain item after this rowset was read, so it is not among them.
    EXPECT_EQ(after.RecordCount(), 3);

    // By ID the rows are 1, 3, 4 and 9: the batch edit, the template edit, the batch insert and
    // the plain insert.
    EXPECT_EQ(names(), (std::vector<std::string>{"pencil", "it's", "中文", "nine"}));
    EXPECT_TRUE(TransferFiles().empty());
}

// The first item succeeds on its own, and the second finds no row to update. The fault must undo
// both.
TEST_F(DataMethods, AFailingItemRollsBackTheItemsBeforeIt)
{
    vcl::TADODataSet t;
    open(t, "select ID, Name from Goods where ID = 2");
    t.Edit();
    t.FieldByName("Name")->SetAsString("changed");
    t.Post();
    const std::string delta = vcl::EncodeString(saveRowset(t, root_));

    // The delta still carries 'ink' as the old name, so the template's condition on :old_Name
    // matches no row once this has run. An update that hits zero rows is reported as a fault.
    Exec("update Goods set Name = 'moved' where ID = 2");  // someone else changed the row
    Request r;
    r.Item({{"sql", "delete from Goods where ID = 1"}});
    r.Item({{"enablebcd", "false"},
            {"sqladapter", "true"},
            {"insertcommand", ""},
            {"updatecommand", "update Goods set Name=:Name where ID=:old_ID and Name=:old_Name"},
            {"deletecommand", ""}})
        .AddCDATA(delta);
    EXPECT_EQ(FaultOf(Call("DataUpdate", r.Text())), "无法为更新定位行。一些值可能已在最后一次读取后已更改。");
    // "pen" is still listed, so the delete in the first item was rolled back. "moved" stays
    // because it was written before the request.
    EXPECT_EQ(names(), (std::vector<std::string>{"pen", "moved", "pad"}));
    EXPECT_TRUE(TransferFiles().empty());
}

TEST_F(DataMethods, TemplateLiteralsForEachKindOfValue)
{
    Exec("create table Kinds (ID int primary key, Flag bit, Day datetime, Code char(4), Data varbinary(8), Note varchar(10))");
    // The Code value fills all four characters of char(4), so no padding enters the comparison. It
    // starts with a digit and contains a space, so it works in the statement only between quotes.
    Exec("insert into Kinds values (1, 1, '2024-01-02 03:04:05', '1 or', null, 'x')");
    vcl::TADODataSet d;
    open(d, "select * from Kinds");
    d.Edit();
    // Only Note changes; the other columns serve just to find the row again.
    d.FieldByName("Note")->SetAsString("y");
    d.Post();
    Request r;
    // Every old value is compared: a boolean as 1, a date and a fixed text between quotes, a
    // null as NULL (the template writes "is" for it).
    r.Item({{"enablebcd", "false"},
            {"sqladapter", "true"},
            {"insertcommand", ""},
            {"updatecommand",
             "update Kinds set Note=:Note where ID=:old_ID and Flag=:old_Flag and Day=:old_Day and Code=:old_Code and "
             "Data is :old_Data"},
            {"deletecommand", ""}})
        .AddCDATA(vcl::EncodeString(saveRowset(d, root_)));
    // One literal that failed to match its column would leave zero rows updated, and that is a
    // fault, so an empty fault shows that every old value matched.
    EXPECT_EQ(FaultOf(Call("DataUpdate", r.Text())), "");
    vcl::TADODataSet after;
    open(after, "select Note from Kinds");
    EXPECT_EQ(after.FieldByName("Note")->AsString(), "y");
}

// The update templates' statements, with literals of money, decimals, integers and bits, are
// typed as any statement is and write and find the values they did before.
TEST_F(DataMethods, TemplatesOfExactIntegerAndBitFieldsWriteAndFindTheirValues)
{
    Exec("create table Priced (ID int primary key, Price money, Rate decimal(18, 4), Qty int, Big bigint, Flag bit, "
         "Note varchar(10))");
    // Row 1 is updated and row 2 deleted, so their values return as literals in the where clauses:
    // 5000000000 needs more than 32 bits, and 0.01 has no exact binary fraction.
    Exec("insert into Priced values (1, 12.5, 0.1250, 3, 5000000000, 1, 'a'), (2, 0.01, 7, 0, 0, 0, 'b')");
    vcl::TADODataSet d;
    open(d, "select * from Priced order by ID");
    d.Edit();
    d.FieldByName("Price")->SetAsString("13.75");
    d.FieldByName("Rate")->SetAsString("0.3333");
    d.FieldByName("Qty")->SetAsInteger(4);
    d.FieldByName("Flag")->SetAsBoolean(false);
    d.Post();
    d.Next();
    // The delete template names :ID, :Price, :Rate and :Flag without the old prefix. For a deleted
    // row these give the values it had: 2, 0.01, 7 and false.
    d.Delete();
    d.Append();
    d.FieldByName("ID")->SetAsInteger(3);
    // The largest money value. It has 19 significant digits, more than a double can hold, so a
    // detour through floating point would change it.
    d.FieldByName("Price")->SetAsString("922337203685477.5807");
    d.FieldByName("Rate")->SetAsString("12345.6789");
    d.FieldByName("Qty")->SetAsInteger(-2147483647);
    // The largest bigint, which would likewise be rounded in a double.
    d.FieldByName("Big")->SetAsString("9223372036854775807");
    d.FieldByName("Flag")->SetAsBoolean(true);
    d.Post();
    Request r;
    r.Item({{"enablebcd", "false"},
            {"sqladapter", "true"},
            {"insertcommand", "insert into Priced (ID, Price, Rate, Qty, Big, Flag) values (:ID, :Price, :Rate, :Qty, :Big, "
                              ":Flag)"},
            {"updatecommand", "update Priced set Price=:Price, Rate=:Rate, Qty=:Qty, Flag=:Flag where ID=:old_ID and "
                              "Price=:old_Price and Rate=:old_Rate and Qty=:old_Qty and Big=:old_Big and Flag=:old_Flag"},
            {"deletecommand", "delete from Priced where ID=:ID and Price=:Price and Rate=:Rate and Flag=:Flag"}})
        .AddCDATA(vcl::EncodeString(saveRowset(d, root_)));
    EXPECT_EQ(FaultOf(Call("DataUpdate", r.Text())), "");
    vcl::TADODataSet after;
    // Note is left out because the insert template does not write it. Big of row 1 is not in the
    // update's set list and so must still be 5000000000.
    open(after, "select ID, Price, Rate, Qty, Big, Flag from Priced order by ID");
    std::vector<std::string> rows;
    for (after.First(); !after.Eof(); after.Next()) {
        std::string row;
        // FieldByNumber counts from 1 while the loop counts from 0, hence f + 1. The separator
        // goes before every field but the first.
        for (int f = 0; f < after.FieldCount(); ++f) row += (f ? "|" : "") + after.FieldByNumber(f + 1)->AsString();
        rows.push_back(row);
    }
    EXPECT_EQ(rows, (std::vector<std::string>{"1|13.75|0.3333|4|5000000000|False",
                                              "3|922337203685477.5807|12345.6789|-2147483647|9223372036854775807|True"}));
}

TEST_F(DataMethods, BlobOldValuesInTemplatesFailAndRollBackTheWholeRequest)
{
    // Gives row 1 a photo that is not null, so the templates have a real old blob value to ask
    // for.
    Exec("update Goods set Photo = 0x0102 where ID = 1");
    struct Case {
        // Chooses whether the row is deleted or edited. Only the template for that change is
        // filled in; the other one stays empty.
        bool remove;
        const char* updateCommand;
        const char* deleteCommand;
        const char* fault;
    };
    const Case cases[] = {
        {false, "update Goods set Name=:Name where ID=:old_ID and Photo=:old_Photo", "", "Blob字段不支持OldValue"},
        {true, "", "delete from Goods where ID=:old_ID and Photo=:old_Photo", "删除不支持Blob字段"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        vcl::TADODataSet d;
        open(d, "select * from Goods where ID = 1");
        if (c.remove) {
            d.Delete();
        } else {
            d.Edit();
            d.FieldByName("Name")->SetAsString("changed");
            d.Post();
        }
        Request r;
        // This insert comes first and is valid. If "nine" were among the names afterwards, the
        // fault would have undone only its own item.
        r.Item({{"sql", "insert into Goods (ID, Name, Kind) values (9, 'nine', 'Z')"}});
        r.Item({{"enablebcd", "false"},
                {"sqladapter", "true"},
                {"insertcommand", ""},
                {"updatecommand", c.updateCommand},
                {"deletecommand", c.deleteCommand}})
            .AddCDATA(vcl::EncodeString(saveRowset(d, root_)));
        EXPECT_EQ(FaultOf(Call("DataUpdate", r.Text())), c.fault);
        EXPECT_EQ(names(), (std::vector<std::string>{"pen", "ink", "pad"}));
        // Checked in every round, so each of the two failures must also leave no transfer files.
        EXPECT_TRUE(TransferFiles().empty());
    }
}

TEST_F(DataMethods, AnEmptyPlainStatementIsTheDataLayersFault)
{
    Request r;
    // Runs before the empty statement, so "pen" still being listed below shows that the rollback
    // covers it.
    r.Item({{"sql", "delete from Goods where ID = 1"}});
    r.Item({{"sql", ""}});
    EXPECT_EQ(FaultOf(Call("DataUpdate", r.Text())), "Command text was not set for the command object.");
    EXPECT_EQ(names(), (std::vector<std::string>{"pen", "ink", "pad"}));
}

// Without a token a failed request rolls back as a whole; under one, the service must not end a
// transaction that the client opened.
TEST_F(DataMethods, AFailedUpdateUnderATokenLeavesTheTransactionToTheClient)
{
    const int32_t token = TokenOf(Call("BeginTrans", Request().Text()));
    Request r(token);
    r.Item({{"sql", "delete from Goods where ID = 1"}});
    r.Item({{"sql", "delete from NoSuchTable"}});
    EXPECT_NE(FaultOf(Call("DataUpdate", r.Text())), "");
    // The item before the failure stays in the client's transaction, which the token still
    // names; the client ends it.
    EXPECT_EQ(Scalar("select count(*) from Goods", token), "2");
    // The reply starts with its XML length in little-endian order, 9 for "<result/>". The explicit
    // size of 13 is needed because the prefix contains zero bytes, at which a plain literal would
    // end.
    EXPECT_EQ(Call("RollbackTrans", TokenOnly(token)), std::string("\x09\x00\x00\x00<result/>", 13));
    EXPECT_EQ(names(), (std::vector<std::string>{"pen", "ink", "pad"}));
}

TEST_F(DataMethods, ARowsetTooLargeForTheTransportIsAFaultInTheMethodsLayout)
{
    FillBig(500);
    vcl::TADODataSet big;
    // Read before the limit is lowered, since this same query is the one that must fail
    // afterwards.
    open(big, "select * from Big");
    big.Delete();

    // From here on a reply over 64 KiB is refused, which the whole of Big exceeds.
    host_->Adapter().SetMaxReplySize(64 * 1024);
    Request query;
    query.Item({{"sql", "select * from Big"}, {"enablebcd", "false"}, {"writeunknown", "false"}});
    const Prefixed p = SplitPrefixed(Call("DataQuery", query.Text()));
    // A "DataQuery" fault keeps the length prefix and has an empty payload, so the client can
    // parse it as it does any other answer.
    EXPECT_EQ(FaultOf(p.xml), TextReplyTooLarge);
    EXPECT_TRUE(p.payload.empty());

    // A batch update answers the whole rowset: too large, so the fault, and nothing applied.
    Request update;
    update.Item({{"enablebcd", "false"}, {"sqladapter", "false"}}).AddCDATA(vcl::EncodeString(saveRowset(big, root_)));
    // The "DataUpdate" reply is bare XML, so it goes to FaultOf without being split.
    EXPECT_EQ(FaultOf(Call("DataUpdate", update.Text())), TextReplyTooLarge);
    // The delta held one delete, so 499 here would mean that the change was kept although its
    // answer could not be sent.
    EXPECT_EQ(Scalar("select count(*) from Big"), "500");
    EXPECT_TRUE(TransferFiles().empty());
}

// Writes the same four byte strings in three ways and reads them all back, then overwrites one
// through an update template.
TEST_F(DataMethods, BinaryValuesWrittenThroughTemplatesComeBackAsTheirBytes)
{
    Exec("create table Bin (ID int primary key, Photo image, Raw varbinary(16))");
    // Lengths are given where the bytes are not plain text: the third value begins with a zero
    // byte and would otherwise be empty. The last is truly empty and must come back as an empty
    // value, not as null.
    const std::string values[] = {std::string("\x01\xfe", 2), "abc", std::string("\0\1\2\3\4\5\6\7\x08\x09", 10), ""};
    const char* const templates[] = {"insert into Bin values (:ID, :Photo, :Raw)",
                                     "update Bin set Photo=:Photo, Raw=:Raw where ID=:old_ID",
                                     "delete from Bin where ID=:old_ID"};
    // The same rows through the templates of "DataUpdate" (IDs 1-4) and of "BatchExec" (21-24),
    // and through the batch update (11-14).
    struct Way {
        const char* method;
        int firstId;
        bool adapter;
    };
    for (const Way& way : {Way{"DataUpdate", 1, true}, Way{"DataUpdate", 11, false}, Way{"BatchExec", 21, true}}) {
        SCOPED_TRACE(std::to_string(way.firstId));
        vcl::TADODataSet d;
        // No row has ID 0, so this yields an empty rowset with the right columns, and the delta
        // then consists of inserts alone.
        open(d, "select * from Bin where ID = 0");
        for (size_t i = 0; i < std::size(values); ++i) {
            d.Append();
            // IDs run from firstId to firstId + 3, which keeps the three ways apart in one table.
            d.FieldByName("ID")->SetAsInteger(way.firstId + static_cast<int>(i));
            d.FieldByName("Photo")->SetAsString(values[i]);
            d.FieldByName("Raw")->SetAsString(values[i]);
            d.Post();
        }
        Request r;
        // Only "BatchExec" items carry a batchtype; the attributes set below are the same for both
        // methods.
        vcl::TXMLNode item = std::string(way.method) == "BatchExec" ? r.Item({{"batchtype", "2"}}) : r.Item({});
        item.SetAttribute("enablebcd", "false");
        item.SetAttribute("sqladapter", way.adapter ? "true" : "false");
        if (way.adapter) {
            item.SetAttribute("insertcommand", templates[0]);
            item.SetAttribute("updatecommand", templates[1]);
            item.SetAttribute("deletecommand", templates[2]);
        }
        item.AddCDATA(vcl::EncodeString(saveRowset(d, root_)));
        const std::string reply = Call(way.method, r.Text());
        // "BatchExec" answers with a length prefix and "DataUpdate" does not, so only the former
        // is split before the fault is read.
        ASSERT_EQ(FaultOf(std::string(way.method) == "BatchExec" ? SplitPrefixed(reply).xml : reply), "");
    }

    // An update template writes new bytes over old ones.
    vcl::TADODataSet changed;
    open(changed, "select * from Bin where ID = 2");
    changed.Edit();
    // A zero byte between two others shows whether the new value is cut short on its way through
    // the template.
    changed.FieldByName("Photo")->SetAsString(std::string("\xfe\x00\x01", 3));
    changed.Post();
    Request r;
    r.Item({{"enablebcd", "false"},
            {"sqladapter", "true"},
            {"insertcommand", templates[0]},
            {"updatecommand", templates[1]},
            {"deletecommand", templates[2]}})
        .AddCDATA(vcl::EncodeString(saveRowset(changed, root_)));
    ASSERT_EQ(FaultOf(Call("DataUpdate", r.Text())), "");

    vcl::TADODataSet back;
    open(back, "select * from Bin order by ID");
    // Three ways with four values each; the update above changes a row but adds none.
    ASSERT_EQ(back.RecordCount(), 12);
    for (back.First(); !back.Eof(); back.Next()) {
        const int id = back.FieldByName("ID")->AsInteger();
        SCOPED_TRACE(id);
        // The first IDs are 1, 11 and 21, so the remainder by 10 gives the index back: ID 13 gives
        // 12 % 10 = 2, the third value. Row 2 alone differs in Photo, while its Raw was written
        // again unchanged.
        const std::string expected = id == 2 ? std::string("\xfe\x00\x01", 3) : values[(id - 1) % 10];
        EXPECT_FALSE(back.FieldByName("Photo")->IsNull());
        EXPECT_EQ(back.FieldByName("Photo")->AsString(), expected);
        EXPECT_EQ(back.FieldByName("Raw")->AsString(), values[(id - 1) % 10]);
    }
}

TEST_F(DataMethods, DateTimeTemplateLiteralsFindTheRowTheyWereReadFrom)
{
    Exec("create table Stamp (ID int primary key, At datetime, Note varchar(10))");
    // Rows 1 and 2 differ only by half a second. If the literal lost its fraction, the update
    // meant for row 1 would look for 07:08:09 and hit row 2. Row 3 covers a time of midnight.
    Exec("insert into Stamp values (1, '2024-01-02 07:08:09.500', 'a')");
    Exec("insert into Stamp values (2, '2024-01-02 07:08:09', 'b')");
    Exec("insert into Stamp values (3, '2024-01-02 00:00:00', 'c')");
    vcl::TADODataSet d;
    open(d, "select * from Stamp order by ID");
    for (d.First(); !d.Eof(); d.Next()) {
        d.Edit();
        d.FieldByName("Note")->SetAsString(d.FieldByName("Note")->AsString() + "!");
        // Only row 1 gets a new time, so its old .500 must be in the where clause and its new .250
        // in the set list. The date value counts days and the time value is a fraction of a day,
        // so their sum is the full moment.
        if (d.FieldByName("ID")->AsInteger() == 1)
            d.FieldByName("At")->SetAsDateTime(vcl::EncodeDate(2024, 1, 2).Val + vcl::EncodeTime(7, 8, 9, 250).Val);
        d.Post();
    }
    // Each row found by its date-time alone, the one read.
    Request r;
    r.Item({{"enablebcd", "false"},
            {"sqladapter", "true"},
            {"insertcommand", ""},
            {"updatecommand", "update Stamp set Note=:Note, At=:At where At=:old_At"},
            {"deletecommand", ""}})
        .AddCDATA(vcl::EncodeString(saveRowset(d, root_)));
    ASSERT_EQ(FaultOf(Call("DataUpdate", r.Text())), "");
    vcl::TADODataSet back;
    // Style 121 has the server write the time with milliseconds, 23 characters in all, so the
    // check does not depend on how the client formats dates.
    open(back, "select ID, Note, convert(varchar(23), At, 121) as T from Stamp order by ID");
    std::vector<std::string> rows;
    for (back.First(); !back.Eof(); back.Next())
        rows.push_back(back.FieldByName("Note")->AsString() + " " + back.FieldByName("T")->AsString());
    EXPECT_EQ(rows, (std::vector<std::string>{"a! 2024-01-02 07:08:09.250", "b! 2024-01-02 07:08:09.000",
                                              "c! 2024-01-02 00:00:00.000"}));
}

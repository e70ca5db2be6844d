#include <gtest/gtest.h>

#include "platform/db/ADODB.h"
#include "platform/db/DBClient.h"
#include "platform/db/Provider.h"
#include "tests/db/DbTestSupport.h"

using namespace vcl;

namespace {

template <typename F>
std::string errorOf(F&& f)
{
    try {
        f();
    } catch (const Exception& e) {
        return e.Message();
    }
    return "(no error)";
}

std::vector<int> idsOf(TDataSet& ds)
{
    std::vector<int> ids;
    ds.First();
    while (!ds.Eof()) {
        ids.push_back(ds.FieldByName("ID")->AsInteger());
        ds.Next();
    }
    return ids;
}

}  // namespace

TEST(DataSet, ExtractFieldNameWalksAFieldList)
{
    // Every name of a list, read until the position reaches its end.
    auto names = [](std::string_view list) {
        std::string out;
        for (size_t pos = 0; pos < list.size();) out += "[" + ExtractFieldName(list, pos) + "]";
        return out;
    };
    const std::pair<const char*, const char*> cases[] = {
        {"Code;Name;Qty", "[Code][Name][Qty]"},
        {" Code ; Name ", "[Code][Name]"},
        {"A;;C", "[A][][C]"},
        {"A;", "[A]"},
        {";B", "[][B]"},
        {"", ""},
    };
    for (const auto& [list, expected] : cases) EXPECT_EQ(names(list), expected) << list;

    // The navigator's link fields: five are read whether or not the link has them.
    const std::string link = "SHOWFORM;x;;Ledger";
    size_t pos = 0;
    std::string fields[5];
    for (std::string& f : fields) f = ExtractFieldName(link, pos);
    EXPECT_EQ(fields[0], "SHOWFORM");
    EXPECT_EQ(fields[3], "Ledger");
    EXPECT_EQ(fields[4], "") << "a missing field is empty";
    EXPECT_EQ(pos, link.size());
}

TEST(DataSet, EditInsertAppendDeleteAndCancel)
{
    TClientDataSet ds;
    dbtest::FillNumbered(ds, 5);
    EXPECT_EQ(ds.State(), dsBrowse);
    EXPECT_EQ(ds.RecordCount(), 5);

    ds.MoveBy(2);
    ds.Edit();
    EXPECT_EQ(ds.State(), dsEdit);
    ds.FieldByName("NAME")->SetAsString("edited");
    EXPECT_TRUE(ds.Modified());
    EXPECT_EQ(ds.FieldByName("NAME")->OldValue().ToString(), "row 3");
    ds.Post();
    EXPECT_EQ(ds.State(), dsBrowse);
    EXPECT_EQ(ds.RecNo(), 3);
    EXPECT_EQ(ds.FieldByName("NAME")->AsString(), "edited");
    EXPECT_EQ(ds.FieldByName("NAME")->OldValue().ToString(), "row 3");
    EXPECT_EQ(ds.UpdateStatus(), usModified);

    ds.Edit();
    ds.FieldByName("NAME")->SetAsString("dropped");
    ds.Cancel();
    EXPECT_EQ(ds.FieldByName("NAME")->AsString(), "edited");

    ds.Insert();  // before record 3
    EXPECT_EQ(ds.State(), dsInsert);
    EXPECT_TRUE(ds.FieldByName("ID")->IsNull());
    ds.FieldByName("ID")->SetAsInteger(30);
    ds.Post();
    EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 30);
    EXPECT_EQ(ds.RecNo(), 3);

    ds.Append();
    ds.FieldByName("ID")->SetAsInteger(60);
    ds.Post();
    EXPECT_EQ(ds.RecNo(), 7);

    ds.Insert();
    ds.Cancel();  // nothing inserted; the record it stood on is current again
    EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 60);

    ds.First();
    ds.Delete();
    EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 2);
    EXPECT_EQ(idsOf(ds), (std::vector<int>{2, 30, 3, 4, 5, 60}));
    EXPECT_EQ(ds.ChangeCount(), 4);
    ds.MergeChangeLog();
    EXPECT_EQ(ds.ChangeCount(), 0);
}

TEST(DataSet, EventsComeInTheLibrarysOrder)
{
    TClientDataSet ds;
    std::vector<std::string> log;
    auto note = [&](const char* name) { return TDataSetNotifyEvent([&log, name](TDataSet*) { log.push_back(name); }); };
    ds.BeforeOpen = note("BeforeOpen");
    ds.AfterOpen = note("AfterOpen");
    ds.BeforeClose = note("BeforeClose");
    ds.AfterClose = note("AfterClose");
    ds.BeforeInsert = note("BeforeInsert");
    ds.AfterInsert = note("AfterInsert");
    ds.OnNewRecord = note("OnNewRecord");
    ds.BeforePost = note("BeforePost");
    ds.AfterPost = note("AfterPost");
    ds.BeforeDelete = note("BeforeDelete");
    ds.AfterDelete = note("AfterDelete");
    ds.BeforeScroll = note("BeforeScroll");
    ds.AfterScroll = note("AfterScroll");
    dbtest::FillNumbered(ds, 2);
    log.clear();
    const RecordsetPtr rows = ds.Recordset();
    ds.Close();
    ds.SetRecordset(rows);
    ds.Append();
    ds.FieldByName("ID")->SetAsInteger(3);
    ds.Post();
    ds.Delete();
    EXPECT_EQ(log, (std::vector<std::string>{"BeforeClose", "AfterClose", "BeforeOpen", "AfterOpen", "AfterScroll",
                                             "BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert",
                                             "AfterScroll", "BeforePost", "AfterPost", "BeforeDelete",
                                             "BeforeScroll", "AfterDelete", "AfterScroll"}));
}

TEST(DataSet, RefusesWhatTheLibraryRefuses)
{
    TClientDataSet ds;
    ds.SetName("Orders");
    EXPECT_EQ(errorOf([&] { ds.First(); }), "Orders: Cannot perform this operation on a closed dataset");
    dbtest::FillNumbered(ds, 1);
    TField* id = ds.FieldByName("id");
    EXPECT_EQ(ds.FindField("missing"), nullptr);
    EXPECT_EQ(errorOf([&] { ds.FieldByName("missing"); }), "Orders: Field 'missing' not found");
    EXPECT_EQ(errorOf([&] { id->SetAsInteger(2); }), "Orders: Dataset not in edit or insert mode");
    EXPECT_EQ(errorOf([&] { ds.Post(); }), "Orders: Dataset not in edit or insert mode");
    ds.Edit();
    EXPECT_EQ(errorOf([&] { id->SetAsString("abc"); }), "'abc' is not a valid integer value for field 'ID'");
    EXPECT_EQ(errorOf([&] { id->AsDateTime(); }), "Cannot access field 'ID' as type DateTime");
    id->Clear();
    EXPECT_EQ(errorOf([&] { ds.Post(); }), "Field 'ID' must have a value");
    ds.Cancel();
    id->SetReadOnly(true);
    ds.Edit();
    EXPECT_EQ(errorOf([&] { id->SetAsInteger(5); }), "Orders: Field 'ID' cannot be modified");
    ds.Cancel();
    ds.Delete();
    EXPECT_EQ(errorOf([&] { ds.Delete(); }), "Orders: Cannot perform this operation on an empty dataset");
    EXPECT_EQ(errorOf([&] { ds.CreateDataSet(); }), "Orders: Cannot perform this operation on an open dataset");
}

TEST(DataSet, BookmarksLocateAndLookup)
{
    TClientDataSet ds;
    dbtest::FillNumbered(ds, 20);
    ds.MoveBy(11);
    const TBookmark twelve = ds.GetBookmark();
    ds.First();
    ds.Insert();
    ds.FieldByName("ID")->SetAsInteger(0);
    ds.Post();
    const TBookmark zero = ds.GetBookmark();
    ds.GotoBookmark(twelve);
    EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 12);
    EXPECT_EQ(ds.RecNo(), 13);
    EXPECT_LT(ds.CompareBookmarks(zero, twelve), 0);
    EXPECT_TRUE(ds.BookmarkValid(twelve));

    EXPECT_TRUE(ds.Locate("NAME", Variant("ROW 7"), loCaseInsensitive));
    EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 7);
    EXPECT_TRUE(ds.Locate("name", Variant("row 1"), loPartialKey));
    EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 1);
    EXPECT_TRUE(ds.Locate("ID;NAME", VarArrayOf({15, "row 15"}), 0));
    EXPECT_EQ(ds.RecNo(), 16);
    EXPECT_FALSE(ds.Locate("NAME", Variant("row 99"), 0));
    EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 15);  // a failed search does not move

    EXPECT_EQ(ds.Lookup("ID", Variant(9), "NAME").ToString(), "row 9");
    EXPECT_TRUE(ds.Lookup("ID", Variant(99), "NAME").IsNull());
    const Variant both = ds.Lookup("NAME", Variant("row 3"), "ID;NAME");
    EXPECT_TRUE(both == VarArrayOf({3, "row 3"}));
    EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 15);

    ds.GotoBookmark(twelve);
    ds.Delete();
    EXPECT_FALSE(ds.BookmarkValid(twelve));
    EXPECT_THROW(ds.GotoBookmark(twelve), EDatabaseError);
}

TEST(DataSet, FiltersByTextGroupAndHandler)
{
    TADODataSet ds;
    dbtest::FillNumbered(ds, 10);
    ds.SetFilter("ID >= 8 OR NAME = 'row 2'");
    ds.SetFiltered(true);
    EXPECT_EQ(idsOf(ds), (std::vector<int>{2, 8, 9, 10}));
    EXPECT_EQ(ds.RecordCount(), 4);
    ds.OnFilterRecord = [](TDataSet* d, bool& accept) { accept = d->FieldByName("ID")->AsInteger() % 2 == 0; };
    ds.SetFilter("ID > 5");
    EXPECT_EQ(idsOf(ds), (std::vector<int>{6, 8, 10}));
    ds.OnFilterRecord = {};
    ds.SetFiltered(false);
    EXPECT_EQ(ds.RecordCount(), 10);

    ds.First();
    ds.Edit();
    ds.FieldByName("NAME")->SetAsString("x");
    ds.Post();
    ds.Last();
    ds.Delete();
    ds.SetFilterGroup(fgPendingRecords);
    ds.SetFiltered(true);
    EXPECT_EQ(idsOf(ds), (std::vector<int>{1, 10}));
}

TEST(DataSet, FieldTextsAndFormats)
{
    TClientDataSet ds;
    ds.FieldDefs().Add("F", ftFloat);
    ds.FieldDefs().Add("C", ftCurrency);
    ds.FieldDefs().Add("B", ftBCD, 2)->Precision = 10;
    ds.FieldDefs().Add("D", ftDateTime);
    ds.FieldDefs().Add("L", ftBoolean);
    ds.FieldDefs().Add("M", ftMemo);
    ds.FieldDefs().Add("S", ftString, 4);
    ds.FieldDefs().Add("I", ftSmallint);
    ds.CreateDataSet();
    ds.Append();
    ds.FieldByName("F")->SetAsFloat(1234.5);
    ds.FieldByName("C")->SetAsFloat(-1234.5);
    ds.FieldByName("B")->SetAsString("12.345");
    ds.FieldByName("D")->SetAsString("2021-03-04 05:06:07");
    ds.FieldByName("L")->SetAsString("t");
    ds.FieldByName("M")->SetAsString("memo");
    ds.FieldByName("S")->SetAsString("中文");  // six bytes, cut to whole characters within four
    EXPECT_EQ(errorOf([&] { ds.FieldByName("I")->SetAsInteger(40000); }),
              "40000 is not a valid value for field 'I'. The allowed range is -32768 to 32767");
    ds.Post();

    auto* f = static_cast<TFloatField*>(ds.FieldByName("F"));
    EXPECT_EQ(f->DisplayText(), "1234.5");
    f->DisplayFormat = "#,##0.00";
    EXPECT_EQ(f->DisplayText(), "1,234.50");
    EXPECT_EQ(f->Text(), "1,234.50");
    f->EditFormat = "0.0";
    EXPECT_EQ(f->Text(), "1234.5");
    EXPECT_EQ(f->Alignment(), taRightJustify);
    EXPECT_EQ(ds.FieldByName("C")->DisplayText(), "\xEF\xBF\xA5-1,234.50");
    EXPECT_EQ(ds.FieldByName("C")->Text(), "-1234.50");
    EXPECT_EQ(ds.FieldByName("B")->AsString(), "12.35");
    EXPECT_EQ(ds.FieldByName("B")->AsCurrency().Val, 123500);
    auto* d = static_cast<TDateTimeField*>(ds.FieldByName("D"));
    EXPECT_EQ(d->DisplayText(), "2021-03-04 05:06:07");
    d->DisplayFormat = "yyyy'年'm'月'd'日'";
    EXPECT_EQ(d->DisplayText(), "2021年3月4日");
    auto* l = static_cast<TBooleanField*>(ds.FieldByName("L"));
    EXPECT_EQ(l->DisplayText(), "True");
    l->SetDisplayValues("是;否");
    EXPECT_EQ(l->DisplayText(), "是");
    EXPECT_EQ(ds.FieldByName("M")->DisplayText(), "(MEMO)");
    EXPECT_EQ(ds.FieldByName("M")->AsString(), "memo");
    EXPECT_EQ(ds.FieldByName("S")->AsString(), "中");
    EXPECT_TRUE(ds.FieldByName("I")->IsNull());
    EXPECT_EQ(ds.FieldByName("I")->DisplayText(), "");
    EXPECT_TRUE(ds.FieldByName("I")->IsValidChar('7'));
    EXPECT_FALSE(ds.FieldByName("I")->IsValidChar('x'));

    ds.FieldByName("S")->OnGetText = [](TField* field, std::string& text, bool display) {
        text = (display ? "shown:" : "edit:") + field->AsString();
    };
    EXPECT_EQ(ds.FieldByName("S")->DisplayText(), "shown:中");
    EXPECT_EQ(ds.FieldByName("S")->Text(), "edit:中");
}

TEST(DataSet, TextViewsOfTheActiveRecordWhileBrowsing)
{
    TClientDataSet ds;
    ds.FieldDefs().Add("ID", ftInteger);
    ds.FieldDefs().Add("NAME", ftString, 20);
    ds.CreateDataSet();
    ds.AppendRecord({1, "甲乙"});
    ds.AppendRecord({2, Variant::Null()});
    ds.First();
    TField* name = ds.FieldByName("NAME");
    std::string_view view;
    ASSERT_TRUE(ds.FieldTextView(name, view));
    EXPECT_EQ(view, "甲乙");
    ds.Next();
    ASSERT_TRUE(ds.FieldTextView(name, view));
    EXPECT_EQ(view, "") << "null";
    EXPECT_FALSE(ds.FieldTextView(ds.FieldByName("ID"), view)) << "not a text column";
    ds.Edit();
    name->SetAsString("丙");
    EXPECT_FALSE(ds.FieldTextView(name, view)) << "an edit in progress is read through the field";
    ds.Post();
    ASSERT_TRUE(ds.FieldTextView(name, view));
    EXPECT_EQ(view, "丙");
}

TEST(DataSet, CalculatedAndLookupFields)
{
    TClientDataSet names;
    dbtest::FillNumbered(names, 3);

    TClientDataSet orders;
    orders.FieldDefs().Add("ORDER_ID", ftInteger);
    orders.FieldDefs().Add("CUSTOMER", ftInteger);
    orders.FieldDefs().Add("QTY", ftInteger);
    // Persistent fields: the data fields, one calculated, one lookup.
    for (int i = 0; i < orders.FieldDefs().Count(); ++i) orders.FieldDefs()[i].CreateField(&orders, &orders);
    auto* doubled = new TIntegerField(&orders);
    doubled->SetFieldName("DOUBLED");
    doubled->SetFieldKind(fkCalculated);
    doubled->SetDataSet(&orders);
    auto* customer = new TStringField(&orders);
    customer->SetFieldName("CUSTOMER_NAME");
    customer->SetFieldKind(fkLookup);
    customer->LookupDataSet = &names;
    customer->KeyFields = "CUSTOMER";
    customer->LookupKeyFields = "ID";
    customer->LookupResultField = "NAME";
    customer->SetDataSet(&orders);
    orders.OnCalcFields = [](TDataSet* d) {
        d->FieldByName("DOUBLED")->SetAsInteger(d->FieldByName("QTY")->AsInteger() * 2);
    };
    orders.CreateDataSet();
    orders.AppendRecord({1, 2, 21});
    orders.AppendRecord({2, 9, 5});
    orders.First();
    EXPECT_EQ(orders.FieldByName("DOUBLED")->AsInteger(), 42);
    EXPECT_EQ(orders.FieldByName("CUSTOMER_NAME")->AsString(), "row 2");
    orders.Next();
    EXPECT_TRUE(orders.FieldByName("CUSTOMER_NAME")->IsNull());
    orders.Edit();
    orders.FieldByName("QTY")->SetAsInteger(7);
    orders.FieldByName("CUSTOMER")->SetAsInteger(3);
    EXPECT_EQ(orders.FieldByName("DOUBLED")->AsInteger(), 14);  // recalculated as values change
    EXPECT_EQ(orders.FieldByName("CUSTOMER_NAME")->AsString(), "row 3");
    orders.Post();
    EXPECT_FALSE(orders.DefaultFields());
    EXPECT_EQ(orders.FieldByName("DOUBLED")->FieldKind(), fkCalculated);
}

TEST(DataSet, BlobFieldStreamsAndFiles)
{
    TClientDataSet ds;
    ds.FieldDefs().Add("P", ftBlob);
    ds.CreateDataSet();
    ds.Append();
    auto* blob = static_cast<TBlobField*>(ds.FieldByName("P"));
    TMemoryStream in;
    const std::string bytes("\0\x01\x02\xFF zeros\0", 10);
    in.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    in.SetPosition(0);
    blob->LoadFromStream(in);
    ds.Post();
    EXPECT_EQ(blob->BlobSize(), 10);
    TMemoryStream out;
    blob->SaveToStream(out);
    EXPECT_EQ(out.DataString(), bytes);
    dbtest::TempFolder tmp;
    blob->SaveToFile(tmp.File("p.bin"));
    EXPECT_EQ(ReadFileBytes(tmp.File("p.bin")), bytes);
    ds.Edit();
    WriteFileBytes(tmp.File("q.bin"), "other");
    blob->LoadFromFile(tmp.File("q.bin"));
    ds.Post();
    EXPECT_EQ(blob->AsString(), "other");
    EXPECT_TRUE(blob->Value().GetKind() == Variant::Kind::Bytes);
}

TEST(AdoDataSet, PendingWalkOverALoadedDelta)
{
    // The delta a client sends: one row modified, one inserted, one deleted.
    dbtest::TempFolder tmp;
    {
        TADODataSet client;
        client.SetLockType(ltBatchOptimistic);
        dbtest::FillNumbered(client, 5);
        client.Locate("ID", Variant(2), 0);
        client.Edit();
        client.FieldByName("NAME")->SetAsString("two");
        client.Post();
        client.Locate("ID", Variant(4), 0);
        client.Delete();
        client.Append();
        client.FieldByName("ID")->SetAsInteger(6);
        client.FieldByName("NAME")->SetAsString("six");
        client.Post();
        client.SaveToFile(tmp.File("delta.dat"), pfADTG);
    }
    TADODataSet query;
    query.SetLockType(ltBatchOptimistic);
    query.LoadFromFile(tmp.File("delta.dat"));

    query.SetFiltered(false);
    query.SetFilterGroup(fgPendingRecords);
    query.SetFiltered(true);
    query.First();
    query.Recordset()->MoveFirst();
    int counter = 1;
    std::vector<std::string> walk;
    int refusedPositions = 0;
    while (!query.Eof()) {
        const int status = query.Recordset()->Status();
        walk.push_back(std::to_string(status) + ":" + VarToStr(query.FieldByName("ID")->OldValue()) + ":" +
                       VarToStr(query.FieldByName("NAME")->OldValue()) + ":" + query.FieldByName("NAME")->AsString());
        query.Next();
        ++counter;
        try {
            query.Recordset()->SetAbsolutePosition(counter);
        } catch (const EOleException&) {
            ++refusedPositions;  // past the last pending record
        }
    }
    EXPECT_EQ(walk, (std::vector<std::string>{"2:2:row 2:two", "4:4:row 4:row 4", "1:::six"}));
    EXPECT_EQ(refusedPositions, 1);
    EXPECT_TRUE(query.Filtered());
}

TEST(AdoDataSet, CloneCountsPendingChangesOfTheSharedRows)
{
    TADODataSet query;
    query.SetLockType(ltBatchOptimistic);
    dbtest::FillNumbered(query, 4);
    auto changeCount = [&] {
        TADODataSet clone;
        clone.Clone(&query, ltBatchOptimistic);
        clone.SetFiltered(true);
        clone.SetFilterGroup(fgPendingRecords);
        const int n = (query.State() == dsEdit || query.State() == dsInsert) && clone.RecordCount() == 0
                          ? 1
                          : clone.RecordCount();
        clone.Close();
        return n;
    };
    EXPECT_EQ(changeCount(), 0);
    query.Edit();
    query.FieldByName("NAME")->SetAsString("a");
    EXPECT_EQ(changeCount(), 1);  // the record being edited, nothing posted
    query.Post();
    query.Next();
    query.Edit();
    query.FieldByName("NAME")->SetAsString("b");
    query.Post();
    query.Insert();
    EXPECT_EQ(changeCount(), 2);  // inserting a record with two changes pending
    query.FieldByName("ID")->SetAsInteger(9);
    query.Post();
    EXPECT_EQ(changeCount(), 3);

    query.CancelBatch();
    EXPECT_EQ(changeCount(), 0);
    EXPECT_EQ(idsOf(query), (std::vector<int>{1, 2, 3, 4}));
    query.Edit();
    query.FieldByName("NAME")->SetAsString("kept");
    query.UpdateBatch();
    EXPECT_EQ(changeCount(), 0);
    EXPECT_EQ(query.FieldByName("NAME")->AsString(), "kept");
}

TEST(AdoDataSet, PersistsLoadsAndHandsOutFurtherResults)
{
    dbtest::TempFolder tmp;
    TADODataSet ds;
    EXPECT_EQ(errorOf([&] { ds.Open(); }), "Missing Connection or ConnectionString");
    dbtest::FillNumbered(ds, 3);
    ds.Recordset()->AppendNextRecordset(Recordset::Create({TColumnInfo{"X", ftInteger}}));
    ds.SaveToFile(tmp.File("a.xml"), pfXML);

    TADODataSet second;
    int affected = 0;
    second.SetRecordset(ds.NextRecordset(affected));
    EXPECT_TRUE(second.Active());
    EXPECT_EQ(second.FieldByName("X")->DataType(), ftInteger);
    EXPECT_EQ(ds.NextRecordset(affected), nullptr);

    TADODataSet loaded;
    loaded.LoadFromFile(tmp.File("a.xml"));
    EXPECT_EQ(loaded.CommandType, cmdFile);
    EXPECT_EQ(idsOf(loaded), (std::vector<int>{1, 2, 3}));

    WriteFileBytes(tmp.File("bad.dat"), "not a rowset");
    EXPECT_THROW(loaded.LoadFromFile(tmp.File("bad.dat")), EOleException);
    EXPECT_FALSE(loaded.Active());
    EXPECT_EQ(loaded.Recordset(), nullptr);

    loaded.SetLockType(ltReadOnly);
    loaded.LoadFromFile(tmp.File("a.xml"));
    EXPECT_EQ(errorOf([&] { loaded.Edit(); }), "Cannot modify a read-only dataset");
}

TEST(AdoDataSet, EnableBcdChoosesTheNumericField)
{
    TColumnInfo money{"M", ftBCD};
    money.Precision = 12;
    money.Scale = 2;
    TColumnInfo exact{"E", ftBCD};
    exact.Precision = 28;
    exact.Scale = 6;
    RecordsetPtr rs = Recordset::Create({money, exact});
    TRowAppender a(*rs);
    a.BeginRow();
    a.SetBcd(0, TBcd{12345, 2});
    a.SetBcd(1, TBcd::FromString("1.234567"));
    a.EndRow();

    TADODataSet ds;
    ds.SetRecordset(rs);
    EXPECT_EQ(ds.FieldByName("M")->DataType(), ftBCD);
    EXPECT_EQ(ds.FieldByName("E")->DataType(), ftFMTBcd);
    EXPECT_EQ(ds.FieldByName("M")->Value().GetKind(), Variant::Kind::Currency);
    EXPECT_EQ(ds.FieldByName("E")->AsString(), "1.234567");

    TADODataSet floats;
    floats.EnableBCD = false;
    floats.SetRecordset(rs->Clone());
    EXPECT_EQ(floats.FieldByName("M")->DataType(), ftFloat);
    EXPECT_DOUBLE_EQ(floats.FieldByName("M")->AsFloat(), 123.45);
}

namespace {

// A source dataset that notes the provider's transaction brackets.
class BracketedSource : public TADODataSet {
public:
    using TADODataSet::TADODataSet;
    std::vector<std::string> brackets;
    void PSStartTransaction() override { brackets.push_back("start"); }
    void PSEndTransaction(bool commit) override { brackets.push_back(commit ? "commit" : "rollback"); }
};

}  // namespace

TEST(ClientDataSet, AppliesChangesThroughItsProvider)
{
    TComponent form;
    auto* source = new BracketedSource(&form);
    source->SetLockType(ltBatchOptimistic);
    dbtest::FillNumbered(*source, 4);
    source->FieldByName("ID")->ProviderFlags |= pfInKey;
    auto* provider = new TDataSetProvider(&form);
    provider->SetName("Provider1");
    provider->SetDataSet(source);
    provider->UpdateMode = upWhereKeyOnly;
    auto* cds = new TClientDataSet(&form);
    cds->ProviderName = "Provider1";
    cds->Open();
    EXPECT_EQ(idsOf(*cds), (std::vector<int>{1, 2, 3, 4}));

    cds->Locate("ID", Variant(2), 0);
    cds->Edit();
    cds->FieldByName("NAME")->SetAsString("two");
    cds->Post();
    cds->Locate("ID", Variant(3), 0);
    cds->Delete();
    cds->AppendRecord({5, "five"});
    EXPECT_EQ(cds->ApplyUpdates(0), 0);
    EXPECT_EQ(cds->ChangeCount(), 0);

    // The source keeps the changes as its own pending rows.
    EXPECT_EQ(source->Recordset()->PendingCount(), 3);
    EXPECT_EQ(idsOf(*source), (std::vector<int>{1, 2, 4, 5}));
    source->Locate("ID", Variant(2), 0);
    EXPECT_EQ(source->FieldByName("NAME")->AsString(), "two");
    EXPECT_EQ(source->FieldByName("NAME")->OldValue().ToString(), "row 2");

    // A change whose row is gone from the source fails the pass; nothing is merged.
    cds->Locate("ID", Variant(4), 0);
    cds->Edit();
    cds->FieldByName("NAME")->SetAsString("four");
    cds->Post();
    source->Locate("ID", Variant(4), 0);
    source->Delete();
    EXPECT_EQ(cds->ApplyUpdates(0), 1);
    EXPECT_EQ(cds->ChangeCount(), 1);
    EXPECT_EQ(source->brackets, (std::vector<std::string>{"start", "commit", "start", "rollback"}));

    TClientDataSet orphan;
    orphan.ProviderName = "Provider1";
    EXPECT_EQ(errorOf([&] { orphan.Open(); }), "Missing data provider or data packet");
}

TEST(Params, ListsAndStatementMarkers)
{
    TParams params;
    params.CreateParam(ftString, "asAccSetDBName", ptInput)->SetAsString("AccSetDB");
    params.CreateParam(ftString, "Result", ptOutput);
    EXPECT_EQ(params.ParamByName("RESULT").ParamType, ptOutput);
    EXPECT_TRUE(params.ParamByName("Result").IsNull());
    EXPECT_EQ(params.ParamByName("asAccSetDBName").AsString(), "AccSetDB");
    EXPECT_EQ(errorOf([&] { params.ParamByName("x"); }), "Parameter 'x' not found");

    TParams parsed;
    const std::string sql = parsed.ParseSQL(
        "select * from t where a=:id and b = ':not' and c=:名称 and d::int = 1 and e=:ID and f=:\"two words\"", true);
    EXPECT_EQ(sql, "select * from t where a=? and b = ':not' and c=? and d:int = 1 and e=? and f=?");
    ASSERT_EQ(parsed.Count(), 3);
    EXPECT_EQ(parsed[0].Name, "id");
    EXPECT_EQ(parsed[1].Name, "名称");
    EXPECT_EQ(parsed[2].Name, "two words");
}

#include <gtest/gtest.h>

#include <functional>

#include "platform/db/DBClient.h"
#include "tests/db/DbTestSupport.h"

using namespace vcl;

namespace {

// A link that notes every notification it gets, as a grid's link would act on them.
class RecordingLink : public TDataLink {
public:
    std::vector<std::string> events;

protected:
    void ActiveChanged() override { events.push_back(Active() ? "active" : "inactive"); }
    void DataSetChanged() override { events.push_back("changed"); }
    void DataSetScrolled(int distance) override { events.push_back("scrolled:" + std::to_string(distance)); }
    void EditingChanged() override { events.push_back(Editing() ? "editing" : "browsing"); }
    void RecordChanged(TField* field) override { events.push_back("record:" + (field ? field->FieldName() : "-")); }
    void LayoutChanged() override { events.push_back("layout"); }
    void UpdateData() override { events.push_back("update"); }
};

struct Fixture {
    TClientDataSet ds;
    TDataSource source;
    RecordingLink link;

    explicit Fixture(int bufferCount)
    {
        source.SetDataSet(&ds);
        link.SetDataSource(&source);
        link.SetBufferCount(bufferCount);
        dbtest::FillNumbered(ds, 100);
        link.events.clear();
    }
    int id() { return ds.FieldByName("ID")->AsInteger(); }
};

struct Step {
    const char* what;
    std::function<void(TClientDataSet&)> action;
    std::vector<std::string> events;
    int activeRecord;
    int recNo;  // 0: not checked
    int id;     // 0: not checked
};

void runSteps(Fixture& f, const std::vector<Step>& steps)
{
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        f.link.events.clear();
        s.action(f.ds);
        EXPECT_EQ(f.link.events, s.events);
        EXPECT_EQ(f.link.ActiveRecord(), s.activeRecord);
        EXPECT_EQ(f.link.RecordCount(), 10);
        if (s.recNo) {
            EXPECT_EQ(f.ds.RecNo(), s.recNo);
        }
        if (s.id) {
            EXPECT_EQ(f.id(), s.id);
        }
    }
}

}  // namespace

TEST(DataLink, SeesActiveRecordAndScrollDistancesWhileMoving)
{
    Fixture f(10);
    EXPECT_TRUE(f.link.Active());
    runSteps(f, {
                    {"First", [](auto& ds) { ds.First(); }, {"changed"}, 0, 1, 1},
                    {"down inside the window", [](auto& ds) { ds.MoveBy(9); }, {"scrolled:0"}, 9, 10, 10},
                    {"one past the bottom", [](auto& ds) { ds.Next(); }, {"scrolled:1"}, 9, 11, 11},
                    {"five past the bottom", [](auto& ds) { ds.MoveBy(5); }, {"scrolled:5"}, 9, 16, 16},
                    {"up inside", [](auto& ds) { ds.MoveBy(-3); }, {"scrolled:0"}, 6, 13, 13},
                    {"past the top", [](auto& ds) { ds.MoveBy(-10); }, {"scrolled:-4"}, 0, 3, 3},
                    {"one above", [](auto& ds) { ds.Prior(); }, {"scrolled:-1"}, 0, 2, 2},
                    {"beyond the start", [](auto& ds) { ds.MoveBy(-50); }, {"scrolled:-1"}, 0, 1, 1},
                    {"Last", [](auto& ds) { ds.Last(); }, {"changed"}, 9, 100, 100},
                    {"far up", [](auto& ds) { ds.MoveBy(-95); }, {"scrolled:-86"}, 0, 5, 5},
                    {"RecNo", [](auto& ds) { ds.SetRecNo(50); }, {"changed"}, 4, 50, 50},
                });
    EXPECT_FALSE(f.ds.Bof());
    f.ds.First();
    EXPECT_TRUE(f.ds.Bof());
}

TEST(DataLink, FollowsInsertsDeletesAndCancels)
{
    Fixture f(10);
    runSteps(f, {
                    {"to record 5", [](auto& ds) { ds.MoveBy(4); }, {"scrolled:0"}, 4, 5, 5},
                    {"Edit", [](auto& ds) { ds.Edit(); }, {"editing", "record:-"}, 4, 5, 5},
                    {"a field", [](auto& ds) { ds.FieldByName("NAME")->SetAsString("x"); }, {"record:NAME"}, 4, 5, 5},
                    {"Post", [](auto& ds) { ds.Post(); }, {"update", "browsing", "changed"}, 4, 5, 5},
                    {"Insert", [](auto& ds) { ds.Insert(); }, {"editing", "changed"}, 4, 0, 0},
                    {"key", [](auto& ds) { ds.FieldByName("ID")->SetAsInteger(1000); }, {"record:ID"}, 4, 0, 1000},
                    {"Post insert", [](auto& ds) { ds.Post(); }, {"update", "browsing", "changed"}, 4, 5, 1000},
                    {"Insert again",
                     [](auto& ds) {
                         ds.Insert();
                         ds.Cancel();
                     },
                     {"editing", "changed", "browsing", "changed"},
                     4,
                     5,
                     1000},
                    {"Delete", [](auto& ds) { ds.Delete(); }, {"changed"}, 4, 5, 5},
                    {"Last", [](auto& ds) { ds.Last(); }, {"changed"}, 9, 100, 100},
                    {"Delete the last", [](auto& ds) { ds.Delete(); }, {"changed"}, 9, 99, 99},
                    {"Append", [](auto& ds) { ds.Append(); }, {"editing", "changed"}, 9, 0, 0},
                    {"Cancel append", [](auto& ds) { ds.Cancel(); }, {"browsing", "changed"}, 9, 99, 99},
                    {"Append and post",
                     [](auto& ds) {
                         ds.Append();
                         ds.FieldByName("ID")->SetAsInteger(2000);
                         ds.Post();
                     },
                     {"editing", "changed", "record:ID", "update", "browsing", "changed"},
                     9,
                     100,
                     2000},
                });
    EXPECT_EQ(f.ds.RecordCount(), 100);
}

TEST(DataLink, EachLinkScrollsItsOwnWindow)
{
    Fixture f(10);
    RecordingLink small;
    small.SetDataSource(&f.source);
    small.SetBufferCount(3);
    f.ds.First();
    small.events.clear();
    f.link.events.clear();
    f.ds.MoveBy(2);
    f.ds.Next();
    EXPECT_EQ(small.events, (std::vector<std::string>{"scrolled:0", "scrolled:1"}));
    EXPECT_EQ(f.link.events, (std::vector<std::string>{"scrolled:0", "scrolled:0"}));
    EXPECT_EQ(small.ActiveRecord(), 2);
    EXPECT_EQ(f.link.ActiveRecord(), 3);
    EXPECT_EQ(small.RecordCount(), 3);

    // A link that draws another record makes it the active one for the while.
    f.link.SetActiveRecord(7);
    EXPECT_EQ(f.id(), 8);
    f.link.SetActiveRecord(3);
    EXPECT_EQ(f.id(), 4);
}

TEST(DataLink, DisabledControlsHearOneChangeAfterwards)
{
    Fixture f(10);
    f.ds.DisableControls();
    EXPECT_TRUE(f.ds.ControlsDisabled());
    f.ds.MoveBy(30);
    f.ds.Edit();
    f.ds.FieldByName("NAME")->SetAsString("quiet");
    f.ds.Post();
    EXPECT_TRUE(f.link.events.empty());
    f.ds.EnableControls();
    EXPECT_EQ(f.link.events, (std::vector<std::string>{"changed"}));
    f.ds.Close();
    EXPECT_EQ(f.link.events.back(), "inactive");
    EXPECT_EQ(f.link.ActiveRecord(), 0);
    EXPECT_EQ(f.link.RecordCount(), 0);
}

TEST(FieldDataLink, BindsAControlToOneField)
{
    TClientDataSet ds;
    TDataSource source;
    source.SetDataSet(&ds);
    TFieldDataLink link;
    std::vector<std::string> seen;
    std::string controlText;
    link.OnDataChange = [&](TFieldDataLink* l) {
        controlText = l->Field() ? l->Field()->DisplayText() : "";
        seen.push_back("data:" + controlText);
    };
    link.OnEditingChange = [&](TFieldDataLink* l) { seen.push_back(l->Editing() ? "editing" : "browsing"); };
    link.OnUpdateData = [&](TFieldDataLink* l) { l->Field()->SetAsString(controlText); };
    link.SetDataSource(&source);
    link.SetFieldName("NAME");
    dbtest::FillNumbered(ds, 3);
    seen.clear();

    ds.Next();
    EXPECT_EQ(seen, (std::vector<std::string>{"data:row 2"}));
    EXPECT_TRUE(link.CanModify());

    // The control starts typing: the link puts the dataset into edit mode, and the typed
    // text reaches the field when the record is posted.
    EXPECT_TRUE(link.Edit());
    EXPECT_EQ(ds.State(), dsEdit);
    controlText = "typed";
    link.Modified();
    ds.Post();
    EXPECT_EQ(ds.FieldByName("NAME")->AsString(), "typed");

    // Other fields' changes are not this control's business; Reset shows the field again.
    seen.clear();
    ds.Edit();
    ds.FieldByName("ID")->SetAsInteger(20);
    link.Reset();
    EXPECT_EQ(seen, (std::vector<std::string>{"editing", "data:typed", "data:typed"}));
    ds.Cancel();

    link.ReadOnly = true;
    EXPECT_FALSE(link.CanModify());
    EXPECT_FALSE(link.Edit());
    EXPECT_EQ(ds.State(), dsBrowse);

    TFieldDataLink wrong;
    wrong.SetDataSource(&source);
    EXPECT_THROW(wrong.SetFieldName("NOPE"), EDatabaseError);
}

TEST(FieldDataLink, LetsGoOfAFieldThatIsDestroyed)
{
    TComponent form;
    auto* ds = new TClientDataSet(&form);
    ds->FieldDefs().Add("ID", ftInteger);
    auto* id = static_cast<TIntegerField*>(ds->FieldDefs()[0].CreateField(&form, ds));
    ds->CreateDataSet();
    ds->AppendRecord({1});
    TDataSource source;
    source.SetDataSet(ds);
    TFieldDataLink link;
    link.SetDataSource(&source);
    link.SetFieldName("ID");
    EXPECT_EQ(link.Field(), id);
    delete id;  // a persistent field freed before its open dataset: the dataset closes first
    EXPECT_FALSE(ds->Active());
    EXPECT_EQ(link.Field(), nullptr);
    EXPECT_EQ(ds->FieldCount(), 0);
}

TEST(DataLink, SwitchingBetweenOpenDataSetsDeactivatesAndActivatesTheLinks)
{
    Fixture f(10);
    TClientDataSet other;
    dbtest::FillNumbered(other, 3);
    f.source.SetDataSet(&other);
    EXPECT_EQ(f.link.events, (std::vector<std::string>{"inactive", "active"}));
    EXPECT_EQ(f.link.RecordCount(), 3);
    f.link.events.clear();
    f.source.SetDataSet(&other);
    EXPECT_TRUE(f.link.events.empty());
}

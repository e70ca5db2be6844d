#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "platform/core/Classes.h"
#include "platform/core/Windows.h"

using namespace vcl;

namespace {

std::vector<std::string>* journal = nullptr;

class Probe : public TComponent {
public:
    Probe(TComponent* owner, std::string name) : TComponent(owner) { SetName(std::move(name)); }
    ~Probe() override
    {
        if (journal) journal->push_back("free " + Name());
    }
    TComponent* removed = nullptr;
    bool removedWasDestroying = false;

protected:
    void Notification(TComponent* component, TOperation operation) override
    {
        TComponent::Notification(component, operation);
        if (operation == TOperation::opRemove) {
            removed = component;
            removedWasDestroying = component->ComponentState.Contains(csDestroying);
        }
    }
};

}  // namespace

TEST(TComponent, OwnerFreesItsComponentsLastFirst)
{
    std::vector<std::string> log;
    journal = &log;
    {
        Probe owner(nullptr, "owner");
        new Probe(&owner, "a");
        auto* b = new Probe(&owner, "b");
        new Probe(b, "b1");
        EXPECT_EQ(owner.ComponentCount(), 2);
        EXPECT_EQ(owner.FindComponent("B"), b);
        EXPECT_EQ(owner.FindComponent("zz"), nullptr);
        EXPECT_THROW(owner.Components(2), EListError);
    }
    journal = nullptr;
    // The owner's own destructor body runs first; its components go after it, last first.
    EXPECT_EQ(log, (std::vector<std::string>{"free owner", "free b", "free b1", "free a"}));
}

TEST(TComponent, FreeNotificationAndSiblingsHearOfRemoval)
{
    Probe owner(nullptr, "owner");
    auto* watched = new Probe(nullptr, "watched");
    Probe watcher(nullptr, "watcher");
    watcher.FreeNotification(watched);
    auto* sibling = new Probe(&owner, "s1");
    auto* leaving = new Probe(&owner, "s2");
    EXPECT_FALSE(watched->ComponentState.Contains(csDestroying));
    delete watched;
    EXPECT_EQ(watcher.removed, watched);
    EXPECT_TRUE(watcher.removedWasDestroying);
    delete leaving;
    EXPECT_EQ(owner.ComponentCount(), 1);
    EXPECT_EQ(sibling->removed, leaving);
    EXPECT_EQ(owner.removed, leaving);
}

TEST(TStringList, TextValuesAndCommaText)
{
    TStringList list;
    list.SetText("a=1\r\nB=2\nc\r");
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list.Values("b"), "2");
    EXPECT_EQ(list.Text(), "a=1\r\nB=2\r\nc\r\n");
    list.SetValue("a", "9");
    list.SetValue("d", "4");
    EXPECT_EQ(list.Text(), "a=9\r\nB=2\r\nc\r\nd=4\r\n");
    EXPECT_EQ(list.IndexOf("C"), 2);
    EXPECT_THROW(list.Strings(4), EListError);

    TStringList comma;
    comma.SetCommaText(R"(one,"two words","say ""hi""",)");
    ASSERT_EQ(comma.Count(), 4);
    EXPECT_EQ(comma[1], "two words");
    EXPECT_EQ(comma[2], "say \"hi\"");
    EXPECT_EQ(comma[3], "");
    EXPECT_EQ(comma.CommaText(), R"(one,"two words","say ""hi""",)");
}

TEST(TStringList, SortedFindAndDuplicates)
{
    TStringList list;
    list.SetSorted(true);
    for (const char* s : {"pear", "Apple", "fig"}) list.Add(s);
    EXPECT_EQ(list.Text(), "Apple\r\nfig\r\npear\r\n");
    int at = -1;
    EXPECT_TRUE(list.Find("FIG", at));
    EXPECT_EQ(at, 1);
    EXPECT_FALSE(list.Find("grape", at));
    EXPECT_EQ(at, 2);
}

TEST(Streams, MemoryAndFileRoundTrip)
{
    TMemoryStream memory;
    memory.WriteBuffer("hello", 5);
    memory.SetPosition(1);
    char four[4];
    memory.ReadBuffer(four, 4);
    EXPECT_EQ(std::string(four, 4), "ello");
    EXPECT_THROW(memory.ReadBuffer(four, 1), EStreamError);

    const std::string path = win::CreateTempFile(win::GetTempPath(), "$Y$");
    memory.SaveToFile(path);
    EXPECT_EQ(ReadFileBytes(path), "hello");
    std::remove(path.c_str());
    EXPECT_THROW(TFileStream(path, fmOpenRead), EFOpenError);
}

// ---- Loading ----------------------------------------------------------------------------------

namespace {

// A component that records what it saw: its state when a setting arrives and its Loaded.
class Part : public TComponent {
public:
    Part(TComponent* owner, std::string name, std::vector<std::string>& log) : TComponent(owner), log_(log)
    {
        SetName(std::move(name));
    }
    void Set() { loadingWhenSet = ComponentState.Contains(csLoading) && ComponentState.Contains(csReading); }
    bool loadingWhenSet = false;
    std::function<void(Part*)> onLoaded;

protected:
    void Loaded() override
    {
        TComponent::Loaded();
        log_.push_back(Name());
        if (onLoaded) onLoaded(this);
    }

private:
    std::vector<std::string>& log_;
};

// A form whose constructor builds its parts inside a loading scope, as form constructors do.
class LoadedForm : public Part {
public:
    LoadedForm(std::vector<std::string>& log, bool fail = false) : Part(nullptr, "form", log)
    {
        TLoadingScope loading(this);
        a = new Part(this, "a", log);
        a1 = new Part(a, "a1", log);
        b = new Part(this, "b", log);
        stray = new Part(nullptr, "stray", log);
        a->Set();
        a1->Set();
        stray->Set();
        if (fail) {
            delete stray;
            throw EConvertError("bad setting");
        }
    }
    ~LoadedForm() override { delete stray; }
    Part* a = nullptr;
    Part* a1 = nullptr;
    Part* b = nullptr;
    Part* stray = nullptr;
};

bool loading(const TComponent* c) { return c->ComponentState.Contains(csLoading) || c->ComponentState.Contains(csReading); }

}  // namespace

TEST(TLoadingScope, SettingsSeeLoadingAndLoadedFollowsCreationOrder)
{
    std::vector<std::string> log;
    LoadedForm form(log);
    EXPECT_TRUE(form.a->loadingWhenSet);
    EXPECT_TRUE(form.a1->loadingWhenSet) << "a component of a component joins too";
    EXPECT_FALSE(form.stray->loadingWhenSet) << "a component outside the tree is not loading";
    EXPECT_EQ(log, (std::vector<std::string>{"form", "a", "a1", "b"}));
    for (const TComponent* c : {static_cast<TComponent*>(&form), static_cast<TComponent*>(form.a),
                                static_cast<TComponent*>(form.a1), static_cast<TComponent*>(form.b)})
        EXPECT_FALSE(loading(c)) << c->Name();
}

TEST(TLoadingScope, LoadedSeesSiblingsStillLoadingButNoLongerReading)
{
    std::vector<std::string> log;
    Part root(nullptr, "root", log);
    Part* first = nullptr;
    Part* second = nullptr;
    bool secondLoading = false, secondReading = true;
    {
        TLoadingScope loading(&root);
        first = new Part(&root, "first", log);
        second = new Part(&root, "second", log);
        first->onLoaded = [&](Part*) {
            secondLoading = second->ComponentState.Contains(csLoading);
            secondReading = second->ComponentState.Contains(csReading);
        };
    }
    EXPECT_TRUE(secondLoading);
    EXPECT_FALSE(secondReading);
    EXPECT_EQ(log, (std::vector<std::string>{"root", "first", "second"}));
}

TEST(TLoadingScope, AnInheritedLevelLoadsTheExistingPartsAgainAndAnInnerScopeDefers)
{
    std::vector<std::string> log;
    Part root(nullptr, "root", log);
    new Part(&root, "old", log);
    {
        TLoadingScope outer(&root);
        {
            TLoadingScope inner(&root);
            new Part(&root, "new", log);
        }
        EXPECT_TRUE(log.empty()) << "the inner scope on a loading root does nothing";
    }
    EXPECT_EQ(log, (std::vector<std::string>{"root", "old", "new"}));
}

TEST(TLoadingScope, AFailedConstructionLoadsNothingAndClearsTheFlags)
{
    std::vector<std::string> log;
    EXPECT_THROW(LoadedForm(log, true), EConvertError);
    EXPECT_TRUE(log.empty());

    Part root(nullptr, "root", log);
    Part* kept = nullptr;
    try {
        TLoadingScope loading(&root);
        kept = new Part(&root, "kept", log);
        throw EConvertError("bad");
    } catch (const EConvertError&) {
    }
    EXPECT_TRUE(log.empty());
    EXPECT_FALSE(loading(&root));
    EXPECT_FALSE(loading(kept));
}

TEST(TLoadingScope, ComponentsFreedOrMadeWhileEndingAreLeftAlone)
{
    std::vector<std::string> log;
    Part root(nullptr, "root", log);
    Part* late = nullptr;
    {
        TLoadingScope loading(&root);
        new Part(&root, "a", log);
        Part* doomed = new Part(&root, "doomed", log);
        new Part(&root, "c", log);
        root.onLoaded = [&](Part*) {
            delete doomed;
            late = new Part(&root, "late", log);
        };
    }
    EXPECT_EQ(log, (std::vector<std::string>{"root", "a", "c"}));
    ASSERT_NE(late, nullptr);
    EXPECT_FALSE(loading(late)) << "a component made by a Loaded does not load";
}

TEST(TLoadingScope, ARaisingLoadedStopsTheRoundAndLeavesNoFlags)
{
    std::vector<std::string> log;
    Part root(nullptr, "root", log);
    Part* after = nullptr;
    auto run = [&] {
        TLoadingScope loading(&root);
        new Part(&root, "a", log);
        after = new Part(&root, "after", log);
        static_cast<Part*>(root.Components(0))->onLoaded = [](Part*) { throw EConvertError("late failure"); };
    };
    EXPECT_THROW(run(), EConvertError);
    EXPECT_EQ(log, (std::vector<std::string>{"root", "a"}));
    EXPECT_FALSE(loading(after));
}

// ---- Collections --------------------------------------------------------------------------------

namespace {

struct Heard {
    std::vector<std::string> events;
};

class Column : public TCollectionItem {
public:
    explicit Column(TCollection* collection) : TCollectionItem(collection), width(64) {}
    void SetWidth(int w)
    {
        width = w;
        Changed(false);
    }
    void Assign(const TPersistent& source) override
    {
        if (auto* other = dynamic_cast<const Column*>(&source)) {
            width = other->width;
            Changed(false);
            return;
        }
        TCollectionItem::Assign(source);
    }
    int width;
};

class NamedColumn : public Column {
public:
    using Column::Column;
    std::string GetDisplayName() const override { return "col" + std::to_string(width); }
};

class Columns : public TCollection {
public:
    explicit Columns(Heard& heard, TPersistent* owner = nullptr)
        : TCollection(ItemClassOf<Column>, owner), heard_(heard)
    {
    }
    ~Columns() override { Clear(); }
    Column* At(int i) const { return static_cast<Column*>(Items(i)); }
    using TCollection::GetOwner;

protected:
    void Update(TCollectionItem* item) override
    {
        heard_.events.push_back(item ? "update " + std::to_string(item->Index()) : "update all");
    }
    void Notify(TCollectionItem* item, TCollectionNotification action) override
    {
        static const char* names[] = {"added", "extracting", "deleting"};
        // An item added by Add or Insert is whole: its own constructor has run.
        std::string what = std::string(names[action]) + " id" + std::to_string(item->ID());
        if (action == cnAdded) {
            auto* column = dynamic_cast<Column*>(item);
            what += column ? " w" + std::to_string(column->width) : " (not built yet)";
        }
        heard_.events.push_back(what);
    }

private:
    Heard& heard_;
};

using Events = std::vector<std::string>;

}  // namespace

TEST(TCollection, AddInsertAndIndexMovesAnnounceWholeItems)
{
    Heard heard;
    Columns columns(heard);
    Column* a = static_cast<Column*>(columns.Add());
    Column* b = static_cast<Column*>(columns.Add());
    Column* c = static_cast<Column*>(columns.Insert(0));
    EXPECT_EQ(heard.events, (Events{"added id0 w64", "update all", "added id1 w64", "update all", "added id2 w64",
                                    "update all"}));
    ASSERT_EQ(columns.Count(), 3);
    EXPECT_EQ(columns.Items(0), c);
    EXPECT_EQ(a->Index(), 1);
    EXPECT_EQ(b->ID(), 1);
    EXPECT_EQ(a->Collection(), &columns);
    EXPECT_EQ(a->DisplayName(), "Column");
    EXPECT_EQ(columns.FindItemID(2), c);
    EXPECT_EQ(columns.FindItemID(7), nullptr);

    heard.events.clear();
    c->SetIndex(2);
    EXPECT_EQ((std::vector<TCollectionItem*>{columns.Items(0), columns.Items(1), columns.Items(2)}),
              (std::vector<TCollectionItem*>{a, b, c}));
    b->SetIndex(0);
    EXPECT_EQ(columns.Items(0), b);
    EXPECT_EQ(columns.Items(1), a);
    EXPECT_EQ(heard.events, (Events{"update all", "update all"}));
    c->SetIndex(2);
    EXPECT_EQ(heard.events.size(), 2u) << "no move, no notice";

    const std::pair<std::function<void()>, const char*> bad[] = {
        {[&] { c->SetIndex(3); }, "List index out of bounds (3)"},
        {[&] { c->SetIndex(-1); }, "List index out of bounds (-1)"},
        {[&] { columns.Items(3); }, "List index out of bounds (3)"},
        {[&] { columns.Insert(4); }, "List index out of bounds (4)"},
    };
    for (const auto& [call, text] : bad) {
        try {
            call();
            ADD_FAILURE() << "no EListError for " << text;
        } catch (const EListError& e) {
            EXPECT_STREQ(e.what(), text);
        }
    }
    EXPECT_EQ(columns.Count(), 3);
}

TEST(TCollection, NestedUpdatesEndInOneUpdateOfAll)
{
    Heard heard;
    Columns columns(heard);
    columns.Add();
    columns.Add();
    heard.events.clear();
    columns.At(1)->SetWidth(80);
    EXPECT_EQ(heard.events, (Events{"update 1"})) << "one item's change names the item";

    heard.events.clear();
    columns.BeginUpdate();
    columns.BeginUpdate();
    columns.At(0)->SetWidth(10);
    columns.Add();
    columns.At(2)->SetIndex(0);
    columns.EndUpdate();
    EXPECT_EQ(heard.events, (Events{"added id2 w64"})) << "Notify is not held, Update is";
    EXPECT_EQ(columns.UpdateCount(), 1);
    columns.EndUpdate();
    EXPECT_EQ(heard.events, (Events{"added id2 w64", "update all"}));
}

TEST(TCollection, DeleteClearAndFreeingAnItemLeaveTheCollection)
{
    Heard heard;
    Columns columns(heard);
    for (int i = 0; i < 4; ++i) columns.Add();
    heard.events.clear();
    columns.Delete(1);
    EXPECT_EQ(heard.events, (Events{"deleting id1", "extracting id1", "update all"}));
    EXPECT_EQ(columns.Count(), 3);

    heard.events.clear();
    Free(columns.At(0));
    delete columns.At(0);
    EXPECT_EQ(heard.events, (Events{"extracting id0", "update all", "extracting id2", "update all"}));
    ASSERT_EQ(columns.Count(), 1);
    EXPECT_EQ(columns.At(0)->ID(), 3);

    columns.Add();
    heard.events.clear();
    columns.Clear();
    EXPECT_EQ(heard.events, (Events{"extracting id4", "extracting id3", "update all"}));
    heard.events.clear();
    columns.Clear();
    EXPECT_TRUE(heard.events.empty()) << "clearing an empty collection says nothing";
    EXPECT_EQ(columns.Add()->ID(), 5) << "IDs are never given twice";
}

TEST(TCollection, ItemsMoveBetweenCollectionsAndOwnersAnswer)
{
    Heard heardA, heardB;
    Columns owned(heardA), other(heardB);
    Columns grid(heardA, &owned);
    EXPECT_EQ(grid.Owner(), &owned);
    EXPECT_EQ(other.Owner(), nullptr);
    TCollectionItem* item = owned.Add();
    heardA.events.clear();
    item->SetCollection(&other);
    EXPECT_EQ(heardA.events, (Events{"extracting id0", "update all"}));
    EXPECT_EQ(heardB.events, (Events{"added id0 w64", "update all"}));
    EXPECT_EQ(item->Collection(), &other);
    EXPECT_EQ(item->Index(), 0);

    item->SetCollection(nullptr);
    EXPECT_EQ(other.Count(), 0);
    EXPECT_EQ(item->Index(), -1);
    std::unique_ptr<TCollectionItem> mine(item);  // the caller owns it now

    // An item constructed directly with a collection joins it at once, from the base's
    // constructor: the collection hears of it before the item is built.
    heardB.events.clear();
    auto* direct = new NamedColumn(&other);
    EXPECT_EQ(heardB.events, (Events{"added id1 (not built yet)", "update all"}));
    EXPECT_EQ(other.Items(0), direct);
    EXPECT_EQ(direct->DisplayName(), "col64");
}

TEST(TCollection, AssignCopiesEveryItemInOneUpdate)
{
    Heard heardA, heardB;
    Columns source(heardA), target(heardB);
    for (int w : {10, 20, 30}) static_cast<Column*>(source.Add())->width = w;
    target.Add();
    heardB.events.clear();
    target.Assign(source);
    ASSERT_EQ(target.Count(), 3);
    EXPECT_EQ(target.At(2)->width, 30);
    EXPECT_EQ(std::count(heardB.events.begin(), heardB.events.end(), "update all"), 1);
    EXPECT_EQ(heardB.events.back(), "update all");

    struct Plain : TPersistent {
    } plain;
    EXPECT_THROW(target.Assign(plain), EConvertError);
    EXPECT_EQ(target.Count(), 3);
}

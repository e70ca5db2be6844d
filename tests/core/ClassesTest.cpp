#include <gtest/gtest.h>

#include <cstdio>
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

protected:
    void Notification(TComponent* component, TOperation operation) override
    {
        TComponent::Notification(component, operation);
        if (operation == TOperation::opRemove) removed = component;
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
    delete watched;
    EXPECT_EQ(watcher.removed, watched);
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

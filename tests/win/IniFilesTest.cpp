#include "platform/win/IniFiles.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "TestSupport.h"
#include "platform/win/FileUtil.h"

using namespace vcl;

namespace {

std::string fileText(const std::string& path)
{
    std::string text;
    win::detail::ReadWholeFile(path, text);
    return text;
}

class IniFilesTest : public ::testing::Test {
protected:
    wintest::TempDir dir;
};

TEST_F(IniFilesTest, AFileWrittenAsSystemIniIsReadAsLowerCaseName)
{
    TIniFile writer(dir / "System.ini");
    writer.WriteString("Email", "SMTPSERVER", "mail.example.com");
    writer.WriteString("DISPLAY", "SelectClient", "T");
    EXPECT_TRUE(std::filesystem::exists(dir / "System.ini"));

    TIniFile reader(dir / "system.ini");
    EXPECT_EQ(reader.ReadString("email", "smtpserver", ""), "mail.example.com");
    EXPECT_EQ(reader.ReadString("display", "SELECTCLIENT", "F"), "T");
    // A change through the other spelling goes to the same file, not a second one.
    reader.WriteString("Display", "DuePay", "T");
    EXPECT_FALSE(std::filesystem::exists(dir / "system.ini"));
    EXPECT_EQ(writer.ReadString("DISPLAY", "DuePay", ""), "T");
}

TEST_F(IniFilesTest, EditsKeepTheRestOfTheFileAsWritten)
{
    const std::string path = dir / "Tools.ini";
    win::detail::ReplaceFileAtomically(path,
                                       "; tools of the user\r\n"
                                       "[Item]\r\n"
                                       "ItemCount = 2\r\n"
                                       "\r\n"
                                       "[Item1]\r\n"
                                       "Tag=1\r\n"
                                       "Caption=  记事本 \r\n"
                                       "Param=\"/tmp/a b.txt\" -x\r\n"
                                       "not an entry\r\n",
                                       0644);
    TIniFile ini(path);
    EXPECT_EQ(ini.ReadInteger("item", "itemcount", 0), 2);
    EXPECT_EQ(ini.ReadString("Item1", "Caption", ""), "记事本");
    EXPECT_EQ(ini.ReadString("Item1", "Param", ""), "\"/tmp/a b.txt\" -x");

    ini.WriteInteger("Item", "ItemCount", 3);
    ini.WriteString("Item1", "Dir", "/tmp");
    ini.WriteString("Item2", "Tag", "2");
    EXPECT_EQ(fileText(path),
              "; tools of the user\r\n"
              "[Item]\r\n"
              "ItemCount=3\r\n"
              "\r\n"
              "[Item1]\r\n"
              "Tag=1\r\n"
              "Caption=  记事本 \r\n"
              "Param=\"/tmp/a b.txt\" -x\r\n"
              "Dir=/tmp\r\n"
              "not an entry\r\n"
              "[Item2]\r\n"
              "Tag=2\r\n");
}

TEST_F(IniFilesTest, SectionsAndIdentsAreListedErasedAndTested)
{
    TIniFile ini(dir / "a.ini");
    ini.WriteString("One", "A", "1");
    ini.WriteString("One", "B", "");
    ini.WriteString("Two", "C", "x=y");
    ini.WriteString("Empty", "D", "");
    ini.DeleteKey("Empty", "D");

    TStringList list;
    ini.ReadSections(list);
    EXPECT_EQ(list.CommaText(), "One,Two,Empty");
    ini.ReadSection("ONE", list);
    EXPECT_EQ(list.CommaText(), "A,B");
    ini.ReadSectionValues("two", list);
    EXPECT_EQ(list.Text(), "C=x=y\r\n");
    EXPECT_EQ(ini.ReadString("Two", "C", ""), "x=y");

    EXPECT_TRUE(ini.SectionExists("one"));
    EXPECT_FALSE(ini.SectionExists("Empty"));  // a section without idents does not count
    EXPECT_TRUE(ini.ValueExists("One", "b"));
    EXPECT_EQ(ini.ReadString("One", "B", "dflt"), "");
    EXPECT_FALSE(ini.ValueExists("One", "Z"));

    ini.EraseSection("one");
    EXPECT_FALSE(ini.SectionExists("One"));
    EXPECT_EQ(ini.ReadString("One", "A", "gone"), "gone");
    ini.EraseSection("Missing");  // nothing to do
    ini.DeleteKey("Missing", "X");
}

TEST_F(IniFilesTest, NumbersAndBooleansFollowTheLibraryRules)
{
    TIniFile ini(dir / "n.ini");
    ini.WriteInteger("N", "Neg", -42);
    ini.WriteBool("N", "On", true);
    ini.WriteBool("N", "Off", false);
    ini.WriteString("N", "Hex", "0x1F");
    ini.WriteString("N", "Word", "T");
    EXPECT_EQ(ini.ReadString("N", "Neg", ""), "-42");
    EXPECT_EQ(ini.ReadString("N", "On", ""), "1");
    struct Case {
        const char* ident;
        int fallback;
        int expected;
    } cases[] = {{"Neg", 0, -42}, {"Hex", 0, 31}, {"Word", 7, 7}, {"Missing", 9, 9}};
    for (const Case& c : cases) EXPECT_EQ(ini.ReadInteger("N", c.ident, c.fallback), c.expected) << c.ident;
    EXPECT_TRUE(ini.ReadBool("N", "On", false));
    EXPECT_FALSE(ini.ReadBool("N", "Off", true));
    EXPECT_FALSE(ini.ReadBool("N", "Word", false));
    EXPECT_TRUE(ini.ReadBool("N", "Missing", true));
}

TEST_F(IniFilesTest, AnOpenObjectSeesAnotherWritersChanges)
{
    TIniFile first(dir / "shared.ini");
    TIniFile second(dir / "SHARED.INI");
    EXPECT_EQ(first.ReadString("S", "K", "none"), "none");
    second.WriteString("S", "K", "v1");
    EXPECT_EQ(first.ReadString("S", "K", "none"), "v1");
    first.WriteString("S", "L", "v2");
    second.WriteString("S", "K", "v3");  // re-read before the change: L survives
    EXPECT_EQ(first.ReadString("S", "L", ""), "v2");
    EXPECT_EQ(first.ReadString("S", "K", ""), "v3");
}

TEST_F(IniFilesTest, ChangesThatCannotBeStoredRaise)
{
    TIniFile missingFolder(dir / "no/such/folder/x.ini");
    EXPECT_EQ(missingFolder.ReadString("S", "K", "d"), "d");
    TIniFile ini(dir / "x.ini");
    ini.WriteString("S", "K", "v");
    const std::function<void()> calls[] = {
        [&] { missingFolder.WriteString("S", "K", "v"); },
        [&] { ini.WriteString("S", "K", "two\n[Other]\nK=injected"); },
        [&] { ini.WriteString("S\r\n", "K", "v"); },
    };
    for (const auto& call : calls) {
        try {
            call();
            ADD_FAILURE() << "no exception";
        } catch (const EIniFileException& e) {
            EXPECT_EQ(std::string(e.what()).rfind("Unable to write to ", 0), 0u) << e.what();
        }
    }
    EXPECT_EQ(ini.ReadString("S", "K", ""), "v");
    EXPECT_EQ(ini.ReadString("Other", "K", "none"), "none");
}

}  // namespace

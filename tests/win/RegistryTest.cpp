#include "platform/win/Registry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "TestSupport.h"
#include "platform/win/FileUtil.h"

using namespace vcl;
using namespace win;

namespace {

class RegistryTest : public ::testing::Test {
protected:
    wintest::IsolatedEnvironment env;

    // What a new process reads from a key: name -> "type|data".
    static std::map<std::string, std::string> dumpInHelper(const std::string& root, const std::string& key)
    {
        wintest::Child child({"reg-dump", root, key});
        std::map<std::string, std::string> values;
        for (std::string line = child.ReadLine(); line != "END" && !line.empty(); line = child.ReadLine()) {
            size_t bar = line.find('|');
            values[line.substr(0, bar)] = line.substr(bar + 1);
        }
        EXPECT_EQ(child.Wait(), 0);
        return values;
    }
};

TEST_F(RegistryTest, ValuesOfEveryTypeAreReadBackByANewProcess)
{
    {
        TRegistry reg;
        reg.SetRootKey(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(reg.OpenKey("Software\\Merrowline\\MWNova\\net", true));
        reg.WriteString("ServerPort", "3001");
        reg.WriteString("Quote\"Back\\slash", "服务器");
        reg.WriteString("Lines", "one\r\ntwo");
        reg.WriteInteger("Negative", -5);
        reg.WriteBool("Flag", true);
        const char bytes[] = {'\x00', '\x7f', '\x80', '\xff'};
        reg.WriteBinaryData("Bytes", bytes, sizeof bytes);
        reg.WriteBinaryData("Empty", nullptr, 0);
    }
    auto values = dumpInHelper("HKLM", "\\SOFTWARE\\merrowline\\MWNOVA\\Net");
    std::map<std::string, std::string> expected{
        {"ServerPort", "s|" + std::string("33303031")},
        {"Quote\"Back\\slash", "s|e69c8de58aa1e599a8"},
        {"Lines", "s|6f6e650d0a74776f"},
        {"Negative", "n|-5"},
        {"Flag", "n|1"},
        {"Bytes", "b|007f80ff"},
        {"Empty", "b|"},
    };
    EXPECT_EQ(values, expected);
    // The other root is another file.
    EXPECT_EQ(dumpInHelper("HKCU", "Software\\Merrowline\\MWNova\\net").count("NOKEY"), 1u);
}

TEST_F(RegistryTest, TwoProcessesWritingOneKeyAtOnceLoseNothing)
{
    constexpr int rounds = 40;
    {
        wintest::Child a({"reg-write", "HKCU", "Software\\Shared", "a", std::to_string(rounds)});
        wintest::Child b({"reg-write", "HKCU", "Software\\Shared", "b", std::to_string(rounds)});
        EXPECT_EQ(a.ReadLine(), "DONE");
        EXPECT_EQ(b.ReadLine(), "DONE");
        EXPECT_EQ(a.Wait(), 0);
        EXPECT_EQ(b.Wait(), 0);
    }
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKeyReadOnly("Software\\Shared"));
    TStringList names;
    reg.GetValueNames(names);
    EXPECT_EQ(names.Count(), 2 * 3 * rounds);
    for (const char* prefix : {"a", "b"})
        for (int i = 0; i < rounds; ++i) {
            const std::string n = prefix + std::to_string(i);
            EXPECT_EQ(reg.ReadString(n + "s"), "text " + n);
            EXPECT_EQ(reg.ReadInteger(n + "n"), i);
            EXPECT_EQ(reg.GetDataSize(n + "b"), static_cast<int>(n.size()) + 2);
        }
}

TEST_F(RegistryTest, KeysAreFoundWithoutRegardToCaseAndPathsResolveAsTheSystemDoes)
{
    TRegistry reg;
    EXPECT_FALSE(reg.OpenKey("Software\\Merrowline", false));
    ASSERT_TRUE(reg.OpenKey("Software\\Merrowline", true));
    EXPECT_EQ(reg.CurrentPath(), "Software\\Merrowline");
    // Relative to the open key, then absolute from the root.
    ASSERT_TRUE(reg.OpenKey("mwim", true));
    EXPECT_EQ(reg.CurrentPath(), "Software\\Merrowline\\mwim");
    reg.WriteString("open", "/opt/mwim");
    ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\MERROWLINE\\MWIM", false));
    EXPECT_EQ(reg.ReadString("OPEN"), "/opt/mwim");
    EXPECT_TRUE(reg.KeyExists("\\software\\merrowline"));
    EXPECT_FALSE(reg.KeyExists("\\software\\other"));

    reg.CreateKey("\\Software\\Merrowline\\b");
    reg.CreateKey("\\Software\\Merrowline\\A\\deep\\er");
    ASSERT_TRUE(reg.OpenKey("\\Software\\Merrowline", false));
    EXPECT_TRUE(reg.HasSubKeys());
    TStringList names;
    reg.GetKeyNames(names);
    EXPECT_EQ(names.CommaText(), "A,b,mwim");

    EXPECT_TRUE(reg.DeleteKey("A"));
    EXPECT_FALSE(reg.KeyExists("A\\deep"));
    EXPECT_FALSE(reg.DeleteKey("A"));
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    EXPECT_FALSE(reg.KeyIsOpen());
    EXPECT_FALSE(reg.KeyExists("\\Software\\Merrowline"));
    reg.SetRootKey(HKEY_USERS);
    EXPECT_FALSE(reg.OpenKey("Software", true));
}

TEST_F(RegistryTest, FailuresRaiseTheLibraryTexts)
{
    TRegistry reg;
    EXPECT_THROW(
        {
            try {
                reg.WriteString("Port", "1");
            } catch (const ERegistryException& e) {
                EXPECT_STREQ(e.what(), "Failed to set data for 'Port'");
                throw;
            }
        },
        ERegistryException);
    ASSERT_TRUE(reg.OpenKey("Software\\T", true));
    reg.WriteString("Text", "12");
    reg.WriteInteger("Number", 7);
    const char big[5] = {1, 2, 3, 4, 5};
    reg.WriteBinaryData("Big", big, 5);

    struct Case {
        std::function<void()> call;
        const char* message;
    };
    char buffer[4];
    const Case cases[] = {
        {[&] { reg.ReadInteger("Missing"); }, "Failed to get data for 'Missing'"},
        {[&] { reg.ReadBool("Missing"); }, "Failed to get data for 'Missing'"},
        {[&] { reg.ReadInteger("Text"); }, "Invalid data type for 'Text'"},
        {[&] { reg.ReadString("Number"); }, "Invalid data type for 'Number'"},
        {[&] { reg.ReadBinaryData("Text", buffer, 4); }, "Invalid data type for 'Text'"},
        {[&] { reg.ReadBinaryData("Big", buffer, 4); }, "Invalid data type for 'Big'"},
        {[&] { reg.CreateKey("bad\nname"); }, "Failed to create key bad\nname"},
    };
    for (const Case& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << "no exception for " << c.message;
        } catch (const ERegistryException& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    // Missing values that read quietly.
    EXPECT_EQ(reg.ReadString("Missing"), "");
    EXPECT_EQ(reg.ReadBinaryData("Missing", buffer, 4), 0);
    EXPECT_EQ(reg.GetDataSize("Missing"), -1);
    EXPECT_EQ(reg.GetDataSize("Text"), 3);
    EXPECT_EQ(reg.GetDataType("Missing"), rdUnknown);

    // A read-only key refuses writes, and a key deleted under an open object refuses them too.
    TRegistry reader;
    ASSERT_TRUE(reader.OpenKeyReadOnly("Software\\T"));
    EXPECT_EQ(reader.Access(), KEY_READ);
    EXPECT_THROW(reader.WriteInteger("Number", 1), ERegistryException);
    EXPECT_FALSE(reader.DeleteValue("Number"));
    TRegistry other;
    ASSERT_TRUE(other.DeleteKey("\\Software\\T"));
    EXPECT_THROW(reg.WriteInteger("Number", 1), ERegistryException);
    EXPECT_FALSE(reg.ValueExists("Number"));
}

TEST_F(RegistryTest, ValueNamesKeepTheirOrderAndCaseAndCanBeDeleted)
{
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("Software\\V", true));
    reg.WriteString("Zeta", "1");
    reg.WriteString("alpha", "2");
    reg.WriteString("", "default");
    reg.WriteString("ALPHA", "3");  // the same value, its name keeps the first spelling
    TStringList names;
    reg.GetValueNames(names);
    ASSERT_EQ(names.Count(), 3);
    EXPECT_EQ(names[0] + "," + names[1] + "," + names[2], "Zeta,alpha,");
    EXPECT_EQ(reg.ReadString("Alpha"), "3");
    EXPECT_TRUE(reg.DeleteValue("zeta"));
    EXPECT_FALSE(reg.DeleteValue("zeta"));
    EXPECT_FALSE(reg.ValueExists("Zeta"));
    reg.WriteInteger("alpha", 9);  // a write replaces a value of another type
    EXPECT_EQ(reg.GetDataType("alpha"), rdInteger);
}

TEST_F(RegistryTest, AFileEditedByHandIsReadAndItsBadLinesSkipped)
{
    std::filesystem::create_directories(RegistryFolder());
    win::detail::ReplaceFileAtomically(RegistryFolder() + "HKEY_CURRENT_USER.reg",
                                       "REGEDIT4\r\n\r\n"
                                       "; a comment\r\n"
                                       "[HKEY_CURRENT_USER\\Software\\Hand]\r\n"
                                       "\"Port\"=\"3002\"\r\n"
                                       "\"Count\"=dword:0000000a\r\n"
                                       "\"Blob\"=hex:01,02,\\\r\n"
                                       "  03\r\n"
                                       "\"Broken\"=dword:xyz\r\n"
                                       "@=hex(1):61,0a,62,00\r\n"
                                       "[HKEY_LOCAL_MACHINE\\Elsewhere]\r\n"
                                       "\"Stray\"=\"x\"\r\n",
                                       0600);
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("Software\\Hand", false));
    EXPECT_EQ(reg.ReadString("Port"), "3002");
    EXPECT_EQ(reg.ReadInteger("Count"), 10);
    EXPECT_EQ(reg.GetDataSize("Blob"), 3);
    EXPECT_FALSE(reg.ValueExists("Broken"));
    EXPECT_EQ(reg.ReadString(""), "a\nb");
    EXPECT_FALSE(reg.KeyExists("\\Elsewhere"));
}

TEST_F(RegistryTest, RegIniFileKeepsSectionsAsSubkeys)
{
    {
        TRegIniFile ini("Software\\Grid");
        ini.WriteString("TOrderFormGrid1", "Grid1.QTY", "0,80,1,1,2");
        ini.WriteString("TOrderFormGrid1", "", "20,1");
        ini.WriteInteger("Numbers", "Int", -12);
        ini.WriteBool("Numbers", "Yes", true);
        ini.WriteString("Numbers", "Bad", "x1");
        ini.WriteString("Numbers", "Empty", "");
        TRegistry direct;
        ASSERT_TRUE(direct.OpenKey("Software\\Grid\\Raw", true));
        direct.WriteInteger("Dword", 42);
    }
    TRegIniFile ini("Software\\Grid");
    EXPECT_EQ(ini.ReadString("torderformgrid1", "grid1.qty", ""), "0,80,1,1,2");
    EXPECT_EQ(ini.ReadString("TOrderFormGrid1", "", ""), "20,1");
    EXPECT_EQ(ini.ReadString("Missing", "x", "dflt"), "dflt");
    EXPECT_EQ(ini.ReadInteger("Numbers", "Int", 0), -12);
    EXPECT_EQ(ini.ReadInteger("Raw", "Dword", 0), 42);
    EXPECT_EQ(ini.ReadInteger("Numbers", "Bad", 5), 5);
    EXPECT_TRUE(ini.ReadBool("Numbers", "Yes", false));
    EXPECT_TRUE(ini.ReadBool("Numbers", "Missing", true));

    TStringList list;
    ini.ReadSections(list);
    EXPECT_EQ(list.CommaText(), "Numbers,Raw,TOrderFormGrid1");
    ini.ReadSection("Numbers", list);
    EXPECT_EQ(list.CommaText(), "Int,Yes,Bad,Empty");
    list.Clear();
    ini.ReadSectionValues("Numbers", list);
    EXPECT_EQ(list.Values("Int"), "-12");
    EXPECT_EQ(list.IndexOfName("Empty"), -1);
    ini.DeleteKey("Numbers", "Int");
    EXPECT_EQ(ini.ReadInteger("Numbers", "Int", 3), 3);
    ini.EraseSection("TOrderFormGrid1");
    EXPECT_EQ(ini.ReadString("TOrderFormGrid1", "Grid1.QTY", "gone"), "gone");
    EXPECT_EQ(ini.CurrentPath(), "Software\\Grid");
}

// A settings routine written once against the INI interface, as the grid's layout storage
// is: the registry store always starts its section afresh and keeps the section's own value
// as the default value; a text file keeps it under "(Default)".
void saveLayout(TCustomIniFile& store, const std::string& section)
{
    const bool registry = dynamic_cast<TRegIniFile*>(&store) != nullptr;
    if (registry) store.EraseSection(section);
    store.WriteString(section, "Grid1.QTY", "0,80,1,1,2");
    store.WriteString(section, registry ? "" : "(Default)", "20,1");
    store.WriteInteger(section, "Count", 7);
    store.WriteBool(section, "Flat", true);
}

std::string readLayout(TCustomIniFile& store, const std::string& section)
{
    const bool registry = dynamic_cast<TRegIniFile*>(&store) != nullptr;
    TStringList idents;
    store.ReadSection(section, idents);
    return store.ReadString(section, "grid1.qty", "") + "|" +
           store.ReadString(section, registry ? "" : "(Default)", "") + "|" +
           std::to_string(store.ReadInteger(section, "Count", 0)) + "|" +
           (store.ReadBool(section, "Flat", false) ? "flat" : "raised") + "|" + idents.CommaText();
}

TEST_F(RegistryTest, OneRoutineWritesThroughEitherStore)
{
    TRegIniFile registry("Software\\Merrowline\\Layouts");
    TIniFile file(env.Dir() / "Layout.ini");
    for (TCustomIniFile* store : {static_cast<TCustomIniFile*>(&registry), static_cast<TCustomIniFile*>(&file)}) {
        saveLayout(*store, "TOrderFormGrid1");
        EXPECT_TRUE(store->SectionExists("TOrderFormGrid1"));
        EXPECT_TRUE(store->ValueExists("TOrderFormGrid1", "Count"));
        EXPECT_FALSE(store->ValueExists("TOrderFormGrid1", "Missing"));
        EXPECT_FALSE(store->ValueExists("Elsewhere", "Count"));
        store->UpdateFile();
    }
    EXPECT_EQ(readLayout(registry, "TOrderFormGrid1"), "0,80,1,1,2|20,1|7|flat|Grid1.QTY,,Count,Flat");
    EXPECT_EQ(readLayout(file, "TOrderFormGrid1"), "0,80,1,1,2|20,1|7|flat|Grid1.QTY,(Default),Count,Flat");

    TRegistry direct;
    ASSERT_TRUE(direct.OpenKey("\\Software\\Merrowline\\Layouts\\TOrderFormGrid1", false));
    EXPECT_EQ(direct.ReadString(""), "20,1") << "the section's own value is the key's default value";

    for (TCustomIniFile* store : {static_cast<TCustomIniFile*>(&registry), static_cast<TCustomIniFile*>(&file)}) {
        store->EraseSection("TOrderFormGrid1");
        EXPECT_FALSE(store->SectionExists("TOrderFormGrid1"));
        EXPECT_EQ(store->ReadString("TOrderFormGrid1", "Grid1.QTY", "gone"), "gone");
    }
    EXPECT_EQ(registry.CurrentPath(), "Software\\Merrowline\\Layouts") << "section calls leave the open key alone";
}

}  // namespace

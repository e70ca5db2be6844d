// The lookup combo's incremental search over Chinese and Latin names: prefix completion,
// pinyin initials with F3 and F4, contained text, the find hints, and the pinyin table.
#include <iconv.h>

#include <QInputMethodEvent>

#include "ControlFormTest.h"
#include "controls/ZevDBCtrls.h"

using namespace vcl;
using namespace controls;

namespace {

// The character of a GBK code, converted by iconv apart from the code under test.
QString FromGbk(uint16_t code)
{
    iconv_t cd = iconv_open("UTF-8", "GBK");
    char in[2] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
    char out[8] = {};
    char* inPtr = in;
    char* outPtr = out;
    size_t inLeft = 2, outLeft = sizeof out;
    const size_t done = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    return done == static_cast<size_t>(-1) ? QString() : QString::fromUtf8(out, static_cast<int>(sizeof out - outLeft));
}

}  // namespace

TEST(Pinyin, InitialsAtEveryBoundAndInTheGap)
{
    struct Row {
        char letter;
        uint16_t from, to;
    };
    const Row rows[] = {{'A', 0xB0A1, 0xB0C4}, {'B', 0xB0C5, 0xB2C0}, {'C', 0xB2C1, 0xB4ED}, {'D', 0xB4EE, 0xB6E9},
                        {'E', 0xB6EA, 0xB7A1}, {'F', 0xB7A2, 0xB8C0}, {'G', 0xB8C1, 0xB9FD}, {'H', 0xB9FE, 0xBBF6},
                        {'J', 0xBBF7, 0xBFA5}, {'K', 0xBFA6, 0xC0AB}, {'L', 0xC0AC, 0xC2E7}, {'M', 0xC2E8, 0xC4C2},
                        {'N', 0xC4C3, 0xC5B5}, {'O', 0xC5B6, 0xC5BD}, {'P', 0xC5BE, 0xC6D9}, {'Q', 0xC6DA, 0xC8BA},
                        {'R', 0xC8BB, 0xC8F5}, {'S', 0xC8F6, 0xCBF9}, {'T', 0xCBFA, 0xCDD9}, {'W', 0xCDDA, 0xCEF3},
                        {'X', 0xCEF4, 0xD188}, {'Y', 0xD1B9, 0xD4D0}, {'Z', 0xD4D1, 0xD7F9}};
    for (const Row& r : rows) {
        for (uint16_t code : {r.from, r.to}) {
            EXPECT_EQ(GetPYIndexChar(code), r.letter) << std::hex << code;
            // The same through the character and iconv.
            const QString ch = FromGbk(code);
            ASSERT_EQ(ch.size(), 1) << std::hex << code;
            EXPECT_EQ(GbkCodeOf(ch[0].unicode()), code);
            EXPECT_EQ(GetPYIndexChar(static_cast<char32_t>(ch[0].unicode())), r.letter) << ch.toStdString();
        }
    }
    for (uint16_t code : {0xB0A0, 0xD189, 0xD1A0, 0xD1B8, 0xD7FA, 0x0041, 0xA1A1, 0xF7FE}) EXPECT_EQ(GetPYIndexChar(code), 0) << std::hex << code;
    // 褖 and 迅 lie in the gap after X; letters, digits and symbols have no initial.
    for (char32_t c : {U'褖', U'迅', U'a', U'Z', U'1', U'，', U'😀'}) EXPECT_EQ(GetPYIndexChar(c), 0) << static_cast<uint32_t>(c);
    EXPECT_EQ(GbkCodeOf(U'a'), 0);
    EXPECT_EQ(GetPYIndexChars(QString::fromUtf8("中国2号银行"), 4), QString("ZG") + QChar(0) + "H");
    EXPECT_EQ(GetPYIndexChars(QString::fromUtf8("中"), 3), "Z");
}

TEST(Pinyin, TheMatchIsTheFirstRunOfCharactersWithTheTypedInitials)
{
    struct Case {
        const char32_t* chars;
        const char32_t* typed;
        size_t start;
    };
    constexpr size_t none = std::u32string_view::npos;
    const Case cases[] = {
        {U"大中国", U"ZG", 1},  {U"中国中国", U"ZG", 0}, {U"ABC中国", U"ZG", 3},  // a Latin letter takes one place
        {U"中2国", U"ZG", none}, {U"中国", U"ZGR", none}, {U"中国", U"", none},  {U"", U"Z", none},
        {U"abc", U"A", none},  // Latin letters have no initial
    };
    for (const Case& c : cases) EXPECT_EQ(FindPYInitials(c.chars, c.typed), c.start) << QString::fromStdU32String(c.chars).toStdString();
}

class LookupSearch : public ctltest::FormTest {
protected:
    void SetUp() override
    {
        FormTest::SetUp();
        ctltest::Fill(*t.DataSet, {{"CODE", 10}, {"NAME", 40}},
                      {{1, "0001", "北京烤鸭"},
                       {2, "0002", "ABC中国"},
                       {3, "0003", "中心"},
                       {4, "0004", "大中国"},
                       {5, "0005", "Apple Juice"},
                       {6, "0006", "整个"},
                       {7, "0007", "中国银行"},
                       {8, "0008", "钟心"},
                       {9, "0009", "Applet"},
                       {10, "0010", "长城"},
                       {11, "0011", "中"}});
        combo = Place<TZevDBLookupCombo>(60, 120, 160, 24);
        combo->SetName("Lookup1");
        combo->SetComboDBMode(cdmUnBind);
        combo->SetDisplayField("NAME");
        combo->SetLookupField("CODE");
        combo->SetGridDataSource(t.Source.get());
        ShowActive();
        combo->SetFocus();
    }
    void TearDown() override
    {
        combo->HidePopup();
        FormTest::TearDown();
    }
    void Entries(std::initializer_list<const char*> entries)
    {
        TStrings list;
        for (const char* e : entries) list.Add(QString::fromUtf8(e));
        combo->SetKeyDownLocateFields(list);
    }
    void Type(const char* text) { QTest::keyClicks(combo->Widget(), text); }
    void Key(Qt::Key key) { QTest::keyClick(combo->Widget(), key); }
    int Id() const { return t.DataSet->FieldByName("ID")->AsInteger(); }
    QString Hint() const { return combo->FindHintWindow()->IsHintVisible() ? combo->FindHintWindow()->Caption() : QString(); }

    ctltest::TestTable t;
    TZevDBLookupCombo* combo = nullptr;
};

namespace {
const QString kPinyinHint = QString::fromUtf8("\"中国\"\r\nF3按拼音,F4按中文字查找下一个");
}

TEST_F(LookupSearch, PrefixCompletesWithTheTailSelectedButNotAfterBackspaceOrDelete)
{
    Entries({"CODE"});
    Type("00");
    ASSERT_TRUE(combo->PopupVisible());
    EXPECT_EQ(Id(), 1);
    EXPECT_TRUE(combo->Highlighted());
    EXPECT_EQ(combo->Text(), "0001");
    EXPECT_EQ(combo->SelStart(), 2);
    EXPECT_EQ(combo->SelLength(), 2);
    Type("1");
    EXPECT_EQ(combo->Text(), "0010") << "the selection gave way to the typed character";
    EXPECT_EQ(Id(), 10);
    Key(Qt::Key_Backspace);
    EXPECT_EQ(combo->Text(), "001") << "no completion after Backspace";
    EXPECT_EQ(Id(), 10);
    combo->SetSelStart(2);
    Key(Qt::Key_Delete);
    EXPECT_EQ(combo->Text(), "00") << "nor after Delete";
    EXPECT_EQ(Id(), 1);
    Type("0");
    EXPECT_EQ(combo->Text(), "0001") << "a typed character completes again";
    EXPECT_EQ(combo->SelLength(), 1);
    EXPECT_EQ(Hint(), "") << "a prefix match shows no hint";
}

TEST_F(LookupSearch, PinyinFindsConsecutiveInitialsAnywhereAndF3F4GoOn)
{
    Entries({"NAME#"});
    Type("z");
    EXPECT_EQ(Id(), 2) << "Z after Latin letters";
    Type("g");
    EXPECT_EQ(Id(), 2);
    EXPECT_EQ(combo->Text(), "zg") << "no completion for pinyin";
    EXPECT_TRUE(combo->Highlighted());
    EXPECT_EQ(Hint(), kPinyinHint);
    const TRect hint = combo->FindHintWindow()->BoundsRect();
    const TRect edit = combo->WindowRect();
    EXPECT_EQ(hint.Left, edit.Left - 20);
    EXPECT_EQ(hint.Top, edit.Top - 2 * combo->Height());
    EXPECT_EQ(combo->FindHintWindow()->Color(), combo->FindHintColor());

    std::vector<int> f3;
    for (int i = 0; i < 3; ++i) {
        Key(Qt::Key_F3);
        f3.push_back(Id());
    }
    EXPECT_EQ(f3, (std::vector<int>{4, 6, 7})) << "any two consecutive characters Z G";
    Key(Qt::Key_F3);
    EXPECT_FALSE(combo->Highlighted()) << "at the end the highlight goes";
    EXPECT_EQ(Hint(), "");

    // F4: the same characters. A search starts at the current record, so from the top.
    combo->HidePopup();
    t.DataSet->First();
    combo->SelectAll();
    Type("zg");
    EXPECT_EQ(Id(), 2);
    Key(Qt::Key_F4);
    EXPECT_EQ(Id(), 4);
    Key(Qt::Key_F4);
    EXPECT_EQ(Id(), 7) << "整个 has other characters";
    Key(Qt::Key_F4);
    EXPECT_FALSE(combo->Highlighted());
    EXPECT_EQ(Hint(), "");
}

TEST_F(LookupSearch, DigitsAndSingleCharactersNeverMatchPinyin)
{
    Entries({"NAME#"});
    Type("zg1");
    EXPECT_FALSE(combo->Highlighted());
    combo->SelectAll();
    Type("zgh");
    EXPECT_FALSE(combo->Highlighted()) << "no three characters Z G H";
    combo->SelectAll();
    Type("zgy");
    EXPECT_EQ(Id(), 7);
    // 中 alone never matches two letters.
    t.DataSet->SetFilter("ID = 11");
    t.DataSet->SetFiltered(true);
    combo->HidePopup();
    combo->SelectAll();
    Type("zg");
    EXPECT_FALSE(combo->Highlighted());
}

TEST_F(LookupSearch, ContainsIsCaseInsensitiveAndF3GoesOn)
{
    Entries({"NAME*"});
    Type("APP");
    EXPECT_EQ(Id(), 5);
    EXPECT_EQ(combo->Text(), "APP");
    EXPECT_EQ(Hint(), QString::fromUtf8("F3查找下一个"));
    const TRect hint = combo->FindHintWindow()->BoundsRect();
    EXPECT_EQ(hint.Top, combo->WindowRect().Top - combo->Height() - 4);
    Key(Qt::Key_F3);
    EXPECT_EQ(Id(), 9);
    Key(Qt::Key_F3);
    EXPECT_FALSE(combo->Highlighted());
    EXPECT_EQ(Hint(), "");
    // F4 outside pinyin does not search.
    combo->SelectAll();
    Type("app");
    Key(Qt::Key_F4);
    EXPECT_EQ(Id(), 5);
}

TEST_F(LookupSearch, ChineseTypedThroughAnInputMethodIsSearched)
{
    Entries({"NAME*"});
    combo->SelectAll();
    QInputMethodEvent e;
    e.setCommitString(QString::fromUtf8("中国"));
    QApplication::sendEvent(combo->Widget(), &e);
    ASSERT_TRUE(combo->PopupVisible());
    EXPECT_EQ(combo->Text(), QString::fromUtf8("中国"));
    EXPECT_EQ(Id(), 2);
    Key(Qt::Key_F3);
    EXPECT_EQ(Id(), 4);
}

TEST_F(LookupSearch, AFailedTextIsNotSearchedLongerButBackspaceSearchesAgain)
{
    Entries({"NAME#"});
    int scrolls = 0;
    t.DataSet->AfterScroll = [&](TDataSet*) { ++scrolls; };
    Type("zq");
    EXPECT_FALSE(combo->Highlighted());
    const int afterFailure = scrolls;
    EXPECT_GT(afterFailure, 0);
    Type("x");
    Key(Qt::Key_Backspace);
    EXPECT_EQ(scrolls, afterFailure) << "a text that holds the failed one is not searched";
    Key(Qt::Key_Backspace);
    EXPECT_EQ(combo->Text(), "z");
    EXPECT_TRUE(combo->Highlighted()) << "a shorter text is searched again";
    // An emptied text stops no later search.
    Type("q");
    Key(Qt::Key_Backspace);
    Key(Qt::Key_Backspace);
    EXPECT_EQ(combo->Text(), "");
    Type("z");
    EXPECT_TRUE(combo->Highlighted());
    EXPECT_EQ(Id(), 2);
}

TEST_F(LookupSearch, OnePinyinEntryGoesOnFromTheCurrentRecordTwoStartAgain)
{
    Entries({"NAME#"});
    Type("z");
    Key(Qt::Key_F3);
    Key(Qt::Key_F3);
    EXPECT_EQ(Id(), 4);
    Type("x");
    EXPECT_EQ(Id(), 8) << "on from 大中国: 钟心";

    combo->HidePopup();
    t.DataSet->First();
    Entries({"NAME#", "CODE#"});
    combo->SelectAll();
    Type("z");
    Key(Qt::Key_F3);
    Key(Qt::Key_F3);
    EXPECT_EQ(Id(), 4);
    Type("x");
    EXPECT_EQ(Id(), 3) << "from the first record: 中心";
}

TEST_F(LookupSearch, SeveralEntriesAreTriedInOrder)
{
    Entries({"CODE", "NAME#", "NAME*"});
    Type("0007");
    EXPECT_EQ(Id(), 7);
    combo->SelectAll();
    Type("cc");
    EXPECT_EQ(Id(), 10) << "长城 by its initials";
    combo->SelectAll();
    Type("juice");
    EXPECT_EQ(Id(), 5);
    combo->SelectAll();
    Type("nothing");
    EXPECT_FALSE(combo->Highlighted());
    // An entry naming a field the dataset lacks raises the dataset's error.
    combo->HidePopup();
    std::vector<std::string> reported;
    Application->OnException = [&](TObject*, const Exception& e) { reported.push_back(e.Message()); };
    Entries({"MISSING#"});
    combo->SelectAll();
    Type("a");
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_NE(reported[0].find("MISSING"), std::string::npos);
}

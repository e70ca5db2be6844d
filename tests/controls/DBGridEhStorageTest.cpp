// The grid's layout in the registry and in INI files: what is written, what each restore
// choice gives back, shared and missing idents, short and odd values, auto-fit, and stores of
// other kinds.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "controls/ZevDBGrid.h"
#include "platform/win/IniFiles.h"
#include "platform/win/Registry.h"
#include "tests/controls/ControlsTestSupport.h"

using namespace vcl;
using namespace controls;
using namespace controlstest;

namespace {

// A form class of its own: the registry section is its class name and the grid's name.
class TOrderForm : public TForm {
public:
    using TForm::TForm;
};

// An INI store kept in memory: another kind than the registry and text files.
class TMemoryIni : public TCustomIniFile {
public:
    // The name is only a label: reading and writing use the map. Tests fill values directly to set
    // up a stored layout, and writes then stays at zero because only WriteString counts.
    TMemoryIni() : TCustomIniFile("memory") {}
    std::string ReadString(const std::string& section, const std::string& ident, const std::string& fallback) override
    {
        // Lets a test break off a restore in the middle, to see whether the grid's state is put
        // right again.
        if (failReads) throw Exception("store unreadable");
        auto it = values.find(section + "/" + ident);
        return it == values.end() ? fallback : it->second;
    }
    void WriteString(const std::string& section, const std::string& ident, const std::string& value) override
    {
        values[section + "/" + ident] = value;
        ++writes;
    }
    void ReadSection(const std::string&, TStringList& strings) override { strings.Clear(); }
    void ReadSections(TStringList& strings) override { strings.Clear(); }
    // Only notes the section and leaves the values, so a test can tell an erase request from a
    // write.
    void EraseSection(const std::string& section) override { erased.push_back(section); }
    void DeleteKey(const std::string&, const std::string&) override {}
    void UpdateFile() override {}

    std::map<std::string, std::string> values;
    std::vector<std::string> erased;
    int writes = 0;
    bool failReads = false;
};

const char* const RegistryKey = "Software\\Merrowline\\LayoutTest";
const QString Section = QStringLiteral("TOrderFormGrid1");

// One column's stored state, compared as a whole.
struct TColumnState {
    // The fields stand in the order of the stored text: index, width, marker, visibility and sort
    // index. A sort index of 0 means the column is no sort key; 1 is the first key.
    int index;
    int width;
    TSortMarkerEh marker;
    bool visible;
    int sortIndex;
    bool operator==(const TColumnState&) const = default;
};

// GoogleTest finds this by the argument's type and uses it in failure messages. It has to stay in
// the namespace of TColumnState.
void PrintTo(const TColumnState& s, std::ostream* os)
{
    *os << "{" << s.index << "," << s.width << "," << s.marker << "," << s.visible << "," << s.sortIndex << "}";
}

// Each test gets its own temporary folder for the registry and INI files, so stored layouts cannot
// leak between tests. A test usually arranges layout A, saves it, switches to layout B, restores,
// and compares the column states.
class GridLayoutStorage : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the six X characters in place, so the pattern must be a writable
        // string.
        std::string pattern = (std::filesystem::temp_directory_path() / "mwlayout-XXXXXX").string();
        folder_ = mkdtemp(pattern.data());
        const char* old = std::getenv("MW_REGISTRY_DIR");
        // The optional tells a variable that was not set from one set to an empty text; TearDown
        // needs the difference to put it back.
        savedRegistryDir_ = old ? std::optional<std::string>(old) : std::nullopt;
        ::setenv("MW_REGISTRY_DIR", (folder_ + "/registry").c_str(), 1);
        form = new TOrderForm(Application);
        form->SetBounds(20, 20, 500, 300);
        data = std::make_unique<TTestData>(std::initializer_list<TFieldSpec>{
            {"NAME", ftString, 10}, {"QTY", ftInteger}, {"PRICE", ftInteger}, {"NOTE", ftString, 20}});
        data->Add({"a", 1, 10, "x"});
        grid = new TZevDBGrid(form);
        grid->SetName("Grid1");
        grid->SetParent(form);
        grid->SetBounds(0, 0, 480, 200);
        grid->SetDataSource(data->source);
        grid->Columns()->SetState(csCustomized);  // columns of their own, not written through to the fields
        // Layout A sorts by two columns at once, which needs marking of several columns.
        grid->SetOptionsEh(grid->OptionsEh() << dghMultiSortMarking);
        form->Show();
        ProcessEvents();
    }
    void TearDown() override
    {
        // The form goes first and takes the grid along, so the grid never outlives the dataset it
        // shows.
        Free(form);
        data.reset();
        ProcessEvents();
        if (savedRegistryDir_)
            ::setenv("MW_REGISTRY_DIR", savedRegistryDir_->c_str(), 1);
        else
            ::unsetenv("MW_REGISTRY_DIR");
        // With an error code a failed removal does not throw out of TearDown.
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }

    // Looks columns up by field, because the tests change their indexes.
    TZevColumn* Column(const char* field) const { return grid->ColumnByFieldName(QString::fromLatin1(field)); }
    TColumnState State(const char* field) const
    {
        TZevColumn* c = Column(field);
        return {c->Index(), c->Width(), c->Title()->SortMarker(), c->Visible(), c->Title()->SortIndex()};
    }
    // Listed in a fixed order of fields and not in screen order, so element i of two snapshots is
    // the same column even after columns have moved.
    std::vector<TColumnState> States() const
    {
        std::vector<TColumnState> out;
        for (const char* f : {"NAME", "QTY", "PRICE", "NOTE"}) out.push_back(State(f));
        return out;
    }
    // Layout A: QTY first, widths 51..54, PRICE sorted down as first key and NAME up as second,
    // NOTE hidden, rows 30 pixels.
    void ArrangeA()
    {
        // Moving QTY to the front pushes NAME to index 1; PRICE and NOTE keep 2 and 3.
        Column("QTY")->SetIndex(0);
        int width = 51;
        // Widths follow this list and not the screen: NAME 51, QTY 52, PRICE 53, NOTE 54.
        for (const char* f : {"NAME", "QTY", "PRICE", "NOTE"}) Column(f)->SetWidth(width++);
        // The order of these two calls decides the sort keys: the marker set first gets sort index
        // 1.
        Column("PRICE")->Title()->SetSortMarker(smDownEh);
        Column("NAME")->Title()->SetSortMarker(smUpEh);
        Column("NOTE")->SetVisible(false);
        grid->SetRowHeight(30);
        grid->SetRowLines(2);
    }
    // Layout B: field order, widths 90, no markers, all visible, row settings cleared.
    void ArrangeB()
    {
        const char* order[] = {"NAME", "QTY", "PRICE", "NOTE"};
        // Going up from index 0 leaves each column placed for good, since later moves only touch
        // positions further right.
        for (int i = 0; i < 4; ++i) Column(order[i])->SetIndex(i);
        for (const char* f : order) {
            Column(f)->SetWidth(90);
            Column(f)->Title()->SetSortMarker(smNoneEh);
            Column(f)->SetVisible(true);
        }
        grid->SetRowHeight(0);
        grid->SetRowLines(0);
    }
    std::string IniFile() const { return folder_ + "/layout.ini"; }
    std::string ReadText(const std::string& file) const
    {
        std::ifstream in(file);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    TOrderForm* form = nullptr;
    TZevDBGrid* grid = nullptr;
    std::unique_ptr<TTestData> data;

private:
    std::string folder_;
    std::optional<std::string> savedRegistryDir_;
};

}  // namespace

TEST_F(GridLayoutStorage, RegistryHoldsOneValuePerColumnAndTheRowsAsTheSectionDefault)
{
    ArrangeA();
    // The registry section is the form's class name followed by the grid's name, so renaming
    // either would lose the stored layout.
    ASSERT_EQ(GetDefaultSection(grid), Section);
    TRegIniFile reg(RegistryKey);
    grid->SaveGridLayout(&reg);
    EXPECT_EQ(reg.ReadString(Section.toStdString(), "Grid1.QTY", ""), "0,52,0,1,0");
    // Read as index 1, width 51, marker 2 for up, visible, second sort key. PRICE below has marker
    // 1 for down and is the first key.
    EXPECT_EQ(reg.ReadString(Section.toStdString(), "Grid1.NAME", ""), "1,51,2,1,2");
    EXPECT_EQ(reg.ReadString(Section.toStdString(), "Grid1.PRICE", ""), "2,53,1,1,1");
    EXPECT_EQ(reg.ReadString(Section.toStdString(), "Grid1.NOTE", ""), "3,54,0,0,0");
    // The rows are kept as height, then lines. The registry has a default value for this, while
    // INI files use an ident called (Default); the next check makes sure that name is not used
    // here.
    EXPECT_EQ(reg.ReadString(Section.toStdString(), "", ""), "30,2");
    EXPECT_FALSE(reg.ValueExists(Section.toStdString(), "(Default)"));

    const std::vector<TColumnState> saved = States();
    ArrangeB();
    grid->RestoreGridLayout(&reg, {grpColIndexEh, grpColWidthsEh, grpSortMarkerEh, grpColVisibleEh, grpRowHeightEh});
    EXPECT_EQ(States(), saved);
    EXPECT_EQ(grid->RowHeight(), 30);
    EXPECT_EQ(grid->RowLines(), 2);
    // Ordered by sort key and not by position: NAME stands left of PRICE but comes second.
    EXPECT_EQ(grid->SortMarkedColumns(), (std::vector<TZevColumn*>{Column("PRICE"), Column("NAME")}));
    // The restore must release as many update locks as it took, or the grid would stay frozen.
    EXPECT_EQ(grid->UpdateLock(), 0);
}

TEST_F(GridLayoutStorage, EachChoiceAloneRestoresOnlyItsPart)
{
    ArrangeA();
    TRegIniFile reg(RegistryKey);
    grid->SaveGridLayout(&reg);
    const std::vector<TColumnState> a = States();
    ArrangeB();
    // Both snapshots are taken before the loop, so that an expected state can be mixed from fields
    // of A and B.
    const std::vector<TColumnState> b = States();

    struct TCase {
        TDBGridEhRestoreParam choice;
        // The state expected after restoring only this part over layout B.
        std::function<TColumnState(const TColumnState& a, const TColumnState& b)> expected;
    };
    const TCase cases[] = {
        {grpColIndexEh, [](auto& a, auto& b) { return TColumnState{a.index, b.width, b.marker, b.visible, b.sortIndex}; }},
        {grpColWidthsEh, [](auto& a, auto& b) { return TColumnState{b.index, a.width, b.marker, b.visible, b.sortIndex}; }},
        {grpSortMarkerEh, [](auto& a, auto& b) { return TColumnState{b.index, b.width, a.marker, b.visible, a.sortIndex}; }},
        {grpColVisibleEh, [](auto& a, auto& b) { return TColumnState{b.index, b.width, b.marker, a.visible, b.sortIndex}; }},
        {grpRowHeightEh, [](auto&, auto& b) { return b; }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.choice));
        // Going back to layout B removes what the previous choice restored.
        ArrangeB();
        grid->RestoreGridLayout(&reg, {c.choice});
        const std::vector<TColumnState> now = States();
        // For QTY the width choice must give index 1 from layout B together with width 52 from
        // layout A.
        for (size_t i = 0; i < now.size(); ++i) EXPECT_EQ(now[i], c.expected(a[i], b[i])) << "column " << i;
        const bool rows = c.choice == grpRowHeightEh;
        EXPECT_EQ(grid->RowHeight(), rows ? 30 : 0);
        EXPECT_EQ(grid->RowLines(), rows ? 2 : 0);
    }
    // The column choices of the columns' own restore.
    ArrangeB();
    // The columns' restore has no choice for the rows, so the height stays at the 0 of layout B.
    grid->RestoreColumnsLayout(&reg, {crpColWidthsEh, crpColVisibleEh});
    for (size_t i = 0; i < b.size(); ++i)
        EXPECT_EQ(States()[i], (TColumnState{b[i].index, a[i].width, b[i].marker, a[i].visible, b[i].sortIndex}));
    EXPECT_EQ(grid->RowHeight(), 0);
}

TEST_F(GridLayoutStorage, IniFilesKeepStaleIdentsUnlessErasedAndTheRegistryAlwaysErases)
{
    ArrangeA();
    {
        // The file object lives in a block of its own, so it is gone before the grid opens the
        // same file.
        TIniFile ini(IniFile());
        ini.WriteString("Layout", "Grid1.OLD", "9,9,0,1,0");
        ini.WriteString("Other", "Keep", "1");
    }
    // With false the section is not erased first: known idents are overwritten and Grid1.OLD
    // survives.
    grid->SaveGridLayoutIni(QString::fromStdString(IniFile()), QStringLiteral("Layout"), false);
    {
        TIniFile ini(IniFile());
        EXPECT_EQ(ini.ReadString("Layout", "Grid1.OLD", ""), "9,9,0,1,0");
        EXPECT_EQ(ini.ReadString("Layout", "Grid1.PRICE", ""), "2,53,1,1,1");
        EXPECT_EQ(ini.ReadString("Layout", "(Default)", ""), "30,2");
    }
    const std::vector<TColumnState> saved = States();
    ArrangeB();
    grid->RestoreGridLayoutIni(QString::fromStdString(IniFile()), QStringLiteral("Layout"),
                               {grpColIndexEh, grpColWidthsEh, grpSortMarkerEh, grpColVisibleEh, grpRowHeightEh});
    EXPECT_EQ(States(), saved);
    EXPECT_EQ(grid->RowHeight(), 30);

    // With true the section is emptied before writing. Only Layout is affected, so the value under
    // Other stays.
    grid->SaveColumnsLayoutIni(QString::fromStdString(IniFile()), QStringLiteral("Layout"), true);
    const std::string text = ReadText(IniFile());
    EXPECT_EQ(text.find("Grid1.OLD"), std::string::npos);
    EXPECT_EQ(text.find("(Default)"), std::string::npos);  // the columns' save writes no grid value
    EXPECT_NE(text.find("Keep=1"), std::string::npos);

    TRegIniFile reg(RegistryKey);
    reg.WriteString(Section.toStdString(), "Grid1.OLD", "9,9,0,1,0");
    // There is no erase switch for the registry: the old ident goes although nothing asked for it.
    grid->SaveColumnsLayout(&reg);
    EXPECT_EQ(reg.ReadString(Section.toStdString(), "Grid1.OLD", ""), "");
    EXPECT_EQ(reg.ReadString(Section.toStdString(), "Grid1.NAME", ""), "1,51,2,1,2");
}

TEST_F(GridLayoutStorage, SharedAndMissingIdents)
{
    // Two columns of one field share an ident: the later one's value is stored, both read it.
    TZevColumn* twin = grid->Columns()->Add();
    twin->SetFieldName(QStringLiteral("QTY"));
    // The earlier column gets 40 and the twin 77. They are written in column order under the same
    // ident, so the twin's value at index 4 replaces the other.
    Column("QTY")->SetWidth(40);
    twin->SetWidth(77);
    TRegIniFile reg(RegistryKey);
    grid->SaveColumnsLayout(&reg);
    EXPECT_EQ(reg.ReadString(Section.toStdString(), "Grid1.QTY", ""), "4,77,0,1,0");
    // Now 40 and 20 are on screen, so a 77 in both columns can only come from the store.
    twin->SetWidth(20);
    grid->RestoreColumnsLayout(&reg, {crpColWidthsEh});
    EXPECT_EQ(Column("QTY")->Width(), 77);
    EXPECT_EQ(twin->Width(), 77);
    grid->Columns()->Delete(twin->Index());

    // A column without a stored value (its field was another when the layout was saved) keeps
    // its settings and loses its sort index.
    ArrangeA();
    grid->SaveColumnsLayout(&reg);
    reg.DeleteKey(Section.toStdString(), "Grid1.NOTE");
    TZevColumn* remark = Column("NOTE");
    remark->SetWidth(66);
    remark->Title()->SetSortMarker(smDownEh);
    // The third marker comes after the save, so the store knows nothing of it. The restore
    // rebuilds the keys from the stored 1 and 2, and this column drops to 0.
    ASSERT_EQ(remark->Title()->SortIndex(), 3);
    grid->RestoreColumnsLayout(&reg, {crpColWidthsEh, crpSortMarkerEh, crpColVisibleEh});
    EXPECT_EQ(remark->Width(), 66);
    EXPECT_FALSE(remark->Visible());  // as it was: hidden in layout A
    EXPECT_EQ(remark->Title()->SortIndex(), 0);
    EXPECT_EQ(Column("PRICE")->Title()->SortIndex(), 1);
    EXPECT_EQ(Column("NAME")->Title()->SortIndex(), 2);
}

TEST_F(GridLayoutStorage, ShortOddAndOutOfRangeValues)
{
    TMemoryIni store;
    struct TCase {
        const char* value;
        TColumnState expected;  // QTY's state after restoring everything
    };
    // Blanks are trimmed and empty words skipped, so the second text still reads as 2 and 80. In
    // the fourth, index 7, width -5, marker 3 and visibility 2 are out of range, and sort index 1
    // counts for nothing without a marker. In the last, only index -1 is refused: width 0, marker
    // up and hidden are taken.
    const TCase cases[] = {
        // Index and width only: marker and visibility stay, the sort index goes.
        {"2,80", {2, 80, smNoneEh, true, 0}},
        {" 2 ,, 80 ", {2, 80, smNoneEh, true, 0}},
        // Words that are no numbers keep the current values.
        {"x,y,z,w", {1, 90, smNoneEh, true, 0}},
        // Nothing any setting could have written: ignored.
        {"7,-5,3,2,1", {1, 90, smNoneEh, true, 0}},
        {"-1,0,2,0,1", {1, 0, smUpEh, false, 1}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.value);
        ArrangeB();
        // Replaces the whole store, so only QTY has a value and nothing is left from the previous
        // case.
        store.values = {{Section.toStdString() + "/Grid1.QTY", c.value}};
        grid->RestoreColumnsLayoutProducer(&store, Section,
                                           {crpColIndexEh, crpColWidthsEh, crpSortMarkerEh, crpColVisibleEh});
        EXPECT_EQ(State("QTY"), c.expected);
    }
}

TEST_F(GridLayoutStorage, OtherStoresGetNothingWrittenAndReadTheirDefaultIdent)
{
    ArrangeA();
    TMemoryIni store;
    // For a store that is neither registry nor text file the save writes nothing. With the erase
    // switch on, as in the next call, it still erases the section.
    grid->SaveGridLayoutProducer(&store, Section, false);
    EXPECT_EQ(store.writes, 0);
    EXPECT_TRUE(store.erased.empty());
    grid->SaveGridLayoutProducer(&store, Section, true);
    EXPECT_EQ(store.writes, 0);
    EXPECT_EQ(store.erased, std::vector<std::string>{Section.toStdString()});

    // Only a height is stored. Layout A had two row lines, and the restore sets them to 0 because
    // the second number is missing.
    store.values = {{Section.toStdString() + "/(Default)", "44"}};
    grid->RestoreGridLayoutProducer(&store, Section, {grpRowHeightEh});
    EXPECT_EQ(grid->RowHeight(), 44);
    EXPECT_EQ(grid->RowLines(), 0);
}

TEST_F(GridLayoutStorage, AutoFitTakesTheRestoredWidthsAndStaysOnAlsoWhenTheStoreFails)
{
    ArrangeA();
    TRegIniFile reg(RegistryKey);
    grid->SaveColumnsLayout(&reg);
    ArrangeB();
    grid->SetAutoFitColWidths(true);
    ProcessEvents();
    grid->RestoreColumnsLayout(&reg, {crpColWidthsEh});
    EXPECT_TRUE(grid->AutoFitColWidths());
    int width = 51;
    // InitWidth is compared because auto-fit changes Width itself; the restored 51 to 54 are the
    // widths it starts from.
    for (const char* f : {"NAME", "QTY", "PRICE", "NOTE"}) EXPECT_EQ(Column(f)->InitWidth(), width++) << f;

    TMemoryIni failing;
    // The first read throws while the restore is under way. The error must reach the caller, and
    // auto-fit and the update lock must still be back as they were.
    failing.failReads = true;
    EXPECT_EQ(ErrorOf([&] { grid->RestoreColumnsLayoutProducer(&failing, Section, {crpColWidthsEh}); }),
              "store unreadable");
    EXPECT_TRUE(grid->AutoFitColWidths());
    EXPECT_EQ(grid->UpdateLock(), 0);

    // A file that cannot be written: the INI file's error reaches the caller.
    const std::string blocked = IniFile() + ".d/none/layout.ini";
    // The folders in this path do not exist, so the file cannot be created.
    EXPECT_NE(ErrorOf([&] { grid->SaveGridLayoutIni(QString::fromStdString(blocked), QStringLiteral("S"), true); }),
              "(no error)");
}

// The column collection: its state, rebuilding from the fields, the grid widths it keeps in
// step, its text form, and the pass-through columns that write to the fields.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/controls/ControlsTestSupport.h"

using namespace vcl;
using namespace controls;
using namespace controlstest;

namespace {

class GridCollection : public FormTest {
protected:
    TCustomDBGridEh* GridOver(std::initializer_list<TFieldSpec> fields, int records = 2)
    {
        data = std::make_unique<TTestData>(fields);
        for (int i = 0; i < records; ++i) {
            data->dataSet->Append();
            for (int f = 0; f < data->dataSet->FieldCount(); ++f)
                if (data->dataSet->Fields()[f]->DataType() == ftInteger) data->dataSet->Fields()[f]->SetAsInteger(i);
            data->dataSet->Post();
        }
        data->dataSet->First();
        grid = ShowGrid(200);
        grid->SetDataSource(data->source);
        ProcessEvents();
        return grid;
    }
    std::string Saved(const TDBGridColumnsEh& columns)
    {
        TMemoryStream stream;
        columns.SaveToStream(stream);
        return stream.DataString();
    }
    void Load(TDBGridColumnsEh& columns, const std::string& text)
    {
        TMemoryStream stream;
        stream.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
        stream.SetPosition(0);
        columns.LoadFromStream(stream);
    }
    std::vector<QString> Names(const TDBGridColumnsEh& columns)
    {
        std::vector<QString> names;
        for (int i = 0; i < columns.Count(); ++i) names.push_back(columns.Items(i)->FieldName());
        return names;
    }

    std::unique_ptr<TTestData> data;
    TCustomDBGridEh* grid = nullptr;
};

}  // namespace

TEST_F(GridCollection, StateFollowsTheFirstColumn)
{
    GridOver({{"A", ftInteger}, {"B", ftInteger}});
    TDBGridColumnsEh* columns = grid->Columns();
    EXPECT_EQ(columns->State(), csDefault);  // pass-through columns
    EXPECT_NE(dynamic_cast<TPassthroughColumn*>(columns->Items(0)), nullptr);
    columns->SetState(csCustomized);
    EXPECT_EQ(columns->State(), csCustomized);
    EXPECT_EQ(Names(*columns), (std::vector<QString>{QStringLiteral("A"), QStringLiteral("B")}));
    EXPECT_EQ(dynamic_cast<TPassthroughColumn*>(columns->Items(0)), nullptr);
    EXPECT_TRUE(grid->StoreColumns());
    columns->SetState(csDefault);  // cleared; the grid fills in pass-through columns
    EXPECT_EQ(columns->State(), csDefault);
    EXPECT_EQ(columns->Count(), 2);

    TCustomDBGridEh lone(nullptr);
    lone.Columns()->Add()->SetFieldName(QStringLiteral("X"));
    EXPECT_EQ(lone.Columns()->State(), csCustomized);
    lone.Columns()->RebuildColumns();  // no data source: empty
    EXPECT_EQ(lone.Columns()->State(), csDefault);
    EXPECT_EQ(lone.Columns()->Count(), 1);  // one empty pass-through column stands in
    EXPECT_EQ(lone.Columns()->Items(0)->Field(), nullptr);

    // Persistent columns added to default ones replace them.
    TZevColumn* own = columns->Add();
    own->SetFieldName(QStringLiteral("B"));
    EXPECT_EQ(columns->Count(), 1);
    EXPECT_EQ(columns->Items(0), own);
    EXPECT_EQ(columns->State(), csCustomized);
}

TEST_F(GridCollection, GridWidthsFollowTheColumns)
{
    GridOver({{"A", ftInteger}, {"B", ftInteger}, {"C", ftInteger}});
    TDBGridColumnsEh* columns = grid->Columns();
    columns->SetState(csCustomized);
    columns->Items(1)->SetWidth(90);
    EXPECT_EQ(grid->ColWidths(grid->DataToRawColumn(1)), 90);
    columns->Items(1)->SetVisible(false);
    EXPECT_EQ(grid->ColWidths(grid->DataToRawColumn(1)), -1);
    grid->SetOptions(grid->Options() - TDBGridOptions{dgColLines});
    EXPECT_EQ(grid->ColWidths(grid->DataToRawColumn(1)), 0);
    EXPECT_EQ(grid->VisibleColumns().size(), 2u);
    // The current column does not stay on a hidden one.
    columns->Items(1)->SetVisible(true);
    grid->SetSelectedIndex(1);
    columns->Items(1)->SetVisible(false);
    EXPECT_EQ(grid->GetSelectedIndex(), 0);

    EXPECT_FALSE(columns->ExistFooterValueType(fvtSum));
    columns->Items(2)->Footer()->SetValueType(fvtSum);
    columns->Items(0)->Footers()->Add()->SetValueType(fvtCount);
    EXPECT_TRUE(columns->ExistFooterValueType(fvtSum));
    EXPECT_FALSE(columns->ExistFooterValueType(fvtCount));  // only the single footers count

    columns->Items(0)->SetColor(clRed);
    columns->Items(2)->Title()->SetCaption(QStringLiteral("丙"));
    columns->RestoreDefaults();
    EXPECT_TRUE(columns->Items(0)->AssignedValues().Empty());
    EXPECT_EQ(columns->Items(2)->Title()->Caption(), QStringLiteral("C"));
    TZevColumn copy(nullptr);
    copy.SetFieldName(QStringLiteral("B"));
    copy.SetColor(clLime);
    columns->SetItems(0, copy);
    EXPECT_EQ(columns->Items(0)->FieldName(), QStringLiteral("B"));
    EXPECT_EQ(columns->Items(0)->Color(), clLime);
}

TEST_F(GridCollection, AutoFitMovesInitialWidthsToTheNextColumn)
{
    GridOver({{"A", ftInteger}, {"B", ftInteger}, {"C", ftInteger}});
    TDBGridColumnsEh* columns = grid->Columns();
    columns->SetState(csCustomized);
    for (int i = 0; i < 3; ++i) columns->Items(i)->SetWidth(100);
    grid->SetBounds(0, 0, 303 + (grid->Width() - grid->ClientWidth()), grid->Height());
    grid->SetAutoFitColWidths(true);
    ProcessEvents();
    ASSERT_EQ(grid->ColWidths(1), 100);
    ASSERT_EQ(columns->Items(0)->InitWidth(), 100);

    columns->Items(0)->SetWidth(50);
    EXPECT_EQ(columns->Items(0)->InitWidth(), 50);
    EXPECT_EQ(columns->Items(1)->InitWidth(), 150);
    EXPECT_EQ(columns->Items(2)->InitWidth(), 100);

    const int before[] = {columns->Items(0)->InitWidth(), columns->Items(1)->InitWidth()};
    const int lastGrid = grid->ColWidths(grid->DataToRawColumn(2));
    columns->Items(2)->SetWidth(lastGrid / 2);
    EXPECT_EQ(columns->Items(0)->InitWidth(), before[0]);
    EXPECT_EQ(columns->Items(1)->InitWidth(), before[1]);
    EXPECT_EQ(columns->Items(2)->InitWidth(), 50);
}

TEST_F(GridCollection, TextFormWritesWhatTheFormStreamStores)
{
    GridOver({{"QTY", ftInteger}});
    TDBGridColumnsEh* columns = grid->Columns();
    columns->SetState(csCustomized);
    EXPECT_EQ(Saved(*columns),
              "object TColumnsWrapper\n"
              "  Columns = <\n"
              "    item\n"
              "      FieldName = 'QTY'\n"
              "      Title.Hint = ''\n"
              "      Footer.FieldName = ''\n"
              "      Footer.Value = ''\n"
              "      Footers = <>\n"
              "    end>\n"
              "end\n");

    TZevColumn* c = columns->Items(0);
    c->SetWidth(c->Width());                  // its default: not written
    c->SetAlignment(c->Alignment());          // assigned but the default: not written
    c->Font()->SetStyle({fsBold});            // an own font: written whole
    c->Title()->SetCaption(QStringLiteral("数'量"));
    c->Title()->SetSortMarker(smDownEh);
    c->Footer()->SetValueType(fvtSum);
    c->Footer()->SetColor(clYellow);
    c->Footers()->Add()->SetValue(QStringLiteral("合计"));
    c->SetVisible(false);
    c->SetIncrement(0.5);
    const TStrings keys = [] {
        TStrings s;
        s.Add(QStringLiteral("Y;yes"));
        s.Add(QStringLiteral("N\tno"));
        return s;
    }();
    c->SetKeyList(&keys);
    c->SetCheckboxes(false);
    const std::string text = Saved(*columns);
    for (const char* line : {"      Font.Style = [fsBold]\n", "      Title.Caption = '数''量'\n",
                             "      Title.SortMarker = smDownEh\n", "      Title.SortIndex = 1\n",
                             "      Footer.Color = clYellow\n", "      Footer.ValueType = fvtSum\n",
                             "      Visible = False\n", "      Increment = 0.5\n", "      Checkboxes = False\n",
                             "        'Y;yes'\n", "        'N'#9'no')\n", "          Value = '合计'\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    for (const char* absent : {"Width", "Alignment", "ImeMode", "PickList", "Color = cl"})
        EXPECT_EQ(text.find(std::string("      ") + absent), std::string::npos) << absent;
}

TEST_F(GridCollection, TextFormRoundTripCarriesWhatAssignCopies)
{
    GridOver({{"A", ftInteger}, {"B", ftString, 8}});
    TDBGridColumnsEh* columns = grid->Columns();
    columns->SetState(csCustomized);
    TZevColumn* a = columns->Items(0);
    a->SetColor(clAqua);
    a->SetWidth(77);
    a->Font()->SetHeight(-17);
    a->Font()->SetName(QStringLiteral("黑体"));
    a->SetButtonStyle(cbsUpDown);
    a->SetDropDownRows(12);
    a->SetIncrement(2.5);
    a->SetReadOnly(true);
    a->SetWordWrap(true);
    a->Title()->SetCaption(QStringLiteral("甲 'x'"));
    a->Title()->SetTitleButton(true);
    a->Title()->Font()->SetColor(clMaroon);
    a->Footer()->SetValueType(fvtStaticText);
    a->Footer()->SetValue(QStringLiteral("line\nnext"));
    a->Footers()->Add()->SetAlignment(taCenter);
    a->SetMinWidth(20);
    a->SetVisible(false);
    a->SetDblClickNextVal(true);
    TStrings picks;
    picks.Add(QStringLiteral("p1"));
    a->SetPickList(&picks);
    TBitmap glyph(4, 4);
    a->SetGlyphCheck(&glyph);
    const std::string text = Saved(*columns);

    TCustomDBGridEh other(form);
    other.SetDataSource(data->source);
    Load(*other.Columns(), text);
    ASSERT_EQ(other.Columns()->Count(), 2);
    TZevColumn* r = other.Columns()->Items(0);
    EXPECT_EQ(r->FieldName(), QStringLiteral("A"));
    EXPECT_EQ(r->Color(), clAqua);
    EXPECT_EQ(r->Width(), 77);
    EXPECT_EQ(r->Font()->Height(), -17);
    EXPECT_EQ(r->Font()->Name(), QStringLiteral("黑体"));
    EXPECT_EQ(r->ButtonStyle(), cbsUpDown);
    EXPECT_EQ(r->DropDownRows(), 12u);
    EXPECT_EQ(r->Increment(), 2.5);
    EXPECT_TRUE(r->ReadOnly());
    EXPECT_TRUE(r->WordWrap());
    EXPECT_EQ(r->Title()->Caption(), QStringLiteral("甲 'x'"));
    EXPECT_TRUE(r->Title()->TitleButton());
    EXPECT_EQ(r->Title()->Font()->Color(), clMaroon);
    EXPECT_EQ(r->Footer()->Value(), QStringLiteral("line\nnext"));
    ASSERT_EQ(r->Footers()->Count(), 1);
    EXPECT_EQ(r->Footers()->Items(0)->Alignment(), taCenter);
    EXPECT_EQ(r->PickList()->Count(), 1);
    // What the column's Assign leaves out comes back with its default.
    EXPECT_TRUE(r->Visible());
    EXPECT_EQ(r->MinWidth(), 0);
    EXPECT_FALSE(r->DblClickNextVal());
    EXPECT_TRUE(r->GlyphCheck()->Empty());
    // Writing the read columns gives the same text, but for what Assign leaves out.
    a->SetMinWidth(0);
    a->SetVisible(true);
    a->SetDblClickNextVal(false);
    TBitmap none;
    a->GlyphCheck()->Assign(none);
    EXPECT_EQ(Saved(*other.Columns()), Saved(*columns));

    // Files too.
    const std::string file = (std::filesystem::temp_directory_path() / "mw-columns-test.txt").string();
    columns->SaveToFile(file);
    TCustomDBGridEh third(form);
    third.Columns()->LoadFromFile(file);
    EXPECT_EQ(third.Columns()->Count(), 2);
    std::filesystem::remove(file);
    EXPECT_NE(ErrorOf([&] { third.Columns()->LoadFromFile(file); }).find("Cannot open file"), std::string::npos);
}

TEST_F(GridCollection, ABadStreamRaisesAndChangesNothing)
{
    GridOver({{"A", ftInteger}, {"B", ftInteger}});
    TDBGridColumnsEh* columns = grid->Columns();
    columns->SetState(csCustomized);
    columns->Items(0)->SetColor(clRed);
    const std::vector<QString> before = Names(*columns);
    const std::string good = Saved(*columns);
    const std::string cases[] = {
        "",
        "object TForm1\nend\n",
        "object TColumnsWrapper\n  Columns = <\n    item\n      FieldName = 'A'\n",
        "object TColumnsWrapper\n  Columns = <\n    item\n      Nonsense = 1\n    end>\nend\n",
        "object TColumnsWrapper\n  Columns = <\n    item\n      Width = 'wide'\n    end>\nend\n",
        "object TColumnsWrapper\n  Columns = <\n    item\n      Visible = Maybe\n    end>\nend\n",
        "object TColumnsWrapper\n  Columns = <\n    item\n      Title.Caption = 'unterminated\n    end>\nend\n",
        "object TColumnsWrapper\n  Columns = <\n    item\n      FieldName = 'B'\n    end\n    item\n      Font.Weight = 3\n    end>\nend\n",
        "object TColumnsWrapper\n  Columns = <>\n  Columns = <>\nend\n",
        "object TColumnsWrapper\n  Columns = <>\nend\nextra",
        "object TColumnsWrapper\n  Columns = <\n    item\n      GlyphCheck.Data = {0A0}\n    end>\nend\n",
        "object TColumnsWrapper\n  Columns = <\n    item\n      Footer.ValueType = fvtAverage\n    end>\nend\n",
        std::string("object TColumnsWrapper\n  Columns = <\n    item\n      FieldName = '\xff'\n    end>\nend\n"),
    };
    for (const std::string& text : cases) {
        try {
            Load(*columns, text);
            ADD_FAILURE() << "read: " << text;
        } catch (const EReadError& e) {
            SUCCEED() << e.Message();
        }
        EXPECT_EQ(Names(*columns), before) << text;
        EXPECT_EQ(columns->Items(0)->Color(), clRed) << text;
        EXPECT_EQ(grid->LayoutLock(), 0);
    }
    EXPECT_EQ(ErrorOf([&] { Load(*columns, cases[3]); }), "Property Nonsense does not exist on line 4");
    // An empty collection reads as no columns.
    Load(*columns, "object TColumnsWrapper\n  Columns = <>\nend\n");
    EXPECT_EQ(columns->State(), csDefault);
    Load(*columns, good);
    EXPECT_EQ(Names(*columns), before);
}

TEST_F(GridCollection, PassThroughColumnsWriteToTheirFields)
{
    GridOver({{"A", ftInteger}, {"B", ftString, 8}});
    TDBGridColumnsEh* columns = grid->Columns();
    ASSERT_EQ(columns->State(), csDefault);
    TField* b = data->dataSet->FieldByName("B");
    TZevColumn* column = columns->Items(1);

    column->Title()->SetCaption(QStringLiteral("名称"));
    EXPECT_EQ(b->DisplayLabel(), "名称");
    EXPECT_FALSE(column->AssignedValues().Contains(cvTitleCaption));
    EXPECT_EQ(columns->Items(1)->Title()->Caption(), QStringLiteral("名称"));

    column = columns->Items(1);
    column->SetAlignment(taCenter);
    EXPECT_EQ(b->Alignment(), taCenter);
    EXPECT_FALSE(column->AssignedValues().Contains(cvAlignment));
    column->SetReadOnly(true);
    EXPECT_TRUE(b->ReadOnly());

    // The width becomes the field's display width in digits of the column font.
    TCanvas measure;
    measure.Font()->Assign(*columns->Items(1)->Font());
    const TTextMetric tm = measure.TextMetrics();
    columns->Items(1)->SetWidth(100);
    EXPECT_EQ(b->DisplayWidth(), (100 + tm.tmAveCharWidth / 2 - tm.tmOverhang - 3) / measure.TextWidth(QStringLiteral("0")));

    // Moving a column moves its field.
    columns->Items(1)->SetIndex(0);
    EXPECT_EQ(b->Index(), 0);
    EXPECT_EQ(columns->Items(0)->Field(), b);

    // Without an active link the settings stay with the column.
    data->source->SetEnabled(false);
    ASSERT_GT(columns->Count(), 0);
    TZevColumn* idle = columns->Items(0);
    idle->Title()->SetCaption(QStringLiteral("x"));
    EXPECT_TRUE(idle->AssignedValues().Contains(cvTitleCaption));
}

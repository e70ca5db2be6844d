// Grid columns and titles: defaults in and outside a grid, width bounds, kinds, display
// texts, check boxes, stepping to the next value, sort order, copying, and the key handling
// of a custom editor control.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>

#include "controls/ZevDBCtrls.h"
#include "platform/ui/Mask.h"
#include "tests/controls/ControlsTestSupport.h"

using namespace vcl;
using namespace controls;
using namespace controlstest;

namespace {

// Fixture for the tests on columns in a live grid. GridWith builds the dataset, the grid and its
// columns, then Column() and Field() fetch both ends of the same binding by name, so a test can
// change a field and see what its column makes of it.
class GridColumns : public FormTest {
protected:
    // A shown grid with persistent columns over a dataset of the given fields.
    TCustomDBGridEh* GridWith(std::initializer_list<TFieldSpec> fields)
    {
        // The data must exist before the grid is linked to its source. The columns come from the
        // linked fields, so the state is set after SetDataSource, and pending events run before a
        // test looks at anything.
        data = std::make_unique<TTestData>(fields);
        grid = ShowGrid(200);
        grid->SetDataSource(data->source);
        grid->Columns()->SetState(csCustomized);
        ProcessEvents();
        return grid;
    }
    TZevColumn* Column(const char* name) { return grid->ColumnByFieldName(QString::fromLatin1(name)); }
    TField* Field(const char* name) { return data->dataSet->FieldByName(name); }

    // Filled by GridWith alone. Tests that build a TLookupData instead leave this null, so they
    // must not call Field(), which goes through it.
    std::unique_ptr<TTestData> data;
    // A plain pointer that the fixture never deletes. It is null until GridWith or the test itself
    // shows a grid, and Column() needs it set.
    TCustomDBGridEh* grid = nullptr;
};

// Reads the items as UTF-8, which the Chinese captions need. Callers keep the result in a named
// local because the column setters take a pointer to it.
TStrings List(std::initializer_list<const char*> items)
{
    TStrings list;
    for (const char* item : items) list.Add(QString::fromUtf8(item));
    return list;
}

}  // namespace

// With no grid and no field to ask, each getter must fall back on a fixed value of its own.
TEST(Column, DefaultsOutsideAGrid)
{
    // A plain collection has no grid behind it. Its factory makes TZevColumn items, so the result
    // of Add can be cast down.
    TCollection loose(&TCollection::ItemClassOf<TZevColumn>);
    auto* column = static_cast<TZevColumn*>(loose.Add());
    EXPECT_EQ(column->GetGrid(), nullptr);
    EXPECT_EQ(column->Width(), 64);
    EXPECT_EQ(column->Color(), clWindow);
    EXPECT_EQ(column->Alignment(), taLeftJustify);
    EXPECT_FALSE(column->ReadOnly());
    EXPECT_FALSE(column->WordWrap());
    EXPECT_FALSE(column->Checkboxes());
    EXPECT_EQ(column->ImeMode(), imDontCare);
    EXPECT_EQ(column->DropDownRows(), 7u);
    EXPECT_EQ(column->ButtonStyle(), cbsAuto);
    EXPECT_TRUE(column->AutoFitColWidth());
    EXPECT_TRUE(column->Visible());
    EXPECT_EQ(column->NotInKeyListIndex(), -1);
    EXPECT_EQ(column->Increment(), 1.0);
    EXPECT_FALSE(column->Currency());
    EXPECT_TRUE(column->GlyphCheck()->Transparent());
    EXPECT_EQ(column->InitWidth(), 64);
    EXPECT_EQ(column->Title()->Color(), clBtnFace);
    // Comparing handles rather than single properties shows that the title draws with the very
    // font of the column when no grid supplies a title font.
    EXPECT_EQ(column->Title()->Font()->Handle(), column->Font()->Handle());
    EXPECT_EQ(column->Title()->ImageIndex(), -1);
    // The class name stands in as long as there is no field name; once one is set, both the
    // display name and the title caption follow it.
    EXPECT_EQ(column->DisplayName(), "TZevColumn");
    column->SetFieldName(QStringLiteral("QTY"));
    EXPECT_EQ(column->DisplayName(), "QTY");
    EXPECT_EQ(column->Title()->Caption(), QStringLiteral("QTY"));
    // The name alone binds nothing: without a dataset there is no field to find, though the
    // caption already shows the name.
    EXPECT_EQ(column->Field(), nullptr);
    EXPECT_EQ(column->GetColumnType(), ctCommon);
    // Reading defaults and naming the field must not mark any value as the column's own, or it
    // would stop following a grid or field later.
    EXPECT_TRUE(column->AssignedValues().Empty());
}

// Defaults are worked out when asked for. The label and the read-only flag are set on the fields
// after the columns exist, and the columns still show them.
TEST_F(GridColumns, DefaultsFromTheGridAndTheField)
{
    GridWith({{"ID", ftInteger}, {"NAME", ftString, 8}, {"OK", ftBoolean}, {"NOTE", ftMemo}});
    Field("NAME")->SetDisplayLabel("名称");
    Field("ID")->SetReadOnly(true);
    TZevColumn* id = Column("ID");
    TZevColumn* name = Column("NAME");
    EXPECT_EQ(id->Alignment(), taRightJustify);
    EXPECT_TRUE(id->ReadOnly());
    EXPECT_FALSE(name->ReadOnly());
    // Text and memo columns wrap by default in a grid, while the integer column does not.
    EXPECT_TRUE(name->WordWrap());
    EXPECT_TRUE(Column("NOTE")->WordWrap());
    EXPECT_FALSE(id->WordWrap());
    EXPECT_TRUE(Column("OK")->Checkboxes());
    EXPECT_EQ(Column("OK")->GetColumnType(), ctCheckboxes);
    EXPECT_EQ(name->Title()->Caption(), QStringLiteral("名称"));
    EXPECT_EQ(name->Title()->Color(), grid->FixedColor());
    EXPECT_EQ(name->Title()->Font()->Handle(), grid->TitleFont()->Handle());
    EXPECT_EQ(name->Color(), grid->Color());
    // The width a field asks for: its display width in digits of the column font.
    TCanvas measure;
    // The canvas has to measure with the column's own font, as the expected width is digits times
    // digit width plus 4. With a display width of 8 and a digit 7 pixels wide that gives 8 * 7 + 4
    // = 60.
    measure.Font()->Assign(*name->Font());
    EXPECT_EQ(name->Width(), measure.TextWidth(QStringLiteral("0")) * Field("NAME")->DisplayWidth() + 4);
    // Neither the column nor its field is read-only here, so the grid's setting alone must be
    // enough.
    grid->SetReadOnly(true);
    EXPECT_TRUE(name->ReadOnly());
    // A field bound by name gives the column its own spelling.
    name->SetFieldName(QString());
    EXPECT_EQ(name->Field(), nullptr);
    // The name was cleared first, so this is a fresh binding. The lower-case spelling still finds
    // the field, and the column then reports NAME.
    name->SetFieldName(QStringLiteral("name"));
    EXPECT_EQ(name->Field(), Field("NAME"));
    EXPECT_EQ(name->FieldName(), QStringLiteral("NAME"));
}

// A value counts as the column's own only when it is listed in AssignedValues; the rest keeps
// following the field or grid. The bounds act on the width whichever of the two it comes from.
TEST_F(GridColumns, OwnValuesAndWidthBounds)
{
    GridWith({{"NAME", ftString, 8}});
    TZevColumn* c = Column("NAME");
    const int natural = c->Width();
    c->SetWidth(natural);  // the default itself: still following the field
    EXPECT_FALSE(c->AssignedValues().Contains(cvWidth));
    c->SetMaxWidth(50);
    EXPECT_EQ(c->Width(), 50);  // the bound lowers a wider width
    c->SetWidth(80);
    EXPECT_EQ(c->Width(), 50);
    // Zero lifts a bound. The maximum is removed before the minimum is tried, so that only one of
    // them is at work.
    c->SetMaxWidth(0);
    c->SetMinWidth(30);
    c->SetWidth(10);
    EXPECT_EQ(c->Width(), 30);
    // A new bound acts at once on the present width: 30 becomes 45 without another SetWidth.
    c->SetMinWidth(45);
    EXPECT_EQ(c->Width(), 45);  // and raises a narrower one

    struct TCase {
        int min, max, width, allowed;
    };
    // Each row gives minimum, maximum, wanted width and result. With bounds 30 and 50, a width of
    // 60 comes down to 50, 20 goes up to 30 and 40 passes; {0, 0, 5} shows that two zeros bound
    // nothing.
    const TCase cases[] = {{0, 0, 5, 5}, {30, 0, 10, 30}, {0, 50, 80, 50}, {30, 50, 40, 40}, {30, 50, 60, 50}, {30, 50, 20, 30}};
    for (const TCase& t : cases) {
        // Both bounds are cleared first, so no row meets a bound left by the row before, or the
        // minimum of 45 set above.
        c->SetMinWidth(0);
        c->SetMaxWidth(0);
        c->SetMinWidth(t.min);
        c->SetMaxWidth(t.max);
        EXPECT_EQ(c->AllowableWidth(t.width), t.allowed) << t.min << " " << t.max << " " << t.width;
    }

    // A font set equal to the default is still the column's own.
    TFont same;
    same.Assign(*c->Font());
    // Unlike SetWidth with the natural width, which assigns nothing, SetFont marks the font as
    // assigned even when it is equal.
    c->SetFont(&same);
    EXPECT_TRUE(c->AssignedValues().Contains(cvFont));
    // Clearing the mark here matters for the next block, where cvFont must be set by the change of
    // height alone.
    c->RestoreDefaults();
    EXPECT_FALSE(c->AssignedValues().Contains(cvFont));

    c->SetColor(clYellow);
    c->SetAlignment(taCenter);
    // Changing the font through the object that Font() returns counts as an assignment too, just
    // like calling SetFont. The title font below behaves the same way.
    c->Font()->SetHeight(-20);
    c->Title()->SetCaption(QStringLiteral("品名"));
    c->Title()->Font()->SetHeight(-18);
    EXPECT_TRUE(c->AssignedValues().Contains(cvColor));
    EXPECT_TRUE(c->AssignedValues().Contains(cvFont));
    EXPECT_TRUE(c->AssignedValues().Contains(cvTitleCaption));
    EXPECT_TRUE(c->AssignedValues().Contains(cvTitleFont));
    // One call on the column also resets its title, so caption and title font go back to the field
    // name and the grid's title font.
    c->RestoreDefaults();
    EXPECT_TRUE(c->AssignedValues().Empty());
    EXPECT_EQ(c->Color(), grid->Color());
    EXPECT_EQ(c->Font()->Height(), grid->Font()->Height());
    EXPECT_EQ(c->Title()->Caption(), QStringLiteral("NAME"));
    EXPECT_EQ(c->Title()->Font()->Height(), grid->TitleFont()->Height());
}

// The kind of a column follows from what is attached to it, and it changes with each list set or
// removed. The order of the calls below is therefore part of the test.
TEST_F(GridColumns, KindsAndDisplayTexts)
{
    TLookupData lookup(form, {{"KIND", ftInteger}, {"CODE", ftString, 4}, {"NOTE", ftMemo}});
    lookup.kinds->AppendRecord({1, "one"});
    lookup.kinds->AppendRecord({2, "two"});
    TClientDataSet& orders = *lookup.orders;
    // The key 1 refers to the record "one" in kinds, which is the text the lookup column KIND_NAME
    // has to show.
    orders.AppendRecord({1, "b", "first line\nsecond"});
    TDataSource source(form);
    source.SetDataSet(&orders);
    grid = ShowGrid(200);
    grid->SetDataSource(&source);
    grid->Columns()->SetState(csCustomized);
    auto column = [&](const char* n) { return grid->ColumnByFieldName(QString::fromLatin1(n)); };

    TZevColumn* kind = column("KIND_NAME");
    EXPECT_EQ(kind->GetColumnType(), ctLookupField);
    EXPECT_EQ(kind->DisplayText(), QStringLiteral("one"));
    EXPECT_EQ(kind->LookupDisplayFields(), QStringLiteral("NAME"));
    // Check boxes asked for explicitly win over the lookup field.
    kind->SetCheckboxes(true);
    EXPECT_EQ(kind->GetColumnType(), ctCheckboxes);

    TZevColumn* code = column("CODE");
    const TStrings keys = List({"a", "b", "c"});
    code->SetKeyList(&keys);
    EXPECT_EQ(code->GetColumnType(), ctCommon);  // keys, no images, no pick list made yet
    // The field holds "b", which is a known key, but with no pick list there is no text to show
    // for it.
    EXPECT_EQ(code->DisplayText(), QString());
    // Called for its side effect: the first read creates the pick list, and that alone turns the
    // column into a key and pick list column. A read of PickList() is not neutral.
    code->PickList();
    EXPECT_EQ(code->GetColumnType(), ctKeyPickList);
    const TStrings picks = List({"甲", "乙"});
    code->SetPickList(&picks);
    // Keys and picks are matched by position: "b" is key 1, so pick 1 is shown.
    EXPECT_EQ(code->DisplayText(), QStringLiteral("乙"));
    orders.Edit();
    // "C" matches key 2, but the picks stop at index 1, so the text stays empty until a fallback
    // index is set.
    orders.FieldByName("CODE")->SetAsString("C");  // found without regard to case, no pick entry
    EXPECT_EQ(code->DisplayText(), QString());
    // The fallback points at pick 0. It serves a key that has no pick as well as a value such as
    // "zz" that is not among the keys.
    code->SetNotInKeyListIndex(0);
    EXPECT_EQ(code->DisplayText(), QStringLiteral("甲"));
    orders.FieldByName("CODE")->SetAsString("zz");
    EXPECT_EQ(code->DisplayText(), QStringLiteral("甲"));
    orders.Cancel();
    TImageList images(form);
    // With keys set, an image list takes precedence over the pick list.
    code->SetImageList(&images);
    EXPECT_EQ(code->GetColumnType(), ctKeyImageList);
    // Without keys the images no longer decide, even though the image list is still set, and the
    // pick list gives the kind.
    code->SetKeyList(nullptr);
    EXPECT_EQ(code->GetColumnType(), ctPickList);

    TZevColumn* note = column("NOTE");
    // By default a memo column shows whatever display text the field gives; only with DrawMemoText
    // does it show the contents, line break included.
    EXPECT_EQ(note->DisplayText(), QString::fromStdString(orders.FieldByName("NOTE")->DisplayText()));
    grid->SetDrawMemoText(true);
    EXPECT_EQ(note->DisplayText(), QStringLiteral("first line\nsecond"));
}

// Covers both directions, from value to box and from box to value, with a key list, with a plain
// boolean field and with no field at all.
TEST_F(GridColumns, CheckBoxStates)
{
    GridWith({{"FLAG", ftString, 5}, {"OK", ftBoolean}});
    data->Add({"YES", true});
    TZevColumn* flag = Column("FLAG");
    // Entry 0 lists the values for checked, entry 1 those for unchecked, with semicolons between
    // alternatives. Case and surrounding blanks are ignored, so "YES" matches "yes" and "N"
    // matches " N ". Anything in neither entry, null included, is grayed.
    const TStrings keys = List({"Y;yes", " N ; no"});
    flag->SetKeyList(&keys);
    struct TCase {
        Variant value;
        TCheckBoxState state;
    };
    const TCase cases[] = {{Variant("YES"), cbChecked}, {Variant("y"), cbChecked}, {Variant("no"), cbUnchecked},
                           {Variant("N"), cbUnchecked}, {Variant("x"), cbGrayed},  {Variant::Null(), cbGrayed}};
    // One edit stays open for all the writes up to Cancel, so nothing of this reaches the record.
    data->dataSet->Edit();
    for (const TCase& c : cases) {
        Field("FLAG")->SetValue(c.value);
        EXPECT_EQ(flag->GetCheckboxState(), c.state) << VarToStr(c.value);
    }
    flag->SetCheckboxState(cbChecked);
    // Writing uses the first alternative of the entry, trimmed: "Y" from "Y;yes" and "N" from " N
    // ; no". Grayed writes null.
    EXPECT_EQ(Field("FLAG")->AsString(), "Y");
    flag->SetCheckboxState(cbUnchecked);
    EXPECT_EQ(Field("FLAG")->AsString(), "N");
    flag->SetCheckboxState(cbGrayed);
    EXPECT_TRUE(Field("FLAG")->IsNull());
    // With no second entry there is no value for unchecked, so an empty string is written.
    const TStrings one = List({"Y"});
    flag->SetKeyList(&one);
    flag->SetCheckboxState(cbUnchecked);
    EXPECT_EQ(Field("FLAG")->AsString(), "");

    TZevColumn* ok = Column("OK");
    EXPECT_EQ(ok->GetCheckboxState(), cbChecked);
    ok->SetCheckboxState(cbUnchecked);
    EXPECT_FALSE(Field("OK")->AsBoolean());
    // A boolean field can take the third state as well, and it reads back as grayed rather than
    // unchecked.
    ok->SetCheckboxState(cbGrayed);
    EXPECT_EQ(ok->GetCheckboxState(), cbGrayed);
    data->dataSet->Cancel();

    TCollection loose(&TCollection::ItemClassOf<TZevColumn>);
    auto* unbound = static_cast<TZevColumn*>(loose.Add());
    // A column without a field is unchecked, not grayed as a null value would be.
    EXPECT_EQ(unbound->GetCheckboxState(), cbUnchecked);
    unbound->SetCheckboxState(cbChecked);  // nothing to write
}

// What a step does depends on the column and its field: list columns move by one entry, numbers
// add the increment, and booleans flip.
TEST_F(GridColumns, StepsToTheNextValueForwardAndBackward)
{
    GridWith({{"CODE", ftString, 4}, {"N", ftInteger}, {"F", ftFloat}, {"BIG", ftLargeint}, {"OK", ftBoolean}});
    data->Add({"b", Variant::Null(), 1.5, 10, false});
    TZevColumn* code = Column("CODE");
    const TStrings keys = List({"a", "b", "c"});
    code->SetKeyList(&keys);
    // Creates the pick list, without which the keys alone would leave this an ordinary column that
    // has no list to step through.
    code->PickList();

    // Forward for a positive increment, backward for a negative one (list entries wrap).
    struct TListCase {
        const char* from;
        double increment;
        const char* to;
    };
    // For lists only the sign counts: "a" with 2 gives "b", not "c". An unknown value such as "zz"
    // enters at the first key going forward and at the last going backward. "B" is found as "b",
    // so its next value is "c".
    const TListCase listCases[] = {{"c", 1, "a"},  {"a", -1, "c"}, {"zz", -1, "c"}, {"zz", 1, "a"},
                                   {"a", 2, "b"},  {"b", -2, "a"}, {"b", 1, "c"},   {"B", 1, "c"}};
    for (const TListCase& c : listCases) {
        data->dataSet->Edit();
        Field("CODE")->SetAsString(c.from);
        code->SetNextFieldValue(c.increment);
        EXPECT_EQ(Field("CODE")->AsString(), c.to) << c.from << " " << c.increment;
    }

    TZevColumn* n = Column("N");
    data->dataSet->Edit();
    Field("N")->Clear();
    // A null number steps to 0, not to 0 plus the increment. From there the size counts, so 5
    // gives 0 + 5 = 5.
    n->SetNextFieldValue(1);
    EXPECT_EQ(Field("N")->AsInteger(), 0);
    n->SetNextFieldValue(5);
    EXPECT_EQ(Field("N")->AsInteger(), 5);
    Column("F")->SetNextFieldValue(-0.5);
    EXPECT_DOUBLE_EQ(Field("F")->AsFloat(), 1.0);
    Column("BIG")->SetNextFieldValue(1);
    EXPECT_EQ(Field("BIG")->AsLargeInt(), 10);  // not a stepped type
    // The field starts as false, so two steps lead to true and back again.
    Column("OK")->SetNextFieldValue(1);
    EXPECT_TRUE(Field("OK")->AsBoolean());
    Column("OK")->SetNextFieldValue(1);
    EXPECT_FALSE(Field("OK")->AsBoolean());
    // The edit has to end here, or the next step could not show that it opens one by itself.
    data->dataSet->Post();
    EXPECT_EQ(data->dataSet->State(), dsBrowse);

    // Stepping starts an edit; a read-only column or grid steps nothing.
    n->SetNextFieldValue(1);
    EXPECT_EQ(data->dataSet->State(), dsEdit);
    EXPECT_EQ(Field("N")->AsInteger(), 6);
    data->dataSet->Post();
    n->SetReadOnly(true);
    n->SetNextFieldValue(1);
    EXPECT_EQ(Field("N")->AsInteger(), 6);
    EXPECT_EQ(data->dataSet->State(), dsBrowse);
    n->SetReadOnly(false);
    // Allowing inserts only takes away the right to update, and a step is an update: the value
    // stays 6.
    grid->SetAllowedOperations({alopInsertEh});
    n->SetNextFieldValue(1);
    EXPECT_EQ(Field("N")->AsInteger(), 6);

    // An integer field refusing the value keeps its own.
    grid->SetAllowedOperations({alopUpdateEh});
    // N was declared ftInteger, which makes the cast valid. With a maximum of 6 the step to 7 is
    // refused; the field keeps 6 and no exception leaves the call.
    auto* smallField = static_cast<TIntegerField*>(Field("N"));
    smallField->MaxValue = 6;
    smallField->MinValue = 0;
    n->SetNextFieldValue(1);
    EXPECT_EQ(Field("N")->AsInteger(), 6);
    data->dataSet->Cancel();
}

// Stepping a lookup column walks the records of the lookup dataset and writes the key field of the
// order, from which the shown name then follows.
TEST_F(GridColumns, StepsThroughLookupRecordsWrappingAround)
{
    TLookupData lookup(form, {{"KIND", ftInteger}});
    // The keys are 10, 20 and 30 with the names k1, k2 and k3, so key divided by 10 gives the
    // number in the name.
    for (int i = 1; i <= 3; ++i) lookup.kinds->AppendRecord({i * 10, "k" + std::to_string(i)});
    TClientDataSet& orders = *lookup.orders;
    TStringField* kindName = lookup.kindName;
    orders.AppendRecord({Variant::Null()});
    TDataSource source(form);
    source.SetDataSet(&orders);
    grid = ShowGrid(200);
    grid->SetDataSource(&source);
    grid->Columns()->SetState(csCustomized);
    TZevColumn* column = grid->ColumnByFieldName(QStringLiteral("KIND_NAME"));

    struct TCase {
        Variant from;
        double increment;
        int to;
    };
    // From 30 forward wraps to 10, and from 10 backward wraps to 30. A null key goes to the first
    // record in either direction, unlike the plain lists, where going backward from an unknown
    // value gives the last entry. The unknown key 99 also leads to 10.
    const TCase cases[] = {{Variant::Null(), 1, 10}, {Variant::Null(), -1, 10}, {Variant(10), 1, 20}, {Variant(30), 1, 10},
                           {Variant(10), -1, 30},    {Variant(20), -1, 10},     {Variant(99), 1, 10}};
    for (const TCase& c : cases) {
        orders.Edit();
        orders.FieldByName("KIND")->SetValue(c.from);
        column->SetNextFieldValue(c.increment);
        EXPECT_EQ(orders.FieldByName("KIND")->AsInteger(), c.to) << VarToStr(c.from) << " " << c.increment;
        EXPECT_EQ(orders.FieldByName("KIND_NAME")->AsString(), "k" + std::to_string(c.to / 10));
    }
    orders.Cancel();

    // A lookup whose key fields name nothing raises the dataset's error.
    kindName->KeyFields = "MISSING";
    // Just asking is enough to raise the error, since CanModify has to find the key fields of a
    // lookup. The argument false means that no edit is started.
    EXPECT_EQ(ErrorOf([&] { column->CanModify(false); }), "Field 'MISSING' not found");
}

// CanModify(false) only asks. CanModify(true) also opens the edit and marks the data link as
// modified, so it must not be used as a mere query.
TEST_F(GridColumns, Editability)
{
    GridWith({{"N", ftInteger}, {"B", ftBlob}});
    data->Add({1, Variant::Null()});
    TZevColumn* n = Column("N");
    EXPECT_TRUE(n->CanModify(false));
    EXPECT_EQ(data->dataSet->State(), dsBrowse);
    EXPECT_FALSE(Column("B")->CanModify(false));
    // A blob has no text to edit unless the field has a handler that accepts text. The handler is
    // empty because its presence is what counts.
    Field("B")->OnSetText = [](TField*, const std::string&) {};
    EXPECT_TRUE(Column("B")->CanModify(false));
    EXPECT_TRUE(n->CanModify(true));
    EXPECT_EQ(data->dataSet->State(), dsEdit);
    EXPECT_TRUE(grid->DataLink()->IsModified());
    data->dataSet->Cancel();
    // A read-only data link refuses even though column, grid and field would all allow the change.
    grid->DataLink()->ReadOnly = true;
    EXPECT_FALSE(n->CanModify(false));
    grid->DataLink()->ReadOnly = false;
    Field("N")->SetReadOnly(true);
    EXPECT_FALSE(n->CanModify(false));
}

// Marked columns are numbered from 1 without gaps, and an unmarked one has index 0. Each change
// below has to keep that numbering intact.
TEST_F(GridColumns, SortMarkersAndIndexes)
{
    GridWith({{"A", ftInteger}, {"B", ftInteger}, {"C", ftInteger}});
    TColumnTitleEh* a = Column("A")->Title();
    TColumnTitleEh* b = Column("B")->Title();
    TColumnTitleEh* c = Column("C")->Title();
    // Joins the field names in sort order, so "CA" means that C sorts first and A second.
    auto marked = [&] {
        std::string names;
        for (TZevColumn* col : grid->SortMarkedColumns()) names += col->FieldName().toStdString();
        return names;
    };

    // One column at a time without multi-sort.
    a->SetSortMarker(smDownEh);
    b->SetSortMarker(smUpEh);
    EXPECT_EQ(a->SortMarker(), smNoneEh);
    EXPECT_EQ(b->SortIndex(), 1);
    EXPECT_EQ(marked(), "B");
    b->SetSortMarker(smNoneEh);
    EXPECT_EQ(b->SortIndex(), 0);
    EXPECT_EQ(marked(), "");

    grid->SetOptionsEh(grid->OptionsEh() + TDBGridEhOptions{dghMultiSortMarking});
    a->SetSortMarker(smDownEh);
    b->SetSortMarker(smDownEh);
    c->SetSortMarker(smUpEh);
    EXPECT_EQ(a->SortIndex(), 1);
    EXPECT_EQ(b->SortIndex(), 2);
    EXPECT_EQ(c->SortIndex(), 3);
    // Only the direction changes; a column that is already marked keeps its place in the order.
    b->SetSortMarker(smUpEh);
    EXPECT_EQ(b->SortIndex(), 2);
    // Removing the middle mark closes the gap, and C moves from 3 to 2.
    b->SetSortMarker(smNoneEh);
    EXPECT_EQ(c->SortIndex(), 2);
    EXPECT_EQ(marked(), "AC");
    // The two columns trade places: A goes from 1 to 2, and C, which held 2, gets 1.
    a->SetSortIndex(2);
    EXPECT_EQ(a->SortIndex(), 2);
    EXPECT_EQ(c->SortIndex(), 1);
    EXPECT_EQ(marked(), "CA");
    a->SetSortIndex(7);  // nobody holds it: nothing
    EXPECT_EQ(a->SortIndex(), 2);
    b->SetSortIndex(1);  // no marker: nothing
    EXPECT_EQ(b->SortIndex(), 0);
    EXPECT_GT(a->GetSortMarkingWidth(), 16);  // the order number beside the arrow
    EXPECT_EQ(b->GetSortMarkingWidth(), 0);

    // Leaving multi-sort keeps only the first marked column.
    grid->SetOptionsEh(grid->OptionsEh() - TDBGridEhOptions{dghMultiSortMarking});
    // The order was C, then A, so C is the one that stays, although A comes first in the grid.
    EXPECT_EQ(c->SortMarker(), smUpEh);
    EXPECT_EQ(a->SortMarker(), smNoneEh);

    // The cycle of a title click.
    b->SetNextSortMarkerValue(false);
    // With false the marker goes from none to down and then swaps between up and down. With true
    // the cycle includes none: down, up, none.
    EXPECT_EQ(b->SortMarker(), smDownEh);
    EXPECT_EQ(c->SortMarker(), smNoneEh);
    b->SetNextSortMarkerValue(false);
    EXPECT_EQ(b->SortMarker(), smUpEh);
    b->SetNextSortMarkerValue(false);
    EXPECT_EQ(b->SortMarker(), smDownEh);
    b->SetNextSortMarkerValue(true);
    b->SetNextSortMarkerValue(true);
    EXPECT_EQ(b->SortMarker(), smNoneEh);

    // A freed column leaves the sort order.
    b->SetSortMarker(smDownEh);
    // The column is destroyed while marked, so the grid must not keep a pointer to it in its list.
    Free(Column("B"));
    EXPECT_TRUE(grid->SortMarkedColumns().empty());
}

// The source gets values that Assign copies and some that it does not. The target gets things of
// its own that must outlast the call.
TEST_F(GridColumns, AssignCopiesWhatTheColumnCarriesAndLeavesTheRest)
{
    GridWith({{"A", ftInteger}, {"B", ftString, 6}});
    TZevColumn* source = Column("A");
    TZevColumn* target = Column("B");
    source->SetColor(clAqua);
    source->SetWidth(77);
    source->Font()->SetHeight(-17);
    source->SetButtonStyle(cbsEllipsis);
    const TStrings picks = List({"x", "y"});
    source->SetPickList(&picks);
    source->SetIncrement(2.5);
    source->Title()->SetCaption(QStringLiteral("甲"));
    source->Title()->SetTitleButton(true);
    source->Title()->SetHint(QStringLiteral("hint"));
    source->Footer()->SetValueType(fvtStaticText);
    source->Footer()->SetValue(QStringLiteral("合计"));
    source->Footers()->Add()->SetColor(clRed);
    source->SetMinWidth(20);
    source->SetVisible(false);
    // Set on the target only. The source has no control, glyph or handler, so finding these
    // afterwards shows that Assign did not overwrite them.
    auto* edit = new TMaskEdit(form);
    target->SetCustomControl(edit);
    target->SetVisible(true);
    TBitmap glyph(3, 3);
    target->SetGlyphCheck(&glyph);
    bool drawn = false;
    // The handler is never called here; the test only checks that it is still attached.
    target->OnOwnerDrawCell = [&](TZevColumn*, const TRect&, int, int, const QString&, bool) { drawn = true; };

    target->Assign(*source);
    // The field name is copied too, so afterwards the target is bound to A instead of B.
    EXPECT_EQ(target->FieldName(), QStringLiteral("A"));
    EXPECT_EQ(target->Color(), clAqua);
    EXPECT_EQ(target->Width(), 77);
    EXPECT_EQ(target->Font()->Height(), -17);
    EXPECT_EQ(target->ButtonStyle(), cbsEllipsis);
    EXPECT_EQ(target->PickList()->Count(), 2);
    EXPECT_EQ(target->Increment(), 2.5);
    EXPECT_EQ(target->Title()->Caption(), QStringLiteral("甲"));
    EXPECT_TRUE(target->Title()->TitleButton());
    EXPECT_EQ(target->Title()->Hint(), QString());  // not copied
    EXPECT_EQ(target->Footer()->Value(), QStringLiteral("合计"));
    ASSERT_EQ(target->Footers()->Count(), 1);
    EXPECT_EQ(target->Footers()->Items(0)->Color(), clRed);
    // The source's minimum of 20 and its hidden state stay behind.
    EXPECT_EQ(target->MinWidth(), 0);
    EXPECT_TRUE(target->Visible());
    EXPECT_EQ(target->CustomControl(), edit);
    EXPECT_EQ(target->GlyphCheck()->Width(), 3);
    EXPECT_TRUE(static_cast<bool>(target->OnOwnerDrawCell));
    TFont font;
    // Assigning from an unrelated type has to raise an error rather than do nothing.
    EXPECT_NE(ErrorOf([&] { target->Assign(font); }), "(no error)");
}

// ---- the custom editor control's keys -----------------------------------------------------------

namespace {

// Adds an editor attached to column A of a grid with three records, "a1" to "a3". B is hidden, so
// moves between A and C also show that hidden columns are skipped.
class CustomControlKeys : public GridColumns {
protected:
    void SetUp() override
    {
        GridColumns::SetUp();
        GridWith({{"A", ftString, 10}, {"B", ftString, 10}, {"C", ftString, 10}});
        for (int i = 1; i <= 3; ++i) data->Add({"a" + std::to_string(i), "b", "c"});
        // Appending leaves the dataset away from the first record, and the tests count their moves
        // from "a1".
        data->dataSet->First();
        Column("B")->SetVisible(false);
        edit = new TMaskEdit(form);
        edit->SetParent(form);
        // Assigned before the control is attached, so this is the handler the column calls along
        // with its own and gives back later. Set afterwards, it would replace the column's
        // handler.
        edit->OnKeyDown = [this](TObject*, TKey&, TShiftState) { ++ownKeys; };
        Column("A")->SetCustomControl(edit);
        // Attaching hides the control, so it has to be shown again before it can take keys.
        edit->Show();
        edit->SetText(QStringLiteral("abc"));
        grid->SetSelectedIndex(0);
        ProcessEvents();
    }
    // Sends the key through the real widget, so it passes the installed handlers in order, then
    // lets events run so that column and record moves are done before the checks.
    void Key(Qt::Key key)
    {
        QTest::keyClick(edit->Widget(), key);
        ProcessEvents();
    }

    TMaskEdit* edit = nullptr;
    // Counts runs of the control's own handler only, which tells whether the column passes keys on
    // or has let go of the control.
    int ownKeys = 0;
};

}  // namespace

TEST_F(CustomControlKeys, AttachingHidesTheControlAndPutsTheColumnsHandlerFirst)
{
    EXPECT_FALSE(Column("A")->Checkboxes());
    Key(Qt::Key_X);
    EXPECT_EQ(ownKeys, 1);  // the control's own handler still runs
    // Detached: the control's handler is its own again.
    Column("A")->SetCustomControl(nullptr);
    ownKeys = 0;
    // At the end of "abc" an attached column would take Right and move to C. The index staying 0
    // shows that it no longer listens.
    edit->SetSelStart(3);
    Key(Qt::Key_Right);
    EXPECT_EQ(ownKeys, 1);
    EXPECT_EQ(grid->GetSelectedIndex(), 0);
}

TEST_F(CustomControlKeys, LeftAndRightLeaveTheEditOnlyAtItsEnds)
{
    edit->SetSelStart(1);
    edit->SetSelLength(0);
    Key(Qt::Key_Right);
    EXPECT_EQ(grid->GetSelectedIndex(), 0);
    EXPECT_EQ(edit->SelStart(), 2);  // the caret moved, nothing else
    EXPECT_TRUE(edit->Visible());

    edit->SetSelStart(3);
    Key(Qt::Key_Right);
    EXPECT_EQ(grid->GetSelectedIndex(), 2);  // B is hidden
    EXPECT_FALSE(edit->Visible());
    // The key that left the edit was counted as well: the control's own handler runs for both
    // keys.
    EXPECT_EQ(ownKeys, 2);

    // Back from C: Left with the whole text selected.
    auto* second = new TMaskEdit(form);
    second->SetParent(form);
    Column("C")->SetCustomControl(second);
    second->Show();
    second->SetText(QStringLiteral("xy"));
    // With everything selected Left leaves the edit at once; there is no need to bring the caret
    // to the start first.
    second->SelectAll();
    QTest::keyClick(second->Widget(), Qt::Key_Left);
    ProcessEvents();
    EXPECT_EQ(grid->GetSelectedIndex(), 0);
    EXPECT_FALSE(second->Visible());
    // Left in the first column has nowhere to go.
    edit->Show();
    edit->SetSelStart(0);
    Key(Qt::Key_Left);
    EXPECT_EQ(grid->GetSelectedIndex(), 0);
}

TEST_F(CustomControlKeys, EnterAsTabAndRecordMoves)
{
    Key(Qt::Key_Return);
    EXPECT_EQ(grid->GetSelectedIndex(), 2);
    EXPECT_FALSE(edit->Visible());

    // Enter in the last column: the first column and the next record.
    auto* last = new TMaskEdit(form);
    last->SetParent(form);
    Column("C")->SetCustomControl(last);
    last->Show();
    QTest::keyClick(last->Widget(), Qt::Key_Return);
    ProcessEvents();
    EXPECT_EQ(grid->GetSelectedIndex(), 0);
    EXPECT_EQ(Field("A")->AsString(), "a2");

    // Enter hid this control when it left A, so it is shown again before it gets more keys.
    edit->Show();
    Key(Qt::Key_Down);
    EXPECT_EQ(Field("A")->AsString(), "a3");
    Key(Qt::Key_Up);
    EXPECT_EQ(Field("A")->AsString(), "a2");

    // Down past the last record appends a blank one; Up on it, untouched, cancels it.
    Key(Qt::Key_Down);
    // The first Down goes from "a2" to "a3", and this one goes past the end. The new record is not
    // posted, so the count is still 3.
    Key(Qt::Key_Down);
    EXPECT_EQ(data->dataSet->State(), dsInsert);
    EXPECT_EQ(data->dataSet->RecordCount(), 3);
    Key(Qt::Key_Up);
    EXPECT_EQ(data->dataSet->State(), dsBrowse);
    EXPECT_EQ(Field("A")->AsString(), "a3");
    // Appending needs the grid's leave.
    grid->SetAllowedOperations({alopUpdateEh});
    // The cursor is on the last record, where Down would append. Without the right to insert, the
    // dataset stays in browse.
    Key(Qt::Key_Down);
    EXPECT_EQ(data->dataSet->State(), dsBrowse);
    // Without Enter as Tab, Enter is the control's own.
    grid->SetOptionsEh(grid->OptionsEh() - TDBGridEhOptions{dghEnterAsTab});
    Key(Qt::Key_Return);
    EXPECT_EQ(grid->GetSelectedIndex(), 0);
}

// The control outlives its column, so the column must take its handler off when it is destroyed;
// otherwise the next key would call into a freed object.
TEST_F(CustomControlKeys, AFreedColumnGivesTheControlItsHandlerBack)
{
    Free(Column("A"));
    ownKeys = 0;
    Key(Qt::Key_Down);
    EXPECT_EQ(ownKeys, 1);
    EXPECT_EQ(Field("A")->AsString(), "a1");  // no column moved the record
}

// The same key is sent twice from the same caret position, first with the popup open and then
// closed, so the popup is the only difference.
TEST_F(CustomControlKeys, ADropDownComboKeepsItsKeysWhileItsPopupShows)
{
    auto* combo = new TZevTreeViewCombo(form);
    combo->SetParent(form);
    combo->TVItems()->AddChild(nullptr, QStringLiteral("仓库"));
    Column("C")->SetCustomControl(combo);
    combo->Show();
    combo->SetText(QStringLiteral("xy"));
    grid->SetSelectedIndex(2);
    combo->SetFocus();
    combo->ShowPopup(0, 0);
    ProcessEvents();
    // Stops the test here if the popup did not open, as the checks below would then say nothing
    // about it.
    ASSERT_TRUE(combo->PopupVisible());

    // Left at the start of the text: the popup's key, the grid stays in C.
    combo->SetSelStart(0);
    QTest::keyClick(combo->Widget(), Qt::Key_Left);
    ProcessEvents();
    EXPECT_EQ(grid->GetSelectedIndex(), 2);
    EXPECT_TRUE(combo->Visible());

    // With the popup hidden the combo is an edit like any other.
    combo->HidePopup();
    combo->SetSelStart(0);
    QTest::keyClick(combo->Widget(), Qt::Key_Left);
    ProcessEvents();
    // The same Left now leaves C and, with B hidden, lands in A.
    EXPECT_EQ(grid->GetSelectedIndex(), 0);
    EXPECT_FALSE(combo->Visible());
}

// The grid's cell editor on shown grids over client datasets: the drop-down's size, items and
// place, the pick list's type-ahead, completion from a lookup dataset, the lookup list and the
// calendar, edit buttons, OnColumnEdit and custom editor controls, and the read-only state over
// columns of one style.
#include <gtest/gtest.h>

#include <QCalendarWidget>
#include <QListWidget>
#include <QPointer>
#include <QTableView>
#include <functional>

#include "tests/controls/ControlsTestSupport.h"

using namespace vcl;
using namespace controls;
using namespace controlstest;

namespace {

class GridEditor : public FormTest {
protected:
    // A shown, focused grid over the data source.
    TCustomDBGridEh* ShowOver(TDataSource* source) { return grid = ShowFocusedGrid(source, 200); }
    TCustomDBGridEh* GridOver(std::initializer_list<TFieldSpec> fields, int records = 2)
    {
        data = std::make_unique<TTestData>(fields);
        for (int i = 0; i < records; ++i) data->Add({i + 1});
        data->dataSet->First();
        return ShowOver(data->source);
    }
    // The editor over data column dataCol of the current record.
    TDBGridInplaceEdit* EditorAt(int dataCol)
    {
        grid->SetSelectedIndex(dataCol);
        grid->SetEditorMode(true);
        ProcessEvents();
        return dynamic_cast<TDBGridInplaceEdit*>(grid->InplaceEditor());
    }
    void Type(const QString& text)
    {
        for (QChar c : text) {
            QTest::keyClicks(QApplication::focusWidget(), QString(c));
            ProcessEvents();
        }
    }
    void Press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(QApplication::focusWidget(), key, modifiers);
        ProcessEvents();
    }

    std::unique_ptr<TTestData> data;
    TCustomDBGridEh* grid = nullptr;
};

void Fill(TStrings* list, int count, const char* prefix)
{
    list->Clear();
    for (int i = 0; i < count; ++i) list->Add(QStringLiteral("%1%2").arg(QString::fromLatin1(prefix)).arg(i));
}

}  // namespace

TEST_F(GridEditor, PickListSizeAndItems)
{
    GridOver({{"ID", ftInteger}, {"CODE", ftString, 10}});
    TZevColumn* code = grid->Columns()->Items(1);
    struct TCase {
        const char* name;
        int picks, keys;
        int items, rows;
    };
    const TCase cases[] = {{"3 entries", 3, 0, 3, 3}, {"20 entries", 20, 0, 20, 7}, {"5 keys, 3 picks", 3, 5, 3, 3}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        Fill(code->PickList(), c.picks, "p");
        Fill(code->KeyList(), c.keys, "k");
        code->SetDropDownRows(7);
        TDBGridInplaceEdit* editor = EditorAt(1);
        ASSERT_NE(editor, nullptr);
        ASSERT_EQ(editor->CellEditStyle(), cesPickList);
        editor->ShowDropList();
        ProcessEvents();
        TPopupListbox* list = editor->PickListBox();
        ASSERT_TRUE(editor->ListShown());
        EXPECT_TRUE(list->Visible());
        EXPECT_TRUE(list->IsTopLevelWindow());
        EXPECT_EQ(list->Items()->Count(), c.items);
        EXPECT_EQ(list->ItemHeight(), 11);
        // Rows of the item height in the border, which keeps whole items only.
        EXPECT_EQ(static_cast<QListWidget*>(list->Widget())->viewport()->height(), c.rows * list->ItemHeight());
        EXPECT_LE(list->Height(), c.rows * list->ItemHeight() + 4);
        EXPECT_EQ(QApplication::focusWidget(), editor->Widget());
        editor->HideDropList(false);
        EXPECT_FALSE(list->Visible());
        grid->SetEditorMode(false);
    }
}

TEST_F(GridEditor, TheDropDownStaysOnTheWorkArea)
{
    GridOver({{"ID", ftInteger}, {"CODE", ftString, 10}});
    const TRect work = Screen->WorkAreaRect();
    TZevColumn* code = grid->Columns()->Items(1);
    Fill(code->PickList(), 5, "p");
    TDBGridInplaceEdit* editor = EditorAt(1);
    editor->ShowDropList();
    TPopupListbox* list = editor->PickListBox();
    const TPoint below = editor->ClientToScreen({0, editor->Height()});
    EXPECT_EQ(list->Left(), below.X);
    EXPECT_EQ(list->Top(), below.Y);
    editor->HideDropList(false);

    // At the bottom of the work area the list opens above the editor; a list wider than the
    // work area takes its width, at its left edge.
    const int offset = editor->ClientToScreen({0, 0}).Y - form->Top();
    form->SetTop(work.Bottom - offset - editor->Height() - 5);
    ProcessEvents();
    code->PickList()->Add(QString(400, QLatin1Char('W')));
    grid->InvalidateEditor();
    editor->ShowDropList();
    const TPoint top = editor->ClientToScreen({0, 0});
    EXPECT_EQ(list->Top() + list->Height(), top.Y);
    EXPECT_EQ(list->Width(), work.Width());
    EXPECT_EQ(list->Left(), work.Right - list->Width());
    editor->HideDropList(false);
}

TEST_F(GridEditor, PickListTypeAheadWithinTwoSeconds)
{
    auto* list = new TPopupListbox(form);
    list->SetParent(form);
    for (const char* item : {"apple", "abc", "banana", "bcd"}) list->Items()->Add(QString::fromLatin1(item));
    uint32_t now = 1000;
    list->TickSource = [&] { return now; };
    struct TStep {
        char key;
        uint32_t at;
        int selected;
        const char* search;
    };
    const TStep steps[] = {{'a', 1000, 0, "a"}, {'b', 2500, 1, "ab"}, {'b', 5500, 2, "b"}, {'c', 6000, 3, "bc"}};
    for (const TStep& s : steps) {
        now = s.at;
        list->Perform(WM_CHAR, static_cast<uintptr_t>(s.key), 0);
        EXPECT_EQ(list->ItemIndex(), s.selected) << s.key << " at " << s.at;
        EXPECT_EQ(list->SearchText(), QString::fromLatin1(s.search));
    }
    list->Perform(WM_CHAR, 27, 0);
    EXPECT_TRUE(list->SearchText().isEmpty());
}

TEST_F(GridEditor, TypingCompletesFromTheLookupDataset)
{
    TLookupData lookup(form, {{"KIND", ftInteger}});
    for (auto [id, name] : {std::pair{10, "Apple"}, {20, "Banana"}, {30, "Berry"}}) lookup.kinds->AppendRecord({id, name});
    lookup.orders->AppendRecord({10});
    lookup.orders->AppendRecord({20});
    lookup.orders->First();
    TDataSource source(form);
    source.SetDataSet(lookup.orders);
    ShowOver(&source);
    grid->Columns()->SetState(csCustomized);
    const int kindName = grid->ColumnByFieldName(QStringLiteral("KIND_NAME"))->Index();
    TDBGridInplaceEdit* editor = EditorAt(kindName);
    ASSERT_EQ(editor->CellEditStyle(), cesDataList);
    editor->SelectAll();

    Type(QStringLiteral("b"));
    EXPECT_FALSE(editor->ListShown());  // AutoDropDown is off
    EXPECT_EQ(editor->Text(), QStringLiteral("Banana"));
    EXPECT_EQ(editor->SelStart(), 1);
    EXPECT_EQ(editor->SelLength(), 5);
    EXPECT_EQ(grid->EditKeyValue(), Variant(20));
    Type(QStringLiteral("e"));
    EXPECT_EQ(editor->Text(), QStringLiteral("Berry"));
    EXPECT_EQ(grid->EditKeyValue(), Variant(30));
    Press(Qt::Key_Tab);  // on to the next record: the first one is written
    EXPECT_EQ(lookup.orders->RecNo(), 2);
    lookup.orders->First();
    EXPECT_EQ(lookup.orders->FieldByName("KIND")->AsInteger(), 30);
    EXPECT_EQ(lookup.orders->FieldByName("KIND_NAME")->AsString(), "Berry");
}

TEST_F(GridEditor, TheLookupListPicksAKey)
{
    TLookupData lookup(form, {{"KIND", ftInteger}});
    for (int i = 1; i <= 12; ++i) lookup.kinds->AppendRecord({i * 10, "k" + std::to_string(i)});
    lookup.orders->AppendRecord({30});
    lookup.orders->First();
    TDataSource source(form);
    source.SetDataSet(lookup.orders);
    ShowOver(&source);
    grid->Columns()->SetState(csCustomized);
    TZevColumn* column = grid->ColumnByFieldName(QStringLiteral("KIND_NAME"));
    column->SetDropDownRows(5);
    TDBGridInplaceEdit* editor = EditorAt(column->Index());
    Press(Qt::Key_Down, Qt::AltModifier);
    ASSERT_TRUE(editor->ListShown());
    TPopupDataList* list = editor->DataList();
    EXPECT_EQ(list->RowCount(), 5);
    EXPECT_EQ(list->Height(), 5 * list->RowHeight() + 2);
    EXPECT_EQ(list->KeyValue(), Variant(30));
    EXPECT_EQ(list->SelectedText(), QStringLiteral("k3"));
    EXPECT_EQ(editor->LookupSource()->DataSet(), lookup.kinds);
    // Keys walk the list; the editor shows the selected text; Enter writes the key.
    Press(Qt::Key_Down);
    Press(Qt::Key_Down);
    EXPECT_EQ(list->KeyValue(), Variant(50));
    EXPECT_EQ(editor->Text(), QStringLiteral("k5"));
    Press(Qt::Key_Return);
    EXPECT_FALSE(editor->ListShown());
    EXPECT_EQ(editor->LookupSource()->DataSet(), nullptr);
    EXPECT_EQ(lookup.orders->FieldByName("KIND")->AsInteger(), 50);
    EXPECT_EQ(lookup.orders->FieldByName("KIND_NAME")->AsString(), "k5");
    // Escape closes without taking anything.
    Press(Qt::Key_Down, Qt::AltModifier);
    Press(Qt::Key_Up);
    Press(Qt::Key_Escape);
    EXPECT_EQ(lookup.orders->FieldByName("KIND")->AsInteger(), 50);
    EXPECT_EQ(editor->Text(), QStringLiteral("k5"));
}

TEST_F(GridEditor, TheCalendarPicksADayAndAReadOnlyDateColumnIsPlain)
{
    GridOver({{"ID", ftInteger}, {"DUE", ftDate}}, 0);
    data->Add({1, TDateTime(EncodeDate(2024, 5, 10))});
    data->dataSet->First();
    TDBGridInplaceEdit* editor = EditorAt(1);
    ASSERT_EQ(editor->CellEditStyle(), cesCalendar);
    QTest::mouseClick(editor->Widget(), Qt::LeftButton, {}, QPoint(editor->Width() - 3, editor->Height() / 2));
    ProcessEvents();
    ASSERT_TRUE(editor->ListShown());
    TPopupMonthCalendar* calendar = editor->Calendar();
    EXPECT_EQ(calendar->Date(), QDate(2024, 5, 10));
    EXPECT_EQ(calendar->Width(), calendar->MinReqRect().Width());
    // A click on the 17th of the month shown.
    auto* view = calendar->Widget()->findChild<QTableView*>(QStringLiteral("qt_calendar_calendarview"));
    ASSERT_NE(view, nullptr);
    QModelIndex day;
    for (int r = 1; r < view->model()->rowCount() && !day.isValid(); ++r)
        for (int c = 0; c < view->model()->columnCount(); ++c) {
            QModelIndex i = view->model()->index(r, c);
            if (i.data().toInt() == 17 && r < 5) {
                day = i;
                break;
            }
        }
    ASSERT_TRUE(day.isValid());
    const QPoint at = view->visualRect(day).center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
    ProcessEvents();
    EXPECT_FALSE(editor->ListShown());
    EXPECT_EQ(data->dataSet->FieldByName("DUE")->AsDateTime().Val, EncodeDate(2024, 5, 17).Val);

    grid->SetEditorMode(false);
    TZevColumn* due = grid->Columns()->Items(1);
    due->SetReadOnly(true);
    EXPECT_EQ(TDBGridInplaceEdit::ColumnCellEditStyle(due), cesPlain);
    EXPECT_EQ(EditorAt(1)->CellEditStyle(), cesPlain);
}

TEST_F(GridEditor, EllipsisAndDropDownButtonsClickOnReleaseOverThem)
{
    GridOver({{"ID", ftInteger}, {"CODE", ftString, 10}});
    int clicks = 0;
    grid->OnEditButtonClick = [&](TObject*) { ++clicks; };
    for (TColumnButtonStyleEh style : {cbsEllipsis, cbsDropDown}) {
        SCOPED_TRACE(style == cbsEllipsis ? "ellipsis" : "drop-down");
        clicks = 0;
        grid->Columns()->Items(1)->SetButtonStyle(style);
        TDBGridInplaceEdit* editor = EditorAt(1);
        ASSERT_EQ(editor->CellEditStyle(), style == cbsEllipsis ? cesEllipsis : cesDropDown);
        QWidget* w = editor->Widget();
        const QPoint button(editor->Width() - editor->ButtonWidth() / 2, editor->Height() / 2);
        QTest::mousePress(w, Qt::LeftButton, {}, button);
        EXPECT_TRUE(editor->ButtonPressed());
        EXPECT_EQ(editor->ActiveList(), nullptr);
        QTest::mouseRelease(w, Qt::LeftButton, {}, button);
        EXPECT_EQ(clicks, 1);
        QTest::mousePress(w, Qt::LeftButton, {}, button);
        QTest::mouseMove(w, QPoint(3, editor->Height() / 2));
        EXPECT_FALSE(editor->ButtonPressed());
        QTest::mouseRelease(w, Qt::LeftButton, {}, QPoint(3, editor->Height() / 2));
        EXPECT_EQ(clicks, 1);
        // Ctrl+Enter clicks it too.
        Press(Qt::Key_Return, Qt::ControlModifier);
        EXPECT_EQ(clicks, 2);
        grid->SetEditorMode(false);
    }
}

TEST_F(GridEditor, OnColumnEditComesBeforeTheCustomControl)
{
    GridOver({{"ID", ftInteger}, {"CODE", ftString, 10}});
    auto* control = new TEdit(form);
    TZevColumn* code = grid->Columns()->Items(1);
    code->SetCustomControl(control);
    int shown = 0, edited = 0;
    TRect editedRect;
    grid->OnShowEditor = [&](TObject*) { ++shown; };
    code->OnColumnEdit = [&](TZevColumn*, TRect& rect) {
        ++edited;
        editedRect = rect;
    };
    EditorAt(1);
    EXPECT_EQ(edited, 1);
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(editedRect, grid->CellRect(grid->DataToRawColumn(1), 1));
    EXPECT_FALSE(control->Visible());
    EXPECT_FALSE(grid->EditorMode());
    EXPECT_EQ(grid->ShownCustomControl(), nullptr);

    // A button style other than automatic uses neither.
    code->SetButtonStyle(cbsEllipsis);
    grid->SetSelectedIndex(0);
    EditorAt(1);
    EXPECT_EQ(edited, 1);
    EXPECT_EQ(shown, 1);
    EXPECT_FALSE(control->Visible());
    EXPECT_TRUE(grid->EditorMode());
}

TEST_F(GridEditor, TheCustomControlIsPlacedWithItsOffsetsAndFocusedATickLater)
{
    GridOver({{"ID", ftInteger}, {"CODE", ftString, 10}});
    auto* control = new TEdit(form);
    control->SetText(QStringLiteral("编码"));
    TZevColumn* code = grid->Columns()->Items(1);
    code->SetCustomControl(control);
    code->CustomControlDLeft = 1;
    code->CustomControlDTop = 2;
    code->CustomControlDRight = 30;
    code->CustomControlDBottom = 4;
    TRect asked;
    grid->OnCustomControlColumnEdit = [&](TZevColumn*, TRect& rect) {
        asked = rect;
        rect.Left -= 10;
    };
    grid->SetSelectedIndex(1);
    grid->SetEditorMode(true);
    // The focus comes one timer tick later, after the grid's own focus handling.
    EXPECT_FALSE(control->Focused());
    EXPECT_TRUE(grid->FocusTimer()->Enabled());
    const TRect cell = grid->CellRect(grid->DataToRawColumn(1), 1);
    EXPECT_EQ(asked, cell);
    EXPECT_EQ(control->Parent(), grid);
    EXPECT_TRUE(control->Visible());
    EXPECT_EQ(control->BoundsRect(), TRect(cell.Left - 9, cell.Top + 2, cell.Right + 30, cell.Bottom + 4));
    EXPECT_EQ(grid->ShownCustomControl(), control);
    EXPECT_FALSE(grid->EditorMode());
    EXPECT_TRUE(QTest::qWaitFor([&] { return control->Focused(); }));
    EXPECT_FALSE(grid->FocusTimer()->Enabled());
    EXPECT_EQ(control->SelLength(), 2);

    // A record move hides it again.
    data->dataSet->Next();
    ProcessEvents();
    EXPECT_FALSE(control->Visible());
    EXPECT_EQ(grid->ShownCustomControl(), nullptr);
}

TEST_F(GridEditor, AnOpenDropDownClosesWithTheGrid)
{
    GridOver({{"ID", ftInteger}, {"CODE", ftString, 10}}, 3);
    auto* other = new TEdit(form);
    other->SetParent(form);
    other->SetBounds(0, 260, 80, 20);
    TZevColumn* code = grid->Columns()->Items(1);
    Fill(code->PickList(), 4, "p");
    struct TCase {
        const char* name;
        std::function<void()> act;
    };
    const TCase cases[] = {
        {"the focus leaves", [&] { other->SetFocus(); }},
        {"cancel mode", [&] { grid->Perform(CM_CANCELMODE, 0, 0); }},
        {"the grid scrolls", [&] { grid->Perform(WM_VSCROLL, SB_LINEDOWN, 0); }},
        {"the grid is hidden", [&] { grid->Hide(); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        grid->Show();
        grid->SetFocus();
        data->dataSet->First();
        TDBGridInplaceEdit* editor = EditorAt(1);
        editor->ShowDropList();
        ProcessEvents();
        ASSERT_TRUE(editor->ListShown());
        c.act();
        ProcessEvents();
        EXPECT_FALSE(editor->ListShown());
        EXPECT_FALSE(editor->PickListBox()->Visible());
    }
    grid->Show();
    grid->SetFocus();
    TDBGridInplaceEdit* editor = EditorAt(1);
    editor->ShowDropList();
    ProcessEvents();
    QPointer<QWidget> list = editor->PickListBox()->Widget();
    ASSERT_TRUE(list && list->isVisible());
    Free(grid);
    ProcessEvents();
    EXPECT_TRUE(list.isNull());
}

TEST_F(GridEditor, TheUpDownStepsTheValueAfterWritingTheText)
{
    GridOver({{"ID", ftInteger}, {"QTY", ftInteger}});
    TZevColumn* qty = grid->Columns()->Items(1);
    qty->SetButtonStyle(cbsUpDown);
    qty->SetIncrement(5);
    TDBGridInplaceEdit* editor = EditorAt(1);
    ASSERT_EQ(editor->CellEditStyle(), cesUpDown);
    TUpDown* upDown = editor->UpDown();
    ASSERT_NE(upDown, nullptr);
    EXPECT_TRUE(upDown->Visible());
    EXPECT_TRUE(upDown->Wrap());
    EXPECT_EQ(upDown->BoundsRect(), TRect(editor->Width() - editor->ButtonWidth(), 0, editor->Width(), editor->Height()));
    TField* field = data->dataSet->FieldByName("QTY");
    editor->SelectAll();
    Type(QStringLiteral("12"));
    upDown->Press(btNext);
    EXPECT_EQ(field->AsInteger(), 17);
    upDown->Press(btPrev);
    upDown->Press(btPrev);
    EXPECT_EQ(field->AsInteger(), 7);
}

TEST_F(GridEditor, AWordWrappedColumnIsEditedOnSeveralLines)
{
    GridOver({{"ID", ftInteger}, {"NOTE", ftString, 60}}, 3);
    grid->SetRowLines(2);
    TZevColumn* note = grid->Columns()->Items(1);
    note->SetWordWrap(true);
    ASSERT_TRUE(grid->WordWrapRows());
    TDBGridInplaceEdit* editor = EditorAt(1);
    ASSERT_TRUE(editor->MultiLineMode());
    EXPECT_TRUE(editor->MultiLine());
    editor->SetText(QStringLiteral("第一行\r\n第二行"));
    editor->SetSelStart(0);
    // Without dgAlwaysShowEditor the arrows stay in the editor.
    Press(Qt::Key_Down);
    Press(Qt::Key_Up);
    EXPECT_EQ(data->dataSet->RecNo(), 1);
    // With it, Down on the last line goes on to the next record.
    grid->SetOptions(grid->Options() + TDBGridOptions{dgAlwaysShowEditor});
    editor = EditorAt(1);
    editor->SetText(QStringLiteral("a\r\nb"));
    editor->SetSelStart(0);
    Press(Qt::Key_Down);
    EXPECT_EQ(data->dataSet->RecNo(), 1);  // first line: stays
    editor->SetSelStart(4);
    Press(Qt::Key_Down);
    EXPECT_EQ(data->dataSet->RecNo(), 2);
}

TEST_F(GridEditor, TheEditorIsReadOnlyOnlyOverReadOnlyColumnsOfOneStyle)
{
    GridOver({{"ID", ftInteger}, {"A", ftString, 10}, {"B", ftString, 10}});
    TZevColumn* a = grid->Columns()->Items(1);
    TZevColumn* b = grid->Columns()->Items(2);
    a->SetReadOnly(true);
    TField* field = data->dataSet->FieldByName("B");
    for (TColumnButtonStyleEh style : {cbsEllipsis, cbsDropDown, cbsUpDown}) {
        SCOPED_TRACE(static_cast<int>(style));
        a->SetButtonStyle(style);
        b->SetButtonStyle(style);
        data->dataSet->First();
        grid->SetSelectedIndex(1);
        Press(Qt::Key_F2);
        auto* editor = dynamic_cast<TDBGridInplaceEdit*>(grid->InplaceEditor());
        ASSERT_NE(editor, nullptr);
        EXPECT_TRUE(editor->ReadOnly());
        Press(Qt::Key_Tab);
        ASSERT_EQ(grid->GetSelectedIndex(), 2);
        Press(Qt::Key_F2);
        EXPECT_FALSE(editor->ReadOnly());
        editor->SelectAll();
        Type(QStringLiteral("xy"));
        EXPECT_EQ(editor->Text(), QStringLiteral("xy"));
        Press(Qt::Key_Down);
        data->dataSet->First();
        EXPECT_EQ(field->AsString(), "xy");
        // Back over the read-only column: read-only again.
        grid->SetSelectedIndex(1);
        Press(Qt::Key_F2);
        EXPECT_TRUE(editor->ReadOnly());
        grid->SetEditorMode(false);
        field->DataSet()->Edit();
        field->SetAsString("");
        field->DataSet()->Post();
    }
}

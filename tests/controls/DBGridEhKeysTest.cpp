// The grid's keyboard and editing on a shown grid over client datasets, driven by keys through
// QTest: Enter as Tab, Tab walks, Escape, the delete question, check-box keys, when a record is
// written and a write that fails, the hiding events, input-method text, the grid's own vertical
// bar, Shift+Left in the first column, and the editor while the grid scrolls.
#include <gtest/gtest.h>

#include <functional>

#include "platform/db/DBConsts.h"
#include "platform/ui/WinGdi.h"
#include "tests/controls/ControlsTestSupport.h"

using namespace vcl;
using namespace controls;
using namespace controlstest;

namespace {

// Drives a focused grid with key events and checks the outcome in the dataset's state, record
// number and field values and in the grid's selected column. GridOver builds the data and the
// grid; Press and Type send keys to whichever widget has the focus and process events afterwards,
// so a check sees the finished effect. Text typed into a cell stays pending in the in-place editor
// until something writes it, and several tests look at both sides of that moment. Questions the
// grid asks are answered by scripted dialogs using the result wrapped here.
TDialogAnswer Answer(int result)
{
    TDialogAnswer answer;
    answer.Result = result;
    return answer;
}

// The fixture owns the test data, while the grid is a plain pointer. Both are null until GridOver
// or the test itself fills them, and the helpers rely on them being set.
class GridKeys : public FormTest {
protected:
    // A shown, focused grid over `records` rows of (ID, NAME); more fields with `fields`.
    TCustomDBGridEh* GridOver(int records, std::initializer_list<TFieldSpec> fields = {{"ID", ftInteger}, {"NAME", ftString, 20}})
    {
        data = std::make_unique<TTestData>(fields);
        // Fills just the first two fields, with a number and a text; further fields get no value.
        // A test whose second field is not text must ask for 0 records and add its own.
        for (int i = 0; i < records; ++i) data->Add({i + 1, "r" + std::to_string(i + 1)});
        data->dataSet->First();
        grid = ShowFocusedGrid(data->source);
        return grid;
    }
    // A key as the user gives it: to whatever has the focus.
    void Press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // Looked up for every key, because the focus moves between the grid and its in-place
        // editor as editing starts and ends.
        QWidget* target = QApplication::focusWidget();
        QTest::keyClick(target ? target : grid->Widget(), key, modifiers);
        ProcessEvents();
    }
    void Type(const QString& text)
    {
        // Sent one character at a time: the first one may open the editor and move the focus, and
        // the rest must then go to the editor.
        for (QChar c : text) {
            QWidget* target = QApplication::focusWidget();
            QTest::keyClicks(target ? target : grid->Widget(), QString(c));
            ProcessEvents();
        }
    }
    int Record() const { return data->dataSet->RecNo(); }
    QString Field(const char* name) const { return QString::fromStdString(data->dataSet->FieldByName(name)->AsString()); }

    std::unique_ptr<TTestData> data;
    TCustomDBGridEh* grid = nullptr;
};

}  // namespace

TEST_F(GridKeys, EnterWalksAsTabThroughTheLastColumnAndAppends)
{
    GridOver(2);
    // The walk depends on this option being on by default; tests that need Enter to write the
    // field take it out first.
    ASSERT_TRUE(grid->OptionsEh().Contains(dghEnterAsTab));
    ASSERT_EQ(grid->GetSelectedIndex(), 0);
    struct TStep {
        int column, record;
        TDataSetState state;
    };
    // With two columns and two records, Enter goes from column 0 to column 1, on to column 0 of
    // record 2, then column 1, and finally into a new record. The last step's record number is not
    // compared, since the dataset is inserting.
    const TStep steps[] = {{1, 1, dsBrowse}, {0, 2, dsBrowse}, {1, 2, dsBrowse}, {0, 2, dsInsert}};
    for (const TStep& step : steps) {
        Press(Qt::Key_Return);
        EXPECT_EQ(grid->GetSelectedIndex(), step.column);
        EXPECT_EQ(data->dataSet->State(), step.state);
        if (step.state == dsBrowse) {
            EXPECT_EQ(Record(), step.record);
        }
    }
    // At the end of the data, so the new record was appended and not inserted before record 2.
    EXPECT_TRUE(data->dataSet->Eof());
    // Shift+Enter goes back: the blank record is given up and the walk continues above.
    Press(Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(data->dataSet->State(), dsBrowse);
    EXPECT_EQ(data->dataSet->RecordCount(), 2);
    EXPECT_EQ(grid->GetSelectedIndex(), 1);
    EXPECT_EQ(Record(), 2);
}

TEST_F(GridKeys, TabWalks)
{
    GridOver(3, {{"ID", ftInteger}, {"NAME", ftString, 20}, {"NOTE", ftString, 20}});
    struct TCase {
        const char* name;
        int startRecord, startColumn;
        Qt::KeyboardModifiers modifiers;
        bool readOnlyMiddle;
        int column, record;
    };
    const TCase cases[] = {
        {"forward", 1, 0, Qt::NoModifier, false, 1, 1},
        {"past the last column", 1, 2, Qt::NoModifier, false, 0, 2},
        {"Shift+Tab in the first column: the prior record's last", 2, 0, Qt::ShiftModifier, false, 2, 1},
        {"a read-only column is no tab stop", 1, 0, Qt::NoModifier, true, 2, 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Set in every case, also to false, because the cases share one grid and a read-only
        // column would carry over.
        grid->Columns()->Items(1)->SetReadOnly(c.readOnlyMiddle);
        data->dataSet->SetRecNo(c.startRecord);
        grid->SetSelectedIndex(c.startColumn);
        Press(Qt::Key_Tab, c.modifiers);
        EXPECT_EQ(grid->GetSelectedIndex(), c.column);
        EXPECT_EQ(Record(), c.record);
    }
    // With one tab stop in the row, Tab goes to the next record and stays in that column.
    grid->Columns()->Items(0)->SetReadOnly(true);
    // Columns 0 and 1 are now both skipped, which leaves column 2 as the single stop.
    grid->Columns()->Items(1)->SetReadOnly(true);
    data->dataSet->SetRecNo(1);
    grid->SetSelectedIndex(2);
    Press(Qt::Key_Tab);
    EXPECT_EQ(grid->GetSelectedIndex(), 2);
    EXPECT_EQ(Record(), 2);
}

TEST_F(GridKeys, EscapeCancelsABlankInsertAndArrowsMove)
{
    GridOver(3);
    Press(Qt::Key_Down);
    EXPECT_EQ(Record(), 2);
    // Nothing is typed into the new record, so Escape can discard it and the count stays at 3.
    Press(Qt::Key_Insert);
    EXPECT_EQ(data->dataSet->State(), dsInsert);
    Press(Qt::Key_Escape);
    EXPECT_EQ(data->dataSet->State(), dsBrowse);
    EXPECT_EQ(data->dataSet->RecordCount(), 3);
    EXPECT_FALSE(grid->EditorMode());

    // Down past the end appends; Up gives the blank record up again.
    Press(Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(Record(), 3);
    Press(Qt::Key_Down);
    EXPECT_EQ(data->dataSet->State(), dsInsert);
    Press(Qt::Key_Up);
    EXPECT_EQ(data->dataSet->State(), dsBrowse);
    EXPECT_EQ(data->dataSet->RecordCount(), 3);
    Press(Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(Record(), 1);
    // Three records fit on one page, so PageDown stops at the last one.
    Press(Qt::Key_PageDown);
    EXPECT_EQ(Record(), 3);
    Press(Qt::Key_Right);
    EXPECT_EQ(grid->GetSelectedIndex(), 1);
    // Without Ctrl, Home moves along the columns and leaves the record alone.
    Press(Qt::Key_Home);
    EXPECT_EQ(grid->GetSelectedIndex(), 0);
    Press(Qt::Key_F2);
    EXPECT_TRUE(grid->EditorMode());
}

TEST_F(GridKeys, CtrlDeleteAsksAndDeletesTheSelectedRows)
{
    GridOver(4);
    grid->SetOptions(grid->Options() + TDBGridOptions{dgMultiSelect});
    grid->SelectedRows()->SetCurrentRowSelected(true);
    data->dataSet->SetRecNo(3);
    grid->SelectedRows()->SetCurrentRowSelected(true);
    ASSERT_EQ(grid->SelectedRows()->Count(), 2);

    struct TCase {
        const char* name;
        bool ownText;
        int answer;
        int recordsLeft;
    };
    // The order matters: Cancel must keep both the four records and the selection, so that OK in
    // the second case still finds two selected rows and leaves 4 - 2 = 2.
    const TCase cases[] = {{"Cancel keeps them", false, mrCancel, 4}, {"OK with the handler's text", true, mrOk, 2}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty event in the first case makes the grid fall back to its own question.
        grid->OnGetConfirmText = c.ownText ? TGetConfirmTextEvent([](TObject*, QString& text) { text = QStringLiteral("删除所选的两行吗？"); })
                                           : TGetConfirmTextEvent();
        QString asked;
        unsigned flags = 0;
        TScriptedDialogs dialogs([&](const TDialogRequest& request) {
            asked = request.Text;
            flags = request.Flags;
            return Answer(c.answer);
        });
        Press(Qt::Key_Delete, Qt::ControlModifier);
        EXPECT_EQ(asked, c.ownText ? QStringLiteral("删除所选的两行吗？") : QString::fromUtf8(dbconsts::SDeleteMultipleRecordsQuestion));
        EXPECT_EQ(TMsgDlgButtons::FromBits(flags), mbOKCancel);
        EXPECT_EQ(data->dataSet->RecordCount(), c.recordsLeft);
    }
    data->dataSet->First();
    // Records 1 and 3 were selected, so the first one left is 2.
    EXPECT_EQ(data->dataSet->FieldByName("ID")->AsInteger(), 2);

    // One record: the single question; without dgConfirmDelete nothing is asked.
    grid->OnGetConfirmText = {};
    {
        QString asked;
        // The selection went with its rows, so this deletes the current record alone. The inner
        // block ends this script before the throwing one below is installed.
        TScriptedDialogs dialogs([&](const TDialogRequest& request) {
            asked = request.Text;
            return Answer(mrOk);
        });
        Press(Qt::Key_Delete, Qt::ControlModifier);
        EXPECT_EQ(asked, QString::fromUtf8(dbconsts::SDeleteRecordQuestion));
    }
    EXPECT_EQ(data->dataSet->RecordCount(), 1);
    grid->SetOptions(grid->Options() - TDBGridOptions{dgConfirmDelete});
    // Throwing instead of answering means that a question would not get the OK needed to delete
    // the record.
    TScriptedDialogs none([](const TDialogRequest&) -> TDialogAnswer { throw Exception("nothing may be asked"); });
    Press(Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_TRUE(data->dataSet->IsEmpty());
    // A read-only grid deletes nothing.
    data->Add({9, "r9"});
    grid->SetReadOnly(true);
    Press(Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(data->dataSet->RecordCount(), 1);
}

TEST_F(GridKeys, SpaceAndDeleteOnACheckBoxColumn)
{
    // No records from GridOver, because its second value is a text and PAID is boolean.
    GridOver(0, {{"ID", ftInteger}, {"PAID", ftBoolean}});
    data->Add({1, false});
    data->dataSet->First();
    grid->Columns()->Items(1)->SetCheckboxes(true);
    grid->SetSelectedIndex(1);
    // Space flips the value directly, false to true and back, without opening the editor; Delete
    // sets it to null, not to false.
    Press(Qt::Key_Space);
    EXPECT_TRUE(data->dataSet->FieldByName("PAID")->AsBoolean());
    EXPECT_FALSE(grid->EditorMode());
    Press(Qt::Key_Space);
    EXPECT_FALSE(data->dataSet->FieldByName("PAID")->AsBoolean());
    Press(Qt::Key_Delete);
    EXPECT_TRUE(data->dataSet->FieldByName("PAID")->IsNull());
    // A key-press handler that takes the space away leaves the value.
    grid->OnKeyPress = [](TObject*, TKeyChar& key) {
        // Setting the key to 0 swallows it. The value is null at this point, so a toggle that
        // still happened would show.
        if (key == ' ') key = 0;
    };
    Press(Qt::Key_Space);
    EXPECT_TRUE(data->dataSet->FieldByName("PAID")->IsNull());
}

TEST_F(GridKeys, TheRecordIsWrittenOnlyWhenTheDataIsUpdated)
{
    GridOver(2);
    // With this option on, Enter would walk to the next cell like Tab; the Enter check below needs
    // it off.
    grid->SetOptionsEh(grid->OptionsEh() - TDBGridEhOptions{dghEnterAsTab});
    grid->SetSelectedIndex(1);
    std::vector<QString> seen;
    // Reports the whole text after each character, not the character alone.
    grid->OnSetEditText = [&](TObject*, int, int, const QString& value) { seen.push_back(value); };
    Type(QStringLiteral("abc"));
    ASSERT_TRUE(grid->EditorMode());
    EXPECT_EQ(seen, (std::vector<QString>{"a", "ab", "abc"}));
    // The dataset is already in edit state, but the text lives in the editor alone; the field
    // keeps its old value until the row is left.
    EXPECT_EQ(Field("NAME"), "r1");  // not yet written
    EXPECT_EQ(data->dataSet->State(), dsEdit);
    Press(Qt::Key_Down);  // moving to another row writes it
    data->dataSet->First();
    EXPECT_EQ(Field("NAME"), "abc");

    // Enter without dgAlwaysShowEditor writes the record's field too.
    data->dataSet->SetRecNo(2);
    grid->SetSelectedIndex(1);
    // Typing on a cell that is not being edited replaces its content: the result is xy, not r2xy.
    Type(QStringLiteral("xy"));
    EXPECT_EQ(Field("NAME"), "r2");
    Press(Qt::Key_Return);
    EXPECT_EQ(Field("NAME"), "xy");

    // Leaving the grid writes pending text.
    auto* other = new TEdit(form);
    other->SetParent(form);
    other->SetBounds(0, 280, 100, 20);
    data->dataSet->First();
    grid->SetSelectedIndex(1);
    Type(QStringLiteral("q"));
    // Moving the focus out of the grid must write the text just as moving to another row does.
    other->SetFocus();
    ProcessEvents();
    EXPECT_EQ(Field("NAME"), "q");
}

TEST_F(GridKeys, EveryResizeReportsTheEditorHidden)
{
    GridOver(2);
    int hidden = 0;
    grid->OnHideEditor = [&](TObject* sender) {
        EXPECT_EQ(sender, grid);
        ++hidden;
    };
    // Three different widths give three real size changes. The event is expected for each,
    // although the test opens no editor.
    for (int width : {300, 320, 340}) {
        grid->SetWidth(width);
        ProcessEvents();
    }
    EXPECT_EQ(hidden, 3);
}

TEST_F(GridKeys, ChineseFromAnInputMethodGoesIntoTheCell)
{
    GridOver(2);
    grid->SetSelectedIndex(1);
    // Composition text goes to the grid's own widget first. The commit is then sent to the focused
    // widget, since opening the editor has moved the focus there.
    QInputMethodEvent composing(QStringLiteral("zhong"), {});
    QApplication::sendEvent(grid->Widget(), &composing);
    ProcessEvents();
    ASSERT_TRUE(grid->EditorMode());  // the composition opens the editor
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("中文"));
    QApplication::sendEvent(QApplication::focusWidget(), &commit);
    ProcessEvents();
    // The composed letters are gone and the old r1 is replaced; just the committed text remains.
    EXPECT_EQ(grid->InplaceEditor()->Text(), QStringLiteral("中文"));
    Press(Qt::Key_Down);
    data->dataSet->First();
    EXPECT_EQ(Field("NAME"), QStringLiteral("中文"));
}

TEST_F(GridKeys, TheVerticalBarFollowsAndMovesTheDataset)
{
    data = std::make_unique<TTestData>(std::initializer_list<TFieldSpec>{{"ID", ftInteger}});
    for (int i = 1; i <= 200; ++i) data->Add({i});
    data->dataSet->First();
    // Built here instead of with GridOver, which writes two values per record while this dataset
    // has one field.
    grid = ShowGrid(300);
    grid->SetDataSource(data->source);
    ProcessEvents();
    TScrollInfo info;
    info.fMask = SIF_ALL;
    grid->GetScrollInfo(SB_VERT, info);
    EXPECT_EQ(info.nMin, 1);
    EXPECT_EQ(static_cast<int>(info.nPage), grid->VisibleDataRowCount());
    // A Windows scroll bar's thumb reaches at most nMax - nPage + 1. With a page of 10, nMax is
    // 209 and the last position is 200, so the thumb position equals the record number over the
    // whole range.
    EXPECT_EQ(info.nMax, 200 + static_cast<int>(info.nPage) - 1);
    EXPECT_EQ(info.nPos, 1);

    // A page is the number of visible data rows, so from record 1 with 10 rows showing it goes to
    // 11.
    grid->Perform(WM_VSCROLL, SB_PAGEDOWN, 0);
    EXPECT_EQ(Record(), 1 + grid->VisibleDataRowCount());
    grid->GetScrollInfo(SB_VERT, info);
    EXPECT_EQ(info.nPos, Record());
    grid->Perform(WM_VSCROLL, SB_BOTTOM, 0);
    EXPECT_EQ(Record(), 200);
    grid->Perform(WM_VSCROLL, SB_TOP, 0);
    EXPECT_EQ(Record(), 1);

    // The thumb: tracking moves only with Tracking on; the release after such a move does
    // nothing more.
    grid->ScrollBarTrack(SB_VERT, 120);
    EXPECT_EQ(Record(), 1);
    // The message carries position 0, yet the grid goes to 120: the target is the position last
    // tracked, not the message parameter.
    grid->Perform(WM_VSCROLL, SB_THUMBPOSITION, 0);
    EXPECT_EQ(Record(), 120);
    grid->VertScrollBar()->SetTracking(true);
    data->dataSet->First();
    grid->ScrollBarTrack(SB_VERT, 60);
    EXPECT_EQ(Record(), 60);
    // Moves the dataset away from 60, so that a release that wrongly moved again would be noticed.
    data->dataSet->SetRecNo(5);
    grid->Perform(WM_VSCROLL, SB_THUMBPOSITION, 0);
    EXPECT_EQ(Record(), 5);
    // Just one release is skipped after a tracked move. This second one acts again and goes to the
    // tracked position, which is still 60.
    grid->Perform(WM_VSCROLL, SB_THUMBPOSITION, 0);
    EXPECT_EQ(Record(), 60);
}

TEST_F(GridKeys, AFailedWriteKeepsTheTypingPendingAndTheFocus)
{
    GridOver(3);
    grid->SetOptionsEh(grid->OptionsEh() - TDBGridEhOptions{dghEnterAsTab});
    TField* name = data->dataSet->FieldByName("NAME");
    // Rejects the text when it is written to the field, so typing itself succeeds and each attempt
    // to leave the cell fails.
    name->OnValidate = [](TField* field) {
        if (field->AsString() == "bad") throw Exception("名称不可用");
    };
    std::vector<std::string> reported;
    Application->OnException = [&](TObject*, const Exception& e) { reported.push_back(e.Message()); };
    auto other = new TEdit(form);
    other->SetParent(form);
    other->SetBounds(0, 280, 100, 20);
    grid->SetSelectedIndex(1);
    Type(QStringLiteral("bad"));

    // Each way of writing the record fails again while the text waits; the grid keeps the
    // record, the focus and the text.
    struct TStep {
        const char* name;
        std::function<void()> act;
    };
    // The steps run on the same pending text. A failure that dropped the text or moved the record
    // would make the following step report nothing or check the wrong row.
    const TStep steps[] = {
        {"Down", [&] { Press(Qt::Key_Down); }},
        {"Down again", [&] { Press(Qt::Key_Down); }},
        {"focus elsewhere", [&] {
             other->SetFocus();
             ProcessEvents();
         }},
        {"Enter", [&] { Press(Qt::Key_Return); }},
    };
    for (const TStep& step : steps) {
        SCOPED_TRACE(step.name);
        const size_t before = reported.size();
        step.act();
        // Exactly one report per attempt: the failure is neither lost nor repeated, for instance
        // when the focus goes back to the grid.
        ASSERT_EQ(reported.size(), before + 1);
        EXPECT_EQ(reported.back(), "名称不可用");
        EXPECT_EQ(Record(), 1);
        // Either widget will do, since the focus may return to the grid or to its editor.
        EXPECT_TRUE(grid->Focused() || grid->InplaceEditor()->Focused());
        EXPECT_EQ(grid->InplaceEditor()->Text(), QStringLiteral("bad"));
        EXPECT_EQ(Field("NAME"), "r1");
    }
    // Escape gives the typing up; then the grid moves on.
    Press(Qt::Key_Escape);
    Press(Qt::Key_Down);
    EXPECT_EQ(Record(), 2);
    data->dataSet->First();
    EXPECT_EQ(Field("NAME"), "r1");
    // The handler refers to the local list of reports and must be gone before that list is.
    Application->OnException = {};
}

TEST_F(GridKeys, ShiftLeftInTheFirstColumnBringsTheRectangleToTheCurrentCell)
{
    GridOver(4, {{"ID", ftInteger}, {"NAME", ftString, 20}, {"NOTE", ftString, 20}});
    grid->SetOptions(grid->Options() + TDBGridOptions{dgMultiSelect});
    ProcessEvents();
    TDBGridEhSelection* selection = grid->Selection();
    const std::string first = data->dataSet->GetBookmark();
    // The two keys span a rectangle from the first cell to column 1 of record 2.
    Press(Qt::Key_Down, Qt::ShiftModifier);
    Press(Qt::Key_Right, Qt::ShiftModifier);
    ASSERT_EQ(selection->SelectionType(), gstRectangle);
    ASSERT_TRUE(selection->DataCellSelected(1, first));
    Press(Qt::Key_Left, Qt::ControlModifier);  // to the first column, the rectangle kept
    ASSERT_EQ(grid->GetSelectedIndex(), 0);
    ASSERT_TRUE(selection->DataCellSelected(1, first));
    // There is no column further left, so the cursor stays. The rectangle's edge still has to come
    // to the current cell, which takes column 1 out of the selection.
    Press(Qt::Key_Left, Qt::ShiftModifier);
    EXPECT_EQ(grid->GetSelectedIndex(), 0);
    EXPECT_TRUE(selection->DataCellSelected(0, first));
    EXPECT_FALSE(selection->DataCellSelected(1, first));
}

TEST_F(GridKeys, TheEditorStaysOnItsCellWhileTheGridScrolls)
{
    GridOver(3, {{"ID", ftInteger}, {"NAME", ftString, 20}, {"A", ftInteger}, {"B", ftInteger}, {"C", ftInteger},
                 {"D", ftInteger}, {"E", ftInteger}});
    // Seven columns of 80 pixels make 560, to give the grid something to scroll sideways.
    for (int i = 0; i < grid->Columns()->Count(); ++i) grid->Columns()->Items(i)->SetWidth(80);
    // The third column, so that scrolling by one column does not push the edited cell out of view.
    grid->SetSelectedIndex(2);
    Press(Qt::Key_F2);
    TInplaceEdit* editor = grid->InplaceEditor();
    ASSERT_TRUE(editor->EditorVisible());
    const TRect before = editor->BoundsRect();
    ASSERT_EQ(before, grid->CellRect(grid->Col(), grid->Row()));
    // One column right and back again. The editor must match its cell's rectangle after each step
    // and end where it started.
    for (int step : {+1, -1}) {
        SCOPED_TRACE(step);
        grid->SetLeftCol(grid->LeftCol() + step);
        ProcessEvents();
        EXPECT_TRUE(editor->EditorVisible());
        EXPECT_EQ(editor->BoundsRect(), grid->CellRect(grid->Col(), grid->Row()));
    }
    EXPECT_EQ(editor->BoundsRect(), before);
}

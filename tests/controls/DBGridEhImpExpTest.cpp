// The grid's clipboard actions on shown grids over client datasets: copy in its three forms,
// paste into another grid's dataset by field name and from text by column, cut and delete with
// their question, the keys that run them, and the bookmark pair around every walk.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QMimeData>

#include "controls/DBGridEhImpExp.h"
#include "platform/db/DBConsts.h"
#include "tests/controls/ControlsTestSupport.h"

using namespace vcl;
using namespace controls;
using namespace controlstest;

namespace {

class GridClipboard : public FormTest {
protected:
    void SetUp() override
    {
        FormTest::SetUp();
        QGuiApplication::clipboard()->clear();
        source = std::make_unique<TTestData>(std::initializer_list<TFieldSpec>{{"CODE", ftString, 10}, {"NAME", ftString, 20},
                                                                               {"QTY", ftInteger}, {"PRICE", ftFloat}});
        source->Add({"A1", "苹果", 3, 1.5});
        source->Add({"A2", "梨, 雪花", 5, 2.25});
        source->Add({"A3", "橙\"子", 7, Variant::Null()});
        source->dataSet->First();
        grid = ShowFocusedGrid(source->source);
        grid->SetOptions(grid->Options() + TDBGridOptions{dgMultiSelect});
        grid->SetEditActions({geaCutEh, geaCopyEh, geaPasteEh, geaDeleteEh, geaSelectAllEh});
        ProcessEvents();
    }
    std::string BookmarkOf(TDataSet* ds, int recNo)
    {
        ds->SetRecNo(recNo);
        return ds->GetBookmark();
    }
    // The records of ds as "v1|v2|..." lines of the fields' texts.
    static std::vector<std::string> Rows(TDataSet* ds)
    {
        std::vector<std::string> rows;
        const TBookmark at = ds->GetBookmark();
        for (ds->First(); !ds->Eof(); ds->Next()) {
            std::string row;
            for (int i = 0; i < ds->FieldCount(); ++i) row += (i ? "|" : "") + ds->Fields()[i]->AsString();
            rows.push_back(row);
        }
        if (!at.empty()) ds->GotoBookmark(at);
        return rows;
    }
    // A key as the keyboard gives it: Ctrl with a letter types its control character.
    void Press(Qt::Key key, Qt::KeyboardModifiers modifiers)
    {
        QWidget* target = QApplication::focusWidget();
        if (!target) target = grid->Widget();
        QString text;
        if (key >= Qt::Key_A && key <= Qt::Key_Z && (modifiers & Qt::ControlModifier)) text = QChar(key - Qt::Key_A + 1);
        QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
        QApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
        QApplication::sendEvent(target, &release);
        ProcessEvents();
    }

    std::unique_ptr<TTestData> source;
    TCustomDBGridEh* grid = nullptr;
};

TDialogAnswer Answer(int result)
{
    TDialogAnswer answer;
    answer.Result = result;
    return answer;
}

}  // namespace

TEST_F(GridClipboard, CopyPutsTextCsvAndTheGridsOwnType)
{
    TDBGridEhSelectionRect* rect = grid->Selection()->Rect();
    rect->Select(1, BookmarkOf(source->dataSet, 2), false);
    rect->Select(3, BookmarkOf(source->dataSet, 3), true);
    source->dataSet->SetRecNo(1);
    Press(Qt::Key_C, Qt::ControlModifier);

    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(mime, nullptr);
    EXPECT_EQ(mime->text(), QStringLiteral("梨, 雪花\t5\t2.25\r\n橙\"子\t7\t\r\n"));
    EXPECT_EQ(QString::fromUtf8(mime->data(QStringLiteral("text/csv"))), QStringLiteral("\"梨, 雪花\",5,2.25\r\n\"橙\"\"子\",7,\r\n"));
    const QJsonDocument own = QJsonDocument::fromJson(mime->data(QString::fromLatin1(kGridClipboardMimeType)));
    EXPECT_EQ(own.toJson(QJsonDocument::Compact),
              QByteArray(R"({"fields":["NAME","QTY","PRICE"],"rows":[["梨, 雪花","5","2.25"],["橙\"子","7",null]]})"));
    // The walk left the grid where it was.
    EXPECT_EQ(source->dataSet->RecNo(), 1);
}

TEST_F(GridClipboard, PasteIntoAnotherGridByFieldNameAndFromTextByColumn)
{
    grid->Selection()->SelectAll();
    DBGridEh_DoCopyAction(grid, false);

    // The target has the fields in another order and one more; its records are overwritten from
    // the current one on, and the rest are appended.
    TTestData target({{"PRICE", ftFloat}, {"CODE", ftString, 10}, {"QTY", ftInteger}, {"NOTE", ftString, 10}});
    target.Add({9.0, "Z9", 99, "keep"});
    target.dataSet->First();
    auto* other = new TCustomDBGridEh(form);
    other->SetParent(form);
    other->SetBounds(0, 200, 360, 100);
    other->SetDataSource(target.source);
    ProcessEvents();
    ASSERT_TRUE(other->CheckPasteAction());
    DBGridEh_DoPasteAction(other, false);
    EXPECT_EQ(Rows(target.dataSet), (std::vector<std::string>{"1.5|A1|3|keep", "2.25|A2|5|", "|A3|7|"}));
    EXPECT_EQ(target.dataSet->RecNo(), 1);

    // Without the right to append only the existing records take lines.
    target.dataSet->SetRecNo(2);
    other->SetAllowedOperations({alopUpdateEh});
    QGuiApplication::clipboard()->setText(QStringLiteral("B7\t70\r\nB8\t80\r\n"));
    other->SetSelectedIndex(1);  // CODE, then QTY
    DBGridEh_DoPasteAction(other, false);
    EXPECT_EQ(Rows(target.dataSet), (std::vector<std::string>{"1.5|A1|3|keep", "2.25|B7|70|", "|B8|80|"}));
    EXPECT_EQ(target.dataSet->RecNo(), 2);
    target.dataSet->SetRecNo(3);
    DBGridEh_DoPasteAction(other, false);
    EXPECT_EQ(Rows(target.dataSet), (std::vector<std::string>{"1.5|A1|3|keep", "2.25|B7|70|", "|B7|70|"}));

    // A value the field refuses: the error comes through and the record is not half-written.
    QGuiApplication::clipboard()->setText(QStringLiteral("C1\tnot a number"));
    EXPECT_NE(ErrorOf([&] { DBGridEh_DoPasteAction(other, false); }), "(no error)");
    EXPECT_EQ(target.dataSet->State(), dsBrowse);
    EXPECT_EQ(Rows(target.dataSet)[2], "|B7|70|");

    // Into a record being inserted, without the right to update.
    QGuiApplication::clipboard()->setText(QStringLiteral("N1\t1"));
    other->SetAllowedOperations({});
    target.dataSet->Append();
    ASSERT_TRUE(other->CheckPasteAction());
    DBGridEh_DoPasteAction(other, false);
    EXPECT_EQ(target.dataSet->State(), dsBrowse);
    EXPECT_EQ(Rows(target.dataSet).back(), "|N1|1|");
}

TEST_F(GridClipboard, CutAndDeleteRecordsAndCells)
{
    // Records: the question, Cancel keeps them, OK deletes them (cut copies first).
    source->dataSet->SetRecNo(1);
    grid->SelectedRows()->SetCurrentRowSelected(true);
    source->dataSet->SetRecNo(3);
    grid->SelectedRows()->SetCurrentRowSelected(true);
    for (int answer : {mrCancel, mrOk}) {
        QString asked;
        TScriptedDialogs dialogs([&](const TDialogRequest& request) {
            asked = request.Text;
            return Answer(answer);
        });
        ASSERT_TRUE(grid->CheckCutAction());
        Press(Qt::Key_X, Qt::ControlModifier);
        EXPECT_EQ(asked, QString::fromUtf8(dbconsts::SDeleteMultipleRecordsQuestion));
    }
    EXPECT_EQ(Rows(source->dataSet), (std::vector<std::string>{"A2|梨, 雪花|5|2.25"}));
    EXPECT_TRUE(QGuiApplication::clipboard()->text().startsWith(QStringLiteral("A1\t苹果")));
    EXPECT_EQ(grid->Selection()->SelectionType(), gstNon);

    // Cells: cleared without a question.
    source->Add({"A4", "桃", 9, 4.0});
    TScriptedDialogs none([](const TDialogRequest&) -> TDialogAnswer { throw Exception("nothing may be asked"); });
    grid->Selection()->Columns()->Select(grid->Columns()->Items(2), false);
    Press(Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(Rows(source->dataSet), (std::vector<std::string>{"A2|梨, 雪花||2.25", "A4|桃||4"}));

    // Everything, without dgConfirmDelete.
    grid->SetOptions(grid->Options() - TDBGridOptions{dgConfirmDelete});
    grid->Selection()->SelectAll();
    Press(Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_TRUE(source->dataSet->IsEmpty());
}

TEST_F(GridClipboard, SaveBookmarkKeepsTheRecordAtItsScreenRow)
{
    for (int i = 0; i < 30; ++i) source->Add({"B" + std::to_string(i), "n", i, 1.0});
    source->dataSet->First();
    ProcessEvents();
    TGridDataLinkEh* link = grid->DataLink();
    // Scroll the window down a little, then take a record in its lower half.
    source->dataSet->MoveBy(link->RecordCount() + 4);
    source->dataSet->MoveBy(-3);
    const int active = link->ActiveRecord();
    const TBookmark current = source->dataSet->GetBookmark();
    grid->SaveBookmark();
    source->dataSet->Last();
    source->dataSet->First();
    grid->RestoreBookmark();
    ProcessEvents();
    EXPECT_EQ(source->dataSet->GetBookmark(), current);
    EXPECT_EQ(link->ActiveRecord(), active);
}

// Title buttons, sort marking and tooltips on shown grids over client datasets: a pressed
// title followed by the pointer, the sort change told when Ctrl is released, the sort-marked
// list, the markers' cycle under plain and Ctrl clicks, presses in a group band, and the
// tooltip answers to the hint-show message.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QWindow>

#include "tests/controls/ControlsTestSupport.h"

using namespace vcl;
using namespace controls;
using namespace controlstest;

namespace {

class GridTitleButtons : public FormTest {
protected:
    TCustomDBGridEh* GridOver()
    {
        data = std::make_unique<TTestData>(std::initializer_list<TFieldSpec>{{"CODE", ftString, 40}, {"QTY", ftInteger}, {"NAME", ftString, 40}});
        data->Add({"short", 1, "a rather long name that does not fit"});
        data->Add({"x", 22, "b"});
        data->dataSet->First();
        grid = ShowFocusedGrid(data->source, 200);
        grid->SetShowHint(true);
        grid->SetHint(QStringLiteral("the grid's own hint"));
        for (int i = 0; i < 3; ++i) grid->Columns()->Items(i)->SetWidth(70);
        ProcessEvents();
        return grid;
    }
    QWidget* View() const { return grid->ClientWidget(); }
    TRect Cell(int dataCol, int row) const { return grid->CellRect(grid->DataToRawColumn(dataCol), row); }
    static QPoint Mid(const TRect& r) { return QPoint((r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2); }
    // The grid's answer to the hint-show message with the pointer at `at`.
    THintInfo Hint(QPoint at)
    {
        THintInfo info;
        info.HintControl = grid;
        info.CursorPos = {at.x(), at.y()};
        info.CursorRect = grid->ClientRect();
        info.HintStr = grid->Hint();
        grid->Perform(CM_HINTSHOW, 0, reinterpret_cast<intptr_t>(&info));
        return info;
    }

    // Holds or lets go of Ctrl as the keyboard does (the application's modifier state).
    void Ctrl(bool down)
    {
        QWindow* window = form->Widget()->windowHandle();
        if (down) QTest::keyPress(window, Qt::Key_Control, Qt::ControlModifier);
        else QTest::keyRelease(window, Qt::Key_Control, Qt::NoModifier);
        ProcessEvents();
    }

    std::unique_ptr<TTestData> data;
    TCustomDBGridEh* grid = nullptr;
};

}  // namespace

TEST_F(GridTitleButtons, APressedTitleFollowsThePointer)
{
    GridOver();
    TZevColumn* code = grid->Columns()->Items(0);
    code->Title()->SetTitleButton(true);
    std::vector<bool> downs;
    grid->OnGetBtnParams = [&](TObject*, TZevColumn* column, TFont*, TColor&, TSortMarkerEh&, bool isDown) {
        if (column == code) downs.push_back(isDown);
    };
    int clicks = 0;
    grid->OnTitleBtnClick = [&](TObject*, int col, TZevColumn* column) {
        EXPECT_EQ(col, 0);
        EXPECT_EQ(column, code);
        ++clicks;
    };
    auto lastPaint = [&] {
        downs.clear();
        grid->Invalidate();
        ProcessEvents();
        Pixels(View());
        return !downs.empty() && downs.back();
    };
    const QPoint title = Mid(Cell(0, 0));
    QTest::mousePress(View(), Qt::LeftButton, {}, title);
    EXPECT_TRUE(lastPaint());
    QTest::mouseMove(View(), QPoint(title.x(), title.y() + 40));  // off, onto a record
    EXPECT_FALSE(lastPaint());
    QTest::mouseMove(View(), title);
    EXPECT_TRUE(lastPaint());
    QTest::mouseRelease(View(), Qt::LeftButton, {}, title);
    EXPECT_FALSE(lastPaint());
    EXPECT_EQ(clicks, 1);

    // CheckTitleButton past the last column refuses without asking.
    bool asked = false;
    grid->OnCheckButton = [&](TObject*, int, TZevColumn*, bool&) { asked = true; };
    struct TProbe : TCustomDBGridEh {
        static void Check(TCustomDBGridEh* g, int col, bool& enabled) { (g->*(&TProbe::CheckTitleButton))(col, enabled); }
    };
    bool enabled = true;
    TProbe::Check(grid, grid->Columns()->Count(), enabled);
    EXPECT_FALSE(enabled);
    EXPECT_FALSE(asked);
}

TEST_F(GridTitleButtons, ACtrlClickSortIsToldWhenCtrlIsReleased)
{
    GridOver();
    for (int i = 0; i < 2; ++i) grid->Columns()->Items(i)->Title()->SetTitleButton(true);
    int told = 0;
    grid->OnSortMarkingChanged = [&](TObject*) { ++told; };
    auto releaseCtrl = [&] { Ctrl(false); };
    for (bool autoMarking : {false, true}) {
        SCOPED_TRACE(autoMarking);
        told = 0;
        grid->SetOptionsEh(autoMarking ? grid->OptionsEh() + TDBGridEhOptions{dghAutoSortMarking, dghMultiSortMarking}
                                       : grid->OptionsEh() - TDBGridEhOptions{dghAutoSortMarking});
        QTest::mouseClick(View(), Qt::LeftButton, Qt::ControlModifier, Mid(Cell(0, 0)));
        QTest::mouseClick(View(), Qt::LeftButton, Qt::ControlModifier, Mid(Cell(1, 0)));
        ProcessEvents();
        EXPECT_EQ(told, 0);
        releaseCtrl();
        EXPECT_EQ(told, autoMarking ? 1 : 0);
        releaseCtrl();
        EXPECT_EQ(told, autoMarking ? 1 : 0);
    }
    EXPECT_EQ(grid->SortMarkedColumns().size(), 2u);

    // Sort indexes 1 and 3 (as a form stream gives them): three places, the middle one empty.
    grid->ComponentState << csLoading;
    grid->Columns()->Items(0)->Title()->SetSortIndex(1);
    grid->Columns()->Items(1)->Title()->SetSortIndex(3);
    grid->ComponentState >> csLoading;
    grid->SetSortMarkedColumns();
    ASSERT_EQ(grid->SortMarkedColumns().size(), 3u);
    EXPECT_EQ(grid->SortMarkedColumns()[0], grid->Columns()->Items(0));
    EXPECT_EQ(grid->SortMarkedColumns()[1], nullptr);
    EXPECT_EQ(grid->SortMarkedColumns()[2], grid->Columns()->Items(1));
    // Turning multi-sort off keeps the first only.
    grid->SetOptionsEh(grid->OptionsEh() - TDBGridEhOptions{dghMultiSortMarking});
    EXPECT_EQ(grid->Columns()->Items(1)->Title()->SortMarker(), smNoneEh);
}

TEST_F(GridTitleButtons, ClicksCycleTheSortMarker)
{
    GridOver();
    TZevColumn* code = grid->Columns()->Items(0);
    code->Title()->SetTitleButton(true);
    grid->SetOptionsEh(grid->OptionsEh() + TDBGridEhOptions{dghAutoSortMarking} - TDBGridEhOptions{dghMultiSortMarking});
    struct TCase {
        const char* name;
        Qt::KeyboardModifiers modifiers;
        std::vector<TSortMarkerEh> markers;
    };
    // A Ctrl-click keeps the other columns' markers, so it goes back to none; a plain click
    // never does.
    const TCase cases[] = {
        {"plain", Qt::NoModifier, {smDownEh, smUpEh, smDownEh}},
        {"with Ctrl", Qt::ControlModifier, {smDownEh, smUpEh, smNoneEh}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        code->Title()->SetSortMarker(smNoneEh);
        std::vector<TSortMarkerEh> seen;
        for (size_t i = 0; i < c.markers.size(); ++i) {
            QTest::mouseClick(View(), Qt::LeftButton, c.modifiers, Mid(Cell(0, 0)));
            ProcessEvents();
            seen.push_back(code->Title()->SortMarker());
        }
        Ctrl(false);
        EXPECT_EQ(seen, c.markers);
    }
}

TEST_F(GridTitleButtons, APressInAGroupBandNeverPressesTheLeafTitle)
{
    GridOver();
    grid->Columns()->Items(0)->Title()->SetCaption(QStringLiteral("G|code"));
    grid->Columns()->Items(1)->Title()->SetCaption(QStringLiteral("G|qty"));
    grid->SetUseMultiTitle(true);
    TZevColumn* code = grid->Columns()->Items(0);
    code->Title()->SetTitleButton(true);
    ProcessEvents();
    int clicks = 0;
    grid->OnTitleBtnClick = [&](TObject*, int, TZevColumn*) { ++clicks; };
    std::vector<bool> downs;
    grid->OnGetBtnParams = [&](TObject*, TZevColumn* column, TFont*, TColor&, TSortMarkerEh&, bool isDown) {
        if (column == code) downs.push_back(isDown);
    };
    auto pressedNow = [&] {
        downs.clear();
        grid->Invalidate();
        Pixels(View());
        return !downs.empty() && downs.back();
    };
    const TRect title = Cell(0, 0);
    const int leafTop = title.Bottom - grid->LeafOf(0)->Height + 1;
    const QPoint band((title.Left + title.Right) / 2, title.Top + 2);
    const QPoint leaf((title.Left + title.Right) / 2, title.Bottom - 3);
    ASSERT_LT(band.y(), leafTop);

    // Pressed in the group band: not pressed, and its release is no click.
    QTest::mousePress(View(), Qt::LeftButton, {}, band);
    EXPECT_FALSE(pressedNow());
    QTest::mouseMove(View(), leaf);
    EXPECT_FALSE(pressedNow());
    QTest::mouseRelease(View(), Qt::LeftButton, {}, leaf);
    EXPECT_EQ(clicks, 0);
    // Pressed on the leaf, then over the group band: up; released there: no click.
    QTest::mousePress(View(), Qt::LeftButton, {}, leaf);
    EXPECT_TRUE(pressedNow());
    QTest::mouseMove(View(), band);
    EXPECT_FALSE(pressedNow());
    QTest::mouseRelease(View(), Qt::LeftButton, {}, band);
    ProcessEvents();
    EXPECT_EQ(clicks, 0);
}

TEST_F(GridTitleButtons, TooltipAnswers)
{
    GridOver();
    Ctrl(false);
    for (int i = 0; i < 3; ++i) {
        grid->Columns()->Items(i)->SetToolTips(true);
        grid->Columns()->Items(i)->Title()->SetToolTips(true);
    }
    grid->Columns()->Items(1)->Title()->SetCaption(QStringLiteral("a caption far too long for it"));
    grid->Columns()->Items(1)->SetWidth(30);
    TZevColumn* name = grid->Columns()->Items(2);
    const QString own = grid->Hint();

    // A cell whose text fits: no tooltip.
    EXPECT_EQ(Hint(Mid(Cell(0, 1))).HintStr, QString());
    // A cut cell: its whole text over the cell, left-justified.
    THintInfo cut = Hint(Mid(Cell(2, 1)));
    EXPECT_EQ(cut.HintStr, QStringLiteral("a rather long name that does not fit"));
    EXPECT_EQ(cut.CursorRect, Cell(2, 1));
    EXPECT_EQ(cut.HintPos, grid->ClientToScreen({Cell(2, 1).Left - 1, Cell(2, 1).Top - 1}));
    EXPECT_EQ(cut.HintData, grid->ToolTipFont());
    ASSERT_TRUE(cut.HintWindowClass);
    std::unique_ptr<THintWindow> window(cut.HintWindowClass(nullptr));
    EXPECT_NE(dynamic_cast<TToolTipsWindow*>(window.get()), nullptr);
    // The font OnGetCellParams gives is the tooltip's, with the window text colour.
    grid->OnGetCellParams = [&](TObject*, TZevColumn* column, TFont* font, TColor&, TGridDrawState) {
        if (column == name) font->SetStyle({fsBold}), font->SetColor(clRed);
    };
    Hint(Mid(Cell(2, 1)));
    EXPECT_TRUE(grid->ToolTipFont()->Style().Contains(fsBold));
    window->CalcHintRect(200, QStringLiteral("x"), grid->ToolTipFont());
    EXPECT_TRUE(window->Font()->Style().Contains(fsBold));
    EXPECT_EQ(window->Font()->Color(), clWindowText);
    grid->OnGetCellParams = {};

    // A right-justified cell cut at the grid's right edge: a tooltip though its text fits.
    grid->Columns()->Items(1)->SetWidth(70);
    grid->Columns()->Items(2)->SetWidth(300);
    grid->Columns()->Items(2)->SetAlignment(taRightJustify);
    ProcessEvents();
    grid->Columns()->Items(2)->Title()->SetCaption(QStringLiteral("N"));
    THintInfo right = Hint(QPoint(grid->ClientWidth() - 5, Mid(Cell(2, 2)).y()));
    EXPECT_EQ(right.HintStr, QStringLiteral("b"));
    const TRect r = Cell(2, 2);
    TCanvas measure;
    measure.Font()->Assign(*name->Font());
    EXPECT_EQ(right.HintPos.X, grid->ClientToScreen({r.Left + 300 - measure.TextWidth(QStringLiteral("b")) - 6, 0}).X);

    // Title hints come first, in their short part; a cut caption is a title tooltip.
    grid->Columns()->Items(2)->Title()->SetHint(QStringLiteral("名称|商品的名称"));
    EXPECT_EQ(Hint(Mid(Cell(2, 0))).HintStr, QStringLiteral("名称"));
    grid->Columns()->Items(1)->SetWidth(30);
    ProcessEvents();
    EXPECT_EQ(Hint(Mid(Cell(1, 0))).HintStr, QStringLiteral("a caption far too long for it"));

    // Ctrl held: no tooltips, title hints still.
    Ctrl(true);
    ASSERT_TRUE(KeyboardShiftState().Contains(ssCtrl));
    EXPECT_EQ(Hint(Mid(Cell(1, 0))).HintStr, own);
    EXPECT_EQ(Hint(Mid(Cell(2, 0))).HintStr, QStringLiteral("名称"));
    Ctrl(false);
    // The indicator and the area outside the cells answer with the grid's own hint.
    grid->SetOptions(grid->Options() + TDBGridOptions{dgIndicator});
    ProcessEvents();
    EXPECT_EQ(Hint(QPoint(3, Mid(Cell(0, 1)).y())).HintStr, own);
}

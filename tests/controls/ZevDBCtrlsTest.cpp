// The drop-down combo base (placement, button strip, closing, hooks, text hint, link check),
// the data-aware edit, spin edit and lookup label on client datasets, and the tree combos.
#include <QClipboard>
#include <QInputMethodEvent>
#include <QLineEdit>

#include "ControlFormTest.h"
#include "controls/ZevDBCtrls.h"
#include "platform/ui/Hooks.h"
#include "platform/ui/WinGdi.h"

using namespace vcl;
using namespace controls;
using ctltest::ClickAt;
using ctltest::Fill;
using ctltest::MoveTo;
using ctltest::Pixels;
using ctltest::PressDropButton;
using ctltest::Rgb;

namespace {

// A data-aware combo whose popup is a plain window; its opening checks the link first, as
// the lookup combo does.
class TLinkedCombo : public TCustomZevDBCombo {
public:
    // The popup is owned by the combo and starts out hidden, so that only ShowPopup brings it up.
    explicit TLinkedCombo(TComponent* owner) : TCustomZevDBCombo(owner), popup_(new TWinControl(this))
    {
        popup_->SetVisible(false);
        popup_->SetBounds(0, 0, 80, 60);
        SetPopupControl(popup_);
    }
    ~TLinkedCombo() override
    {
        // The popup is hidden while this class is still whole, and its pointer is withdrawn before
        // the base's destructor runs. It is not deleted here, since the combo owns it.
        HidePopupForDestroy();
        SetPopupControl(nullptr);
    }
    void ShowPopup(int gapBelow, int gapAbove) override
    {
        // With an incomplete link this raises, so the base never gets to show the popup or to
        // install its hooks.
        CheckLink(true);
        TCustomZevDBCombo::ShowPopup(gapBelow, gapAbove);
    }

protected:
    void ButtonMouseDown(TObject* sender, TMouseButton button, TShiftState shift, int x, int y) override
    {
        TCustomZevDBCombo::ButtonMouseDown(sender, button, shift, x, y);
        ShowPopup(0, 0);
    }
    // Both are left empty because the tests with this class look at the link and the popup, not at
    // the text.
    void DataChange(TObject*) override {}
    void RefreshText() override {}

private:
    TWinControl* popup_;
};

// A tree of two roots, the first with two children:  A (A1, A2), B.
struct TreeNodes {
    // The nodes belong to the combo's tree. These pointers are valid only while the combo lives
    // and the node has not been deleted.
    TTreeNode *A, *A1, *A2, *B;
};
TreeNodes FillTree(TZevTreeViewCombo* c)
{
    TTreeNodes* items = c->TVItems();
    TreeNodes n;
    // Adding with no sibling makes a root node; AddChild hangs the new node below the one given.
    n.A = items->Add(nullptr, "A");
    n.A1 = items->AddChild(n.A, "A1");
    n.A2 = items->AddChild(n.A, "A2");
    n.B = items->Add(nullptr, "B");
    return n;
}

QPoint NodeTextCenter(TTreeNode* node)
{
    // The rectangle covers the node's text alone. The point is 3 pixels in from its left edge and
    // half way down, so it hits even a one-letter caption.
    const TRect r = node->DisplayRect(true);
    return QPoint(r.Left + 3, r.Top + r.Height() / 2);
}

// Where the node's expand button lies in the tree's client area.
QPoint ExpandButtonOf(TPopupTreeView* tree, TTreeNode* node)
{
    const TRect r = node->DisplayRect(true);
    const int y = r.Top + r.Height() / 2;
    // Walks along the middle of the row from the left edge up to the text and takes the first
    // pixel that the tree reports as button, so neither indent nor button size has to be known
    // here.
    for (int x = 0; x < r.Left; ++x)
        if (tree->GetHitTestInfoAt(x, y).Contains(htOnButton)) return QPoint(x, y);
    ADD_FAILURE() << "no expand button";
    return {};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Drop-down combo base

class ComboBase : public ctltest::FormTest {
protected:
    void SetUp() override
    {
        FormTest::SetUp();
        combo = Place<TZevTreeViewCombo>(10, 10, 145, 24);
        nodes = FillTree(combo);
        // A fixed popup size of 150 by 100, which the placement test calculates with.
        combo->SetTVWidth(150);
        combo->SetTVHeight(100);
        other = Place<TEdit>(10, 200, 120, 24);  // clear of the popup
        // The handlers count the events, so that a test can tell one closing from two.
        combo->OnHidePopup = [this](TObject* sender) {
            EXPECT_EQ(sender, combo);
            ++hides;
        };
        combo->OnDropDown = [this](TObject*) { ++drops; };
    }
    void TearDown() override
    {
        // The combo is null after the test that destroys it.
        if (combo) combo->HidePopup();
        FormTest::TearDown();
        EXPECT_FALSE(PopupHooksInstalled());
        EXPECT_FALSE(win::HookFilterInstalled());
    }
    // A failed assertion in here ends only this helper; the calling test goes on.
    void Open()
    {
        PressDropButton(combo);
        ASSERT_TRUE(combo->PopupVisible());
        ASSERT_EQ(Screen->ActiveControl(), combo);
        // The form stays the active window (or becomes it again where the window system
        // activates the popup when showing it).
        ASSERT_TRUE(QTest::qWaitFor([this] { return form->Widget()->isActiveWindow(); }, 10000));
    }
    // Closed, with OnHidePopup fired once and nothing left behind.
    void ExpectClosedOnce()
    {
        EXPECT_FALSE(combo->PopupVisible());
        EXPECT_EQ(hides, 1);
        EXPECT_FALSE(PopupHooksInstalled());
        EXPECT_FALSE(win::HookFilterInstalled());
        // The count starts afresh, so one test can open and close several times and check each
        // round by itself.
        hides = 0;
    }

    TZevTreeViewCombo* combo = nullptr;
    TreeNodes nodes{};
    TEdit* other = nullptr;
    int hides = 0;
    int drops = 0;
};

TEST_F(ComboBase, PopupOpensBelowAboveOrPushedLeft)
{
    ShowActive();
    const int sw = Screen->Width(), sh = Screen->Height();
    // Moves the form first and lets the move take effect before opening, since the popup's place
    // is worked out from where the combo is on the screen.
    auto openAt = [&](int formLeft, int formTop) {
        form->SetBounds(formLeft, formTop, 400, 300);
        QApplication::processEvents();
        Open();
        return combo->FPopupControl();
    };
    auto close = [&] {
        PressDropButton(combo);
        ExpectClosedOnce();
    };
    TWinControl* popup = openAt(20, 20);
    TPoint p = combo->ClientOrigin();
    // The popup overlaps the combo by one pixel to the left and at the bottom. With the client
    // origin at (100, 50) and a height of 24 it starts at (99, 73).
    EXPECT_EQ(popup->BoundsRect(), Bounds(p.X - 1, p.Y + combo->Height() - 1, 150, 100)) << "below";
    EXPECT_TRUE(popup->Widget()->windowFlags().testFlag(Qt::WindowStaysOnTopHint)) << "topmost";
    EXPECT_TRUE(combo->Focused()) << "the edit keeps the focus";
    close();

    // Below while 30 pixels remain under the popup, above from one pixel less.
    const int formTop = 20 + (sh - 30) - (p.Y + combo->Height() + 100);
    // The form's top is moved by what the first popup's lower edge lacked to 30 pixels above the
    // screen's end. On a screen 1080 high with the origin at 60 that edge was 60 + 24 + 100 = 184,
    // so the form goes from 20 to 20 + 1050 - 184 = 886 and the edge lands on 1050.
    popup = openAt(20, formTop);
    p = combo->ClientOrigin();
    // The checks on either side of the limit mean something only if the form really stands where
    // it was put, so the test stops if it does not.
    ASSERT_EQ(p.Y + combo->Height() + 100, sh - 30);
    EXPECT_EQ(popup->Top(), p.Y + combo->Height() - 1) << "just fits";
    close();
    // One pixel further down leaves 29 below the popup, and it has to change sides.
    popup = openAt(20, formTop + 1);
    p = combo->ClientOrigin();
    EXPECT_EQ(popup->Top(), p.Y - 100 - 1) << "above";
    close();

    // Pushed left at the right edge of the screen.
    popup = openAt(sw - 100, 20);
    // At its usual place the 150 wide popup would run past the right edge, so it is moved until
    // its right side meets that edge.
    EXPECT_EQ(popup->Left(), sw - 150);
    close();
    // Behind everything instead, on request.
    combo->SetAlwaysHidePopup(true);
    Open();
    // The popup is left open here and closed in TearDown.
    EXPECT_FALSE(combo->FPopupControl()->Widget()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
}

TEST_F(ComboBase, ButtonStripFollowsTheStyleHideButtonAndExtendButton)
{
    ShowActive();
    const int bw = combo->ButtonWidth();
    const int cw = combo->ClientWidth(), ch = combo->ClientHeight();
    auto* line = dynamic_cast<QLineEdit*>(combo->Widget());
    ASSERT_NE(line, nullptr);
    for (bool extend : {false, true}) {
        for (bool hide : {false, true}) {
            combo->SetExtendButton(extend);
            combo->SetHideButton(hide);
            // With the extend button the strip holds two buttons of equal width.
            const int w = extend ? 2 * bw : bw;
            // A hidden strip is not made invisible but pushed out to the right by its width plus
            // one. In the normal style it then starts at cw - w + w + 1 = cw + 1, just outside the
            // client area.
            const int shift = hide ? w + 1 : 0;
            struct Row {
                TEditStyle style;
                TRect panel;
            };
            // The expected strip for each style: normal fills the height, flat leaves one pixel
            // free at the top, the bottom and the right, the bottom line style leaves one above
            // and two below, and the style without a border starts one pixel above the client area
            // and ends at its lower edge.
            for (const Row& r : {Row{csNormal, Bounds(cw - w + shift, 0, w, ch)}, Row{csFlat, Bounds(cw - w - 1 + shift, 1, w, ch - 2)},
                                 Row{csBottomLine, Bounds(cw - w + shift, 1, w, ch - 3)}, Row{csNone, Bounds(cw - w + shift, -1, w, ch + 1)}}) {
                combo->SetEditStyle(r.style);
                // The widget is fetched again after the style change, so that no pointer from
                // before it is used.
                line = dynamic_cast<QLineEdit*>(combo->Widget());
                const std::string what = "style " + std::to_string(r.style) + (extend ? " extend" : "") + (hide ? " hide" : "");
                EXPECT_EQ(combo->ButtonPanel()->BoundsRect(), r.panel) << what;
                // In the strip's own coordinates the drop button is at the right end: at 0 when
                // alone, at bw when the extend button stands before it.
                EXPECT_EQ(combo->DropButton()->BoundsRect(), Bounds(w - bw, 0, bw, r.panel.Height())) << what;
                if (extend) {
                    EXPECT_EQ(combo->ExtButton()->BoundsRect(), Bounds(0, 0, bw, r.panel.Height())) << what;
                }
                // The text margin keeps what is typed from running under the strip; a hidden strip
                // needs none.
                EXPECT_EQ(line->textMargins().right(), hide ? 0 : w) << what;
            }
        }
    }
    combo->SetExtendButton(false);
    EXPECT_EQ(combo->ExtButton(), nullptr);
}

TEST_F(ComboBase, ButtonsFollowFlatEnabledAndTheExtendHandler)
{
    ShowActive();
    EXPECT_FALSE(combo->ButtonFlat());
    EXPECT_FALSE(combo->DropButton()->Glyph()->Empty()) << "the system's combo arrow";
    EXPECT_EQ(combo->DropButton()->Layout(), blGlyphBottom);
    int extended = 0;
    combo->SetOnExtendButtonClick([&](TObject*) { ++extended; });
    combo->SetButtonFlat(true);
    // The extend button is switched on after the flat look was set, so it has to take over a
    // setting made before it was there.
    combo->SetExtendButton(true);
    EXPECT_TRUE(combo->ButtonFlat());
    EXPECT_TRUE(combo->DropButton()->FlatLook());
    EXPECT_TRUE(combo->ExtButton()->Flat());
    EXPECT_TRUE(combo->ExtButton()->Glyph()->Empty());
    ClickAt(combo->ExtButton(), QPoint(3, 3));
    EXPECT_EQ(extended, 1);
    EXPECT_FALSE(combo->PopupVisible()) << "the extend button does not drop down";
    // The combo's enabled state must reach both buttons, and come back with it.
    combo->SetEnabled(false);
    EXPECT_FALSE(combo->DropButton()->Enabled());
    EXPECT_FALSE(combo->ExtButton()->Enabled());
    combo->SetEnabled(true);
    EXPECT_TRUE(combo->ExtButton()->Enabled());
}

TEST_F(ComboBase, DynamicHideButtonShowsTheStripUnderTheMouseOnly)
{
    ShowActive();
    const int cw = combo->ClientWidth(), bw = combo->ButtonWidth();
    combo->SetDynamicHideButton(true);
    EXPECT_TRUE(combo->HideButton());
    // Hidden means one pixel beyond the client area, as for a strip hidden by HideButton.
    EXPECT_EQ(combo->ButtonPanel()->Left(), cw + 1);
    // The message is sent directly, so the test does not depend on where the mouse really is.
    combo->Perform(CM_MOUSEENTER, 0, 0);
    EXPECT_EQ(combo->ButtonPanel()->Left(), cw - bw);
    combo->Perform(CM_MOUSELEAVE, 0, 0);
    EXPECT_TRUE(combo->HideButton());
}

TEST_F(ComboBase, ClosesOnTheButtonOnPressesElsewhereMinimizeAndDeactivation)
{
    ShowActive();
    Open();
    EXPECT_TRUE(PopupHooksInstalled());
    EXPECT_TRUE(win::HookFilterInstalled());
    EXPECT_EQ(drops, 1);
    // A second press on the same button closes the popup; it must not close it and open it again.
    PressDropButton(combo);
    ExpectClosedOnce();

    // A left press on another control.
    SCOPED_TRACE("another control");
    Open();
    ClickAt(other, QPoint(5, 5));
    ExpectClosedOnce();

    // A left press on another window of the program.
    SCOPED_TRACE("another window");
    auto* second = new TForm(Application);
    second->SetBounds(450, 20, 100, 100);
    second->Show();
    ShowActive();
    // The combo gets the focus back before each opening, because Open insists on the combo being
    // the active control.
    combo->SetFocus();
    Open();
    ClickAt(second, QPoint(5, 5));
    ExpectClosedOnce();
    Free(second);
    ShowActive();

    // A minimized window.
    SCOPED_TRACE("minimized");
    combo->SetFocus();
    Open();
    form->SetWindowState(wsMinimized);
    ExpectClosedOnce();
    form->SetWindowState(wsNormal);
    ShowActive();

    // The application losing activation: the check ticks every millisecond.
    SCOPED_TRACE("deactivated");
    combo->SetFocus();
    Open();
    QApplication::setActiveWindow(nullptr);
    // Nothing closes the popup at the moment of deactivation; the ticking check notices it later,
    // so the test waits.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !combo->PopupVisible(); }, 10000));
    // Some more ticks pass after the closing, so a second OnHidePopup from a late tick would be
    // counted too.
    QTest::qWait(20);
    ExpectClosedOnce();
    ShowActive();
}

TEST_F(ComboBase, StaysOpenOnPressesInTheEditOrPopupAndOnRightPresses)
{
    ShowActive();
    Open();
    ClickAt(combo, QPoint(5, 5));
    // A right press on another control must not close the popup, though a left one at the same
    // point does.
    ClickAt(other, QPoint(5, 5), Qt::RightButton);
    TPopupTreeView* tree = combo->PopupTree();
    ClickAt(tree, QPoint(5, tree->ClientHeight() - 3));  // below the nodes
    QApplication::processEvents();
    EXPECT_TRUE(combo->PopupVisible());
    EXPECT_EQ(hides, 0);
    combo->HidePopup();
    ExpectClosedOnce();
    // Hiding a popup that is not shown does nothing.
    combo->HidePopup();
    // ExpectClosedOnce has set the count back to 0, so another event would show up here.
    EXPECT_EQ(hides, 0);
}

TEST_F(ComboBase, EnterDoesNotMoveTheFocusWhileThePopupIsOpen)
{
    ShowActive();
    combo->SetFocus();
    Open();
    // Return normally moves the focus on to the next control, as the second half of this test
    // shows; an open popup has to hold that back.
    QTest::keyClick(combo->Widget(), Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_TRUE(combo->Focused());
    combo->HidePopup();
    QTest::keyClick(combo->Widget(), Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_TRUE(other->Focused());
}

TEST_F(ComboBase, ReadOnlyComboNeitherDropsDownNorHooks)
{
    ShowActive();
    combo->SetReadOnly(true);
    int presses = 0;
    combo->OnButtonMouseDown = [&](TObject* sender, TMouseButton, TShiftState, int, int) {
        // The event names the combo as its sender, not the button inside it, and it comes even
        // though a read-only combo opens nothing.
        EXPECT_EQ(sender, combo);
        ++presses;
    };
    PressDropButton(combo);
    EXPECT_EQ(presses, 1);
    EXPECT_FALSE(combo->PopupVisible());
    EXPECT_EQ(drops, 0);
    EXPECT_FALSE(PopupHooksInstalled());
}

TEST_F(ComboBase, DestroyedWithItsPopupOpenTheComboTakesEverythingAlong)
{
    ShowActive();
    Open();
    // A QPointer turns null when its widget is deleted, which makes the end of the popup window
    // visible.
    QPointer<QWidget> popupWindow = combo->PopupTree()->Widget();
    Free(combo);
    // TearDown tests this pointer before hiding the popup.
    combo = nullptr;
    EXPECT_TRUE(popupWindow.isNull());
    EXPECT_FALSE(PopupHooksInstalled());
    EXPECT_FALSE(win::HookFilterInstalled());
    EXPECT_EQ(hides, 0) << "no event while going";
    ClickAt(other, QPoint(5, 5));  // nothing left to call
}

TEST_F(ComboBase, ClickIntoTheComboSelectsTheWholeText)
{
    ShowActive();
    combo->SetText("hello world");
    other->SetFocus();
    ClickAt(combo, QPoint(20, 10));
    EXPECT_TRUE(combo->Focused());
    // Entering by a click selects all 11 characters of "hello world" instead of placing the caret
    // where the click was.
    EXPECT_EQ(combo->SelLength(), 11);
    // A later click in the focused combo places the caret.
    QTest::mouseMove(combo->ClientWidget(), QPoint(22, 10));
    ClickAt(combo, QPoint(5, 10));
    EXPECT_EQ(combo->SelLength(), 0);
}

TEST_F(ComboBase, TextHintShowsTheWholeTextOfAnUnfocusedCombo)
{
    ShowActive();
    other->SetFocus();
    combo->SetShowTextHint(true);
    combo->SetShowTextHintColor(clYellow);
    // This text fits into the 145 pixel wide combo, so there is nothing more for a hint to show.
    combo->SetText("short");
    combo->Perform(CM_MOUSEENTER, 0, 0);
    EXPECT_FALSE(combo->TextHintWindow()->IsHintVisible());

    // Forty full-width characters are far too long for the combo, so the hint has to appear.
    const QString text = QString(40, u'文');
    combo->SetText(text);
    combo->Perform(CM_MOUSEENTER, 0, 0);
    THintWindow* hint = combo->TextHintWindow();
    ASSERT_TRUE(hint->IsHintVisible());
    EXPECT_EQ(hint->Caption(), text);
    EXPECT_EQ(hint->Color(), clYellow);
    const TRect r = combo->WindowRect();
    const int textWidth = hint->Canvas()->TextWidth(text);
    // The hint starts at the combo's upper left corner, is 10 pixels wider than its text, and ends
    // 4 pixels above the combo's lower edge.
    EXPECT_EQ(hint->BoundsRect(), TRect(r.Left, r.Top, r.Left + textWidth + 10, r.Bottom - 4));
    combo->Perform(CM_MOUSELEAVE, 0, 0);
    EXPECT_FALSE(hint->IsHintVisible());

    // Other styles start one pixel up and left; a focused combo shows none.
    combo->SetEditStyle(csFlat);
    combo->Perform(CM_MOUSEENTER, 0, 0);
    EXPECT_EQ(hint->Left(), combo->WindowRect().Left - 1);
    combo->SetFocus();
    EXPECT_FALSE(hint->IsHintVisible()) << "entering hides it";
    combo->Perform(CM_MOUSEENTER, 0, 0);
    EXPECT_FALSE(hint->IsHintVisible());
}

// ---------------------------------------------------------------------------------------------
// Data-aware combo base

using DBCombo = ctltest::FormTest;

TEST_F(DBCombo, CheckLinkNamesTheMissingPieceExactly)
{
    auto* c = Place<TLinkedCombo>(10, 10, 145, 24);
    c->SetName("ZevDBCombo1");
    ctltest::TestTable t;
    auto expectMissing = [&](const char* suffix) {
        // Each gap is checked both ways: the quiet call returns false, the other raises.
        EXPECT_FALSE(c->CheckLink(false));
        try {
            c->CheckLink(true);
            // Reached only if CheckLink did not raise; the handler below takes link errors alone.
            ADD_FAILURE() << "no error for " << suffix;
        } catch (const EDBComboLinkError& e) {
            EXPECT_EQ(e.Message(), std::string("请与本软件技术支持联系!错误信息:ZevDBCombo1") + suffix);
        }
    };
    // The pieces are filled in one after the other, in the order in which the check looks for
    // them, so each call meets the next gap.
    expectMissing("的DataSource属性还没设置!");
    c->SetDataSource(t.Source.get());
    expectMissing("的DataField属性还没设置!");
    c->SetDataField("NAME");
    expectMissing("的DataField为空!");  // the dataset is closed: no field
    // Filling opens the dataset, and with it the named field exists.
    Fill(*t.DataSet, {{"NAME", 20}}, {{1, "a"}});
    EXPECT_TRUE(c->CheckLink(true));
    c->SetDataSource(nullptr);
    c->SetComboDBMode(cdmUnBind);
    EXPECT_TRUE(c->CheckLink(true)) << "no test when unbound";

    // Removal of the data source unbinds.
    c->SetComboDBMode(cdmBind);
    auto source = std::make_unique<TDataSource>();
    c->SetDataSource(source.get());
    // The source is destroyed while the combo still refers to it. The combo must drop its pointer,
    // or the next use would reach a deleted object.
    source.reset();
    EXPECT_EQ(c->DataSource(), nullptr);
}

TEST_F(DBCombo, ALinkErrorOnOpeningGoesToTheApplicationsHandler)
{
    auto* c = Place<TLinkedCombo>(10, 10, 145, 24);
    c->SetName("ZevDBCombo1");
    ShowActive();
    std::vector<std::string> reported;
    Application->OnException = [&](TObject*, const Exception& e) { reported.push_back(e.Message()); };
    // The error raised inside the press must end up in the handler and not escape into the test.
    PressDropButton(c);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0], "请与本软件技术支持联系!错误信息:ZevDBCombo1的DataSource属性还没设置!");
    EXPECT_FALSE(c->PopupVisible());
    EXPECT_FALSE(PopupHooksInstalled());
}

TEST_F(DBCombo, DeleteSubStrRemovesUntilNoneIsLeft)
{
    // Removal can join new matches: "aabbx" without "ab" is "abx", which still holds one, and ends
    // as "x". An empty substring must leave the text as it is, because a search for it would find
    // a match each time and never come to an end.
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"ab", "aabbx", "x"}, {"ab", "xyz", "xyz"}, {"x", "xxx", ""}, {"", "abc", "abc"}, {"/*", "a/*b/*", "ab"}, {"甲乙", "甲甲乙乙丙", "丙"},
    };
    for (auto [sub, s, expected] : cases) EXPECT_EQ(TCustomZevDBCombo::DeleteSubStr(sub, s), expected) << sub << " in " << s;
}

TEST_F(DBCombo, FindHintPaintsFrameMarkAndText)
{
    // The hint has no owner, so the unique pointer alone deletes it.
    auto hint = std::make_unique<TFindHint>(nullptr);
    hint->SetFillColor(clYellow);
    hint->ActivateHint(Bounds(100, 100, 120, 30), "找到");
    // The image has the hint's own coordinates: at 120 by 30 pixels, column 119 is the right side
    // of the frame.
    const QImage img = Pixels(hint.get());
    EXPECT_EQ(img.pixelColor(0, 0), QColor(Qt::black)) << "the black frame";
    EXPECT_EQ(img.pixelColor(119, 15), QColor(Qt::black));
    EXPECT_EQ(img.pixelColor(2, 2), Rgb(clYellow)) << "the icon strip";
    EXPECT_EQ(hint->IconOrigin(), TPoint(12, 26));
    // The bracket's upright rises from there; the mark stays inside the strip.
    EXPECT_EQ(img.pixelColor(12, 22), QColor(Qt::black));
    // Counts dark pixels inside the strip rather than comparing a shape. Yellow has a grey value
    // of about 215, well above the limit of 80, so the ground is not counted.
    int mark = 0;
    for (int y = 1; y < 29; ++y)
        for (int x = 1; x < 15; ++x) mark += qGray(img.pixel(x, y)) < 80;
    EXPECT_GT(mark, 25);
    // How the characters look depends on the font, so the test asks only for a minimum of dark
    // pixels to the right of the strip.
    int dark = 0;
    for (int y = 2; y < 28; ++y)
        for (int x = 19; x < 60; ++x) dark += qGray(img.pixel(x, y)) < 80;
    EXPECT_GT(dark, 10) << "the text";
    hint->ReleaseHandle();
}

// ---------------------------------------------------------------------------------------------
// Tree view combos

using TreeCombo = ComboBase;

TEST_F(TreeCombo, OpensFollowsThePointerExpandsWithoutChoosingAndChoosesOnText)
{
    ShowActive();
    // A text that matches no node shows whether browsing in the tree changes it.
    combo->SetText("typed");
    Open();
    TPopupTreeView* tree = combo->PopupTree();

    // Moving the pointer is enough to select a node in the tree, but it chooses nothing for the
    // combo.
    MoveTo(tree, NodeTextCenter(nodes.B));
    EXPECT_EQ(tree->Selected(), nodes.B);
    MoveTo(tree, NodeTextCenter(nodes.A));
    EXPECT_EQ(tree->Selected(), nodes.A);
    EXPECT_EQ(combo->Text(), "typed");

    // The expand button expands and keeps the tree open.
    ClickAt(tree, ExpandButtonOf(tree, nodes.A));
    EXPECT_TRUE(nodes.A->Expanded());
    EXPECT_TRUE(combo->PopupVisible());
    EXPECT_EQ(combo->Text(), "typed");
    // The click on the button must not count as a choice, although it is in the row of a selected
    // node.
    EXPECT_EQ(combo->ActiveNode(), nullptr);

    // A1 can be pointed at only now, because its parent has been expanded.
    MoveTo(tree, NodeTextCenter(nodes.A1));
    ClickAt(tree, NodeTextCenter(nodes.A1));
    EXPECT_EQ(combo->Text(), "A1");
    EXPECT_EQ(combo->ActiveNode(), nodes.A1);
    ExpectClosedOnce();
    EXPECT_TRUE(combo->Focused());

    // Typing leaves ActiveNode; the next opening selects it again.
    QTest::keyClicks(combo->Widget(), "x");
    // The node stays the active one although the text is now "A1x": typing does not look for a
    // matching node.
    EXPECT_EQ(combo->ActiveNode(), nodes.A1);
    Open();
    EXPECT_EQ(tree->Selected(), nodes.A1);
}

TEST_F(TreeCombo, BrowsingAndClosingByTheButtonChoosesNothing)
{
    ShowActive();
    combo->SetActiveNode(nodes.B);
    // Setting the node also sets the text, unlike clearing it further down.
    EXPECT_EQ(combo->Text(), "B");
    Open();
    MoveTo(combo->PopupTree(), NodeTextCenter(nodes.A));
    EXPECT_EQ(combo->PopupTree()->Selected(), nodes.A);
    PressDropButton(combo);
    ExpectClosedOnce();
    // The selection in the tree had moved to A; closing by the button must not take it over.
    EXPECT_EQ(combo->ActiveNode(), nodes.B);
    EXPECT_EQ(combo->Text(), "B");

    // No node only clears ActiveNode.
    combo->SetActiveNode(nullptr);
    EXPECT_EQ(combo->ActiveNode(), nullptr);
    EXPECT_EQ(combo->Text(), "B");
    // A deleted active node is forgotten.
    combo->SetActiveNode(nodes.A2);
    // The combo must let go of its pointer when the node goes. From here on nodes.A2 points to
    // nothing valid.
    nodes.A2->Delete();
    EXPECT_EQ(combo->ActiveNode(), nullptr);
    // Opening selects the active node, so this would show a pointer to the deleted one.
    Open();
}

TEST_F(TreeCombo, WidthZeroFollowsTheCombosWidthAtEachOpening)
{
    ShowActive();
    // With 0 the popup takes the combo's own width, 145 from SetUp. The width is read when
    // opening, so 220 shows at the next one, and a value other than 0 goes before it.
    combo->SetTVWidth(0);
    Open();
    EXPECT_EQ(combo->PopupTree()->Width(), 145);
    combo->HidePopup();
    combo->SetWidth(220);
    Open();
    EXPECT_EQ(combo->PopupTree()->Width(), 220);
    combo->HidePopup();
    combo->SetTVWidth(90);
    Open();
    EXPECT_EQ(combo->PopupTree()->Width(), 90);
}

TEST_F(TreeCombo, TabLeavesItOpen)
{
    ShowActive();
    combo->SetFocus();
    Open();
    QTest::keyClick(combo->Widget(), Qt::Key_Tab);
    QApplication::processEvents();
    EXPECT_TRUE(other->Focused());
    // Losing the focus by Tab is not a reason to close, other than a press on another control
    // while the combo is active.
    EXPECT_TRUE(combo->PopupVisible());
    // Presses elsewhere no longer concern it: the combo is not the active control.
    ClickAt(other, QPoint(5, 5));
    EXPECT_TRUE(combo->PopupVisible());
    EXPECT_EQ(hides, 0);
}

TEST_F(TreeCombo, ReadOnlyTreeComboDoesNotOpen)
{
    ShowActive();
    // A tree combo in read-only mode must not even fire OnDropDown, hence the count of 0.
    combo->SetReadOnly(true);
    PressDropButton(combo);
    EXPECT_FALSE(combo->PopupVisible());
    EXPECT_EQ(drops, 0);
}

TEST_F(TreeCombo, DataAwareTreeComboClosesOnPressesElsewhereToo)
{
    auto* db = Place<TZevDBTreeViewCombo>(220, 10, 145, 24);
    FillTree(db);
    ctltest::TestTable t;
    Fill(*t.DataSet, {{"NAME", 20}}, {{1, "a"}});
    db->SetDataSource(t.Source.get());
    db->SetDataField("NAME");
    EXPECT_EQ(db->DataLink()->Field(), t.DataSet->FieldByName("NAME"));
    // The field holds "a", but the link only carries the field; the combo neither shows nor writes
    // its value.
    EXPECT_EQ(db->Text(), "") << "no value is exchanged";
    ShowActive();
    PressDropButton(db);
    ASSERT_TRUE(db->PopupVisible());
    // The press goes through the same closing as in the plain tree combo, here with the second
    // combo as the active control.
    ClickAt(other, QPoint(5, 5));
    EXPECT_FALSE(db->PopupVisible());
    EXPECT_FALSE(PopupHooksInstalled());
}

// ---------------------------------------------------------------------------------------------
// Data-aware edit

class DBEdit : public ctltest::FormTest {
protected:
    void SetUp() override
    {
        FormTest::SetUp();
        // Each row begins with the value for ID, ahead of the two named fields; some tests bind to
        // that field as well.
        Fill(*t.DataSet, {{"NAME", 20}, {"CODE", 10}}, {{1, "row 1", "c1"}, {2, "row 2", "c2"}});
        edit = Place<TZevDBEdit>(10, 10, 200, 24);
        other = Place<TEdit>(10, 60, 120, 24);
    }
    void TearDown() override
    {
        FormTest::TearDown();
        t.DataSet->Close();
    }
    void Bind(const char* field)
    {
        // A second call with another field rebinds the edit, which some tests use to change the
        // field in the middle.
        edit->SetDataSource(t.Source.get());
        edit->SetDataField(field);
    }
    void Commit(const QString& text)
    {
        // Hands over the text in one piece, as an input method does, with no key press before it.
        // The edit therefore cannot rely on key events to start editing or to keep its limit.
        QInputMethodEvent e;
        e.setCommitString(text);
        QApplication::sendEvent(edit->Widget(), &e);
    }

    ctltest::TestTable t;
    TZevDBEdit* edit = nullptr;
    TEdit* other = nullptr;
};

TEST_F(DBEdit, ClosedDatasetShowsNothingAtRunTimeAndTheNameAtDesignTime)
{
    t.DataSet->Close();
    Bind("NAME");
    edit->SetName("DBEdit1");
    EXPECT_EQ(edit->Text(), "");
    EXPECT_EQ(edit->Field(), nullptr);

    TZevDBEdit* designed = nullptr;
    {
        TLoadingScope loading(form);
        designed = new TZevDBEdit(form);
        // The design state is set by hand before the name and the link, so that both are already
        // handled as at design time.
        designed->ComponentState << csDesigning;
        designed->SetName("DBEdit2");
        designed->SetDataSource(t.Source.get());
        designed->SetDataField("NAME");
    }
    EXPECT_EQ(designed->Text(), "DBEdit2");
}

TEST_F(DBEdit, TypingStartsEditingAndEscRestoresAndSelects)
{
    Bind("NAME");
    // The other edit comes first in the tab order and gets the focus on showing, which leaves the
    // tested edit unfocused at first.
    other->SetTabOrder(0);
    ShowActive();
    EXPECT_TRUE(other->Focused());
    EXPECT_EQ(edit->Text(), "row 1");
    EXPECT_TRUE(edit->WindowReadOnly()) << "until the dataset edits";
    edit->SetFocus();
    EXPECT_FALSE(edit->WindowReadOnly()) << "a focused edit takes an input method's text";
    EXPECT_EQ(t.DataSet->State(), dsBrowse);
    // The caret goes behind "row 1", so the typed character is appended.
    edit->SetSelStart(5);
    QTest::keyClicks(edit->Widget(), "x");
    EXPECT_EQ(t.DataSet->State(), dsEdit);
    EXPECT_EQ(edit->Text(), "row 1x");
    QTest::keyClick(edit->Widget(), Qt::Key_Escape);
    EXPECT_EQ(edit->Text(), "row 1");
    // Esc selects the whole restored text, which has 5 characters.
    EXPECT_EQ(edit->SelLength(), 5);

    // Delete starts editing too; posting writes the text.
    t.DataSet->Cancel();
    edit->SetSelStart(0);
    QTest::keyClick(edit->Widget(), Qt::Key_Delete);
    EXPECT_EQ(t.DataSet->State(), dsEdit);
    EXPECT_EQ(edit->Text(), "ow 1");
    // The edit still has the focus, so the dataset must fetch the pending text from it while
    // posting.
    t.DataSet->Post();
    EXPECT_EQ(t.DataSet->FieldByName("NAME")->AsString(), "ow 1");
    // A character the field refuses beeps.
    Bind("ID");
    // The counter keeps running over the whole program, so only the difference is compared.
    const unsigned beeps = win::BeepCount();
    edit->SetSelStart(1);
    // The ID is 1 and the caret stands behind it: the integer field refuses "a" with a beep and
    // takes "7", which gives "17".
    QTest::keyClicks(edit->Widget(), "a7");
    EXPECT_EQ(edit->Text(), "17");
    EXPECT_EQ(win::BeepCount() - beeps, 1u);
}

TEST_F(DBEdit, TheMenusPasteCutAndDeleteStartEditingSoLeavingWritesTheRecord)
{
    Bind("NAME");
    ShowActive();
    QApplication::clipboard()->setText(QStringLiteral("pasted"));
    // Each menu entry with the text it should leave; the whole text is selected before, so pasting
    // replaces it and the other two empty it.
    const std::pair<const char*, QString> cases[] = {{"粘贴(P)", "pasted"}, {"剪切(T)", ""}, {"删除(D)", ""}};
    for (const auto& [choice, text] : cases) {
        edit->SetFocus();
        edit->SelectAll();
        ASSERT_EQ(t.DataSet->State(), dsBrowse);
        // No key is pressed in this round, so the menu commands have to put the dataset into edit
        // mode themselves.
        uitest::RightClickMenu(edit, QString::fromUtf8(choice));
        EXPECT_EQ(t.DataSet->State(), dsEdit) << choice;
        EXPECT_EQ(edit->Text(), text) << choice;
        other->SetFocus();
        EXPECT_TRUE(other->Focused()) << choice << ": leaving writes the record";
        t.DataSet->Post();
        EXPECT_EQ(QString::fromStdString(t.DataSet->FieldByName("NAME")->AsString()), text) << choice;
        // Puts "row 1" back and posts, so that the next round starts in browse mode with a text to
        // act on.
        t.DataSet->Edit();
        t.DataSet->FieldByName("NAME")->SetAsString("row 1");
        t.DataSet->Post();
    }
}

TEST_F(DBEdit, LimitFollowsTheFieldInBytesAlsoForChinese)
{
    Bind("NAME");
    ShowActive();
    EXPECT_EQ(edit->MaxLength(), 20);
    edit->SetFocus();
    edit->SelectAll();
    QTest::keyClicks(edit->Widget(), QString(25, u'a'));
    EXPECT_EQ(edit->Text(), QString(20, u'a'));

    edit->SelectAll();
    Commit("一二三四五六七八");  // 3 bytes each
    // Eight characters need 24 bytes and the field has 20. Six take 18 and a seventh would make
    // 21, so the cut falls between characters and never inside one.
    EXPECT_EQ(edit->Text(), "一二三四五六");
    QTest::keyClicks(edit->Widget(), "abc");
    // Two bytes are left: "a" and "b" fill them, and "c" is refused.
    EXPECT_EQ(edit->Text(), "一二三四五六ab");
    t.DataSet->Post();
    EXPECT_EQ(t.DataSet->FieldByName("NAME")->AsString(), "一二三四五六ab") << "nothing cut";

    // Rebinding to a 10-byte field: the old limit goes first.
    Bind("CODE");
    EXPECT_EQ(edit->MaxLength(), 10);
    edit->SelectAll();
    Commit("甲乙丙丁");
    // Four characters would be 12 bytes; three with 9 fit into the 10.
    EXPECT_EQ(edit->Text(), "甲乙丙");
    edit->SelectAll();
    QTest::keyClicks(edit->Widget(), QString(12, u'b'));
    EXPECT_EQ(edit->Text(), QString(10, u'b'));
    // A length of one's own stays.
    t.DataSet->Cancel();
    // A limit set by hand differs from the one taken from the field, and binding to another field
    // must not replace it.
    edit->SetMaxLength(4);
    Bind("NAME");
    EXPECT_EQ(edit->MaxLength(), 4);
}

TEST_F(DBEdit, ShowsEditTextWhileFocusedAndDisplayTextOtherwise)
{
    TField* name = t.DataSet->FieldByName("NAME");
    // The handler puts brackets around the text for display only, so the edit's text tells which
    // of the two forms it asked for.
    name->OnGetText = [](TField* f, std::string& text, bool display) { text = display ? "<" + f->AsString() + ">" : f->AsString(); };
    Bind("NAME");
    ShowActive();
    other->SetFocus();
    EXPECT_EQ(edit->Text(), "<row 1>");
    edit->SetFocus();
    EXPECT_EQ(edit->Text(), "row 1");
    t.DataSet->Next();
    // Moving to another record while focused must fetch the edit form again, without the brackets.
    EXPECT_EQ(edit->Text(), "row 2");
    other->SetFocus();
    EXPECT_EQ(edit->Text(), "<row 2>");
}

TEST_F(DBEdit, AFailingWriteOnExitKeepsTheFocusAndIsReported)
{
    Bind("NAME");
    ShowActive();
    std::vector<std::string> reported;
    Application->OnException = [&](TObject*, const Exception& e) { reported.push_back(e.Message()); };
    // Only the text "bad" is refused, so the same edit can be left as soon as it holds something
    // else.
    t.DataSet->FieldByName("NAME")->OnValidate = [](TField* f) {
        if (f->AsString() == "bad") throw EDatabaseError("NAME may not be bad");
    };
    edit->SetFocus();
    edit->SelectAll();
    QTest::keyClicks(edit->Widget(), "bad");
    QTest::keyClick(edit->Widget(), Qt::Key_Tab);
    QApplication::processEvents();
    EXPECT_EQ(reported, std::vector<std::string>{"NAME may not be bad"});
    // A failed write keeps the user in the edit with all three characters selected, ready to be
    // typed over.
    EXPECT_TRUE(edit->Focused());
    EXPECT_EQ(Screen->ActiveControl(), edit);
    EXPECT_EQ(edit->SelLength(), 3);

    edit->SelectAll();
    QTest::keyClicks(edit->Widget(), "good");
    QTest::keyClick(edit->Widget(), Qt::Key_Tab);
    QApplication::processEvents();
    EXPECT_TRUE(other->Focused());
    // The count is still 1, so the second leaving raised nothing.
    EXPECT_EQ(reported.size(), 1u);
    // The value is in the field before any Post: leaving alone has written it.
    EXPECT_EQ(t.DataSet->FieldByName("NAME")->AsString(), "good");
}

TEST_F(DBEdit, ChineseCommittedByAnInputMethodReachesTheField)
{
    Bind("NAME");
    ShowActive();
    edit->SetFocus();
    edit->SelectAll();
    Commit("中文");
    // The committed text alone starts editing.
    EXPECT_EQ(t.DataSet->State(), dsEdit);
    EXPECT_EQ(edit->Text(), "中文");
    other->SetFocus();
    t.DataSet->Post();
    EXPECT_EQ(t.DataSet->FieldByName("NAME")->AsString(), "中文");
    // The message answers with the address of the edit's data link, passed as an integer.
    EXPECT_EQ(edit->Perform(CM_GETDATALINK, 0, 0), reinterpret_cast<intptr_t>(edit->DataLink()));
}

TEST_F(DBEdit, ReadOnlyLinkRefusesTyping)
{
    Bind("NAME");
    edit->SetReadOnly(true);
    ShowActive();
    edit->SetFocus();
    // The focus lifts the window's read-only state only where the link may edit; here it has to
    // stay.
    EXPECT_TRUE(edit->WindowReadOnly());
    QTest::keyClicks(edit->Widget(), "x");
    EXPECT_EQ(t.DataSet->State(), dsBrowse);
    EXPECT_EQ(edit->Text(), "row 1");
}

// ---------------------------------------------------------------------------------------------
// Data-aware spin edit

TEST_F(DBEdit, SpinEditStepsIntoEditModeAndLeavesWithoutClamping)
{
    auto* spin = Place<TZevDBSpinEdit>(10, 100, 120, 24);
    spin->SetDataSource(t.Source.get());
    spin->SetDataField("ID");
    ShowActive();
    EXPECT_EQ(spin->Text(), "1");
    // The step is called directly instead of by a press on the button. It has to start editing
    // before it changes the value from 1 to 2.
    spin->UpClick(spin);
    EXPECT_EQ(t.DataSet->State(), dsEdit);
    EXPECT_EQ(spin->Value(), 2);
    t.DataSet->Post();
    EXPECT_EQ(t.DataSet->FieldByName("ID")->AsInteger(), 2);

    spin->SetMinValue(1);
    spin->SetMaxValue(10);
    spin->SetFocus();
    spin->SelectAll();
    // 25 is above the maximum of 10; leaving must keep it and let it be posted, not pull it down
    // to 10.
    QTest::keyClicks(spin->Widget(), "25");
    other->SetFocus();
    EXPECT_EQ(spin->Text(), "25");
    t.DataSet->Post();
    EXPECT_EQ(t.DataSet->FieldByName("ID")->AsInteger(), 25);

    // A link that may not edit: the step beeps.
    spin->SetReadOnly(true);
    const unsigned beeps = win::BeepCount();
    spin->DownClick(spin);
    EXPECT_EQ(win::BeepCount() - beeps, 1u);
    // The refused step must not start editing or change the text.
    EXPECT_EQ(t.DataSet->State(), dsBrowse);
    EXPECT_EQ(spin->Text(), "25");
}

// ---------------------------------------------------------------------------------------------
// Lookup label

class LookupLabel : public ctltest::FormTest {
protected:
    void SetUp() override
    {
        FormTest::SetUp();
        goods.DataSet->FieldDefs().Add("ID", ftInteger, 0, false);
        goods.DataSet->FieldDefs().Add("UNITID", ftInteger, 0, false);
        goods.DataSet->CreateDataSet();
        goods.DataSet->AppendRecord({1, 10});
        // No unit has the number 99, so the second record gives the case without a match.
        goods.DataSet->AppendRecord({2, 99});
        goods.DataSet->First();
        Fill(*units.DataSet, {{"NAME", 20}}, {{10, "螺丝"}, {11, "螺母"}});
        label = Place<TZevDBLookupLabel>(10, 10, 100, 16);
    }
    void TearDown() override
    {
        FormTest::TearDown();
        goods.DataSet->Close();
        units.DataSet->Close();
    }
    void Link()
    {
        label->SetDataSource(goods.Source.get());
        // This also fills the empty LookupField with UNITID; the next call replaces it with ID,
        // the key of the units.
        label->SetDataField("UNITID");
        label->SetLookupField("ID");
        label->SetDisplayField("NAME");
        // The lookup source comes last, so the link is complete only with this call and the
        // caption is looked up from there.
        label->SetLookupDataSource(units.Source.get());
    }
    ctltest::TestTable goods, units;
    TZevDBLookupLabel* label = nullptr;
};

TEST_F(LookupLabel, ShowsTheLookedUpNameWithItsEndTextAndNothingWithoutAMatch)
{
    label->SetEndText("个");
    Link();
    EXPECT_EQ(label->Caption(), "螺丝个");
    goods.DataSet->Next();
    EXPECT_EQ(label->Caption(), "") << "no match: not the end text alone";
    goods.DataSet->Prior();
    label->OnGetText = [](TObject*, QString& text) { text = "[" + text + "]"; };
    goods.DataSet->Edit();
    // The label follows the field while the record is still being edited, with no Post needed. The
    // handler gets the text with the end text already added, so the brackets enclose both.
    goods.DataSet->FieldByName("UNITID")->SetAsInteger(11);
    EXPECT_EQ(label->Caption(), "[螺母个]");
}

TEST_F(LookupLabel, DataFieldCarriesAnEmptyLookupFieldAlong)
{
    // The names are handled without any data source, so the rule can be tested on the properties
    // alone.
    label->SetDataField("UNITID");
    EXPECT_EQ(label->LookupField(), "UNITID");
    label->SetDataField("ID");
    EXPECT_EQ(label->LookupField(), "ID") << "it was equal to the old DataField";
    // From here on LookupField differs from DataField and counts as chosen separately, so it no
    // longer follows.
    label->SetLookupField("CODE");
    label->SetDataField("UNITID");
    EXPECT_EQ(label->LookupField(), "CODE");
}

TEST_F(LookupLabel, ClosedLookupDatasetShowsNothingAndFiresNothing)
{
    units.DataSet->Close();
    int changes = 0;
    label->OnDataChange = [&](TObject*) { ++changes; };
    Link();
    EXPECT_EQ(label->Caption(), "");
    goods.DataSet->Next();
    // The move to another record did reach the label, but with the lookup dataset closed it looked
    // nothing up and raised no event.
    EXPECT_EQ(changes, 0);
    // The label does not watch the lookup dataset: opening it shows at the next change.
    Fill(*units.DataSet, {{"NAME", 20}}, {{10, "螺丝"}, {11, "螺母"}});
    EXPECT_EQ(label->Caption(), "");
    goods.DataSet->Prior();
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(label->Caption(), "螺丝");
    // Losing the lookup source empties the caption.
    units.Source.reset();
    // The label must forget a destroyed source, not only empty its caption.
    EXPECT_EQ(label->LookupDataSource(), nullptr);
    EXPECT_EQ(label->Caption(), "");
}

TEST_F(LookupLabel, AtDesignTimeAnIncompleteLinkShowsTheName)
{
    label->ComponentState << csDesigning;
    label->SetName("LookupLabel1");
    EXPECT_EQ(label->Caption(), "LookupLabel1");
    Link();
    // As soon as the link is complete the looked-up text takes the place of the name, at design
    // time too.
    EXPECT_EQ(label->Caption(), "螺丝");
}

// The standard controls a form carries: edits, masks, check boxes, lists, labels, status
// bars, page controls, list and tree views, speed buttons; driven through their Qt widgets.
#include <QCalendarWidget>
#include <QClipboard>
#include <QComboBox>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QTableView>
#include <QTextEdit>
#include <QToolTip>
#include <QTreeWidget>

#include "UiTestSupport.h"
#include "platform/ui/Buttons.h"
#include "platform/ui/ComCtrls.h"
#include "platform/ui/ExtCtrls.h"
#include "platform/ui/Mask.h"
#include "platform/ui/Menus.h"
#include "platform/ui/StdCtrls.h"
#include "platform/ui/WinGdi.h"

using namespace vcl;
using uitest::FormTest;

namespace {
// The parent is passed as the owner too, so the tests keep plain pointers and never delete what
// they place. SetParent comes before SetBounds, so the bounds are given to a control that already
// sits in its parent.
template <typename T>
T* Place(TWinControl* parent, int x, int y, int w, int h)
{
    auto* c = new T(parent);
    c->SetParent(parent);
    c->SetBounds(x, y, w, h);
    return c;
}
// Text an input method commits, as the platform's input context sends it to the focus.
void Commit(QWidget* w, const QString& text)
{
    QInputMethodEvent e;
    e.setCommitString(text);
    QApplication::sendEvent(w, &e);
}

// Carries preedit text with no commit string, so the edit's Text should stay as it was until a
// Commit follows.
void Compose(QWidget* w, const QString& preedit)
{
    QInputMethodEvent e(preedit, {});
    QApplication::sendEvent(w, &e);
}

// An edit that refuses WM_PASTE.
class TNoPaste : public TEdit {
public:
    using TEdit::TEdit;

protected:
    void Dispatch(TMessage& m) override
    {
        // The message stops here before the inherited Dispatch sees it, so a paste is refused at
        // one point whether a key or a menu sent it. Everything else passes through unchanged.
        if (m.Msg != WM_PASTE) TEdit::Dispatch(m);
    }
};

// An edit that logs the characters its KeyPress sees and can refuse changes.
class TLoggedEdit : public TMaskEdit {
public:
    using TMaskEdit::TMaskEdit;
    QString Pressed;
    bool CanModify = true;

protected:
    void KeyPress(TKeyChar& key) override
    {
        // Logged before the base class runs, so Pressed also holds characters that an OnKeyPress
        // handler then drops by setting the key to 0.
        Pressed += QChar(key);
        TMaskEdit::KeyPress(key);
    }
    bool EditCanModify() override { return CanModify; }
};

// A descendant of an edit that keeps a button in the margin its edit rectangle leaves: it
// paints the button and takes presses there.
template <typename Base>
class TButtonEdit : public Base {
public:
    // Base is fully constructed before canvas_ is, so the canvas can be bound to this control in
    // the initializer list.
    explicit TButtonEdit(TComponent* owner) : Base(owner), canvas_(std::make_unique<TControlCanvas>(this)) {}
    // PlaceButton, PaintWindow and the cursor test in Dispatch all measure the margin from this
    // width. The text rectangle, the red strip and the arrow zone therefore stay aligned when it
    // changes.
    static constexpr int kButton = 16;
    std::vector<TPoint> Presses;

    void PlaceButton()
    {
        // For a client width of 150 the text rectangle ends at 134, which leaves 134 to 149 for
        // the button.
        TRect r(0, 0, this->ClientWidth() - kButton, this->ClientHeight());
        // The message carries a pointer to the local r. That works because Perform handles the
        // message before it returns; a posted message would outlive the rectangle.
        this->Perform(EM_SETRECTNP, 0, reinterpret_cast<intptr_t>(&r));
    }

protected:
    void PaintWindow() override
    {
        canvas_->Brush()->SetColor(clRed);
        canvas_->FillRect(TRect(this->ClientWidth() - kButton, 0, this->ClientWidth(), this->ClientHeight()));
    }
    void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override
    {
        // Logs a press wherever it lands, in client coordinates, and still hands it to the base.
        // The test that counts entries therefore has to click nowhere but in the margin.
        Presses.push_back({x, y});
        Base::MouseDown(button, shift, x, y);
    }
    // The arrow over the button; the edit's own cursor elsewhere.
    void Dispatch(TMessage& m) override
    {
        // WM_SETCURSOR carries no mouse coordinates, so the position comes from LastMousePos. With
        // a client width of 150 the arrow starts at x = 134. Setting Result to 1 and returning
        // marks the message as handled; passing it on would let the base class choose its own
        // cursor again.
        if (m.Msg == WM_SETCURSOR && this->LastMousePos().X >= this->ClientWidth() - kButton) {
            this->ShowCursorShape(crArrow);
            m.Result = 1;
            return;
        }
        Base::Dispatch(m);
    }

private:
    std::unique_ptr<TControlCanvas> canvas_;
};

}  // namespace

using StdCtrls = FormTest;

// Sends committed text straight to the widget and puts one obstacle after another in its way: a
// KeyPress handler, ReadOnly, MaxLength, EditCanModify and the window's own read-only state. Each
// part builds on the text the previous one left.
TEST_F(StdCtrls, InputMethodTextPassesKeyPressAndTheEditsChecks)
{
    auto* edit = Place<TLoggedEdit>(form, 10, 10, 150, 22);
    ShowActive();
    edit->SetFocus();
    QApplication::processEvents();
    QWidget* w = edit->Widget();

    // Accepted character by character, each through KeyPress, which may drop one.
    edit->OnKeyPress = [](TObject*, TKeyChar& key) {
        if (key == u'坏') key = 0;
    };
    // Four characters go in and three arrive: the handler zeroes 坏, while Pressed keeps all four
    // because it is filled before the handler runs.
    Commit(w, QStringLiteral("中文坏字"));
    EXPECT_EQ(edit->Text(), QStringLiteral("中文字"));
    EXPECT_EQ(edit->Pressed, QStringLiteral("中文坏字"));

    // A composition shows in the widget; only the committed text is typed.
    Compose(w, QStringLiteral("shu"));
    Commit(w, QStringLiteral("数"));
    EXPECT_EQ(edit->Text(), QStringLiteral("中文字数"));

    // Refused by a read-only edit, a full one and one that cannot be modified now.
    edit->SetReadOnly(true);
    Commit(w, QStringLiteral("量"));
    edit->SetReadOnly(false);
    // The text is four characters long here, so a limit of 4 leaves no room for another. Setting
    // the limit back to 0 lifts it, so that the next refusal can come only from CanModify.
    edit->SetMaxLength(4);
    Commit(w, QStringLiteral("量"));
    edit->SetMaxLength(0);
    edit->CanModify = false;
    Commit(w, QStringLiteral("量"));
    EXPECT_EQ(edit->Text(), QStringLiteral("中文字数"));

    // A window made read-only alone still hears the characters: its KeyPress may start an
    // edit (as a data-aware edit puts its record into edit mode) and then takes them.
    edit->CanModify = true;
    // Sent as a message, this changes the window's state and leaves the ReadOnly property false.
    // The two checks below pin down that difference.
    edit->Perform(EM_SETREADONLY, 1, 0);
    EXPECT_FALSE(edit->ReadOnly());
    EXPECT_TRUE(edit->WindowReadOnly());
    // Qt directs input methods only to widgets with this attribute. Commit sends its event
    // directly and would not notice it missing, so it is checked on its own.
    EXPECT_TRUE(w->testAttribute(Qt::WA_InputMethodEnabled));
    // The handler clears the read-only state while the character is being processed. For 量 to
    // land, the edit has to test that state after KeyPress and not before it.
    edit->OnKeyPress = [edit](TObject*, TKeyChar&) { edit->Perform(EM_SETREADONLY, 0, 0); };
    Commit(w, QStringLiteral("量"));
    EXPECT_FALSE(edit->WindowReadOnly());
    EXPECT_EQ(edit->Text(), QStringLiteral("中文字数量"));
}

TEST_F(StdCtrls, WindowReadOnlyAndHideSelection)
{
    auto* edit = Place<TEdit>(form, 10, 10, 150, 22);
    auto* other = Place<TEdit>(form, 10, 40, 150, 22);
    ShowActive();
    edit->SetFocus();
    QApplication::processEvents();

    // The window state alone must block typing: "ab" leaves the text empty although ReadOnly still
    // reads false.
    edit->Perform(EM_SETREADONLY, 1, 0);
    QTest::keyClicks(edit->Widget(), "ab");
    EXPECT_EQ(edit->Text(), "");
    EXPECT_FALSE(edit->ReadOnly());
    edit->Perform(EM_SETREADONLY, 0, 0);
    QTest::keyClicks(edit->Widget(), "abcd");
    EXPECT_EQ(edit->Text(), "abcd");
    // The link runs one way. Setting the property also sets the window state, while the message
    // above left the property alone.
    edit->SetReadOnly(true);
    EXPECT_TRUE(edit->WindowReadOnly());
    edit->SetReadOnly(false);

    // The selection outlives the focus; HideSelection decides whether it shows.
    edit->SetSelStart(1);
    // Positions count from zero, so start 1 and length 2 in "abcd" select "bc", the text compared
    // at the end.
    edit->SetSelLength(2);
    other->SetFocus();
    QApplication::processEvents();
    EXPECT_EQ(edit->SelStart(), 1);
    EXPECT_EQ(edit->SelLength(), 2);
    QPalette pal = edit->Widget()->palette();
    // A hidden selection still exists in the widget; it is made invisible by giving the highlight
    // the colour of the background. Comparing these two palette colours therefore shows whether
    // HideSelection is in effect.
    EXPECT_EQ(pal.color(QPalette::Highlight), pal.color(QPalette::Base));
    edit->SetHideSelection(false);
    pal = edit->Widget()->palette();
    EXPECT_NE(pal.color(QPalette::Highlight), pal.color(QPalette::Base));
    edit->SetHideSelection(true);
    // With AutoSelect on, regaining the focus would select the whole text and the final comparison
    // with "bc" would fail.
    edit->SetAutoSelect(false);
    edit->SetFocus();
    QApplication::processEvents();
    pal = edit->Widget()->palette();
    EXPECT_NE(pal.color(QPalette::Highlight), pal.color(QPalette::Base));
    EXPECT_EQ(edit->SelText(), "bc");
}

// Runs the same checks on a single-line and a multi-line descendant, since the margin has to work
// for both kinds of widget. A plain memo then shows that the wrapped text itself keeps out of the
// margin.
TEST_F(StdCtrls, EditDescendantPaintsAndTakesTheMouseInItsMargin)
{
    auto* edit = Place<TButtonEdit<TEdit>>(form, 10, 10, 150, 22);
    // Without a border the client area is as wide as the control. Positions worked out from
    // Width() then hold both in the grabbed picture and for events sent to the client widget.
    edit->SetBorderStyle(bsNone);
    auto* memo = Place<TButtonEdit<TMemo>>(form, 10, 40, 150, 60);
    memo->SetBorderStyle(bsNone);
    auto* plain = Place<TMemo>(form, 10, 110, 150, 60);
    plain->SetBorderStyle(bsNone);
    form->Show();
    QApplication::processEvents();
    // Forty wide characters do not fit into 150 pixels, so the text would run under the button if
    // the edit rectangle did not hold it back.
    const QString longText = QString(40, QChar(u'中'));
    for (TCustomEdit* e : std::initializer_list<TCustomEdit*>{edit, memo}) {
        SCOPED_TRACE(e->MultiLine() ? "memo" : "edit");
        e->SetText(longText);
        // PlaceButton belongs to the template and not to TCustomEdit, so it is called through the
        // concrete pointers rather than through e.
        if (e == edit) edit->PlaceButton();
        else memo->PlaceButton();
        QImage shot = e->Widget()->grab().toImage();
        // For a width of 150 this is x = 142, the middle of the 16-pixel strip that starts at 134.
        // The probe at Width() - 20, x = 130, lies just left of the strip and must not be red.
        const int x = e->Width() - 8;
        EXPECT_EQ(shot.pixelColor(x, e->Height() / 2), QColor(Qt::red));
        EXPECT_NE(shot.pixelColor(e->Width() - 20, 5), QColor(Qt::red));
        QTest::mouseMove(e->ClientWidget(), QPoint(x, 5));
        EXPECT_EQ(e->ClientWidget()->cursor().shape(), Qt::ArrowCursor);
        QTest::mouseClick(e->ClientWidget(), Qt::LeftButton, {}, QPoint(x, 5));
        // Moving back over the text proves that the arrow does not stick: the edit's I-beam has to
        // return once the mouse is left of the margin.
        QTest::mouseMove(e->ClientWidget(), QPoint(10, 5));
        EXPECT_EQ(e->ClientWidget()->cursor().shape(), Qt::IBeamCursor);
    }
    ASSERT_EQ(edit->Presses.size(), 1u);
    EXPECT_EQ(edit->Presses[0].X, edit->Width() - 8);
    ASSERT_EQ(memo->Presses.size(), 1u);
    EXPECT_EQ(memo->Presses[0].X, memo->Width() - 8);

    // The text of a multi-line edit wraps inside its rectangle: its margin stays empty.
    plain->SetText(longText);
    // This memo paints no button, so dark pixels found in its 30-pixel margin could only be text
    // that was not wrapped in time.
    TRect r(0, 0, plain->ClientWidth() - 30, plain->ClientHeight());
    plain->Perform(EM_SETRECTNP, 0, reinterpret_cast<intptr_t>(&r));
    QImage shot = plain->Widget()->grab().toImage();
    int ink = 0, marginInk = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            bool dark = shot.pixelColor(x, y).lightness() < 128;
            ink += dark;
            marginInk += dark && x >= r.Right;
        }
    // Guards the next check: a blank picture would have no ink in the margin either, and would
    // pass without proving anything.
    EXPECT_GT(ink, 100);
    EXPECT_EQ(marginInk, 0);
}

// Drives the list with mouse messages instead of Qt events. The press must take the mouse capture,
// and the release must give it back and leave the item under the point selected.
TEST_F(StdCtrls, ASentMousePressReachesTheListWidget)
{
    auto* list = Place<TListBox>(form, 10, 10, 120, 100);
    for (const char* s : {"one", "two", "three"}) list->Items()->Add(s);
    form->Show();
    QApplication::processEvents();
    TRect item = list->ItemRect(2);
    // Item indexes count from zero, so this is a point just inside "three". The position is packed
    // into one value, x in the low word and y in the high word.
    intptr_t at = MakeLParam(item.Left + 5, item.Top + 2);
    list->Perform(WM_LBUTTONDOWN, MK_LBUTTON, at);
    EXPECT_EQ(Mouse->Capture(), list);
    list->Perform(WM_LBUTTONUP, 0, at);
    EXPECT_EQ(list->ItemIndex(), 2);
    EXPECT_EQ(Mouse->Capture(), nullptr);
}

// Covers typed against assigned text, the line handling of a memo and the validation of a masked
// edit.
TEST_F(StdCtrls, EditsAndMasks)
{
    auto* edit = Place<TEdit>(form, 10, 10, 150, 22);
    int changes = 0;
    edit->OnChange = [&](TObject*) { ++changes; };
    edit->SetMaxLength(5);
    ShowActive();
    edit->SetFocus();
    QApplication::processEvents();
    QTest::keyClicks(edit->Widget(), "1234567");
    EXPECT_EQ(edit->Text(), "12345");
    // Seven keys are sent but the limit of 5 refuses the last two, and a refused key must not fire
    // OnChange. The SetText below does fire it, once for the whole text, which gives 6.
    EXPECT_EQ(changes, 5);
    edit->SetText(QStringLiteral("金额"));
    EXPECT_EQ(changes, 6);
    EXPECT_EQ(static_cast<QLineEdit*>(edit->Widget())->text(), QStringLiteral("金额"));
    edit->SetReadOnly(true);
    QTest::keyClicks(edit->Widget(), "x");
    EXPECT_EQ(edit->Text(), QStringLiteral("金额"));

    auto* memo = Place<TMemo>(form, 10, 40, 150, 80);
    memo->Lines()->Add(QStringLiteral("第一行"));
    memo->Lines()->Add("second");
    // Lines are joined with CR LF and nothing follows the last one. On the way in, a bare LF is
    // accepted as a break too, as the next assignment shows.
    EXPECT_EQ(memo->Text(), QStringLiteral("第一行\r\nsecond"));
    memo->SetText("a\nb\nc");
    EXPECT_EQ(memo->Lines()->Count(), 3);

    // A date mask: literals are kept, incomplete input does not validate.
    auto* mask = Place<TMaskEdit>(form, 10, 130, 150, 22);
    // The eight zeros are required digits, the slashes are literals, the 1 keeps the literals in
    // Text, and the underscore marks an empty place. Typing "202401" leaves two places empty, so
    // validation fails; "31" fills them and gives 2024/01/31.
    mask->SetEditMask("!0000/00/00;1;_");
    mask->SetFocus();
    QApplication::processEvents();
    QTest::keyClicks(mask->Widget(), "202401");
    try {
        mask->ValidateEdit();
        // Reached only if ValidateEdit did not throw. FAIL records the failure and returns from
        // the test; it throws nothing that the catch below could take.
        FAIL();
    } catch (const EDBEditError& e) {
        EXPECT_EQ(e.Message(), "Invalid input value.  Use escape key to abandon changes");
    }
    QTest::keyClicks(mask->Widget(), "31");
    EXPECT_NO_THROW(mask->ValidateEdit());
    EXPECT_EQ(mask->Text(), "2024/01/31");

    // A descendant may report an incomplete text its own way.
    struct TQuietMask : TMaskEdit {
        using TMaskEdit::TMaskEdit;
        int errors = 0;
        // ValidateEdit reports through this method. Because the override counts and does not
        // throw, ValidateEdit returns normally, and errors shows that the incomplete "2024" was
        // reported once.
        void ValidateError() override { ++errors; }
    };
    auto* quiet = new TQuietMask(form);
    quiet->SetParent(form);
    quiet->SetEditMask("!0000/00/00;1;_");
    quiet->SetText("2024");
    EXPECT_NO_THROW(quiet->ValidateEdit());
    EXPECT_EQ(quiet->errors, 1);
}

// Opens the in-place editor of one node three times and ends it by Return, by Return with new text
// and by Escape, counting which event each ending fires.
TEST_F(StdCtrls, TreeViewLabelEditsEndAcceptedOrCancelled)
{
    auto* tree = Place<TTreeView>(form, 0, 0, 300, 200);
    TTreeNode* node = tree->Items()->Add(nullptr, QStringLiteral("节点"));
    std::vector<QString> edited;
    int cancelled = 0;
    tree->OnEdited = [&](TObject*, TTreeNode*, QString& s) { edited.push_back(s); };
    tree->OnCancelEdit = [&](TObject*, TTreeNode* n) {
        EXPECT_EQ(n, node);
        ++cancelled;
    };
    ShowActive();
    // Ends the label editing with text (none: as it was) and key.
    auto endEdit = [&](const QString* text, Qt::Key key) {
        // An ASSERT that fails in here leaves just this lambda and not the test, so the checks
        // after the call still run.
        ASSERT_TRUE(node->EditText());
        QApplication::processEvents();
        // The in-place editor is looked up afresh in each call, after events have been processed,
        // because it is there only while a label is being edited.
        auto* editor = tree->Widget()->findChild<QLineEdit*>();
        ASSERT_NE(editor, nullptr);
        if (text) editor->setText(*text);
        QTest::keyClick(editor, key);
        // Closing the editor can queue further work. These rounds let it run before the caller
        // looks at the node's text and the counters.
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
    };
    endEdit(nullptr, Qt::Key_Return);
    EXPECT_EQ(edited, std::vector<QString>{QStringLiteral("节点")}) << "a label left as it was is accepted too";
    const QString fresh = QStringLiteral("新"), dropped = QStringLiteral("丢");
    endEdit(&fresh, Qt::Key_Return);
    EXPECT_EQ(node->Text(), fresh);
    EXPECT_EQ(cancelled, 0);
    // The editor holds 丢 when Escape arrives. That text has to be dropped: the node keeps 新,
    // OnCancelEdit fires for the first time, and edited stays at its two accepted entries.
    endEdit(&dropped, Qt::Key_Escape);
    EXPECT_EQ(cancelled, 1);
    EXPECT_EQ(node->Text(), fresh);
    EXPECT_EQ(edited.size(), 2u);
}

// Mixes changes made by the user with changes made from code, because the controls differ in
// whether a change from code fires their event.
TEST_F(StdCtrls, ButtonsChecksListsAndLabels)
{
    auto* check = Place<TCheckBox>(form, 10, 10, 100, 20);
    check->SetCaption(QStringLiteral("含税"));
    int clicks = 0;
    check->OnClick = [&](TObject*) { ++clicks; };
    auto* radioA = Place<TRadioButton>(form, 10, 40, 100, 20);
    auto* radioB = Place<TRadioButton>(form, 10, 60, 100, 20);
    auto* combo = Place<TComboBox>(form, 150, 10, 120, 22);
    combo->Items()->Add(QStringLiteral("现金"));
    combo->Items()->Add(QStringLiteral("刷卡"));
    combo->Items()->Add(QStringLiteral("挂账"));
    int comboChanges = 0;
    combo->OnChange = [&](TObject*) { ++comboChanges; };
    auto* list = Place<TListBox>(form, 150, 40, 120, 100);
    for (const char* s : {"one", "two", "three"}) list->Items()->Add(s);
    auto* label = Place<TLabel>(form, 10, 150, 10, 10);
    label->SetAutoSize(true);
    label->SetCaption(QStringLiteral("合计金额"));
    form->Show();
    QApplication::processEvents();

    QTest::mouseClick(check->Widget(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(check->Checked());
    EXPECT_EQ(clicks, 1);
    // A check box fires OnClick for a state set from code as well, so the count rises from 1 to 2
    // here. The combo box further down behaves the other way round for OnChange.
    check->SetState(cbGrayed);
    EXPECT_EQ(check->State(), cbGrayed);
    EXPECT_EQ(clicks, 2);

    // Checked first so that the click on radioB has something to undo. The two buttons exclude
    // each other merely by sharing a parent.
    radioA->SetChecked(true);
    QTest::mouseClick(radioB->Widget(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(radioB->Checked());
    EXPECT_FALSE(radioA->Checked());

    auto* qcombo = static_cast<QComboBox*>(combo->Widget());
    EXPECT_EQ(qcombo->count(), 3);
    // A plain QComboBox makes its first entry current when it is filled. The control must still
    // report that nothing is chosen.
    EXPECT_EQ(combo->ItemIndex(), -1);
    qcombo->setCurrentIndex(1);  // as the user picks it
    EXPECT_EQ(combo->ItemIndex(), 1);
    EXPECT_EQ(combo->Text(), QStringLiteral("刷卡"));
    EXPECT_EQ(comboChanges, 1);
    combo->SetItemIndex(2);  // from code: no OnChange
    EXPECT_EQ(comboChanges, 1);

    list->SetItemIndex(2);
    EXPECT_EQ(list->ItemIndex(), 2);
    list->Items()->Delete(0);
    EXPECT_EQ(list->Items()->Count(), 2);

    // A one-pixel bitmap serves just to get a canvas for measuring text. AutoSize must have
    // replaced the 10 by 10 pixels given to Place with the exact extent of the caption.
    TBitmap probe(1, 1);
    EXPECT_EQ(label->Width(), probe.Canvas()->TextWidth(QStringLiteral("合计金额")));
    EXPECT_EQ(label->Height(), probe.Canvas()->TextHeight(QStringLiteral("合计金额")));

    // Speed buttons of one group: one down at a time.
    auto* b1 = Place<TSpeedButton>(form, 300, 10, 25, 25);
    auto* b2 = Place<TSpeedButton>(form, 330, 10, 25, 25);
    // A shared index other than 0 makes the two buttons a group whose members stay down. With
    // index 0 a speed button springs back after the click and the checks on Down would mean
    // nothing.
    b1->SetGroupIndex(1);
    b2->SetGroupIndex(1);
    b1->SetDown(true);
    QTest::mouseClick(b2->ClientWidget(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(b2->Down());
    EXPECT_FALSE(b1->Down());
}

// Checks the layout of the bar's panels and that their text is drawn, then page switching by mouse
// with a handler that can refuse it.
TEST_F(StdCtrls, StatusBarAndPageControl)
{
    // Placed without bounds because the bar aligns itself to the bottom of the form. The sum of
    // Top and Height below confirms that it ends at the form's client edge.
    auto* bar = new TStatusBar(form);
    bar->SetParent(form);
    // The third panel asks for 50 pixels but is stretched to the right end of the bar, so only the
    // first two widths could be relied on.
    for (int w : {100, 150, 50}) bar->Panels()->Add()->SetWidth(w);
    bar->Panels()->Items(0)->SetText(QStringLiteral("操作员：张三"));
    bar->Panels()->Items(1)->SetText(QStringLiteral("门店：总部"));
    form->Show();
    QApplication::processEvents();
    EXPECT_EQ(bar->Align(), alBottom);
    EXPECT_EQ(bar->Top() + bar->Height(), form->ClientHeight());
    EXPECT_EQ(bar->PanelRect(0).Left, 0);
    EXPECT_EQ(bar->PanelRect(0).Width(), 100);
    // Compared with "at least" because a gap may lie between two panels.
    EXPECT_GE(bar->PanelRect(1).Left, bar->PanelRect(0).Right);
    EXPECT_EQ(bar->PanelRect(2).Right, bar->ClientWidth());  // the last panel reaches the edge
    QImage shot = bar->Widget()->grab().toImage();
    TRect first = bar->PanelRect(0);
    // Counts dark pixels within the first panel, two pixels in from its left and right ends to
    // keep the borders out. More than 20 of them mean that the caption was really painted.
    int ink = 0;
    for (int y = first.Top; y < first.Bottom; ++y)
        for (int x = first.Left + 2; x < first.Right - 2; ++x) ink += shot.pixelColor(x, y).lightness() < 100;
    EXPECT_GT(ink, 20);

    auto* pages = Place<TPageControl>(form, 0, 0, 300, 200);
    TTabSheet* sheets[3];
    for (int i = 0; i < 3; ++i) {
        // The form owns the sheet, while SetPageControl makes it a page. The first sheet to join
        // becomes the active one without being chosen, as checked below.
        sheets[i] = new TTabSheet(form);
        sheets[i]->SetPageControl(pages);
        sheets[i]->SetCaption(QStringLiteral("页%1").arg(i));
    }
    EXPECT_EQ(pages->PageCount(), 3);
    EXPECT_EQ(pages->ActivePage(), sheets[0]);
    bool allow = false;
    int changes = 0;
    // OnChanging answers through its reference parameter. With allow false the first click must
    // change nothing and fire no OnChange; with allow true the same click succeeds, so changes is
    // 1 after two clicks.
    pages->OnChanging = [&](TObject*, bool& ok) { ok = allow; };
    pages->OnChange = [&](TObject*) { ++changes; };
    // Lets the tabs be laid out before TabRect is asked where the third one is.
    QApplication::processEvents();
    TRect tab = pages->TabRect(2);
    QTest::mouseClick(pages->ClientWidget(), Qt::LeftButton, {}, QPoint(tab.Left + 5, tab.Top + 5));
    EXPECT_EQ(pages->ActivePage(), sheets[0]);
    allow = true;
    QTest::mouseClick(pages->ClientWidget(), Qt::LeftButton, {}, QPoint(tab.Left + 5, tab.Top + 5));
    EXPECT_EQ(pages->ActivePage(), sheets[2]);
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(sheets[2]->Visible());
    EXPECT_FALSE(sheets[0]->Visible());
    EXPECT_EQ(pages->IndexOfTabAt(tab.Left + 5, tab.Top + 5), 2);
}

// Looks at each control from both sides, through its own items and through the QTreeWidget behind
// it, so that the two cannot drift apart unnoticed.
TEST_F(StdCtrls, ListAndTreeViews)
{
    auto* view = Place<TListView>(form, 0, 0, 300, 200);
    view->AddColumn(QStringLiteral("编码"), 80);
    view->AddColumn(QStringLiteral("名称"), 120);
    for (int i = 0; i < 3; ++i) {
        TListItem* item = view->Items()->Add();
        // The caption goes into the first column and the sub-item into the second. For i = 1 the
        // row reads 101 and 商品1, which is why text(1) of the second Qt item is compared with 商品1.
        item->SetCaption(QStringLiteral("%1").arg(100 + i));
        item->SubItems()->Add(QStringLiteral("商品%1").arg(i));
    }
    auto* tree = Place<TTreeView>(form, 0, 210, 300, 200);
    TTreeNode* root = tree->Items()->Add(nullptr, QStringLiteral("全部"));
    TTreeNode* a = tree->Items()->AddChild(root, QStringLiteral("食品"));
    TTreeNode* b = tree->Items()->AddChild(root, QStringLiteral("日用品"));
    tree->Items()->AddChild(a, QStringLiteral("饮料"));
    std::vector<QString> changed;
    tree->OnChange = [&](TObject*, TTreeNode* n) { changed.push_back(n->Text()); };
    // Refuses exactly one node, b, so that one allowed and one refused selection can be compared.
    tree->OnChanging = [&](TObject*, TTreeNode* n, bool& allow) { allow = n != b; };
    form->Show();
    QApplication::processEvents();

    auto* qview = static_cast<QTreeWidget*>(view->Widget());
    ASSERT_EQ(qview->topLevelItemCount(), 3);
    EXPECT_EQ(qview->topLevelItem(1)->text(1), QStringLiteral("商品1"));
    view->Items()->Items(1)->SetSelected(true);
    EXPECT_EQ(view->Selected(), view->Items()->Items(1));
    EXPECT_EQ(view->ItemIndex(), 1);
    // Deleting the first item has to move the rest up in both the item list and the Qt widget, so
    // 101 is then found at index 0.
    view->Items()->Delete(0);
    EXPECT_EQ(qview->topLevelItemCount(), 2);
    EXPECT_EQ(view->Items()->Items(0)->Caption(), "101");

    // The tree's count takes in nodes at every depth, here the root, its two children and one
    // grandchild. Levels start at 0 for the root, which puts a at 1.
    EXPECT_EQ(tree->Items()->Count(), 4);
    EXPECT_EQ(a->Level(), 1);
    EXPECT_EQ(a->Count(), 1);
    tree->SetSelected(a);
    tree->SetSelected(b);  // refused by OnChanging
    EXPECT_EQ(tree->Selected(), a);
    // A refused selection leaves no trace: OnChange ran for 食品 and not for 日用品.
    EXPECT_EQ(changed, std::vector<QString>{QStringLiteral("食品")});
    tree->FullExpand();
    QApplication::processEvents();
    // The node under a point is the one drawn there.
    auto* qtree = static_cast<QTreeWidget*>(tree->Widget());
    QRect r = qtree->visualItemRect(qtree->topLevelItem(0)->child(1));
    // visualItemRect answers in viewport coordinates, while GetNodeAt expects those of the whole
    // control, so the point is mapped first. The tree was expanded beforehand because a node in a
    // closed branch has no place on screen.
    QPoint inView = qtree->viewport()->mapTo(qtree, r.center());
    EXPECT_EQ(tree->GetNodeAt(inView.x(), inView.y()), b);
    // Deleting a takes its child along, so four nodes become two. Since a was the selected node,
    // the selection ends up empty and does not move to a neighbour.
    tree->Items()->Delete(a);
    EXPECT_EQ(tree->Items()->Count(), 2);
    EXPECT_EQ(tree->Selected(), nullptr);
}

// Judges most options by counting pixels of one exact colour in a part of the tree, and the others
// by asking the tree directly. The options are switched on one after another and several stay on,
// so the order of the blocks matters.
TEST_F(StdCtrls, TreeViewLinesSelectionHotTrackingExpandingAndTooltips)
{
    auto* tree = Place<TTreeView>(form, 0, 0, 200, 150);
    auto* other = Place<TEdit>(form, 220, 0, 100, 22);
    TTreeNode* root = tree->Items()->Add(nullptr, QStringLiteral("全部"));
    TTreeNode* food = tree->Items()->AddChild(root, QStringLiteral("食品"));
    tree->Items()->AddChild(food, QStringLiteral("饮料"));
    TTreeNode* goods = tree->Items()->AddChild(root, QStringLiteral("日用品"));
    TTreeNode* towel = tree->Items()->AddChild(goods, QStringLiteral("毛巾"));
    TTreeNode* wide = tree->Items()->AddChild(root, QStringLiteral("名称很长很长很长很长很长的商品类别"));
    ShowActive();
    tree->FullExpand();
    tree->SetFocus();
    QApplication::processEvents();
    auto* qtree = static_cast<QTreeWidget*>(tree->Widget());
    QWidget* vp = qtree->viewport();
    // Evaluated anew on each call, because opening and closing branches moves the rows. The result
    // is in viewport coordinates, the same as in the pictures that count takes.
    auto rowOf = [&](TTreeNode* n) { return qtree->visualItemRect(n->QtItem()); };
    // Grabs a fresh picture each time and counts exact matches only. The x range is clipped to the
    // picture because the row of a long caption can reach past its edge.
    auto count = [&](const QRect& area, const QColor& color) {
        QImage shot = vp->grab().toImage();
        int n = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = std::max(0, area.left()); x <= std::min(shot.width() - 1, area.right()); ++x) n += shot.pixelColor(x, y) == color;
        return n;
    };
    const QColor gray = ToQColor(clGray);
    // The strip from the left edge of the viewport to where the node's own content begins, which
    // is where the connecting lines run.
    auto indentOf = [&](TTreeNode* n) { return QRect(0, rowOf(n).top(), rowOf(n).left(), rowOf(n).height()); };

    // Dotted lines in the indent of a leaf, only with ShowLines.
    EXPECT_GT(count(indentOf(towel), gray), 5);
    tree->SetShowLines(false);
    EXPECT_EQ(count(indentOf(towel), gray), 0);

    // The selection behind the text alone, or across the row; hidden without the focus.
    const QColor highlight = qtree->palette().color(QPalette::Active, QPalette::Highlight);
    tree->SetSelected(food);
    const QRect foodRow = rowOf(food);
    // The last 20 pixels of the row, beyond the short caption of food. Highlighting the text alone
    // leaves this area untouched, while RowSelect must fill it completely, hence the comparison
    // with width times height.
    const QRect rowEnd(vp->width() - 20, foodRow.top(), 20, foodRow.height());
    EXPECT_GT(count(foodRow, highlight), 50);
    EXPECT_EQ(count(rowEnd, highlight), 0);
    tree->SetRowSelect(true);
    EXPECT_EQ(count(rowEnd, highlight), rowEnd.width() * rowEnd.height());
    tree->SetRowSelect(false);
    // Without the focus a visible selection uses the palette's inactive highlight colour. None of
    // it may show while HideSelection is on, and turning the option off must bring it back.
    other->SetFocus();
    QApplication::processEvents();
    const QColor inactive = qtree->palette().color(QPalette::Inactive, QPalette::Highlight);
    EXPECT_EQ(count(foodRow, inactive), 0);
    tree->SetHideSelection(false);
    EXPECT_GT(count(foodRow, inactive), 50);

    // The node under the mouse is underlined in the hot colour, with the hand cursor.
    tree->SetHotTrack(true);
    const QRect goodsRow = rowOf(goods);
    QTest::mouseMove(vp, QPoint(goodsRow.left() + 10, goodsRow.center().y()));
    EXPECT_EQ(tree->HotNode(), goods);
    EXPECT_GT(count(goodsRow, ToQColor(clHotLight)), 10);
    EXPECT_EQ(vp->cursor().shape(), Qt::PointingHandCursor);
    // A point in the bottom right corner, off the nodes, so that leaving goods has to clear the
    // hot node.
    QTest::mouseMove(vp, QPoint(vp->width() - 5, vp->height() - 5));
    EXPECT_EQ(tree->HotNode(), nullptr);

    // Choosing a node expands it and collapses the branch left.
    tree->SetAutoExpand(true);
    // Clears the selection and closes both branches, so that each click below is a real change and
    // any branch found open was opened by it.
    tree->SetSelected(nullptr);
    food->Collapse(false);
    goods->Collapse(false);
    QApplication::processEvents();
    QTest::mouseClick(vp, Qt::LeftButton, {}, QPoint(rowOf(food).left() + 8, rowOf(food).center().y()));
    EXPECT_EQ(tree->Selected(), food);
    EXPECT_TRUE(food->Expanded());
    QTest::mouseClick(vp, Qt::LeftButton, {}, QPoint(rowOf(goods).left() + 8, rowOf(goods).center().y()));
    EXPECT_TRUE(goods->Expanded());
    EXPECT_FALSE(food->Expanded());
    // Choosing goods closes food, its sibling, but must not close root, since the newly chosen
    // node lies under it.
    EXPECT_TRUE(root->Expanded());

    // A node the tree cuts off shows whole in a tooltip.
    QApplication::processEvents();
    const QRect wideRow = rowOf(wide);
    // The caption is wider than the 200-pixel tree, so it is returned in full. The short caption
    // of goods fits, and the answer there is empty.
    EXPECT_EQ(tree->ToolTipAt(wideRow.left() + 5, wideRow.center().y()), wide->Text());
    EXPECT_EQ(tree->ToolTipAt(rowOf(goods).left() + 5, rowOf(goods).center().y()), "");
    const QPoint at(wideRow.left() + 5, wideRow.center().y());
    // Sent to the viewport, which is where Qt's item views receive their tooltip requests, with
    // the same point given in local and in global coordinates.
    QHelpEvent help(QEvent::ToolTip, at, vp->mapToGlobal(at));
    QApplication::sendEvent(vp, &help);
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), wide->Text());
    // Tooltip text is shared by the whole application, so it is taken down before the test goes
    // on.
    QToolTip::hideText();
    tree->SetToolTips(false);
    EXPECT_EQ(tree->ToolTipAt(at.x(), at.y()), "");
}

TEST_F(StdCtrls, ListBoxIntegralHeightAndOwnerDrawnItems)
{
    // As a drop-down pick list sizes itself: whole items of 11 pixels, less the 4 pixels of
    // border given, show.
    auto* pick = Place<TListBox>(form, 10, 10, 120, 10);
    for (int i = 0; i < 9; ++i) pick->Items()->Add(QStringLiteral("项目%1").arg(i));
    pick->SetItemHeight(11);
    pick->SetIntegralHeight(true);
    // Asks for 65 pixels. Less 4 for the border that leaves 61, room for five whole items of 11,
    // so the list shrinks to 5 * 11 + 4 = 59 and the viewport to 55.
    pick->SetHeight(5 * 11 + 4 + 6);
    form->Show();
    QApplication::processEvents();
    auto* qpick = static_cast<QListWidget*>(pick->Widget());
    EXPECT_EQ(pick->Height(), 5 * 11 + 4);
    EXPECT_EQ(qpick->viewport()->height(), 5 * 11);
    EXPECT_EQ(pick->ItemRect(1).Top, 11);
    EXPECT_EQ(pick->ItemRect(1).Height(), 11);

    // Owner-drawn: the handler draws each item with the colours of its state set.
    auto* list = Place<TListBox>(form, 150, 10, 120, 120);
    for (const char* t : {"one", "two", "three"}) list->Items()->Add(t);
    list->SetStyle(lbOwnerDrawFixed);
    list->SetItemHeight(20);
    std::vector<std::pair<int, TOwnerDrawState>> drawn;
    list->OnDrawItem = [&](TWinControl* c, int index, const TRect& r, TOwnerDrawState state) {
        drawn.emplace_back(index, state);
        TCanvas* canvas = static_cast<TCustomListBox*>(c)->Canvas();
        // For a selected item the brush is left as the list prepared it, so FillRect paints the
        // highlight colour. Setting a colour here regardless would break the check on item 2
        // below.
        if (!state.Contains(odSelected)) canvas->Brush()->SetColor(index == 1 ? clLime : clWindow);
        canvas->FillRect(r);
    };
    // Selected before the grab, because it is the painting for the grab that calls the handler and
    // fills drawn.
    list->SetItemIndex(2);
    QImage shot = list->ClientWidget()->grab().toImage();
    // With items 20 pixels high, y = 30 falls into item 1, which the handler paints lime, and y =
    // 50 into item 2, the selected one.
    EXPECT_EQ(shot.pixelColor(50, 30), QColor(Qt::green));
    EXPECT_EQ(shot.pixelColor(50, 50), ToQColor(clHighlight));
    auto selected = std::find_if(drawn.begin(), drawn.end(), [](auto& d) { return d.first == 2; });
    ASSERT_NE(selected, drawn.end());
    EXPECT_TRUE(selected->second.Contains(odSelected));
    EXPECT_EQ(list->ItemRect(1).Height(), 20);

    // Variable heights come from OnMeasureItem.
    list->SetStyle(lbOwnerDrawVariable);
    // Gives heights of 10, 20, 30 and 40, so item 3 starts at 10 + 20 + 30 = 60.
    list->OnMeasureItem = [](TWinControl*, int index, int& height) { height = 10 * (index + 1); };
    list->Items()->Add("four");
    QApplication::processEvents();
    EXPECT_EQ(list->ItemRect(0).Height(), 10);
    EXPECT_EQ(list->ItemRect(2).Height(), 30);
    EXPECT_EQ(list->ItemRect(3).Top, 60);
}

TEST_F(StdCtrls, MonthCalendarRangeAndColours)
{
    auto* cal = Place<TMonthCalendar>(form, 0, 0, 260, 200);
    cal->SetDate(QDate(2007, 10, 15));
    cal->SetMinDate(QDate(2007, 10, 10));
    cal->SetMaxDate(QDate(2007, 10, 20));
    form->Show();
    QApplication::processEvents();
    auto* qcal = static_cast<QCalendarWidget*>(cal->Widget());
    EXPECT_EQ(qcal->minimumDate(), QDate(2007, 10, 10));
    EXPECT_EQ(qcal->maximumDate(), QDate(2007, 10, 20));
    // Dates outside the range are moved to its nearer end and not refused: 1 November becomes 20
    // October, and 1 September becomes 10 October.
    cal->SetDate(QDate(2007, 11, 1));
    EXPECT_EQ(cal->Date(), QDate(2007, 10, 20));
    cal->SetDate(QDate(2007, 9, 1));
    EXPECT_EQ(cal->Date(), QDate(2007, 10, 10));
    // An invalid QDate stands for no limit. The same 1 September that was just moved is then
    // accepted as it is.
    cal->SetMinDate(QDate());  // open at the start
    cal->SetDate(QDate(2007, 9, 1));
    EXPECT_EQ(cal->Date(), QDate(2007, 9, 1));

    // The colours reach the month, its title and the days of the months around it.
    cal->CalColors()->SetMonthBackColor(clYellow);
    cal->CalColors()->SetTitleBackColor(clRed);
    cal->CalColors()->SetTrailingTextColor(clFuchsia);
    QImage shot = qcal->grab().toImage();
    // Qt gives the inner widgets of its calendar these object names. They are looked up by name,
    // so the ASSERT stops the test before a missing one is used.
    auto* bar = qcal->findChild<QWidget*>(QStringLiteral("qt_calendar_navigationbar"));
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(shot.pixelColor(bar->mapTo(qcal, QPoint(2, 2))), QColor(Qt::red));
    auto* view = qcal->findChild<QTableView*>(QStringLiteral("qt_calendar_calendarview"));
    ASSERT_NE(view, nullptr);
    // A cell in the middle of the grid belongs to the shown month. The pixel next to its corner is
    // read because the digits stand nearer the centre.
    const QRect cell = view->visualRect(view->model()->index(3, 3));
    EXPECT_EQ(shot.pixelColor(view->viewport()->mapTo(qcal, cell.topLeft() + QPoint(1, 1))), QColor(Qt::yellow));
    // The calendar draws the days of neighbouring months in the disabled text colour, so this is
    // the palette entry that TrailingTextColor has to reach.
    EXPECT_EQ(view->palette().color(QPalette::Disabled, QPalette::Text), QColor(Qt::magenta));
    TMonthCalColors copy;
    copy.Assign(*cal->CalColors());
    EXPECT_EQ(copy.MonthBackColor(), clYellow);
}

TEST_F(StdCtrls, MonthCalendarTakesClicksOnDaysAndItsButtons)
{
    auto* cal = Place<TMonthCalendar>(form, 0, 0, 260, 200);
    cal->SetDate(QDate(2007, 10, 15));
    int clicks = 0;
    cal->OnClick = [&](TObject*) {
        ++clicks;
        EXPECT_EQ(cal->Date(), QDate(2007, 10, 17)) << "the day is chosen before the click";
    };
    form->Show();
    QApplication::processEvents();
    auto* qcal = static_cast<QCalendarWidget*>(cal->Widget());
    auto* view = qcal->findChild<QTableView*>(QStringLiteral("qt_calendar_calendarview"));
    QModelIndex day17;
    // Row 0 holds the names of the weekdays, so the search for the day starts at row 1. It ends
    // with the first row that contains 17.
    for (int r = 1; r < 7 && !day17.isValid(); ++r)
        for (int c = 0; c < 7; ++c)
            if (view->model()->index(r, c).data().toInt() == 17 && r < 5) day17 = view->model()->index(r, c);
    ASSERT_TRUE(day17.isValid());
    const QPoint at = view->viewport()->mapTo(qcal, view->visualRect(day17).center());
    // The click goes to the native window and not to the day view, so Qt finds the widget under
    // the point itself, as it does for a real mouse. If the calendar has no window handle of its
    // own, that of the top-level window is used.
    QTest::mouseClick(qcal->windowHandle() ? qcal->windowHandle() : qcal->window()->windowHandle(), Qt::LeftButton, {},
                      qcal->mapTo(qcal->window(), at));
    EXPECT_EQ(cal->Date(), QDate(2007, 10, 17));
    EXPECT_EQ(clicks, 1);
    // The handler insists on the 17th and counts clicks, so it is removed before the button for
    // the next month is tried.
    cal->OnClick = {};
    QWidget* next = qcal->findChild<QWidget*>(QStringLiteral("qt_calendar_nextmonth"));
    QTest::mouseClick(qcal->window()->windowHandle(), Qt::LeftButton, {}, next->mapTo(qcal->window(), next->rect().center()));
    EXPECT_EQ(qcal->monthShown(), 11);
}

TEST_F(StdCtrls, EditBorderIsSunkenOrWithoutCtl3DAFlatLine)
{
    auto* sunken = Place<TEdit>(form, 10, 10, 100, 24);
    auto* flat = Place<TEdit>(form, 10, 40, 100, 24);
    flat->SetCtl3D(false);
    auto* none = Place<TEdit>(form, 10, 70, 100, 24);
    none->SetBorderStyle(bsNone);
    // Exists only to hold the focus, so that the three edits are drawn in their unfocused state.
    auto* focus = Place<TButton>(form, 200, 10, 60, 24);
    form->Show();
    QApplication::setActiveWindow(form->Widget());
    // Widget focus takes effect only in an active window, so the test waits for activation before
    // it moves the focus.
    ASSERT_TRUE(QTest::qWaitForWindowActive(form->Widget()));
    focus->SetFocus();
    QApplication::processEvents();
    auto pixel = [](TControl* c, int x, int y) { return c->Widget()->grab().toImage().pixelColor(x, y); };
    const QColor frame = ToQColor(clWindowFrame), background = ToQColor(clWindow);
    EXPECT_EQ(pixel(flat, 0, 12), frame);
    EXPECT_EQ(pixel(flat, 50, 23), frame);
    // x = 0 is the frame and x = 1 already the background, so the flat line is one pixel thick.
    // The probe at y = 23 above is the bottom row of an edit 24 pixels high.
    EXPECT_EQ(pixel(flat, 1, 12), background);
    EXPECT_NE(pixel(sunken, 0, 12), background);
    // The sunken edge is only required to be neither background nor the flat frame colour; its
    // exact shade is left open.
    EXPECT_NE(pixel(sunken, 0, 12), frame);
    EXPECT_EQ(pixel(none, 0, 12), background);
}

// Sends the usual key combinations to the Qt widget and checks that each one arrives at the
// control as one clipboard message, with the matching effect on the text.
TEST_F(StdCtrls, ClipboardKeysTravelAsTheEditsClipboardMessages)
{
    auto* edit = Place<uitest::TRecorder<TEdit, WM_CUT>>(form, 10, 10, 150, 22);
    form->Show();
    QApplication::setActiveWindow(form->Widget());
    ASSERT_TRUE(QTest::qWaitForWindowActive(form->Widget()));
    edit->SetFocus();
    edit->SetText("abc");
    edit->SelectAll();
    QWidget* w = edit->Widget();
    QTest::keyClick(w, Qt::Key_C, Qt::ControlModifier);
    QTest::keyClick(w, Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(edit->Text(), "");
    QTest::keyClick(w, Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(w, Qt::Key_Insert, Qt::ShiftModifier);
    // The cut left "abc" on the clipboard, and two pastes make "abcabc". If the Qt widget also
    // pasted by itself, besides handling the message, the text would be longer.
    EXPECT_EQ(edit->Text(), "abcabc") << "each paste once";
    edit->SelectAll();
    QTest::keyClick(w, Qt::Key_Delete, Qt::ShiftModifier);
    EXPECT_EQ(edit->Text(), "");
    const std::vector<uint32_t> expected{WM_COPY, WM_CUT, WM_PASTE, WM_PASTE, WM_CUT};
    std::vector<uint32_t> clipboard;
    // WM_CUT, WM_COPY, WM_PASTE, WM_CLEAR and WM_UNDO have consecutive values, so one range test
    // picks them out of everything recorded.
    for (uint32_t m : edit->Seen)
        if (m >= WM_CUT && m <= WM_UNDO) clipboard.push_back(m);
    EXPECT_EQ(clipboard, expected);

    // A control that refuses the message keeps its text.
    auto* guarded = Place<TNoPaste>(form, 10, 40, 150, 22);
    guarded->SetFocus();
    // The clipboard still holds "abcabc" from the last cut, so the empty text shows a refused
    // paste and not an empty clipboard.
    QTest::keyClick(guarded->Widget(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(guarded->Text(), "");
}

// The edit's own context menu sends the messages its short-cuts send, so a control's rules on
// those messages hold for it too, and offers its items by the window's state.
TEST_F(StdCtrls, TheEditsContextMenuSendsTheClipboardMessages)
{
    auto* edit = Place<uitest::TRecorder<TEdit, WM_CUT>>(form, 10, 10, 150, 22);
    ShowActive();
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Paste is offered only when there is something to paste, so the clipboard is filled before
    // the menu is opened.
    clipboard->setText(QStringLiteral("xy"));
    edit->SetText("abc");
    edit->SetFocus();
    edit->SelectAll();
    // Undo is off because text set from code leaves nothing to take back, and Select All is off
    // because everything is selected already.
    EXPECT_EQ(uitest::RightClickMenu(edit), (QStringList{"撤消(U) (off)", "-", "剪切(T)", "复制(C)", "粘贴(P)", "删除(D)", "-",
                                                         "全选(A) (off)"}));

    struct Step {
        const char* choice;
        QString text;
        uint32_t message;  // 0: none of the clipboard messages
    };
    // The steps depend on their order, since each starts from the text and selection the one
    // before left. Cutting empties the edit, undo restores "abc", selecting all prepares the copy,
    // and deleting makes room for the paste.
    const Step steps[] = {
        {"剪切(T)", "", WM_CUT},       {"撤消(U)", "abc", WM_UNDO}, {"全选(A)", "abc", 0},   {"复制(C)", "abc", WM_COPY},
        {"删除(D)", "", WM_CLEAR},     {"粘贴(P)", "abc", WM_PASTE},  // what 复制 put there
    };
    for (const Step& step : steps) {
        // Cleared before each choice, so that the messages compared below belong to this step
        // alone.
        edit->Seen.clear();
        uitest::RightClickMenu(edit, QString::fromUtf8(step.choice));
        EXPECT_EQ(edit->Text(), step.text) << step.choice;
        std::vector<uint32_t> clipboardMessages;
        for (uint32_t m : edit->Seen)
            if (m >= WM_CUT && m <= WM_UNDO) clipboardMessages.push_back(m);
        EXPECT_EQ(clipboardMessages, step.message ? std::vector<uint32_t>{step.message} : std::vector<uint32_t>{}) << step.choice;
        // Select All sends none of the clipboard messages and leaves the text alone, so its effect
        // is read from the selection length.
        if (QString::fromUtf8(step.choice) == QStringLiteral("全选(A)")) {
            EXPECT_EQ(edit->SelLength(), 3);
        }
    }

    // A read-only window offers copying only.
    edit->SetReadOnly(true);
    // The paste left no selection behind, and without one Copy would be off as well. The clipboard
    // still holds text, so Paste is off because of the read-only state alone.
    edit->SelectAll();
    EXPECT_EQ(uitest::RightClickMenu(edit), (QStringList{"撤消(U) (off)", "-", "剪切(T) (off)", "复制(C)", "粘贴(P) (off)", "删除(D) (off)",
                                                         "-", "全选(A) (off)"}));

    // A control that refuses the message keeps its text, from the menu as from the keys.
    auto* guarded = Place<TNoPaste>(form, 10, 40, 150, 22);
    guarded->SetText("12");
    guarded->SetFocus();
    uitest::RightClickMenu(guarded, QStringLiteral("粘贴(P)"));
    EXPECT_EQ(guarded->Text(), "12");

    // A control's own PopupMenu comes instead.
    auto* own = new TPopupMenu(form);
    auto* item = new TMenuItem(own);
    item->SetCaption(QStringLiteral("自己的"));
    own->Items()->Add(item);
    guarded->SetPopupMenu(own);
    // The list holds the one item of the assigned menu, so the edit's own entries are replaced and
    // not added to.
    EXPECT_EQ(uitest::RightClickMenu(guarded), QStringList{"自己的"});
}

// The data-aware combo box's looks and the data-aware float and integer spin edits.
#include <QLineEdit>

#include "ControlFormTest.h"
#include "controls/ZevDBCtrls.h"
#include "platform/ui/WinGdi.h"

using namespace vcl;
using namespace controls;
using ctltest::Pixels;
using ctltest::Rgb;

// Data-aware spin edits and a combo box are placed on a form over a one-row client dataset, driven
// by key presses, step calls and focus changes, and checked through their text, the dataset state,
// beeps and pixels. The fixture fills the row before any editor binds to it, so each test starts
// from QTY 7, PRICE 2.5 and UNIT 箱. An edit moves the dataset from browse to edit state, leaving
// the control settles its text, and Post then carries that text into the field.
class DBEditors : public ctltest::FormTest {
protected:
    void SetUp() override
    {
        FormTest::SetUp();
        TClientDataSet& ds = *t.DataSet;
        ds.FieldDefs().Add("ID", ftInteger);
        ds.FieldDefs().Add("QTY", ftInteger);
        ds.FieldDefs().Add("PRICE", ftFloat);
        ds.FieldDefs().Add("UNIT", ftString, 10);
        ds.CreateDataSet();
        ds.AppendRecord({1, 7, 2.5, "箱"});
        ds.First();
        // Plain edit with no data link, set low on the form so it doesn't overlap the editors; it
        // exists only to take the focus.
        other = Place<TEdit>(10, 250, 100, 24);
    }
    void Leave()
    {
        other->SetFocus();
        // Focus changes can leave events queued, so they are run here before the caller reads the
        // settled text.
        QApplication::processEvents();
    }

    ctltest::TestTable t;
    TEdit* other = nullptr;
};

TEST_F(DBEditors, IntegerSpinClampsAnEmptyTextToTheBoundsOnLeaving)
{
    auto* e = Place<TZevDBSpinEditInteger>(10, 10, 120, 26);
    e->SetDataSource(t.Source.get());
    e->SetDataField("QTY");
    // The range 5 to 10 contains the stored 7, so binding shows the field's value unchanged.
    e->SetMinValue(5);
    e->SetMaxValue(10);
    ShowActive();
    EXPECT_EQ(e->Text(), "7");
    e->SetFocus();
    e->SelectAll();
    QTest::keyClick(e->Widget(), Qt::Key_Delete);
    EXPECT_EQ(t.DataSet->State(), dsEdit);
    Leave();
    EXPECT_EQ(e->Text(), "5") << "the empty text reads as 0, clamped";
    t.DataSet->Post();
    EXPECT_EQ(t.DataSet->FieldByName("QTY")->AsInteger(), 5) << "the post writes the clamped text";

    e->SetFocus();
    e->SelectAll();
    // 25 lies above the maximum, so leaving cuts it to 10 and Post stores 10.
    QTest::keyClicks(e->Widget(), "25");
    Leave();
    EXPECT_EQ(e->Text(), "10");
    t.DataSet->Post();
    EXPECT_EQ(t.DataSet->FieldByName("QTY")->AsInteger(), 10);

    // Without bounds an empty text stays empty; a text that is no number reads as MinValue.
    e->SetMinValue(0);
    // Minimum and maximum both at 0 mean no range at all, not a range holding only 0.
    e->SetMaxValue(0);
    e->SetFocus();
    e->SelectAll();
    QTest::keyClick(e->Widget(), Qt::Key_Delete);
    Leave();
    EXPECT_EQ(e->Text(), "");
    e->SetText("x");
    EXPECT_EQ(e->Value(), 0);
}

TEST_F(DBEditors, StepsPutTheDatasetIntoEditModeAndAReadOnlyLinkBeeps)
{
    auto* f = Place<TZevDBSpinEditFloat>(10, 10, 120, 26);
    f->SetDataSource(t.Source.get());
    f->SetDataField("PRICE");
    ShowActive();
    EXPECT_EQ(f->Text(), "2.5");
    // One step is 0.5 here: 2.5 goes up to 3, and the Down key brings it back, so Post writes the
    // value the row began with.
    f->UpClick(f);
    EXPECT_EQ(t.DataSet->State(), dsEdit);
    EXPECT_EQ(f->Text(), "3");
    QTest::keyClick(f->Widget(), Qt::Key_Down);
    EXPECT_EQ(f->Text(), "2.5");
    t.DataSet->Post();
    EXPECT_DOUBLE_EQ(t.DataSet->FieldByName("PRICE")->AsFloat(), 2.5);

    f->SetReadOnly(true);
    // The beep counter runs on across calls, so the checks compare against this starting value:
    // each refused step adds one.
    const unsigned beeps = win::BeepCount();
    f->UpClick(f);
    f->DownClick(f);
    EXPECT_EQ(win::BeepCount(), beeps + 2);
    EXPECT_EQ(f->Text(), "2.5");
    EXPECT_EQ(t.DataSet->State(), dsBrowse);
    // Paste is refused while read-only.
    f->Perform(WM_PASTE, 0, 0);
    EXPECT_EQ(t.DataSet->State(), dsBrowse);
    f->SetReadOnly(false);
    // The editor itself is writable again, so this refusal can come only from the field.
    t.DataSet->FieldByName("PRICE")->SetReadOnly(true);
    f->UpClick(f);
    EXPECT_EQ(win::BeepCount(), beeps + 3) << "a read-only field too";
}

TEST_F(DBEditors, ButtonPlacesAndTheTextRectangle)
{
    auto* f = Place<TZevDBSpinEditFloat>(10, 10, 120, 30);
    auto* i = Place<TZevDBSpinEditInteger>(10, 50, 120, 30);
    ShowActive();
    const int bw = f->SpinButton()->Width();
    // Expected rectangles derive from the real button width within a 120 by 30 edit. The
    // bottom-line style sets the button flush right; the others leave 5 pixels beside it. A height
    // of 24 is 30 less 3 above and below.
    for (auto [style, bounds] : {std::pair{csNormal, Bounds(120 - bw - 5, 2, bw, 22)}, std::pair{csBottomLine, Bounds(120 - bw, 3, bw, 24)},
                                 std::pair{csFlat, Bounds(120 - bw - 5, 3, bw, 24)}, std::pair{csNone, Bounds(120 - bw - 5, 3, bw, 24)}}) {
        for (TZevMaskEdit* e : std::initializer_list<TZevMaskEdit*>{f, i}) {
            e->SetEditStyle(style);
            // Going to 31 and back gives a real size change after each style switch, so the button
            // is laid out under the new style at the height the rectangles assume.
            e->SetHeight(31);
            e->SetHeight(30);
        }
        EXPECT_EQ(f->SpinButton()->BoundsRect(), bounds) << style;
        EXPECT_EQ(i->SpinButton()->BoundsRect(), bounds) << style << " (integer: by the style too)";
    }
    // The float edit's text takes the whole width without its button.
    auto* line = dynamic_cast<QLineEdit*>(f->Widget());
    ASSERT_NE(line, nullptr);
    // The loop ended on csNone, so this margin is for that style: the button's width plus 3.
    EXPECT_EQ(line->textMargins().right(), bw + 3);
    f->SetHideButton(true);
    line = dynamic_cast<QLineEdit*>(f->Widget());
    EXPECT_EQ(line->textMargins().right(), 0);
}

TEST_F(DBEditors, ComboBoxShowsTheFieldWithTheEditLooks)
{
    auto* c = Place<TZevDBComboBox>(10, 10, 120, 24);
    c->SetStyle(csDropDownList);
    c->SetColor(clWhite);
    c->Items()->Add(QString::fromUtf8("个"));
    c->Items()->Add(QString::fromUtf8("箱"));
    c->SetDataSource(t.Source.get());
    c->SetDataField("UNIT");
    ShowActive();
    // Moves the focus off the combo box so that the pixels show its unfocused look.
    other->SetFocus();
    // The field's 箱 is the second item, and indexes count from 0.
    EXPECT_EQ(c->ItemIndex(), 1);
    const int w = c->Width(), h = c->Height();
    c->SetEditStyle(csFlat);
    c->Invalidate();
    const QImage flat = Pixels(c);
    c->SetEditStyle(csNone);
    c->Invalidate();
    EXPECT_EQ(Pixels(c), flat);
    EXPECT_EQ(flat.pixelColor(0, h / 2), Rgb(clWhite));
    c->SetEditStyle(csBottomLine);
    c->SetBottomLineColor(clRed);
    const QImage line = Pixels(c);
    EXPECT_EQ(line.pixelColor(0, h - 1), Rgb(clRed));
    EXPECT_EQ(line.pixelColor(w - 2, h - 1), Rgb(clRed));
    // The line stops one pixel short of the right edge: at width 120, x 118 is red and x 119 stays
    // white.
    EXPECT_EQ(line.pixelColor(w - 1, h - 1), Rgb(clWhite));
}

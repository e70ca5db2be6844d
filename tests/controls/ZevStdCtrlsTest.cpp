// The masked edit's border looks, Enter as Tab and OnCharChange; the combo box's looks; the
// label's and the image's hover; the page control's captions; the float and integer spin
// edits with the flat spin button.
#include <QClipboard>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <climits>

#include "ControlFormTest.h"
#include "controls/ZevStdCtrls.h"
#include "platform/ui/FlatStyle.h"
#include "platform/ui/WinGdi.h"

using namespace vcl;
using namespace controls;
using ctltest::Pixels;
using ctltest::Rgb;

namespace {

// Clicks a point of a control's client area with the left button.
void ClickAt(TControl* c, QPoint p) { QTest::mouseClick(c->ClientWidget(), Qt::LeftButton, {}, p); }

// The flat spin button's halves.
QPoint UpperHalf(TControl* b) { return QPoint(b->Width() / 2, 2); }
// Height() - 3 is the third row from the bottom, as y = 2 is the third from the top, so neither
// point sits on an edge row. In a button 24 high the lower point is y = 21.
QPoint LowerHalf(TControl* b) { return QPoint(b->Width() / 2, b->Height() - 3); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// TZevMaskEdit

using MaskEdit = ctltest::FormTest;

// One edit is taken through the styles in a single run, so each check also shows that the previous
// style's pixels are gone. Column 0 at half height stands for the border, row h - 1 for the bottom
// line. The row above it must stay background, which keeps the line one pixel thick.
TEST_F(MaskEdit, EachEditStyleShowsItsBorderAndBottomLine)
{
    auto* e = Place<TZevMaskEdit>(10, 10, 120, 24);
    auto* other = Place<TEdit>(10, 60, 120, 24);  // holds the focus, so no caret or focus frame
    ShowActive();
    other->SetFocus();
    const QColor background = Rgb(clWindow);
    const int h = e->Height();

    // A new edit keeps the sunken border: neither the background nor the flat frame's colour.
    QImage img = Pixels(e);
    EXPECT_NE(img.pixelColor(0, h / 2), background);
    EXPECT_NE(img.pixelColor(0, h / 2), Rgb(clWindowFrame));
    // Kept for the comparison at the end. That one covers the whole image, so text, focus and size
    // have to be the same then as they are here.
    const QImage normal = img;

    // The colour is set before the style that draws it, so it has to survive the switch.
    e->SetBottomLineColor(clRed);
    e->SetEditStyle(csBottomLine);
    img = Pixels(e);
    EXPECT_EQ(img.pixelColor(0, h / 2), background) << "no border";
    EXPECT_EQ(img.pixelColor(e->Width() / 2, h - 1), Rgb(clRed)) << "the line on the last client row";
    // The edit's line reaches the last column, while the combo box's line further down stops one
    // pixel short of it.
    EXPECT_EQ(img.pixelColor(e->Width() - 1, h - 1), Rgb(clRed));
    EXPECT_EQ(img.pixelColor(e->Width() / 2, h - 2), background);
    // Redrawn after every paint.
    e->Repaint();
    EXPECT_EQ(Pixels(e).pixelColor(e->Width() / 2, h - 1), Rgb(clRed));

    e->SetEditStyle(csNone);
    img = Pixels(e);
    EXPECT_EQ(img.pixelColor(e->Width() / 2, h - 1), background) << "the line is painted over";
    EXPECT_EQ(img.pixelColor(0, h / 2), background);

    e->SetEditStyle(csFlat);
    img = Pixels(e);
    EXPECT_EQ(img.pixelColor(0, h / 2), Rgb(clWindowFrame)) << "a flat one-pixel frame";
    EXPECT_EQ(img.pixelColor(1, h / 2), background);
    // The colour is only kept under another style...
    e->SetBottomLineColor(clBlue);
    // Under csFlat the row h - 1 is the lower side of the frame, so the frame's colour is expected
    // here and blue would mean that the line is still drawn.
    EXPECT_EQ(Pixels(e).pixelColor(e->Width() / 2, h - 1), Rgb(clWindowFrame));
    // ...and used when the bottom line comes.
    e->SetEditStyle(csBottomLine);
    EXPECT_EQ(Pixels(e).pixelColor(e->Width() / 2, h - 1), Rgb(clBlue));

    e->SetEditStyle(csNormal);
    EXPECT_EQ(Pixels(e), normal) << "the sunken border is back";
}

// The log fixes the order: the key-down handler still sees the focus in e1, then the character
// arrives there, and after that e1 is left. The events are processed before the focus is checked,
// so that a move posted by the key has run by then.
TEST_F(MaskEdit, EnterMovesTheFocusAfterTheKeyDownEvent)
{
    auto* e1 = Place<TZevMaskEdit>(10, 10, 120, 24);
    auto* e2 = Place<TZevMaskEdit>(10, 40, 120, 24);
    ShowActive();
    std::vector<std::string> log;
    // Noting the focus at the time of the event is what tells the orders apart: a move made before
    // the handler ran would be logged as "keydown elsewhere".
    e1->OnKeyDown = [&](TObject*, TKey& key, TShiftState) {
        if (key == VK_RETURN) log.push_back(e1->Focused() ? "keydown in e1" : "keydown elsewhere");
    };
    e1->OnKeyPress = [&](TObject*, TKeyChar& key) {
        if (key == 13) log.push_back("enter reached e1");
    };
    e1->OnExit = [&](TObject*) { log.push_back("e1 left"); };

    e1->SetFocus();
    QTest::keyClick(e1->Widget(), Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_TRUE(e2->Focused());
    EXPECT_EQ(log, (std::vector<std::string>{"keydown in e1", "enter reached e1", "e1 left"}));

    // A handler that zeroed the key keeps the focus.
    e1->SetFocus();
    // The key is passed by reference, so setting it to 0 swallows Enter for whatever follows the
    // handler.
    e1->OnKeyDown = [](TObject*, TKey& key, TShiftState) {
        if (key == VK_RETURN) key = 0;
    };
    QTest::keyClick(e1->Widget(), Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_TRUE(e1->Focused());

    // So does an edit without EnterAsTab.
    e1->OnKeyDown = {};
    // The zeroing handler is removed first, otherwise it would keep the focus in e1 by itself and
    // the check would say nothing about EnterAsTab.
    e1->SetEnterAsTab(false);
    QTest::keyClick(e1->Widget(), Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_TRUE(e1->Focused());
}

TEST_F(MaskEdit, EnterOnAFormWithADefaultButtonClicksItThenMovesTheFocus)
{
    auto* e1 = Place<TZevMaskEdit>(10, 10, 120, 24);
    auto* e2 = Place<TZevMaskEdit>(10, 40, 120, 24);
    auto* ok = Place<TButton>(10, 80, 80, 26);
    ok->SetDefault(true);
    ShowActive();
    std::vector<std::string> log;
    // The click notes where the focus is while it runs. "clicked from e1" before "e2 entered"
    // therefore shows that the button acts before the focus moves.
    ok->OnClick = [&](TObject*) { log.push_back(e1->Focused() ? "clicked from e1" : "clicked elsewhere"); };
    e2->OnEnter = [&](TObject*) { log.push_back("e2 entered"); };

    e1->SetFocus();
    QTest::keyClick(e1->Widget(), Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_TRUE(e2->Focused());
    EXPECT_EQ(log, (std::vector<std::string>{"clicked from e1", "e2 entered"}));

    // Without EnterAsTab the button takes Enter and the focus stays.
    log.clear();
    // Going back to e1 adds nothing to the cleared log, as only e2's OnEnter and the button's
    // OnClick write to it.
    e1->SetFocus();
    e1->SetEnterAsTab(false);
    QTest::keyClick(e1->Widget(), Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_TRUE(e1->Focused());
    EXPECT_EQ(log, std::vector<std::string>{"clicked from e1"});
}

// Characters are reported as they arrive. Delete sends none, so its change is reported on the
// key's release, which is why the press and the release are sent separately and counted after
// each.
TEST_F(MaskEdit, OnCharChangeFollowsCharactersAndTheReleaseOfDelete)
{
    auto* e = Place<TZevMaskEdit>(10, 10, 120, 24);
    ShowActive();
    e->SetFocus();
    int changes = 0;
    e->OnCharChange = [&](TObject* sender) {
        EXPECT_EQ(sender, e);
        ++changes;
    };
    QTest::keyClicks(e->Widget(), "ab");
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(e->Text(), "ab");

    changes = 0;
    // With the caret in front of "ab", Delete has the "a" to remove and leaves "b".
    e->SetSelStart(0);
    QTest::keyPress(e->Widget(), Qt::Key_Delete);
    EXPECT_EQ(changes, 0) << "Delete brings no character";
    QTest::keyRelease(e->Widget(), Qt::Key_Delete);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(e->Text(), "b");

    changes = 0;
    // The caret goes behind the remaining "b". Backspace does bring a character, and keyClick
    // includes the release, so a count of 1 also shows that this release adds no second report.
    e->SetSelStart(1);
    QTest::keyClick(e->Widget(), Qt::Key_Backspace);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(e->Text(), "");
}

// ---------------------------------------------------------------------------------------------
// TZevComboBox

using ZevComboBox = ctltest::FormTest;

TEST_F(ZevComboBox, FlatAndNoneLookAlikeAndTheBottomLineSpansAllButTheLastPixel)
{
    auto* c = Place<TZevComboBox>(10, 10, 120, 24);
    c->SetStyle(csDropDownList);
    c->SetColor(clWhite);
    auto* other = Place<TEdit>(10, 60, 120, 24);
    ShowActive();
    other->SetFocus();
    const int w = c->Width(), h = c->Height();

    const QImage normal = Pixels(c);
    c->SetEditStyle(csFlat);
    // The test asks for the redraw itself after a change of style and does not rely on the setter
    // for it. The colour setter below needs no such call.
    c->Invalidate();
    const QImage flat = Pixels(c);
    c->SetEditStyle(csNone);
    c->Invalidate();
    const QImage none = Pixels(c);
    EXPECT_EQ(flat, none);
    EXPECT_NE(flat, normal);
    // The border band is painted in the control's colour.
    for (QPoint p : {QPoint(0, h / 2), QPoint(1, h / 2), QPoint(w / 2, 0), QPoint(w / 2, 1), QPoint(w - 1, h / 2), QPoint(w / 2, h - 1)})
        EXPECT_EQ(flat.pixelColor(p), Rgb(clWhite)) << p.x() << "," << p.y();

    c->SetEditStyle(csBottomLine);
    c->SetBottomLineColor(clRed);  // invalidates
    const QImage line = Pixels(c);
    // With a width of 120 the line covers columns 0 to 118, and column 119 keeps the control's
    // white. The row above must be white too, so the line is one pixel high.
    EXPECT_EQ(line.pixelColor(0, h - 1), Rgb(clRed));
    EXPECT_EQ(line.pixelColor(w - 2, h - 1), Rgb(clRed));
    EXPECT_EQ(line.pixelColor(w - 1, h - 1), Rgb(clWhite));
    EXPECT_EQ(line.pixelColor(w / 2, h - 2), Rgb(clWhite));
}

// ---------------------------------------------------------------------------------------------
// TZevLabel, TZevImage, TZevPageControl

using SmallControls = ctltest::FormTest;

TEST_F(SmallControls, LabelLooksLikeALinkUnderTheMouse)
{
    auto* l = Place<TZevLabel>(10, 10, 80, 16);
    l->SetCaption("link");
    // Green is neither of the hover's colours, blue on entering and black on leaving, so each
    // check can pass only through a change the label made itself.
    l->Font()->SetColor(clGreen);
    ShowActive();
    EXPECT_EQ(l->Cursor(), crHandPoint);
    // The message is sent straight to the label, so the result does not depend on where the real
    // mouse pointer is.
    l->Perform(CM_MOUSEENTER, 0, 0);
    EXPECT_EQ(l->Font()->Color(), clBlue);
    EXPECT_TRUE(l->Font()->Style().Contains(fsUnderline));
    l->Perform(CM_MOUSELEAVE, 0, 0);
    EXPECT_EQ(l->Font()->Color(), clBlack) << "the designed colour is not kept";
    EXPECT_FALSE(l->Font()->Style().Contains(fsUnderline));
}

TEST_F(SmallControls, ImageSwapsPicturesAndPopsItsMenuBeforeOnClick)
{
    auto* img = Place<TZevImage>(10, 10, 60, 60);
    // Three plain bitmaps in different colours, so a single pixel tells which picture is showing.
    TBitmap shown(8, 8), enter(8, 8), leave(8, 8);
    shown.Canvas()->Brush()->SetColor(clGreen);
    shown.Canvas()->FillRect(TRect(0, 0, 8, 8));
    enter.Canvas()->Brush()->SetColor(clYellow);
    enter.Canvas()->FillRect(TRect(0, 0, 8, 8));
    leave.Canvas()->Brush()->SetColor(clNavy);
    leave.Canvas()->FillRect(TRect(0, 0, 8, 8));
    img->Picture()->SetGraphic(&shown);
    ShowActive();
    // The static cast holds only while the picture contains a TBitmap, which is the case for each
    // picture this test assigns.
    auto pictureColor = [&] { return static_cast<TBitmap*>(img->Picture()->Graphic())->Image().pixelColor(1, 1); };

    // Empty pictures leave the shown one.
    img->Perform(CM_MOUSEENTER, 0, 0);
    img->Perform(CM_MOUSELEAVE, 0, 0);
    EXPECT_EQ(pictureColor(), Rgb(clGreen));

    TPicture p;
    // The same TPicture is filled twice and handed to both setters. They must copy it: if the
    // image kept a reference, the second SetGraphic would turn the enter picture navy as well, and
    // the yellow expected below would fail.
    p.SetGraphic(&enter);
    img->SetMouseEnterPicture(p);
    p.SetGraphic(&leave);
    img->SetMouseLeavePicture(p);
    img->Perform(CM_MOUSEENTER, 0, 0);
    EXPECT_EQ(pictureColor(), Rgb(clYellow));
    EXPECT_NE(img->Picture()->Graphic(), img->MouseEnterPicture()->Graphic()) << "copied, not adopted";

    // Without a menu a click only fires OnClick; with one the menu comes first, showing the
    // leave picture.
    std::vector<std::string> log;
    img->OnClick = [&](TObject*) { log.push_back("click"); };
    ClickAt(img, QPoint(5, 5));
    EXPECT_EQ(log, std::vector<std::string>{"click"});
    auto* menu = new TPopupMenu(form);
    // OnPopup runs in the middle of the click, so this check sees the picture as it is while the
    // menu comes up and not after the click has ended.
    menu->OnPopup = [&](TObject*) {
        EXPECT_EQ(pictureColor(), Rgb(clNavy));
        log.push_back("menu");
    };
    img->SetDropMenu(menu);
    // Puts the yellow enter picture up first, so the navy seen in OnPopup can come only from the
    // click's own switch to the leave picture.
    img->Perform(CM_MOUSEENTER, 0, 0);
    log.clear();
    ClickAt(img, QPoint(5, 5));
    EXPECT_EQ(log, (std::vector<std::string>{"menu", "click"}));
    // Freeing the menu must clear the image's reference to it. Otherwise the PopupDropMenu call
    // below would work on a destroyed object.
    Free(menu);
    EXPECT_EQ(img->DropMenu(), nullptr);
    img->PopupDropMenu();  // nothing without a menu
}

TEST_F(SmallControls, ImageDrawsARedCross)
{
    auto* img = Place<TZevImage>(10, 10, 100, 100);
    ShowActive();
    img->DrawClosed();
    const QImage& pixels = static_cast<TBitmap*>(img->Picture()->Graphic())->Image();
    // Both strokes, 5 pixels wide: (10,5)-(80,70) in 255 and (80,5)-(10,70) in 254.
    EXPECT_EQ(pixels.pixelColor(24, 18), QColor(255, 0, 0));
    // Both probes lie on a stroke's centre line. From (10,5) to (80,70), 14 columns further is 14
    // * 65 / 70 = 13 rows lower, which gives (24,18); the other stroke mirrors this to (66,18).
    // The slightly different reds tell the strokes apart, and (50,90) is below both, where the
    // white ground shows.
    EXPECT_EQ(pixels.pixelColor(66, 18), QColor(254, 0, 0));
    EXPECT_EQ(pixels.pixelColor(50, 90), QColor(Qt::white));
}

TEST_F(SmallControls, OwnerDrawnPageControlWritesTheCaptions)
{
    // Counts the dark pixels of a rectangle whose Right and Bottom are exclusive. The grey limit
    // of 80 lets softened glyph edges go uncounted, so the callers compare with a rough number and
    // not with an exact one.
    auto darkPixels = [](const QImage& img, const TRect& r) {
        int n = 0;
        for (int y = r.Top; y < r.Bottom; ++y)
            for (int x = r.Left; x < r.Right; ++x)
                if (qGray(img.pixel(x, y)) < 80) ++n;
        return n;
    };
    // Both page controls get the same size, captions and owner drawing, so a rectangle measured on
    // one fits the other. Only the position differs: the second is moved to 170, below the first
    // one's end at 10 + 150 = 160.
    auto build = [&](TPageControl* pc) {
        pc->SetParent(form);
        pc->SetBounds(10, 10, 300, 150);
        for (const char* caption : {"甲乙", "丙丁"}) {
            auto* sheet = new TTabSheet(form);
            sheet->SetPageControl(pc);
            sheet->SetCaption(caption);
        }
        pc->SetOwnerDraw(true);
    };
    auto* plain = new TPageControl(form);
    build(plain);
    auto* zev = new TZevPageControl(form);
    build(zev);
    zev->SetTop(170);
    ShowActive();
    int drawn = 0;
    zev->OnDrawTab = [&](TPageControl*, int, const TRect&, bool) { ++drawn; };
    zev->Invalidate();
    const QImage own = Pixels(zev);
    // Two tabs need at least two calls; more are accepted, since the control may be painted more
    // than once.
    EXPECT_GE(drawn, 2) << "the inherited drawing runs first";
    for (int i = 0; i < 2; ++i) {
        const TRect tab = zev->TabRect(i);
        // The caption is looked for in a strip 24 wide, starting 5 pixels into the tab and cut at
        // the tab's right edge. The rows 5 to 16 count from the top of the control, not from the
        // tab's Top.
        const TRect text(tab.Left + 5, 5, std::min(tab.Right, tab.Left + 5 + 24), 5 + 12);
        EXPECT_GT(darkPixels(own, text), 10) << "caption of tab " << i;
        EXPECT_EQ(darkPixels(Pixels(plain), text), 0) << "an owner-drawn tab of the library has no caption";
    }
}

// ---------------------------------------------------------------------------------------------
// TZevSpinEditFloat, TZevSpinEditInteger

using FlatSpinEdits = ctltest::FormTest;

TEST_F(FlatSpinEdits, CharacterFilterWeighsSignsAndPointsAgainstCaretAndSelection)
{
    auto* f = Place<TZevSpinEditFloat>(10, 10, 120, 24);
    auto* i = Place<TZevSpinEditInteger>(10, 40, 120, 24);
    ShowActive();
    // One typed character against a given text, caret and selection. The last two fields say
    // whether the float and the integer edit accept it; a refused character has to leave the text
    // alone and beep once.
    struct Case {
        const char* text;
        int selStart, selLength;
        char key;
        bool editorEnabled;
        bool floatTakes, integerTakes;
    };
    const Case cases[] = {
        {"123", 1, 0, '-', true, false, false},   // a sign in the middle
        {"123", 0, 0, '-', true, true, true},     // at the start
        {"", 0, 0, '+', true, true, true},        // into an empty text
        {"-12", 0, 1, '-', true, true, true},     // over a selection that starts at 0
        {"-12", 0, 0, '-', true, false, false},   // a second sign, nothing selected
        {"-12", 1, 1, '+', true, false, false},   // a selection that does not start at 0
        {"1.5", 3, 0, '.', true, false, false},   // a second point
        {"1.5", 1, 1, '.', true, true, false},    // replacing the point
        {"1.5", 0, 2, '.', true, true, false},    // a selection holding the point
        {"15", 1, 0, '.', true, true, false},     // the first point
        {"15", 1, 0, ',', true, false, false},    // not the locale's separator
        {"15", 2, 0, '7', true, true, true},      // digits
        {"15", 2, 0, 'x', true, false, false},    // letters
        {"15", 2, 0, '7', false, false, false},   // nothing printable without the editor
        {"", 0, 0, '-', false, false, false},
    };
    for (const Case& c : cases) {
        // Each case runs on both edits, and the comparison with f picks the column of the table
        // that applies.
        for (TCustomZevFlatSpinEdit* e : std::initializer_list<TCustomZevFlatSpinEdit*>{f, i}) {
            const bool takes = e == f ? c.floatTakes : c.integerTakes;
            e->SetEditorEnabled(c.editorEnabled);
            e->SetText(c.text);
            e->SetFocus();
            // Caret and selection come last, because setting the text or taking the focus can
            // change them. The start goes before the length, as setting SelStart drops a
            // selection.
            e->SetSelStart(c.selStart);
            e->SetSelLength(c.selLength);
            const unsigned beeps = win::BeepCount();
            QTest::keyClick(e->Widget(), c.key);
            QString expected = QString(c.text);
            // A length of 0 makes this an insertion: "123" with '-' at 0 becomes "-123". With a
            // selection it replaces: "1.5" with the first two characters selected and '.' typed
            // becomes ".5".
            if (takes) expected.replace(c.selStart, c.selLength, QChar(c.key));
            EXPECT_EQ(e->Text(), expected) << (e == f ? "float " : "integer ") << c.text << " " << c.key;
            // Some accepted keys leave the text as it was, such as '-' typed over the sign of
            // "-12" or '.' over the point of "1.5". There the beep count alone tells acceptance
            // from refusal.
            EXPECT_EQ(win::BeepCount() - beeps, takes ? 0u : 1u) << c.text << " " << c.key;
        }
    }
    // Backspace goes only with the editor.
    for (TCustomZevFlatSpinEdit* e : std::initializer_list<TCustomZevFlatSpinEdit*>{f, i}) {
        e->SetText("12");
        e->SetSelStart(2);
        // The refused Backspace must leave the caret behind the "2" too, as the second one removes
        // that digit without the caret being set again.
        e->SetEditorEnabled(false);
        QTest::keyClick(e->Widget(), Qt::Key_Backspace);
        EXPECT_EQ(e->Text(), "12");
        e->SetEditorEnabled(true);
        QTest::keyClick(e->Widget(), Qt::Key_Backspace);
        EXPECT_EQ(e->Text(), "1");
    }
}

TEST_F(FlatSpinEdits, FloatTextIsReadBackWhateverItsFormat)
{
    auto* f = Place<TZevSpinEditFloat>(10, 10, 160, 24);
    // The minimum differs from 0 so that the two fallbacks can be told apart: an empty text reads
    // as 0, an unreadable one as MinValue. Reading does not clamp, since -1234.5 is expected
    // although it lies below -7.
    f->SetMinValue(-7);
    f->SetMaxValue(1e9);
    const std::pair<const char*, double> reads[] = {
        {"(1,234.50)", -1234.5},
        {"1,234.50", 1234.5},
        {"\xEF\xBF\xA5-1,234.50", -1234.5},  // the currency string
        {" 12 ", 12},
        {"", 0},
        {"abc", -7},  // MinValue
        {"1.2.3", -7},
    };
    for (auto [text, value] : reads) {
        f->SetText(text);
        EXPECT_DOUBLE_EQ(f->Value(), value) << text;
    }

    // Each format writes what Value reads back.
    f->SetMinValue(0);
    // Equal bounds switch the limits off. With the old minimum of -7 still set, -1234.5 would be
    // out of range when it is written.
    f->SetMaxValue(0);
    const std::pair<TFloatFormat, const char*> formats[] = {
        {ffGeneral, "-1234.5"},
        {ffExponent, "-1.23450000E+03"},
        {ffFixed, "-1234.50"},
        {ffNumber, "-1,234.50"},
        {ffCurrency, "\xEF\xBF\xA5-1,234.50"},
    };
    for (auto [format, text] : formats) {
        // The format is set before the value, so the text is written in the format under test and
        // then read back from it.
        f->SetFloatFormat(format);
        f->SetValue(-1234.5);
        EXPECT_EQ(f->Text(), QString::fromUtf8(text)) << format;
        EXPECT_DOUBLE_EQ(f->Value(), -1234.5) << format;
    }
    // Changing the format, the digits or the precision writes the value again.
    f->SetFloatFormat(ffFixed);
    f->SetDigits(3);
    EXPECT_EQ(f->Text(), "-1234.500");
    f->SetFloatFormat(ffGeneral);
    // 1234.5 has four digits before the point, more than the precision of 3, so the general format
    // changes to the exponent form and keeps 1.23.
    f->SetPrecision(3);
    EXPECT_EQ(f->Text(), "-1.23E003");
}

TEST_F(FlatSpinEdits, LeavingRepairsThePointAndClamps)
{
    auto* f = Place<TZevSpinEditFloat>(10, 10, 120, 24);
    auto* i = Place<TZevSpinEditInteger>(10, 40, 120, 24);
    auto* other = Place<TEdit>(10, 70, 120, 24);
    ShowActive();
    // Types nothing: SetText bypasses the key filter, so texts out of range can be planted. Moving
    // the focus to the plain edit then triggers the repair, and the text is read after that.
    auto leave = [&](TWinControl* e, const char* text) {
        e->SetFocus();
        e->SetText(text);
        other->SetFocus();
        return e->Text();
    };
    EXPECT_EQ(leave(f, ".5"), "0.5");
    EXPECT_EQ(leave(f, "-.5"), "-0.5");
    // The zero goes between sign and point, and the plus sign is kept.
    EXPECT_EQ(leave(f, "+.5"), "+0.5");
    EXPECT_EQ(leave(f, "25"), "25") << "no bounds while MinValue = MaxValue";
    f->SetMinValue(1);
    f->SetMaxValue(10);
    EXPECT_EQ(leave(f, "25"), "10");
    EXPECT_EQ(leave(f, "7.5"), "7.5") << "a value inside is left as typed";
    i->SetMinValue(1);
    i->SetMaxValue(10);
    EXPECT_EQ(leave(i, "25"), "10");
    EXPECT_EQ(leave(i, "-3"), "1");
    EXPECT_EQ(leave(i, "5"), "5");
}

TEST_F(FlatSpinEdits, StepsByIncrementBothWaysWithButtonsAndKeys)
{
    auto* f = Place<TZevSpinEditFloat>(10, 10, 120, 24);
    auto* i = Place<TZevSpinEditInteger>(10, 40, 120, 24);
    ShowActive();
    struct Step {
        double increment;
        double start, up, down;
    };
    // Up once, down twice and up once more by key returns to the start. For {0.5, 2}: 2.5, then 2
    // and 1.5, then 2 again. The last row crosses zero both ways: -3 + 5 = 2, and 2 - 10 = -8.
    for (const Step& s : {Step{1, 100, 101, 99}, Step{0.5, 2, 2.5, 1.5}, Step{5, -3, 2, -8}}) {
        f->SetIncrement(s.increment);
        f->SetValue(s.start);
        ClickAt(f->SpinButton(), UpperHalf(f->SpinButton()));
        EXPECT_DOUBLE_EQ(f->Value(), s.up) << s.increment;
        ClickAt(f->SpinButton(), LowerHalf(f->SpinButton()));
        ClickAt(f->SpinButton(), LowerHalf(f->SpinButton()));
        EXPECT_DOUBLE_EQ(f->Value(), s.down) << s.increment;
        f->SetFocus();
        QTest::keyClick(f->Widget(), Qt::Key_Up);
        EXPECT_DOUBLE_EQ(f->Value(), s.start) << s.increment;
    }
    // The fractional row is left out, since the cast to int would turn its increment into 0. Here
    // the button steps up and the keys step down, the reverse of the float edit's last step.
    for (const Step& s : {Step{1, 100, 101, 99}, Step{5, -3, 2, -8}}) {
        i->SetIncrement(static_cast<int>(s.increment));
        i->SetValue(static_cast<int>(s.start));
        ClickAt(i->SpinButton(), UpperHalf(i->SpinButton()));
        EXPECT_EQ(i->Value(), s.up);
        i->SetFocus();
        QTest::keyClick(i->Widget(), Qt::Key_Down);
        QTest::keyClick(i->Widget(), Qt::Key_Down);
        EXPECT_EQ(i->Value(), s.down);
    }
    // At a bound the step stays there.
    i->SetMinValue(1);
    i->SetMaxValue(10);
    i->SetValue(10);
    i->UpClick(i);
    EXPECT_EQ(i->Text(), "10");
    // Integer steps never wrap around.
    i->SetMinValue(0);
    i->SetMaxValue(0);
    i->SetIncrement(10);
    // INT_MAX - 3 plus 10 does not fit an int, so the step has to stop at INT_MAX. The bounds are
    // off here, leaving the type's own range as the limit; the downward step mirrors this at
    // INT_MIN.
    i->SetValue(INT_MAX - 3);
    i->UpClick(i);
    EXPECT_EQ(i->Value(), INT_MAX);
    i->SetValue(INT_MIN + 3);
    i->DownClick(i);
    EXPECT_EQ(i->Value(), INT_MIN);
}

TEST_F(FlatSpinEdits, ReadOnlyBeepsAndEditorEnabledLeavesTheButtons)
{
    auto* i = Place<TZevSpinEditInteger>(10, 40, 120, 24);
    ShowActive();
    i->SetValue(5);
    i->SetReadOnly(true);
    // Taken before both attempts: the click on the button and the Down key are each refused with
    // one beep, hence the difference of 2.
    const unsigned beeps = win::BeepCount();
    ClickAt(i->SpinButton(), UpperHalf(i->SpinButton()));
    i->SetFocus();
    QTest::keyClick(i->Widget(), Qt::Key_Down);
    EXPECT_EQ(i->Value(), 5);
    EXPECT_EQ(win::BeepCount() - beeps, 2u);

    // Without the editor nothing can be typed, cut or pasted; the steps still work.
    i->SetReadOnly(false);
    i->SetEditorEnabled(false);
    // Digits that the integer filter would accept, so a refusal comes from EditorEnabled and not
    // from the content. The same clipboard text is pasted successfully at the end of the test.
    QApplication::clipboard()->setText("77");
    i->SelectAll();
    i->Perform(WM_PASTE, 0, 0);
    i->Perform(WM_CUT, 0, 0);
    // The keyboard ways to the same commands: Ctrl+V and Shift+Insert paste, Shift+Delete cuts.
    // The whole text is selected, so one that got through would show in it.
    QTest::keyClick(i->Widget(), Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(i->Widget(), Qt::Key_Insert, Qt::ShiftModifier);
    QTest::keyClick(i->Widget(), Qt::Key_Delete, Qt::ShiftModifier);
    EXPECT_EQ(i->Text(), "5");
    QTest::keyClick(i->Widget(), Qt::Key_Up);
    EXPECT_EQ(i->Value(), 6);
    i->SetEditorEnabled(true);
    i->SelectAll();
    i->Perform(WM_PASTE, 0, 0);
    EXPECT_EQ(i->Text(), "77");
}

TEST_F(FlatSpinEdits, TheMenusCutAndPasteFollowEditorEnabledAsTheKeysDo)
{
    auto* i = Place<TZevSpinEditInteger>(10, 40, 120, 24);
    ShowActive();
    i->SetText("12");
    i->SetFocus();
    // Serves as a marker: a cut that went through would replace it with "12", which the check
    // after the loop would notice.
    QApplication::clipboard()->setText("abc");
    i->SetEditorEnabled(false);
    // The menu entries for paste and cut, in that order; they are picked by their displayed text,
    // so they must match it exactly.
    for (const char* choice : {"粘贴(P)", "剪切(T)"}) {
        i->SelectAll();
        uitest::RightClickMenu(i, QString::fromUtf8(choice));
        EXPECT_EQ(i->Text(), "12") << choice;
    }
    EXPECT_EQ(QApplication::clipboard()->text(), "abc") << "nothing was cut";
    i->SetEditorEnabled(true);
    i->SelectAll();
    uitest::RightClickMenu(i, QStringLiteral("剪切(T)"));
    EXPECT_EQ(i->Text(), "");
    uitest::RightClickMenu(i, QStringLiteral("撤消(U)"));
    EXPECT_EQ(i->Text(), "12");
    // The cut above has put "12" on the clipboard, so another text is needed to tell a paste from
    // an undo.
    QApplication::clipboard()->setText("34");
    i->SelectAll();
    uitest::RightClickMenu(i, QStringLiteral("粘贴(P)"));
    EXPECT_EQ(i->Text(), "34");
}

TEST_F(FlatSpinEdits, EnterBeepsInTheFilterYetMovesTheFocus)
{
    auto* i = Place<TZevSpinEditInteger>(10, 10, 120, 24);
    auto* next = Place<TEdit>(10, 40, 120, 24);
    ShowActive();
    i->SetFocus();
    const unsigned beeps = win::BeepCount();
    // Enter's character is none the filter accepts, so it beeps once. The focus moves all the
    // same, which means that a refusal by the filter must not cancel the move.
    QTest::keyClick(i->Widget(), Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_EQ(win::BeepCount() - beeps, 1u);
    EXPECT_TRUE(next->Focused());
}

TEST_F(FlatSpinEdits, HeldHalfRepeatsByTheTimersIntervalsOneClickPerTick)
{
    auto* i = Place<TZevSpinEditInteger>(10, 10, 120, 30);
    ShowActive();
    i->SetValue(0);
    TFlatSpinButton* b = i->SpinButton();
    QWidget* w = b->ClientWidget();
    QTest::mousePress(w, Qt::LeftButton, {}, UpperHalf(b));
    // An assertion that ends the test, because the lines below use the timer through this pointer.
    ASSERT_NE(b->RepeatTimer(), nullptr);
    EXPECT_TRUE(b->RepeatTimer()->Enabled());
    EXPECT_EQ(b->RepeatTimer()->Interval(), 400u);
    EXPECT_EQ(i->Value(), 0) << "the press itself does not step";
    EXPECT_TRUE(i->Focused()) << "the press focuses the edit";

    int ticks = 0;
    // The timer's own handler is copied before it is replaced, and the wrapper calls it after
    // counting. Without that call the button would neither step nor shorten the interval. The
    // wrapper stays on the timer for the second half of the test.
    const TNotifyEvent tick = b->RepeatTimer()->OnTimer;
    b->RepeatTimer()->OnTimer = [&](TObject* sender) {
        ++ticks;
        tick(sender);
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return ticks >= 3; }, 10000));
    EXPECT_EQ(b->RepeatTimer()->Interval(), 100u);
    // Compared with the counter and not with 3, as further ticks may arrive before the wait
    // returns. After 3 ticks the value is 3, and the release makes it 4.
    EXPECT_EQ(i->Value(), ticks) << "one step per tick";
    QTest::mouseRelease(w, Qt::LeftButton, {}, UpperHalf(b));
    EXPECT_FALSE(b->RepeatTimer()->Enabled());
    EXPECT_EQ(i->Value(), ticks + 1) << "and the release's own click";

    // A held lower half repeats downwards; the press stops stepping while the mouse is off it.
    i->SetValue(0);
    ticks = 0;
    QTest::mousePress(w, Qt::LeftButton, {}, LowerHalf(b));
    ASSERT_TRUE(QTest::qWaitFor([&] { return ticks >= 1; }, 10000));
    EXPECT_EQ(i->Value(), -ticks);
    QTest::mouseMove(w, UpperHalf(b));
    const int stepped = i->Value();
    // Waiting for two more ticks shows that the timer goes on while the mouse is off the pressed
    // half; it is the step that is withheld, so the value must not move.
    const int seen = ticks;
    ASSERT_TRUE(QTest::qWaitFor([&] { return ticks >= seen + 2; }, 10000));
    EXPECT_EQ(i->Value(), stepped);
    QTest::mouseRelease(w, Qt::LeftButton, {}, UpperHalf(b));
    EXPECT_EQ(i->Value(), stepped) << "released off the half: no click";
}

TEST_F(FlatSpinEdits, ButtonPlaceFollowsTheStyleAndHeightHasAFloor)
{
    auto* f = Place<TZevSpinEditFloat>(10, 10, 120, 30);
    auto* i = Place<TZevSpinEditInteger>(10, 50, 120, 30);
    ShowActive();
    const int bw = f->SpinButton()->Width();
    // Hides the fixture's Place function from here on, so the two edits have to be created above
    // it.
    struct Place {
        TEditStyle style;
        TRect bounds;
    };
    for (const Place& p : {Place{csNormal, Bounds(120 - bw - 5, 2, bw, 22)}, Place{csBottomLine, Bounds(120 - bw, 3, bw, 24)},
                           Place{csFlat, Bounds(120 - bw - 5, 3, bw, 24)}, Place{csNone, Bounds(120 - bw - 5, 3, bw, 24)}}) {
        f->SetEditStyle(p.style);
        // Going to 31 and back makes both calls real changes of size, so the button is placed anew
        // under the style just set and measured at height 30.
        f->SetHeight(31);
        f->SetHeight(30);
        EXPECT_EQ(f->SpinButton()->BoundsRect(), p.bounds) << p.style;
        i->SetEditStyle(p.style);
        i->SetHeight(31);
        i->SetHeight(30);
        // The integer edit puts its button in the same place for the four styles, while the float
        // edit's bounds vary with the style. At height 30 the button is 24 high.
        EXPECT_EQ(i->SpinButton()->BoundsRect(), Bounds(120 - bw - 5, 0, bw, 24)) << p.style;
    }
    // The text leaves the button's width whether or not the button shows.
    auto* line = dynamic_cast<QLineEdit*>(i->Widget());
    ASSERT_NE(line, nullptr);
    // The margin keeps typed text from running under the button. It must stay the same when the
    // button is hidden, as checked again below.
    EXPECT_EQ(line->textMargins().right(), bw + 3);
    i->SetHideButton(true);
    EXPECT_FALSE(i->SpinButton()->Visible());
    EXPECT_EQ(line->textMargins().right(), bw + 3);

    // Heights below the font's line plus 7 (integer) or 4 (float) are raised.
    TBitmap measure(1, 1);
    measure.Canvas()->Font()->Assign(*i->Font());
    // The floor depends on the font, so it is measured with the edit's own font and not written as
    // a number. A line height of 13 would give 20 for the integer edit and 17 for the float edit.
    const int textHeight = measure.Canvas()->TextMetrics().tmHeight;
    i->SetHeight(5);
    EXPECT_EQ(i->Height(), textHeight + 7);
    f->SetHeight(5);
    EXPECT_EQ(f->Height(), textHeight + 4);
}

TEST_F(FlatSpinEdits, DynamicHideButtonShowsTheButtonUnderTheMouseOnly)
{
    auto* i = Place<TZevSpinEditInteger>(10, 10, 120, 30);
    ShowActive();
    // Also turns HideButton on, so the button is hidden at once and not just after the mouse has
    // first come and gone.
    i->SetDynamicHideButton(true);
    EXPECT_TRUE(i->HideButton());
    EXPECT_FALSE(i->SpinButton()->Visible());
    i->Perform(CM_MOUSEENTER, 0, 0);
    EXPECT_TRUE(i->SpinButton()->Visible());
    i->Perform(CM_MOUSELEAVE, 0, 0);
    EXPECT_FALSE(i->SpinButton()->Visible());
}

// The spin button (layout, glyphs, clicks, auto-repeat, keys and focus) and the integer spin
// edit.
#include <QLineEdit>
#include <climits>

#include "ControlFormTest.h"
#include "controls/ZevSpin.h"
#include "platform/ui/WinGdi.h"

using namespace vcl;
using namespace controls;

namespace {

// Counts the ticks of a repeat timer while keeping its handler.
class TickCounter {
public:
    explicit TickCounter(TTimer* timer) : timer_(timer), tick_(timer->OnTimer)
    {
        timer->OnTimer = [this](TObject* sender) {
            ++Ticks;
            tick_(sender);
        };
    }
    ~TickCounter() { timer_->OnTimer = tick_; }
    TickCounter(const TickCounter&) = delete;
    TickCounter& operator=(const TickCounter&) = delete;
    int Ticks = 0;

private:
    TTimer* timer_;
    TNotifyEvent tick_;
};

}  // namespace

using SpinButton = ctltest::FormTest;

TEST_F(SpinButton, ButtonsShareTheHeightOverlappingByOnePixel)
{
    auto* s = Place<TZevSpinButton>(10, 10, 10, 30);
    EXPECT_EQ(s->Width(), 15) << "at least 15 wide";
    EXPECT_EQ(s->UpButton()->BoundsRect(), Bounds(0, 0, 15, 15));
    EXPECT_EQ(s->DownButton()->BoundsRect(), Bounds(0, 14, 15, 16));
    s->SetBounds(10, 10, 20, 25);
    EXPECT_EQ(s->UpButton()->BoundsRect(), Bounds(0, 0, 20, 12));
    EXPECT_EQ(s->DownButton()->BoundsRect(), Bounds(0, 11, 20, 14));

    // The built-in arrows: 9 x 6, pointing up and down.
    const QImage up = s->UpGlyph()->Image(), down = s->DownGlyph()->Image();
    ASSERT_EQ(up.size(), QSize(9, 6));
    ASSERT_EQ(down.size(), QSize(9, 6));
    EXPECT_EQ(up.pixelColor(4, 1), QColor(Qt::black));
    EXPECT_NE(up.pixelColor(0, 4), up.pixelColor(1, 4)) << "the base of the up arrow is low";
    EXPECT_EQ(down.pixelColor(4, 4), QColor(Qt::black));
    EXPECT_EQ(s->UpNumGlyphs(), 1);
    // A glyph of one's own replaces it; none brings it back.
    TBitmap own(5, 5);
    s->SetUpGlyph(&own);
    EXPECT_EQ(s->UpGlyph()->Width(), 5);
    s->SetUpGlyph(nullptr);
    EXPECT_EQ(s->UpGlyph()->Width(), 9);
}

TEST_F(SpinButton, ClicksReachTheEventsWithTheSpinButtonAsSenderAndPressesFocusTheEdit)
{
    auto* edit = Place<TEdit>(10, 10, 100, 24);
    auto* other = Place<TEdit>(10, 40, 100, 24);
    auto* s = Place<TZevSpinButton>(120, 10, 20, 30);
    s->SetFocusControl(edit);
    ShowActive();
    other->SetFocus();
    std::vector<std::string> log;
    s->OnUpClick = [&](TObject* sender) { log.push_back(sender == s ? "up" : "up from elsewhere"); };
    s->OnDownClick = [&](TObject* sender) { log.push_back(sender == s ? "down" : "down from elsewhere"); };
    QTest::mouseClick(s->UpButton()->ClientWidget(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(edit->Focused());
    QTest::mouseClick(s->DownButton()->ClientWidget(), Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseClick(s->DownButton()->ClientWidget(), Qt::RightButton, {}, QPoint(5, 5));
    EXPECT_EQ(log, (std::vector<std::string>{"up", "down"}));
    Free(edit);
    EXPECT_EQ(s->FocusControl(), nullptr);
}

TEST_F(SpinButton, HeldButtonClicksOncePerTickAt400Then100Milliseconds)
{
    auto* s = Place<TZevSpinButton>(10, 10, 20, 30);
    ShowActive();
    int ups = 0;
    s->OnUpClick = [&](TObject*) { ++ups; };
    TZevTimerSpeedButton* up = s->UpButton();
    EXPECT_EQ(up->RepeatTimer(), nullptr) << "made by the first press";
    QWidget* w = up->ClientWidget();
    QTest::mousePress(w, Qt::LeftButton, {}, QPoint(5, 5));
    ASSERT_NE(up->RepeatTimer(), nullptr);
    EXPECT_TRUE(up->RepeatTimer()->Enabled());
    EXPECT_EQ(up->RepeatTimer()->Interval(), 400u);
    EXPECT_EQ(up->State(), bsDown);
    EXPECT_EQ(ups, 0);
    {
        TickCounter counter(up->RepeatTimer());
        ASSERT_TRUE(QTest::qWaitFor([&] { return counter.Ticks >= 3; }, 10000));
        EXPECT_EQ(up->RepeatTimer()->Interval(), 100u);
        EXPECT_EQ(ups, counter.Ticks);
        QTest::mouseRelease(w, Qt::LeftButton, {}, QPoint(5, 5));
        EXPECT_EQ(ups, counter.Ticks + 1) << "the release's click";
    }
    EXPECT_FALSE(up->RepeatTimer()->Enabled());

    // Without tbAllowTimer a press starts nothing.
    TZevTimerSpeedButton* down = s->DownButton();
    down->SetTimeBtnState({});
    QTest::mousePress(down->ClientWidget(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(down->RepeatTimer(), nullptr);
    QTest::mouseRelease(down->ClientWidget(), Qt::LeftButton, {}, QPoint(5, 5));
}

TEST_F(SpinButton, AClickThatFailsStopsTheRepeatingAndIsReported)
{
    auto* s = Place<TZevSpinButton>(10, 10, 20, 30);
    ShowActive();
    std::vector<std::string> reported;
    Application->OnException = [&](TObject*, const Exception& e) { reported.push_back(e.Message()); };
    s->OnUpClick = [](TObject*) { throw EConvertError("'x' is not a valid integer value"); };
    TZevTimerSpeedButton* up = s->UpButton();
    QTest::mousePress(up->ClientWidget(), Qt::LeftButton, {}, QPoint(5, 5));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !reported.empty(); }, 10000));
    EXPECT_FALSE(up->RepeatTimer()->Enabled());
    EXPECT_EQ(reported.front(), "'x' is not a valid integer value");
    s->OnUpClick = {};
    QTest::mouseRelease(up->ClientWidget(), Qt::LeftButton, {}, QPoint(5, 5));
}

TEST_F(SpinButton, KeysClickTheFocusedButtonWhichShowsAFocusRectangle)
{
    auto* s = Place<TZevSpinButton>(10, 10, 20, 30);
    auto* other = Place<TEdit>(10, 60, 100, 24);
    s->SetTabStop(true);
    ShowActive();
    std::vector<std::string> log;
    s->OnUpClick = [&](TObject*) { log.push_back("up"); };
    s->OnDownClick = [&](TObject*) { log.push_back("down"); };
    s->SetFocus();
    EXPECT_EQ(s->FocusButton(), s->UpButton());
    EXPECT_TRUE(s->UpButton()->TimeBtnState().Contains(tbFocusRect));
    QTest::keyClick(s->Widget(), Qt::Key_Down);
    EXPECT_EQ(s->FocusButton(), s->DownButton());
    EXPECT_TRUE(s->DownButton()->TimeBtnState().Contains(tbFocusRect));
    EXPECT_FALSE(s->UpButton()->TimeBtnState().Contains(tbFocusRect));
    QTest::keyClick(s->Widget(), Qt::Key_Space);
    QTest::keyClick(s->Widget(), Qt::Key_Up);
    EXPECT_EQ(log, (std::vector<std::string>{"down", "down", "up"}));
    EXPECT_EQ(s->Perform(WM_GETDLGCODE, 0, 0), DLGC_WANTARROWS);
    other->SetFocus();
    EXPECT_FALSE(s->UpButton()->TimeBtnState().Contains(tbFocusRect));
}

// ---------------------------------------------------------------------------------------------
// TZevSpinEdit

using SpinEdit = ctltest::FormTest;

TEST_F(SpinEdit, TakesDigitsSignsAndTheSeparatorAnywhere)
{
    auto* e = Place<TZevSpinEdit>(10, 10, 120, 24);
    ShowActive();
    e->SetFocus();
    const unsigned beeps = win::BeepCount();
    QTest::keyClicks(e->Widget(), "1-2+3.4x");
    EXPECT_EQ(e->Text(), "1-2+3.4");
    EXPECT_EQ(win::BeepCount() - beeps, 1u);
    e->SetEditorEnabled(false);
    QTest::keyClicks(e->Widget(), "5");
    QTest::keyClick(e->Widget(), Qt::Key_Backspace);
    EXPECT_EQ(e->Text(), "1-2+3.4");
}

TEST_F(SpinEdit, ReadsWritesClampsAndSteps)
{
    auto* e = Place<TZevSpinEdit>(10, 10, 120, 24);
    auto* other = Place<TEdit>(10, 40, 120, 24);
    ShowActive();
    e->SetText("");
    EXPECT_EQ(e->Value(), 0) << "MinValue";
    e->SetMinValue(1);
    e->SetMaxValue(10);
    EXPECT_EQ(e->Value(), 1);
    e->SetText("x");
    EXPECT_EQ(e->Value(), 1);
    e->SetValue(25);
    EXPECT_EQ(e->Text(), "10");

    e->SetFocus();
    e->SetText("25");
    other->SetFocus();
    EXPECT_EQ(e->Text(), "10") << "leaving clamps";
    e->UpClick(e);
    EXPECT_EQ(e->Value(), 10);

    e->SetMinValue(0);
    e->SetMaxValue(0);
    e->SetValue(100);
    QTest::mouseClick(e->Button()->UpButton()->ClientWidget(), Qt::LeftButton, {}, QPoint(3, 3));
    EXPECT_EQ(e->Value(), 101) << "no bounds";
    QTest::keyClick(e->Widget(), Qt::Key_Down);
    QTest::keyClick(e->Widget(), Qt::Key_Down);
    EXPECT_EQ(e->Value(), 99);
    e->SetIncrement(1000);
    e->SetValue(INT_MAX - 1);
    e->UpClick(e);
    EXPECT_EQ(e->Value(), INT_MAX);

    e->SetReadOnly(true);
    const unsigned beeps = win::BeepCount();
    e->DownClick(e);
    EXPECT_EQ(e->Value(), INT_MAX);
    EXPECT_EQ(win::BeepCount() - beeps, 1u);
}

TEST_F(SpinEdit, LaysOutTheButtonAndKeepsAMinimumHeight)
{
    auto* e = Place<TZevSpinEdit>(10, 10, 120, 30);
    ShowActive();
    const int bw = e->Button()->Width();
    EXPECT_EQ(e->Button()->BoundsRect(), Bounds(120 - bw - 5, 0, bw, 25));
    auto* line = dynamic_cast<QLineEdit*>(e->Widget());
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->textMargins().right(), bw + 2);
    e->SetCtl3D(false);
    e->SetHeight(32);
    EXPECT_EQ(e->Button()->BoundsRect(), Bounds(120 - bw, 1, bw, 29));

    auto lineHeight = [](const TFont& font) {
        TBitmap measure(1, 1);
        measure.Canvas()->Font()->Assign(font);
        return measure.Canvas()->TextMetrics().tmHeight;
    };
    e->Font()->SetHeight(-20);
    const int own = lineHeight(*e->Font()), system = lineHeight(TFont());
    e->SetHeight(5);
    EXPECT_EQ(e->Height(), own + std::min(own, system) / 4 + 4 * win::GetSystemMetrics(win::SM_CYBORDER) + 2);
}

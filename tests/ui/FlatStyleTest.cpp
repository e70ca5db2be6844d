// The FlatStyle pack's flat spin button (halves, repeat, focus, border under the mouse) and
// flat speed button (face, border, caption, click).
#include "UiTestSupport.h"
#include "platform/ui/ExtCtrls.h"
#include "platform/ui/FlatStyle.h"
#include "platform/ui/StdCtrls.h"

using namespace vcl;
using uitest::FormTest;

using FlatStyle = FormTest;

TEST_F(FlatStyle, SpinButtonHalvesClickOnReleaseAndRepeatWhileHeld)
{
    auto* edit = new TEdit(form);
    edit->SetParent(form);
    edit->SetBounds(10, 10, 100, 24);
    auto* other = new TEdit(form);
    other->SetParent(form);
    other->SetBounds(10, 50, 100, 24);
    auto* spin = new TFlatSpinButton(form);
    spin->SetParent(form);
    spin->SetBounds(120, 10, 16, 30);
    spin->SetFocusControl(edit);
    ShowActive();
    other->SetFocus();
    std::vector<std::string> log;
    spin->OnUpClick = [&](TObject* sender) { log.push_back(sender == spin ? "up" : "?"); };
    spin->OnDownClick = [&](TObject* sender) { log.push_back(sender == spin ? "down" : "?"); };
    QWidget* w = spin->ClientWidget();

    QTest::mousePress(w, Qt::LeftButton, {}, QPoint(8, 3));
    EXPECT_TRUE(edit->Focused()) << "the press focuses FocusControl";
    EXPECT_EQ(spin->PressedHalf(), 0);
    EXPECT_TRUE(log.empty());
    QTest::mouseRelease(w, Qt::LeftButton, {}, QPoint(8, 3));
    QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(8, 26));
    EXPECT_EQ(log, (std::vector<std::string>{"up", "down"}));

    // Held: the first repeat after 400 ms, then every 100 ms, one click per tick.
    log.clear();
    QTest::mousePress(w, Qt::LeftButton, {}, QPoint(8, 26));
    TTimer* timer = spin->RepeatTimer();
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->Interval(), 400u);
    int ticks = 0;
    const TNotifyEvent tick = timer->OnTimer;
    timer->OnTimer = [&](TObject* sender) {
        ++ticks;
        tick(sender);
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return ticks >= 2; }, 10000));
    EXPECT_EQ(timer->Interval(), 100u);
    EXPECT_EQ(static_cast<int>(log.size()), ticks);
    QTest::mouseRelease(w, Qt::LeftButton, {}, QPoint(8, 26));
    EXPECT_FALSE(timer->Enabled());
    EXPECT_EQ(static_cast<int>(log.size()), ticks + 1);
    timer->OnTimer = tick;
    Free(edit);
    EXPECT_EQ(spin->FocusControl(), nullptr);
}

TEST_F(FlatStyle, SpinButtonShowsItsBorderUnderTheMouse)
{
    auto* spin = new TFlatSpinButton(form);
    spin->SetParent(form);
    spin->SetBounds(10, 10, 16, 30);
    spin->SetColorBorder(clRed);
    ShowActive();
    auto edge = [&] { return spin->Widget()->grab().toImage().pixelColor(0, 5); };
    EXPECT_NE(edge(), ToQColor(clRed));
    spin->Perform(CM_MOUSEENTER, 0, 0);
    EXPECT_EQ(edge(), ToQColor(clRed));
    spin->Perform(CM_MOUSELEAVE, 0, 0);
    EXPECT_NE(edge(), ToQColor(clRed));
}

TEST_F(FlatStyle, SpeedButtonPaintsFaceBorderAndCaptionAndClicks)
{
    auto* b = new TFlatSpeedButton(form);
    b->SetParent(form);
    b->SetBounds(10, 10, 60, 24);
    b->SetColor(clYellow);
    b->SetColorBorder(clBlue);
    b->SetCaption("确定");
    ShowActive();
    int clicks = 0;
    b->OnClick = [&](TObject*) { ++clicks; };
    const QImage img = b->Widget()->grab().toImage();
    EXPECT_EQ(img.pixelColor(0, 12), ToQColor(clBlue));
    EXPECT_EQ(img.pixelColor(59, 12), ToQColor(clBlue));
    EXPECT_EQ(img.pixelColor(3, 3), ToQColor(clYellow));
    int dark = 0;
    for (int y = 2; y < 22; ++y)
        for (int x = 10; x < 50; ++x) dark += qGray(img.pixel(x, y)) < 80;
    EXPECT_GT(dark, 10) << "the caption";
    QTest::mouseClick(b->ClientWidget(), Qt::LeftButton, {}, QPoint(30, 12));
    EXPECT_EQ(clicks, 1);
}

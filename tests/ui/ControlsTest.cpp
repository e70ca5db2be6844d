// Controls as windows: messages posted, peeked and sent; keys and mouse turned into window
// messages; focus, alignment, timers, hooks and the application's exception handler.
#include <QMouseEvent>
#include <QTest>
#include <atomic>
#include <thread>

#include "UiTestSupport.h"
#include "platform/ui/ExtCtrls.h"
#include "platform/ui/Hooks.h"
#include "platform/ui/StdCtrls.h"

using namespace vcl;
using uitest::FormTest;
using uitest::TRecorder;

namespace {

// A focusable control that records its key events; 'X' takes the character away before it
// is handled, as code does that answers a key itself.
class TKeyed : public TCustomControl {
public:
    explicit TKeyed(TComponent* owner) : TCustomControl(owner) { SetTabStop(true); }
    std::vector<QString> Log;

protected:
    // Without this the arrows would move the focus, as in a dialog.
    intptr_t DialogCode() const override { return DLGC_WANTARROWS; }
    // The peek works only because the WM_CHAR for the key is already queued when KeyDown runs.
    // Once it is removed, KeyPress is not called for that key.
    void KeyDown(TKey& key, TShiftState shift) override
    {
        Log.push_back(QStringLiteral("down %1").arg(key));
        if (key == 'X') {
            TMessage m;
            if (PeekMessage(m, WM_CHAR, WM_CHAR, PM_REMOVE)) Log.push_back(QStringLiteral("removed %1").arg(m.WParam));
        }
        TCustomControl::KeyDown(key, shift);
    }
    void KeyPress(TKeyChar& key) override
    {
        Log.push_back(QStringLiteral("press ") + QChar(key));
        TCustomControl::KeyPress(key);
    }
    void KeyUp(TKey& key, TShiftState shift) override
    {
        Log.push_back(QStringLiteral("up %1").arg(key));
        TCustomControl::KeyUp(key, shift);
    }
};

// Paints itself red, then fails while Failing is set.
class TFailingPainter : public TCustomControl {
public:
    using TCustomControl::TCustomControl;
    bool Failing = true;
    int Paints = 0;

protected:
    void Paint() override
    {
        // Counted before the throw, so failed paints are included.
        ++Paints;
        Canvas()->Brush()->SetColor(clRed);
        Canvas()->FillRect(ClientRect());
        // Thrown after the fill, so that a test can tell whether the red already drawn is kept.
        if (Failing) throw EConvertError("'x' is not a valid integer value");
    }
};

}  // namespace

using Controls = FormTest;

TEST_F(Controls, PostedMessagesArriveInOrderAndCanBeTakenBack)
{
    auto* c = new TRecorder<TCustomControl, WM_USER>(form);
    c->SetParent(form);
    form->Show();
    QApplication::processEvents();

    // The WParam values 1, 2 and 3 tell the messages apart, since the first and third share one
    // message number.
    c->PostMessage(WM_USER + 1, 1, 0);
    c->PostMessage(WM_USER + 2, 2, 0);
    c->PostMessage(WM_USER + 1, 3, 0);
    TMessage m;
    EXPECT_FALSE(c->PeekMessage(m, WM_USER + 5, WM_USER + 9, PM_REMOVE));
    // PM_NOREMOVE only looks: this message stays queued and must still turn up in Seen below.
    ASSERT_TRUE(c->PeekMessage(m, WM_USER + 2, WM_USER + 2, PM_NOREMOVE));
    EXPECT_EQ(m.WParam, 2u);
    ASSERT_TRUE(c->PeekMessage(m, WM_USER + 1, WM_USER + 1, PM_REMOVE));
    EXPECT_EQ(m.WParam, 1u);  // the first of two
    // Peeking hands a message to the caller without dispatching it, so the control itself has seen
    // nothing so far.
    EXPECT_TRUE(c->Seen.empty());
    QApplication::processEvents();
    // Of the three posted messages the one with WParam 1 was taken out, which leaves the second
    // and the third in their posting order.
    EXPECT_EQ(c->Seen, (std::vector<uint32_t>{WM_USER + 2, WM_USER + 1}));

    // Sent messages are handled at once and give their result.
    class TAnswering : public TCustomControl {
    public:
        using TCustomControl::TCustomControl;
        void WndProc(TMessage& m) override
        {
            // The sum put into Result comes back as the return value of Perform, here 40 + 2 = 42.
            // No event loop runs in between.
            if (m.Msg == WM_USER + 7) m.Result = static_cast<intptr_t>(m.WParam) + m.LParam;
            else TCustomControl::WndProc(m);
        }
    };
    auto* a = new TAnswering(form);
    a->SetParent(form);
    EXPECT_EQ(a->Perform(WM_USER + 7, 40, 2), 42);

    // Other threads may post; the messages arrive on the GUI thread in each thread's order.
    c->Seen.clear();
    std::vector<std::thread> threads;
    // Each thread posts under its own message number, WM_USER + 10 to WM_USER + 13, so that its 50
    // messages can be counted separately.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([c, t] {
            for (int i = 0; i < 50; ++i) c->PostMessage(WM_USER + 10 + t, 0, 0);
        });
    // The GUI thread is blocked here and handles no events, so PostMessage must return without
    // waiting for delivery, or the joins would never end.
    for (auto& t : threads) t.join();
    // QTRY_COMPARE keeps running the event loop until all 4 * 50 messages have been delivered or
    // its timeout passes.
    QTRY_COMPARE(c->Seen.size(), size_t(200));
    for (int t = 0; t < 4; ++t) EXPECT_EQ(std::count(c->Seen.begin(), c->Seen.end(), WM_USER + 10 + t), 50);
}

TEST_F(Controls, KeysBecomeKeyDownCharAndKeyUp)
{
    auto* k = new TKeyed(form);
    k->SetParent(form);
    k->SetBounds(10, 10, 100, 50);
    ShowActive();
    k->SetFocus();
    QApplication::processEvents();
    ASSERT_TRUE(k->Focused());

    QTest::keyClick(k->Widget(), Qt::Key_A);
    QTest::keyClick(k->Widget(), Qt::Key_X);
    QTest::keyClick(k->Widget(), Qt::Key_Left);
    // Key down and up carry the key code, 65 for A, while the press carries the character, a small
    // "a". For X the character 120 was removed in KeyDown, so no press follows. The left arrow,
    // 37, has no character at all.
    EXPECT_EQ(k->Log, (std::vector<QString>{"down 65", "press a", "up 65", "down 88", "removed 120", "up 88", "down 37",
                                            "up 37"}));
}

TEST_F(Controls, MouseClicksAndCapture)
{
    auto* p = new TPanel(form);
    p->SetParent(form);
    p->SetBounds(50, 50, 100, 80);
    form->Show();
    QApplication::processEvents();
    std::vector<QString> log;
    p->OnMouseDown = [&](TObject*, TMouseButton b, TShiftState s, int x, int y) {
        log.push_back(QStringLiteral("down %1 %2,%3%4").arg(int(b)).arg(x).arg(y).arg(s.Contains(ssDouble) ? " double" : ""));
        // The panel must already hold the capture when its handler runs; after the release the
        // capture must be gone again.
        EXPECT_EQ(Mouse->Capture(), p);
    };
    p->OnMouseUp = [&](TObject*, TMouseButton b, TShiftState, int x, int y) {
        log.push_back(QStringLiteral("up %1 %2,%3").arg(int(b)).arg(x).arg(y));
    };
    p->OnClick = [&](TObject*) { log.push_back("click"); };
    p->OnDblClick = [&](TObject*) { log.push_back("dblclick"); };

    QWidget* w = p->ClientWidget();
    QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(10, 20));
    EXPECT_EQ(Mouse->Capture(), nullptr);
    QTest::mouseClick(w, Qt::RightButton, {}, QPoint(5, 6));
    // Released outside: no click.
    QTest::mousePress(w, Qt::LeftButton, {}, QPoint(10, 10));
    // x = 300 is far outside the panel's width of 100. The release still reaches the panel, in the
    // panel's own coordinates, but must not count as a click.
    QTest::mouseRelease(w, Qt::LeftButton, {}, QPoint(300, 10));
    // A double click: the second press comes as a double-click event.
    QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(1, 2));
    QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(1, 2), w->mapToGlobal(QPointF(1, 2)), Qt::LeftButton,
                    Qt::LeftButton, {});
    // Sent directly, so that exactly one double-click event follows the complete click before it.
    QApplication::sendEvent(w, &dbl);
    QTest::mouseRelease(w, Qt::LeftButton, {}, QPoint(1, 2));
    // The order is part of the contract: OnClick comes before OnMouseUp, and OnDblClick before the
    // OnMouseDown that carries ssDouble. The right button, logged as 1, gives no click, and
    // neither does the release that ends the double click.
    EXPECT_EQ(log, (std::vector<QString>{"down 0 10,20", "click", "up 0 10,20", "down 1 5,6", "up 1 5,6", "down 0 10,10",
                                         "up 0 300,10", "down 0 1,2", "click", "up 0 1,2", "dblclick",
                                         "down 0 1,2 double", "up 0 1,2"}));
}

TEST_F(Controls, AnExceptionInAClickHandlerReachesTheApplication)
{
    auto* b = new TButton(form);
    b->SetParent(form);
    b->SetBounds(10, 10, 80, 25);
    form->Show();
    QApplication::processEvents();
    int clicks = 0;
    b->OnClick = [&](TObject*) {
        // Only the first click throws. The second shows that the button still works after an
        // exception has passed through its handler.
        if (++clicks == 1) throw EConvertError("'abc' is not a valid integer value");
    };
    std::vector<std::string> handled;
    Application->OnException = [&](TObject*, const Exception& e) { handled.push_back(e.Message()); };
    QTest::mouseClick(b->Widget(), Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseClick(b->Widget(), Qt::LeftButton, {}, QPoint(5, 5));
    // Application outlives this test, and the handler refers to the local vector, so it has to be
    // taken off before the function ends.
    Application->OnException = {};
    EXPECT_EQ(clicks, 2);
    EXPECT_EQ(handled, std::vector<std::string>{"'abc' is not a valid integer value"});

    // Without a handler the application shows the message in a box.
    clicks = 0;
    // Answers the message box with IDOK, so the test doesn't wait for a user. The request is kept
    // in the log, where its text is checked.
    TScriptedDialogs script([](const TDialogRequest&) { 
        TDialogAnswer a;
        a.Result = win::IDOK;
        return a;
    });
    QTest::mouseClick(b->Widget(), Qt::LeftButton, {}, QPoint(5, 5));
    ASSERT_EQ(TDialogScript::Log().size(), 1u);
    EXPECT_EQ(TDialogScript::Log()[0].Text, QStringLiteral("'abc' is not a valid integer value"));
    // An aborted operation is silent.
    b->OnClick = [](TObject*) { Abort(); };
    QTest::mouseClick(b->Widget(), Qt::LeftButton, {}, QPoint(5, 5));
    // Still the one entry from before: Abort added no box.
    EXPECT_EQ(TDialogScript::Log().size(), 1u);
}

TEST_F(Controls, AlignmentAndAnchors)
{
    form->SetClientWidth(400);
    form->SetClientHeight(300);
    auto* top = new TPanel(form);
    top->SetParent(form);
    top->SetHeight(30);
    top->SetAlign(alTop);
    auto* bottom = new TPanel(form);
    bottom->SetParent(form);
    bottom->SetHeight(20);
    bottom->SetAlign(alBottom);
    auto* left = new TPanel(form);
    left->SetParent(form);
    left->SetWidth(50);
    left->SetAlign(alLeft);
    auto* client = new TPanel(form);
    client->SetParent(form);
    client->SetAlign(alClient);
    auto* button = new TButton(client);
    button->SetParent(client);
    // At this point the right edge is at 340 and the bottom edge at 220. The anchors keep their
    // distances to the panel's edges, not these coordinates.
    button->SetBounds(300, 200, 40, 20);
    button->SetAnchors(TAnchors{akRight, akBottom});
    form->Show();
    QApplication::processEvents();

    // Top and bottom take the full width first, left gets the height between them, and client the
    // remainder. With 400 by 300 that leaves 400 - 50 = 350 across and 300 - 30 - 20 = 250 down
    // for the client panel.
    EXPECT_EQ(top->BoundsRect(), Rect(0, 0, 400, 30));
    EXPECT_EQ(bottom->BoundsRect(), Rect(0, 280, 400, 300));
    EXPECT_EQ(left->BoundsRect(), Rect(0, 30, 50, 280));
    EXPECT_EQ(client->BoundsRect(), Rect(50, 30, 400, 280));

    form->SetClientWidth(500);
    form->SetClientHeight(350);
    QApplication::processEvents();
    EXPECT_EQ(client->BoundsRect(), Rect(50, 30, 500, 330));
    // The client panel grew by 100 and 50, and the button moved by just that: left 300 + 100, top
    // 200 + 50. Anchored only right and bottom, it keeps its size of 40 by 20.
    EXPECT_EQ(button->BoundsRect(), Rect(400, 250, 440, 270));
    EXPECT_EQ(left->BoundsRect(), Rect(0, 30, 50, 330));
    // The Qt widgets stand where the controls say.
    EXPECT_EQ(client->Widget()->geometry(), QRect(50, 30, 450, 300));
}

TEST_F(Controls, FocusMovesWithEnterAndExitAndTheTabKey)
{
    std::vector<QString> log;
    TEdit* edits[3];
    for (int i = 0; i < 3; ++i) {
        edits[i] = new TEdit(form);
        edits[i]->SetParent(form);
        edits[i]->SetBounds(10, 10 + 30 * i, 100, 22);
        edits[i]->OnEnter = [&log, i](TObject*) { log.push_back(QStringLiteral("enter %1").arg(i)); };
        edits[i]->OnExit = [&log, i](TObject*) { log.push_back(QStringLiteral("exit %1").arg(i)); };
    }
    // Leaves the middle edit out of the Tab order; it can still take the focus through SetFocus.
    edits[1]->SetTabStop(false);
    ShowActive();
    edits[0]->SetFocus();
    QApplication::processEvents();
    EXPECT_TRUE(edits[0]->Focused());
    EXPECT_EQ(form->ActiveControl(), edits[0]);

    QTest::keyClick(edits[0]->Widget(), Qt::Key_Tab);
    QApplication::processEvents();
    EXPECT_TRUE(edits[2]->Focused());
    EXPECT_EQ(form->ActiveControl(), edits[2]);
    QTest::keyClick(edits[2]->Widget(), Qt::Key_Backtab, Qt::ShiftModifier);
    QApplication::processEvents();
    EXPECT_TRUE(edits[0]->Focused());
    edits[1]->SetFocus();
    QApplication::processEvents();
    // An edit's exit is logged before the next one's enter. Tab and Shift+Tab pass over edit 1
    // both ways, so it appears only after the explicit SetFocus, and has no exit because it keeps
    // the focus.
    EXPECT_EQ(log, (std::vector<QString>{"enter 0", "exit 0", "enter 2", "exit 2", "enter 0", "exit 0", "enter 1"}));
    // The two calls differ in the third argument alone. When true it asks for tab stops only and
    // skips edit 1; when false edit 1 is simply the next control.
    EXPECT_EQ(form->FindNextControl(edits[0], true, true, false), edits[2]);
    EXPECT_EQ(form->FindNextControl(edits[0], true, false, false), edits[1]);
}

TEST_F(Controls, TimersSendTimerMessagesUntilKilled)
{
    class TTicking : public TCustomControl {
    public:
        using TCustomControl::TCustomControl;
        std::vector<uintptr_t> ids;
        void WndProc(TMessage& m) override
        {
            if (m.Msg == WM_TIMER) {
                ids.push_back(m.WParam);
                // The timer is killed from inside its own message, the hardest moment to stop it;
                // no fourth tick may follow.
                if (ids.size() == 3) KillTimer(7);
            }
            TCustomControl::WndProc(m);
        }
    };
    auto* c = new TTicking(form);
    c->SetParent(form);
    form->Show();
    c->SetTimer(7, 5);
    QTRY_COMPARE(c->ids.size(), size_t(3));
    // Ten intervals of 5 ms, long enough for a timer that was still running to add further ids.
    QTest::qWait(50);
    EXPECT_EQ(c->ids, (std::vector<uintptr_t>{7, 7, 7}));

    // The component timer runs while enabled with an interval.
    TTimer timer(form);
    timer.SetInterval(5);
    int ticks = 0;
    timer.OnTimer = [&](TObject*) {
        // The timer is switched off within its own event, and the wait of 30 ms below gives it
        // time for about six more ticks if that had no effect.
        if (++ticks == 2) timer.SetEnabled(false);
    };
    QTRY_COMPARE(ticks, 2);
    QTest::qWait(30);
    EXPECT_EQ(ticks, 2);
}

namespace {
// Kept at namespace scope because the hook is a plain function that cannot capture anything. The
// list has to be cleared before each use.
std::vector<uintptr_t> hookSeen;
win::HHOOK hookHandle = nullptr;
intptr_t MouseHook(int code, uintptr_t wParam, intptr_t lParam)
{
    // By the rules for Windows hooks, a code other than HC_ACTION may not be processed here, only
    // passed on.
    if (code == win::HC_ACTION) hookSeen.push_back(wParam);
    // Swallow right-button presses.
    if (code == win::HC_ACTION && wParam == WM_RBUTTONDOWN) return 1;
    return win::CallNextHookEx(hookHandle, code, wParam, lParam);
}
}  // namespace

TEST_F(Controls, MouseHooksSeePressesFirst)
{
    auto* p = new TPanel(form);
    p->SetParent(form);
    p->SetBounds(10, 10, 100, 100);
    form->Show();
    QApplication::processEvents();
    int downs = 0;
    p->OnMouseDown = [&](TObject*, TMouseButton, TShiftState, int, int) { ++downs; };
    hookSeen.clear();
    hookHandle = win::SetWindowsHookEx(win::WH_MOUSE, MouseHook, nullptr, 0);
    ASSERT_NE(hookHandle, nullptr);
    QTest::mouseClick(p->ClientWidget(), Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseClick(p->ClientWidget(), Qt::RightButton, {}, QPoint(5, 5));
    EXPECT_EQ(downs, 1);
    // Two whole clicks leave two entries, one for each press; the releases leave none. The right
    // press is listed although the panel never got it, which is why downs is only 1.
    EXPECT_EQ(hookSeen, (std::vector<uintptr_t>{WM_LBUTTONDOWN, WM_RBUTTONDOWN}));
    EXPECT_TRUE(win::UnhookWindowsHookEx(hookHandle));
    // The same right click as before now reaches the panel, and the list no longer grows.
    QTest::mouseClick(p->ClientWidget(), Qt::RightButton, {}, QPoint(5, 5));
    EXPECT_EQ(downs, 2);
    EXPECT_EQ(hookSeen.size(), 2u);
}

TEST_F(Controls, DragAndDropBetweenControls)
{
    auto* source = new TPanel(form);
    source->SetParent(form);
    source->SetBounds(10, 10, 80, 80);
    source->SetDragMode(dmAutomatic);
    auto* target = new TPanel(form);
    target->SetParent(form);
    target->SetBounds(200, 10, 80, 80);
    form->Show();
    QApplication::processEvents();
    std::vector<QString> log;
    target->OnDragOver = [&](TObject*, TObject* src, int, int, TDragState, bool& accept) {
        // The target accepts drags that come from this one source panel and refuses others.
        accept = src == source;
    };
    target->OnDragDrop = [&](TObject*, TObject* src, int x, int y) {
        log.push_back(QStringLiteral("drop %1 %2,%3").arg(src == source).arg(x).arg(y));
    };
    // The second object is the control that took the drop, so "end 1" means the source was told of
    // the right target.
    source->OnEndDrag = [&](TObject*, TObject* t, int, int) { log.push_back(QStringLiteral("end %1").arg(t == target)); };

    QWidget* w = source->ClientWidget();
    QTest::mousePress(w, Qt::LeftButton, {}, QPoint(10, 10));
    // The press alone isn't a drag yet; moving 20 pixels with the button down starts it.
    QTest::mouseMove(w, QPoint(30, 10));
    EXPECT_TRUE(source->Dragging());
    // All mouse events go to the source's widget, even over the target, so the drag has to find
    // the target by position.
    QTest::mouseMove(w, QPoint(200, 20));
    QTest::mouseRelease(w, Qt::LeftButton, {}, QPoint(200, 20));
    EXPECT_FALSE(source->Dragging());
    // (200, 20) of the source is (10, 20) of the target.
    EXPECT_EQ(log, (std::vector<QString>{"drop 1 10,20", "end 1"}));
}

TEST_F(Controls, AThrowingPaintHandlerIsReportedOnceAfterThePaintAndTheRestIsPainted)
{
    auto* failing = new TFailingPainter(form);
    failing->SetParent(form);
    failing->SetBounds(10, 10, 40, 40);
    auto* box = new TPaintBox(form);
    box->SetParent(form);
    box->SetBounds(60, 10, 40, 40);
    int boxPaints = 0;
    box->OnPaint = [&](TObject*) { ++boxPaints; };
    std::vector<std::string> reports;
    bool reportedWhilePainting = false;
    Application->OnException = [&](TObject* sender, const Exception& e) {
        EXPECT_EQ(sender, failing);
        reports.push_back(e.Message());
        // Qt sets this attribute while a widget is inside its paint event. Reading it here shows
        // whether the report came during the paint or after it.
        reportedWhilePainting = failing->Widget()->testAttribute(Qt::WA_WState_InPaintEvent);
    };
    form->Show();
    QApplication::processEvents();
    // Each round fails once more without a good paint in between, so all these failures belong to
    // a single report. The paint box beside it must go on being painted.
    for (int i = 0; i < 3; ++i) {
        failing->Repaint();
        box->Repaint();
    }
    // What was drawn before the failure stays drawn.
    const QImage drawn = failing->Widget()->grab().toImage();
    QApplication::processEvents();
    // Three repaints and the one done by grab make at least four. Showing the form may add more,
    // hence no exact count.
    EXPECT_GE(failing->Paints, 4);
    EXPECT_GE(boxPaints, 3);
    EXPECT_EQ(drawn.pixelColor(20, 20), QColor(Qt::red));
    EXPECT_EQ(reports, std::vector<std::string>{"'x' is not a valid integer value"});
    EXPECT_FALSE(reportedWhilePainting);

    // Once it has painted without failing, a new failure is reported again.
    failing->Failing = false;
    // This good paint ends the first run of failures. The two failing repaints after it form a
    // second run, which adds one report and brings the total to 2.
    failing->Repaint();
    failing->Failing = true;
    failing->Repaint();
    failing->Repaint();
    QApplication::processEvents();
    EXPECT_EQ(reports.size(), 2u);
    // The handler refers to locals of this test and must not stay behind on Application.
    Application->OnException = {};
}

namespace {
std::vector<TWinControl*> activeAtHook;
win::HHOOK focusHook = nullptr;
intptr_t RecordActiveControl(int code, uintptr_t wParam, intptr_t lParam)
{
    // Stores the control that is active at the moment of the press, which shows whether the hook
    // ran before or after the focus change.
    if (code == win::HC_ACTION && wParam == WM_LBUTTONDOWN) activeAtHook.push_back(Screen->ActiveControl());
    return win::CallNextHookEx(focusHook, code, wParam, lParam);
}
}  // namespace

TEST_F(Controls, MouseHooksSeeAnInputPressBeforeTheFocusMovesAndGoWhenUnhooked)
{
    auto* first = new TEdit(form);
    first->SetParent(form);
    first->SetBounds(10, 10, 100, 24);
    auto* second = new TEdit(form);
    second->SetParent(form);
    second->SetBounds(10, 50, 100, 24);
    ShowActive();
    first->SetFocus();
    // Also relies on earlier tests having removed their hooks.
    EXPECT_FALSE(win::HookFilterInstalled());
    activeAtHook.clear();
    focusHook = win::SetWindowsHookEx(win::WH_MOUSE, RecordActiveControl, nullptr, 0);
    EXPECT_TRUE(win::HookFilterInstalled());
    // As the window system brings it: to the window, which hands it to the edit pressed.
    QWidget* top = form->Widget();
    QTest::mouseClick(top->windowHandle(), Qt::LeftButton, {}, second->Widget()->mapTo(top, QPoint(5, 5)));
    EXPECT_TRUE(second->Focused());
    // The focus is already on the second edit by now, yet the hook recorded the first.
    EXPECT_EQ(activeAtHook, std::vector<TWinControl*>{first}) << "seen once, before the focus moved";
    EXPECT_TRUE(win::UnhookWindowsHookEx(focusHook));
    EXPECT_FALSE(win::HookFilterInstalled());
}

TEST_F(Controls, MinimizingByCodeReachesTheCbtHooks)
{
    // Static, so that the lambda needs no capture and can be passed as a plain function pointer.
    // The list is cleared because statics keep their contents if the test is run again in the same
    // process.
    static std::vector<intptr_t> minMax;
    static win::HHOOK cbt = nullptr;
    minMax.clear();
    cbt = win::SetWindowsHookEx(
        win::WH_CBT,
        [](int code, uintptr_t wParam, intptr_t lParam) -> intptr_t {
            if (code == win::HCBT_MINMAX) minMax.push_back(lParam);
            return win::CallNextHookEx(cbt, code, wParam, lParam);
        },
        nullptr, 0);
    ShowActive();
    form->SetWindowState(wsMinimized);
    // No events were processed since SetWindowState, so the hook must have been called from within
    // it.
    ASSERT_EQ(minMax, std::vector<intptr_t>{win::SW_MINIMIZE}) << "at once, before the window changes";
    for (TWindowState state : {wsNormal, wsMaximized, wsNormal}) {
        // Lets the previous change settle before the next state is asked for.
        QApplication::processEvents();
        form->SetWindowState(state);
    }
    QApplication::processEvents();
    // The window system's own later reports of the changes may tell them again.
    EXPECT_NE(std::find(minMax.begin(), minMax.end(), win::SW_MAXIMIZE), minMax.end());
    // The two returns to wsNormal may not bring in some other show command; repeats of these two
    // are allowed.
    for (intptr_t kind : minMax) EXPECT_TRUE(kind == win::SW_MINIMIZE || kind == win::SW_MAXIMIZE);
    win::UnhookWindowsHookEx(cbt);
}

TEST_F(Controls, APopupWindowLeavesTheActivationToItsFormAndTheBottomIsNotTopmost)
{
    class TPopup : public TCustomControl {
    public:
        using TCustomControl::TCustomControl;

    protected:
        void CreateParams(TCreateParams& params) override
        {
            TCustomControl::CreateParams(params);
            // Without a parent window the control gets a top-level window of its own, although its
            // Parent is still the form.
            params.WndParent = nullptr;
        }
    };
    auto* popup = new TPopup(form);
    // Set before the parent, so that the popup doesn't appear until Show is called.
    popup->SetVisible(false);
    popup->SetParent(form);
    ShowActive();
    popup->SetWindowPos(HWND_TOPMOST, 100, 100, 50, 50, SWP_NOACTIVATE);
    EXPECT_TRUE(popup->Widget()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    popup->Show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->Widget()->isActiveWindow(); }, 10000));
    // A further 20 ms, since the activation could still move to the popup a little after it is
    // shown.
    QTest::qWait(20);
    EXPECT_TRUE(form->Widget()->isActiveWindow());
    EXPECT_TRUE(popup->Widget()->isVisible());
    popup->Hide();
    popup->SetWindowPos(HWND_BOTTOM, 100, 100, 50, 50, SWP_NOACTIVATE);
    // Moving to the bottom has to clear the stay-on-top flag that HWND_TOPMOST set earlier.
    EXPECT_FALSE(popup->Widget()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
}

TEST_F(Controls, DrawingOutsidePaintSurvivesResizesInvalidationAndRepaints)
{
    auto* p = new TPanel(form);
    p->SetParent(form);
    p->SetBounds(10, 10, 60, 60);
    ShowActive();
    TControlCanvas canvas(p);
    // Each round draws and then disturbs the panel in a different way: a resize, an invalidation,
    // an immediate repaint. The same canvas must stay usable after each of them.
    for (int step = 0; step < 3; ++step) {
        canvas.Pen()->SetColor(clRed);
        canvas.MoveTo(0, 5);
        canvas.LineTo(40, 5);  // on the overlay, the painter left open
        if (step == 0) p->SetBounds(10, 10, 70, 70);
        if (step == 1) p->Invalidate();
        if (step == 2) p->Repaint();
        QApplication::processEvents();
    }
    // Drawn with the red pen left from the last round, on a new row, so that the pixel checked at
    // (10, 8) can't come from the earlier lines at y = 5.
    canvas.MoveTo(0, 8);
    canvas.LineTo(40, 8);
    QApplication::processEvents();
    EXPECT_EQ(p->Widget()->grab().toImage().pixelColor(10, 8), QColor(Qt::red));
}

TEST_F(Controls, AControlPaintsIntoACanvasShownOrNot)
{
    auto* shown = new TPanel(form);
    shown->SetParent(form);
    shown->SetBounds(10, 10, 40, 30);
    shown->SetColor(clRed);
    form->Show();
    QApplication::processEvents();
    auto* hidden = new TPanel(form);
    hidden->SetVisible(false);
    hidden->SetParent(form);
    hidden->SetBounds(60, 10, 20, 20);
    hidden->SetColor(clLime);
    TBitmap bitmap(60, 40);
    bitmap.Canvas()->Brush()->SetColor(clWhite);
    bitmap.Canvas()->FillRect(TRect(0, 0, 60, 40));
    shown->PaintTo(bitmap.Canvas(), 5, 5);
    // The hidden panel would reach from x = 45 to 65, but the bitmap is 60 wide, so its last 5
    // columns fall outside.
    hidden->PaintTo(bitmap.Canvas(), 45, 10);
    const QImage& image = bitmap.Image();
    EXPECT_EQ(image.pixelColor(2, 2), QColor(Qt::white));
    // (25, 20) is the middle of the 40 by 30 panel painted at (5, 5), and (55, 20) that of the 20
    // by 20 panel at (45, 10). (2, 2) lies outside both and must keep the white background.
    EXPECT_EQ(image.pixelColor(25, 20), ToQColor(clRed));
    EXPECT_EQ(image.pixelColor(55, 20), ToQColor(clLime));
    // Painting into the bitmap must not make the panel visible as a side effect.
    EXPECT_FALSE(hidden->Visible());
}

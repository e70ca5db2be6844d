// Forms: modal showing answered by script, closing and its actions, the main form's life,
// MDI frames and children, hints; forms on the window-message bus, the end signals and the
// application's activation.
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <set>
#include <thread>

#include "UiHelperProtocol.h"
#include "UiTestSupport.h"
#include "tests/support/SubWindowCaption.h"
#include "platform/ui/ExtCtrls.h"
#include "platform/ui/StdCtrls.h"

using namespace vcl;
using uitest::FormTest;

namespace {

// A dialog with an edit and OK / Cancel buttons that logs its closing.
class TAskForm : public TForm {
public:
    explicit TAskForm(TComponent* owner) : TForm(owner)
    {
        SetBounds(0, 0, 300, 150);
        SetCaption(QStringLiteral("数量"));
        Edit = new TEdit(this);
        Edit->SetParent(this);
        Edit->SetBounds(10, 10, 200, 22);
        Ok = new TButton(this);
        Ok->SetParent(this);
        Ok->SetBounds(10, 50, 80, 25);
        Ok->SetCaption(QStringLiteral("确定"));
        Ok->SetModalResult(mrOk);
        Ok->SetDefault(true);
        Cancel = new TButton(this);
        Cancel->SetParent(this);
        Cancel->SetBounds(100, 50, 80, 25);
        Cancel->SetCaption(QStringLiteral("取消"));
        Cancel->SetModalResult(mrCancel);
        Cancel->SetCancel(true);
        OnCloseQuery = [this](TObject*, bool& canClose) {
            Log.push_back("query");
            canClose = Edit->Text() != "no";
        };
        OnClose = [this](TObject*, TCloseAction& action) {
            Log.push_back(QStringLiteral("close %1").arg(int(action)));
        };
    }
    TEdit* Edit;
    TButton* Ok;
    TButton* Cancel;
    std::vector<QString> Log;
};

TDialogAnswer Act(std::function<void(const TDialogRequest&)> action)
{
    TDialogAnswer a;
    a.Action = std::move(action);
    return a;
}

}  // namespace

using Forms = FormTest;

TEST_F(Forms, ShowModalAnsweredByScript)
{
    auto* dlg = new TAskForm(form);
    // The script types into the edit and clicks OK.
    TScriptedDialogs script([&](const TDialogRequest& r) {
        EXPECT_EQ(r.Kind, TDialogKind::Form);
        EXPECT_EQ(r.Form, dlg);
        EXPECT_EQ(r.Caption, QStringLiteral("数量"));
        return Act([&](const TDialogRequest&) {
            EXPECT_TRUE(dlg->Visible());
            EXPECT_TRUE(dlg->Modal());
            dlg->Edit->SetText("12");
            QTest::mouseClick(dlg->Ok->Widget(), Qt::LeftButton, {}, QPoint(5, 5));
        });
    });
    EXPECT_EQ(dlg->ShowModal(), mrOk);
    EXPECT_FALSE(dlg->Visible());
    EXPECT_FALSE(dlg->Modal());
    EXPECT_EQ(dlg->Edit->Text(), "12");
    EXPECT_EQ(dlg->Log, (std::vector<QString>{"query", "close 1"}));

    // Escape presses the Cancel button.
    dlg->Log.clear();
    TDialogScript::Reset();
    TDialogScript::Push(Act([&](const TDialogRequest&) {
        QTest::keyClick(dlg->Edit->Widget(), Qt::Key_Escape);
    }));
    EXPECT_EQ(dlg->ShowModal(), mrCancel);

    // A refused close keeps the form up until a later close is allowed.
    dlg->Log.clear();
    TDialogScript::Push(Act([&](const TDialogRequest&) {
        dlg->Edit->SetText("no");
        dlg->SetModalResult(mrOk);
        QTimer::singleShot(0, [&] {
            EXPECT_TRUE(dlg->Visible());
            dlg->Edit->SetText("3");
            dlg->SetModalResult(mrOk);
        });
    }));
    EXPECT_EQ(dlg->ShowModal(), mrOk);
    EXPECT_EQ(dlg->Log, (std::vector<QString>{"query", "query", "close 1"}));

    // A visible form cannot be shown modally.
    dlg->Show();
    EXPECT_THROW(dlg->ShowModal(), EInvalidOperation);
}

// The form that was active when a modal one opened may be released meanwhile: closing the
// modal form then activates nothing freed.
TEST_F(Forms, TheFormActiveBeforeAModalOneMayGoMeanwhile)
{
    auto* other = new TForm(nullptr);
    other->SetBounds(0, 0, 200, 100);
    other->Show();
    Screen->SetActiveForm(other);
    ASSERT_EQ(Screen->ActiveForm(), other);
    auto* dlg = new TAskForm(form);
    TScriptedDialogs script([&](const TDialogRequest&) {
        return Act([&](const TDialogRequest&) {
            other->Release();
            QCoreApplication::sendPostedEvents();
            dlg->SetModalResult(mrOk);
        });
    });
    EXPECT_EQ(dlg->ShowModal(), mrOk);
    EXPECT_NE(Screen->ActiveForm(), other);
}

TEST_F(Forms, CloseActions)
{
    struct Case {
        TCloseAction action;
        bool visible;
        bool freed;
    };
    const Case cases[] = {{caNone, true, false}, {caHide, false, false}, {caMinimize, true, false}, {caFree, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.action));
        bool freed = false;
        struct TWatched : TForm {
            bool* flag;
            TWatched(TComponent* o, bool* f) : TForm(o), flag(f) {}
            ~TWatched() override { *flag = true; }
        };
        auto* f = new TWatched(form, &freed);
        f->OnClose = [&](TObject*, TCloseAction& a) {
            EXPECT_EQ(a, caHide);
            a = c.action;
        };
        f->Show();
        QApplication::processEvents();
        f->Close();
        EXPECT_FALSE(freed);  // freeing waits for the events already queued
        QApplication::processEvents();
        EXPECT_EQ(freed, c.freed);
        if (!freed) {
            EXPECT_EQ(f->Visible(), c.visible);
            EXPECT_EQ(f->WindowState() == wsMinimized, c.action == caMinimize);
            Free(f);
        }
    }
}

TEST_F(Forms, TheMainFormsLife)
{
    std::vector<QString> log;
    struct TMainForm : TForm {
        std::vector<QString>* log;
        explicit TMainForm(TComponent* owner) : TForm(owner) {}
        void DoCreate() override
        {
            log->push_back("create");
            TForm::DoCreate();
        }
        void DoDestroy() override
        {
            log->push_back("destroy");
            TForm::DoDestroy();
        }
    };
    ASSERT_EQ(Application->MainForm(), nullptr);
    // OnCreate runs after construction (as CreateForm does it).
    auto* main = new TMainForm(Application);
    main->log = &log;
    Application->SetMainForm(main);
    main->AfterConstruction();
    main->OnShow = [&](TObject*) {
        log.push_back("show");
        QTimer::singleShot(0, [&] { main->Close(); });
    };
    Application->Run();  // returns when the main form closes
    EXPECT_TRUE(Application->Terminated());
    Application->ClearTerminated();
    Free(main);
    EXPECT_EQ(Application->MainForm(), nullptr);
    EXPECT_EQ(log, (std::vector<QString>{"create", "show", "destroy"}));
}

TEST_F(Forms, MdiFrameAndChildren)
{
    form->SetFormStyle(fsMDIForm);
    form->SetClientWidth(600);
    form->SetClientHeight(400);
    Application->SetMainForm(form);
    form->Show();
    TForm* children[3];
    for (int i = 0; i < 3; ++i) {
        children[i] = new TForm(Application);
        children[i]->SetFormStyle(fsMDIChild);
        children[i]->SetCaption(QStringLiteral("单据 %1").arg(i));
        children[i]->SetBounds(10 * i, 10 * i, 200, 150);
        children[i]->Show();
        QApplication::processEvents();
    }
    EXPECT_EQ(form->MDIChildCount(), 3);
    EXPECT_EQ(form->ActiveMDIChild(), children[2]);
    EXPECT_EQ(form->MdiArea()->subWindowList().size(), 3);

    form->Tile();
    QApplication::processEvents();
    for (int i = 0; i < 3; ++i)
        for (int j = i + 1; j < 3; ++j) {
            TRect overlap;
            EXPECT_FALSE(IntersectRect(overlap, children[i]->BoundsRect(), children[j]->BoundsRect())) << i << " " << j;
        }
    form->Cascade();
    QApplication::processEvents();
    EXPECT_LT(children[0]->Left(), children[1]->Left());
    EXPECT_LT(children[0]->Top(), children[1]->Top());

    // Minimised children line up along the bottom, side by side.
    children[0]->SetWindowState(wsMinimized);
    children[2]->SetWindowState(wsMinimized);
    QApplication::processEvents();
    form->ArrangeIcons();
    QApplication::processEvents();
    const int bottom = form->MdiArea()->viewport()->height();
    EXPECT_EQ(children[0]->Top() + children[0]->Height(), bottom);
    EXPECT_EQ(children[2]->Top() + children[2]->Height(), bottom);
    EXPECT_EQ(children[0]->Left(), 0);
    EXPECT_EQ(children[2]->Left(), children[0]->Width());
    EXPECT_EQ(children[1]->WindowState(), wsNormal);
    children[0]->SetWindowState(wsNormal);
    children[2]->SetWindowState(wsNormal);
    QApplication::processEvents();

    // A child closes with caFree when told so; the frame's list follows.
    children[1]->OnClose = [](TObject*, TCloseAction& a) { a = caFree; };
    children[1]->Close();
    QApplication::processEvents();
    EXPECT_EQ(form->MDIChildCount(), 2);
    for (int i = 0; i < form->MDIChildCount(); ++i) EXPECT_NE(form->MDIChildren(i), children[1]);
    // Closing a child by default minimises it.
    children[0]->Close();
    QApplication::processEvents();
    EXPECT_EQ(children[0]->WindowState(), wsMinimized);
    EXPECT_EQ(form->MDIChildCount(), 2);

    Free(children[0]);
    Free(children[2]);
    EXPECT_EQ(form->MDIChildCount(), 0);
    Application->SetMainForm(nullptr);
}

TEST_F(Forms, CascadeStepsByTheCaptionAndKeepsEachChildsSizeCutToTheClientArea)
{
    form->SetFormStyle(fsMDIForm);
    form->SetClientWidth(600);
    form->SetClientHeight(400);
    Application->SetMainForm(form);
    form->Show();
    const QSize sizes[] = {{300, 200}, {250, 180}, {590, 390}};
    std::vector<TForm*> children;
    for (const QSize& size : sizes) {
        auto* child = new TForm(Application);
        child->SetFormStyle(fsMDIChild);
        child->SetCaption(QStringLiteral("单据 %1").arg(children.size()));
        child->SetBounds(100, 60, size.width(), size.height());
        child->Show();
        QApplication::processEvents();
        children.push_back(child);
    }
    form->Cascade();
    QApplication::processEvents();

    const QRect area = form->MdiArea()->viewport()->rect();
    // Where a child's contents begin below its frame's top: its caption.
    const int caption = children[0]->Widget()->mapTo(form->MdiArea()->viewport(), QPoint(0, 0)).y() - children[0]->Top();
    EXPECT_GE(caption, 15);
    for (size_t i = 0; i < children.size(); ++i) {
        const int offset = static_cast<int>(i) * caption;  // the last shown, active, lies on top
        EXPECT_EQ(children[i]->Left(), offset) << i;
        EXPECT_EQ(children[i]->Top(), offset) << i;
        EXPECT_EQ(children[i]->Width(), std::min(sizes[i].width(), area.width() - offset)) << i;
        EXPECT_EQ(children[i]->Height(), std::min(sizes[i].height(), area.height() - offset)) << i;
    }
    for (TForm* child : children) Free(child);
    Application->SetMainForm(nullptr);
}

// Children of default position open each a caption lower and further right than the last one
// placed so, keeping their size, and start over at the corner when the next would leave the
// client area; a child of designed position stays where it was put.
TEST_F(Forms, ChildrenOfDefaultPositionStepDownAndStartOverAtTheTop)
{
    form->SetFormStyle(fsMDIForm);
    form->SetClientWidth(600);
    form->SetClientHeight(400);
    Application->SetMainForm(form);
    form->Show();
    std::vector<TForm*> children;
    auto open = [&](TPosition position, int width, int height) {
        auto* child = new TForm(Application);
        child->SetFormStyle(fsMDIChild);
        child->SetPosition(position);
        child->SetCaption(QStringLiteral("单据 %1").arg(children.size()));
        child->SetBounds(50, 40, width, height);
        child->Show();
        QApplication::processEvents();
        children.push_back(child);
        return child;
    };
    TForm* first = open(poDefaultPosOnly, 300, 200);
    EXPECT_EQ(first->BoundsRect(), TRect(0, 0, 300, 200));
    const int caption = first->Widget()->mapTo(form->MdiArea()->viewport(), QPoint(0, 0)).y() - first->Top();
    EXPECT_GE(caption, 15);
    int expected = caption;
    // The steps go on while the next fits below; a designed one between them changes nothing.
    for (TPosition position : {poDefault, poDefaultPosOnly}) {
        TForm* child = open(position, 300, 200);
        EXPECT_EQ(child->BoundsRect(), TRect(expected, expected, expected + 300, expected + 200));
        expected += caption;
    }
    EXPECT_EQ(open(poDesigned, 120, 90)->BoundsRect(), TRect(50, 40, 170, 130));
    const QWidget* area = form->MdiArea()->viewport();
    while (expected + 300 <= area->width() && expected + 200 <= area->height()) {
        EXPECT_EQ(open(poDefault, 300, 200)->Top(), expected);
        expected += caption;
    }
    TForm* over = open(poDefault, 300, 200);
    EXPECT_EQ(over->BoundsRect(), TRect(0, 0, 300, 200)) << "back at the corner";
    EXPECT_EQ(open(poDefault, 300, 200)->Top(), caption);
    for (TForm* child : children) Free(child);
    Application->SetMainForm(nullptr);
}

// Cascade and tile arrange every shown child that is not minimised, a fixed-size one of default
// position (the navigator) among them.
TEST_F(Forms, CascadeAndTileTakeEveryShownChildButTheMinimised)
{
    form->SetFormStyle(fsMDIForm);
    form->SetClientWidth(800);
    form->SetClientHeight(560);
    Application->SetMainForm(form);
    form->Show();
    std::vector<TForm*> children;
    for (int i = 0; i < 4; ++i) {
        auto* child = new TForm(Application);
        child->SetFormStyle(fsMDIChild);
        if (i == 0) {  // as the navigator is made
            child->SetFormBorderStyle(bsSingle);
            child->SetBorderIcons(TBorderIcons{biSystemMenu, biMinimize});
            child->SetPosition(poDefault);
            child->SetBounds(0, 0, 776, 483);
        } else {
            child->SetBounds(0, 0, 420, 260);
        }
        child->Show();
        QApplication::processEvents();
        children.push_back(child);
    }
    children[3]->SetWindowState(wsMinimized);
    children[0]->BringToFront();  // the navigator on top: the cascade puts it last
    QApplication::processEvents();
    const TRect minimised = children[3]->BoundsRect();

    form->Cascade();
    QApplication::processEvents();
    std::set<int> tops;
    for (int i = 0; i < 3; ++i) tops.insert(children[i]->Top());
    EXPECT_EQ(tops.size(), 3u) << "each shown child has its own step";
    EXPECT_GT(children[0]->Top(), children[1]->Top());
    EXPECT_GT(children[0]->Top(), children[2]->Top());
    EXPECT_EQ(children[3]->BoundsRect(), minimised);

    form->Tile();
    QApplication::processEvents();
    const QRect area = form->MdiArea()->viewport()->rect();
    int covered = 0;
    for (int i = 0; i < 3; ++i) {
        const TRect r = children[i]->BoundsRect();
        EXPECT_GE(r.Left, 0) << i;
        EXPECT_GE(r.Top, 0) << i;
        EXPECT_LE(r.Right, area.width()) << i;
        EXPECT_LE(r.Bottom, area.height()) << i;
        covered += r.Width() * r.Height();
        for (int j = i + 1; j < 3; ++j) {
            TRect overlap;
            EXPECT_FALSE(IntersectRect(overlap, r, children[j]->BoundsRect())) << i << " " << j;
        }
    }
    EXPECT_GT(covered, area.width() * area.height() * 9 / 10) << "three tiles fill the area";
    EXPECT_EQ(children[3]->WindowState(), wsMinimized);
    for (TForm* child : children) Free(child);
    Application->SetMainForm(nullptr);
}

// A key held down in one window does nothing by its repeats or its release in a window that
// came up meanwhile; pressed again there, it acts.
TEST_F(Forms, KeysActOnlyInTheWindowTheyWentDownIn)
{
    struct TCounted {
        TEdit* Edit;
        int Downs = 0;
        int Ups = 0;
    };
    auto counted = [](TForm* owner) {
        auto* c = new TCounted{new TEdit(owner)};
        c->Edit->SetParent(owner);
        c->Edit->SetBounds(10, 10, 100, 24);
        c->Edit->OnKeyDown = [c](TObject*, TKey&, TShiftState) { ++c->Downs; };
        c->Edit->OnKeyUp = [c](TObject*, TKey&, TShiftState) { ++c->Ups; };
        return std::unique_ptr<TCounted>(c);
    };
    auto first = counted(form);
    auto* next = new TForm(Application);
    next->SetBounds(60, 60, 300, 200);
    auto second = counted(next);
    ShowActive();
    first->Edit->SetFocus();
    auto key = [](TForm* where, bool press, bool repeat) {
        QTest::simulateEvent(where->Widget()->windowHandle(), press, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"), repeat);
    };
    key(form, true, false);
    EXPECT_EQ(first->Downs, 1);
    // The next window comes up while the key is down.
    next->Show();
    QApplication::setActiveWindow(next->Widget());
    ASSERT_TRUE(QTest::qWaitForWindowActive(next->Widget()));
    second->Edit->SetFocus();
    key(next, true, true);
    key(next, true, true);
    key(next, false, false);
    EXPECT_EQ(second->Downs, 0) << "repeats of a key that went down elsewhere";
    EXPECT_EQ(second->Ups, 0) << "its release";
    QTest::qWait(2);  // a person's next press comes a moment after the release
    key(next, true, false);
    key(next, true, true);
    key(next, false, false);
    EXPECT_EQ(second->Downs, 2) << "pressed again here, and held";
    EXPECT_EQ(second->Ups, 1);
    EXPECT_EQ(first->Downs, 1);
    Free(next);
}

TEST_F(Forms, HintsShowAfterThePauseOverAControl)
{
    auto* p = new TPanel(form);
    p->SetParent(form);
    p->SetBounds(10, 10, 100, 50);
    p->SetHint(QStringLiteral("库存|当前仓库的库存数量"));
    p->SetShowHint(true);
    form->Show();
    QApplication::processEvents();
    const int pause = Application->HintPause;
    Application->HintPause = 10;
    QTest::mouseMove(p->ClientWidget(), QPoint(20, 20));
    QTRY_VERIFY(Application->CurrentHintWindow() && Application->CurrentHintWindow()->IsHintVisible());
    THintWindow* hint = Application->CurrentHintWindow();
    EXPECT_EQ(hint->Caption(), QStringLiteral("库存"));
    TRect r = hint->CalcHintRect(300, QStringLiteral("库存"), nullptr);
    EXPECT_EQ(r.Width(), hint->Canvas()->TextWidth(QStringLiteral("库存")) + 6);
    EXPECT_EQ(hint->Width(), r.Width());
    Application->HideHint();
    EXPECT_FALSE(hint->IsHintVisible());
    Application->HintPause = pause;

    // A hint window can be shown directly.
    THintWindow own(form);
    own.ActivateHint(Rect(100, 100, 180, 120), QStringLiteral("提示"));
    EXPECT_TRUE(own.IsHintVisible());
    EXPECT_EQ(own.BoundsRect(), Rect(100, 100, 180, 120));
    own.ReleaseHandle();
    EXPECT_FALSE(own.IsHintVisible());
}

namespace {

// A form that other programs reach under a window class; it records what the bus brings.
class TMailboxForm : public TForm {
public:
    static constexpr char kClass[] = "Merrowline MWNovaCrestServer";

    struct Seen {
        uint32_t Msg;
        uintptr_t WParam;
        intptr_t LParam;
        bool GuiThread;
        bool FromQtEvent;
        std::string Data;
    };

    using TForm::TForm;
    std::vector<Seen> Log;

protected:
    void CreateParams(TCreateParams& params) override
    {
        TForm::CreateParams(params);
        params.WinClassName = QString::fromUtf8(kClass);
    }

    void Dispatch(TMessage& m) override
    {
        const bool gui = QThread::currentThread() == QCoreApplication::instance()->thread();
        switch (m.Msg) {
        case uitest::MSG_ADD:
            Log.push_back({m.Msg, m.WParam, m.LParam, gui, m.Event != nullptr, {}});
            m.Result = static_cast<intptr_t>(m.WParam) + m.LParam;
            return;
        case WM_COPYDATA: {
            const auto* copy = reinterpret_cast<const win::COPYDATASTRUCT*>(m.LParam);
            Log.push_back({m.Msg, copy->dwData, 0, gui, m.Event != nullptr,
                           std::string(static_cast<const char*>(copy->lpData), copy->cbData)});
            m.Result = copy->cbData;
            return;
        }
        case uitest::MSG_CALL_BACK:
            Log.push_back({m.Msg, m.WParam, m.LParam, gui, m.Event != nullptr, {}});
            win::PostMessage(static_cast<win::HWND>(m.LParam), uitest::MSG_REPLY, static_cast<win::WPARAM>(Handle()), 0);
            return;
        default: TForm::Dispatch(m);
        }
    }
};

}  // namespace

class FormsOnTheBus : public FormTest {
protected:
    uitest::PrivateRuntime runtime;
};

TEST_F(FormsOnTheBus, AnotherProgramFindsTheFormByClassAndReachesItsDispatch)
{
    auto* mailbox = new TMailboxForm(form);
    EXPECT_EQ(win::FindWindow(TMailboxForm::kClass), 0);
    // Listening from the moment its window is made, shown or not.
    mailbox->HandleNeeded();
    const win::HWND handle = mailbox->Handle();
    ASSERT_GT(handle, 0);
    EXPECT_EQ(win::FindWindow(TMailboxForm::kClass), handle);

    uitest::HelperRun run = uitest::RunHelper({"send", QString::fromUtf8(TMailboxForm::kClass)});
    EXPECT_EQ(run.ExitCode, 0) << run.Errors.toStdString();
    EXPECT_EQ(run.Lines, (QStringList{QStringLiteral("FOUND %1").arg(handle), "POSTED 1", "SENT 42",
                                      QStringLiteral("COPIED %1").arg(QByteArray("帐套 data").size()),
                                      QStringLiteral("REPLY %1").arg(handle)}));

    // Posted and sent messages and the copied bytes on the GUI thread, as messages that stand
    // for no Qt event. The sent ones keep their order; the posted one may come after a sent
    // one that overtook it (sent messages go first, as the system's do).
    ASSERT_EQ(mailbox->Log.size(), 4u);
    auto log = mailbox->Log;
    for (const auto& seen : log) {
        EXPECT_TRUE(seen.GuiThread);
        EXPECT_FALSE(seen.FromQtEvent);
    }
    auto posted = std::find_if(log.begin(), log.end(), [](const auto& seen) { return seen.WParam == 1; });
    ASSERT_NE(posted, log.end());
    EXPECT_EQ(posted->Msg, uitest::MSG_ADD);
    EXPECT_EQ(posted->LParam, 2);
    log.erase(posted);
    EXPECT_EQ(log[0].Msg, uitest::MSG_ADD);
    EXPECT_EQ(log[0].WParam, 40u);
    EXPECT_EQ(log[1].Msg, WM_COPYDATA);
    EXPECT_EQ(log[1].WParam, 7u);
    EXPECT_EQ(log[1].Data, "帐套 data");
    EXPECT_EQ(log[2].Msg, uitest::MSG_CALL_BACK);

    // WM_CLOSE from another program closes the form as its close button does.
    mailbox->Show();
    EXPECT_TRUE(win::PostMessage(handle, WM_CLOSE, 0, 0));
    EXPECT_TRUE(uitest::ProcessEventsUntil([&] { return !mailbox->Visible(); }));

    // The window goes with the form.
    Free(mailbox);
    EXPECT_EQ(win::FindWindow(TMailboxForm::kClass), 0);
    EXPECT_FALSE(win::IsWindow(handle));
}

TEST_F(FormsOnTheBus, AFormWithoutAClassGetsAHandleWhenAskedAndAnswersEveryThread)
{
    auto* mailbox = new TMailboxForm(form);
    EXPECT_EQ(win::FindWindow("TForm"), 0);
    const win::HWND handle = form->Handle();
    ASSERT_GT(handle, 0);
    EXPECT_EQ(form->Handle(), handle);
    EXPECT_EQ(win::FindWindow("TForm"), handle);

    // Sent from the GUI thread: handled at once; from another thread: handled by the event loop
    // while that thread waits for the result.
    const win::HWND target = mailbox->Handle();
    EXPECT_EQ(win::SendMessage(target, uitest::MSG_ADD, 2, 3), 5);
    std::atomic<intptr_t> fromThread{0};
    std::thread sender([&] { fromThread = win::SendMessage(target, uitest::MSG_ADD, 20, 22); });
    EXPECT_TRUE(uitest::ProcessEventsUntil([&] { return fromThread != 0; }));
    sender.join();
    EXPECT_EQ(fromThread, 42);
    ASSERT_EQ(mailbox->Log.size(), 2u);
    EXPECT_TRUE(mailbox->Log[1].GuiThread);

    // Made anew with the window.
    mailbox->RecreateWnd();
    EXPECT_NE(mailbox->Handle(), target);
    EXPECT_FALSE(win::IsWindow(target));
}

TEST_F(FormsOnTheBus, AHiddenMainFormIsFoundAndSigtermEndsTheProgramCleanly)
{
    QProcess helper;
    helper.start(QStringLiteral(UI_HELPER_PATH), {"window", "TFrmmain_report"});
    ASSERT_TRUE(helper.waitForReadyRead(60000));
    const QStringList ready = QString::fromUtf8(helper.readLine()).trimmed().split(u' ');
    ASSERT_EQ(ready.size(), 3) << ready.join(u' ').toStdString();
    EXPECT_EQ(ready[0], "READY");
    EXPECT_NE(ready[1], "0");
    EXPECT_EQ(ready[1], ready[2]);
    EXPECT_EQ(win::FindWindow("TFrmmain_report"), ready[1].toLongLong());

    helper.terminate();  // SIGTERM, and nothing once the process has ended
    ASSERT_TRUE(helper.waitForFinished(60000));
    EXPECT_EQ(helper.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(helper.exitCode(), 0);
    EXPECT_EQ(QString::fromUtf8(helper.readAll()).trimmed(), "ENDED");
    EXPECT_EQ(win::FindWindow("TFrmmain_report"), 0);
}

// The signal reaches a thread other than the GUI thread, as a signal from outside may.
void signalAnotherThread(int signal)
{
    std::thread([signal] { ::raise(signal); }).join();
}

TEST_F(Forms, EndSignalsReachTheProgramsHandlerOnTheGuiThread)
{
    std::vector<int> received;
    bool onGuiThread = false;
    Application->OnEndRequest = [&](TObject* sender, int signal) {
        EXPECT_EQ(sender, Application);
        received.push_back(signal);
        onGuiThread = QThread::currentThread() == QCoreApplication::instance()->thread();
    };
    signalAnotherThread(SIGTERM);
    EXPECT_TRUE(uitest::ProcessEventsUntil([&] { return !received.empty(); }));
    EXPECT_EQ(received, std::vector<int>{SIGTERM});
    EXPECT_TRUE(onGuiThread);
    EXPECT_FALSE(Application->Terminated());

    signalAnotherThread(SIGINT);
    EXPECT_TRUE(uitest::ProcessEventsUntil([&] { return received.size() == 2; }));
    EXPECT_EQ(received.back(), SIGINT);

    // Without a handler the application terminates.
    Application->OnEndRequest = {};
    signalAnotherThread(SIGTERM);
    EXPECT_TRUE(uitest::ProcessEventsUntil([&] { return Application->Terminated(); }));
    Application->ClearTerminated();
}

TEST_F(Forms, TheApplicationIsActiveWhileOneOfItsWindowsIsQtsActiveWindow)
{
    QApplication::setActiveWindow(nullptr);
    QApplication::processEvents();
    std::vector<std::string> events;
    Application->OnActivate = [&](TObject*) { events.push_back("activate"); };
    Application->OnDeactivate = [&](TObject*) { events.push_back("deactivate"); };
    auto settle = [] { QTest::qWait(1); };
    EXPECT_FALSE(Application->Active());

    ShowActive();
    settle();
    EXPECT_TRUE(Application->Active());
    EXPECT_EQ(events, std::vector<std::string>{"activate"});

    // From one window of the application to another: still active.
    TForm other(nullptr);
    other.SetBounds(50, 50, 200, 100);
    other.Show();
    QApplication::setActiveWindow(other.Widget());
    settle();
    EXPECT_TRUE(Application->Active());
    EXPECT_TRUE(other.Active());
    EXPECT_EQ(events.size(), 1u);

    // No window of the application is active any more.
    QApplication::setActiveWindow(nullptr);
    settle();
    EXPECT_FALSE(Application->Active());
    EXPECT_EQ(events, (std::vector<std::string>{"activate", "deactivate"}));

    QApplication::setActiveWindow(form->Widget());
    settle();
    EXPECT_TRUE(Application->Active());
    other.Hide();
    form->Hide();
    settle();
    EXPECT_FALSE(Application->Active());
    EXPECT_EQ(events, (std::vector<std::string>{"activate", "deactivate", "activate", "deactivate"}));
    Application->OnActivate = {};
    Application->OnDeactivate = {};
}

TEST_F(Forms, AControlThatRefusesToBeLeftIsAskedOnceAndKeepsTheFocus)
{
    // Keeps the focus when left while Stay is set, as a data-aware edit whose record cannot
    // be written does.
    class TStubborn : public TEdit {
    public:
        using TEdit::TEdit;
        bool Stay = true;
        int Exits = 0;

    protected:
        void Dispatch(TMessage& m) override
        {
            if (m.Msg == CM_EXIT && Stay) {
                ++Exits;
                SetFocus();
                throw EConvertError("'x' is not a valid integer value");
            }
            TEdit::Dispatch(m);
        }
    };
    auto* stubborn = new TStubborn(form);
    stubborn->SetParent(form);
    stubborn->SetBounds(10, 10, 100, 24);
    auto* next = new TEdit(form);
    next->SetParent(form);
    next->SetBounds(10, 50, 100, 24);
    form->Show();
    QApplication::setActiveWindow(form->Widget());
    ASSERT_TRUE(QTest::qWaitForWindowActive(form->Widget()));
    stubborn->SetFocus();
    int reported = 0;
    Application->OnException = [&](TObject*, const Exception&) { ++reported; };
    QTest::keyClick(stubborn->Widget(), Qt::Key_Tab);
    QApplication::processEvents();
    EXPECT_EQ(stubborn->Exits, 1);
    EXPECT_EQ(reported, 1);
    EXPECT_TRUE(stubborn->Focused());
    EXPECT_EQ(form->ActiveControl(), stubborn);
    stubborn->Stay = false;
    QTest::keyClick(stubborn->Widget(), Qt::Key_Tab);
    EXPECT_TRUE(next->Focused());
    Application->OnException = {};
}

namespace {

// An MDI frame of the given size, shown and active as the application's main form,
// and its children; each child closes with caFree and says when it is gone.
class MdiFrame : public FormTest {
protected:
    void ShowFrame(int width, int height)
    {
        form->SetFormStyle(fsMDIForm);
        form->SetBounds(0, 0, width, height);
        Application->SetMainForm(form);
        ASSERT_NO_FATAL_FAILURE(ShowActive());
    }
    TForm* OpenChild(const QString& caption, int width = 200, int height = 150)
    {
        auto* child = new TForm(Application);
        child->SetFormStyle(fsMDIChild);
        child->SetCaption(caption);
        child->SetBounds(0, 0, width, height);
        child->OnClose = [](TObject*, TCloseAction& action) { action = caFree; };
        child->OnDestroy = [this, caption, child](TObject*) {
            Gone << caption;
            children.erase(std::remove(children.begin(), children.end(), child), children.end());
        };
        child->Show();
        QApplication::processEvents();
        children.push_back(child);
        return child;
    }
    void TearDown() override
    {
        while (!children.empty()) Free(children.back());
        Application->SetMainForm(nullptr);
        FormTest::TearDown();
    }
    // A key as the window system brings it to the frame's window.
    void Key(Qt::Key key, Qt::KeyboardModifiers mods)
    {
        QTest::keyClick(form->Widget()->windowHandle(), key, mods);
        QApplication::processEvents();
    }
    QString Active() const { return form->ActiveMDIChild() ? form->ActiveMDIChild()->Caption() : QString(); }

    std::vector<TForm*> children;
    QStringList Gone;
};

}  // namespace

// The desktop's MDI keys, typed in the frame while a child has the focus: Ctrl+F6 and Ctrl+Tab
// bring up the child below the active one (which goes to the bottom), so repeating visits all;
// with Shift the one at the bottom comes up; Ctrl+F4 closes the active child. The child's
// controls never see these keys, and the same keys typed in another window do nothing here.
TEST_F(MdiFrame, ControlF6AndControlTabStepThroughTheChildrenAndControlF4ClosesTheActiveOne)
{
    ASSERT_NO_FATAL_FAILURE(ShowFrame(600, 400));
    int seen = 0;
    for (const char* caption : {"甲", "乙", "丙"}) {
        TForm* child = OpenChild(QString::fromUtf8(caption));
        auto* edit = new TEdit(child);
        edit->SetParent(child);
        edit->SetBounds(10, 10, 100, 24);
        edit->OnKeyDown = [&seen](TObject*, TKey& key, TShiftState) { seen += key != VK_CONTROL && key != VK_SHIFT; };
        edit->SetFocus();
    }
    ASSERT_EQ(Active(), QStringLiteral("丙"));
    const QString next[] = {QStringLiteral("乙"), QStringLiteral("甲"), QStringLiteral("丙"), QStringLiteral("乙")};
    const Qt::Key nextKeys[] = {Qt::Key_F6, Qt::Key_Tab, Qt::Key_F6, Qt::Key_Tab};
    for (int i = 0; i < 4; ++i) {
        Key(nextKeys[i], Qt::ControlModifier);
        EXPECT_EQ(Active(), next[i]) << "step " << i;
        EXPECT_EQ(Screen->ActiveForm(), form->ActiveMDIChild()) << "step " << i;
    }
    // The stack is now 乙 甲 丙 (top first): with Shift the bottom one comes up, each time.
    Key(Qt::Key_F6, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(Active(), QStringLiteral("丙"));
    Key(Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(Active(), QStringLiteral("甲"));

    Key(Qt::Key_F4, Qt::ControlModifier);
    EXPECT_EQ(Gone, QStringList{QStringLiteral("甲")});
    EXPECT_EQ(form->MDIChildCount(), 2);
    EXPECT_FALSE(Active().isEmpty()) << "another child takes over";
    EXPECT_EQ(seen, 0) << "the focused edit saw none of the keys";

    // Typed in another window, the keys leave the frame's children alone.
    auto* other = new TForm(Application);
    other->SetBounds(500, 300, 200, 100);
    other->Show();
    QApplication::setActiveWindow(other->Widget());
    ASSERT_TRUE(QTest::qWaitForWindowActive(other->Widget()));
    QTest::keyClick(other->Widget()->windowHandle(), Qt::Key_F4, Qt::ControlModifier);
    QTest::keyClick(other->Widget()->windowHandle(), Qt::Key_F6, Qt::ControlModifier);
    QApplication::processEvents();
    EXPECT_EQ(form->MDIChildCount(), 2);
    Free(other);
}

// A child reaching past the client area is reached by the area's scroll bars: at 480 x 360 the
// navigator's right edge (its caption buttons) and its bottom come into view.
TEST_F(MdiFrame, TheClientAreaScrollsToAChildReachingPastIt)
{
    ASSERT_NO_FATAL_FAILURE(ShowFrame(480, 360));
    TForm* navigator = OpenChild(QStringLiteral("业务导航"), 776, 483);
    QApplication::processEvents();
    QMdiArea* area = form->MdiArea();
    QScrollBar* bars[] = {area->horizontalScrollBar(), area->verticalScrollBar()};
    for (QScrollBar* bar : bars)
        ASSERT_TRUE(bar->isVisible()) << (bar == bars[0] ? "horizontal" : "vertical") << ": " << navigator->Width() << "x" << navigator->Height()
                                      << " in " << area->viewport()->width() << "x" << area->viewport()->height();
    // Clicks in each bar's trough beyond its handle page on to the end.
    QWindow* window = form->Widget()->windowHandle();
    for (QScrollBar* bar : bars) {
        const bool horizontal = bar->orientation() == Qt::Horizontal;
        const QPoint beyond = horizontal ? QPoint(bar->width() - 20, bar->height() / 2) : QPoint(bar->width() / 2, bar->height() - 20);
        for (int i = 0; i < 20 && bar->value() < bar->maximum(); ++i) {
            QTest::mouseClick(window, Qt::LeftButton, {}, bar->mapTo(form->Widget(), beyond));
            QApplication::processEvents();
        }
        EXPECT_EQ(bar->value(), bar->maximum());
    }
    const QRect viewport = area->viewport()->rect();
    EXPECT_LE(navigator->Left() + navigator->Width(), viewport.width()) << "its caption buttons are in view";
    EXPECT_LE(navigator->Top() + navigator->Height(), viewport.height()) << "its bottom is in view";
    EXPECT_LT(navigator->Left(), 0) << "the child moved with the scrolled area";
}

// A child's caption offers what its border and icons give, no more: its buttons, its system
// menu's size commands and the double click that maximises. A dialog's border, or no system
// menu, has no minimise or maximise.
TEST_F(MdiFrame, AChildsCaptionOffersOnlyTheButtonsItsBorderGives)
{
    ASSERT_NO_FATAL_FAILURE(ShowFrame(700, 500));
    struct Case {
        const char* Name;
        TFormBorderStyle Border;
        TBorderIcons Icons;
        testsupport::TSubWindowCaption Expected;  // buttons min, max, close; menu min, max; double click
    };
    const Case cases[] = {
        {"sizeable, all icons", bsSizeable, {biSystemMenu, biMinimize, biMaximize}, {true, true, true, true, true, true}},
        {"single, minimise only", bsSingle, {biSystemMenu, biMinimize}, {true, false, true, true, false, false}},
        {"single, maximise only", bsSingle, {biSystemMenu, biMaximize}, {false, true, true, false, true, true}},
        {"single, system menu only", bsSingle, {biSystemMenu}, {false, false, true, false, false, false}},
        {"dialog, all icons", bsDialog, {biSystemMenu, biMinimize, biMaximize}, {false, false, true, false, false, false}},
        {"sizeable, no system menu", bsSizeable, {biMinimize, biMaximize}, {false, false, false, false, false, false}},
    };
    for (const Case& c : cases) {
        auto* child = new TForm(Application);
        child->SetFormStyle(fsMDIChild);
        child->SetFormBorderStyle(c.Border);
        child->SetBorderIcons(c.Icons);
        child->SetCaption(QString::fromUtf8(c.Name));
        child->SetBounds(0, 0, 300, 200);
        child->Show();
        QApplication::processEvents();
        EXPECT_EQ(testsupport::SeeSubWindowCaption(child->Widget()), c.Expected) << c.Name;
        EXPECT_EQ(child->WindowState(), wsNormal) << c.Name;
        Free(child);
    }
    // Icons changed on a shown child reach its caption.
    TForm* child = OpenChild(QStringLiteral("单据"));
    EXPECT_TRUE(testsupport::SeeSubWindowCaption(child->Widget()).Maximise);
    child->SetBorderIcons(TBorderIcons{biSystemMenu, biMinimize});
    QApplication::processEvents();
    EXPECT_FALSE(testsupport::SeeSubWindowCaption(child->Widget()).Maximise);
}

// A dialog of no given position opens centred on the window it belongs to; one centred on the
// screen by its maker stays there.
TEST_F(Forms, ADialogOfDefaultPositionOpensCentredOnItsOwnersWindow)
{
    form->SetBounds(30, 40, 500, 380);
    Application->SetMainForm(form);
    ShowActive();
    const QRect owner = form->Widget()->frameGeometry();
    struct TCase {
        TPosition Position;
        bool OwnedByTheForm;
        bool OnTheScreen;
    };
    for (const TCase& c : {TCase{poDefaultPosOnly, false, false}, TCase{poDefault, true, false}, TCase{poMainFormCenter, false, false},
                           TCase{poScreenCenter, false, true}}) {
        TForm dialog(c.OwnedByTheForm ? static_cast<TComponent*>(form) : Application);
        dialog.SetPosition(c.Position);
        dialog.SetFormBorderStyle(bsDialog);
        dialog.SetBounds(0, 0, 240, 120);
        QRect shown;
        QSize client;
        TScriptedDialogs script([&](const TDialogRequest&) {
            return Act([&](const TDialogRequest& r) {
                shown = r.Form->Widget()->frameGeometry();
                client = r.Form->Widget()->size();
            });
        });
        dialog.ShowModal();
        const QRect centre = c.OnTheScreen ? QRect(Screen->WorkAreaRect().ToQt()) : owner;
        EXPECT_EQ(client, QSize(240, 120)) << c.Position;
        EXPECT_LE((shown.center() - centre.center()).manhattanLength(), 4)
            << c.Position << ": at " << shown.x() << "," << shown.y() << " for " << centre.center().x() << "," << centre.center().y();
    }
    Application->SetMainForm(nullptr);
}

namespace {

// A dialog with a row of buttons along its bottom edge, the last one a cancel button as a form
// may make it: only its caption or its modal result says what it does.
class TWideDialog : public TForm {
public:
    TWideDialog(TComponent* owner, int width, const QString& cancelCaption, TModalResult cancelResult) : TForm(owner)
    {
        SetCaption(QStringLiteral("外挂程序设置"));
        SetClientWidth(width);
        SetClientHeight(330);
        Ok = new TButton(this);
        Ok->SetParent(this);
        Ok->SetCaption(QStringLiteral("确定"));
        Ok->SetBounds(width - 200, 292, 90, 25);
        Ok->OnClick = [this](TObject*) { SetModalResult(mrOk); };
        Cancel = new TButton(this);
        Cancel->SetParent(this);
        Cancel->SetCaption(cancelCaption);
        Cancel->SetBounds(width - 104, 292, 90, 25);
        Cancel->SetModalResult(cancelResult);
        if (cancelResult == mrNone) Cancel->OnClick = [this](TObject*) { SetModalResult(mrCancel); };
    }
    TButton* Ok;
    TButton* Cancel;
};

}  // namespace

// A dialog wider than the screen opens within the screen, its layout kept: what does not show
// is reached by scrolling. Escape closes every dialog with a cancel button, marked as one or not;
// one without stays open.
TEST_F(Forms, ADialogFitsTheScreenAndEscapeCancelsIt)
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const struct {
        int Width;
        const char16_t* Cancel;
        TModalResult Result;
        bool Cancels;
    } cases[] = {
        {screen.width() + 80, u"取消", mrNone, true}, {400, u"取消(&C)", mrNone, true}, {400, u"关闭", mrCancel, true},
        {400, u"关闭", mrNone, false},
    };
    for (const auto& c : cases) {
        const QString caption = QString::fromUtf16(c.Cancel);
        auto* dialog = new TWideDialog(form, c.Width, caption, c.Result);
        bool pressed = false, fits = false, reachable = false;
        TScriptedDialogs script([&](const TDialogRequest&) {
            return Act([&](const TDialogRequest&) {
                QWidget* w = dialog->Widget();
                QApplication::setActiveWindow(w);
                if (!QTest::qWaitForWindowActive(w)) ADD_FAILURE() << "not active";
                fits = screen.contains(w->frameGeometry());
                if (!fits) ADD_FAILURE() << w->frameGeometry().x() << "," << w->frameGeometry().y() << " " << w->frameGeometry().width() << "x" << w->frameGeometry().height() << " in " << screen.width() << "x" << screen.height();
                // The cancel button keeps its place in the layout and can be scrolled to.
                QWidget* b = dialog->Cancel->Widget();
                auto* scroller = qobject_cast<QScrollArea*>(w->findChild<QScrollArea*>());
                if (scroller) scroller->ensureWidgetVisible(b);
                reachable = QRect(b->mapTo(w, QPoint(0, 0)), b->size()).intersects(w->rect()) && b->x() == c.Width - 104;
                QTest::keyClick(dialog->Ok->Widget(), Qt::Key_Escape);
                pressed = dialog->ModalResult() != mrNone;
                if (!pressed) dialog->SetModalResult(mrAbort);
            });
        });
        const TModalResult result = dialog->ShowModal();
        EXPECT_TRUE(fits) << c.Width;
        EXPECT_TRUE(reachable) << c.Width;
        EXPECT_EQ(pressed, c.Cancels) << caption.toStdString();
        EXPECT_EQ(result, c.Cancels ? mrCancel : mrAbort) << caption.toStdString();
        EXPECT_EQ(dialog->ClientWidth(), c.Width) << "its layout kept";
        Free(dialog);
    }
}

// Once Tab has moved the focus, the focused push button is drawn as focused, as the style draws
// a button with keyboard focus.
TEST_F(Forms, TheKeyboardFocusOfAButtonIsDrawn)
{
    auto* first = new TButton(form);
    first->SetParent(form);
    first->SetBounds(10, 10, 90, 25);
    first->SetCaption(QStringLiteral("确定"));
    auto* second = new TButton(form);
    second->SetParent(form);
    second->SetBounds(110, 10, 90, 25);
    second->SetCaption(QStringLiteral("取消"));
    ASSERT_NO_FATAL_FAILURE(ShowActive());
    first->SetFocus();
    QApplication::processEvents();
    const QImage unfocused = second->Widget()->grab().toImage();
    QTest::keyClick(first->Widget(), Qt::Key_Tab);
    QApplication::processEvents();
    ASSERT_TRUE(second->Focused());
    EXPECT_NE(second->Widget()->grab().toImage(), unfocused) << "the focus is not drawn";
}

// The application, the screen, forms (top-level windows, MDI frames and children, modal
// dialogs) and hint windows. GUI thread only.
#pragma once

#include <QMargins>
#include <QString>
#include <QtCore/qnamespace.h>
#include <functional>
#include <thread>
#include <memory>
#include <vector>

#include "platform/ui/Controls.h"

class QApplication;
class QEventLoop;
class QMdiArea;
class QMdiSubWindow;
class QMenuBar;
class QTimer;
class QCursor;
class QObject;
class QSocketNotifier;

namespace win {
class TMessageWindow;
}

namespace vcl {

class TKeyOrigins;
class TMainMenu;
class TMenuItem;

enum TFormStyle { fsNormal, fsMDIChild, fsMDIForm, fsStayOnTop };
enum TPosition { poDesigned, poDefault, poDefaultPosOnly, poDefaultSizeOnly, poScreenCenter, poDesktopCenter, poMainFormCenter, poOwnerFormCenter };
enum TWindowState { wsNormal, wsMinimized, wsMaximized };
enum TCloseAction { caNone, caHide, caFree, caMinimize };
enum TBorderIcon { biSystemMenu, biMinimize, biMaximize, biHelp };
using TBorderIcons = TSet<TBorderIcon>;
enum TTileMode { tbHorizontal, tbVertical };

using TModalResult = int;
constexpr TModalResult mrNone = 0;
constexpr TModalResult mrOk = 1;
constexpr TModalResult mrCancel = 2;
constexpr TModalResult mrAbort = 3;
constexpr TModalResult mrRetry = 4;
constexpr TModalResult mrIgnore = 5;
constexpr TModalResult mrYes = 6;
constexpr TModalResult mrNo = 7;
constexpr TModalResult mrAll = 8;
constexpr TModalResult mrNoToAll = 9;
constexpr TModalResult mrYesToAll = 10;

using TCloseEvent = TClosure<void(TObject* Sender, TCloseAction& Action)>;
using TCloseQueryEvent = TClosure<void(TObject* Sender, bool& CanClose)>;

// A window of the application: top-level, an MDI frame (fsMDIForm: its free client area
// holds the MDI children) or an MDI child (fsMDIChild: a window inside the main form, which
// must be an MDI frame). A form's "form resource" is the constructor of its class; the
// creator calls AfterConstruction (Application->CreateForm does) to fire OnCreate. A form is
// freed by its owner, by Free(), or after Release()/caFree by the event loop.
//
// Other programs reach a form through the window-message bus (platform/win/Messages.h): a
// form whose CreateParams set WinClassName listens under that class from the moment its
// window is made, so win::FindWindow finds it, and win::PostMessage / SendMessage (WM_COPYDATA
// too) to its Handle() arrive at its WndProc and Dispatch on the GUI thread, as the same
// TMessage its controls get (Event null; for WM_COPYDATA LParam points to a COPYDATASTRUCT
// valid during the call), one at a time from the event loop, and a sent message's Result
// goes back to the sender. What a handler throws goes to Application->HandleException (the
// sender gets 0). Recreating the window (RecreateWnd) gives the form a new handle.
class TCustomForm : public TWinControl {
public:
    explicit TCustomForm(TComponent* owner);
    ~TCustomForm() override;

    // Fires OnCreate once (MDI children become visible then, as the library makes them).
    void AfterConstruction();
    // Fires OnDestroy while the whole form still exists.
    void BeforeDestruction() override;

    TFormStyle FormStyle() const { return formStyle_; }
    // Set before the form is first shown; changing it later recreates the window.
    void SetFormStyle(TFormStyle style);
    TFormBorderStyle FormBorderStyle() const { return formBorderStyle_; }
    void SetFormBorderStyle(TFormBorderStyle style);
    TBorderIcons BorderIcons() const { return borderIcons_; }
    void SetBorderIcons(TBorderIcons icons);
    // Where the form is put when first shown. An MDI child of default position (poDefault,
    // poDefaultPosOnly) goes a caption lower and further right than the last child placed so,
    // back at the client area's corner when it would leave it; it keeps its size. A form of
    // default position shown modally opens centred on the window it belongs to: its owner
    // when that is a shown form, else the active form's window, else the main form (kept on
    // the screen). poMainFormCenter and poOwnerFormCenter centre on those forms' windows.
    TPosition Position() const { return position_; }
    void SetPosition(TPosition position) { position_ = position; }
    TWindowState WindowState() const;
    void SetWindowState(TWindowState state);
    bool KeyPreview() const { return keyPreview_; }
    void SetKeyPreview(bool value) { keyPreview_ = value; }

    // The main menu shown in the form's menu bar (null: no menu bar). The form does not own it.
    TMainMenu* Menu() const { return menu_; }
    void SetMenu(TMainMenu* menu);
    // For the menu: the form's menu bar was changed and is built again.
    void MenuChanged();
    QMenuBar* MenuBar() const { return menuBar_; }

    // The control that has (or gets, when the form is activated) the keyboard focus.
    TWinControl* ActiveControl() const { return activeControl_; }
    // Raises EInvalidOperation "Cannot focus a disabled or invisible window" for a control
    // that cannot take the focus while the form is shown.
    void SetActiveControl(TWinControl* control);
    // Moves the focus bookkeeping to control: CM_EXIT to the controls it leaves, CM_ENTER to
    // those it enters. False when a handler moved the focus elsewhere meanwhile.
    bool SetFocusedControl(TWinControl* control);
    void FocusControl(TWinControl* control);
    // The form is the application's active form.
    bool Active() const;

    // The form's window handle on the message bus, made with the window when there is none:
    // other programs (and this one, from any thread) post and send to it. A form without a
    // WinClassName gets its message window here, under its class name ("TForm1"), so it can
    // hand its handle to another program to be answered. Raises vcl::Exception when the bus
    // has no private folder for this user.
    win::HWND Handle();
    // Whether handle is the form's window handle (one made already; none is made here).
    bool HasHandle(win::HWND handle) const;

    TModalResult ModalResult() const { return modalResult_; }
    // While the form is shown modally a non-zero result ends ShowModal.
    void SetModalResult(TModalResult result);
    // Shows the form and runs a local event loop until ModalResult is set (or the
    // application terminates: mrCancel); then closes the form (OnCloseQuery, OnClose) and
    // hides it, and gives ModalResult. When dialogs are answered without a person
    // (TDialogScript) the answer is asked for inside that loop. Raises EInvalidOperation
    // "Cannot make a visible window modal" for a visible form or an MDI child.
    virtual int ShowModal();
    bool Modal() const { return modal_; }

    // Closes the form as the library does: the MDI children are asked first, then
    // OnCloseQuery; OnClose gets the close action (caHide, caMinimize for MDI children)
    // and acts on it; closing the main form terminates the application. A modal form gets
    // ModalResult mrCancel instead.
    void Close();
    virtual bool CloseQuery();
    // Frees the form once the event loop reaches it (after the handler that asked for it).
    void Release();
    void BringToFront();

    // MDI (for fsMDIForm): the children, first the active (topmost) one.
    int MDIChildCount() const;
    TCustomForm* MDIChildren(int index) const;
    TCustomForm* ActiveMDIChild() const;
    void Cascade();
    void Tile();
    // Lines the minimised children up along the bottom of the client area, left to right in
    // creation order, a new row above when one is full.
    void ArrangeIcons();
    TTileMode TileMode() const { return tileMode_; }
    void SetTileMode(TTileMode mode) { tileMode_ = mode; }
    // The next child comes to the front and the active one goes to the bottom of the stack;
    // Previous brings up the child at the bottom. The keys Ctrl+F6 and Ctrl+Tab (with Shift:
    // Previous) do the same while a child is active, and Ctrl+F4 closes the active child.
    void Next();
    void Previous();
    TMenuItem* WindowMenu() const { return windowMenu_; }
    void SetWindowMenu(TMenuItem* item) { windowMenu_ = item; }
    QMdiArea* MdiArea() const { return mdiArea_; }

    TCanvas* Canvas() const;
    TRect ClientRect() const override;
    bool Showing() const override;
    void SetVisible(bool visible) override;
    void SetBounds(int left, int top, int width, int height) override;
    bool CanFocus() const override;

    TNotifyEvent OnCreate;
    TNotifyEvent OnDestroy;
    TNotifyEvent OnShow;
    TNotifyEvent OnHide;
    TNotifyEvent OnActivate;
    TNotifyEvent OnDeactivate;
    TNotifyEvent OnPaint;
    TCloseEvent OnClose;
    TCloseQueryEvent OnCloseQuery;

    // For the platform.
    void FrameEvent(QEvent* e, bool& handled);
    void SetActiveState(bool active);
    void ChildClosed(TCustomForm* child);
    void SubWindowMoved();

protected:
    virtual void DoCreate();
    virtual void DoDestroy();
    virtual void DoShow();
    virtual void DoHide();
    virtual void DoClose(TCloseAction& action);
    virtual void Activate();
    virtual void Deactivate();
    virtual void Paint();
    void PaintWindow() override { Paint(); }

    void CreateParams(TCreateParams& params) override;
    QWidget* CreateWidget(QWidget* parent) override;
    void InitWidget() override;
    void DestroyWidget() override;
    void ApplyBounds() override;
    void Dispatch(TMessage& message) override;
    void Notification(TComponent* component, TOperation operation) override;
    void Resize() override;
    void TextChanged() override;

public:
    void AlignControls(TControl* changed, TRect& rect) override;
    // For the platform: places the menu bar and the client area in the window.
    void LayoutFrame();

private:
    void closeModal();
    // Gives control the keyboard focus and the form's focus bookkeeping.
    void moveFocusTo(TWinControl* control);
    void openMessageWindow(const std::string& className);
    void placeOnFirstShow();
    TCustomForm* ownerWindow() const;
    // An owned window (shown modally, or owned by a form) is a dialog kept over the window it
    // belongs to (ownerWindow). One the library gives no minimise and no maximise button (a
    // dialog or tool border, or neither of those border icons) draws its own caption in place
    // of the window manager's frame, which would give it those buttons.
    bool owned() const;
    bool drawsOwnCaption() const;
    // A maximise button on its caption: a sizeable border (or a single one of an MDI child)
    // with the system menu and the maximise icon.
    bool maximisable() const;
    Qt::WindowFlags windowFlags() const;
    // Before the window shows: its kind, and the window it is kept over.
    void belongToOwner();
    // What the own caption and border take round the menu bar and the client area.
    QMargins frameInsets() const;
    // Where the next MDI child of default position goes (for fsMDIForm).
    TPoint defaultChildPlace(const TCustomForm* child) const;
    void layoutMdiArea();
    TCustomForm* mdiParent() const;
    int menuBarHeight() const;
    std::vector<TCustomForm*> mdiChildrenInOrder() const;

    TFormStyle formStyle_ = fsNormal;
    TFormBorderStyle formBorderStyle_ = bsSizeable;
    TBorderIcons borderIcons_{biSystemMenu, biMinimize, biMaximize};
    TPosition position_ = poDefaultPosOnly;
    TWindowState windowState_ = wsNormal;
    bool keyPreview_ = false;
    TMainMenu* menu_ = nullptr;
    TMenuItem* windowMenu_ = nullptr;
    TWinControl* activeControl_ = nullptr;
    TWinControl* focusedControl_ = nullptr;
    TModalResult modalResult_ = mrNone;
    bool modal_ = false;
    QEventLoop* modalLoop_ = nullptr;
    bool created_ = false;
    bool destroyed_ = false;
    bool placed_ = false;
    bool released_ = false;
    bool active_ = false;
    TTileMode tileMode_ = tbHorizontal;
    std::unique_ptr<TControlCanvas> canvas_;
    std::unique_ptr<win::TMessageWindow> messageWindow_;

    QWidget* client_ = nullptr;
    QMenuBar* menuBar_ = nullptr;
    QMdiArea* mdiArea_ = nullptr;
    QMdiSubWindow* subWindow_ = nullptr;
    std::vector<TCustomForm*> mdiChildren_;
    TCustomForm* lastDefaultPlaced_ = nullptr;  // the child placed by default last, while it lives
};

class TForm : public TCustomForm {
public:
    using TCustomForm::TCustomForm;
};

// A small top-level window that shows a hint.
class THintWindow : public TCustomControl {
public:
    explicit THintWindow(TComponent* owner);
    // Shows the window at rect (screen coordinates) with the hint text.
    virtual void ActivateHint(TRect rect, const QString& hint);
    virtual void ActivateHintData(TRect rect, const QString& hint, void* data);
    // The size the hint needs within maxWidth (at 0,0): the text measured with word breaks,
    // plus 6 pixels in width and 2 in height.
    virtual TRect CalcHintRect(int maxWidth, const QString& hint, void* data);
    // Hides the window.
    void ReleaseHandle();
    bool IsHintVisible() const;

protected:
    void Paint() override;
    void CreateParams(TCreateParams& params) override;
    QWidget* CreateWindowWidget(QWidget* parent) override;
};

using TExceptionEvent = TClosure<void(TObject* Sender, const Exception& E)>;
using THelpEvent = TClosure<bool(uint16_t Command, intptr_t Data, bool& CallHelp)>;
// Signal: SIGINT or SIGTERM.
using TEndRequestEvent = TClosure<void(TObject* Sender, int Signal)>;

// The application object: title and icon, the main form, the event loop, the exception
// handler and the hints. Exactly one exists; it makes the process's QApplication (whose
// event dispatch catches what a handler throws) and is the global Application.
//
// A program started with no display (DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM all unset
// or empty) runs on Qt's offscreen platform; see Headless() for what its dialogs do.
class TApplication : public TComponent {
public:
    TApplication(int& argc, char** argv);
    ~TApplication() override;

    void Initialize() {}
    // Makes a form of class T owned by the application, fires its OnCreate; the first form
    // made this way becomes the main form, whose window is made at once, shown or not, so
    // that other programs find it by its window class from the start.
    template <typename T>
    T* CreateForm()
    {
        T* form = new T(this);
        const bool first = !mainForm_;
        if (first) mainForm_ = form;
        form->AfterConstruction();
        if (first && mainForm_ == form) form->HandleNeeded();
        return form;
    }
    TCustomForm* MainForm() const { return mainForm_; }
    void SetMainForm(TCustomForm* form) { mainForm_ = form; }
    bool ShowMainForm = true;

    // Shows the main form (unless ShowMainForm is off) and runs the event loop until
    // Terminate.
    void Run();
    // Ends the event loops that run now (the main loop, modal loops) and keeps Run and
    // ShowModal from starting new ones until ClearTerminated.
    void Terminate();
    bool Terminated() const { return terminated_; }
    // Lets the application start again after Terminate (for programs that run several
    // loops, and for tests).
    void ClearTerminated() { terminated_ = false; }
    // Handles the events waiting now (posted messages, timers, painting) and returns.
    void ProcessMessages();
    // Waits for one event and handles it.
    void HandleMessage();

    // The program's name (the executable's, without folder and extension) until set.
    QString Title() const;
    void SetTitle(const QString& title);
    // The program's icon: every window's, also once it changes.
    TIcon* Icon() const { return icon_.get(); }
    QString ExeName() const;

    // Gives the exception being handled (call from a catch block) to OnException, or shows
    // it with ShowException; EAbort is silent. Never throws. While a paint event is being
    // delivered it does what HandleExceptionLater does, so no box opens inside painting.
    void HandleException(TObject* sender);
    // Gives the exception being handled (call from a catch block) to HandleException after
    // the current event, from the event loop (one queued call). A sender that is a component
    // and is freed before then is passed as null.
    void HandleExceptionLater(TObject* sender);
    // A message box with the exception's message, the application title as caption and the
    // stop icon.
    void ShowException(const Exception& e);
    TExceptionEvent OnException;

    // MessageBox with the application title as default caption.
    int MessageBox(const QString& text, const QString& caption, unsigned flags);

    void Minimize();
    void Restore();
    void BringToFront();
    // A window of the application is Qt's active window. OnActivate and OnDeactivate fire
    // when that changes, from the event loop once the change has settled (a move between two
    // windows of the application fires neither).
    bool Active() const;

    // Hints: the pause before a hint shows, how long it stays, their colour.
    int HintPause = 500;
    int HintHidePause = 2500;
    int HintShortPause = 50;
    TColor HintColor = clInfoBk;
    bool ShowHint = true;
    void CancelHint();
    void HideHint();
    // The control the mouse rests on, seen by its WM_MOUSEMOVE.
    void HintMouseMessage(TControl* control, TPoint clientPos);
    THintWindow* CurrentHintWindow() const { return hintWindow_.get(); }
    // Shows the hint of the control under the mouse now (what the hint timer does).
    void ActivateHint(TPoint cursorPos);

    TNotifyEvent OnActivate;
    TNotifyEvent OnDeactivate;
    TNotifyEvent OnMinimize;
    TNotifyEvent OnRestore;
    TNotifyEvent OnHint;

    // SIGINT and SIGTERM are handed to the GUI thread: each reaches OnEndRequest there, from
    // the event loop, and the program decides what ending means (stopping a service first,
    // closing its main window...); without a handler the application terminates (Run
    // returns). A signal that arrives while the handler runs is dropped. A second signal that
    // arrives before the first reached the GUI thread ends the process at once with the
    // signal's default action, so a program whose GUI thread hangs can still be stopped. The
    // signals' earlier handling comes back when the application object is destroyed.
    TEndRequestEvent OnEndRequest;
    // Bounds the end after a signal: a process not ended (the application object destroyed)
    // within ms of SIGINT or SIGTERM ends with the signal's default action, whatever holds its
    // GUI thread (a call waiting for a peer that does not answer). 0, the default: no bound.
    // GUI thread, once.
    void SetEndSignalGrace(int ms);

    QApplication* QtApplication() const { return qapp_.get(); }

    // For the platform: a window of the application was activated or deactivated.
    void ActivationMayHaveChanged();

private:
    void hintTimerFired();
    void checkActivation();
    void installEndSignals();
    void restoreEndSignals();
    void endSignalsArrived();

    std::unique_ptr<QApplication> qapp_;
    TCustomForm* mainForm_ = nullptr;
    bool terminated_ = false;
    QString title_;
    std::unique_ptr<TIcon> icon_;
    std::unique_ptr<THintWindow> hintWindow_;
    QTimer* hintTimer_ = nullptr;
    TControl* hintControl_ = nullptr;
    TRect hintCursorRect_;
    bool hintShown_ = false;
    std::unique_ptr<QObject> queuedCalls_;  // the context of the application's queued calls
    std::unique_ptr<QObject> mdiKeys_;  // the MDI desktop's keys (Ctrl+F4, Ctrl+F6, Ctrl+Tab)
    std::unique_ptr<TKeyOrigins> keyOrigins_;
    bool active_ = false;
    bool activationCheckQueued_ = false;
    std::unique_ptr<QSocketNotifier> endSignalNotifier_;
    bool endRequestRunning_ = false;
    std::thread endSignalWatch_;  // while a grace is set
};

extern TApplication* Application;

// Runs f, a handler a Qt signal or delegate calls: what it throws goes to
// Application->HandleException with sender (and nowhere without an application), so that
// nothing raises into Qt. GUI thread.
template <typename F>
void RunGuarded(TObject* sender, F&& f)
{
    try {
        f();
    } catch (...) {
        if (Application) Application->HandleException(sender);
    }
}

// The program runs without a display (Qt's offscreen or minimal platform). Its dialogs then
// never wait for a person: one that neither the dialog script nor the MW_DIALOG_ANSWERS file
// answers takes its default button and is written to stderr (see TDialogScript).
bool Headless();

// The screen: its size, the forms, the active form and control, the cursor.
class TScreen {
public:
    TScreen();
    ~TScreen();

    int Width() const;
    int Height() const;
    TRect WorkAreaRect() const;
    int PixelsPerInch() const { return vcl::PixelsPerInch; }

    int FormCount() const { return static_cast<int>(forms_.size()); }
    TCustomForm* Forms(int index) const { return forms_.at(static_cast<size_t>(index)); }
    TCustomForm* ActiveForm() const { return activeForm_; }
    TWinControl* ActiveControl() const;

    // The cursor of the whole application while it is not crDefault.
    TCursor Cursor() const { return cursor_; }
    void SetCursor(TCursor cursor);
    // The shapes of the cursors (a program may add its own under new numbers).
    QCursor Cursors(TCursor id) const;
    void SetCursors(TCursor id, const QCursor& cursor);

    TFont* HintFont() const { return hintFont_.get(); }
    TFont* MenuFont() const { return menuFont_.get(); }

    // For the platform.
    void AddForm(TCustomForm* form);
    void RemoveForm(TCustomForm* form);
    void SetActiveForm(TCustomForm* form);

private:
    std::vector<TCustomForm*> forms_;
    TCustomForm* activeForm_ = nullptr;
    TCursor cursor_ = crDefault;
    std::unique_ptr<TFont> hintFont_;
    std::unique_ptr<TFont> menuFont_;
    std::vector<std::pair<TCursor, std::shared_ptr<QCursor>>> custom_;
};

extern TScreen* Screen;

}  // namespace vcl

#include "platform/ui/Forms.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QEventLoop>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QPainter>
#include <QPointer>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QSizeGrip>
#include <QSocketNotifier>
#include <QStyle>
#include <QStyleFactory>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>
#include <typeinfo>

#include "platform/ui/Dialogs.h"
#include "platform/ui/Hooks.h"
#include "platform/ui/KeyOrigins.h"
#include "platform/ui/Menus.h"
#include "platform/ui/PostQueued.h"
#include "platform/ui/QtBridge.h"
#include "platform/ui/StdCtrls.h"
#include "platform/ui/WinGdi.h"
#include "platform/ui/WindowCaption.h"
#include "platform/win/MessageWindow.h"
#include "platform/win/Processes.h"

namespace vcl {

TApplication* Application = nullptr;
TScreen* Screen = nullptr;

namespace {

const char kCannotMakeModal[] = "Cannot make a visible window modal";
const char kNoMdiForm[] = "Cannot create form. No MDI forms are currently active";
const char kCannotFocus[] = "Cannot focus a disabled or invisible window";

// Forms by a serial number, so that a deferred free finds only a form that still exists.
std::map<uint64_t, TCustomForm*>& liveForms()
{
    static std::map<uint64_t, TCustomForm*> forms;
    return forms;
}
uint64_t nextFormSerial = 0;

uint64_t serialOf(TCustomForm* form)
{
    for (auto& [serial, f] : liveForms())
        if (f == form) return serial;
    return 0;
}

// Paint events being delivered on this thread (the GUI thread): no box may open meanwhile.
thread_local int paintDepth = 0;

// The application's event dispatch: what a handler throws stops here and goes to the
// application's exception handler. It also sees every change of the active window.
class TQtApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* e) override
    {
        const QEvent::Type type = e->type();
        struct PaintScope {
            bool painting;
            explicit PaintScope(bool p) : painting(p) { paintDepth += painting; }
            ~PaintScope() { paintDepth -= painting; }
        } scope(type == QEvent::Paint);
        try {
            const bool result = QApplication::notify(receiver, e);
            if ((type == QEvent::WindowActivate || type == QEvent::WindowDeactivate) && Application)
                Application->ActivationMayHaveChanged();
            return result;
        } catch (...) {
            if (Application) Application->HandleException(nullptr);
            return false;
        }
    }
};

// Keeps a sender until the queued report of its exception runs, forgetting it when it is
// freed first.
class TSenderWatch : public TComponent {
public:
    explicit TSenderWatch(TObject* sender) : TComponent(nullptr), sender_(sender)
    {
        if (auto* component = dynamic_cast<TComponent*>(sender)) component->FreeNotification(this);
    }
    TObject* Sender() const { return sender_; }

protected:
    void Notification(TComponent* component, TOperation operation) override
    {
        TComponent::Notification(component, operation);
        if (operation == TOperation::opRemove && component == sender_) sender_ = nullptr;
    }

private:
    TObject* sender_;
};

// The hand-over of SIGINT and SIGTERM to the GUI thread: the signal handler writes the signal
// number into a pipe that the event loop watches.
std::atomic<int> endSignalPipe{-1};
std::atomic<bool> endSignalPending{false};
int endSignalReader = -1;
struct sigaction previousInt, previousTerm;
// The watch of the grace after an end signal: the handler writes the signal's number into its
// pipe, the end of the application a 0.
std::atomic<int> endWatchPipe{-1};
int endWatchReader = -1;

void onEndSignal(int signal)
{
    const int saved = errno;
    if (endSignalPending.exchange(true)) {
        // The GUI thread has not taken the last one: end as the signal would have.
        ::signal(signal, SIG_DFL);
        ::raise(signal);
    }
    const unsigned char number = static_cast<unsigned char>(signal);
    if (int fd = endSignalPipe.load(); fd >= 0 && ::write(fd, &number, 1) < 0) {
        // A full pipe already holds enough to wake the GUI thread.
    }
    if (int fd = endWatchPipe.load(); fd >= 0 && ::write(fd, &number, 1) < 0) {
        // A full pipe already holds a signal for the watch.
    }
    errno = saved;
}

// The watch's thread: once a signal came, the process has grace milliseconds to end (the
// application to be destroyed, which writes a 0); then the signal's default action ends it.
void watchEndSignals(int reader, int grace)
{
    unsigned char number = 0;
    for (;;) {
        const ssize_t n = ::read(reader, &number, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || number == 0) return;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(grace);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0) {
                ::signal(number, SIG_DFL);
                ::raise(number);
                return;
            }
            pollfd wait{reader, POLLIN, 0};
            if (::poll(&wait, 1, static_cast<int>(left)) <= 0) continue;
            unsigned char next = 0;
            if (::read(reader, &next, 1) == 1 && next == 0) return;  // ended in time
        }
    }
}

bool noDisplay()
{
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        if (!qEnvironmentVariableIsEmpty(name)) return false;
    return true;
}

// The top-level widget of a form: an optional menu bar over the client area.
class TFormWidget : public TBridgeWidget<QWidget> {
public:
    TFormWidget(TCustomForm* form) : TBridgeWidget<QWidget>(form, nullptr), Form(form)
    {
        ClientArea = new QWidget(this);
        ClientArea->setAutoFillBackground(false);
        ClientArea->setAttribute(Qt::WA_OpaquePaintEvent);
        ClientArea->setMouseTracking(true);
        InstallClientFilter(this, ClientArea);
    }
    QWidget* Client() override { return ClientArea; }

    QWidget* ClientArea;
    TCustomForm* Form;
    // A window that draws its own caption: the caption, and the grip that resizes a sizeable one.
    TWindowCaption* Caption = nullptr;
    QSizeGrip* Grip = nullptr;
    // Once the window was made smaller than its layout to fit the screen: the area the client
    // area scrolls in, and the client area's size then.
    QScrollArea* Scroller = nullptr;
    QSize ContentSize;

protected:
    void resizeEvent(QResizeEvent* e) override
    {
        TBridgeWidget<QWidget>::resizeEvent(e);
        if (Control) Form->LayoutFrame();
    }
};

// Sends the close button of an MDI child's frame to the form.
class TSubWindowFilter : public QObject {
public:
    TSubWindowFilter(TCustomForm* form, QObject* parent) : QObject(parent), form_(form) {}

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Close) {
            e->ignore();
            try {
                form_->Close();
            } catch (...) {
                if (Application) Application->HandleException(form_);
            }
            return true;
        }
        if (e->type() == QEvent::Resize || e->type() == QEvent::Move) form_->SubWindowMoved();
        return false;
    }

private:
    TCustomForm* form_;
};

// The keys of the MDI desktop, taken before the focused control sees them, while an MDI child
// is the active form and the key was typed in the frame's window: Ctrl+F4 closes the active
// child (as its close button does), Ctrl+F6 and Ctrl+Tab move to the next child, with Shift to
// the previous one. Keys typed in a dialog, a menu or another window are not touched.
class TMdiKeys : public QObject {
public:
    TMdiKeys() { QCoreApplication::instance()->installEventFilter(this); }
    ~TMdiKeys() override
    {
        if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        const QEvent::Type type = e->type();
        if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride) return false;
        auto* window = qobject_cast<QWindow*>(watched);
        if (!window) return false;
        auto* ke = static_cast<QKeyEvent*>(e);
        const Qt::KeyboardModifiers mods = ke->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier);
        const bool shift = mods & Qt::ShiftModifier;
        if ((mods & ~Qt::ShiftModifier) != Qt::ControlModifier) return false;
        enum { None, CloseChild, NextChild, PreviousChild } command = None;
        switch (ke->key()) {
        case Qt::Key_F4:
            if (!shift) command = CloseChild;
            break;
        case Qt::Key_F6:
        case Qt::Key_Tab: command = shift ? PreviousChild : NextChild; break;
        case Qt::Key_Backtab: command = PreviousChild; break;
        default: break;
        }
        if (command == None) return false;
        TCustomForm* frame = Application ? Application->MainForm() : nullptr;
        if (!frame || frame->FormStyle() != fsMDIForm || !frame->HandleAllocated() || !Screen) return false;
        QWidget* frameWidget = frame->WidgetIfAllocated();
        if (frameWidget->windowHandle() != window) return false;
        TCustomForm* active = Screen->ActiveForm();
        if (!active || active->FormStyle() != fsMDIChild || active != frame->ActiveMDIChild()) return false;
        e->accept();
        if (type == QEvent::ShortcutOverride) return true;  // no short-cut of a menu takes it first
        try {
            switch (command) {
            case CloseChild: active->Close(); break;
            case NextChild: frame->Next(); break;
            case PreviousChild: frame->Previous(); break;
            default: break;
            }
        } catch (...) {
            Application->HandleException(active);
        }
        return true;
    }
};

// Brings a top-level window to the front (the offscreen platform has no stacking to change).
void raiseWindow(QWidget* w)
{
    if (QGuiApplication::platformName() != QStringLiteral("offscreen")) w->raise();
    w->activateWindow();
}

// The caption with the frame above it: where an MDI child's contents begin, the step by which
// the desktop staggers children.
int captionStep(const QMdiSubWindow* sub)
{
    return std::max(1, sub->widget() ? sub->widget()->y() : sub->style()->pixelMetric(QStyle::PM_TitleBarHeight));
}

// The button of a form that cancels it: a shown, enabled button whose click ends the form with
// mrCancel or whose caption, without its accelerator, is 取消 or Cancel.
TButton* findCancelButton(TWinControl* parent)
{
    for (int i = 0; i < parent->ControlCount(); ++i) {
        auto* c = dynamic_cast<TWinControl*>(parent->Controls(i));
        if (!c || !c->Visible() || !c->Enabled()) continue;
        if (auto* b = dynamic_cast<TButton*>(c)) {
            QString caption = b->Caption();
            caption.remove(QRegularExpression(QStringLiteral("\\(&.\\)$")));
            caption.remove(QLatin1Char('&'));
            if (b->ModalResult() == mrCancel || caption == QString::fromUtf16(u"取消") || caption == QStringLiteral("Cancel")) return b;
        }
        if (TButton* inner = findCancelButton(c)) return inner;
    }
    return nullptr;
}

// Marks the window as one whose focus the keyboard moves: the style draws the focus then, as
// the desktop shows focus cues after the first Tab.
void showKeyboardCues(QWidget* w)
{
    if (!w || w->window()->testAttribute(Qt::WA_KeyboardFocusChange)) return;
    w->window()->setAttribute(Qt::WA_KeyboardFocusChange);
    if (QWidget* focused = QApplication::focusWidget(); focused && focused->window() == w->window()) focused->update();
}

// A window of a single, dialog or tool border keeps the size its program gives it: the window
// manager offers no resizing edge and no maximising (a maximised one excepted).
bool hasFixedSize(const TCustomForm* form)
{
    if (form->FormStyle() == fsMDIChild || form->FormStyle() == fsMDIForm || form->WindowState() == wsMaximized) return false;
    const TFormBorderStyle border = form->FormBorderStyle();
    return border == bsSingle || border == bsDialog || border == bsToolWindow;
}

// A window larger than the screen it opens on is made to fit it; its client area keeps its
// size and scrolls (LayoutFrame). The frame round the window is its own once the window system
// has made it, else taken to be as wide as that of the window it belongs to.
void fitOnScreen(TCustomForm* form, bool borderless, QWidget* ownerWidget)
{
    auto* w = dynamic_cast<TFormWidget*>(form->WidgetIfAllocated());
    if (!w) return;
    QSize margins(0, 0);
    if (!borderless) {
        margins = w->frameGeometry().size() - w->size();
        if (margins.isEmpty() && ownerWidget) margins = ownerWidget->frameGeometry().size() - ownerWidget->size();
        margins = margins.expandedTo(QSize(0, 0));
    }
    const QPoint centre(form->Left() + form->Width() / 2, form->Top() + form->Height() / 2);
    QScreen* screen = QGuiApplication::screenAt(centre);
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect work = screen->availableGeometry();
    const int maxWidth = work.width() - margins.width(), maxHeight = work.height() - margins.height();
    if (form->Width() <= maxWidth && form->Height() <= maxHeight) return;
    w->ContentSize = w->ClientArea->size().expandedTo(QSize(form->ClientRect().Width(), form->ClientRect().Height()));
    const int width = std::min(form->Width(), maxWidth), height = std::min(form->Height(), maxHeight);
    const int left = std::clamp(form->Left(), work.left(), work.left() + work.width() - width - margins.width());
    const int top = std::clamp(form->Top(), work.top(), work.top() + work.height() - height - margins.height());
    form->SetBounds(left, top, width, height);
    form->LayoutFrame();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TCustomForm

TCustomForm::TCustomForm(TComponent* owner) : TWinControl(owner), canvas_(std::make_unique<TControlCanvas>(this))
{
    SetVisibleFlag(false);
    SetBounds(0, 0, 320, 240);
    liveForms()[++nextFormSerial] = this;
    if (Screen) Screen->AddForm(this);
}

TCustomForm::~TCustomForm()
{
    SendFreeNotifications();
    if (Application && Application->MainForm() == this) Application->SetMainForm(nullptr);
    if (menu_) {
        menu_->SetForm(nullptr);
        menu_->RemoveFreeNotification(this);
        menu_ = nullptr;
    }
    for (TCustomForm* child : std::vector<TCustomForm*>(mdiChildren_)) child->DestroyWidget();
    if (TCustomForm* host = mdiParent()) host->ChildClosed(this);
    DestroyWidget();
    if (Screen) Screen->RemoveForm(this);
    liveForms().erase(serialOf(this));
}

void TCustomForm::AfterConstruction()
{
    if (created_) return;
    created_ = true;
    DoCreate();
    if (formStyle_ == fsMDIChild) Show();
}

void TCustomForm::BeforeDestruction()
{
    if (destroyed_) return;
    destroyed_ = true;
    if (modal_) SetModalResult(mrCancel);
    DoDestroy();
}

void TCustomForm::DoCreate()
{
    if (OnCreate) OnCreate(this);
}

void TCustomForm::DoDestroy()
{
    if (OnDestroy) OnDestroy(this);
}

void TCustomForm::DoShow()
{
    if (OnShow) OnShow(this);
}

void TCustomForm::DoHide()
{
    if (OnHide) OnHide(this);
}

void TCustomForm::DoClose(TCloseAction& action)
{
    if (OnClose) OnClose(this, action);
}

void TCustomForm::Activate()
{
    if (OnActivate) OnActivate(this);
}

void TCustomForm::Deactivate()
{
    if (OnDeactivate) OnDeactivate(this);
}

void TCustomForm::Paint()
{
    if (OnPaint) OnPaint(this);
}

TCanvas* TCustomForm::Canvas() const { return canvas_.get(); }

void TCustomForm::SetFormStyle(TFormStyle style)
{
    if (style == formStyle_) return;
    formStyle_ = style;
    if (style == fsMDIChild) SetVisibleFlag(true);  // MDI children show when made
    if (HandleAllocated()) RecreateWnd();
}

void TCustomForm::SetFormBorderStyle(TFormBorderStyle style)
{
    if (style == formBorderStyle_) return;
    formBorderStyle_ = style;
    if (HandleAllocated()) RecreateWnd();
}

void TCustomForm::SetBorderIcons(TBorderIcons icons)
{
    if (icons == borderIcons_) return;
    borderIcons_ = icons;
    if (HandleAllocated()) RecreateWnd();
}

TWindowState TCustomForm::WindowState() const { return windowState_; }

void TCustomForm::SetWindowState(TWindowState state)
{
    const TWindowState old = windowState_;
    windowState_ = state;
    if (!HandleAllocated() || !Visible()) return;
    // The thread's CBT hooks hear of it before the window changes, whoever asked.
    if (state != old && state != wsNormal) win::NotifyMinMax(this, state == wsMinimized);
    QWidget* w = subWindow_ ? static_cast<QWidget*>(subWindow_) : WidgetIfAllocated();
    if (!subWindow_ && state == wsMaximized) ApplyBounds();  // no longer of a fixed size
    switch (state) {
    case wsMinimized: w->showMinimized(); break;
    case wsMaximized: w->showMaximized(); break;
    default: w->showNormal(); break;
    }
}

TCustomForm* TCustomForm::mdiParent() const
{
    if (formStyle_ != fsMDIChild) return nullptr;
    TCustomForm* main = Application ? Application->MainForm() : nullptr;
    return main && main->FormStyle() == fsMDIForm ? main : nullptr;
}

void TCustomForm::CreateParams(TCreateParams& params)
{
    TWinControl::CreateParams(params);
    params.WndParent = nullptr;
}

bool TCustomForm::owned() const
{
    if (formStyle_ == fsMDIChild || formStyle_ == fsMDIForm || (Application && Application->MainForm() == this)) return false;
    return modal_ || dynamic_cast<TCustomForm*>(Owner()) != nullptr;
}

bool TCustomForm::drawsOwnCaption() const
{
    if (formStyle_ == fsMDIChild || formStyle_ == fsMDIForm || formBorderStyle_ == bsNone) return false;
    return formBorderStyle_ == bsDialog || formBorderStyle_ == bsToolWindow || formBorderStyle_ == bsSizeToolWin ||
           (!borderIcons_.Contains(biMinimize) && !borderIcons_.Contains(biMaximize));
}

bool TCustomForm::maximisable() const
{
    if (!borderIcons_.Contains(biSystemMenu) || !borderIcons_.Contains(biMaximize)) return false;
    return formBorderStyle_ == bsSizeable || (formBorderStyle_ == bsSingle && formStyle_ == fsMDIChild);
}

Qt::WindowFlags TCustomForm::windowFlags() const
{
    // An owned window is a dialog of its owner's: the window system keeps it over its owner.
    Qt::WindowFlags flags = owned() ? Qt::Dialog : Qt::Window;
    if (formBorderStyle_ == bsNone || drawsOwnCaption()) {
        flags |= Qt::FramelessWindowHint;
    } else {
        flags |= Qt::WindowTitleHint;
        // The caption's buttons come with its system menu; a dialog's or tool window's border
        // has no minimise or maximise button, whatever the icons say, and a window of a fixed
        // size no maximise button. The window manager is told exactly these (its Motif hints):
        // without the customising hint Qt would give a window of no button hint all of them.
        if (formStyle_ != fsMDIChild) flags |= Qt::CustomizeWindowHint;
        const bool systemMenu = borderIcons_.Contains(biSystemMenu);
        const bool sizeButtons = systemMenu && (formBorderStyle_ == bsSingle || formBorderStyle_ == bsSizeable);
        if (systemMenu) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
        if (sizeButtons && borderIcons_.Contains(biMinimize)) flags |= Qt::WindowMinimizeButtonHint;
        if (maximisable()) flags |= Qt::WindowMaximizeButtonHint;
    }
    if (formStyle_ == fsStayOnTop) flags |= Qt::WindowStaysOnTopHint;
    return flags;
}

void TCustomForm::belongToOwner()
{
    QWidget* w = WidgetIfAllocated();
    if (!w || subWindow_) return;
    // A modal showing makes a window owned: its kind follows before it shows.
    const Qt::WindowFlags kind = windowFlags();
    if (formStyle_ != fsMDIForm && (w->windowFlags() & Qt::WindowType_Mask) != (kind & Qt::WindowType_Mask) && !w->isVisible()) {
        w->setWindowFlags(kind);
        ApplyBounds();
    }
    if (!owned()) return;
    TCustomForm* owner = ownerWindow();
    QWidget* ownerWidget = owner ? owner->WidgetIfAllocated() : nullptr;
    w->winId();
    if (QWindow* window = w->windowHandle()) window->setTransientParent(ownerWidget ? ownerWidget->windowHandle() : nullptr);
}

QMargins TCustomForm::frameInsets() const
{
    if (!drawsOwnCaption()) return {};
    constexpr int border = TWindowBorder::Width;
    return {border, border + TWindowCaption::StandardHeight(), border, border};
}

QWidget* TCustomForm::CreateWidget(QWidget*)
{
    params_ = TCreateParams{};
    CreateParams(params_);
    TCustomForm* host = nullptr;
    if (formStyle_ == fsMDIChild) {
        host = mdiParent();
        if (!host) throw EInvalidOperation(kNoMdiForm);
        host->Widget();
    }
    auto* w = new TFormWidget(this);
    client_ = w->ClientArea;
    if (formStyle_ != fsMDIChild) w->setWindowFlags(windowFlags());
    if (drawsOwnCaption()) {
        new TWindowBorder(w);
        w->Caption = new TWindowCaption(w, borderIcons_.Contains(biSystemMenu));
        if (formBorderStyle_ == bsSizeable || formBorderStyle_ == bsSizeToolWin) w->Grip = new QSizeGrip(w);
    }
    w->setWindowTitle(GetText());
    if (formStyle_ == fsMDIForm) {
        mdiArea_ = new QMdiArea(client_);
        mdiArea_->setBackground(ToQColor(clAppWorkSpace));
        // Children reaching past the client area are reached by scrolling, as on the desktop.
        mdiArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        mdiArea_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        QObject::connect(mdiArea_, &QMdiArea::subWindowActivated, mdiArea_, [this](QMdiSubWindow* sub) {
            if (!sub) return;
            for (TCustomForm* child : mdiChildren_) {
                if (child->subWindow_ == sub) {
                    try {
                        if (Active() || (Screen && Screen->ActiveForm() && Screen->ActiveForm()->mdiParent() == this))
                            child->SetActiveState(true);
                    } catch (...) {
                        if (Application) Application->HandleException(child);
                    }
                }
            }
        });
    }
    if (host) {
        // The sub-window's caption shows the buttons the form's border gives, no more: left
        // without flags, Qt would add minimise and maximise to every child.
        subWindow_ = host->mdiArea_->addSubWindow(w, windowFlags());
        subWindow_->setAttribute(Qt::WA_DeleteOnClose, false);
        subWindow_->installEventFilter(new TSubWindowFilter(this, subWindow_));
        subWindow_->setWindowTitle(GetText());
        subWindow_->hide();
        if (std::find(host->mdiChildren_.begin(), host->mdiChildren_.end(), this) == host->mdiChildren_.end())
            host->mdiChildren_.push_back(this);
    }
    return w;
}

void TCustomForm::InitWidget()
{
    TWinControl::InitWidget();
    MenuChanged();
    LayoutFrame();
    if (!CreatedParams().WinClassName.isEmpty()) openMessageWindow(CreatedParams().WinClassName.toStdString());
}

void TCustomForm::openMessageWindow(const std::string& className)
{
    messageWindow_ = std::make_unique<win::TMessageWindow>(className, [this](TMessage& m) { WndProc(m); });
    messageWindow_->SetExceptionHandler([this](std::exception_ptr error) {
        try {
            std::rethrow_exception(error);
        } catch (...) {
            if (Application) Application->HandleException(this);
        }
    });
}

win::HWND TCustomForm::Handle()
{
    HandleNeeded();
    if (!messageWindow_) openMessageWindow(ClassName());
    return messageWindow_->Handle();
}

bool TCustomForm::HasHandle(win::HWND handle) const { return handle && messageWindow_ && messageWindow_->Handle() == handle; }

void TCustomForm::DestroyWidget()
{
    messageWindow_.reset();
    if (!HandleAllocated()) return;
    for (TCustomForm* child : std::vector<TCustomForm*>(mdiChildren_)) child->DestroyWidget();
    QWidget* w = WidgetIfAllocated();
    if (subWindow_) {
        QMdiSubWindow* sub = subWindow_;
        subWindow_ = nullptr;
        sub->removeEventFilter(sub);
        w->setParent(nullptr);
        if (QMdiArea* area = sub->mdiArea()) area->removeSubWindow(sub);
        delete sub;
    }
    if (menuBar_) menuBar_ = nullptr;  // a child of the widget
    mdiArea_ = nullptr;
    client_ = nullptr;
    TWinControl::DestroyWidget();
}

int TCustomForm::menuBarHeight() const
{
    if (!menuBar_ || !menuBar_->isVisibleTo(menuBar_->parentWidget())) return 0;
    return menuBar_->sizeHint().height();
}

void TCustomForm::LayoutFrame()
{
    auto* w = dynamic_cast<TFormWidget*>(WidgetIfAllocated());
    if (!w) return;
    const QMargins insets = frameInsets();
    const int inner = std::max(0, w->width() - insets.left() - insets.right());
    int mb = menuBarHeight();
    if (menuBar_) menuBar_->setGeometry(insets.left(), insets.top(), inner, mb);
    const QRect area(insets.left(), insets.top() + mb, inner, std::max(0, w->height() - insets.top() - insets.bottom() - mb));
    if (w->Grip) {
        const QSize grip = w->Grip->sizeHint();
        w->Grip->setGeometry(area.right() + 1 - grip.width(), area.bottom() + 1 - grip.height(), grip.width(), grip.height());
        w->Grip->raise();
    }
    QSize& content = w->ContentSize;
    QScrollArea*& scroller = w->Scroller;
    if (!scroller && content.isValid() && (area.width() < content.width() || area.height() < content.height())) {
        scroller = new QScrollArea(w);
        scroller->setFrameShape(QFrame::NoFrame);
        scroller->setWidgetResizable(false);
        scroller->setWidget(client_);
        scroller->show();
    }
    if (scroller) {
        // The client area at least as large as its layout, at least as large as what shows.
        scroller->setGeometry(area);
        const int bar = scroller->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, scroller);
        QSize view = area.size();
        for (int pass = 0; pass < 2; ++pass) {
            const bool across = content.width() > view.width(), down = content.height() > view.height();
            view = QSize(area.width() - (down ? bar : 0), area.height() - (across ? bar : 0));
        }
        client_->resize(content.expandedTo(view));
    } else {
        client_->setGeometry(area);
    }
    ClientSizeChanged();
    layoutMdiArea();  // also when no aligned control asks for it
}

TRect TCustomForm::ClientRect() const
{
    if (auto* w = dynamic_cast<TFormWidget*>(const_cast<TCustomForm*>(this)->WidgetIfAllocated()); w && w->Scroller)
        return {0, 0, client_->width(), client_->height()};
    if (subWindow_ && HandleAllocated()) {
        QWidget* w = const_cast<TCustomForm*>(this)->WidgetIfAllocated();
        return {0, 0, w->width(), std::max(0, w->height() - menuBarHeight())};
    }
    const QMargins insets = frameInsets();
    return {0, 0, std::max(0, Width() - insets.left() - insets.right()),
            std::max(0, Height() - insets.top() - insets.bottom() - menuBarHeight())};
}

void TCustomForm::ApplyBounds()
{
    if (!HandleAllocated()) return;
    if (subWindow_) {
        subWindow_->setGeometry(Left(), Top(), Width(), Height());
        return;
    }
    QWidget* w = WidgetIfAllocated();
    w->move(Left(), Top());
    // The window manager reads the least and the most size the window takes: the same for a
    // border that is not sizeable, so that it neither resizes nor maximises the window.
    if (hasFixedSize(this)) {
        w->setFixedSize(Width(), Height());
    } else {
        w->setMinimumSize(0, 0);
        w->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        w->resize(Width(), Height());
    }
}

void TCustomForm::SetBounds(int left, int top, int width, int height) { TWinControl::SetBounds(left, top, width, height); }

void TCustomForm::AlignControls(TControl* changed, TRect& rect)
{
    TWinControl::AlignControls(changed, rect);
    layoutMdiArea();
}

void TCustomForm::layoutMdiArea()
{
    if (!mdiArea_) return;
    // The MDI children live in what the aligned controls leave of the client area.
    TRect r = ClientRect();
    for (int i = 0; i < ControlCount(); ++i) {
        TControl* c = Controls(i);
        if (!c->Visible()) continue;
        switch (c->Align()) {
        case alTop: r.Top = std::max(r.Top, c->Top() + c->Height()); break;
        case alBottom: r.Bottom = std::min(r.Bottom, c->Top()); break;
        case alLeft: r.Left = std::max(r.Left, c->Left() + c->Width()); break;
        case alRight: r.Right = std::min(r.Right, c->Left()); break;
        default: break;
        }
    }
    mdiArea_->setGeometry(r.ToQt());
    mdiArea_->lower();
}

void TCustomForm::Resize()
{
    layoutMdiArea();
    TWinControl::Resize();
}

void TCustomForm::TextChanged()
{
    if (QWidget* w = WidgetIfAllocated()) w->setWindowTitle(GetText());
    if (subWindow_) subWindow_->setWindowTitle(GetText());
}

bool TCustomForm::Showing() const
{
    if (!Visible() || !HandleAllocated()) return false;
    if (subWindow_) return subWindow_->isVisible();
    return const_cast<TCustomForm*>(this)->WidgetIfAllocated()->isVisible();
}

bool TCustomForm::CanFocus() const { return Visible() && Enabled(); }

TCustomForm* TCustomForm::ownerWindow() const
{
    // The window a dialog belongs to: its owner when that is a shown form, else the active
    // form, else the main form; an MDI child stands for its frame.
    auto shownWindow = [this](TCustomForm* f) -> TCustomForm* {
        if (f && f->formStyle_ == fsMDIChild) f = f->mdiParent();
        return f && f != this && f->Showing() ? f : nullptr;
    };
    if (TCustomForm* owner = shownWindow(dynamic_cast<TCustomForm*>(Owner()))) return owner;
    if (TCustomForm* active = shownWindow(Screen ? Screen->ActiveForm() : nullptr)) return active;
    return shownWindow(Application ? Application->MainForm() : nullptr);
}

void TCustomForm::placeOnFirstShow()
{
    if (placed_) return;
    placed_ = true;
    TCustomForm* relative = nullptr;
    switch (position_) {
    case poDefault:
    case poDefaultPosOnly:
        if (subWindow_) {
            TCustomForm* host = mdiParent();
            const TPoint at = host->defaultChildPlace(this);
            SetBounds(at.X, at.Y, Width(), Height());
            host->lastDefaultPlaced_ = this;
            return;
        }
        // A dialog of no given place opens over the window it belongs to, as the desktop
        // places an owned dialog.
        if (!modal_) return;
        relative = ownerWindow();
        if (!relative) return;
        break;
    case poMainFormCenter: relative = Application ? Application->MainForm() : nullptr; break;
    case poOwnerFormCenter: relative = dynamic_cast<TCustomForm*>(Owner()); break;
    case poScreenCenter:
    case poDesktopCenter: break;
    default: return;
    }
    if (relative && relative->formStyle_ == fsMDIChild) relative = relative->mdiParent();
    if (relative == this || (relative && !relative->Showing())) relative = nullptr;
    if (subWindow_) {
        const QRect area = mdiParent()->mdiArea_->viewport()->rect();
        SetBounds((area.width() - Width()) / 2, (area.height() - Height()) / 2, Width(), Height());
        return;
    }
    const TRect work = Screen ? Screen->WorkAreaRect() : TRect(0, 0, 1024, 768);
    if (!relative) {
        SetBounds(work.Left + (work.Width() - Width()) / 2, work.Top + (work.Height() - Height()) / 2, Width(), Height());
        return;
    }
    // Centred on the window as it stands on the screen, frames counted (this form's own frame,
    // not made yet, taken to be as wide as that window's, unless it has none), kept on the
    // screen.
    const QWidget* w = relative->WidgetIfAllocated();
    const QRect frame = w->frameGeometry();
    const bool frameless = formBorderStyle_ == bsNone || drawsOwnCaption();
    const QSize margins = frameless ? QSize(0, 0) : frame.size() - w->size();
    int left = frame.x() + (frame.width() - Width() - margins.width()) / 2;
    int top = frame.y() + (frame.height() - Height() - margins.height()) / 2;
    left = std::max(work.Left, std::min(left, work.Right - Width()));
    top = std::max(work.Top, std::min(top, work.Bottom - Height()));
    SetBounds(left, top, Width(), Height());
}

void TCustomForm::SetVisible(bool visible)
{
    if (visible) {
        if (!created_) AfterConstruction();
        if (Visible() && Showing()) {
            BringToFront();
            return;
        }
        Widget();
        const bool firstShow = !placed_;
        placeOnFirstShow();
        const bool fit = firstShow && !subWindow_ && formStyle_ != fsMDIForm && windowState_ == wsNormal;
        TCustomForm* owner = fit ? ownerWindow() : nullptr;
        QWidget* ownerWidget = owner ? owner->WidgetIfAllocated() : nullptr;
        if (fit) fitOnScreen(this, formBorderStyle_ == bsNone, ownerWidget);
        SetVisibleFlag(true);
        DoShow();
        if (!Visible()) return;  // OnShow hid it again
        if (subWindow_) {
            subWindow_->show();
            if (windowState_ == wsMaximized) subWindow_->showMaximized();
            else if (windowState_ == wsMinimized) subWindow_->showMinimized();
            mdiParent()->mdiArea_->setActiveSubWindow(subWindow_);
        } else {
            QWidget* w = WidgetIfAllocated();
            belongToOwner();
            if (windowState_ == wsMaximized) w->showMaximized();
            else if (windowState_ == wsMinimized) w->showMinimized();
            else w->show();
            // Again with the frame the window system has put round it by now.
            if (fit) fitOnScreen(this, formBorderStyle_ == bsNone, ownerWidget);
            raiseWindow(w);
        }
        LayoutFrame();
        SetActiveState(true);
    } else {
        if (!Visible()) return;
        DoHide();
        SetVisibleFlag(false);
        if (subWindow_) subWindow_->hide();
        else if (QWidget* w = WidgetIfAllocated()) w->hide();
        if (Screen && Screen->ActiveForm() == this) {
            SetActiveState(false);
            // The topmost visible form becomes active, the main form first.
            TCustomForm* next = nullptr;
            if (Application && Application->MainForm() && Application->MainForm()->Visible() && Application->MainForm() != this)
                next = Application->MainForm();
            for (int i = Screen->FormCount() - 1; !next && i >= 0; --i) {
                TCustomForm* f = Screen->Forms(i);
                if (f != this && f->Visible() && f->FormStyle() != fsMDIChild) next = f;
            }
            if (next) next->SetActiveState(true);
            else Screen->SetActiveForm(nullptr);
        }
    }
    Perform(CM_VISIBLECHANGED, visible ? 1 : 0, 0);
}

void TCustomForm::SetActiveState(bool active)
{
    if (active == active_) return;
    if (active) {
        TCustomForm* old = Screen ? Screen->ActiveForm() : nullptr;
        active_ = true;
        if (old && old != this) {
            // An MDI frame stays active beside its active child.
            if (!(old == mdiParent())) old->SetActiveState(false);
        }
        if (Screen) Screen->SetActiveForm(this);
        Activate();
        TWinControl* target = activeControl_;
        if (!target || !target->CanFocus()) target = FindNextControl(nullptr, true, true, false);
        if (target && target->CanFocus()) {
            activeControl_ = target;
            target->Widget()->setFocus(Qt::ActiveWindowFocusReason);
            SetFocusedControl(target);
        }
    } else {
        active_ = false;
        Deactivate();
    }
}

bool TCustomForm::Active() const { return active_; }

void TCustomForm::SetActiveControl(TWinControl* control)
{
    if (control == activeControl_) return;
    if (control && (control == this || GetParentForm(control) != this || (Visible() && !control->CanFocus())))
        throw EInvalidOperation(kCannotFocus);
    activeControl_ = control;
    if (control && active_ && Visible()) moveFocusTo(control);
}

void TCustomForm::moveFocusTo(TWinControl* control)
{
    QWidget* w = control->Widget();
    w->setFocus(Qt::OtherFocusReason);
    // In the active window the focus-in did the bookkeeping, unless a handler took the focus
    // elsewhere meanwhile (an edit that keeps it when its record cannot be written): that
    // stands.
    if (!w->isActiveWindow() || w->hasFocus()) SetFocusedControl(control);
}

bool TCustomForm::SetFocusedControl(TWinControl* control)
{
    static thread_local int depth = 0;
    TWinControl* old = focusedControl_;
    if (old == control) {
        activeControl_ = control ? control : activeControl_;
        return true;
    }
    if (depth > 8) return false;
    ++depth;
    struct Guard {
        ~Guard() { --depth; }
    } guard;
    focusedControl_ = control;
    if (control) activeControl_ = control;
    else if (activeControl_ == old) activeControl_ = nullptr;
    // Leave the controls that do not hold the new one, innermost first.
    for (TWinControl* c = old; c && c != this && !(control && c->ContainsControl(control)); c = c->Parent()) {
        c->Perform(CM_EXIT, 0, 0);
        if (focusedControl_ != control) return false;
    }
    if (!control) return true;
    std::vector<TWinControl*> entered;
    for (TWinControl* c = control; c && c != this && !(old && c->ContainsControl(old)); c = c->Parent()) entered.push_back(c);
    for (auto it = entered.rbegin(); it != entered.rend(); ++it) {
        (*it)->Perform(CM_ENTER, 0, 0);
        if (focusedControl_ != control) return false;
    }
    return true;
}

void TCustomForm::FocusControl(TWinControl* control)
{
    bool wasActive = active_;
    if (control && !control->CanFocus()) throw EInvalidOperation(kCannotFocus);
    // A new active control of a shown, active form gets the focus there already; a second
    // attempt would leave once more a control that refused to be left.
    const bool moved = control && control != activeControl_ && active_ && Visible();
    SetActiveControl(control);
    if (!wasActive && Visible()) SetActiveState(true);
    if (control && active_ && !moved) moveFocusTo(control);
}

void TCustomForm::SetModalResult(TModalResult result)
{
    modalResult_ = result;
    if (result != mrNone && modalLoop_) modalLoop_->exit(0);
}

int TCustomForm::ShowModal()
{
    if (Visible() || !Enabled() || modal_ || formStyle_ == fsMDIChild) throw EInvalidOperation(kCannotMakeModal);
    if (Application) Application->CancelHint();
    if (TControl* captured = Mouse->Capture()) captured->Perform(WM_CANCELMODE, 0, 0);
    TCustomForm* previous = Screen ? Screen->ActiveForm() : nullptr;
    modal_ = true;
    modalResult_ = mrNone;
    Widget();
    belongToOwner();
    WidgetIfAllocated()->setWindowModality(Qt::ApplicationModal);
    QEventLoop loop;
    // The form active before is known by its serial: it may be freed while this one is up.
    struct Cleanup {
        TCustomForm* form;
        uint64_t previous;
        ~Cleanup()
        {
            form->modalLoop_ = nullptr;
            form->modal_ = false;
            if (QWidget* w = form->WidgetIfAllocated()) w->setWindowModality(Qt::NonModal);
            auto it = previous ? liveForms().find(previous) : liveForms().end();
            if (it != liveForms().end() && it->second != form && it->second->Visible()) it->second->SetActiveState(true);
        }
    } cleanup{this, previous ? serialOf(previous) : 0};
    modalLoop_ = &loop;
    Show();
    if (TDialogScript::Unattended()) {
        vcl::PostQueued(
            &loop,
            [this] {
                try {
                    TDialogRequest request;
                    request.Kind = TDialogKind::Form;
                    request.Caption = Caption();
                    request.Form = this;
                    auto answer = TDialogScript::AnswerUnattended(request, mrCancel);
                    if (!answer) return;  // a person answers after all
                    if (answer->Action) answer->Action(request);
                    if (modalResult_ == mrNone) SetModalResult(answer->Result ? answer->Result : mrCancel);
                } catch (...) {
                    if (Application) Application->HandleException(this);
                    if (modalResult_ == mrNone) SetModalResult(mrCancel);
                }
            });
    }
    do {
        if (modalResult_ == mrNone && !(Application && Application->Terminated())) loop.exec();
        if (Application && Application->Terminated()) modalResult_ = mrCancel;
        if (modalResult_ != mrNone) closeModal();
    } while (modalResult_ == mrNone);
    TModalResult result = modalResult_;
    if (Visible()) Hide();
    return result;
}

void TCustomForm::closeModal()
{
    TCloseAction action = caNone;
    if (CloseQuery()) {
        action = caHide;
        DoClose(action);
    }
    if (action == caNone) modalResult_ = mrNone;
    else if (action == caFree) Release();
}

bool TCustomForm::CloseQuery()
{
    if (formStyle_ == fsMDIForm) {
        for (TCustomForm* child : mdiChildrenInOrder())
            if (!child->CloseQuery()) return false;
    }
    bool canClose = true;
    if (OnCloseQuery) OnCloseQuery(this, canClose);
    return canClose;
}

void TCustomForm::Close()
{
    if (modal_) {
        SetModalResult(mrCancel);
        return;
    }
    if (!CloseQuery()) return;
    TCloseAction action = caHide;
    if (formStyle_ == fsMDIChild) action = borderIcons_.Contains(biMinimize) ? caMinimize : caNone;
    DoClose(action);
    if (action == caNone) return;
    if (Application && Application->MainForm() == this) {
        Application->Terminate();
    } else if (action == caHide) {
        Hide();
    } else if (action == caMinimize) {
        SetWindowState(wsMinimized);
    } else {
        Release();
    }
}

void TCustomForm::Release()
{
    if (released_) return;
    released_ = true;
    uint64_t serial = serialOf(this);
    vcl::PostQueued(
        QCoreApplication::instance(),
        [serial] {
            auto it = liveForms().find(serial);
            if (it == liveForms().end()) return;
            try {
                Free(it->second);
            } catch (...) {
                if (Application) Application->HandleException(nullptr);
            }
        });
}

void TCustomForm::BringToFront()
{
    if (subWindow_) {
        subWindow_->raise();
        if (TCustomForm* host = mdiParent()) host->mdiArea_->setActiveSubWindow(subWindow_);
        return;
    }
    if (QWidget* w = WidgetIfAllocated()) raiseWindow(w);
    if (Visible()) SetActiveState(true);
}

void TCustomForm::SetMenu(TMainMenu* menu)
{
    if (menu == menu_) return;
    if (menu_) {
        menu_->SetForm(nullptr);
        menu_->RemoveFreeNotification(this);
    }
    menu_ = menu;
    if (menu_) {
        if (menu_->Form() && menu_->Form() != this) menu_->Form()->SetMenu(nullptr);
        menu_->SetForm(this);
        menu_->FreeNotification(this);
    }
    MenuChanged();
}

void TCustomForm::MenuChanged()
{
    QWidget* w = WidgetIfAllocated();
    if (!w) return;
    bool any = false;
    if (menu_)
        for (int i = 0; i < menu_->Items()->Count(); ++i) any = any || menu_->Items()->Items(i)->Visible();
    if (!menu_ || !any) {
        if (menuBar_) menuBar_->hide();
    } else {
        if (!menuBar_) {
            menuBar_ = CreateMenuBar(w);
            menuBar_->setNativeMenuBar(false);
        }
        menuBar_->clear();
        for (int i = 0; i < menu_->Items()->Count(); ++i) menuBar_->addAction(menu_->Items()->Items(i)->Action());
        menuBar_->show();
    }
    LayoutFrame();
}

void TCustomForm::Notification(TComponent* component, TOperation operation)
{
    TWinControl::Notification(component, operation);
    if (operation != TOperation::opRemove) return;
    if (component == menu_) {
        menu_ = nullptr;
        MenuChanged();
    }
    if (component == windowMenu_) windowMenu_ = nullptr;
    if (component == activeControl_) activeControl_ = nullptr;
    if (component == focusedControl_) focusedControl_ = nullptr;
}

void TCustomForm::SubWindowMoved()
{
    if (!subWindow_) return;
    QRect g = subWindow_->geometry();
    SetBoundsFields(g.x(), g.y(), g.width(), g.height());
}

TPoint TCustomForm::defaultChildPlace(const TCustomForm* child) const
{
    // As the desktop places them: a caption lower and further right than the last child it
    // placed, back at the corner when that would leave the client area.
    const TCustomForm* last = lastDefaultPlaced_;
    if (!last || last == child || !last->subWindow_ || !last->subWindow_->isVisible()) return {0, 0};
    const QMdiSubWindow* sub = last->subWindow_;
    const int step = captionStep(sub);
    const QRect area = mdiArea_->viewport()->rect();
    const int x = sub->x() + step;
    const int y = sub->y() + step;
    if (x + child->Width() > area.width() || y + child->Height() > area.height()) return {0, 0};
    return {x, y};
}

void TCustomForm::ChildClosed(TCustomForm* child)
{
    if (lastDefaultPlaced_ == child) lastDefaultPlaced_ = nullptr;
    mdiChildren_.erase(std::remove(mdiChildren_.begin(), mdiChildren_.end(), child), mdiChildren_.end());
}

std::vector<TCustomForm*> TCustomForm::mdiChildrenInOrder() const
{
    std::vector<TCustomForm*> out;
    if (mdiArea_) {
        auto list = mdiArea_->subWindowList(QMdiArea::StackingOrder);
        for (auto it = list.rbegin(); it != list.rend(); ++it)
            for (TCustomForm* child : mdiChildren_)
                if (child->subWindow_ == *it) out.push_back(child);
        if (QMdiSubWindow* current = mdiArea_->currentSubWindow()) {
            for (size_t i = 0; i < out.size(); ++i)
                if (out[i]->subWindow_ == current) std::rotate(out.begin(), out.begin() + static_cast<long>(i), out.begin() + static_cast<long>(i) + 1);
        }
    }
    for (TCustomForm* child : mdiChildren_)
        if (std::find(out.begin(), out.end(), child) == out.end() && child->HandleAllocated()) out.push_back(child);
    return out;
}

int TCustomForm::MDIChildCount() const { return static_cast<int>(mdiChildrenInOrder().size()); }

TCustomForm* TCustomForm::MDIChildren(int index) const
{
    auto list = mdiChildrenInOrder();
    if (index < 0 || index >= static_cast<int>(list.size())) throw EListError("List index out of bounds (" + std::to_string(index) + ")");
    return list[static_cast<size_t>(index)];
}

TCustomForm* TCustomForm::ActiveMDIChild() const
{
    if (!mdiArea_) return nullptr;
    QMdiSubWindow* current = mdiArea_->currentSubWindow();
    for (TCustomForm* child : mdiChildren_)
        if (current && child->subWindow_ == current) return child;
    return nullptr;
}

namespace {
void syncChildBounds(const std::vector<TCustomForm*>& children)
{
    for (TCustomForm* child : children) {
        if (!child->MdiArea() && child->WidgetIfAllocated()) {
            QWidget* sub = child->WidgetIfAllocated()->parentWidget();
            if (sub) child->SetBounds(sub->x(), sub->y(), sub->width(), sub->height());
        }
    }
}
}  // namespace

void TCustomForm::Cascade()
{
    if (!mdiArea_) return;
    // As the desktop cascades (Qt's own cascade sizes children from their size hints, down to
    // a title bar): the children from the bottom of the stack to the top, each a caption
    // lower and further right than the one before, back to the corner once the offsets reach
    // a third of the client height. Each keeps its size, cut to what the client area leaves
    // at its offset. Minimised children stay where they are.
    const QRect area = mdiArea_->viewport()->rect();
    std::vector<QMdiSubWindow*> subs;
    for (QMdiSubWindow* sub : mdiArea_->subWindowList(QMdiArea::StackingOrder))
        if (!sub->isHidden() && !sub->isMinimized()) subs.push_back(sub);
    int place = 0;
    for (QMdiSubWindow* sub : subs) {
        if (sub->isMaximized()) sub->showNormal();
        const int step = captionStep(sub);
        const int staggers = area.height() / (3 * step);
        const int offset = step * (place++ % (staggers + 1));
        sub->setGeometry(offset, offset, std::min(sub->width(), area.width() - offset), std::min(sub->height(), area.height() - offset));
    }
    syncChildBounds(mdiChildren_);
}

void TCustomForm::Tile()
{
    if (!mdiArea_) return;
    mdiArea_->tileSubWindows();
    syncChildBounds(mdiChildren_);
}

void TCustomForm::ArrangeIcons()
{
    if (!mdiArea_) return;
    const QRect area = mdiArea_->viewport()->rect();
    int x = 0;
    int bottom = area.bottom() + 1;  // of the row being filled
    int rowHeight = 0;
    for (QMdiSubWindow* sub : mdiArea_->subWindowList(QMdiArea::CreationOrder)) {
        if (!sub->isMinimized()) continue;
        const QSize size = sub->size();
        if (x > 0 && x + size.width() > area.width()) {
            bottom -= rowHeight;
            x = 0;
            rowHeight = 0;
        }
        rowHeight = std::max(rowHeight, size.height());
        sub->move(x, bottom - size.height());
        x += size.width();
    }
    syncChildBounds(mdiChildren_);
}

namespace {
// The shown children of an MDI area, from the top of the stack down.
std::vector<QMdiSubWindow*> shownFromTheTop(QMdiArea* area)
{
    std::vector<QMdiSubWindow*> out;
    const auto list = area->subWindowList(QMdiArea::StackingOrder);
    for (auto it = list.rbegin(); it != list.rend(); ++it)
        if (!(*it)->isHidden()) out.push_back(*it);
    if (QMdiSubWindow* current = area->currentSubWindow()) {
        auto it = std::find(out.begin(), out.end(), current);
        if (it != out.end()) std::rotate(out.begin(), it, it + 1);
    }
    return out;
}
}  // namespace

void TCustomForm::Next()
{
    // As the desktop steps through its children: the one below the active child comes up,
    // and the active one goes to the bottom of the stack, so repeating visits them all.
    if (!mdiArea_) return;
    const auto subs = shownFromTheTop(mdiArea_);
    if (subs.size() < 2) return;
    mdiArea_->setActiveSubWindow(subs[1]);
    subs[0]->lower();
}

void TCustomForm::Previous()
{
    // The child at the bottom of the stack comes up.
    if (!mdiArea_) return;
    const auto subs = shownFromTheTop(mdiArea_);
    if (subs.size() < 2) return;
    mdiArea_->setActiveSubWindow(subs.back());
}

void TCustomForm::FrameEvent(QEvent* e, bool& handled)
{
    switch (e->type()) {
    case QEvent::Close:
        e->ignore();
        handled = true;
        Perform(WM_CLOSE, 0, 0);
        break;
    case QEvent::WindowActivate:
        if (Visible() && formStyle_ != fsMDIChild) SetActiveState(true);
        break;
    case QEvent::WindowStateChange: {
        QWidget* w = WidgetIfAllocated();
        Qt::WindowStates s = w->windowState();
        TWindowState old = windowState_;
        if ((s & Qt::WindowMaximized) && old == wsNormal && !maximisable()) {
            // Maximised by the window manager (a double click on its title bar, a key of its
            // own), which may offer that whatever the window asks: the window goes back as it
            // was. The program's own maximising has set the state before.
            QPointer<QWidget> target(w);
            vcl::PostQueued(w, [target] {
                if (target && target->isMaximized()) target->showNormal();
            });
            break;
        }
        windowState_ = (s & Qt::WindowMinimized) ? wsMinimized : (s & Qt::WindowMaximized) ? wsMaximized : wsNormal;
        if (windowState_ != old && windowState_ != wsNormal) win::NotifyMinMax(this, windowState_ == wsMinimized);
        break;
    }
    default: break;
    }
}

void TCustomForm::Dispatch(TMessage& m)
{
    switch (m.Msg) {
    case WM_CLOSE: Close(); break;
    case CM_DIALOGKEY: {
        Qt::KeyboardModifiers mods = QGuiApplication::keyboardModifiers();
        if (!(mods & Qt::AltModifier)) {
            switch (m.WParam) {
            case VK_TAB:
                if (!(mods & Qt::ControlModifier)) {
                    SelectNext(activeControl_, !(mods & Qt::ShiftModifier), true);
                    showKeyboardCues(WidgetIfAllocated());
                    m.Result = 1;
                    return;
                }
                break;
            case VK_LEFT:
            case VK_RIGHT:
            case VK_UP:
            case VK_DOWN:
                if (activeControl_ && activeControl_->Parent()) {
                    activeControl_->Parent()->SelectNext(activeControl_, m.WParam == VK_RIGHT || m.WParam == VK_DOWN, false);
                    showKeyboardCues(WidgetIfAllocated());
                    m.Result = 1;
                    return;
                }
                break;
            default: break;
            }
        }
        TWinControl::Dispatch(m);
        if (m.Result == 0 && m.WParam == VK_ESCAPE && !(mods & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier))) {
            // A dialog whose cancel button was not marked as such still closes on Escape, as
            // its cancel button would close it.
            if (TButton* cancel = (modal_ || formBorderStyle_ == bsDialog) ? findCancelButton(this) : nullptr) {
                cancel->Click();
                m.Result = 1;
            }
        }
        break;
    }
    default: TWinControl::Dispatch(m); break;
    }
}


// ---------------------------------------------------------------------------------------------
// THintWindow

THintWindow::THintWindow(TComponent* owner) : TCustomControl(owner)
{
    SetVisibleFlag(false);
    SetColor(clInfoBk);
    if (Screen) Font()->Assign(*Screen->HintFont());
    ControlStyle << csOpaque;
}

void THintWindow::CreateParams(TCreateParams& params)
{
    TCustomControl::CreateParams(params);
    params.Style = WS_POPUP | WS_BORDER;
    params.ExStyle = WS_EX_TOOLWINDOW | WS_EX_TOPMOST;
    params.WndParent = nullptr;
}

QWidget* THintWindow::CreateWindowWidget(QWidget*)
{
    auto* w = new TBridgeWidget<QWidget>(this, nullptr);
    return w;
}

namespace {

// The screen a point lies on; the primary screen when it lies on none.
QRect screenOf(QPoint point)
{
    QScreen* screen = QGuiApplication::screenAt(point);
    if (!screen) screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry() : QRect();
}

// The rectangle moved onto the screen it starts on, as far as it fits there.
TRect keptOnScreen(TRect rect)
{
    const QRect screen = screenOf(QPoint(rect.Left, rect.Top));
    if (screen.isEmpty()) return rect;
    const int right = screen.right() + 1;
    const int bottom = screen.bottom() + 1;
    rect.Offset(std::max(0, screen.left() - rect.Left) - std::max(0, std::min(rect.Right - right, rect.Left - screen.left())),
                std::max(0, screen.top() - rect.Top) - std::max(0, std::min(rect.Bottom - bottom, rect.Top - screen.top())));
    return rect;
}

}  // namespace

void THintWindow::ActivateHint(TRect rect, const QString& hint)
{
    // A hint, like a menu, stays on the screen it shows on.
    rect = keptOnScreen(rect);
    SetCaption(hint);
    QWidget* w = Widget();
    // Setting the flags makes the window anew: only the first time.
    const Qt::WindowFlags flags = Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;
    if (w->windowFlags() != flags) w->setWindowFlags(flags);
    w->setAttribute(Qt::WA_ShowWithoutActivating);
    SetBounds(rect.Left, rect.Top, rect.Width(), rect.Height());
    w->move(rect.Left, rect.Top);
    w->resize(rect.Width(), rect.Height());
    SetVisibleFlag(true);
    w->show();
    if (QGuiApplication::platformName() != QStringLiteral("offscreen")) w->raise();
    Invalidate();
}

void THintWindow::ActivateHintData(TRect rect, const QString& hint, void*) { ActivateHint(rect, hint); }

TRect THintWindow::CalcHintRect(int maxWidth, const QString& hint, void*)
{
    TRect r(0, 0, maxWidth, 0);
    Canvas()->Font()->Assign(*Font());
    win::DrawText(Canvas(), hint, -1, &r, win::DT_CALCRECT | win::DT_LEFT | win::DT_WORDBREAK | win::DT_NOPREFIX);
    r.Right += 6;
    r.Bottom += 2;
    return r;
}

void THintWindow::ReleaseHandle()
{
    SetVisibleFlag(false);
    if (QWidget* w = WidgetIfAllocated()) w->hide();
}

bool THintWindow::IsHintVisible() const { return Visible() && HandleAllocated() && const_cast<THintWindow*>(this)->WidgetIfAllocated()->isVisible(); }

void THintWindow::Paint()
{
    TCanvas* c = Canvas();
    TRect r = ClientRect();
    c->Brush()->SetColor(Color());
    c->FillRect(r);
    win::FrameRect(c, r, clWindowFrame);
    c->Font()->Assign(*Font());
    c->Brush()->SetStyle(bsClear);
    TRect text(r.Left + 3, r.Top + 3, r.Right - 1, r.Bottom - 1);
    win::DrawText(c, Caption(), -1, &text, win::DT_LEFT | win::DT_NOPREFIX | win::DT_WORDBREAK);
}

// ---------------------------------------------------------------------------------------------
// TApplication

TApplication::TApplication(int& argc, char** argv) : TComponent(nullptr), icon_(std::make_unique<TIcon>())
{
    if (Application) throw EInvalidOperation("Only one application object may exist");
    if (!QCoreApplication::instance()) {
        if (noDisplay()) qputenv("QT_QPA_PLATFORM", "offscreen");
        qapp_ = std::make_unique<TQtApplication>(argc, argv);
    }
    Application = this;
    Screen = new TScreen();
    if (QStyle* style = QStyleFactory::create(QStringLiteral("Fusion"))) QApplication::setStyle(style);
    QApplication::setFont(TFont().ToQFont());
    title_ = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
    hintTimer_ = new QTimer();
    hintTimer_->setSingleShot(true);
    QObject::connect(hintTimer_, &QTimer::timeout, hintTimer_, [this] {
        try {
            hintTimerFired();
        } catch (...) {
            HandleException(this);
        }
    });
    // Every window shows the application's icon, also after it changes (Qt's application icon
    // is the one of every window without an icon of its own).
    icon_->OnChange = [this](TObject*) { QApplication::setWindowIcon(icon_->ToQIcon()); };
    queuedCalls_ = std::make_unique<QObject>();
    mdiKeys_ = std::make_unique<TMdiKeys>();  // installed first: a held key's origin is checked before it
    keyOrigins_ = std::make_unique<TKeyOrigins>();
    installEndSignals();
    // A start the platform's shell could not make is shown over the window that asked for it,
    // as the system's shell shows it; from another thread it is only returned.
    win::SetShellErrorReporter([](win::HWND owner, const std::string& text, const std::string& caption) {
        if (QThread::currentThread() != QCoreApplication::instance()->thread()) return;
        TCustomForm* form = nullptr;
        for (int i = 0; Screen && i < Screen->FormCount() && !form; ++i)
            if (Screen->Forms(i)->HasHandle(owner)) form = Screen->Forms(i);
        win::MessageBox(form, QString::fromStdString(text), QString::fromStdString(caption), win::MB_OK | win::MB_ICONERROR);
    });
}

TApplication::~TApplication()
{
    win::SetShellErrorReporter(nullptr);
    restoreEndSignals();
    keyOrigins_.reset();
    mdiKeys_.reset();
    queuedCalls_.reset();  // calls still queued go with it
    CancelHint();
    hintWindow_.reset();
    DestroyComponents();
    delete hintTimer_;
    hintTimer_ = nullptr;
    win::RemoveAllHooks();
    delete Screen;
    Screen = nullptr;
    Application = nullptr;
    qapp_.reset();
}

QString TApplication::Title() const
{
    return title_.isEmpty() ? QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName() : title_;
}

void TApplication::SetTitle(const QString& title) { title_ = title; }

QString TApplication::ExeName() const { return QCoreApplication::applicationFilePath(); }

void TApplication::Run()
{
    if (mainForm_ && ShowMainForm && !terminated_) mainForm_->Show();
    if (terminated_) return;
    QCoreApplication::exec();
    terminated_ = true;
}

void TApplication::Terminate()
{
    terminated_ = true;
    // Qt's exit outside any event loop would end every loop started later at once, until the
    // main loop runs; Run and ShowModal look at Terminated instead.
    if (QThread::currentThread()->loopLevel() > 0) QCoreApplication::exit(0);
}

void TApplication::ProcessMessages() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

void TApplication::HandleMessage() { QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents); }

void TApplication::HandleException(TObject* sender)
{
    if (paintDepth > 0) {
        HandleExceptionLater(sender);
        return;
    }
    static thread_local bool handling = false;
    if (handling) return;
    handling = true;
    struct Reset {
        ~Reset() { handling = false; }
    } reset;
    try {
        try {
            throw;
        } catch (const EAbort&) {
        } catch (const Exception& e) {
            if (OnException) OnException(sender, e);
            else ShowException(e);
        } catch (const std::exception& e) {
            Exception wrapped(e.what());
            if (OnException) OnException(sender, wrapped);
            else ShowException(wrapped);
        } catch (...) {
            Exception wrapped("Unknown exception");
            if (OnException) OnException(sender, wrapped);
            else ShowException(wrapped);
        }
    } catch (...) {
        // A failing handler ends here; the event loop goes on.
    }
}

void TApplication::HandleExceptionLater(TObject* sender)
{
    std::exception_ptr error = std::current_exception();
    if (!error) return;
    auto watch = std::make_shared<TSenderWatch>(sender);
    vcl::PostQueued(
        queuedCalls_.get(),
        [this, error, watch] {
            try {
                std::rethrow_exception(error);
            } catch (...) {
                HandleException(watch->Sender());
            }
        });
}

void TApplication::ShowException(const Exception& e)
{
    win::MessageBox(Screen ? Screen->ActiveForm() : nullptr, QString::fromStdString(e.Message()), title_,
                    win::MB_OK | win::MB_ICONSTOP);
}

int TApplication::MessageBox(const QString& text, const QString& caption, unsigned flags)
{
    return win::MessageBox(Screen ? Screen->ActiveForm() : nullptr, text, caption.isEmpty() ? title_ : caption, flags);
}

void TApplication::Minimize()
{
    if (mainForm_) mainForm_->SetWindowState(wsMinimized);
    if (OnMinimize) OnMinimize(this);
}

void TApplication::Restore()
{
    if (mainForm_ && mainForm_->WindowState() == wsMinimized) mainForm_->SetWindowState(wsNormal);
    if (OnRestore) OnRestore(this);
}

void TApplication::BringToFront()
{
    if (mainForm_ && mainForm_->Visible()) mainForm_->BringToFront();
}

bool TApplication::Active() const { return QApplication::activeWindow() != nullptr; }

void TApplication::ActivationMayHaveChanged()
{
    if (activationCheckQueued_) return;
    activationCheckQueued_ = true;
    // Checked once the event loop is back: a move between two of our windows passes through
    // a moment without an active window.
    vcl::PostQueued(
        queuedCalls_.get(),
        [this] {
            activationCheckQueued_ = false;
            try {
                checkActivation();
            } catch (...) {
                HandleException(this);
            }
        });
}

void TApplication::checkActivation()
{
    const bool active = Active();
    if (active == active_) return;
    active_ = active;
    if (active) {
        if (OnActivate) OnActivate(this);
    } else {
        CancelHint();
        if (OnDeactivate) OnDeactivate(this);
    }
}

void TApplication::installEndSignals()
{
    int fds[2];
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return;  // the signals keep their default action
    endSignalReader = fds[0];
    endSignalPending = false;
    endSignalPipe = fds[1];
    endSignalNotifier_ = std::make_unique<QSocketNotifier>(fds[0], QSocketNotifier::Read);
    QObject::connect(endSignalNotifier_.get(), &QSocketNotifier::activated, endSignalNotifier_.get(),
                     [this] { endSignalsArrived(); });
    struct sigaction action {};
    action.sa_handler = onEndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, &previousInt);
    ::sigaction(SIGTERM, &action, &previousTerm);
}

void TApplication::SetEndSignalGrace(int ms)
{
    if (ms <= 0 || endSignalWatch_.joinable()) return;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    ::fcntl(fds[1], F_SETFL, O_NONBLOCK);  // the signal handler never waits
    endWatchReader = fds[0];
    endWatchPipe = fds[1];
    endSignalWatch_ = std::thread(watchEndSignals, fds[0], ms);
}

void TApplication::restoreEndSignals()
{
    if (endSignalWatch_.joinable()) {
        const int fd = endWatchPipe.exchange(-1);
        const unsigned char ended = 0;
        while (::write(fd, &ended, 1) < 0 && errno == EAGAIN) std::this_thread::yield();
        endSignalWatch_.join();
        ::close(fd);
        ::close(endWatchReader);
        endWatchReader = -1;
    }
    if (!endSignalNotifier_) return;
    ::sigaction(SIGINT, &previousInt, nullptr);
    ::sigaction(SIGTERM, &previousTerm, nullptr);
    endSignalNotifier_.reset();
    ::close(endSignalPipe.exchange(-1));
    ::close(endSignalReader);
    endSignalReader = -1;
}

void TApplication::endSignalsArrived()
{
    // Cleared first: a signal that comes while the pipe is read is a new one.
    endSignalPending = false;
    std::vector<int> arrived;
    unsigned char numbers[64];
    for (ssize_t n; (n = ::read(endSignalReader, numbers, sizeof numbers)) > 0;) arrived.insert(arrived.end(), numbers, numbers + n);
    for (int signal : arrived) {
        if (endRequestRunning_) return;
        endRequestRunning_ = true;
        struct Done {
            bool& running;
            ~Done() { running = false; }
        } done{endRequestRunning_};
        try {
            if (OnEndRequest) OnEndRequest(this, signal);
            else Terminate();
        } catch (...) {
            HandleException(this);
        }
    }
}

void TApplication::CancelHint()
{
    if (hintTimer_) hintTimer_->stop();
    HideHint();
    hintControl_ = nullptr;
}

void TApplication::HideHint()
{
    if (hintWindow_) hintWindow_->ReleaseHandle();
    hintShown_ = false;
}

void TApplication::HintMouseMessage(TControl* control, TPoint clientPos)
{
    if (!ShowHint || !hintTimer_) return;
    TControl* target = control;
    while (target && !target->ShowHint()) target = target->Parent();
    if (target != control) {
        // A parent shows the hint; the cursor rectangle is the control's.
        target = control->ShowHint() ? control : nullptr;
    }
    if (target == hintControl_ && hintCursorRect_.Contains(clientPos)) return;
    bool wasShown = hintShown_;
    HideHint();
    hintControl_ = target;
    hintCursorRect_ = target ? target->ClientRect() : TRect();
    if (target) hintTimer_->start(wasShown ? HintShortPause : HintPause);
    else hintTimer_->stop();
}

void TApplication::hintTimerFired()
{
    if (hintShown_) {
        HideHint();
        return;
    }
    ActivateHint(Mouse->CursorPos());
}

void TApplication::ActivateHint(TPoint cursorPos)
{
    TControl* c = hintControl_;
    if (!c || !c->ShowHint()) return;
    THintInfo info;
    info.HintControl = c;
    info.HintPos = {cursorPos.X, cursorPos.Y + 20};
    info.HintMaxWidth = Screen ? Screen->Width() : 1024;
    info.HintColor = HintColor;
    info.CursorRect = c->ClientRect();
    info.CursorPos = c->ScreenToClient(cursorPos);
    info.HintStr = GetShortHint(c->Hint());
    info.HideTimeout = HintHidePause;
    // The control's cursor rectangle holds for a refusal too: once the mouse leaves it, the
    // hint is asked for again.
    const bool refused = c->Perform(CM_HINTSHOW, 0, reinterpret_cast<intptr_t>(&info)) != 0;
    hintCursorRect_ = info.CursorRect;
    if (refused || info.HintStr.isEmpty()) return;
    if (info.HintWindowClass) hintWindow_.reset(info.HintWindowClass(nullptr));
    else if (!hintWindow_ || typeid(*hintWindow_) != typeid(THintWindow)) hintWindow_ = std::make_unique<THintWindow>(nullptr);
    hintWindow_->SetColor(info.HintColor);
    TRect r = hintWindow_->CalcHintRect(info.HintMaxWidth, info.HintStr, info.HintData);
    r.Offset(info.HintPos.X, info.HintPos.Y);
    // Under the cursor where the screen has room for it, else above the cursor, so that it
    // neither leaves the screen nor covers the point the mouse rests on.
    const QRect screen = screenOf(QPoint(cursorPos.X, cursorPos.Y));
    if (!screen.isEmpty() && r.Bottom > screen.bottom() + 1 && cursorPos.Y - r.Height() >= screen.top())
        r.Offset(0, cursorPos.Y - r.Height() - r.Top);
    hintWindow_->ActivateHintData(r, info.HintStr, info.HintData);
    hintShown_ = true;
    if (info.HideTimeout > 0) hintTimer_->start(info.HideTimeout);
    if (OnHint) OnHint(this);
}

// ---------------------------------------------------------------------------------------------
// TScreen

TScreen::TScreen() : hintFont_(std::make_unique<TFont>()), menuFont_(std::make_unique<TFont>())
{
    hintFont_->SetColor(clInfoText);
}

TScreen::~TScreen()
{
    if (cursor_ != crDefault && QGuiApplication::overrideCursor()) QGuiApplication::restoreOverrideCursor();
}

int TScreen::Width() const
{
    QScreen* s = QGuiApplication::primaryScreen();
    return s ? s->geometry().width() : 1024;
}

int TScreen::Height() const
{
    QScreen* s = QGuiApplication::primaryScreen();
    return s ? s->geometry().height() : 768;
}

TRect TScreen::WorkAreaRect() const
{
    QScreen* s = QGuiApplication::primaryScreen();
    return s ? TRect(s->availableGeometry()) : TRect(0, 0, 1024, 768);
}

TWinControl* TScreen::ActiveControl() const { return activeForm_ ? activeForm_->ActiveControl() : nullptr; }

void TScreen::AddForm(TCustomForm* form) { forms_.push_back(form); }

void TScreen::RemoveForm(TCustomForm* form)
{
    forms_.erase(std::remove(forms_.begin(), forms_.end(), form), forms_.end());
    if (activeForm_ == form) activeForm_ = nullptr;
}

void TScreen::SetActiveForm(TCustomForm* form) { activeForm_ = form; }

bool Headless()
{
    const QString platform = QGuiApplication::platformName();
    return platform == QStringLiteral("offscreen") || platform == QStringLiteral("minimal");
}

void TScreen::SetCursor(TCursor cursor)
{
    if (cursor == cursor_) return;
    bool had = cursor_ != crDefault;
    cursor_ = cursor;
    if (cursor == crDefault) {
        if (had) QGuiApplication::restoreOverrideCursor();
    } else if (had) {
        QGuiApplication::changeOverrideCursor(Cursors(cursor));
    } else {
        QGuiApplication::setOverrideCursor(Cursors(cursor));
    }
}

QCursor TScreen::Cursors(TCursor id) const
{
    for (const auto& [key, cursor] : custom_)
        if (key == id) return *cursor;
    switch (id) {
    case crNone: return QCursor(Qt::BlankCursor);
    case crCross: return QCursor(Qt::CrossCursor);
    case crIBeam: return QCursor(Qt::IBeamCursor);
    case crSizeNESW: return QCursor(Qt::SizeBDiagCursor);
    case crSizeNS: return QCursor(Qt::SizeVerCursor);
    case crSizeNWSE: return QCursor(Qt::SizeFDiagCursor);
    case crSizeWE: return QCursor(Qt::SizeHorCursor);
    case crUpArrow: return QCursor(Qt::UpArrowCursor);
    case crHourGlass:
    case crSQLWait: return QCursor(Qt::WaitCursor);
    case crDrag: return QCursor(Qt::DragMoveCursor);
    case crNoDrop:
    case crNo: return QCursor(Qt::ForbiddenCursor);
    case crHSplit: return QCursor(Qt::SplitHCursor);
    case crVSplit: return QCursor(Qt::SplitVCursor);
    case crMultiDrag: return QCursor(Qt::DragCopyCursor);
    case crAppStart: return QCursor(Qt::BusyCursor);
    case crHelp: return QCursor(Qt::WhatsThisCursor);
    case crHandPoint: return QCursor(Qt::PointingHandCursor);
    case crSizeAll: return QCursor(Qt::SizeAllCursor);
    default: return QCursor(Qt::ArrowCursor);
    }
}

void TScreen::SetCursors(TCursor id, const QCursor& cursor)
{
    for (auto& [key, c] : custom_)
        if (key == id) {
            c = std::make_shared<QCursor>(cursor);
            return;
        }
    custom_.emplace_back(id, std::make_shared<QCursor>(cursor));
}

}  // namespace vcl

// Controls: the visual components of the library, each standing on a Qt widget. A control
// keeps its properties itself and applies them to its widget, which it creates when it is
// first needed (the library's window handle) and may create anew (RecreateWnd). Every Qt
// event of the widget becomes a window message that goes through WndProc and Dispatch, whose
// default handling gives it back to Qt; the library's virtual methods (MouseDown, KeyDown,
// Paint...) are called from that handling as in the library. An exception that leaves a
// message handler run from the event loop is given to Application->HandleException.
//
// Ownership: a control belongs to its owner component; a windowed control also destroys the
// controls whose Parent it is when it is destroyed (each leaves its owner then). The widget
// belongs to its control. Everything here runs on the GUI thread, except PostMessage.
#pragma once

#include <QPainter>
#include <QString>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/core/Classes.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/Messages.h"

class QWidget;
class QAbstractScrollArea;
class QEvent;
class QImage;
class QPaintDevice;
class QKeyEvent;
class QInputMethodEvent;

namespace vcl {

class TControl;
class TWinControl;
class TCustomForm;
class TPopupMenu;
class TControlCanvas;
class TQtBridge;
class THintWindow;

enum TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient, alCustom };
enum TAnchorKind { akLeft, akTop, akRight, akBottom };
using TAnchors = TSet<TAnchorKind>;
enum TTextLayout { tlTop, tlCenter, tlBottom };
enum TFormBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };
using TBorderStyle = TFormBorderStyle;
enum TDragMode { dmManual, dmAutomatic };
enum TImeMode { imDisable, imClose, imOpen, imDontCare, imSAlpha, imAlpha, imHira, imSKata, imKata, imChinese, imSHanguel, imHanguel };
using TImeName = QString;
enum TBevelCut { bvNone, bvLowered, bvRaised, bvSpace };

enum TControlStyleMember {
    csAcceptsControls, csCaptureMouse, csDesignInteractive, csClickEvents, csFramed, csSetCaption, csOpaque,
    csDoubleClicks, csFixedWidth, csFixedHeight, csNoDesignVisible, csReplicatable, csNoStdEvents,
    csDisplayDragImage, csReflector, csActionClient, csMenuEvents
};
using TControlStyle = TSet<TControlStyleMember>;
enum TControlStateMember { csLButtonDown, csClicked, csPalette, csReadingState, csAlignmentNeeded, csFocusing, csCreating, csPaintCopy, csCustomPaint, csDestroyingHandle, csDocking };
using TControlState = TSet<TControlStateMember>;

using TKeyChar = char16_t;
using TMouseEvent = TClosure<void(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y)>;
using TMouseMoveEvent = TClosure<void(TObject* Sender, TShiftState Shift, int X, int Y)>;
using TKeyEvent = TClosure<void(TObject* Sender, TKey& Key, TShiftState Shift)>;
using TKeyPressEvent = TClosure<void(TObject* Sender, TKeyChar& Key)>;
using TMouseWheelEvent = TClosure<void(TObject* Sender, TShiftState Shift, int WheelDelta, TPoint MousePos, bool& Handled)>;
enum TDragState { dsDragEnter, dsDragLeave, dsDragMove };
using TDragOverEvent = TClosure<void(TObject* Sender, TObject* Source, int X, int Y, TDragState State, bool& Accept)>;
using TDragDropEvent = TClosure<void(TObject* Sender, TObject* Source, int X, int Y)>;
using TEndDragEvent = TClosure<void(TObject* Sender, TObject* Target, int X, int Y)>;

// Window styles a control asks for in CreateParams. The bits the platform reads are named;
// others are kept and ignored.
constexpr uint32_t WS_BORDER = 0x00800000;
constexpr uint32_t WS_VSCROLL = 0x00200000;
constexpr uint32_t WS_HSCROLL = 0x00100000;
constexpr uint32_t WS_CHILD = 0x40000000;
constexpr uint32_t WS_POPUP = 0x80000000;
constexpr uint32_t WS_VISIBLE = 0x10000000;
constexpr uint32_t WS_CLIPCHILDREN = 0x02000000;
constexpr uint32_t WS_TABSTOP = 0x00010000;
constexpr uint32_t ES_LEFT = 0x0000;
constexpr uint32_t ES_CENTER = 0x0001;
constexpr uint32_t ES_RIGHT = 0x0002;
constexpr uint32_t ES_MULTILINE = 0x0004;
constexpr uint32_t ES_PASSWORD = 0x0020;
constexpr uint32_t ES_AUTOVSCROLL = 0x0040;
constexpr uint32_t ES_AUTOHSCROLL = 0x0080;
constexpr uint32_t ES_NOHIDESEL = 0x0100;
constexpr uint32_t ES_READONLY = 0x0800;
constexpr uint32_t ES_WANTRETURN = 0x1000;
constexpr uint32_t WS_EX_TOPMOST = 0x00000008;
constexpr uint32_t WS_EX_TOOLWINDOW = 0x00000080;
constexpr uint32_t WS_EX_CLIENTEDGE = 0x00000200;
constexpr uint32_t CS_SAVEBITS = 0x0800;

// What a windowed control asks of its window when it is created.
struct TCreateParams {
    QString Caption;
    uint32_t Style = 0;
    uint32_t ExStyle = 0;
    int X = 0;
    int Y = 0;
    int Width = 0;
    int Height = 0;
    // Null for a top-level window; otherwise the parent's.
    TWinControl* WndParent = nullptr;
    uint32_t WindowClassStyle = 0;
    QString WinClassName;
};

// What a control is asked when the mouse rests on it (CM_HINTSHOW, LParam = THintInfo*). The
// control may change any of it; the hint shows HintStr at HintPos (screen coordinates) in a
// window made by HintWindowClass while the mouse stays in CursorRect (client coordinates).
struct THintInfo {
    TControl* HintControl = nullptr;
    // Makes the hint window; null gives THintWindow.
    std::function<THintWindow*(TComponent* owner)> HintWindowClass;
    TPoint HintPos;
    int HintMaxWidth = 0;
    TColor HintColor = clInfoBk;
    TRect CursorRect;
    TPoint CursorPos;
    int ReshowTimeout = 0;
    int HideTimeout = 0;
    QString HintStr;
    void* HintData = nullptr;
};

constexpr intptr_t HWND_TOP = 0;
constexpr intptr_t HWND_BOTTOM = 1;
constexpr intptr_t HWND_TOPMOST = -1;
constexpr intptr_t HWND_NOTOPMOST = -2;
constexpr uint32_t SWP_NOSIZE = 0x0001;
constexpr uint32_t SWP_NOMOVE = 0x0002;
constexpr uint32_t SWP_NOZORDER = 0x0004;
constexpr uint32_t SWP_NOACTIVATE = 0x0010;
constexpr uint32_t SWP_SHOWWINDOW = 0x0040;
constexpr uint32_t SWP_HIDEWINDOW = 0x0080;

class TControl : public TComponent {
public:
    explicit TControl(TComponent* owner);
    ~TControl() override;

    // The windowed control this one lies in; setting it moves the control there.
    TWinControl* Parent() const { return parent_; }
    virtual void SetParent(TWinControl* parent);

    // Bounds in the parent's client coordinates (screen coordinates for a top-level window).
    int Left() const { return left_; }
    int Top() const { return top_; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    void SetLeft(int v) { SetBounds(v, top_, width_, height_); }
    void SetTop(int v) { SetBounds(left_, v, width_, height_); }
    void SetWidth(int v) { SetBounds(left_, top_, v, height_); }
    void SetHeight(int v) { SetBounds(left_, top_, width_, v); }
    virtual void SetBounds(int left, int top, int width, int height);
    TRect BoundsRect() const { return Bounds(left_, top_, width_, height_); }
    void SetBoundsRect(const TRect& r) { SetBounds(r.Left, r.Top, r.Width(), r.Height()); }
    // The client area: (0, 0, ClientWidth, ClientHeight).
    virtual TRect ClientRect() const;
    int ClientWidth() const { return ClientRect().Width(); }
    int ClientHeight() const { return ClientRect().Height(); }
    void SetClientWidth(int v);
    void SetClientHeight(int v);
    // Screen position of the client area's top-left corner.
    TPoint ClientOrigin() const;
    TPoint ClientToScreen(TPoint p) const;
    TPoint ScreenToClient(TPoint p) const;

    TAlign Align() const { return align_; }
    void SetAlign(TAlign align);
    TAnchors Anchors() const { return anchors_; }
    void SetAnchors(TAnchors anchors);

    bool Visible() const { return visible_; }
    virtual void SetVisible(bool visible);
    void Show() { SetVisible(true); }
    void Hide() { SetVisible(false); }
    // Visible, and so are all its parents (a top-level window: shown on the screen).
    virtual bool Showing() const;
    bool Enabled() const { return enabled_; }
    virtual void SetEnabled(bool enabled);

    // The control's text: a button's caption, an edit's contents.
    QString Caption() const { return GetText(); }
    void SetCaption(const QString& text) { SetText(text); }
    QString Text() const { return GetText(); }
    void SetText(const QString& text);

    TColor Color() const { return color_; }
    void SetColor(TColor color);
    bool ParentColor() const { return parentColor_; }
    void SetParentColor(bool value);
    TFont* Font() const { return font_.get(); }
    void SetFont(const TFont& font) { font_->Assign(font); }
    bool ParentFont() const { return parentFont_; }
    void SetParentFont(bool value);
    TCursor Cursor() const { return cursor_; }
    void SetCursor(TCursor cursor);

    QString Hint() const { return hint_; }
    void SetHint(const QString& hint) { hint_ = hint; }
    bool ShowHint() const;
    void SetShowHint(bool value);
    bool ParentShowHint() const { return parentShowHint_; }
    void SetParentShowHint(bool value) { parentShowHint_ = value; }

    TPopupMenu* PopupMenu() const { return popupMenu_; }
    void SetPopupMenu(TPopupMenu* menu);
    TDragMode DragMode() const { return dragMode_; }
    void SetDragMode(TDragMode mode) { dragMode_ = mode; }
    TCursor DragCursor() const { return dragCursor_; }
    void SetDragCursor(TCursor cursor) { dragCursor_ = cursor; }

    TControlStyle ControlStyle;
    TControlState ControlState;

    // The control receives every mouse message, wherever the mouse is, until this is cleared
    // or the button that started the capture is released.
    bool MouseCapture() const;
    void SetMouseCapture(bool value);
    // Drag and drop between controls of this library, while the left button is held: the
    // control under the mouse is asked DragOver (it accepts or not), and the release over an
    // accepting one calls its DragDrop; the source then hears DoEndDrag (target null when
    // nothing took it). BeginDrag(false) starts once the mouse has moved threshold pixels
    // (Mouse->DragThreshold when -1); a control with DragMode dmAutomatic begins by itself
    // on a left press.
    void BeginDrag(bool immediate, int threshold = -1);
    void EndDrag(bool drop);
    bool Dragging() const { return dragging_; }
    virtual void DragOver(TObject* source, int x, int y, TDragState state, bool& accept);
    virtual void DragDrop(TObject* source, int x, int y);

    // Sends a message to the control now and gives its result.
    intptr_t Perform(uint32_t msg, uintptr_t wParam, intptr_t lParam);
    // Every message of the control passes here first; the default gives it to Dispatch.
    virtual void WndProc(TMessage& message);
    // The message map: the handler of the message's number, else DefaultHandler.
    virtual void Dispatch(TMessage& message);
    // What is done with a message no handler took: Qt's own handling of the event it came
    // from, else nothing.
    virtual void DefaultHandler(TMessage& message);

    // The mouse position last seen by the control, in client coordinates.
    TPoint LastMousePos() const { return lastMousePos_; }
    // Shows cursor over the control now without changing Cursor (for WM_SETCURSOR handlers).
    void ShowCursorShape(TCursor cursor);

    // Painting: Invalidate asks for a repaint of the whole control, Update does the pending
    // painting now, Repaint does both.
    virtual void Invalidate();
    void InvalidateRect(const TRect& r);
    virtual void Update();
    void Repaint();
    void Refresh() { Repaint(); }

    void BringToFront();
    void SendToBack();

    // Runs one step of the control's painting (a paint handler; an owner-draw callback that
    // Qt's painting calls) so that nothing it throws reaches Qt: the painting goes on, and the
    // failure goes to Application->HandleExceptionLater, to be reported after the paint, once
    // while the control's painting keeps failing (until a paint of it succeeds). False when
    // the step threw.
    bool PaintStep(const std::function<void()>& step);

    // The Qt widget of the control, created when first asked for.
    QWidget* Widget();
    // The widget if it exists, else null.
    QWidget* WidgetIfAllocated() const;
    bool HandleAllocated() const { return bridge_ != nullptr; }
    // The widget that shows the client area (the viewport of a scrolling control).
    QWidget* ClientWidget();

    TNotifyEvent OnClick;
    TNotifyEvent OnDblClick;
    TNotifyEvent OnResize;
    TNotifyEvent OnMouseEnter;
    TNotifyEvent OnMouseLeave;
    TMouseEvent OnMouseDown;
    TMouseEvent OnMouseUp;
    TMouseMoveEvent OnMouseMove;
    TMouseWheelEvent OnMouseWheel;
    TDragOverEvent OnDragOver;
    TDragDropEvent OnDragDrop;
    TNotifyEvent OnStartDrag;
    TEndDragEvent OnEndDrag;

    // For the platform: the Qt event currently handled, and painting state.
    void ClearBridge() { bridge_ = nullptr; }
    QPaintDevice* CurrentPaintDevice() const { return paintDevice_; }
    void AddCanvas(TControlCanvas* canvas);
    void RemoveCanvas(TControlCanvas* canvas);
    // Ends the drawing of every canvas on this control.
    void FreeCanvases();
    // Draws the overlays made by canvas drawing outside painting; called after painting.
    void PaintOverlays(QPainter& painter);
    // The overlay the control canvas draws on outside painting: the inverting layer for
    // drawing that inverts pixels, else the plain layer.
    QImage* Overlay(bool inverting);
    void RouteEvent(TQtBridge* bridge, QEvent* e, bool viewport, bool& handled, bool& result);

protected:
    // Makes the control's widget (a TBridgeWidget); the base makes a plain one.
    virtual QWidget* CreateWidget(QWidget* parent);
    // Applies the control's properties to a new widget.
    virtual void InitWidget();
    virtual void DestroyWidget();

    virtual QString GetText() const { return text_; }
    // Called when the text changes (CM_TEXTCHANGED follows).
    virtual void TextChanged() {}

    virtual void Click();
    virtual void DblClick();
    virtual void MouseDown(TMouseButton button, TShiftState shift, int x, int y);
    virtual void MouseMove(TShiftState shift, int x, int y);
    virtual void MouseUp(TMouseButton button, TShiftState shift, int x, int y);
    virtual bool DoMouseWheel(TShiftState shift, int wheelDelta, TPoint mousePos);
    virtual bool DoMouseWheelDown(TShiftState shift, TPoint mousePos);
    virtual bool DoMouseWheelUp(TShiftState shift, TPoint mousePos);
    virtual void Resize();
    virtual void Changed();
    virtual void DoStartDrag();
    virtual void DoEndDrag(TObject* target, int x, int y);
    // The parent asks for the place of an aligned control; the base takes the proposal.
    virtual void RequestAlign();
    // Called on the visible flag, the font and the colour changing (after the CM_ message).
    virtual void VisibleChanging() {}
    void Notification(TComponent* component, TOperation operation) override;

    // The current Qt event being dispatched, if any (for default handlers).
    QEvent* CurrentEvent() const { return currentEvent_; }
    TQtBridge* Bridge() const { return bridge_; }
    // Sends the message's Qt event to the Qt class; true when Qt took it.
    bool CallQtDefault(TMessage& message);
    void UpdateBoundsFromWidget();
    // Position and size of the widget from Left/Top/Width/Height.
    virtual void ApplyBounds();
    void ApplyColor();

    void SetTextDirect(const QString& text) { text_ = text; }
    // Whether the control sees the keyboard through Qt's widget (edits) or only itself.
    virtual bool NativeInput() const { return false; }

    bool inPaint() const { return paintDevice_ != nullptr; }
    // Sets the visible flag without showing or hiding anything (for windows that show
    // themselves their own way).
    void SetVisibleFlag(bool visible) { visible_ = visible; }
    // Sets the bounds fields from where the window system put the widget.
    void SetBoundsFields(int left, int top, int width, int height)
    {
        left_ = left;
        top_ = top;
        width_ = width;
        height_ = height;
    }

private:
    friend class TWinControl;
    friend class TCustomForm;
    void fontChanged(TObject*);
    bool dragMessage(TMessage& m);
    void finishDrag(TPoint screen, bool drop);
    void mouseDownMessage(TMessage& m, TMouseButton button, TShiftState extra);
    void mouseUpMessage(TMessage& m, TMouseButton button);
    void applyCursor(TCursor cursor);
    // Forgets the plain overlay (and the inverting one), ending the canvases' drawing first.
    void dropOverlays(bool inverting);

    TWinControl* parent_ = nullptr;
    int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
    TAlign align_ = alNone;
    TAnchors anchors_{akLeft, akTop};
    bool visible_ = true;
    bool enabled_ = true;
    QString text_;
    TColor color_ = clBtnFace;
    bool parentColor_ = false;
    std::unique_ptr<TFont> font_;
    bool parentFont_ = true;
    bool settingParentFont_ = false;
    TCursor cursor_ = crDefault;
    QString hint_;
    bool showHint_ = false;
    bool parentShowHint_ = true;
    TPopupMenu* popupMenu_ = nullptr;
    TDragMode dragMode_ = dmManual;
    TCursor dragCursor_ = crDrag;
    bool dragging_ = false;
    bool dragPending_ = false;
    int dragThreshold_ = 5;
    TPoint dragStart_;
    TControl* dragTarget_ = nullptr;
    bool dragAccepted_ = false;
    bool explicitCapture_ = false;
    TPoint lastMousePos_;
    TCursor shownCursor_ = crDefault;
    int widgetCursor_ = -1;  // the Qt cursor shape the widget sets itself, -1 none

    TQtBridge* bridge_ = nullptr;
    QEvent* currentEvent_ = nullptr;
    bool currentViewport_ = false;
    QPaintDevice* paintDevice_ = nullptr;
    bool paintFailing_ = false;    // the last painting threw (and was reported)
    bool paintFailedNow_ = false;  // the painting under way threw
    std::unique_ptr<QImage> plainOverlay_;
    std::unique_ptr<QImage> invertOverlay_;
    std::vector<TControlCanvas*> canvases_;
};

// A canvas on a control: during the control's painting it draws on the control; outside
// painting it draws on an overlay shown over the control (drawing that inverts pixels, such as
// XOR lines and focus rectangles, is undone by drawing it again; other drawing lasts until the
// whole control is invalidated).
class TControlCanvas : public TCanvas {
public:
    explicit TControlCanvas(TControl* control = nullptr) { SetControl(control); }
    ~TControlCanvas() override;
    TControl* Control() const { return control_; }
    void SetControl(TControl* control);
    // Ends the drawing the canvas started (before Qt paints the control itself).
    void FreeHandle();

protected:
    QPainter* openPainter() override;
    bool canOpen() const override;
    TSize deviceSize() const override;
    void drawn(const QRect& r) override;
    QPainter* painterForInverting(bool inverting) override;

private:
    TControl* control_ = nullptr;
    std::unique_ptr<QPainter> paintPainter_;
    std::unique_ptr<QPainter> plainPainter_;
    std::unique_ptr<QPainter> invertPainter_;
};

// A control without children that paints itself on its canvas (labels, images, speed buttons).
class TGraphicControl : public TControl {
public:
    explicit TGraphicControl(TComponent* owner);
    ~TGraphicControl() override;
    TCanvas* Canvas() const;

protected:
    virtual void Paint() {}
    void Dispatch(TMessage& message) override;

private:
    std::unique_ptr<TControlCanvas> canvas_;
};

// Scroll bar kinds of a windowed control's own bars.
enum TScrollStyle { ssNone, ssHorizontal, ssVertical, ssBoth };

class TWinControl : public TControl {
public:
    explicit TWinControl(TComponent* owner);
    ~TWinControl() override;

    // Child controls, in z-order (the first is at the bottom).
    int ControlCount() const { return static_cast<int>(controls_.size()); }
    TControl* Controls(int index) const;
    bool ContainsControl(const TControl* control) const;
    TControl* ControlAtPos(TPoint p, bool allowDisabled) const;

    bool TabStop() const { return tabStop_; }
    void SetTabStop(bool value);
    int TabOrder() const;
    void SetTabOrder(int order);
    // The windowed children in tab order (recursively when all is set... no: one level).
    std::vector<TWinControl*> TabList() const;
    // The next control in tab order after current in this control's tree.
    TWinControl* FindNextControl(TWinControl* current, bool goForward, bool checkTabStop, bool checkParent) const;
    void SelectNext(TWinControl* current, bool goForward, bool checkTabStop);

    // Focus.
    virtual bool CanFocus() const;
    bool Focused() const;
    virtual void SetFocus();

    TFormBorderStyle BorderStyle() const { return borderStyle_; }
    void SetBorderStyle(TFormBorderStyle style);
    bool Ctl3D() const { return ctl3D_; }
    void SetCtl3D(bool value);
    TImeMode ImeMode() const { return imeMode_; }
    void SetImeMode(TImeMode mode) { imeMode_ = mode; }
    TImeName ImeName() const { return imeName_; }
    void SetImeName(const TImeName& name) { imeName_ = name; }

    // Layout of aligned children; DisableAlign/EnableAlign bracket several changes.
    void Realign();
    // The part of the client area that aligned children share (borders taken off).
    virtual void AdjustClientRect(TRect& /*rect*/) const {}
    void DisableAlign() { ++alignDisabled_; }
    void EnableAlign();

    // The control's own messages: PostMessage queues a message for the control (from any
    // thread; false when the control has no widget); the message is handled by WndProc when
    // the event loop reaches it, unless PeekMessage removed it first. PeekMessage looks for
    // the first queued message numbered msgMin..msgMax (0, 0: any) and gives it, removing it
    // with PM_REMOVE. A WM_CHAR that a key press will bring once the key-down handling is
    // over counts as queued too.
    bool PostMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam);
    bool PeekMessage(TMessage& message, uint32_t msgMin, uint32_t msgMax, uint32_t remove);

    // The control's own scroll bars (a scrolling control's): the range, page and position as
    // the system keeps them, shown when the range exceeds the page (or forced by ShowScrollBar).
    // The user's actions on them reach the control as WM_HSCROLL / WM_VSCROLL.
    bool GetScrollInfo(int bar, TScrollInfo& info) const;
    int SetScrollInfo(int bar, const TScrollInfo& info, bool redraw);
    int GetScrollPos(int bar) const;
    int SetScrollPos(int bar, int pos, bool redraw);
    void SetScrollRange(int bar, int min, int max, bool redraw);
    void ShowScrollBar(int bar, bool show);
    bool ScrollBarVisible(int bar) const;
    // Moves the pixels of the client area (or of rect) by dx, dy and repaints what came
    // into view.
    void ScrollWindow(int dx, int dy, const TRect* rect = nullptr);

    // The control's own timers: WM_TIMER (WParam = id) every interval milliseconds until
    // KillTimer; setting an id again restarts it with the new interval. As the system does,
    // intervals below 10 milliseconds run at 10.
    void SetTimer(uintptr_t id, unsigned interval);
    void KillTimer(uintptr_t id);
    void DeliverTimer(int qtTimerId);

    // Window placement in the system's manner (z-order, activation).
    void SetWindowPos(intptr_t insertAfter, int x, int y, int cx, int cy, uint32_t flags);
    // Makes the control's window a top-level tool window (its bounds are then screen
    // coordinates) while it keeps its Parent; popups and drop-down lists use it.
    void MakeTopLevelWindow(bool topmost);
    bool IsTopLevelWindow() const { return topLevelWindow_; }

    // Paints the control (with its children) onto canvas, its top-left corner at x, y, whether
    // it is shown or not.
    void PaintTo(TCanvas* canvas, int x, int y);

    // Destroys the widget and makes it again from CreateParams (after a style change).
    void RecreateWnd();
    void HandleNeeded();

    TNotifyEvent OnEnter;
    TNotifyEvent OnExit;
    TKeyEvent OnKeyDown;
    TKeyEvent OnKeyUp;
    TKeyPressEvent OnKeyPress;

    // For the platform.
    void InsertControl(TControl* control);
    void RemoveControl(TControl* control);
    void DeliverPosted(uint64_t id);
    void ScrollBarAction(int bar, int action);
    void ScrollBarTrack(int bar, int pos);
    void ScrollBarReleased(int bar);
    const TCreateParams& CreatedParams() const { return params_; }
    virtual void AlignControls(TControl* changed, TRect& rect);

protected:
    virtual void CreateParams(TCreateParams& params);
    QWidget* CreateWidget(QWidget* parent) override;
    // Makes the Qt widget of the window CreateParams asked for (a TBridgeWidget); the base
    // makes a plain one. parent is null for a top-level window.
    virtual QWidget* CreateWindowWidget(QWidget* parent);
    void InitWidget() override;
    void DestroyWidget() override;
    // Creates the widgets of the children (after this control's).
    void CreateChildWidgets();

public:
    void WndProc(TMessage& message) override;
    void Dispatch(TMessage& message) override;
    void DefaultHandler(TMessage& message) override;

protected:
    virtual void DoEnter();
    virtual void DoExit();
    virtual void KeyDown(TKey& key, TShiftState shift);
    virtual void KeyUp(TKey& key, TShiftState shift);
    virtual void KeyPress(TKeyChar& key);
    // Runs KeyDown (and the form's with KeyPreview); true when the key was used up.
    bool DoKeyDown(TMessage& message);
    bool DoKeyUp(TMessage& message);
    bool DoKeyPress(TMessage& message);
    // The keys the control wants itself (DLGC_ flags answered to WM_GETDLGCODE).
    virtual intptr_t DialogCode() const { return 0; }
    // The Qt scroll area when the control's widget is one (its viewport is the client area).
    virtual QAbstractScrollArea* ScrollArea() const;
public:
    TRect ClientRect() const override;
protected:
    void Resize() override;
    void ApplyBounds() override;
    // Realign when the client size changes.
    void ClientSizeChanged();

    // The control's own handling of the paint message (for controls that paint themselves).
    virtual void PaintWindow() {}
    virtual void PaintHandler(TMessage& message);

    TColor BrushColor() const { return Color(); }

private:
    friend class TControl;
    friend class TCustomForm;
    void keyMessage(QKeyEvent& e);
    // Text from an input method: each committed character as a WM_CHAR (so KeyPress and the
    // control's checks see it); the start of a composition reaches a control that does not
    // edit text itself as WM_IME_STARTCOMPOSITION.
    void inputMethodMessage(QInputMethodEvent& e);
    void syntheticMouse(const TMessage& m);
    void applyScrollBars();
    void applyScrollBar(int bar);

    std::vector<TControl*> controls_;
    std::vector<TWinControl*> tabList_;
    bool tabStop_ = false;
    TFormBorderStyle borderStyle_ = bsNone;
    bool ctl3D_ = true;
    TImeMode imeMode_ = imDontCare;
    TImeName imeName_;
    int alignDisabled_ = 0;
    bool aligning_ = false;
    TCreateParams params_;
    bool topLevelWindow_ = false;
    bool topMost_ = false;
    int lastClientWidth_ = -1, lastClientHeight_ = -1;
    int anchorWidth_ = -1, anchorHeight_ = -1;
    bool keyHadChar_ = false;
    bool composing_ = false;  // an input method shows a composition in (or for) the control

    struct Posted {
        uint64_t id;
        TMessage message;
    };
    std::mutex queueLock_;
    std::deque<Posted> queue_;
    uint64_t nextPostId_ = 0;
    QObject* postTarget_ = nullptr;  // lives on the GUI thread, receives the posted events
    std::vector<std::pair<uintptr_t, int>> timers_;  // own id, Qt timer id
    // The character a key press brings after its key-down handling, while it runs.
    bool pendingChar_ = false;
    TMessage pendingCharMessage_;

    struct Bar {
        TScrollInfo info;
        bool visible = false;
        bool enabled = true;
        bool tracking = false;      // the thumb is being dragged
        bool justReleased = false;  // the move Qt reports after a drag ends is not a new one
    };
    Bar bars_[2];
    bool syncingBars_ = false;
};

// A windowed control that paints itself on its canvas.
class TCustomControl : public TWinControl {
public:
    explicit TCustomControl(TComponent* owner);
    ~TCustomControl() override;
    TCanvas* Canvas() const;

protected:
    virtual void Paint() {}
    void PaintWindow() override { Paint(); }
    TControlCanvas* ControlCanvas() const { return canvas_.get(); }

private:
    std::unique_ptr<TControlCanvas> canvas_;
};

// The form that holds a control (null when none).
TCustomForm* GetParentForm(const TControl* control);
// The keyboard state of a Qt modifier set, and the current one.
TShiftState KeyboardShiftState();
// The virtual key of a Qt key code.
TKey VirtualKeyFromQt(int qtKey);
// The Qt key of a virtual key.
int QtKeyFromVirtualKey(TKey key);

// The mouse: position on the screen and the control that holds the capture.
class TMouse {
public:
    TPoint CursorPos() const;
    void SetCursorPos(TPoint p);
    TControl* Capture() const;
    void SetCapture(TControl* control);
    int DragThreshold() const { return 5; }
    bool WheelPresent() const { return true; }
};
extern TMouse* Mouse;

// The short part of a hint ("short|long" gives "short").
QString GetShortHint(const QString& hint);
QString GetLongHint(const QString& hint);

}  // namespace vcl

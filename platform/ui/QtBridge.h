// The Qt widgets that stand for the library's controls. Each one hands every event to its
// control first (which turns it into a window message and runs the control's WndProc); the
// control gives the event back to the Qt class through CallBaseEvent when its default handling
// wants Qt's own behaviour. Used by the units of this library only.
#pragma once

#include <QAbstractScrollArea>
#include <QEvent>
#include <QWidget>
#include <memory>
#include <utility>

namespace vcl {

class TControl;

class TQtBridge {
public:
    // The bridge part of a widget ends before the Qt widget does (whose end still sends
    // events to its children's filters): the token tells them it is gone.
    virtual ~TQtBridge() { *Token = nullptr; }
    // Qt's own handling of the event (the widget class below the bridge).
    virtual bool CallBaseEvent(QEvent* e) = 0;
    // Qt's own handling of an event of the scroll area's viewport.
    virtual bool CallBaseViewportEvent(QEvent* e) { return CallBaseEvent(e); }
    virtual QWidget* Self() = 0;
    // The widget that paints the client area and receives its mouse events.
    virtual QWidget* Client() { return Self(); }

    TControl* Control = nullptr;
    const std::shared_ptr<TQtBridge*> Token = std::make_shared<TQtBridge*>(this);
};

// Routes one event of a bridge widget (or of its viewport) to its control. Defined in
// Controls.cpp.
bool RouteQtEvent(TQtBridge* bridge, QEvent* e, bool viewport);
// Makes client (a plain widget inside the bridge widget) the control's client area: its
// painting, mouse and size events go to the control as the viewport's do.
void InstallClientFilter(TQtBridge* bridge, QWidget* client);

template <typename Base>
class TBridgeWidget : public Base, public TQtBridge {
public:
    ~TBridgeWidget() override { Control = nullptr; }

    template <typename... Args>
    explicit TBridgeWidget(TControl* control, Args&&... args) : Base(std::forward<Args>(args)...)
    {
        Control = control;
    }

    bool CallBaseEvent(QEvent* e) override { return Base::event(e); }
    QWidget* Self() override { return this; }

protected:
    bool event(QEvent* e) override
    {
        if (!Control) return Base::event(e);
        return RouteQtEvent(this, e, false);
    }
};

// A Qt scroll widget (a list, a multi-line edit) whose viewport events reach the control
// too; Qt keeps scrolling its contents itself.
template <typename Base>
class TNativeScrollBridge : public TBridgeWidget<Base> {
public:
    using TBridgeWidget<Base>::TBridgeWidget;

    bool CallBaseViewportEvent(QEvent* e) override { return Base::viewportEvent(e); }
    QWidget* Client() override { return this->viewport(); }

protected:
    bool viewportEvent(QEvent* e) override
    {
        if (!this->Control) return Base::viewportEvent(e);
        return RouteQtEvent(this, e, true);
    }
};

// A scroll area whose viewport is the control's client area and whose scroll bars the
// control drives itself (the system's window scroll bars).
template <typename Base>
class TScrollBridgeWidget : public TBridgeWidget<Base> {
public:
    using TBridgeWidget<Base>::TBridgeWidget;

    bool CallBaseViewportEvent(QEvent* e) override { return Base::viewportEvent(e); }
    QWidget* Client() override { return this->viewport(); }

protected:
    // The control moves its own contents when its scroll bars move.
    void scrollContentsBy(int, int) override {}

    bool viewportEvent(QEvent* e) override
    {
        if (!this->Control) return Base::viewportEvent(e);
        return RouteQtEvent(this, e, true);
    }
};

}  // namespace vcl

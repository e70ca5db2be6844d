#include "platform/ui/Hooks.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <vector>

#include "platform/ui/Controls.h"
#include "platform/ui/Forms.h"
#include "platform/ui/Messages.h"
#include "platform/ui/QtBridge.h"

namespace win {

struct THook {
    int kind;
    HOOKPROC proc;
};

namespace {

std::vector<THook*>& hooks()
{
    static std::vector<THook*> list;  // most recent first
    return list;
}

intptr_t runChain(int kind, int code, uintptr_t wParam, intptr_t lParam)
{
    for (THook* h : hooks())
        if (h->kind == kind) return h->proc(code, wParam, lParam);
    return 0;
}

vcl::TControl* controlOf(QWidget* w)
{
    for (; w; w = w->parentWidget())
        if (auto* bridge = dynamic_cast<vcl::TQtBridge*>(w); bridge && bridge->Control) return bridge->Control;
    return nullptr;
}

// The widget under a point of a top-level window.
QWidget* widgetAt(QWindow* window, QPoint pos)
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->windowHandle() != window) continue;
        QWidget* child = w->childAt(pos);
        return child ? child : w;
    }
    return nullptr;
}

class THookFilter : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        auto type = e->type();
        if (type != QEvent::MouseButtonPress && type != QEvent::NonClientAreaMouseButtonPress && type != QEvent::MouseButtonDblClick)
            return false;
        // Input reaches its window first, before Qt gives the focus to the widget pressed (as
        // the system's hooks run before the window gets the press); the window then sends the
        // widget an event of its own for the same press. A press sent to a widget directly
        // comes only there. Each press is reported once, at the first of these.
        auto* widget = qobject_cast<QWidget*>(watched);
        auto* window = widget ? nullptr : qobject_cast<QWindow*>(watched);
        if (!widget && !window) return false;
        auto* me = static_cast<QMouseEvent*>(e);
        const QPoint global = me->globalPosition().toPoint();
        if (me->timestamp() == lastTime_ && global == lastPos_ && me->button() == lastButton_ && type == lastType_) return false;
        lastTime_ = me->timestamp();
        lastPos_ = global;
        lastButton_ = me->button();
        lastType_ = type;
        if (window) widget = widgetAt(window, me->position().toPoint());
        uint32_t msg = 0;
        bool frame = type == QEvent::NonClientAreaMouseButtonPress;
        switch (me->button()) {
        case Qt::LeftButton: msg = frame ? vcl::WM_NCLBUTTONDOWN : (type == QEvent::MouseButtonDblClick ? vcl::WM_LBUTTONDBLCLK : vcl::WM_LBUTTONDOWN); break;
        case Qt::RightButton: msg = type == QEvent::MouseButtonDblClick ? vcl::WM_RBUTTONDBLCLK : vcl::WM_RBUTTONDOWN; break;
        case Qt::MiddleButton: msg = vcl::WM_MBUTTONDOWN; break;
        default: return false;
        }
        MOUSEHOOKSTRUCT info;
        info.pt = vcl::TPoint(global);
        info.control = controlOf(widget);
        info.wHitTestCode = frame ? 2 : 1;
        intptr_t r = 0;
        try {
            r = runChain(WH_MOUSE, HC_ACTION, msg, reinterpret_cast<intptr_t>(&info));
        } catch (...) {
            if (vcl::Application) vcl::Application->HandleException(nullptr);
        }
        return r != 0;
    }

private:
    quint64 lastTime_ = 0;
    QPoint lastPos_;
    Qt::MouseButton lastButton_ = Qt::NoButton;
    QEvent::Type lastType_ = QEvent::None;
};

THookFilter* filter = nullptr;

void updateFilter()
{
    bool any = !hooks().empty();
    if (any && !filter && QCoreApplication::instance()) {
        filter = new THookFilter();
        QCoreApplication::instance()->installEventFilter(filter);
    } else if (!any && filter) {
        if (QCoreApplication::instance()) QCoreApplication::instance()->removeEventFilter(filter);
        delete filter;
        filter = nullptr;
    }
}

}  // namespace

HHOOK SetWindowsHookEx(int idHook, HOOKPROC proc, void*, uint32_t)
{
    if ((idHook != WH_MOUSE && idHook != WH_CBT) || !proc) return nullptr;
    auto* h = new THook{idHook, proc};
    hooks().insert(hooks().begin(), h);
    updateFilter();
    return h;
}

bool UnhookWindowsHookEx(HHOOK hook)
{
    auto& list = hooks();
    auto it = std::find(list.begin(), list.end(), hook);
    if (it == list.end()) return false;
    list.erase(it);
    delete hook;
    updateFilter();
    return true;
}

intptr_t CallNextHookEx(HHOOK hook, int code, uintptr_t wParam, intptr_t lParam)
{
    auto& list = hooks();
    auto it = std::find(list.begin(), list.end(), hook);
    if (it == list.end()) return 0;
    for (++it; it != list.end(); ++it)
        if ((*it)->kind == hook->kind) return (*it)->proc(code, wParam, lParam);
    return 0;
}

void NotifyMinMax(vcl::TControl* window, bool minimized)
{
    runChain(WH_CBT, HCBT_MINMAX, reinterpret_cast<uintptr_t>(window), minimized ? SW_MINIMIZE : SW_MAXIMIZE);
}

bool HookFilterInstalled() { return filter != nullptr; }

void RemoveAllHooks()
{
    for (THook* h : hooks()) delete h;
    hooks().clear();
    updateFilter();
}

}  // namespace win

#include "platform/win/MessageWindow.h"

#include <QMetaObject>

namespace win {

TMessageWindow::TMessageWindow(const std::string& className, TMessageHandler handler, QObject* parent) : QObject(parent)
{
    // The endpoint calls the wake from its serving thread; the queued call runs here, and Qt
    // drops it if this object is destroyed first. The endpoint (and its thread) ends before
    // the QObject part, so no wake comes after that.
    endpoint_ = std::make_unique<TMessageEndpoint>(className, std::move(handler), [this] {
        QMetaObject::invokeMethod(this, [this] { endpoint_->DispatchPending(); }, Qt::QueuedConnection);
    });
}

TMessageWindow::~TMessageWindow() { endpoint_.reset(); }

}  // namespace win

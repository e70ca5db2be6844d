#include "platform/win/MessageWindow.h"

#include <QSocketNotifier>

namespace win {

TMessageWindow::TMessageWindow(const std::string& className, TMessageHandler handler, QObject* parent)
    : QObject(parent), endpoint_(std::make_unique<TMessageEndpoint>(className, std::move(handler)))
{
    // Watched by this thread's event loop; the messages themselves stay in the endpoint's
    // queues, so nothing but a wake-up crosses from the endpoint's thread.
    notifier_ = std::make_unique<QSocketNotifier>(endpoint_->WakeDescriptor(), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { endpoint_->DispatchPending(); });
}

TMessageWindow::~TMessageWindow()
{
    notifier_.reset();  // before the descriptor it watches closes
    endpoint_.reset();
}

}  // namespace win

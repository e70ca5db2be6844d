// The message window of a Qt program: a window class that other programs (and this one)
// reach with FindWindow, PostMessage and SendMessage, whose messages are handled by the event
// loop of the thread that made it (the GUI thread), as queued work of that loop.
#pragma once

#include <QObject>

#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "platform/win/Messages.h"

class QSocketNotifier;

namespace win {

// Create and destroy it on the thread whose event loop is to handle its messages. The
// handler runs there, from the event loop, one message at a time; for a sent message it sets
// TMessage::Result, which the sender gets. Raises vcl::Exception when the window cannot be
// made (see TMessageEndpoint).
class TMessageWindow : public QObject {
public:
    TMessageWindow(const std::string& className, TMessageHandler handler, QObject* parent = nullptr);
    ~TMessageWindow() override;

    HWND Handle() const { return endpoint_->Handle(); }
    const std::string& ClassName() const { return endpoint_->ClassName(); }

    // Receives what escapes the handler (the sender of the message gets 0). Without one, such
    // an exception ends the program, as one that escapes any other queued call does.
    void SetExceptionHandler(std::function<void(std::exception_ptr)> handler)
    {
        endpoint_->SetExceptionHandler(std::move(handler));
    }

private:
    std::unique_ptr<TMessageEndpoint> endpoint_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace win

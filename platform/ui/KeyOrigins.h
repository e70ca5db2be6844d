// Keys act only in the window they were typed in. A key held down while another window comes
// to the front (the box its press closed, the box under it, the main window, a menu opened
// meanwhile, a question asked next) does nothing there by its repeats or by its release: the
// user typed it for the window that is gone. A key pressed again afterwards acts as usual.
// Modifier keys are left alone. GUI thread; one per application (TApplication installs it).
#pragma once

#include <QObject>
#include <QPointer>
#include <QWindow>
#include <map>

namespace vcl {

class TKeyOrigins : public QObject {
public:
    TKeyOrigins();
    ~TKeyOrigins() override;
    TKeyOrigins(const TKeyOrigins&) = delete;
    TKeyOrigins& operator=(const TKeyOrigins&) = delete;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    struct TKeyState {
        QPointer<QWindow> Window;  // where the key went down; null once that window is gone
        bool Known = false;        // a press of the key was seen
        quint64 ReleasedAt = 0;    // the time stamp of its last release (0: none)
    };
    std::map<int, TKeyState> keys_;
};

}  // namespace vcl

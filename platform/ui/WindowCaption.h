// The caption a window draws itself in place of the window manager's title bar, for the windows
// that must show no minimise or maximise button: the window managers this platform meets (openbox
// among them) give every framed window those buttons whatever its hints ask for. Such a window
// is frameless, with a one-pixel border of its own (TWindowBorder), and stays transient for its
// owner, so that it is kept over it. GUI thread.
#pragma once

#include <QAbstractButton>
#include <QWidget>

namespace vcl {

// The caption's close button: a cross in the caption's text colour, on a lighter face while
// the mouse is over it. Named "mw_caption_close".
class TCaptionClose : public QAbstractButton {
public:
    explicit TCaptionClose(QWidget* parent);

protected:
    void paintEvent(QPaintEvent*) override;
};

// The window's title, in the colours of an active or inactive title bar, and, when the window
// can be closed, one close button that closes it (QWidget::close). Dragging the caption moves
// the window. It lies across the window's top inside its border and follows the window's
// size, title and activation.
class TWindowCaption : public QWidget {
public:
    TWindowCaption(QWidget* window, bool closable);
    // Its height in the window: the same for every window (the application's font, bold).
    static int StandardHeight();
    int Height() const { return StandardHeight(); }
    // The width that shows the whole title beside the close button.
    int TitleWidth() const;
    QSize sizeHint() const override { return {TitleWidth(), Height()}; }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;
    void resizeEvent(QResizeEvent*) override;
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;

private:
    void place();

    static constexpr int kPad = 6;
    TCaptionClose* close_ = nullptr;
};

// The one-pixel border round a window without the window manager's frame: a frame behind the
// window's other children, as large as the window.
class TWindowBorder : public QWidget {
public:
    static constexpr int Width = 1;
    explicit TWindowBorder(QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;
    void paintEvent(QPaintEvent*) override;
};

}  // namespace vcl

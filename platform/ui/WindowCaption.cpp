#include "platform/ui/WindowCaption.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QWindow>
#include <algorithm>

namespace vcl {

TCaptionClose::TCaptionClose(QWidget* parent) : QAbstractButton(parent)
{
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
    setObjectName(QStringLiteral("mw_caption_close"));
}

void TCaptionClose::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QColor face = palette().color(QPalette::Active, QPalette::Highlight);
    if (isDown() || underMouse()) p.fillRect(rect(), isDown() ? face.darker(130) : face.lighter(130));
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(palette().color(QPalette::Active, QPalette::HighlightedText), 2));
    const QRectF cross = QRectF(rect()).adjusted(5, 5, -5, -5);
    p.drawLine(cross.topLeft(), cross.bottomRight());
    p.drawLine(cross.topRight(), cross.bottomLeft());
}

namespace {

QFont captionFont()
{
    QFont bold = QApplication::font();
    bold.setBold(true);
    return bold;
}

}  // namespace

TWindowCaption::TWindowCaption(QWidget* window, bool closable) : QWidget(window)
{
    setFont(captionFont());
    if (closable) {
        close_ = new TCaptionClose(this);
        QObject::connect(close_, &QAbstractButton::clicked, window, &QWidget::close);
    }
    window->installEventFilter(this);
    place();
}

int TWindowCaption::StandardHeight() { return QFontMetrics(captionFont()).height() + 8; }

int TWindowCaption::TitleWidth() const
{
    return kPad + fontMetrics().horizontalAdvance(window()->windowTitle()) + kPad + (close_ ? Height() + kPad : 0);
}

bool TWindowCaption::eventFilter(QObject* watched, QEvent* e)
{
    if (watched != window()) return false;
    if (e->type() == QEvent::Resize) place();
    if (e->type() == QEvent::WindowTitleChange || e->type() == QEvent::ActivationChange) update();
    return false;
}

void TWindowCaption::place()
{
    const int border = TWindowBorder::Width;
    setGeometry(border, border, std::max(0, window()->width() - 2 * border), Height());
}

void TWindowCaption::resizeEvent(QResizeEvent*)
{
    if (!close_) return;
    const int button = Height() - 4;
    close_->setGeometry(width() - kPad - button, 2, button, button);
}

void TWindowCaption::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QPalette::ColorGroup group = window()->isActiveWindow() ? QPalette::Active : QPalette::Inactive;
    p.fillRect(rect(), palette().color(group, QPalette::Highlight));
    p.setPen(palette().color(group, QPalette::HighlightedText));
    const QRect text = rect().adjusted(kPad, 0, -(kPad + (close_ ? Height() : 0)), 0);
    p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft, fontMetrics().elidedText(window()->windowTitle(), Qt::ElideRight, text.width()));
}

void TWindowCaption::mousePressEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton) return;
    if (QWindow* handle = window()->windowHandle()) handle->startSystemMove();
}

TWindowBorder::TWindowBorder(QWidget* window) : QWidget(window)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setGeometry(window->rect());
    lower();
    window->installEventFilter(this);
}

bool TWindowBorder::eventFilter(QObject* watched, QEvent* e)
{
    if (watched == parentWidget() && e->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
    return false;
}

void TWindowBorder::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setPen(palette().color(QPalette::Dark));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

}  // namespace vcl

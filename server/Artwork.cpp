#include "server/Artwork.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <algorithm>

QImage DrawArtwork(int width, int height, unsigned fromRgb, unsigned toRgb, const QString& title)
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, width, height);
    gradient.setColorAt(0, QColor::fromRgb(fromRgb));
    gradient.setColorAt(1, QColor::fromRgb(toRgb));
    painter.fillRect(image.rect(), gradient);
    const int pixels = std::clamp(height / 3, 10, 28);
    QFont font;
    font.setPixelSize(pixels);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRect(12, 0, width - 24, std::max(height / 2, pixels + 8)), Qt::AlignLeft | Qt::AlignVCenter, title);
    return image;
}

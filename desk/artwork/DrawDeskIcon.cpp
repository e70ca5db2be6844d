// Draws the shell's program icon at build time: an open ledger with the product's initials.
//   mw_drawdeskicon <file.ico>
// Exits with 1 when the file cannot be written.
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: mw_drawdeskicon <file.ico>\n");
        return 1;
    }
    QImage icon(32, 32, QImage::Format_ARGB32);
    icon.fill(Qt::transparent);
    QPainter p(&icon);
    p.setRenderHint(QPainter::Antialiasing);
    // The ledger's cover and its two pages.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x1F, 0x4E, 0x9A));
    p.drawRoundedRect(QRectF(1, 4, 30, 25), 3, 3);
    p.setBrush(QColor(0xF5, 0xF7, 0xFA));
    p.drawRect(QRectF(4, 6, 11.5, 20));
    p.drawRect(QRectF(16.5, 6, 11.5, 20));
    p.setPen(QPen(QColor(0xA9, 0xB8, 0xCF), 1));
    for (int y = 10; y <= 22; y += 4) {
        p.drawLine(QPointF(6, y), QPointF(14, y));
        p.drawLine(QPointF(18, y), QPointF(26, y));
    }
    // The initials over the pages.
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(12);
    font.setBold(true);
    p.setFont(font);
    p.setPen(QColor(0xD9, 0x3A, 0x2B));
    p.drawText(QRectF(0, 9, 32, 16), Qt::AlignCenter, QStringLiteral("MW"));
    p.end();
    QImageWriter writer(QString::fromLocal8Bit(argv[1]), "ico");
    if (!writer.write(icon)) {
        std::fprintf(stderr, "%s: %s\n", argv[1], writer.errorString().toLocal8Bit().constData());
        return 1;
    }
    return 0;
}

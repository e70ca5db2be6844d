// Draws the server program's artwork at build time: the service icons "RUN" and "STOP" (.ico,
// 16, 32 and 48 pixels) and the header pictures of the editions (.png).
//   mw_drawserverart <folder> <header width>x<header height> <title> <edition>...
// writes <folder>/RUN.ico, <folder>/STOP.ico and <folder>/HEADER_<edition>.png for each.
// Exits with 1 when an argument cannot be read or a file cannot be written.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <cstdio>
#include <vector>

namespace {

// One size of a service icon: a round badge, green with a "play" triangle while the service
// runs, red with a square while it is stopped.
QImage drawIcon(int size, bool running)
{
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor base = running ? QColor(0x2E, 0x9D, 0x4A) : QColor(0xC8, 0x32, 0x2B);
    const QRectF badge(size * 0.06, size * 0.06, size * 0.88, size * 0.88);
    QRadialGradient shine(badge.center() - QPointF(size * 0.15, size * 0.15), size * 0.6);
    shine.setColorAt(0, base.lighter(150));
    shine.setColorAt(1, base);
    p.setBrush(shine);
    p.setPen(QPen(base.darker(160), std::max(1.0, size / 24.0)));
    p.drawEllipse(badge);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    const double c = size / 2.0;
    if (running) {
        QPainterPath play;
        play.moveTo(c - size * 0.14, c - size * 0.22);
        play.lineTo(c + size * 0.24, c);
        play.lineTo(c - size * 0.14, c + size * 0.22);
        play.closeSubpath();
        p.drawPath(play);
    } else {
        p.drawRect(QRectF(c - size * 0.18, c - size * 0.18, size * 0.36, size * 0.36));
    }
    return image;
}

void put16(QByteArray& out, int value)
{
    out.append(char(value & 0xFF));
    out.append(char((value >> 8) & 0xFF));
}

void put32(QByteArray& out, int value)
{
    put16(out, value & 0xFFFF);
    put16(out, (value >> 16) & 0xFFFF);
}

// One icon image as the .ico format keeps it: a 32-bit DIB (BGRA rows bottom-up, the height
// doubled for the mask) followed by the 1-bit AND mask, rows padded to 32 bits.
QByteArray iconImage(const QImage& source)
{
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    const int w = image.width();
    const int h = image.height();
    QByteArray out;
    put32(out, 40);
    put32(out, w);
    put32(out, h * 2);
    put16(out, 1);
    put16(out, 32);
    for (int i = 0; i < 6; ++i) put32(out, 0);
    for (int y = h - 1; y >= 0; --y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            out.append(char(qBlue(line[x])));
            out.append(char(qGreen(line[x])));
            out.append(char(qRed(line[x])));
            out.append(char(qAlpha(line[x])));
        }
    }
    const int maskStride = (w + 31) / 32 * 4;
    for (int y = h - 1; y >= 0; --y) {
        QByteArray row(maskStride, '\0');
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < w; ++x)
            if (qAlpha(line[x]) == 0) row[x / 8] = char(row[x / 8] | (0x80 >> (x % 8)));
        out.append(row);
    }
    return out;
}

// An .ico file holding the icon in 16, 32 and 48 pixels.
bool writeIcon(const QString& file, bool running)
{
    const std::vector<int> sizes{16, 32, 48};
    std::vector<QByteArray> images;
    for (int size : sizes) images.push_back(iconImage(drawIcon(size, running)));
    QByteArray out;
    put16(out, 0);
    put16(out, 1);
    put16(out, static_cast<int>(sizes.size()));
    int offset = 6 + 16 * static_cast<int>(sizes.size());
    for (size_t i = 0; i < sizes.size(); ++i) {
        out.append(char(sizes[i]));
        out.append(char(sizes[i]));
        out.append(char(0));  // no palette
        out.append(char(0));
        put16(out, 1);   // planes
        put16(out, 32);  // bits a pixel
        put32(out, static_cast<int>(images[i].size()));
        put32(out, offset);
        offset += static_cast<int>(images[i].size());
    }
    for (const QByteArray& image : images) out.append(image);
    QFile target(file);
    return target.open(QIODevice::WriteOnly | QIODevice::Truncate) && target.write(out) == out.size();
}

// A header picture: a banner in the edition's colour with the product's title and the word
// for what the program is, and a drawing of a server cabinet at the right.
QImage drawHeader(QSize size, const QString& title, const QString& edition)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const int hue = edition == QStringLiteral("DEFAULT") ? 210 : (edition.at(0).unicode() - 'A') * 37 % 360;
    QLinearGradient band(0, 0, size.width(), size.height());
    band.setColorAt(0, QColor::fromHsv(hue, 170, 120));
    band.setColorAt(1, QColor::fromHsv((hue + 30) % 360, 120, 200));
    p.fillRect(image.rect(), band);

    const int h = size.height();
    const int w = size.width();
    // The cabinet: three stacked units with their lamps.
    const QRectF cabinet(w - h * 0.9, h * 0.12, h * 0.55, h * 0.76);
    p.setPen(QPen(QColor(255, 255, 255, 200), 1.5));
    p.setBrush(QColor(255, 255, 255, 40));
    p.drawRoundedRect(cabinet, 3, 3);
    for (int unit = 0; unit < 3; ++unit) {
        const QRectF slot(cabinet.left() + 4, cabinet.top() + 4 + unit * (cabinet.height() - 8) / 3.0,
                          cabinet.width() - 8, (cabinet.height() - 8) / 3.0 - 3);
        p.setBrush(QColor(255, 255, 255, 70));
        p.drawRect(slot);
        p.setBrush(QColor(120, 255, 140));
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPointF(slot.right() - 5, slot.center().y()), 2, 2);
        p.setPen(QPen(QColor(255, 255, 255, 200), 1.5));
    }

    QFont titleFont(QStringLiteral("Sans"));
    titleFont.setPixelSize(h * 3 / 10);
    titleFont.setBold(true);
    p.setFont(titleFont);
    p.setPen(Qt::white);
    p.drawText(QRect(18, h / 10, w - h - 24, h / 2), Qt::AlignLeft | Qt::AlignVCenter, title);
    QFont subFont(QStringLiteral("Sans"));
    subFont.setPixelSize(h / 5);
    p.setFont(subFont);
    p.setPen(QColor(255, 255, 255, 220));
    p.drawText(QRect(20, h / 2 + 2, w - h - 24, h / 3), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("网络版服务器"));
    return image;
}

}  // namespace

int main(int argc, char** argv)
{
    QGuiApplication application(argc, argv);
    const QStringList arguments = QGuiApplication::arguments();
    static const QRegularExpression sizeForm(QStringLiteral("^(\\d+)x(\\d+)$"));
    const QRegularExpressionMatch size = arguments.size() >= 4 ? sizeForm.match(arguments[2]) : QRegularExpressionMatch();
    if (!size.hasMatch()) {
        std::fprintf(stderr, "usage: mw_drawserverart <folder> <width>x<height> <title> <edition>...\n");
        return 1;
    }
    const QDir folder(arguments[1]);
    if (!folder.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "cannot make %s\n", qPrintable(arguments[1]));
        return 1;
    }
    for (bool running : {true, false}) {
        const QString file = folder.filePath(running ? QStringLiteral("RUN.ico") : QStringLiteral("STOP.ico"));
        if (!writeIcon(file, running)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    const QSize header(size.captured(1).toInt(), size.captured(2).toInt());
    for (qsizetype i = 4; i < arguments.size(); ++i) {
        const QString file = folder.filePath(QStringLiteral("HEADER_") + arguments[i] + QStringLiteral(".png"));
        if (!drawHeader(header, arguments[3], arguments[i]).save(file, "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}

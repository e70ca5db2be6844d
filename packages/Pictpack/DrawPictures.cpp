// Draws the pictures of the picture pack at build time: one BMP per picture id, each showing
// the name of the edition it belongs to.
//   mw_drawpictures <folder> <id>:<width>x<height>:<edition name> ...
// writes <folder>/<id>.bmp for each. Exits with 1 when an argument cannot be read or a file
// cannot be written.
#include <QColor>
#include <QDir>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <cstdio>

namespace {

struct Picture {
    int id = 0;
    QSize size;
    QString caption;
};

// The name stands in the upper left, where the windows put none of their texts: the about
// boxes write theirs in a column from x 375 (version, date, kind, the agreement link) and the
// edition about box from y 114 down.
const QRect kNamePlace(16, 8, 354, 100);

bool parse(const QString& argument, Picture& picture)
{
    static const QRegularExpression form(QStringLiteral("^(\\d+):(\\d+)x(\\d+):(.+)$"));
    const QRegularExpressionMatch m = form.match(argument);
    if (!m.hasMatch()) return false;
    picture.id = m.captured(1).toInt();
    picture.size = QSize(m.captured(2).toInt(), m.captured(3).toInt());
    picture.caption = m.captured(4);
    return picture.size.width() > 0 && picture.size.height() > 0;
}

QImage draw(const Picture& picture)
{
    QImage image(picture.size, QImage::Format_RGB32);
    // Each picture its own colour, so two of them are told apart at a glance.
    const QColor base = QColor::fromHsv((picture.id * 47) % 360, 150, 170);
    image.fill(base);

    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, false);
    const int w = image.width();
    const int h = image.height();
    painter.fillRect(QRect(0, h * 2 / 3, w, h - h * 2 / 3), base.darker(140));
    painter.setPen(QPen(base.lighter(160), 3));
    painter.drawRect(QRect(4, 4, w - 9, h - 9));

    // Without smoothed edges a picture has a few colours only, each kept exactly in 8 bits.
    QFont nameFont(QStringLiteral("Sans"));
    nameFont.setStyleStrategy(QFont::NoAntialias);
    nameFont.setBold(true);
    nameFont.setPixelSize(40);
    // Long names get a smaller letter, so that the whole name shows.
    while (nameFont.pixelSize() > 12 && QFontMetrics(nameFont).horizontalAdvance(picture.caption) > kNamePlace.width())
        nameFont.setPixelSize(nameFont.pixelSize() - 2);
    painter.setFont(nameFont);
    painter.setPen(Qt::white);
    painter.drawText(kNamePlace, Qt::AlignLeft | Qt::AlignVCenter, picture.caption);
    painter.end();

    // 8 bits a pixel keep the pack small.
    return image.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither | Qt::AvoidDither);
}

}  // namespace

int main(int argc, char** argv)
{
    QGuiApplication application(argc, argv);
    const QStringList arguments = QGuiApplication::arguments();
    if (arguments.size() < 3) {
        std::fprintf(stderr, "usage: mw_drawpictures <folder> <id>:<width>x<height>:<caption> ...\n");
        return 1;
    }
    const QDir folder(arguments[1]);
    if (!folder.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "cannot make %s\n", qPrintable(arguments[1]));
        return 1;
    }
    for (qsizetype i = 2; i < arguments.size(); ++i) {
        Picture picture;
        if (!parse(arguments[i], picture)) {
            std::fprintf(stderr, "not a picture: %s\n", qPrintable(arguments[i]));
            return 1;
        }
        const QString file = folder.filePath(QString::number(picture.id) + QStringLiteral(".bmp"));
        if (!draw(picture).save(file, "BMP")) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}

#include "platform/ui/IconFile.h"

#include <QBuffer>
#include <QImageReader>

namespace vcl {

namespace {

// The layout of the files: a directory (reserved 0, kind, count), one 16-byte entry per
// picture (width, height, colours, reserved, then planes and bit count, which a cursor uses
// for its hot spot, then size and offset of the picture), and each picture as a PNG or as a
// device-independent bitmap of twice its height: the colours, then a 1-bit AND mask whose set
// bits are transparent.
constexpr int directorySize = 6;
constexpr int entrySize = 16;
constexpr int bitmapHeaderSize = 40;

uint32_t read16(const QByteArray& b, qsizetype at)
{
    return static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8;
}

uint32_t read32(const QByteArray& b, qsizetype at) { return read16(b, at) | read16(b, at + 2) << 16; }

// Pictures below 32 bits a pixel take their transparency from the AND mask, which the image
// reader does not apply to every depth.
void applyMask(const QByteArray& picture, QImage& image)
{
    if (picture.size() < bitmapHeaderSize || picture.startsWith("\x89PNG")) return;
    const qsizetype headerSize = read32(picture, 0);
    const int width = static_cast<int32_t>(read32(picture, 4));
    const int height = static_cast<int32_t>(read32(picture, 8)) / 2;
    const int bitCount = static_cast<int>(read16(picture, 14));
    const int usedColours = static_cast<int>(read32(picture, 32));
    if (bitCount >= 32 || width != image.width() || height != image.height() || headerSize < bitmapHeaderSize) return;
    const qsizetype paletteSize = bitCount <= 8 ? 4 * (usedColours ? usedColours : 1 << bitCount) : 0;
    const qsizetype colourRow = (qsizetype(width) * bitCount + 31) / 32 * 4;
    const qsizetype maskRow = (qsizetype(width) + 31) / 32 * 4;
    const qsizetype maskAt = headerSize + paletteSize + colourRow * height;
    if (maskAt + maskRow * height > picture.size()) return;
    image = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
        const char* row = picture.constData() + maskAt + maskRow * (height - 1 - y);  // bottom-up
        auto* pixels = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            if (static_cast<uint8_t>(row[x / 8]) & (0x80 >> (x % 8))) pixels[x] = qRgba(0, 0, 0, 0);
    }
}

}  // namespace

std::vector<TIconFileImage> ReadIconFile(const QByteArray& bytes, TIconFileKind kind)
{
    if (bytes.size() < directorySize || read16(bytes, 0) != 0 || read16(bytes, 2) != static_cast<uint32_t>(kind))
        return {};
    const int count = static_cast<int>(read16(bytes, 4));
    if (count == 0 || bytes.size() < directorySize + qsizetype(count) * entrySize) return {};

    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "ICO");
    std::vector<TIconFileImage> images;
    for (int i = 0; i < count; ++i) {
        const qsizetype entry = directorySize + qsizetype(i) * entrySize;
        const qsizetype size = read32(bytes, entry + 8);
        const qsizetype offset = read32(bytes, entry + 12);
        if (offset > bytes.size() || size > bytes.size() - offset) return {};
        if (i > 0 && !reader.jumpToNextImage()) return {};
        TIconFileImage image;
        image.Image = reader.read();
        if (image.Image.isNull()) return {};
        applyMask(bytes.mid(offset, size), image.Image);
        if (kind == TIconFileKind::Cursor)
            image.HotSpot = QPoint(static_cast<int>(read16(bytes, entry + 4)), static_cast<int>(read16(bytes, entry + 6)));
        images.push_back(std::move(image));
    }
    return images;
}

}  // namespace vcl

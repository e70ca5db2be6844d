// Icon (.ico) and cursor (.cur) files: every picture they hold with its mask as transparency,
// and a cursor's hot spot. Used by the units of this library only.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QPoint>
#include <vector>

namespace vcl {

enum class TIconFileKind { Icon = 1, Cursor = 2 };

struct TIconFileImage {
    QImage Image;  // ARGB
    QPoint HotSpot;  // cursors only
};

// The pictures of a file of that kind in the order of its directory; empty when the bytes
// are no such file or a picture cannot be read.
std::vector<TIconFileImage> ReadIconFile(const QByteArray& bytes, TIconFileKind kind);

}  // namespace vcl

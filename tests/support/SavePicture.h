// Pictures the tests save for a person to look at, into the build folder.
#pragma once

#include <QIODevice>
#include <QPixmap>
#include <QSaveFile>
#include <QString>

namespace testsupport {

// Saves the picture as a PNG file that appears whole or not at all: copies of a test running
// side by side write the same file, and one must never read another's half-written picture.
inline bool SavePng(const QPixmap& picture, const QString& path)
{
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && picture.save(&file, "PNG") && file.commit();
}

}  // namespace testsupport

// Pictures, icons and cursors read from the resources of the program and of its modules.
#include <QCursor>
#include <QImage>
#include <QPixmap>

#include "platform/ui/Graphics.h"
#include "platform/ui/IconFile.h"
#include "platform/win/Resources.h"

namespace vcl {

void TBitmap::LoadFromResourceName(win::HINSTANCE instance, const std::string& name)
{
    TResourceStream stream(instance, name, win::RT_BITMAP);
    LoadFromStream(stream);
}

void TBitmap::LoadFromResourceID(win::HINSTANCE instance, int id)
{
    LoadFromResourceName(instance, std::to_string(id));
}

void TIcon::LoadFromResourceName(win::HINSTANCE instance, const std::string& name)
{
    TResourceStream stream(instance, name, win::RT_ICON);
    LoadFromStream(stream);
}

void TIcon::LoadFromResourceID(win::HINSTANCE instance, int id)
{
    LoadFromResourceName(instance, std::to_string(id));
}

QCursor LoadCursorFromResource(win::HINSTANCE instance, const std::string& name)
{
    const auto bytes = win::LoadResourceBytes(instance, name, win::RT_CURSOR);
    if (!bytes) throw EOutOfResources(SCursorNotLoaded);
    const auto images = ReadIconFile(QByteArray::fromStdString(*bytes), TIconFileKind::Cursor);
    if (images.empty()) throw EOutOfResources(SCursorNotLoaded);
    return QCursor(QPixmap::fromImage(images.front().Image), images.front().HotSpot.x(), images.front().HotSpot.y());
}

QCursor LoadCursorFromResource(win::HINSTANCE instance, int id)
{
    return LoadCursorFromResource(instance, std::to_string(id));
}

}  // namespace vcl

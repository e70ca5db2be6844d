// The grid unit's pictures and cursors, compiled into the program that links the grid, and
// the process-wide objects made from them.
#include <QCursor>
#include <memory>

#include "controls/DBGridEh.h"
#include "platform/ui/Forms.h"
#include "platform/win/Resources.h"

using namespace vcl;

namespace controls {

namespace {

constexpr const char* kSortDownPicture = "DBSMDOWNEH";
constexpr const char* kColumnCursor = "DOWNCUREH";
constexpr const char* kRowCursor = "RIGHTCUREH";
const QString kSortMarkerFace = QStringLiteral("Arial");

// Made on first use and kept to the end of the program (never torn down, so nothing of the
// GUI outlives the application object).
struct TUnitObjects {
    std::unique_ptr<TFont> sortMarkerFont;
    QCursor columnCursor;
    QCursor rowCursor;

    TUnitObjects()
    {
        sortMarkerFont = std::make_unique<TFont>();
        {
            TBitmap marker;
            LoadGridBitmap(marker, kSortDownPicture);
            sortMarkerFont->SetHeight(1 - marker.Height());
            sortMarkerFont->SetName(kSortMarkerFace);
        }
        columnCursor = LoadGridCursor(kColumnCursor);
        rowCursor = LoadGridCursor(kRowCursor);
    }
};

TUnitObjects& unitObjects()
{
    static TUnitObjects* objects = new TUnitObjects;
    return *objects;
}

}  // namespace

void LoadGridBitmap(TBitmap& bitmap, const char* name) { bitmap.LoadFromResourceName(win::HInstance(), name); }

QCursor LoadGridCursor(const char* name) { return LoadCursorFromResource(win::HInstance(), name); }

void InitializeGridUnit() { unitObjects(); }

TFont* SortMarkerFont() { return unitObjects().sortMarkerFont.get(); }
QCursor ColumnSelectionCursor() { return unitObjects().columnCursor; }
QCursor RowSelectionCursor() { return unitObjects().rowCursor; }

namespace {
constexpr TCursor kColumnCursorId = 1201;
constexpr TCursor kRowCursorId = 1202;

TCursor registered(TCursor id, const QCursor& cursor)
{
    static bool done[2] = {false, false};
    bool& flag = done[id - kColumnCursorId];
    if (!flag && Screen) {
        Screen->SetCursors(id, cursor);
        flag = true;
    }
    return id;
}
}  // namespace

TCursor ColumnSelectionCursorId() { return registered(kColumnCursorId, ColumnSelectionCursor()); }
TCursor RowSelectionCursorId() { return registered(kRowCursorId, RowSelectionCursor()); }

}  // namespace controls

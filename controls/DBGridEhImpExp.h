// The data grid's clipboard actions: copy, cut, paste and delete of what is selected in a grid
// (records, a rectangle of cells, whole columns or everything).
//
// Copy puts the selected cells on the system clipboard three ways: tab-separated text (a line
// per record, the cells as the grid shows them), CSV (quoted where needed) and the grid's own
// type kGridClipboardMimeType, which keeps the field names and the fields' values, so that a
// paste into another grid writes each value into the field of the same name. Paste writes from
// the current cell on, a line per record: from the grid's own type by field name, from text by
// visible column from the current one; it goes on into the following records and appends
// records where the grid allows it. Delete removes the selected records (after its own question
// under dgConfirmDelete) or clears the selected cells; cut is copy followed by delete.
//
// Every walk over the records runs with the dataset's controls disabled, between the grid's
// SaveBookmark and RestoreBookmark, so that the grid shows the same record at the same place
// afterwards. Errors of the dataset (a value a field refuses, a failed post) propagate; the
// record being written then is cancelled and what was posted before stays. GUI thread only.
#pragma once

#include <QString>

namespace controls {

class TCustomDBGridEh;

// The clipboard type of the grid's own copies: UTF-8 JSON {"fields": [names], "rows": [[values
// as text or null]]}.
inline constexpr const char* kGridClipboardMimeType = "application/x-mwnova-dbgrideh";

// ForWholeGrid takes every record and visible column instead of the selection.
void DBGridEh_DoCopyAction(TCustomDBGridEh* Grid, bool ForWholeGrid);
void DBGridEh_DoCutAction(TCustomDBGridEh* Grid, bool ForWholeGrid);
void DBGridEh_DoPasteAction(TCustomDBGridEh* Grid, bool ForWholeGrid);
void DBGridEh_DoDeleteAction(TCustomDBGridEh* Grid, bool ForWholeGrid);

// The clipboard holds the grid's own type or plain text (what a paste can take).
bool ClipboardHasGridData();

}  // namespace controls

// The grid's clipboard actions (copy, cut, paste, delete) and the bookmark pair that brackets
// every walk over the records.
#include "controls/DBGridEhImpExp.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>
#include <QStringList>
#include <functional>
#include <optional>

#include "controls/DBGridEh.h"
#include "platform/db/DBConsts.h"
#include "platform/ui/Dialogs.h"

using namespace vcl;

namespace controls {

namespace {

// Copy writes under these names and readClipboard looks up the two keys, so a key changed here
// changes the format of both.
const QString kCsvMimeType = QStringLiteral("text/csv");
const QString kFieldsKey = QStringLiteral("fields");
const QString kRowsKey = QStringLiteral("rows");

using TCellValue = std::optional<QString>;  // no value: a null field
using TRowValues = std::vector<TCellValue>;

TDataSet* activeDataSet(TCustomDBGridEh* grid)
{
    TGridDataLinkEh* link = grid->DataLink();
    // A closed link gives null, which the actions and the bookmark pair take as nothing to do.
    return link->Active() ? link->DataSet() : nullptr;
}

// Runs body from the current record with the dataset's controls disabled, between the grid's
// SaveBookmark and RestoreBookmark; body's error propagates after the grid is put back. A record
// being edited or inserted cannot be left without posting it: then the cursor is not saved.
void walkRecords(TCustomDBGridEh* grid, TDataSet* ds, const std::function<void()>& body)
{
    if (ds->State() != dsBrowse) {
        ds->DisableControls();
        try {
            // Moving the cursor would post the unfinished record, so neither bookmark nor restore
            // is used here and the cursor ends where body leaves it.
            body();
        } catch (...) {
            ds->EnableControls();
            throw;
        }
        ds->EnableControls();
        return;
    }
    ds->DisableControls();
    try {
        // Taken before SaveBookmark, which moves the cursor to the middle of the visible records.
        // The jump below brings the user's record back, so body starts from it.
        const TBookmark current = ds->GetBookmark();
        grid->SaveBookmark();
        if (!current.empty()) ds->GotoBookmark(current);
        body();
    } catch (...) {
        try {
            grid->RestoreBookmark();
        } catch (...) {
            // The first error is the one to report.
        }
        ds->EnableControls();
        throw;
    }
    try {
        // Putting the cursor back can fail as well; the controls must be enabled again even then,
        // since each DisableControls needs its EnableControls.
        grid->RestoreBookmark();
    } catch (...) {
        ds->EnableControls();
        throw;
    }
    ds->EnableControls();
}

// The columns an action takes, in column order: those of the selection, visible ones only.
std::vector<TZevColumn*> selectedColumns(TCustomDBGridEh* grid, bool wholeGrid)
{
    TDBGridEhSelection* selection = grid->Selection();
    std::vector<TZevColumn*> result;
    if (wholeGrid) return grid->VisibleColumns();
    switch (selection->SelectionType()) {
    case gstRectangle: {
        const int left = selection->Rect()->GetLeftCol(), right = selection->Rect()->GetRightCol();
        // The range is cut to the columns that exist: with 5 columns, a rectangle from 3 to 7
        // gives columns 3 and 4.
        for (int i = std::max(left, 0); i <= right && i < grid->Columns()->Count(); ++i)
            if (grid->Columns()->Items(i)->Visible()) result.push_back(grid->Columns()->Items(i));
        return result;
    }
    case gstColumns:
        for (int i = 0; i < selection->Columns()->Count(); ++i)
            if (selection->Columns()->Items(i)->Visible()) result.push_back(selection->Columns()->Items(i));
        return result;
    case gstNon: {
        // With nothing selected the current cell counts as the selection, so its column alone is
        // taken. visitSelectedRecords does the matching thing with the current record.
        const int index = grid->GetSelectedIndex();
        if (index >= 0 && index < grid->Columns()->Count()) result.push_back(grid->Columns()->Items(index));
        return result;
    }
    default:
        // Selected records and a fully selected grid both span the whole width.
        return grid->VisibleColumns();
    }
}

// Makes each record of the selection current in turn (dataset order) and calls visit.
void visitSelectedRecords(TCustomDBGridEh* grid, TDataSet* ds, bool wholeGrid, const std::function<void()>& visit)
{
    TDBGridEhSelection* selection = grid->Selection();
    const TDBGridEhSelectionType type = wholeGrid ? gstAll : selection->SelectionType();
    switch (type) {
    case gstRecordBookmarks: {
        // Copied first: a visit may change the list.
        std::vector<std::string> rows;
        for (int i = 0; i < selection->Rows()->Count(); ++i) rows.push_back(selection->Rows()->Items(i));
        for (const std::string& row : rows) {
            // A row deleted since it was selected has no valid bookmark and is passed over.
            if (!ds->BookmarkValid(row)) continue;
            ds->GotoBookmark(row);
            visit();
        }
        return;
    }
    case gstRectangle: {
        // Copied as strings before the cursor moves, so the bounds stay fixed during the walk.
        const std::string top = selection->Rect()->GetTopRow(), bottom = selection->Rect()->GetBottomRow();
        if (!ds->BookmarkValid(top)) return;
        for (ds->GotoBookmark(top); !ds->Eof(); ds->Next()) {
            visit();
            // Compared after the visit, so the bottom row is included. Testing for at or past the
            // bottom, not just equal, ends the walk even if that exact row is never met.
            if (ds->CompareBookmarks(ds->GetBookmark(), bottom) >= 0) break;
        }
        return;
    }
    case gstNon:
        // An empty dataset has no current record to visit.
        if (!ds->IsEmpty()) visit();
        return;
    default:
        // Column selections come here too: they cover all records, and selectedColumns does the
        // narrowing.
        for (ds->First(); !ds->Eof(); ds->Next()) visit();
        return;
    }
}

QString csvCell(const QString& text)
{
    // Quotes are added only where the text would break the format. A cell a"b becomes "a""b", with
    // the inner quote doubled; plain ab stays as it is.
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char('\n')) &&
        !text.contains(QLatin1Char('\r')))
        return text;
    QString quoted = text;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// A text cell keeps to its line and cell.
QString textCell(QString text)
{
    text.replace(QLatin1Char('\t'), QLatin1Char(' '));
    // The pair goes first so that a CR LF becomes one space; replacing the single characters first
    // would leave two.
    text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return text;
}

// What a paste takes: field names (the grid's own type) or none (text), and the rows.
struct TPasteData {
    // An empty list marks a plain text paste, whose cells are placed by position and not by field
    // name.
    QStringList fields;
    std::vector<TRowValues> rows;
};

TPasteData readClipboard()
{
    TPasteData data;
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    if (!mime) return data;
    if (mime->hasFormat(QString::fromLatin1(kGridClipboardMimeType))) {
        // JSON that cannot be parsed gives an empty object and so no field names; the plain text
        // is then read instead.
        const QJsonObject root = QJsonDocument::fromJson(mime->data(QString::fromLatin1(kGridClipboardMimeType))).object();
        for (const QJsonValue& name : root.value(kFieldsKey).toArray()) data.fields << name.toString();
        for (const QJsonValue& row : root.value(kRowsKey).toArray()) {
            TRowValues values;
            for (const QJsonValue& cell : row.toArray())
                values.push_back(cell.isNull() ? TCellValue() : TCellValue(cell.toString()));
            data.rows.push_back(std::move(values));
        }
        if (!data.fields.isEmpty()) return data;
    }
    QString text = mime->text();
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // Copied text ends with a line break, which would otherwise turn into an extra empty row. "a"
    // tab "b" CR LF gives one row of two cells. Just one break is dropped, so further blank lines
    // at the end remain rows.
    if (text.endsWith(QLatin1Char('\n'))) text.chop(1);
    if (text.isEmpty()) return data;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        TRowValues values;
        for (const QString& cell : line.split(QLatin1Char('\t'))) values.emplace_back(cell);
        data.rows.push_back(std::move(values));
    }
    return data;
}

// Whether a paste may write into the field.
bool writable(const TField* field) { return field && field->FieldKind() == fkData && !field->ReadOnly(); }

void writeValue(TField* field, const TCellValue& value)
{
    // A field that cannot be written, or a null one, is skipped silently; its value is used up and
    // the following cells keep their places.
    if (!writable(field)) return;
    // An empty text clears the field, so a pasted empty string ends up as null.
    if (!value || value->isEmpty()) field->Clear();
    else field->SetAsString(value->toStdString());
}

// The delete question of the records about to go (OnGetConfirmText may change it).
QString deleteQuestion(TCustomDBGridEh* grid, int records)
{
    QString text = QString::fromUtf8(records < 2 ? dbconsts::SDeleteRecordQuestion : dbconsts::SDeleteMultipleRecordsQuestion);
    if (grid->OnGetConfirmText) grid->OnGetConfirmText(grid, text);
    return text;
}

}  // namespace

// ---- the bookmark pair ---------------------------------------------------------------------------

void TCustomDBGridEh::SaveBookmark()
{
    // Cleared first, so that when there is nothing to save, RestoreBookmark finds an empty
    // bookmark and leaves the cursor alone.
    savedBookmark_.clear();
    savedOffset_ = 0;
    TDataSet* ds = activeDataSet(this);
    if (!ds || ds->IsEmpty()) return;
    const int count = dataLink_->RecordCount();
    // The bookmark is taken on the middle row of the buffer, because GotoBookmark in the VCL puts
    // its record at the centre; the same rows then come back into view. With 10 records and the
    // active one at 7, the offset is 7 - 5 + 1 = 3 and row 4 is marked. With 9 it is 7 - 4 + 0 =
    // 3, again row 4.
    savedOffset_ = dataLink_->ActiveRecord() - count / 2 + (count + 1) % 2;
    ds->MoveBy(-savedOffset_);
    savedBookmark_ = ds->GetBookmark();
}

void TCustomDBGridEh::RestoreBookmark()
{
    TDataSet* ds = activeDataSet(this);
    // If the marked record is gone, for instance after a delete, the cursor stays where the action
    // left it.
    if (!ds || savedBookmark_.empty() || !ds->BookmarkValid(savedBookmark_)) return;
    ds->GotoBookmark(savedBookmark_);
    // Goes from the middle row back to the record that was active: in the example with offset 3,
    // from row 4 to row 7.
    ds->MoveBy(savedOffset_);
}

// ---- the actions ---------------------------------------------------------------------------------

bool ClipboardHasGridData()
{
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    // Plain text counts too, since readClipboard can paste it without the grid's own format.
    return mime && (mime->hasFormat(QString::fromLatin1(kGridClipboardMimeType)) || mime->hasText());
}

void DBGridEh_DoCopyAction(TCustomDBGridEh* Grid, bool ForWholeGrid)
{
    TDataSet* ds = activeDataSet(Grid);
    if (!ds) return;
    // Fixed before the walk, so the field list and the cells of each row come from the same
    // columns in the same order.
    const std::vector<TZevColumn*> columns = selectedColumns(Grid, ForWholeGrid);
    QStringList textLines, csvLines;
    QJsonArray fields, rows;
    for (TZevColumn* column : columns)
        fields.append(column->Field() ? QString::fromStdString(column->Field()->FieldName()) : column->FieldName());
    walkRecords(Grid, ds, [&] {
        visitSelectedRecords(Grid, ds, ForWholeGrid, [&] {
            QStringList text, csv;
            QJsonArray values;
            for (TZevColumn* column : columns) {
                TField* field = column->Field();
                // A column without a field still adds an empty cell, which keeps the rows in step
                // with the field list.
                const QString shown = field ? column->DisplayText() : QString();
                text << textCell(shown);
                csv << csvCell(shown);
                // The grid's own format carries the field's value as text and keeps null apart
                // from empty, while text and CSV carry what the cell shows. A paste between grids
                // thus does not depend on display formats.
                if (!field || field->IsNull()) values.append(QJsonValue::Null);
                else values.append(QString::fromStdString(field->AsString()));
            }
            textLines << text.join(QLatin1Char('\t'));
            csvLines << csv.join(QLatin1Char(','));
            rows.append(values);
        });
    });
    auto* mime = new QMimeData;
    mime->setText(textLines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"));
    mime->setData(kCsvMimeType, (csvLines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toUtf8());
    QJsonObject root;
    root.insert(kFieldsKey, fields);
    root.insert(kRowsKey, rows);
    mime->setData(QString::fromLatin1(kGridClipboardMimeType), QJsonDocument(root).toJson(QJsonDocument::Compact));
    // The clipboard takes ownership of mime, so it must not be deleted here.
    QGuiApplication::clipboard()->setMimeData(mime);
}

void DBGridEh_DoCutAction(TCustomDBGridEh* Grid, bool ForWholeGrid)
{
    // The copy has to come first, while the records still exist. It stays on the clipboard even if
    // the delete is then not allowed or is cancelled at the question.
    DBGridEh_DoCopyAction(Grid, ForWholeGrid);
    DBGridEh_DoDeleteAction(Grid, ForWholeGrid);
}

void DBGridEh_DoPasteAction(TCustomDBGridEh* Grid, bool)
{
    TDataSet* ds = activeDataSet(Grid);
    if (!ds || Grid->ReadOnly() || !ds->CanModify()) return;
    const TPasteData data = readClipboard();
    if (data.rows.empty()) return;
    const TDBGridEhAllowedOperations allowed = Grid->AllowedOperations();

    // Text goes into the visible columns from the current one on.
    std::vector<TZevColumn*> targets;
    if (data.fields.isEmpty()) {
        const std::vector<TZevColumn*>& visible = Grid->VisibleColumns();
        const int index = Grid->GetSelectedIndex();
        TZevColumn* current = index >= 0 && index < Grid->Columns()->Count() ? Grid->Columns()->Items(index) : nullptr;
        auto from = std::find(visible.begin(), visible.end(), current);
        // When the current column is hidden or there is none, the paste starts at the first
        // visible column. With A, B, C, D visible and C current, the targets are C and D, and a
        // third cell in a line is dropped.
        if (from == visible.end()) from = visible.begin();
        targets.assign(from, visible.end());
    }

    walkRecords(Grid, ds, [&] {
        // Lets an edit still pending in the controls reach the record before pasted values are
        // written over it.
        if (ds->State() != dsInsert) Grid->DataLink()->UpdateRecord();
        for (size_t r = 0; r < data.rows.size(); ++r) {
            // Where this line goes: the record being inserted, the current one, or a new one.
            if (r > 0 || ds->State() != dsInsert) {
                // The first line fills the current record and each later one moves on. Three lines
                // pasted on the last record change that record and append two more, because Next
                // then reaches the end of the data.
                if (r > 0) ds->Next();
                if (ds->IsEmpty() || (r > 0 && ds->Eof())) {
                    if (!allowed.Contains(alopAppendEh)) break;
                    ds->Append();
                } else {
                    // A step that is not allowed ends the paste without an error; the lines
                    // already posted stay. In a grid that allows updates but no appends, lines
                    // beyond the last record are therefore left out.
                    if (!allowed.Contains(alopUpdateEh)) break;
                    ds->Edit();
                }
            }
            try {
                const TRowValues& values = data.rows[r];
                if (!data.fields.isEmpty()) {
                    // The shorter of the two lists sets the limit. A name this dataset does not
                    // have gives a null field, which writeValue ignores.
                    for (qsizetype f = 0; f < data.fields.size() && f < static_cast<qsizetype>(values.size()); ++f)
                        writeValue(ds->FindField(data.fields[f].toStdString()), values[static_cast<size_t>(f)]);
                } else {
                    for (size_t c = 0; c < values.size() && c < targets.size(); ++c)
                        writeValue(targets[c]->Field(), values[c]);
                }
                // Each line is posted before the next one moves the cursor. If that fails, Cancel
                // drops this line only; the earlier ones are already stored.
                ds->Post();
            } catch (...) {
                ds->Cancel();
                throw;
            }
        }
    });
}

void DBGridEh_DoDeleteAction(TCustomDBGridEh* Grid, bool ForWholeGrid)
{
    TDataSet* ds = activeDataSet(Grid);
    if (!ds || Grid->ReadOnly() || !ds->CanModify() || ds->IsEmpty()) return;
    TDBGridEhSelection* selection = Grid->Selection();
    const TDBGridEhSelectionType type = ForWholeGrid ? gstAll : selection->SelectionType();

    if (type == gstRecordBookmarks || type == gstAll) {
        if (!Grid->AllowedOperations().Contains(alopDeleteEh)) return;
        // The number only picks the singular or plural question; the loop below does not depend on
        // it.
        const int records = type == gstAll ? ds->RecordCount() : selection->Rows()->Count();
        // The question is asked only when the option is on, and cancelling it leaves both records
        // and selection untouched.
        if (Grid->Options().Contains(dgConfirmDelete) &&
            MessageDlg(deleteQuestion(Grid, records), mtConfirmation, mbOKCancel) == mrCancel)
            return;
        if (type == gstRecordBookmarks) {
            selection->Rows()->Delete();
        } else {
            walkRecords(Grid, ds, [&] {
                // Each Delete makes a neighbouring record current, so the loop needs no Next and
                // ends when the dataset is empty. An error from Delete leaves the loop through
                // walkRecords.
                ds->First();
                while (!ds->IsEmpty()) ds->Delete();
            });
        }
        // The selection still refers to rows that are now gone.
        selection->Clear();
        return;
    }

    // A rectangle or columns: the cells are cleared.
    if (!Grid->AllowedOperations().Contains(alopUpdateEh)) return;
    // With nothing selected this path is taken as well, and only the current cell is cleared.
    const std::vector<TZevColumn*> columns = selectedColumns(Grid, ForWholeGrid);
    walkRecords(Grid, ds, [&] {
        visitSelectedRecords(Grid, ds, ForWholeGrid, [&] {
            // Each record is edited and posted on its own: an error cancels the one at hand and
            // stops the walk, while those already posted stay cleared.
            ds->Edit();
            try {
                for (TZevColumn* column : columns)
                    if (writable(column->Field())) column->Field()->Clear();
                ds->Post();
            } catch (...) {
                ds->Cancel();
                throw;
            }
        });
    });
}

}  // namespace controls

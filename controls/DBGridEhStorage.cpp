// The grid's layout in the registry or an INI file: column order, widths, sort markers,
// visibility and sort order, and the row height settings. Nothing is kept between a save and a
// restore; the stored texts are the interface for the code that hosts the grid.
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

#include "controls/DBGridEh.h"
#include "platform/win/IniFiles.h"
#include "platform/win/Registry.h"

using namespace vcl;

namespace controls {

namespace {

// Where an INI file keeps the grid's own value; the registry uses the section's default value.
constexpr const char* kIniGridValueIdent = "(Default)";

// The words of a stored value: separated by commas and blanks, runs of them counting as one.
QStringList storedWords(const QString& value)
{
    static const QString delimiters = QStringLiteral(", ");
    QStringList words;
    for (int n = 1;; ++n) {
        QString word = NthWord(n, value, delimiters);
        if (word.isEmpty()) return words;
        words.push_back(std::move(word));
    }
}

// Word n (1-based) as a decimal number; none when missing or not a number.
std::optional<int> wordNumber(const QStringList& words, int n)
{
    if (n > words.size()) return std::nullopt;
    bool ok = false;
    const int value = words[n - 1].toInt(&ok, 10);
    return ok ? std::optional<int>(value) : std::nullopt;
}

std::string columnIdent(const TCustomDBGridEh& grid, const TZevColumn& column)
{
    return grid.Name() + "." + column.FieldName().toStdString();
}

// The ident of the grid's own value in this store.
std::string gridValueIdent(TCustomIniFile* store)
{
    return dynamic_cast<TRegIniFile*>(store) ? std::string() : std::string(kIniGridValueIdent);
}

// Stores that take the layout's values: the registry and text INI files.
bool writable(TCustomIniFile* store) { return dynamic_cast<TRegIniFile*>(store) || dynamic_cast<TIniFile*>(store); }

TColumnEhRestoreParams columnChoices(TDBGridEhRestoreParams params)
{
    TColumnEhRestoreParams out;
    if (params.Contains(grpColIndexEh)) out << crpColIndexEh;
    if (params.Contains(grpColWidthsEh)) out << crpColWidthsEh;
    if (params.Contains(grpSortMarkerEh)) out << crpSortMarkerEh;
    if (params.Contains(grpColVisibleEh)) out << crpColVisibleEh;
    return out;
}

}  // namespace

// ---- saving ------------------------------------------------------------------------------------

void TCustomDBGridEh::SaveColumnsLayoutProducer(TCustomIniFile* Obj, const QString& Section, bool DeleteSection)
{
    const std::string section = Section.toStdString();
    // A registry section is always written from scratch.
    if (dynamic_cast<TRegIniFile*>(Obj) || DeleteSection) Obj->EraseSection(section);
    if (!writable(Obj)) return;
    for (int i = 0; i < columns_->Count(); ++i) {
        TZevColumn* column = columns_->Items(i);
        const QString value = QStringLiteral("%1,%2,%3,%4,%5")
                                  .arg(column->Index())
                                  .arg(column->Width())
                                  .arg(static_cast<int>(column->Title()->SortMarker()))
                                  .arg(column->Visible() ? 1 : 0)
                                  .arg(column->Title()->SortIndex());
        Obj->WriteString(section, columnIdent(*this, *column), value.toStdString());
    }
}

void TCustomDBGridEh::SaveGridLayoutProducer(TCustomIniFile* Obj, const QString& Section, bool DeleteSection)
{
    SaveColumnsLayoutProducer(Obj, Section, DeleteSection);
    if (!writable(Obj)) return;
    Obj->WriteString(Section.toStdString(), gridValueIdent(Obj),
                     QStringLiteral("%1,%2").arg(rowHeight_).arg(rowLines_).toStdString());
}

void TCustomDBGridEh::SaveColumnsLayout(TRegIniFile* RegIni)
{
    SaveColumnsLayoutProducer(RegIni, GetDefaultSection(this), true);
}

void TCustomDBGridEh::SaveGridLayout(TRegIniFile* RegIni) { SaveGridLayoutProducer(RegIni, GetDefaultSection(this), true); }

void TCustomDBGridEh::SaveColumnsLayoutIni(const QString& IniFileName, const QString& Section, bool DeleteSection)
{
    TIniFile ini(IniFileName.toStdString());
    SaveColumnsLayoutProducer(&ini, Section, DeleteSection);
}

void TCustomDBGridEh::SaveGridLayoutIni(const QString& IniFileName, const QString& Section, bool DeleteSection)
{
    TIniFile ini(IniFileName.toStdString());
    SaveGridLayoutProducer(&ini, Section, DeleteSection);
}

// ---- restoring ---------------------------------------------------------------------------------

void TCustomDBGridEh::RestoreColumnsLayoutProducer(TCustomIniFile* Obj, const QString& Section,
                                                   TColumnEhRestoreParams RestoreParams)
{
    BeginUpdate();
    // Restored widths become the starting widths auto-fit shares out when it is on again.
    const bool autoFit = autoFitColWidths_;
    if (autoFit) SetAutoFitColWidths(false);
    try {
        struct TEntry {
            TZevColumn* column;
            int target;
            int sortIndex;
        };
        const std::string section = Section.toStdString();
        std::vector<TEntry> entries;
        entries.reserve(static_cast<size_t>(columns_->Count()));
        for (int n = 0; n < columns_->Count(); ++n) {
            TZevColumn* column = columns_->Items(n);
            TEntry entry{column, column->Index(), 0};
            const QString value = QString::fromStdString(Obj->ReadString(section, columnIdent(*this, *column), ""));
            if (!value.isEmpty()) {
                const QStringList words = storedWords(value);
                entry.target = wordNumber(words, 1).value_or(entry.target);
                // Values no setting could have written (a negative width, a marker outside the
                // three, a visibility other than 0 and 1) leave the setting as it is.
                if (RestoreParams.Contains(crpColWidthsEh)) {
                    if (std::optional<int> width = wordNumber(words, 2); width && *width >= 0) column->SetWidth(*width);
                }
                if (RestoreParams.Contains(crpSortMarkerEh)) {
                    if (std::optional<int> marker = wordNumber(words, 3); marker && *marker >= smNoneEh && *marker <= smUpEh)
                        column->Title()->SetSortMarker(static_cast<TSortMarkerEh>(*marker));
                }
                if (RestoreParams.Contains(crpColVisibleEh)) {
                    if (std::optional<int> visible = wordNumber(words, 4); visible && (*visible == 0 || *visible == 1))
                        column->SetVisible(*visible == 1);
                }
                if (RestoreParams.Contains(crpSortMarkerEh)) entry.sortIndex = wordNumber(words, 5).value_or(0);
            }
            entries.push_back(entry);
        }
        if (RestoreParams.Contains(crpSortMarkerEh)) {
            for (const TEntry& entry : entries) entry.column->Title()->SetSortIndex(entry.sortIndex);
        }
        if (RestoreParams.Contains(crpColIndexEh)) {
            for (int p = 0; p < static_cast<int>(entries.size()); ++p) {
                for (const TEntry& entry : entries) {
                    if (entry.target != p) continue;
                    entry.column->SetIndex(p);
                    break;
                }
            }
        }
    } catch (...) {
        EndUpdate();
        if (autoFit) SetAutoFitColWidths(true);
        throw;
    }
    EndUpdate();
    if (autoFit)
        SetAutoFitColWidths(true);
    else
        LayoutChanged();
}

void TCustomDBGridEh::RestoreGridLayoutProducer(TCustomIniFile* Obj, const QString& Section,
                                                TDBGridEhRestoreParams RestoreParams)
{
    RestoreColumnsLayoutProducer(Obj, Section, columnChoices(RestoreParams));
    const QStringList words =
        storedWords(QString::fromStdString(Obj->ReadString(Section.toStdString(), gridValueIdent(Obj), "")));
    if (RestoreParams.Contains(grpRowHeightEh)) {
        SetRowHeight(wordNumber(words, 1).value_or(0));
        SetRowLines(wordNumber(words, 2).value_or(0));
    }
}

void TCustomDBGridEh::RestoreColumnsLayout(TRegIniFile* RegIni, TColumnEhRestoreParams RestoreParams)
{
    RestoreColumnsLayoutProducer(RegIni, GetDefaultSection(this), RestoreParams);
}

void TCustomDBGridEh::RestoreGridLayout(TRegIniFile* RegIni, TDBGridEhRestoreParams RestoreParams)
{
    RestoreGridLayoutProducer(RegIni, GetDefaultSection(this), RestoreParams);
}

void TCustomDBGridEh::RestoreColumnsLayoutIni(const QString& IniFileName, const QString& Section,
                                              TColumnEhRestoreParams RestoreParams)
{
    TIniFile ini(IniFileName.toStdString());
    RestoreColumnsLayoutProducer(&ini, Section, RestoreParams);
}

void TCustomDBGridEh::RestoreGridLayoutIni(const QString& IniFileName, const QString& Section,
                                           TDBGridEhRestoreParams RestoreParams)
{
    TIniFile ini(IniFileName.toStdString());
    RestoreGridLayoutProducer(&ini, Section, RestoreParams);
}

}  // namespace controls

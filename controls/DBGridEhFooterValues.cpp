// What the footers show: sums and counts from the grid's sum list, field values and fixed
// texts, formatted by the field's type and formats; the default footer painter; the upkeep of
// the aggregates and the sum list's hooks.
#include "controls/DBGridEh.h"
#include "platform/core/FloatUtils.h"

using namespace vcl;

namespace controls {

namespace {

// The picture of a sum of a fractional field: its edit format, else its display format.
std::string sumFormat(const TNumericField* numeric)
{
    // A field that is not numeric gives an empty format here, which sends sumText on to its plain
    // number formatting.
    if (!numeric) return {};
    return numeric->EditFormat.empty() ? numeric->DisplayFormat : numeric->EditFormat;
}

// A sum by the field's type and formats.
QString sumText(const TField* field, Currency value)
{
    // The double serves the format routines; the integer and BCD branches go back to value itself
    // when there is no format to apply.
    const double v = value.ToDouble();
    auto* numeric = dynamic_cast<const TNumericField*>(field);
    switch (field->DataType()) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
        // Whole-number fields look at the display format alone; the edit format counts only for
        // the fractional types below.
        if (numeric && !numeric->DisplayFormat.empty()) return QString::fromStdString(FormatFloat(numeric->DisplayFormat, v));
        // Val holds the amount multiplied by Scale, so the division gives back whole units without
        // a detour through a double.
        return QString::number(value.Val / Currency::Scale);
    case ftFloat:
    case ftCurrency: {
        auto* f = dynamic_cast<const TFloatField*>(field);
        const std::string format = sumFormat(numeric);
        if (!format.empty()) return QString::fromStdString(FormatFloat(format, v));
        const bool money = f && f->Currency;
        // A float-typed field of another class still gets a sum, with 15 significant digits and no
        // currency style.
        const int precision = f ? f->Precision : 15;
        return QString::fromStdString(money ? FloatToStrF(v, ffCurrency, precision, FormatSettings.CurrencyDecimals)
                                            : FloatToStrF(v, ffGeneral, precision, 0));
    }
    case ftBCD: {
        auto* f = dynamic_cast<const TBCDField*>(field);
        const std::string format = sumFormat(numeric);
        if (!format.empty()) return QString::fromStdString(FormatFloat(format, v));
        if (f && f->Currency) return QString::fromStdString(FloatToStrF(v, ffCurrency, 18, FormatSettings.CurrencyDecimals));
        // CurrToStr gets the Currency rather than v, so an unformatted BCD sum is not passed
        // through a double.
        return QString::fromStdString(CurrToStr(value));
    }
    default:
        // Types that cannot be added up show a zero, the same text GetFooterValue gives when the
        // dataset or the field is absent.
        return QStringLiteral("0");
    }
}

}  // namespace

// ---- TDBGridEhSumList --------------------------------------------------------------------------

TDBGridEhSumList::TDBGridEhSumList(TComponent* owner) : TDBSumListProducer(owner) {}

// ---- values --------------------------------------------------------------------------------

QString TCustomDBGridEh::GetFooterValue(int Row, TZevColumn* Column)
{
    TColumnFooterEh* footer = Column->UsedFooter(Row);
    TDataSet* ds = DataSource() ? DataSource()->DataSet() : nullptr;
    switch (footer->ValueType()) {
    case fvtSum: {
        if (!ds) return QStringLiteral("0");
        // The footer may sum another field than its column shows: its own field name wins, and the
        // column's is used only when that is empty. TColumnFooterEh::EnsureSumValue picks the name
        // by the same rule, and the two must agree or the lookup below finds no sum.
        const QString name = footer->FieldName().isEmpty() ? Column->FieldName() : footer->FieldName();
        TField* field = ds->FindField(name.toStdString());
        if (!field) return QStringLiteral("0");
        // The lookup goes by operation and field name, not by footer, so footers summing the same
        // field can show one shared entry. Without an entry a default Currency is formatted, so
        // the text still follows the field's format.
        TDBSum* sum = sumList_->SumCollection()->GetSumByOpAndFName(goSum, QString::fromStdString(field->FieldName()));
        return sumText(field, sum ? sum->SumValue() : Currency());
    }
    case fvtCount: {
        // A count belongs to no field. The empty name matches the one EnsureSumValue leaves on its
        // count entries.
        TDBSum* count = sumList_->SumCollection()->GetSumByOpAndFName(goCount, QString());
        return QString::fromStdString(FloatToStr(count ? count->SumValue().ToDouble() : 0.0));
    }
    case fvtFieldValue:
        // A field the dataset lacks raises its field-not-found error (the painter reports it).
        if (ds && ds->Active() && !footer->FieldName().isEmpty())
            return QString::fromStdString(ds->FieldByName(footer->FieldName().toStdString())->DisplayText());
        // A closed dataset or an empty field name leaves the cell blank; unlike a sum, a field
        // value has no zero to show.
        return {};
    case fvtStaticText:
        return footer->Value();
    default:
        return {};
    }
}

void TCustomDBGridEh::DefaultDrawFooterCell(const TRect& Rect, int DataCol, int Row, TZevColumn* Column,
                                            TGridDrawState State)
{
    TCanvas* canvas = Canvas();
    TRect r = Rect;
    int x = 2;
    if (optionsEh_.Contains(dghFooter3D)) {
        // The 3D frame takes one pixel from each side, and x drops from 2 to 1 to make up for it:
        // 1 + 1 equals the plain inset of 2.
        r.Inflate(-1, -1);
        x = 1;
    }
    // A flat grid sets the text one pixel higher: y is 1 in a plain footer and 0 in a 3D one.
    const int y = flat_ ? x - 1 : x;
    QString text = GetFooterValue(Row, Column);
    TColor background = canvas->Brush()->Color();
    TAlignment alignment = Column->Footer()->Alignment();
    // Font, background, alignment and text are gathered first and handed over together; the brush
    // is set from background only afterwards, so the order of these calls matters.
    GetFooterParams(DataCol, Row, Column, canvas->Font(), background, alignment, State, text);
    canvas->Brush()->SetColor(background);
    WriteTextEh(canvas, r, true, x, y, text, alignment, tlTop, Column->Footer()->WordWrap() && wordWrap_,
                Column->Footer()->EndEllipsis(), 0, 0);
}

void TCustomDBGridEh::InvalidateFooter()
{
    // Footer rows are the last rows of the grid, so they are counted up from the bottom: with 10
    // rows and 2 footer rows, rows 9 and 8 are repainted. The second test keeps the index from
    // going below zero when the grid has fewer rows than footers.
    for (int i = 0; i < footerRowCount_ && i < RowCount(); ++i) InvalidateGridRow(this, RowCount() - 1 - i);
}

// ---- the aggregates ---------------------------------------------------------------------------

void TCustomDBGridEh::EnsureFooterValueType(TFooterValueType AFooterValueType, const QString& AFieldName)
{
    TDBSumCollection* sums = sumList_->SumCollection();
    // The additions and removals below form one update. Both the normal and the error path must
    // reach EndUpdate, or the collection would stay in its updating state.
    sums->BeginUpdate();
    try {
        if (AFooterValueType == fvtSum || AFooterValueType == fvtCount) {
            const TGroupOperation operation = AFooterValueType == fvtSum ? goSum : goCount;
            bool found = false;
            for (int i = 0; i < sums->Count() && !found; ++i) {
                TDBSum* sum = sums->Items(i);
                // One count entry serves all fields, so the name is compared for sums only,
                // ignoring case.
                found = sum->GroupOperation() == operation &&
                        (operation == goCount || sum->FieldName().compare(AFieldName, Qt::CaseInsensitive) == 0);
            }
            if (!found) {
                TDBSum* sum = sums->Add();
                sum->SetGroupOperation(operation);
                if (operation == goSum) sum->SetFieldName(AFieldName);
            }
        }
        // Runs backwards because freeing an item takes it out of the collection and shifts the
        // later ones down.
        for (int i = sums->Count() - 1; i >= 0; --i) {
            TDBSum* sum = sums->Items(i);
            bool wanted = false;
            for (int c = 0; c < columns_->Count() && !wanted; ++c) {
                TZevColumn* column = columns_->Items(c);
                switch (column->Footer()->ValueType()) {
                case fvtSum:
                    wanted = sum->GroupOperation() == goSum &&
                             sum->FieldName().compare(column->FieldName(), Qt::CaseInsensitive) == 0;
                    break;
                case fvtCount:
                    wanted = sum->GroupOperation() == goCount;
                    break;
                default:
                    wanted = true;
                    break;
                }
            }
            if (!wanted) Free(sum);
        }
    } catch (...) {
        sums->EndUpdate();
        throw;
    }
    sums->EndUpdate();
}

// The grid keeps its own sum list object and takes over only the settings of value.
void TCustomDBGridEh::SetSumList(const TDBSumListProducer& value) { sumList_->Assign(value); }

// New totals change nothing but the footer rows, so the data rows are not repainted.
void TCustomDBGridEh::SumListChanged(TObject*) { InvalidateFooter(); }

void TCustomDBGridEh::SumListRecalcAll(TObject*)
{
    // Handlers receive the sum list as the sender, not the grid.
    if (OnSumListRecalcAll) OnSumListRecalcAll(sumList_.get());
}

}  // namespace controls

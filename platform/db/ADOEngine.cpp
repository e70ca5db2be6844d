#include "platform/db/ADOEngine.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "platform/db/DBConsts.h"
#include "platform/db/RowStore.h"

namespace vcl::ado {

using sqlserver::TCursor;
using sqlserver::TValue;
using sqlserver::TValueKind;
using sqlserver::TValueView;

void RaiseOle(const std::string& message, int32_t code) { throw EOleException(message, code, SProviderSource); }

// ---- time-outs -----------------------------------------------------------------------------

TTimeoutScope::TTimeoutScope(sqlserver::TSession& session, int seconds)
    : session_(session), previous_(session.CommandTimeout())
{
    session_.SetCommandTimeout(seconds);
}

TTimeoutScope::~TTimeoutScope() { session_.SetCommandTimeout(previous_); }

// ---- field types ---------------------------------------------------------------------------

namespace {

// A type of the engine and the layer's type of the same name, whose ordinals must agree: they
// travel in the remote-data protocol and in persisted rowsets whichever side made them.
template <sqlserver::TSqlFieldType Engine, TFieldType Layer>
constexpr TFieldType same()
{
    static_assert(static_cast<uint8_t>(Engine) == static_cast<uint8_t>(Layer), "field type ordinals differ");
    return Layer;
}

}  // namespace

// Every engine type is listed (the compiler warns of one left out); none other is read.
TFieldType EngineFieldType(sqlserver::TSqlFieldType type)
{
    using S = sqlserver::TSqlFieldType;
    switch (type) {
    case S::ftUnknown: return same<S::ftUnknown, ftUnknown>();
    case S::ftString: return same<S::ftString, ftString>();
    case S::ftSmallint: return same<S::ftSmallint, ftSmallint>();
    case S::ftInteger: return same<S::ftInteger, ftInteger>();
    case S::ftWord: return same<S::ftWord, ftWord>();
    case S::ftBoolean: return same<S::ftBoolean, ftBoolean>();
    case S::ftFloat: return same<S::ftFloat, ftFloat>();
    case S::ftCurrency: return same<S::ftCurrency, ftCurrency>();
    case S::ftBCD: return same<S::ftBCD, ftBCD>();
    case S::ftDate: return same<S::ftDate, ftDate>();
    case S::ftTime: return same<S::ftTime, ftTime>();
    case S::ftDateTime: return same<S::ftDateTime, ftDateTime>();
    case S::ftBytes: return same<S::ftBytes, ftBytes>();
    case S::ftVarBytes: return same<S::ftVarBytes, ftVarBytes>();
    case S::ftAutoInc: return same<S::ftAutoInc, ftAutoInc>();
    case S::ftBlob: return same<S::ftBlob, ftBlob>();
    case S::ftMemo: return same<S::ftMemo, ftMemo>();
    case S::ftWideString: return same<S::ftWideString, ftWideString>();
    case S::ftLargeint: return same<S::ftLargeint, ftLargeint>();
    case S::ftVariant: return same<S::ftVariant, ftVariant>();
    case S::ftGuid: return same<S::ftGuid, ftGuid>();
    }
    return ftUnknown;
}

// ---- values --------------------------------------------------------------------------------

namespace {

constexpr const char* kMoneyOverflow = "Arithmetic overflow error converting expression to data type money.";

// Exact values into money: a decimal rounded half away from zero to four places (as the
// server converts to money), an integer scaled, a legacy real through its shortest decimal
// text. False outside money's range.
bool moneyOf(const vcl::TDecimal& value, Currency& money)
{
    vcl::TDecimal d;
    if (!value.TryRescale(4, d) || d.Unscaled > std::numeric_limits<int64_t>::max() ||
        d.Unscaled < std::numeric_limits<int64_t>::min())
        return false;
    money.Val = static_cast<int64_t>(d.Unscaled);
    return true;
}

Currency moneyOfInteger(int64_t value)
{
    Currency money;
    if (!moneyOf(vcl::TDecimal{value, 0}, money)) RaiseOle(kMoneyOverflow);
    return money;
}

Currency moneyOfDecimal(const vcl::TDecimal& value)
{
    Currency money;
    if (!moneyOf(value, money)) RaiseOle(kMoneyOverflow);
    return money;
}

Currency moneyOfReal(double value)
{
    vcl::TDecimal d;
    Currency money;
    if (!vcl::TDecimal::TryFromDouble(value, 4, d) || !moneyOf(d, money)) RaiseOle(kMoneyOverflow);
    return money;
}

bool digitsAt(std::string_view s, size_t at, size_t count, int& value)
{
    if (at + count > s.size()) return false;
    value = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        value = value * 10 + (s[i] - '0');
    }
    return true;
}

// "yyyy-mm-dd", "yyyy-mm-dd hh:nn[:ss[.zzz]]" (or with 'T'), the forms the engine stores.
bool parseSqlDateTime(std::string_view s, double& value)
{
    int year, month, day;
    if (!digitsAt(s, 0, 4, year) || s.size() < 10 || s[4] != '-' || !digitsAt(s, 5, 2, month) || s[7] != '-' ||
        !digitsAt(s, 8, 2, day))
        return false;
    TDateTime date;
    if (!TryEncodeDate(year, month, day, date)) return false;
    value = date.Val;
    if (s.size() == 10) return true;
    int hour, minute, second = 0, msec = 0;
    if ((s[10] != ' ' && s[10] != 'T') || !digitsAt(s, 11, 2, hour) || s.size() < 16 || s[13] != ':' ||
        !digitsAt(s, 14, 2, minute))
        return false;
    size_t at = 16;
    if (at < s.size() && s[at] == ':') {
        if (!digitsAt(s, at + 1, 2, second)) return false;
        at += 3;
        if (at < s.size() && s[at] == '.') {
            size_t digits = 0;
            int scale = 100;
            for (++at; at < s.size() && s[at] >= '0' && s[at] <= '9'; ++at, ++digits) {
                msec += (s[at] - '0') * scale;
                scale /= 10;
            }
            if (digits == 0) return false;
        }
    }
    if (at != s.size()) return false;
    TDateTime time;
    if (!TryEncodeTime(hour, minute, second, msec, time)) return false;
    value += value < 0 ? -time.Val : time.Val;
    return true;
}

Variant viewToVariant(const TValueView& v)
{
    switch (v.kind) {
    case TValueKind::Null:
        return Variant::Null();
    case TValueKind::Integer:
        if (v.integer >= std::numeric_limits<int32_t>::min() && v.integer <= std::numeric_limits<int32_t>::max())
            return Variant(static_cast<int>(v.integer));
        return Variant(static_cast<long long>(v.integer));
    case TValueKind::Float:
        return Variant(v.real);
    case TValueKind::Text:
        return Variant(v.bytes);
    case TValueKind::Blob:
        return Variant::FromBytes(std::string(v.bytes));
    case TValueKind::Decimal:
        return Variant(TBcd::FromDecimal(v.decimal));
    }
    return Variant::Null();
}

bool isLong(const TColumnInfo& c)
{
    return c.Long || c.DataType == ftBlob || c.DataType == ftMemo || c.DataType == ftGraphic ||
           c.DataType == ftFmtMemo || c.DataType == ftOraBlob || c.DataType == ftOraClob;
}

}  // namespace

namespace {

TValue engineValue(const Variant& value, TFieldType dataType)
{
    using K = Variant::Kind;
    switch (value.GetKind()) {
    case K::Empty:
    case K::Null:
        return TValue::Null();
    case K::Boolean:
        return TValue::Integer(value.ToBoolean() ? 1 : 0);
    case K::Integer:
    case K::Int64:
        return TValue::Integer(value.ToInt64());
    case K::Double:
        return TValue::Float(value.ToDouble());
    case K::Currency:
        return TValue::Decimal(vcl::TDecimal{value.ToCurrency().Val, 4});
    case K::Bcd:
        return TValue::Decimal(value.ToBcd().ToDecimal());
    case K::Date:
        return TValue::Text(SqlDateTimeText(value.ToDateTime()));
    case K::String:
        if (dataType == ftBoolean) {
            if (SameText(value.Text(), "true")) return TValue::Integer(1);
            if (SameText(value.Text(), "false")) return TValue::Integer(0);
        }
        // The text of a money or decimal parameter (as the remote-data protocol carries every
        // value) goes as the exact number it spells; money at its four places.
        if (dataType == ftCurrency || dataType == ftBCD || dataType == ftFMTBcd) {
            vcl::TDecimal d;
            if (vcl::TDecimal::TryParse(value.Text(), d)) {
                if (dataType == ftCurrency) d.TryRescale(4, d);
                return TValue::Decimal(d);
            }
        }
        return TValue::Text(value.Text());
    case K::Bytes:
        return TValue::Blob(value.Text());
    case K::Array:
        break;
    }
    return TValue::Text(value.ToString());  // raises the library's conversion error
}

// SQL Server's type of a parameter of a field type, as ADO declares it to the server.
sqlserver::TSqlType parameterType(TFieldType dataType, const TValue& value)
{
    using sqlserver::TSqlKind;
    using sqlserver::TSqlType;
    switch (dataType) {
    case ftCurrency: return TSqlType::Of(TSqlKind::Money, 19, 4);
    case ftBCD:
    case ftFMTBcd: {
        // A decimal of the value's own digits; a value that is no exact number keeps no type.
        if (value.Kind() != TValueKind::Decimal) return {};
        const vcl::TDecimal d = value.AsDecimal();
        return TSqlType::Of(TSqlKind::Decimal, std::min(38, std::max({d.Digits(), static_cast<int>(d.Scale), 1})), d.Scale);
    }
    case ftFloat: return TSqlType::Of(TSqlKind::Float);
    case ftSmallint: return TSqlType::Of(TSqlKind::SmallInt);
    case ftInteger:
    case ftWord:
    case ftAutoInc: return TSqlType::Of(TSqlKind::Int);
    case ftLargeint: return TSqlType::Of(TSqlKind::BigInt);
    case ftBoolean: return TSqlType::Of(TSqlKind::Bit);
    // A date's text, read by the server as a datetime (a number keeps no type: ADO would read it
    // from another day 0 than the server's).
    case ftDateTime:
    case ftTimeStamp:
    case ftDate: return value.Kind() == TValueKind::Text ? TSqlType::DateTime() : TSqlType{};
    default: return {};
    }
}

}  // namespace

TValue ToEngineValue(const Variant& value, TFieldType dataType)
{
    TValue out = engineValue(value, dataType);
    if (!out.IsNull()) out.SetType(parameterType(dataType, out));
    return out;
}

Variant FromEngineValue(const TValue& value, TFieldType dataType)
{
    switch (value.Kind()) {
    case TValueKind::Null:
        return Variant::Null();
    case TValueKind::Integer: {
        const int64_t v = value.AsInteger();
        switch (dataType) {
        case ftBoolean:
            return Variant(v != 0);
        case ftFloat:
            return Variant(static_cast<double>(v));
        case ftCurrency:
            return Variant(moneyOfInteger(v));
        case ftBCD:
        case ftFMTBcd:
            return Variant(TBcd{v, 0});
        case ftLargeint:
            return Variant(static_cast<long long>(v));
        default:
            break;
        }
        if (v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max())
            return Variant(static_cast<int>(v));
        return Variant(static_cast<long long>(v));
    }
    case TValueKind::Float:
        // A real from a database made before money and decimals were exact: rounded through
        // its shortest text to money's places (a parameter's own scale is not known here).
        if (dataType == ftCurrency) return Variant(moneyOfReal(value.AsFloat()));
        if (dataType == ftBCD || dataType == ftFMTBcd) return Variant(TBcd::FromDouble(value.AsFloat(), 4));
        return Variant(value.AsFloat());
    case TValueKind::Text:
        return Variant(value.Bytes());
    case TValueKind::Blob:
        return Variant::FromBytes(value.Bytes());
    case TValueKind::Decimal:
        if (dataType == ftCurrency) return Variant(moneyOfDecimal(value.AsDecimal()));
        return Variant(TBcd::FromDecimal(value.AsDecimal()));
    }
    return Variant::Null();
}

// ---- parameters ----------------------------------------------------------------------------

std::pair<std::string, std::vector<TValue>> BindStatement(std::string_view text, const TParameters& parameters,
                                                          bool parseMarkers)
{
    std::vector<TValue> values;
    if (!parseMarkers) {
        values.reserve(static_cast<size_t>(parameters.Count()));
        for (int i = 0; i < parameters.Count(); ++i)
            values.push_back(ToEngineValue(parameters[i].Value(), parameters[i].DataType));
        return {std::string(text), std::move(values)};
    }
    std::vector<std::string> markers;
    std::string native = ParseSqlParams(text, nullptr, &markers);
    values.reserve(markers.size());
    for (const std::string& name : markers) {
        const TParameter& p = parameters.ParamByName(name);
        values.push_back(ToEngineValue(p.Value(), p.DataType));
    }
    return {std::move(native), std::move(values)};
}

std::vector<sqlserver::TProcParam> ProcedureArguments(const TParameters& parameters)
{
    std::vector<sqlserver::TProcParam> arguments;
    arguments.reserve(static_cast<size_t>(parameters.Count()));
    for (int i = 0; i < parameters.Count(); ++i) {
        const TParameter& p = parameters[i];
        arguments.push_back(sqlserver::TProcParam{p.Name, static_cast<sqlserver::TParamDirection>(p.Direction),
                                                  ToEngineValue(p.Value(), p.DataType)});
    }
    return arguments;
}

void WriteBackOutputs(TParameters& parameters, const std::vector<sqlserver::TProcParam>& results)
{
    const int n = std::min(parameters.Count(), static_cast<int>(results.size()));
    for (int i = 0; i < n; ++i) {
        TParameter& p = parameters[i];
        if (p.Direction == pdOutput || p.Direction == pdInputOutput || p.Direction == pdReturnValue)
            p.SetValue(FromEngineValue(results[static_cast<size_t>(i)].value, p.DataType));
    }
}

// ---- rowsets -------------------------------------------------------------------------------

namespace {

enum class TConv : uint8_t { Text, Int32, Int64, Boolean, Float, Currency, Bcd, Date, Binary, Any };

TConv convFor(TFieldType type)
{
    switch (RowStore::SlotFor(type)) {
    case RowStore::Slot::Boolean:
        return TConv::Boolean;
    case RowStore::Slot::Int32:
        return TConv::Int32;
    case RowStore::Slot::Int64:
        return TConv::Int64;
    case RowStore::Slot::Double:
        return TConv::Float;
    case RowStore::Slot::Date:
        return TConv::Date;
    case RowStore::Slot::Currency:
        return TConv::Currency;
    case RowStore::Slot::Bcd:
        return TConv::Bcd;
    case RowStore::Slot::Text:
        return TConv::Text;
    case RowStore::Slot::Binary:
        return TConv::Binary;
    case RowStore::Slot::VariantValue:
        return TConv::Any;
    }
    return TConv::Any;
}

TColumnInfo columnInfo(const sqlserver::TColumn& c)
{
    TColumnInfo info;
    info.Name = c.name;
    info.DataType = EngineFieldType(c.type);
    info.Size = c.size;
    info.Precision = static_cast<uint8_t>(c.precision);
    info.Scale = static_cast<uint8_t>(c.scale);
    info.BaseCatalog = c.baseCatalog;
    info.BaseTable = c.baseTable;
    info.BaseColumn = c.baseColumn;
    info.Key = c.key;
    info.Nullable = c.nullable;
    info.Writable = c.writable;
    info.AutoIncrement = c.autoIncrement;
    const std::string declared = LowerCase(Trim(c.declaredType));
    info.FixedLength = declared.rfind("char", 0) == 0 || declared.rfind("nchar", 0) == 0 ||
                       declared.rfind("binary", 0) == 0;
    info.Long = info.DataType == ftBlob || info.DataType == ftMemo;
    return info;
}

}  // namespace

RecordsetPtr ReadRowset(TCursor& cursor)
{
    std::vector<TColumnInfo> columns;
    columns.reserve(cursor.Columns().size());
    for (const sqlserver::TColumn& c : cursor.Columns()) columns.push_back(columnInfo(c));
    const int n = static_cast<int>(columns.size());
    std::vector<TConv> conv(static_cast<size_t>(n));
    // Texts and byte strings of unknown size take the longest value's size.
    std::vector<size_t> longest(static_cast<size_t>(n), 0);
    std::vector<bool> measure(static_cast<size_t>(n), false);
    for (int i = 0; i < n; ++i) {
        const TColumnInfo& c = columns[static_cast<size_t>(i)];
        conv[static_cast<size_t>(i)] = convFor(c.DataType);
        measure[static_cast<size_t>(i)] =
            c.Size == 0 && (c.DataType == ftString || c.DataType == ftWideString || c.DataType == ftFixedChar ||
                            c.DataType == ftBytes || c.DataType == ftVarBytes);
    }

    RecordsetPtr rs = Recordset::Create(std::move(columns));
    TRowAppender out(*rs);
    while (cursor.Next()) {
        out.BeginRow();
        for (int i = 0; i < n; ++i) {
            const TValueView v = cursor.Get(i);
            if (v.kind == TValueKind::Null) continue;  // a new row is all null
            const size_t k = static_cast<size_t>(i);
            switch (conv[k]) {
            case TConv::Text:
            case TConv::Binary:
                if (v.kind == TValueKind::Text || v.kind == TValueKind::Blob) {
                    out.SetText(i, v.bytes);
                    if (measure[k] && v.bytes.size() > longest[k]) longest[k] = v.bytes.size();
                } else {
                    const std::string text = v.ToValue().ToText();
                    out.SetText(i, text);
                    if (measure[k] && text.size() > longest[k]) longest[k] = text.size();
                }
                break;
            case TConv::Int32:
                if (v.kind == TValueKind::Integer && v.integer >= std::numeric_limits<int32_t>::min() &&
                    v.integer <= std::numeric_limits<int32_t>::max())
                    out.SetInt32(i, static_cast<int32_t>(v.integer));
                else
                    out.SetValue(i, viewToVariant(v));
                break;
            case TConv::Int64:
                if (v.kind == TValueKind::Integer)
                    out.SetInt64(i, v.integer);
                else
                    out.SetValue(i, viewToVariant(v));
                break;
            case TConv::Boolean:
                if (v.kind == TValueKind::Integer)
                    out.SetBoolean(i, v.integer != 0);
                else if (v.kind == TValueKind::Float)
                    out.SetBoolean(i, v.real != 0);
                else
                    out.SetValue(i, viewToVariant(v));
                break;
            case TConv::Float:
                if (v.kind == TValueKind::Float)
                    out.SetDouble(i, v.real);
                else if (v.kind == TValueKind::Integer)
                    out.SetDouble(i, static_cast<double>(v.integer));
                else
                    out.SetValue(i, viewToVariant(v));
                break;
            case TConv::Currency:
                if (v.kind == TValueKind::Decimal)
                    out.SetCurrency(i, moneyOfDecimal(v.decimal));
                else if (v.kind == TValueKind::Float)
                    out.SetCurrency(i, moneyOfReal(v.real));
                else if (v.kind == TValueKind::Integer)
                    out.SetCurrency(i, moneyOfInteger(v.integer));
                else
                    out.SetValue(i, viewToVariant(v));
                break;
            case TConv::Bcd:
                if (v.kind == TValueKind::Decimal)
                    out.SetBcd(i, TBcd::FromDecimal(v.decimal));
                else if (v.kind == TValueKind::Integer)
                    out.SetBcd(i, TBcd{v.integer, 0});
                else if (v.kind == TValueKind::Float)
                    out.SetBcd(i, TBcd::FromDouble(v.real, rs->Column(i).Scale));
                else if (v.kind == TValueKind::Text)
                    out.SetBcd(i, TBcd::FromString(v.bytes));
                else
                    out.SetValue(i, viewToVariant(v));
                break;
            case TConv::Date: {
                double when;
                if (v.kind == TValueKind::Text && parseSqlDateTime(v.bytes, when))
                    out.SetDouble(i, when);
                else if (v.kind == TValueKind::Text)
                    out.SetDouble(i, StrToDateTime(v.bytes).Val);
                else if (v.kind == TValueKind::Float)
                    out.SetDouble(i, v.real);
                else if (v.kind == TValueKind::Integer)
                    out.SetDouble(i, static_cast<double>(v.integer));
                else
                    out.SetValue(i, viewToVariant(v));
                break;
            }
            case TConv::Any:
                out.SetValue(i, viewToVariant(v));
                break;
            }
        }
        out.EndRow();
    }
    for (int i = 0; i < n; ++i)
        if (measure[static_cast<size_t>(i)])
            rs->Store().SetColumnSize(i, static_cast<int32_t>(std::max<size_t>(longest[static_cast<size_t>(i)], 1)));
    rs->MoveFirst();
    return rs;
}

RecordsetPtr ReadResults(TCursor& cursor, bool readRows, int64_t& recordsAffected)
{
    auto add = [](int64_t& sum, int64_t n) { sum = (sum < 0 ? 0 : sum) + n; };
    auto asInt = [](int64_t n) {
        return static_cast<int>(std::min<int64_t>(n, std::numeric_limits<int32_t>::max()));
    };
    RecordsetPtr first;
    int64_t since = -1;  // counts since the last rowset
    recordsAffected = -1;
    for (; !cursor.AtEnd(); cursor.NextResult()) {
        if (!cursor.IsRowset()) {
            add(since, cursor.RowsAffected());
            add(recordsAffected, cursor.RowsAffected());
            continue;
        }
        if (!readRows) continue;
        RecordsetPtr rs = ReadRowset(cursor);
        if (!first)
            first = std::move(rs);
        else
            first->AppendNextRecordset(std::move(rs), asInt(since));
        since = -1;
    }
    if (first) first->SetFinalRecordsAffected(asInt(since));
    return first;
}

// ---- the batch resolver --------------------------------------------------------------------

namespace {

constexpr const char* kSavepoint = "mw_update_batch";

std::string bracket(std::string_view name)
{
    std::string out = "[";
    for (char c : name) {
        out += c;
        if (c == ']') out += ']';
    }
    return out + "]";
}

// A base table of a recordset's columns, with the columns that come from it.
struct TBaseTable {
    std::string catalog;
    std::string table;
    std::string sqlName;
    std::vector<int> columns;
    std::vector<int> keys;
    int identity = -1;
};

class TRowWriter {
public:
    TRowWriter(sqlserver::TSession& session, Recordset& rs) : session_(session), rs_(rs)
    {
        for (int c = 0; c < rs.FieldCount(); ++c) {
            const TColumnInfo& info = rs.Column(c);
            if (info.BaseTable.empty()) continue;
            TBaseTable* t = nullptr;
            for (TBaseTable& known : tables_)
                if (SameText(known.catalog, info.BaseCatalog) && SameText(known.table, info.BaseTable)) t = &known;
            if (!t) {
                TBaseTable added;
                added.catalog = info.BaseCatalog;
                added.table = info.BaseTable;
                added.sqlName = info.BaseCatalog.empty() || SameText(info.BaseCatalog, session.Database())
                                    ? bracket(info.BaseTable)
                                    : bracket(info.BaseCatalog) + ".dbo." + bracket(info.BaseTable);
                tables_.push_back(std::move(added));
                t = &tables_.back();
            }
            t->columns.push_back(c);
            if (info.Key) t->keys.push_back(c);
            if (info.AutoIncrement) t->identity = c;
        }
    }

    // Writes one pending row; identity values read back go to identities.
    void Write(RowId row, std::vector<std::pair<RowId, std::pair<int, int64_t>>>& identities)
    {
        if (tables_.empty()) RaiseOle(SNoBaseTable);
        const int status = rs_.RowStatus(row);
        if (status & adRecNew)
            insert(row, identities);
        else if (status & adRecModified)
            update(row);
        else if (status & adRecDeleted)
            remove(row);
    }

private:
    const TColumnInfo& column(int c) const { return rs_.Column(c); }
    std::string columnName(int c) const
    {
        const TColumnInfo& info = column(c);
        return bracket(info.BaseColumn.empty() ? info.Name : info.BaseColumn);
    }

    void insert(RowId row, std::vector<std::pair<RowId, std::pair<int, int64_t>>>& identities)
    {
        for (const TBaseTable& t : tables_) {
            std::string names, marks;
            std::vector<TValue> values;
            for (int c : t.columns) {
                const TColumnInfo& info = column(c);
                if (info.AutoIncrement || !info.Writable || rs_.RowIsNull(row, c)) continue;
                if (!names.empty()) names += ", ", marks += ", ";
                names += columnName(c);
                marks += "?";
                values.push_back(ToEngineValue(rs_.RowValue(row, c), info.DataType));
            }
            // A joined table that the new row gives nothing gets no row of its own.
            if (values.empty() && tables_.size() > 1) continue;
            const std::string sql = values.empty() ? "INSERT INTO " + t.sqlName + " DEFAULT VALUES"
                                                   : "INSERT INTO " + t.sqlName + " (" + names + ") VALUES (" +
                                                         marks + ")";
            check(run(sql, std::move(values)));
            if (t.identity >= 0) {
                TCursor cursor = EngineCall([&] { return session_.Execute("SELECT last_insert_rowid()"); });
                if (EngineCall([&] { return cursor.IsRowset() && cursor.Next(); }))
                    identities.push_back({row, {t.identity, cursor.Value(0).AsInteger()}});
                EngineCall([&] { cursor.Finish(); });
            }
        }
    }

    void update(RowId row)
    {
        for (const TBaseTable& t : tables_) {
            std::vector<int> changed;
            for (int c : t.columns) {
                const TColumnInfo& info = column(c);
                if (info.Writable && !info.AutoIncrement && rs_.RowValueChanged(row, c)) changed.push_back(c);
            }
            if (changed.empty()) continue;
            std::string sql = "UPDATE " + t.sqlName + " SET ";
            std::vector<TValue> values;
            for (size_t k = 0; k < changed.size(); ++k) {
                if (k > 0) sql += ", ";
                sql += columnName(changed[k]) + " = ?";
                values.push_back(ToEngineValue(rs_.RowValue(row, changed[k]), column(changed[k]).DataType));
            }
            sql += where(t, row, changed, values);
            check(run(sql, std::move(values)));
        }
    }

    void remove(RowId row)
    {
        bool anyKeys = false;
        for (const TBaseTable& t : tables_) anyKeys = anyKeys || !t.keys.empty();
        for (const TBaseTable& t : tables_) {
            if (anyKeys && t.keys.empty()) continue;
            std::vector<TValue> values;
            std::string sql = "DELETE FROM " + t.sqlName + where(t, row, {}, values);
            check(run(sql, std::move(values)));
        }
    }

    // The optimistic check: the key columns and the changed columns (every column of the
    // table when it has no key) must still hold their original values. Long values are not
    // compared.
    std::string where(const TBaseTable& t, RowId row, const std::vector<int>& changed, std::vector<TValue>& values)
    {
        std::vector<int> criteria = t.keys.empty() ? t.columns : t.keys;
        if (!t.keys.empty())
            for (int c : changed)
                if (std::find(criteria.begin(), criteria.end(), c) == criteria.end()) criteria.push_back(c);
        std::string sql;
        for (int c : criteria) {
            const TColumnInfo& info = column(c);
            if (isLong(info)) continue;
            sql += sql.empty() ? " WHERE " : " AND ";
            const Variant original = rs_.RowOriginalValue(row, c);
            const std::string name = columnName(c);
            if (original.IsClear()) {
                sql += name + " IS NULL";
                continue;
            }
            // A date-time's text is a datetime parameter, so it compares as a date whatever text
            // form the row was read in; money and decimals at the scale they were read with.
            if (info.DataType == ftCurrency || info.DataType == ftBCD || info.DataType == ftFMTBcd)
                sql += "round(" + name + ", " + std::to_string(info.DataType == ftCurrency ? 4 : info.Scale) +
                       ") = round(?, " + std::to_string(info.DataType == ftCurrency ? 4 : info.Scale) + ")";
            else
                sql += name + " = ?";
            values.push_back(ToEngineValue(original, info.DataType));
        }
        return sql;
    }

    int64_t run(const std::string& sql, std::vector<TValue> values)
    {
        return EngineCall([&] { return session_.ExecuteNoRecords(sql, std::move(values)); });
    }

    static void check(int64_t affected)
    {
        if (affected < 1) RaiseOle(SRowNotLocated, kHrRowNotLocated);
        if (affected > 1) RaiseOle(STooManyRows);
    }

    sqlserver::TSession& session_;
    Recordset& rs_;
    std::vector<TBaseTable> tables_;
};

}  // namespace

void TADOResolver::ApplyUpdates(Recordset& recordset, const std::vector<RowId>& rows)
{
    if (rows.empty()) return;
    TTimeoutScope timeout(session_, timeout_);
    const bool ownTransaction = !session_.InTransaction();
    EngineCall([&] {
        if (ownTransaction)
            session_.BeginTrans();
        else
            session_.ExecuteNoRecords(std::string("SAVEPOINT ") + kSavepoint);
    });
    std::vector<std::pair<RowId, std::pair<int, int64_t>>> identities;
    try {
        TRowWriter writer(session_, recordset);
        for (RowId row : rows) writer.Write(row, identities);
        EngineCall([&] {
            if (ownTransaction)
                session_.CommitTrans();
            else
                session_.ExecuteNoRecords(std::string("RELEASE SAVEPOINT ") + kSavepoint);
        });
    } catch (...) {
        // Undo this call's statements; the caller's transaction stays as it was before.
        try {
            if (ownTransaction) {
                if (session_.InTransaction()) session_.RollbackTrans();
            } else {
                session_.ExecuteNoRecords(std::string("ROLLBACK TO SAVEPOINT ") + kSavepoint + "; RELEASE SAVEPOINT " +
                                          kSavepoint);
            }
        } catch (...) {
        }
        throw;
    }
    RowStore& store = recordset.Store();
    for (const auto& [row, identity] : identities) store.Set(row, identity.first, Variant(static_cast<long long>(identity.second)));
    for (RowId row : rows) recordset.AcceptRow(row);
}

}  // namespace vcl::ado

/*
 * Holds statement parameters with their values and types, and rewrites SQL with named parameters
 * into text with ? placeholders. ParseSQL passes the text to ParseSqlParams and, when asked, adds
 * a parameter for each name the list lacks. Such parameters start as ftUnknown, and SetValue then
 * takes the type from the first value whose kind is recognised. Lookups by name go through
 * SameText, the same comparison the parser uses to drop repeated names.
 */
#include <algorithm>

#include "platform/db/DB.h"
#include "platform/db/DBConsts.h"

namespace vcl {

using namespace dbconsts;

// Kinds without a case give ftUnknown, so SetValue leaves the type open and a later value can
// still decide it.
TFieldType FieldTypeOfValue(const Variant& value)
{
    switch (value.GetKind()) {
    case Variant::Kind::Boolean:
        return ftBoolean;
    case Variant::Kind::Integer:
        return ftInteger;
    case Variant::Kind::Int64:
        return ftLargeint;
    case Variant::Kind::Double:
        return ftFloat;
    case Variant::Kind::Currency:
        return ftCurrency;
    case Variant::Kind::Bcd:
        return ftBCD;
    case Variant::Kind::Date:
        return ftDateTime;
    case Variant::Kind::String:
        return ftString;
    case Variant::Kind::Bytes:
        return ftBlob;
    default:
        return ftUnknown;
    }
}

namespace {

bool isNameChar(unsigned char c)
{
    // Bytes from 0x80 up count as name characters, which keeps multibyte UTF-8 letters whole. The
    // argument must be unsigned for that test to work where char is signed.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
           c == '#' || c == '@' || c >= 0x80;
}

}  // namespace

// ---- TParam --------------------------------------------------------------------------------

void TParam::SetValue(const Variant& value)
{
    value_ = value;
    // A type that is already set wins over the kind of the value, so an ftFloat parameter given an
    // integer stays ftFloat.
    if (DataType == ftUnknown) DataType = FieldTypeOfValue(value);
    Bound = true;
}

void TParam::SetAsString(const std::string& value)
{
    // Set before SetValue, which would otherwise keep a type left from earlier use. The other
    // typed setters rely on the same order.
    DataType = ftString;
    SetValue(Variant(value));
}

void TParam::SetAsInteger(int32_t value)
{
    DataType = ftInteger;
    SetValue(Variant(value));
}

void TParam::SetAsFloat(double value)
{
    DataType = ftFloat;
    SetValue(Variant(value));
}

void TParam::SetAsCurrency(Currency value)
{
    DataType = ftCurrency;
    SetValue(Variant(value));
}

void TParam::SetAsBoolean(bool value)
{
    DataType = ftBoolean;
    SetValue(Variant(value));
}

void TParam::SetAsDateTime(TDateTime value)
{
    DataType = ftDateTime;
    SetValue(Variant(value));
}

void TParam::Assign(const TParam& other) { *this = other; }

// ---- TParams -------------------------------------------------------------------------------

TParam& TParams::operator[](int index) const
{
    // Negative indexes must be rejected before the cast to size_t, which would turn them into huge
    // positions.
    if (index < 0 || index >= Count())
        throw EListError("List index out of bounds (" + std::to_string(index) + ")");
    return *items_[static_cast<size_t>(index)];
}

TParam* TParams::AddParameter()
{
    items_.push_back(std::make_unique<TParam>());
    // Each parameter is its own heap object owned by the list, so this pointer survives later
    // additions and ends with removal or clearing.
    return items_.back().get();
}

TParam* TParams::CreateParam(TFieldType dataType, const std::string& name, TParamType paramType)
{
    TParam* p = AddParameter();
    p->Name = name;
    p->DataType = dataType;
    p->ParamType = paramType;
    return p;
}

void TParams::RemoveParam(TParam* param)
{
    // Matches by address, not by name, and destroys the object; a pointer that is not in the list
    // changes nothing.
    items_.erase(std::remove_if(items_.begin(), items_.end(), [&](const auto& p) { return p.get() == param; }),
                 items_.end());
}

TParam* TParams::FindParam(std::string_view name) const
{
    for (const auto& p : items_)
        if (SameText(p->Name, name)) return p.get();
    return nullptr;
}

TParam& TParams::ParamByName(std::string_view name) const
{
    TParam* p = FindParam(name);
    // DatabaseError must not return here, because p is dereferenced next.
    if (!p) DatabaseError(Fmt(SParameterNotFound, {name}));
    return *p;
}

void TParams::Assign(const TParams& other)
{
    items_.clear();
    // Copies every parameter into a new object, so the lists share none and pointers into the old
    // contents become invalid.
    for (const auto& p : other.items_) *AddParameter() = *p;
}

std::string TParams::ParseSQL(std::string_view sql, bool doCreate)
{
    std::vector<std::string> names;
    std::string text = ParseSqlParams(sql, &names);
    if (doCreate)
        for (const std::string& name : names)
            if (!FindParam(name)) CreateParam(ftUnknown, name, ptUnknown);
    return text;
}

// Scans once from left to right. For "a = :id or b = :ID" the result is "a = ? or b = ?", names
// gets id alone, and markers gets id and ID, one entry per ? in order. Either list may be null.
std::string ParseSqlParams(std::string_view sql, std::vector<std::string>* names, std::vector<std::string>* markers)
{
    std::string out;
    out.reserve(sql.size());
    size_t i = 0;
    while (i < sql.size()) {
        const char c = sql[i];
        if (c == '\'' || c == '"') {
            // A quoted text or name, with doubled quotes inside, goes through unchanged.
            size_t j = i + 1;
            while (j < sql.size()) {
                if (sql[j] == c) {
                    if (j + 1 < sql.size() && sql[j + 1] == c) {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            // Without a closing quote j stops at the end of the text, and the rest is copied as it
            // is.
            const size_t end = j < sql.size() ? j + 1 : j;
            out.append(sql.substr(i, end - i));
            i = end;
            continue;
        }
        if (c == ':') {
            // A doubled colon is an escape: "x::y" comes out as "x:y" and y is not taken as a
            // parameter.
            if (i + 1 < sql.size() && sql[i + 1] == ':') {
                out += ':';
                i += 2;
                continue;
            }
            std::string name;
            size_t j = i + 1;
            if (j < sql.size() && (sql[j] == '"' || sql[j] == '\'')) {
                const char q = sql[j];
                const size_t end = sql.find(q, j + 1);
                if (end != std::string_view::npos) {
                    name = std::string(sql.substr(j + 1, end - j - 1));
                    j = end + 1;
                }
            } else {
                while (j < sql.size() && isNameChar(static_cast<unsigned char>(sql[j]))) name += sql[j++];
            }
            // A colon with no name after it, as in ": " or before an unclosed quote, falls through
            // and is copied as an ordinary character.
            if (!name.empty()) {
                if (names && std::find_if(names->begin(), names->end(), [&](const std::string& n) {
                                 return SameText(n, name);
                             }) == names->end())
                    names->push_back(name);
                if (markers) markers->push_back(name);
                out += '?';
                i = j;
                continue;
            }
        }
        out += c;
        ++i;
    }
    return out;
}

}  // namespace vcl

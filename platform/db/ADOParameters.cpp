/*
 * Keeps an ordered list of ADO parameters that owns its items and fills it one at a time, from a
 * statement's markers, from another list or from the server's description of a procedure. Name
 * lookups ignore case and give the first match. ParseSQL with doCreate, Assign and Refresh replace
 * the whole list, so pointers and references to earlier parameters end there.
 */
#include <algorithm>

#include "platform/db/ADODB.h"
#include "platform/db/ADOEngine.h"
#include "platform/db/DBConsts.h"

namespace vcl {

using namespace dbconsts;


// The type is inferred only while unknown; later values leave it as it is.
void TParameter::SetValue(const Variant& value)
{
    value_ = value;
    if (DataType == ftUnknown) DataType = FieldTypeOfValue(value);
}

TParameter& TParameters::operator[](int index) const
{
    if (index < 0 || index >= Count()) throw EListError("List index out of bounds (" + std::to_string(index) + ")");
    return *items_[static_cast<size_t>(index)];
}

// Each parameter has its own allocation, so the pointer stays good while the list grows.
TParameter* TParameters::AddParameter()
{
    items_.push_back(std::make_unique<TParameter>());
    return items_.back().get();
}

TParameter* TParameters::CreateParameter(const std::string& name, TFieldType dataType,
                                         TParameterDirection direction, int size, const Variant& value)
{
    TParameter* p = AddParameter();
    p->Name = name;
    p->DataType = dataType;
    p->Direction = direction;
    p->Size = size;
    p->SetValue(value);
    return p;
}

// The indexing is done for its range check, so a bad index raises EListError before erase.
void TParameters::Delete(int index)
{
    (void)(*this)[index];
    items_.erase(items_.begin() + index);
}

TParameter* TParameters::FindParam(std::string_view name) const
{
    for (const auto& p : items_)
        if (SameText(p->Name, name)) return p.get();
    return nullptr;
}

TParameter& TParameters::ParamByName(std::string_view name) const
{
    TParameter* p = FindParam(name);
    if (!p) DatabaseError(Fmt(SParameterNotFound, {name}));
    return *p;
}

// "a = :X or b = :X" gives "a = ? or b = ?" and, with doCreate, one parameter X without its former
// value.
std::string TParameters::ParseSQL(std::string_view sql, bool doCreate)
{
    std::vector<std::string> names;
    std::string native = ParseSqlParams(sql, &names);
    if (doCreate) {
        Clear();
        for (const std::string& name : names) AddParameter()->Name = name;
    }
    return native;
}

// Parameters without a namesake in the other list are left alone.
void TParameters::AssignValues(const TParameters& source)
{
    for (const auto& p : source.items_)
        if (TParameter* mine = FindParam(p->Name)) mine->Assign(*p);
}

void TParameters::Assign(const TParameters& other)
{
    // Clearing first would empty the source too.
    if (&other == this) return;
    items_.clear();
    for (const auto& p : other.items_) *AddParameter() = *p;
}

void TParameters::Refresh()
{
    if (!command_ || !command_->Connection()) DatabaseError(SMissingConnection, command_);
    sqlserver::TSession& session = command_->Connection()->Session();
    const std::vector<sqlserver::TProcParamInfo> declared =
        ado::EngineCall([&] { return session.DescribeProcedure(command_->CommandText); });
    // Cleared only after the server has answered, so a failed call keeps the old list.
    Clear();
    for (const sqlserver::TProcParamInfo& d : declared) {
        TParameter* p = AddParameter();
        p->Name = d.name;
        p->DataType = ado::EngineFieldType(d.type.type);
        // The cast needs both direction enumerations to use the same numbers.
        p->Direction = static_cast<TParameterDirection>(d.direction);
        p->Size = d.type.size;
        p->Precision = static_cast<uint8_t>(d.type.precision);
        p->NumericScale = static_cast<uint8_t>(d.type.scale);
        p->Attributes = paNullable;
    }
}

}  // namespace vcl

// The data-access layer's message texts, as the library words them, and the formatting of
// their "%s" places.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace vcl::dbconsts {

inline constexpr const char* SDataSetClosed = "Cannot perform this operation on a closed dataset";
inline constexpr const char* SDataSetOpen = "Cannot perform this operation on an open dataset";
inline constexpr const char* SDataSetEmpty = "Cannot perform this operation on an empty dataset";
inline constexpr const char* SDataSetReadOnly = "Cannot modify a read-only dataset";
inline constexpr const char* SNotEditing = "Dataset not in edit or insert mode";
inline constexpr const char* SRecordNotFound = "Record not found";
inline constexpr const char* SFieldNotFound = "Field '%s' not found";
inline constexpr const char* SFieldReadOnly = "Field '%s' cannot be modified";
inline constexpr const char* SFieldRequired = "Field '%s' must have a value";
inline constexpr const char* SDataSetMissing = "Field '%s' has no dataset";
inline constexpr const char* SInvalidIntegerValue = "'%s' is not a valid integer value for field '%s'";
inline constexpr const char* SInvalidFloatValue = "'%s' is not a valid floating point value for field '%s'";
inline constexpr const char* SInvalidBoolValue = "'%s' is not a valid boolean value for field '%s'";
inline constexpr const char* SFieldRangeError = "%s is not a valid value for field '%s'. The allowed range is %s to %s";
inline constexpr const char* SFieldAccessError = "Cannot access field '%s' as type %s";
inline constexpr const char* SFieldTypeMismatch = "Type mismatch for field '%s', expecting: %s actual: %s";
inline constexpr const char* SUnknownFieldType = "Field '%s' is of an unknown type";
inline constexpr const char* SLookupInfoError = "Lookup information for field '%s' is incomplete";
inline constexpr const char* SFieldNameMissing = "Field name missing";
inline constexpr const char* SDuplicateFieldName = "Duplicate field name '%s'";
inline constexpr const char* SParameterNotFound = "Parameter '%s' not found";
inline constexpr const char* SNoDataProvider = "Missing data provider or data packet";
inline constexpr const char* SProviderNotFound = "Provider not found";
inline constexpr const char* SMissingDataSet = "Missing DataSet property";
inline constexpr const char* SRecordChanged = "Record not found or changed by another user";
inline constexpr const char* SMissingConnection = "Missing Connection or ConnectionString";
inline constexpr const char* SInvalidPropertyValue = "Invalid property value";
inline constexpr const char* SOperationAborted = "Operation aborted";
// The data grid's confirmation questions and its column limit.
inline constexpr const char* SDeleteRecordQuestion = "Delete record?";
inline constexpr const char* SDeleteMultipleRecordsQuestion = "Delete all selected records?";
inline constexpr const char* STooManyColumns = "Grid requested to display more than 256 columns";

// Replaces the "%s" places of pattern with the arguments, in order.
inline std::string Fmt(const char* pattern, std::initializer_list<std::string_view> args)
{
    std::string out;
    std::string_view p = pattern;
    auto arg = args.begin();
    for (size_t i = 0; i < p.size(); ++i) {
        if (p[i] == '%' && i + 1 < p.size() && p[i + 1] == 's' && arg != args.end()) {
            out += *arg++;
            ++i;
        } else {
            out += p[i];
        }
    }
    return out;
}

}  // namespace vcl::dbconsts

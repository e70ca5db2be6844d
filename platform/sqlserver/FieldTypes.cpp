#include "platform/sqlserver/FieldTypes.h"

#include <cstdlib>
#include <string>

#include "platform/core/SysUtils.h"

namespace sqlserver {
namespace {

bool contains(const std::string& s, std::string_view part) { return s.find(part) != std::string::npos; }

}  // namespace

TTypeInfo MapDeclaredType(std::string_view declared)
{
    TTypeInfo info;
    std::string text = vcl::LowerCase(vcl::Trim(declared));
    if (text.empty()) return info;
    // Split "name (a, b)" into the name and up to two numbers.
    std::string base = text;
    int args[2] = {-1, -1};
    if (size_t open = text.find('('); open != std::string::npos) {
        base = vcl::Trim(text.substr(0, open));
        const char* p = text.c_str() + open + 1;
        for (int k = 0; k < 2; ++k) {
            char* end = nullptr;
            long v = std::strtol(p, &end, 10);
            if (end == p) break;
            args[k] = static_cast<int>(v);
            p = end;
            while (*p == ' ' || *p == ',') ++p;
        }
    }
    using F = TSqlFieldType;
    auto set = [&](F type, int size = 0, int precision = 0, int scale = 0) {
        info.type = type;
        info.size = size;
        info.precision = precision;
        info.scale = scale;
        return info;
    };
    const int n = args[0] > 0 ? args[0] : 0;

    if (base == "bigint" || base == "int8" || base == "unsigned big int") return set(F::ftLargeint);
    if (base == "smallint" || base == "int2") return set(F::ftSmallint);
    if (base == "tinyint") return set(F::ftWord);
    if (base == "bit" || base == "boolean" || base == "bool") return set(F::ftBoolean);
    if (base == "money") return set(F::ftCurrency, 0, 19, 4);
    if (base == "smallmoney") return set(F::ftCurrency, 0, 10, 4);
    if (base == "decimal" || base == "numeric" || base == "dec")
        return set(F::ftBCD, 0, args[0] > 0 ? args[0] : 18, args[1] >= 0 ? args[1] : 0);
    if (base == "float" || base == "real" || base == "double" || base == "double precision") return set(F::ftFloat);
    if (base == "datetime" || base == "smalldatetime" || base == "datetime2" || base == "timestamp")
        return set(F::ftDateTime);
    if (base == "date") return set(F::ftDate);
    if (base == "time") return set(F::ftTime);
    if (base == "uniqueidentifier" || base == "guid") return set(F::ftGuid, 38);
    if (base == "sql_variant") return set(F::ftVariant);
    if (base == "binary") return set(F::ftBytes, n);
    if (base == "varbinary") return set(F::ftVarBytes, n);
    if (base == "image" || base == "blob") return set(F::ftBlob);
    if (base.rfind("n", 0) == 0 && (base == "nchar" || base == "nvarchar" || base == "ntext" ||
                                     contains(base, "national")))
        return set(F::ftWideString, n);
    // SQLite's affinity rules for the rest.
    if (contains(base, "int")) return set(F::ftInteger);
    if (contains(base, "char") || contains(base, "clob") || contains(base, "text")) return set(F::ftString, n);
    if (contains(base, "blob")) return set(F::ftBlob);
    if (contains(base, "real") || contains(base, "floa") || contains(base, "doub")) return set(F::ftFloat);
    return set(F::ftBCD, 0, args[0] > 0 ? args[0] : 18, args[1] >= 0 ? args[1] : 0);
}

}  // namespace sqlserver

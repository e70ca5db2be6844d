// The stand-in of the finance export library Zaz.dll: OutPutZAZText_MSSQL writes the record it
// is handed (every field but the password) to Temp/zaz.txt of the program folder, one
// "name=value" line each. packages.ini [Zaz] Fail=1 makes it raise instead.
#include <cinttypes>
#include <cstdio>
#include <string>

#include "packages/QB_Public/QB_Public.h"
#include "packages/Zaz/ZazRecord.h"
#include "packages/common/Journal.h"
#include "platform/core/SysUtils.h"

namespace {

std::string text(const char* value) { return value ? value : "(null)"; }

std::string address(const void* value)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "0x%" PRIxPTR, reinterpret_cast<uintptr_t>(value));
    return buffer;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void OutPutZAZText_MSSQL(const TZazRecord* record)
{
    journal::Write("Zaz", "OutPutZAZText_MSSQL");
    if (PublicSetting("Zaz", "Fail") == "1") throw vcl::Exception("Zaz: 导出数据时出错");
    const std::string lines = "AccSetID=" + std::to_string(record->AccSetID) + "\nCatalogueServer=" + text(record->CatalogueServer) +
                              "\nCatalogueDatabase=" + text(record->CatalogueDatabase) + "\nAccSetServer=" + text(record->AccSetServer) +
                              "\nAccSetDatabase=" + text(record->AccSetDatabase) + "\nSQLLogin=" + text(record->SQLLogin) +
                              "\nDefaultConnection=" + address(record->DefaultConnection) +
                              "\nAccSetConnection=" + address(reinterpret_cast<const void*>(record->AccSetConnection)) + "\n";
    const std::string path = g_asTempDirectory + "zaz.txt";
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (!file) throw vcl::Exception("Zaz: cannot write " + path);
    std::fputs(lines.c_str(), file);
    std::fclose(file);
}

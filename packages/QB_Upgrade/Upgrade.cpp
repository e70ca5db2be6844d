#include "packages/QB_Upgrade/Upgrade.h"

#include <string>

#include "packages/StandInJournal.h"
#include "platform/win/ModuleExports.h"

void Upgrade(int command, vcl::TStringList* settings)
{
    std::string entry = "QB_Upgrade.Upgrade " + std::to_string(command) + "\n";
    for (int i = 0; settings && i < settings->Count(); ++i) {
        const std::string& line = (*settings)[i];
        const bool password = settings->Names(i) == "asSQLPassword";
        entry += "  " + (password ? "asSQLPassword=***" : line) + "\n";
    }
    standin::Journal(entry);
}

MW_MODULE_EXPORTS(MW_EXPORT("@Upgrade$qip19Classes@TStringList", Upgrade));

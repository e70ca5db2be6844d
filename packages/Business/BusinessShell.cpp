// What some functions of the business stand-ins do for the shell's commands, beyond their
// journal line (packages.ini steers them):
//   SHOWMWWEB            journals the 23 parameters of the list "Params" ("param|<name>|
//                        <type>,<direction>,<value>", passwords masked) and, when [MWWeb]
//                        Result is set, writes it to the list's "Result"
//   SELECTUSERSHOWMODAL  the choice of operator: [Operator] NewUserID becomes the operator
#include "packages/Business/BusinessShell.h"

#include "packages/QB_Public/QB_Public.h"
#include "packages/common/Journal.h"
#include "platform/db/DB.h"

using namespace vcl;

namespace {

std::string describeParam(const TParam& p)
{
    const char* type = p.DataType == ftString ? "ftString" : p.DataType == ftInteger ? "ftInteger" : "other";
    const char* direction = p.ParamType == ptInput ? "ptInput" : p.ParamType == ptOutput ? "ptOutput" : "other";
    const std::string value = journal::IsSecretKey(p.Name) ? "***" : p.IsNull() ? "(null)" : p.AsString();
    return std::string(type) + "," + direction + "," + value;
}

void showWebExchange(const char* source, MWParams* params)
{
    if (!params) return;
    const auto it = params->Entries().find("Params");
    auto* list = it == params->Entries().end() ? nullptr : dynamic_cast<TParams*>(it->second.Object);
    if (!list) return;
    for (int i = 0; i < list->Count(); ++i) journal::Write(source, "param", list->Items(i).Name, describeParam(list->Items(i)));
    if (const std::string result = PublicSetting("MWWeb", "Result"); !result.empty()) list->ParamByName("Result").SetAsString(result);
}

}  // namespace

void ServeForShell(const char* source, const std::string& name, MWParams* params)
{
    if (SameText(name, "SHOWMWWEB")) return showWebExchange(source, params);
    if (SameText(name, "SELECTUSERSHOWMODAL")) g_iUserID = StrToIntDef(PublicSetting("Operator", "NewUserID"), g_iUserID);
}

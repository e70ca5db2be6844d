// What some functions of the business stand-ins do for the shell's commands, beyond their
// journal line (packages.ini steers them):
//   SHOWMWWEB            journals the 23 parameters of the list "Params" ("param|<name>|
//                        <type>,<direction>,<value>", passwords masked) and, when [MWWeb]
//                        Result is set, writes it to the list's "Result"
//   SELECTUSERSHOWMODAL  the choice of operator: [Operator] NewUserID becomes the operator;
//                        without it the user is told that the operator stays and why
#include "packages/Business/BusinessShell.h"

#include "packages/QB_Public/QB_Public.h"
#include "packages/common/Journal.h"
#include "platform/db/DB.h"
#include "platform/ui/Dialogs.h"

using namespace vcl;

namespace {

const char* const SNoOperatorChoice = "本程序没有选择操作员的窗口，操作员没有更换。\n"
                                      "操作员在程序文件夹的 packages.ini 中定义：[Globals] 节的 UserName、UserID 是当前的操作员，"
                                      "[Operator] 节的 NewUserID 是更换后的操作员。";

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
    if (SameText(name, "SELECTUSERSHOWMODAL")) {
        const std::string chosen = PublicSetting("Operator", "NewUserID");
        if (chosen.empty()) {
            ShowMsgBox(SNoOperatorChoice, "提示", win::MB_OK | win::MB_ICONINFORMATION);
            return;
        }
        g_iUserID = StrToIntDef(chosen, g_iUserID);
    }
}

/*
 * Rebuilds the tool items of a submenu from Tools.ini and starts a tool when its item is clicked.
 * An item keeps only a Tag, and the click reads file, parameters and folder from the section
 * "Item" + Tag again, so menu and file must agree. That is why the submenu is built again once the
 * editor, which can rewrite the file, has closed.
 */
#include "desk/ToolsMenu.h"

#include <memory>

#include "desk/MainForm.h"
#include "desk/ToolsForms.h"
#include "packages/QB_Public/QB_Public.h"
#include "platform/win/FileUtil.h"
#include "platform/win/IniFiles.h"
#include "platform/win/Processes.h"

using namespace vcl;

namespace {

const char* const SToolMissing = " 文件不存在，调用外挂工具失败！";
const char* const SErrorCaption = "错误";

}  // namespace

void LoadToolsMenu(TMainForm* form)
{
    TMenuItem* tools = form->muTools;
    if (!tools) return;
    // Runs from the last item down, so that taking out item i does not shift the ones still to be
    // visited.
    for (int i = tools->Count() - 1; i >= 0; --i) {
        TMenuItem* item = tools->Items(i);
        if (item->Name() == "muToolSet") continue;
        tools->Delete(i);
        delete item;
    }
    TIniFile ini(ToolsIniPath());
    const int count = ini.ReadInteger("Item", "ItemCount", 0);
    for (int k = 1; k <= count; ++k) {
        const std::string section = "Item" + std::to_string(k);
        const std::string caption = ini.ReadString(section, "Caption", "");
        if (!ini.SectionExists(section) || caption.empty()) continue;  // no blank items
        auto* item = new TMenuItem(tools);
        item->SetCaption(QString::fromStdString(caption));
        // The Tag, not k, picks the section at a click: Tag 3 runs Item3, and a section without a
        // Tag gives 0, so Item0.
        item->Tag = ini.ReadInteger(section, "Tag", 0);
        item->OnClick = TNotifyEvent(&RunToolsItem);
        tools->Add(item);
    }
}

void ShowToolsEditor(TMainForm* form)
{
    {
        std::unique_ptr<TToolsSetForm> editor(new TToolsSetForm(Application));
        editor->ShowModal();
    }
    LoadToolsMenu(form);
}

void RunToolsItem(TObject* Sender)
{
    const int tag = static_cast<int>(static_cast<TComponent*>(Sender)->Tag);
    TIniFile ini(ToolsIniPath());
    const std::string section = "Item" + std::to_string(tag);
    const std::string file = ini.ReadString(section, "File", "");
    const std::string parameters = ini.ReadString(section, "Param", "");
    const std::string folder = ini.ReadString(section, "Dir", "");
    if (FileExists(file)) {
        win::HWND owner = MainForm ? MainForm->Handle() : 0;
        win::ShellExecute(owner, nullptr, file.c_str(), parameters.empty() ? nullptr : parameters.c_str(),
                          folder.empty() ? nullptr : folder.c_str(), win::SW_SHOWNORMAL);
    } else {
        ShowError(file + SToolMissing, SErrorCaption);
    }
}

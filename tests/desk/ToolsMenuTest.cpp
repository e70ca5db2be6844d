// The tools menu in this process: the submenu built from Tools.ini, the editor driven by the
// dialog script, and the tools started or reported missing.
#include <QApplication>
#include <QDir>
#include <QFile>

#include "MainWindowFixture.h"
#include "desk/ToolsForms.h"
#include "desk/ToolsMenu.h"
#include "platform/win/IniFiles.h"

using namespace vcl;

namespace {

class ToolsMenu : public desktest::MainWindowTest {
protected:
    void TearDown() override
    {
        MainWindowTest::TearDown();
        RemoveFile("Tools.ini");
    }
    std::vector<std::string> Items()
    {
        std::vector<std::string> out;
        for (int i = 0; i < form->muTools->Count(); ++i) {
            TMenuItem* item = form->muTools->Items(i);
            out.push_back(item->Caption().toStdString() + "#" + std::to_string(item->Tag));
        }
        return out;
    }
    static std::string Ini()
    {
        QFile file(QString::fromStdString(ToolsIniPath()));
        return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
    }
    // The editor, with each form it shows handled by one step in turn.
    void Editor(std::vector<std::function<void(TCustomForm*)>> steps)
    {
        TScriptedDialogs dialogs([steps, n = size_t(0)](const TDialogRequest& r) mutable {
            TDialogAnswer a;
            if (r.Kind != TDialogKind::Form) {
                a.Result = win::IDOK;
                return a;
            }
            a.Action = [step = steps.at(n++)](const TDialogRequest& request) { step(request.Form); };
            a.Result = -1;  // the form's own ModalResult ends it
            return a;
        });
        form->muToolSetClick(form);
    }
    static void Fill(TCustomForm* f, const char* caption, const char* file, const char* param, const char* dir)
    {
        auto* edit = static_cast<TToolsEditForm*>(f);
        edit->edtCaption->SetText(QString::fromUtf8(caption));
        edit->edtFile->SetText(QString::fromUtf8(file));
        edit->edtParam->SetText(QString::fromUtf8(param));
        edit->edtDir->SetText(QString::fromUtf8(dir));
        edit->btnOKClick(nullptr);
    }
};

const char* const kThreeTools =
    "[Item]\nItemCount=3\n[Item1]\nTag=1\nCaption=One\nFile=/bin/one\nParam=\nDir=\n"
    "[Item2]\nTag=2\nCaption=Two\nFile=/bin/two\nParam=-x\nDir=/tmp\n[Item3]\nTag=3\nCaption=Three\nFile=/bin/three\nParam=\nDir=\n";

TEST_F(ToolsMenu, TheSubmenuHasNoBlankItemsAndARebuildRemovesEveryTool)
{
    // Five counted: Item4 is missing and Item5 has no caption.
    WriteFile("Tools.ini", "[Item]\nItemCount=5\n" + std::string(kThreeTools).substr(std::string("[Item]\nItemCount=3\n").size()) +
                               "[Item5]\nTag=5\nFile=/bin/five\n");
    LoadToolsMenu(form);
    const std::vector<std::string> expected = {"外挂程序设置(&S)#0", "One#1", "Two#2", "Three#3"};
    EXPECT_EQ(Items(), expected);
    LoadToolsMenu(form);
    EXPECT_EQ(Items(), expected);
    RemoveFile("Tools.ini");
    LoadToolsMenu(form);
    EXPECT_EQ(Items(), std::vector<std::string>{"外挂程序设置(&S)#0"});
}

TEST_F(ToolsMenu, TheEditorAddsEditsDeletesAndCancels)
{
    WriteFile("Tools.ini", kThreeTools);
    // The second deleted: renumbered from 1, the old Item3 left in the file.
    Editor({[](TCustomForm* f) {
        auto* set = static_cast<TToolsSetForm*>(f);
        EXPECT_EQ(set->cdsTools->RecordCount(), 3);
        set->cdsTools->First();
        set->cdsTools->Next();
        set->btnDeleteClick(nullptr);
        set->btnOkClick(nullptr);
    }});
    TIniFile ini(ToolsIniPath());
    EXPECT_EQ(ini.ReadInteger("Item", "ItemCount", 0), 2);
    EXPECT_EQ(ini.ReadString("Item2", "Caption", ""), "Three");
    EXPECT_EQ(ini.ReadInteger("Item2", "Tag", 0), 2);
    EXPECT_EQ(ini.ReadString("Item3", "Caption", ""), "Three");
    EXPECT_EQ(Items(), (std::vector<std::string>{"外挂程序设置(&S)#0", "One#1", "Three#2"}));

    // A tool added and the first edited.
    Editor({[this](TCustomForm* f) {
                static_cast<TToolsSetForm*>(f)->btnAppendClick(nullptr);
                static_cast<TToolsSetForm*>(f)->cdsTools->First();
                static_cast<TToolsSetForm*>(f)->btnEditClick(nullptr);
                static_cast<TToolsSetForm*>(f)->btnOkClick(nullptr);
            },
            [](TCustomForm* f) {
                EXPECT_EQ(f->Caption(), QStringLiteral("新增外挂工具"));
                Fill(f, "Four", "/bin/four", "-a b", "/var");
            },
            [](TCustomForm* f) {
                EXPECT_EQ(f->Caption(), QStringLiteral("修改外挂工具"));
                EXPECT_EQ(static_cast<TToolsEditForm*>(f)->edtCaption->Text(), QStringLiteral("One"));
                Fill(f, "Uno", "/bin/uno", "", "");
            }});
    EXPECT_EQ(Items(), (std::vector<std::string>{"外挂程序设置(&S)#0", "Uno#1", "Three#2", "Four#3"}));
    TIniFile again(ToolsIniPath());
    EXPECT_EQ(again.ReadString("Item3", "Param", ""), "-a b");
    EXPECT_EQ(again.ReadString("Item3", "Dir", ""), "/var");

    // Cancel: nothing written, the menu rebuilt as it was.
    const std::string before = Ini();
    Editor({[](TCustomForm* f) {
        static_cast<TToolsSetForm*>(f)->btnDeleteClick(nullptr);
        static_cast<TToolsSetForm*>(f)->btnCancelClick(nullptr);
    }});
    EXPECT_EQ(Ini(), before);
    EXPECT_EQ(Items().size(), 4u);
}

TEST_F(ToolsMenu, TheToolDialogNeedsACaptionAndAFile)
{
    TToolsEditForm dialog(Application);
    TScriptedDialogs dialogs([](const TDialogRequest&) { return TDialogAnswer{win::IDOK, {}, nullptr, {}}; });
    dialog.edtCaption->SetText(QStringLiteral("  "));
    dialog.btnOKClick(nullptr);
    dialog.edtCaption->SetText(QStringLiteral("Tool"));
    dialog.btnOKClick(nullptr);
    ASSERT_EQ(TDialogScript::Log().size(), 2u);
    EXPECT_EQ(TDialogScript::Log()[0].Text + u'|' + TDialogScript::Log()[0].Caption, QStringLiteral("标题不能为空！|错误"));
    EXPECT_EQ(TDialogScript::Log()[1].Text, QStringLiteral("文件名不能为空！"));
    EXPECT_EQ(dialog.ModalResult(), mrNone);
    // The file chooser's name also fills an empty folder and caption.
    dialog.edtCaption->Clear();
    TScriptedDialogs chooser([](const TDialogRequest&) { return TDialogAnswer{1, QStringLiteral("/opt/tools/run.sh"), nullptr, {}}; });
    dialog.btnFileClick(nullptr);
    EXPECT_EQ(dialog.edtFile->Text(), QStringLiteral("/opt/tools/run.sh"));
    EXPECT_EQ(dialog.edtDir->Text(), QStringLiteral("/opt/tools/"));
    EXPECT_EQ(dialog.edtCaption->Text(), QStringLiteral("run.sh"));
}

TEST_F(ToolsMenu, AToolStartsWithItsParametersAndFolderOrIsReportedMissing)
{
    const std::string folder = desktest::ProgramFolder() + "toolrun";
    QDir().mkpath(QString::fromStdString(folder));
    const std::string out = desktest::ProgramFolder() + "tool.txt";
    std::remove(out.c_str());
    desktest::WriteScript(desktest::ProgramFolder() + "tool.sh", "echo \"$PWD|$1|$2\" > " + out);
    WriteFile("Tools.ini", "[Item]\nItemCount=3\n[Item1]\nTag=1\nCaption=Run\nFile=" + desktest::ProgramFolder() +
                               "tool.sh\nParam=\"a b\" c\nDir=" + folder + "\n[Item2]\nTag=2\nCaption=Gone\nFile=/no/such/tool\n"
                               "[Item3]\nTag=3\nCaption=Empty\n");
    LoadToolsMenu(form);
    ASSERT_EQ(Items().size(), 4u);
    TScriptedDialogs dialogs([](const TDialogRequest&) { return TDialogAnswer{win::IDOK, {}, nullptr, {}}; });
    form->muTools->Items(1)->Click();
    const QStringList lines = desktest::WaitForFileLines(out, 1);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0].toStdString(), folder + "|a b|c");
    form->muTools->Items(2)->Click();
    form->muTools->Items(3)->Click();
    ASSERT_EQ(TDialogScript::Log().size(), 2u);
    EXPECT_EQ(TDialogScript::Log()[0].Text, QStringLiteral("/no/such/tool 文件不存在，调用外挂工具失败！"));
    EXPECT_EQ(TDialogScript::Log()[1].Text, QStringLiteral(" 文件不存在，调用外挂工具失败！"));
    EXPECT_EQ(TDialogScript::Log()[1].Caption, QStringLiteral("错误"));
}

// A tool whose program is there but whose start folder is not: nothing runs, and the platform's
// shell says why in a box over the main window, the owner the tools menu names (its result is
// not examined); a tool started in a folder that is there says nothing.
TEST_F(ToolsMenu, AToolWhoseStartFolderIsMissingIsReportedOverTheMainWindow)
{
    const std::string out = desktest::ProgramFolder() + "tool.txt";
    std::remove(out.c_str());
    const std::string tool = desktest::ProgramFolder() + "tool.sh";
    desktest::WriteScript(tool, "echo ran > " + out);
    const std::string missing = desktest::ProgramFolder() + "no-such-folder";
    WriteFile("Tools.ini", "[Item]\nItemCount=2\n[Item1]\nTag=1\nCaption=Missing folder\nFile=" + tool + "\nDir=" + missing +
                               "\n[Item2]\nTag=2\nCaption=Run\nFile=" + tool + "\nDir=" + desktest::ProgramFolder() + "\n");
    LoadToolsMenu(form);
    TScriptedDialogs dialogs([](const TDialogRequest&) { return TDialogAnswer{win::IDOK, {}, nullptr, {}}; });
    form->muTools->Items(1)->Click();
    ASSERT_EQ(TDialogScript::Log().size(), 1u);
    EXPECT_EQ(TDialogScript::Log()[0].Caption, QStringLiteral("错误"));
    EXPECT_EQ(TDialogScript::Log()[0].Text, QString::fromStdString("无法启动“" + tool + "”：起始位置“" + missing + "”不存在。"));
    EXPECT_EQ(TDialogScript::Log()[0].Owner, form);
    form->muTools->Items(2)->Click();
    EXPECT_EQ(desktest::WaitForFileLines(out, 1), QStringList{QStringLiteral("ran")});
    EXPECT_EQ(TDialogScript::Log().size(), 1u);
}

}  // namespace

// The main window made in this process, over the real public package and, where a test asks,
// the real business packages loaded by name; settings and journal of the test program's own
// program folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "DeskFixture.h"
#include "desk/MainForm.h"
#include "desk/Startup.h"
#include "packages/QB_ExtInterface/QB_ExtInterface.h"
#include "packages/QB_Public/QB_Public.h"
#include "platform/ui/Dialogs.h"
#include "platform/win/Modules.h"

namespace desktest {

inline std::string ProgramFolder() { return std::getenv("MW_HOME"); }
inline std::string JournalPath() { return std::getenv("MW_JOURNAL"); }

// A file of the test program's own program folder.
inline void WriteProgramFile(const std::string& name, const std::string& text)
{
    QFile file(QString::fromStdString(ProgramFolder() + name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text.data(), static_cast<qint64>(text.size()));
}

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override { Open(""); }
    void TearDown() override { Close(); }

    // packages.ini, then the public package, then the main window.
    void Open(const std::string& settings, const std::vector<int>& packages = {})
    {
        vcl::TDialogScript::Reset();
        WriteFile("packages.ini", settings);
        std::remove(JournalPath().c_str());
        PubLoad();
        form = NewForm();
        MainForm = form;
        vcl::Application->SetMainForm(form);
        for (int number : packages) {
            const TBusinessPackage& p = BusinessPackages[number - 1];
            win::HMODULE module = vcl::LoadPackage(p.File);
            loaded_.emplace_back(module, p.Unload);
            CallPackageEntry(module, p.Load);
        }
    }
    void Close()
    {
        // The packages free their windows before the frame goes.
        for (auto it = loaded_.rbegin(); it != loaded_.rend(); ++it) {
            CallPackageEntry(it->first, it->second);
            vcl::UnloadPackage(it->first);
        }
        loaded_.clear();
        // The packages' extern functions go with their code: a later test of this process must
        // not call into a package that is no longer loaded.
        ClearExternFuncs();
        // The children the application owns (the navigator) go before their frame.
        while (form && form->MDIChildCount() > 0) delete form->MDIChildren(0);
        delete form;
        form = nullptr;
        MainForm = nullptr;
        vcl::Application->SetMainForm(nullptr);
        PubUnload();
        vcl::TDialogScript::Reset();
    }
    // Again with other settings (and packages).
    void Reopen(const std::string& settings, const std::vector<int>& packages = {})
    {
        Close();
        Open(settings, packages);
    }

    // The main window a test works on (a test may watch its messages in a subclass).
    virtual TMainForm* NewForm() { return new TMainForm(vcl::Application); }

    static void WriteFile(const std::string& name, const std::string& text) { WriteProgramFile(name, text); }
    static void RemoveFile(const std::string& name) { std::remove((ProgramFolder() + name).c_str()); }

    // "source|call|argument|bag" of every journal line since the window was made.
    static std::vector<std::string> Journal() { return JournalTexts(JournalPath()); }
    static void ClearJournal() { std::remove(JournalPath().c_str()); }

    TMainForm* form = nullptr;

private:
    std::vector<std::pair<win::HMODULE, const char*>> loaded_;
};

}  // namespace desktest

// The shell's services in this process: the main window over the real public package and all
// thirteen business packages, with MainLoad run as the start-up runs it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "MainWindowFixture.h"
#include "desk/ShellServices.h"
#include "packages/QB_ExtInterface/QB_ExtInterface.h"

namespace desktest {

class ShellTest : public MainWindowTest {
protected:
    void SetUp() override { OpenShell(""); }
    void TearDown() override { CloseShell(); }

    void OpenShell(const std::string& settings)
    {
        Open(settings, AllPackages());
        MainLoad();
        ClearJournal();
    }
    void CloseShell()
    {
        vcl::Application->OnException = {};
        Close();
    }
    void Settings(const std::string& settings)
    {
        CloseShell();
        OpenShell(settings);
    }

    static std::vector<int> AllPackages()
    {
        std::vector<int> all;
        for (int i = 1; i <= 13; ++i) all.push_back(i);
        return all;
    }
    // The calls the packages and the extension interface journaled since the last clearing
    // (their windows left out), and clears the journal.
    static std::vector<std::string> Calls()
    {
        std::vector<std::string> out;
        for (const TJournalLine& l : ReadJournal(JournalPath()))
            if (l.Source.rfind("QB_", 0) == 0 && l.Call != "window") out.push_back(l.Text());
        ClearJournal();
        return out;
    }
};

// Whether line fits pattern; a pattern ending in '*' stands for every line that starts with it.
inline bool Fits(const std::string& line, const std::string& pattern)
{
    if (!pattern.empty() && pattern.back() == '*') return line.rfind(pattern.substr(0, pattern.size() - 1), 0) == 0;
    return line == pattern;
}

inline ::testing::AssertionResult LinesFit(const std::vector<std::string>& lines, const std::vector<std::string>& patterns)
{
    bool fit = lines.size() == patterns.size();
    for (size_t i = 0; fit && i < lines.size(); ++i) fit = Fits(lines[i], patterns[i]);
    if (fit) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << ::testing::PrintToString(lines) << " is not " << ::testing::PrintToString(patterns);
}

// The address of an object as the bags carry it.
inline long long AddressOf(const void* p) { return static_cast<long long>(reinterpret_cast<intptr_t>(p)); }

}  // namespace desktest

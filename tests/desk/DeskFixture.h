// Shared pieces of the shell's tests: a program folder of its own with the build's packages,
// the journal they write, a running mwdesk, and the helper programs that stand for other
// windows on the message bus.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QPixmap>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <string>
#include <vector>

#include "platform/browser/WebBrowser.h"
#include "platform/win/Messages.h"
#include "platform/win/Registry.h"
#include "tests/support/WindowManager.h"

#ifndef MW_BIN_DIR
#error "MW_BIN_DIR names the build's program folder"
#endif

namespace desktest {

// One line of the journal.
struct TJournalLine {
    long Pid = 0;
    std::string Source, Call, Argument, Bag;
    std::string Text() const { return Source + "|" + Call + "|" + Argument + "|" + Bag; }
};

// The journal's lines; from a byte offset on when given. With end, only whole lines are read
// and end is set to the offset after the last of them, where the next read can go on.
std::vector<TJournalLine> ReadJournal(const std::string& path, qint64 from = 0, qint64* end = nullptr);

// The lines "source|call|argument|bag" of a journal, optionally of one process only.
std::vector<std::string> JournalTexts(const std::string& path, long pid = 0);

// A program folder: links to the packages of the build's program folder (but those left out),
// packages.ini (empty until a test writes it: the stand-ins on their own, without the server),
// System.ini, its own journal, registry and dialog answers. The message bus is
// the test process's (set up by the test program), so the test finds the windows of the
// programs it starts.
class TDeskHome {
public:
    explicit TDeskHome(const std::vector<std::string>& without = {});
    TDeskHome(const TDeskHome&) = delete;
    TDeskHome& operator=(const TDeskHome&) = delete;

    // With a trailing "/".
    std::string Path() const { return dir_.path().toStdString() + "/"; }
    void Write(const std::string& name, const std::string& text) const;
    // packages.ini.
    void Settings(const std::string& text) const { Write("packages.ini", text); }
    // The rules of MW_DIALOG_ANSWERS for the programs started here.
    void Answers(const std::string& text) const { Write("answers.txt", text); }
    std::string JournalPath() const { return Path() + "journal.txt"; }
    std::string RegistryPath() const { return Path() + "registry/"; }
    std::vector<TJournalLine> Journal() const { return ReadJournal(JournalPath()); }
    std::vector<std::string> JournalTexts(long pid = 0) const { return desktest::JournalTexts(JournalPath(), pid); }
    // The shell's server under the given root of this folder's registry (network mode under
    // HKEY_CURRENT_USER): its port, and its name unless empty.
    void WriteServer(win::HKEY root, int port, const std::string& server = {}) const;
    // The environment of a program started here: headless, this folder, its journal,
    // registry, answers and SQL Server instance (sql/).
    QProcessEnvironment Environment() const;

private:
    QTemporaryDir dir_;
};

// mwdesk started in a program folder.
class TDeskProcess {
public:
    explicit TDeskProcess(const TDeskHome& home) : home_(home) {}
    ~TDeskProcess();
    TDeskProcess(const TDeskProcess&) = delete;
    TDeskProcess& operator=(const TDeskProcess&) = delete;

    void Start(const QProcessEnvironment& env);
    void Start() { Start(home_.Environment()); }
    // The process id (also after the end).
    long Pid() const { return pid_; }
    // Waits (up to a minute) until the journal has a line of this process that fits.
    bool WaitForJournal(const std::function<bool(const TJournalLine&)>& fits);
    bool WaitForLine(const std::string& text);
    // Waits until the main window shows.
    bool WaitForMainWindow() { return WaitForLine("mwdesk|window shown|MainForm|"); }
    // Waits for the end (up to a minute); the exit code, -1 when it did not end normally.
    int WaitForExit();
    // The process has ended (normally or not).
    bool Ended() const { return process_.state() == QProcess::NotRunning; }
    std::string Errors();

private:
    const TDeskHome& home_;
    QProcess process_;
    long pid_ = 0;
};

// A window of another program on the message bus: the helper program registers the class,
// journals every message it gets ("helper|message|<class>|<msg>,<wParam>,<lParam>") and ends
// when it is stopped or told so.
class THelperWindow {
public:
    THelperWindow(const std::string& className, const std::string& journal);
    ~THelperWindow();
    THelperWindow(const THelperWindow&) = delete;
    THelperWindow& operator=(const THelperWindow&) = delete;

private:
    QProcess process_;
};

// Handles events until done() holds (the limit only keeps a broken test from hanging).
bool ProcessEventsUntil(const std::function<bool()>& done);

// Runs the script in the browser again and again while handling events, until done() holds
// for its answer; gives that answer (invalid when it never came). The answers are kept where a
// late one, arriving after the test has moved on, can still be written.
QVariant ScriptAnswerUntil(vcl::TWebBrowser* browser, const QString& script, const std::function<bool(const QVariant&)>& done);

// A window manager (openbox) on the test's X display (tests/support/WindowManager.h).
using TWindowManager = testsupport::TWindowManager;

// Writes shot as the PNG file name in the build's screenshot folder and names the file on
// stdout; gives its path, or an empty one when it could not be written.
QString SaveScreenshot(const QPixmap& shot, const char* name);

// The lines of a text file once it has at least count of them (waiting up to a minute).
QStringList WaitForFileLines(const std::string& path, int count);

// A file that runs as a program: a shell script with the text.
void WriteScript(const std::string& path, const std::string& text);

}  // namespace desktest

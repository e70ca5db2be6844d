/*
 * Runs the desktop program and a helper window as separate processes and watches them from
 * outside. TDeskHome lays out a temporary program folder, and its Environment() points a child
 * process at that folder's journal, registry and SQL root. TDeskProcess starts the program with
 * such an environment and then finds its lines in the journal by process id, so Start has to come
 * before the waits. The waits for journal lines, files and script answers share
 * ProcessEventsUntil, which keeps Qt events running in the test process meanwhile.
 */
#include "DeskFixture.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <iostream>
#include <memory>
#include <sstream>

#include "tests/support/SavePicture.h"

#ifndef MW_DESK_SCREENSHOT_DIR
#define MW_DESK_SCREENSHOT_DIR "."
#endif

namespace desktest {

namespace {

// Undoes the escaping that keeps tabs and line ends inside a field from splitting it. One pass is
// needed: in a\\tb the first backslash takes the second with it, so the result is a\tb with a real
// backslash, not a tab.
std::string unescape(const std::string& field)
{
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept.
        if (field[i] != '\\' || i + 1 == field.size()) {
            out += field[i];
            continue;
        }
        const char next = field[++i];
        out += next == 't' ? '\t' : next == 'n' ? '\n' : next == 'r' ? '\r' : next;
    }
    return out;
}

}  // namespace

// Reads from a byte offset so that a caller can follow a growing journal: the value put in end is
// the from of the next call. A journal that can't be opened gives no lines and leaves the offset
// where it was.
std::vector<TJournalLine> ReadJournal(const std::string& path, qint64 from, qint64* end)
{
    std::vector<TJournalLine> lines;
    if (end) *end = from;
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly) || !file.seek(from)) return lines;
    QByteArray bytes = file.readAll();
    if (end) {
        // For "12\tA\n34" the last line end is at index 4, so 5 bytes are kept and end moves on by
        // 5. With no line end at all the index is -1, nothing is kept and the offset stays.
        bytes.truncate(bytes.lastIndexOf('\n') + 1);  // a line still being written waits
        *end = from + bytes.size();
    }
    std::istringstream in(bytes.toStdString());
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::string field;
        std::istringstream parts(line);
        while (std::getline(parts, field, '\t')) fields.push_back(unescape(field));
        // Fields are split before they are unescaped, so an escaped tab stays inside its field.
        // Padding to five makes the indexes below valid for a short line.
        fields.resize(5);
        lines.push_back(TJournalLine{std::atol(fields[0].c_str()), fields[1], fields[2], fields[3], fields[4]});
    }
    return lines;
}

// A pid of 0 takes the lines of all processes.
std::vector<std::string> JournalTexts(const std::string& path, long pid)
{
    std::vector<std::string> out;
    for (const TJournalLine& l : ReadJournal(path))
        if (!pid || l.Pid == pid) out.push_back(l.Text());
    return out;
}

TDeskHome::TDeskHome(const std::vector<std::string>& without)
{
    const QDir bin(QStringLiteral(MW_BIN_DIR));
    for (const QFileInfo& lib : bin.entryInfoList({QStringLiteral("lib*.so")}, QDir::Files)) {
        // Libraries named in without get no link, so a test can run the program with a package
        // missing.
        if (std::find(without.begin(), without.end(), lib.fileName().toStdString()) != without.end()) continue;
        QFile::link(lib.absoluteFilePath(), dir_.filePath(lib.fileName()));
    }
    // The pages of the program folder: the navigators and the portal's local page.
    for (const QFileInfo& pages : bin.entryInfoList({QStringLiteral("Navigator*"), QStringLiteral("LocalWeb")}, QDir::Dirs))
        QFile::link(pages.absoluteFilePath(), dir_.filePath(pages.fileName()));
    QDir(dir_.path()).mkpath(QStringLiteral("registry"));
    QDir(dir_.path()).mkpath(QStringLiteral("Temp"));
    Settings("");
}

// The name is appended directly, so Path() has to end in a separator. An existing file is
// replaced, and the bytes are written without translating line ends.
void TDeskHome::Write(const std::string& name, const std::string& text) const
{
    QFile file(QString::fromStdString(Path() + name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << name;
    file.write(text.data(), static_cast<qint64>(text.size()));
}

void TDeskHome::WriteServer(win::HKEY root, int port, const std::string& server) const
{
    // The registry used by this process is found through this variable, so it points to the home's
    // own folder while the values are written and is put back afterwards.
    const QByteArray old = qgetenv("MW_REGISTRY_DIR");
    qputenv("MW_REGISTRY_DIR", QByteArray::fromStdString(RegistryPath()));
    {
        vcl::TRegistry reg;
        reg.SetRootKey(root);
        reg.OpenKey("\\Software\\Merrowline\\MWNova\\net", true);
        reg.WriteString("ServerPort", std::to_string(port));
        // An empty name leaves a server that is already entered as it is.
        if (!server.empty()) reg.WriteString("MWServer", server);
    }
    qputenv("MW_REGISTRY_DIR", old);
}

QProcessEnvironment TDeskHome::Environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Keeps the program from taking over the display and Qt platform settings of the session the
    // tests run in.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("MW_HOME"), QString::fromStdString(Path()));
    env.insert(QStringLiteral("MW_JOURNAL"), QString::fromStdString(JournalPath()));
    env.insert(QStringLiteral("MW_REGISTRY_DIR"), QString::fromStdString(RegistryPath()));
    env.insert(QStringLiteral("MW_DIALOG_ANSWERS"), QString::fromStdString(Path() + "answers.txt"));
    env.insert(QStringLiteral("MW_SQL_ROOT"), QString::fromStdString(Path() + "sql"));
    return env;
}

TDeskProcess::~TDeskProcess()
{
    // A test that stops early leaves the program running; waiting after the kill makes sure it is
    // gone.
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished();
    }
}

void TDeskProcess::Start(const QProcessEnvironment& env)
{
    process_.setProcessEnvironment(env);
    process_.start(QStringLiteral(MW_BIN_DIR "/mwdesk"), {});
    ASSERT_TRUE(process_.waitForStarted());
    // Kept in a member because QProcess reports 0 once the process has ended, while its journal
    // lines can still be asked for.
    pid_ = static_cast<long>(process_.processId());
}

bool TDeskProcess::WaitForJournal(const std::function<bool(const TJournalLine&)>& fits)
{
    const long pid = Pid();
    return ProcessEventsUntil([&] {
        // The journal is read from its start in each round, so a line written before the wait
        // began counts too.
        for (const TJournalLine& l : home_.Journal())
            if (l.Pid == pid && fits(l)) return true;
        return false;
    });
}

bool TDeskProcess::WaitForLine(const std::string& text)
{
    return WaitForJournal([&](const TJournalLine& l) { return l.Text() == text; });
}

int TDeskProcess::WaitForExit()
{
    // The state is checked first because waitForFinished returns false for a process that has
    // already ended. Both a crash and 60 seconds without an end give -1.
    if (process_.state() != QProcess::NotRunning && !process_.waitForFinished(60000)) return -1;
    return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
}

// Takes the text out of the buffer, so a second call returns just what has arrived since.
std::string TDeskProcess::Errors() { return process_.readAllStandardError().toStdString(); }

THelperWindow::THelperWindow(const std::string& className, const std::string& journal)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("MW_JOURNAL"), QString::fromStdString(journal));
    process_.setProcessEnvironment(env);
    process_.start(QStringLiteral(DESK_HELPER_PATH), {QString::fromStdString(className)});
    EXPECT_TRUE(process_.waitForStarted());
    EXPECT_TRUE(process_.waitForReadyRead(60000));  // "READY": the window exists
}

THelperWindow::~THelperWindow()
{
    process_.closeWriteChannel();  // the helper ends when its input closes
    if (!process_.waitForFinished(10000)) {
        process_.kill();
        process_.waitForFinished();
    }
}

bool ProcessEventsUntil(const std::function<bool()>& done)
{
    // 6000 rounds of 10 ms make a minute, plus the time done() takes. It is asked once more after
    // the loop, so it must bear being called again after it was true.
    for (int i = 0; i < 6000 && !done(); ++i) QTest::qWait(10);
    return done();
}

QVariant ScriptAnswerUntil(vcl::TWebBrowser* browser, const QString& script, const std::function<bool(const QVariant&)>& done)
{
    // Shared with the callback, because an answer may still arrive after this function has
    // returned.
    auto answer = std::make_shared<QVariant>();
    ProcessEventsUntil([&] {
        if (done(*answer)) return true;
        // The script runs again in each round, so it must be repeatable. With the 50 ms wait a
        // round takes about 60 ms, which makes some six minutes before giving up with an invalid
        // QVariant.
        browser->ExecScript(script, [answer](const QVariant& v) { *answer = v; });
        QTest::qWait(50);
        return done(*answer);
    });
    return done(*answer) ? *answer : QVariant();
}

QString SaveScreenshot(const QPixmap& shot, const char* name)
{
    const QString path = QStringLiteral(MW_DESK_SCREENSHOT_DIR "/") + QString::fromLatin1(name);
    if (!testsupport::SavePng(shot, path)) return QString();
    std::cout << "screenshot: " << path.toStdString() << "\n";
    return path;
}

// Returns as soon as there are at least count non-empty lines. When the time runs out it returns
// what was last read, so the caller has to check the size.
QStringList WaitForFileLines(const std::string& path, int count)
{
    QStringList lines;
    ProcessEventsUntil([&] {
        QFile file(QString::fromStdString(path));
        lines = file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts) : QStringList();
        return lines.size() >= count;
    });
    return lines;
}

void WriteScript(const std::string& path, const std::string& text)
{
    QFile file(QString::fromStdString(path));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(("#!/bin/sh\n" + text + "\n").c_str());
    // Closed before it can be run, since Linux refuses to execute a file that is still open for
    // writing.
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

}  // namespace desktest

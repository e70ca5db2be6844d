// A report template stored through the main window's MSG_REPORT_NOTIFY (the handler returns
// once TMyThread has stored it) against the same blob stored directly with a TClientQuery edit
// and UpdateBatch, against mwserver on an instance of this run, alternately in one run. Prints
// both medians and their ratio (target: at most 1.5x).
//
// Usage: desk_report_bench [runs] [MiB]
#include <signal.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "dataclient/webdb.h"
#include "shellcommands/ShellMessages.h"
#include "desk/MainForm.h"
#include "desk/ReportTemplateThread.h"
#include "packages/QB_Public/QB_Public.h"
#include "platform/db/DB.h"
#include "platform/ui/Forms.h"
#include "platform/win/Registry.h"
#include "tests/transport/Loopback.h"

namespace {

// Takes the vector by value, so sorting leaves the caller's samples in run order. With an even
// count it returns the upper of the two middle values: 4 samples give index 2, the third smallest.
// No samples give 0.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    // Text that is not a number reads as 0 and, like any value below 1, is raised to 1.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const int mib = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
    QTemporaryDir root;
    const QString home = root.filePath(QStringLiteral("home/"));
    const QString serverHome = root.filePath(QStringLiteral("server/"));
    for (const QString& dir : {home + "Temp", serverHome, root.filePath("run"), root.filePath("registry"), root.filePath("sql")})
        QDir().mkpath(dir);
    QFile::setPermissions(root.filePath("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The link can only be made once the loop above has created the server's folder.
    QFile::link(QStringLiteral(MW_BIN_DIR "/Template"), serverHome + "Template");
    // These must be set before TApplication is constructed, since Qt picks its platform plugin
    // there, and before the server's environment is copied from this process.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("MW_HOME", home.toUtf8());
    qputenv("XDG_RUNTIME_DIR", root.filePath("run").toUtf8());
    qputenv("MW_REGISTRY_DIR", root.filePath("registry").toUtf8());
    qputenv("MW_SQL_ROOT", root.filePath("sql").toUtf8());
    qputenv("MW_JOURNAL", root.filePath("journal.txt").toUtf8());
    qunsetenv("MW_DIALOG_ANSWERS");
    vcl::TApplication application(argc, argv);

    const int port = loopback::FreePort();
    {
        vcl::TRegistry reg;
        // Both roots get the same port and address, so a lookup under either one leads to this
        // run's server.
        for (win::HKEY key : {win::HKEY_LOCAL_MACHINE, win::HKEY_CURRENT_USER}) {
            reg.SetRootKey(key);
            reg.OpenKey("\\Software\\Merrowline\\MWNova\\net", true);
            reg.WriteString("ServerPort", std::to_string(port));
            reg.WriteString("MWServer", "127.0.0.1");
            reg.CloseKey();
        }
    }
    // Declared after root, so it is destroyed first: on an early return the process is ended
    // before its folders are removed.
    QProcess server;
    // The copy carries over the registry, SQL and runtime folders set above; only the home folder
    // differs, keeping the server's files apart from the client's.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("MW_HOME", serverHome);
    env.insert("MW_CATALOGUE_PAUSE_MS", "0");
    server.setProcessEnvironment(env);
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(QStringLiteral(MW_BIN_DIR "/mwserver"), {});
    QElapsedTimer wait;
    wait.start();
    while (!loopback::Listening(port) && wait.elapsed() < 60000) QThread::msleep(50);
    // Asked again because the loop also ends when its 60 s run out.
    if (!loopback::Listening(port)) {
        std::fprintf(stderr, "mwserver did not start\n");
        return 1;
    }

    // Written and closed before the packages load and the account set is selected.
    QFile settings(home + "packages.ini");
    settings.open(QIODevice::WriteOnly);
    settings.write("[Server]\nUse=1\n[AccSet]\nName=Sample\nDatabase=MW103N_Sample\n");
    settings.close();
    PubLoad();
    SelectAccountSetFromSettings();
    {
        auto* form = new TMainForm(vcl::Application);
        MainForm = form;
        const std::string file = g_asTempDirectory + "1.zrp";
        QFile zrp(QString::fromStdString(file));
        zrp.open(QIODevice::WriteOnly);
        QByteArray block(1 << 20, '\0');
        // Fills the block with a pattern that repeats every 256 bytes, as 131 is odd: byte 1 is
        // 131, byte 2 is 262 & 0xff = 6.
        for (int i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 131) & 0xff);
        for (int i = 0; i < mib; ++i) zrp.write(block);
        zrp.close();

        std::vector<double> message, direct;
        for (int run = 0; run < runs; ++run) {
            QElapsedTimer clock;
            clock.start();
            // The message carries only the number 1, not a path, so the file has to be named 1.zrp
            // in the temp folder.
            form->Perform(desk::MSG_REPORT_NOTIFY, 1, 0);
            message.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);

            clock.restart();
            // The timed span runs from creating the query to freeing it, so opening the row counts
            // as well as sending the blob.
            std::unique_ptr<TClientQuery> query(CreateAutoQuery(nullptr, TMyThread::Statement(1), false));
            query->Open();
            query->Edit();
            static_cast<vcl::TBlobField*>(query->FieldByName("data"))->LoadFromFile(file);
            query->Post();
            query->UpdateBatch(vcl::arAll);
            query.reset();
            direct.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
        }
        std::unique_ptr<TClientQuery> check(CreateAutoQuery(nullptr, "select datalength(data) from report where rptid = 1", true));
        const int stored = check->Fields()[0]->AsInteger();
        check.reset();
        const double m = median(message), d = median(direct);
        std::printf("report template of %d MiB (stored %d bytes), %d runs\n", mib, stored, runs);
        std::printf("  through MSG_REPORT_NOTIFY and TMyThread: median %.1f ms\n", m);
        std::printf("  direct TClientQuery edit and UpdateBatch: median %.1f ms\n", d);
        std::printf("  ratio %.2f (target <= 1.5)\n", d > 0 ? m / d : 0);
        delete form;
        MainForm = nullptr;
        // The size must match exactly: 10 MiB is 10 * 1,048,576 = 10,485,760 bytes.
        if (stored != mib * (1 << 20)) return 1;
    }
    // Comes after the form is deleted and MainForm cleared, so no form outlives the unloading.
    PubUnload();
    ::kill(static_cast<pid_t>(server.processId()), SIGTERM);
    // Gives the server up to 30 s to end on SIGTERM before its folders are removed.
    server.waitForFinished(30000);
    return 0;
}

// The second process of the system-service tests. Each command does one thing the tests
// need another program for and reports on its standard output, one line per event.
#include <QCoreApplication>
#include <QThread>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include <unistd.h>

#include "MessageNumbers.h"
#include "platform/win/FileUtil.h"
#include "platform/win/MessageWindow.h"
#include "platform/win/Processes.h"
#include "platform/win/Registry.h"

namespace {

void say(const std::string& line)
{
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

win::HKEY rootOf(const std::string& name) { return name == "HKLM" ? win::HKEY_LOCAL_MACHINE : win::HKEY_CURRENT_USER; }

std::string hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// reg-write ROOT KEY PREFIX COUNT: COUNT rounds, each writing a text, a number and bytes
// named after PREFIX, every value a separate change of the key.
int regWrite(char** argv)
{
    vcl::TRegistry reg;
    reg.SetRootKey(rootOf(argv[0]));
    if (!reg.OpenKey(argv[1], true)) return 2;
    const std::string prefix = argv[2];
    const int count = std::atoi(argv[3]);
    for (int i = 0; i < count; ++i) {
        const std::string n = prefix + std::to_string(i);
        reg.WriteString(n + "s", "text " + n);
        reg.WriteInteger(n + "n", i);
        const std::string bytes = "\x01\x02" + n;
        reg.WriteBinaryData(n + "b", bytes.data(), static_cast<int>(bytes.size()));
    }
    say("DONE");
    return 0;
}

// reg-dump ROOT KEY: one line per value: name, type and the data in hex, as the registry gives
// them to this process.
int regDump(char** argv)
{
    vcl::TRegistry reg(win::KEY_READ);
    reg.SetRootKey(rootOf(argv[0]));
    if (!reg.OpenKeyReadOnly(argv[1])) {
        say("NOKEY");
        return 0;
    }
    vcl::TStringList names;
    reg.GetValueNames(names);
    for (int i = 0; i < names.Count(); ++i) {
        const std::string& name = names[i];
        std::string data;
        switch (reg.GetDataType(name)) {
        case vcl::rdString:
            say(name + "|s|" + hex(reg.ReadString(name)));
            break;
        case vcl::rdInteger:
            say(name + "|n|" + std::to_string(reg.ReadInteger(name)));
            break;
        default: {
            std::string bytes(static_cast<size_t>(reg.GetDataSize(name)), '\0');
            reg.ReadBinaryData(name, bytes.data(), static_cast<int>(bytes.size()));
            say(name + "|b|" + hex(bytes));
        }
        }
    }
    say("END");
    return 0;
}

// window CLASS: a program with a main window of that class. When one runs already, posts it
// MSG_ACTIVATE_INSTANCE, says FOUND and ends, as the suite's programs do on a second start.
int window(int argc, char** argv, const char* className)
{
    if (win::HWND first = win::FindWindow(className)) {
        say("FOUND " + std::to_string(first) + " " + std::to_string(win::PostMessage(first, wintest::MSG_ACTIVATE_INSTANCE, 0, 0)));
        return 0;
    }
    QCoreApplication app(argc, argv);
    auto onGuiThread = [&] { return QThread::currentThread() == app.thread() ? "gui" : "other"; };
    win::TMessageWindow mainWindow(className, [&](win::TMessage& m) {
        switch (m.Msg) {
        case wintest::MSG_ACTIVATE_INSTANCE:
            say("ACTIVATE " + std::to_string(m.WParam) + " " + std::to_string(m.LParam));
            break;
        case wintest::MSG_ADD:
            say("ADD " + std::to_string(m.WParam) + " " + std::to_string(m.LParam) + " " + onGuiThread());
            m.Result = static_cast<win::LRESULT>(m.WParam) + m.LParam;
            break;
        case wintest::MSG_HANG:
            say("HANG");
            for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
        case wintest::MSG_QUIT:
            app.quit();
            m.Result = 1;
            break;
        case win::WM_COPYDATA: {
            // Answer with a copy of its own: the bytes reversed, dwData + 1, to the window in wParam.
            const auto* in = reinterpret_cast<const win::COPYDATASTRUCT*>(m.LParam);
            std::string bytes(static_cast<const char*>(in->lpData), in->cbData);
            say("COPY " + std::to_string(in->dwData) + " " + hex(bytes) + " " + onGuiThread());
            std::string reversed(bytes.rbegin(), bytes.rend());
            win::COPYDATASTRUCT out{in->dwData + 1, static_cast<win::DWORD>(reversed.size()), reversed.data()};
            m.Result = static_cast<win::LRESULT>(in->cbData) * 1000 +
                       win::SendMessage(static_cast<win::HWND>(m.WParam), win::WM_COPYDATA, 0, reinterpret_cast<win::LPARAM>(&out));
            break;
        }
        default:
            break;
        }
    });
    say("READY " + std::to_string(mainWindow.Handle()));
    return app.exec();
}

// atom NAME: the registered message number of NAME in this process.
int atom(const char* name)
{
    say(std::to_string(win::RegisterWindowMessage(name)));
    return 0;
}

// record FILE ARGS...: writes its start folder and its arguments, one a line, to FILE (all at
// once, so that a reader never sees a part).
int record(int argc, char** argv)
{
    char cwd[4096];
    std::string text = ::getcwd(cwd, sizeof cwd) ? cwd : "?";
    text += "\n";
    for (int i = 3; i < argc; ++i) text += std::string(argv[i]) + "\n";
    return win::detail::ReplaceFileAtomically(argv[2], text, 0644) ? 0 : 1;
}

// sleep: says READY and waits to be ended.
int sleepForEver()
{
    say("READY");
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

// kill-self NAME: ends every process of that program name, which is its own.
int killSelf(const char* name)
{
    say("ENDED " + std::to_string(win::TerminateProcessesByName(name)));
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) return 2;
    const std::string command = argv[1];
    try {
        if (command == "reg-write" && argc == 6) return regWrite(argv + 2);
        if (command == "reg-dump" && argc == 4) return regDump(argv + 2);
        if (command == "window" && argc == 3) return window(argc, argv, argv[2]);
        if (command == "atom" && argc == 3) return atom(argv[2]);
        if (command == "record" && argc >= 3) return record(argc, argv);
        if (command == "sleep") return sleepForEver();
        if (command == "kill-self" && argc == 3) return killSelf(argv[2]);
    } catch (const std::exception& e) {
        say(std::string("ERROR ") + e.what());
        return 1;
    }
    return 2;
}

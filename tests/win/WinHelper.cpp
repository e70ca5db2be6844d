// The second process of the system-service tests. Each command does one thing the tests
// need another program for and reports on its standard output, one line per event.
#include <cstdio>
#include <cstring>
#include <string>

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

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) return 2;
    const std::string command = argv[1];
    try {
        if (command == "reg-write" && argc == 6) return regWrite(argv + 2);
        if (command == "reg-dump" && argc == 4) return regDump(argv + 2);
    } catch (const std::exception& e) {
        say(std::string("ERROR ") + e.what());
        return 1;
    }
    return 2;
}

// A client that begins a transaction on the data host, inserts a row under it, says "held" on
// its standard output and waits, its transaction open. Given a line on its standard input, it
// commits, then inserts another row outside any transaction, and writes one line for each: "done"
// or the text it was refused with. Its proxy connects again whenever its connection ends. The
// keep-alive test runs it where its packets can be made to vanish.
//   mw_held_transaction_client HOST PORT
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <string>

#include "dataclient/webdb.h"
#include "transport/TcpChannel.h"

namespace {

void report(const std::function<void()>& step)
{
    std::string line = "done";
    try {
        step();
    } catch (const std::exception& e) {
        line = e.what();
    }
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s HOST PORT\n", argv[0]);
        return 2;
    }
    try {
        TClientChannel channel;
        TClientProxy proxy;
        channel.SetAddress(argv[1]);
        channel.SetPort(std::atoi(argv[2]));
        proxy.SetChannel(&channel);
        proxy.OnProxyClose = [](TCustomTcpSocket*, bool& tryConnect) { tryConnect = true; };
        channel.Open();
        TClientConnection connection;
        connection.SetProxy(&proxy);
        connection.SetDatabase("shop");
        connection.Open();
        connection.BeginTrans();
        connection.Execute("insert into Goods values (9, 'held', 1)");
        std::printf("held\n");
        std::fflush(stdout);
        char go[16];
        if (!std::fgets(go, sizeof go, stdin)) return 1;
        report([&] { connection.CommitTrans(); });
        report([&] { connection.Execute("insert into Goods values (11, 'later', 1)"); });
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}

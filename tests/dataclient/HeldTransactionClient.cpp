// A client that begins a transaction on the data host, inserts a row under it, says "held" on
// its standard output and then waits, its transaction open, until it is killed. The keep-alive
// test runs it where its packets can be made to vanish.
//   mw_held_transaction_client HOST PORT
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "dataclient/webdb.h"
#include "transport/TcpChannel.h"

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
        channel.Open();
        TClientConnection connection;
        connection.SetProxy(&proxy);
        connection.SetDatabase("shop");
        connection.Open();
        connection.BeginTrans();
        connection.Execute("insert into Goods values (9, 'held', 1)");
        std::printf("held\n");
        std::fflush(stdout);
        for (;;) ::pause();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}

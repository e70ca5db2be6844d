// Client query benchmark, measured side by side in one run: opening 10,000 rows through a
// TClientQuery (a "DataQuery" call over loopback, the rowset persisted, sent, written to a
// file and loaded) against the same statement opened in-process by a TADOQuery on the same
// instance. Target: the remote open takes at most 1.4 times as long. The bare "DataQuery" call
// (the server's work and the transport, without the client's loading) is measured beside
// them, so that the client's own share can be told from the server's. The three are timed in
// turn, round after round, and the medians compared, so that a busy moment of the machine
// weighs on all of them alike.
// Usage: dataclient_bench [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bench/common/BenchHost.h"
#include "bench/common/Timing.h"
#include "dataclient/webdb.h"
#include "platform/db/ADODB.h"

namespace {

constexpr int RowCount = 10000;
constexpr const char* Statement = "select ID, Name, Qty, Price, Stamp from Items order by ID";

// One open of the dataset, checked, then closed.
void openOnce(vcl::TDataSet& dataset)
{
    dataset.Open();
    if (dataset.RecordCount() != RowCount) {
        std::fprintf(stderr, "expected %d rows, got %d\n", RowCount, dataset.RecordCount());
        std::exit(1);
    }
    dataset.Close();
}

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = std::max(1, argc > 1 ? std::atoi(argv[1]) : 30);
    benchref::TBenchInstance instance("dcbench");
    {
        vcl::TADOConnection admin;
        admin.SetConnectionString("Provider=SQLOLEDB.1;Password=;User ID=sa;Initial Catalog=master;Data Source=(local)");
        admin.Open();
        admin.Execute("create database bench");
        admin.Execute("use [bench]");
        admin.Execute("create table Items (ID int primary key, Name varchar(40), Qty int, Price decimal(12,2), "
                      "Stamp datetime)");
        admin.BeginTrans();
        for (int i = 1; i <= RowCount; ++i)
            admin.Execute("insert into Items values (" + std::to_string(i) + ", 'item number " + std::to_string(i) +
                          "', " + std::to_string(i % 97) + ", " + std::to_string(i) + ".25, '2024-05-06 07:08:09')");
        admin.CommitTrans();
    }

    benchref::TBenchHost bench;
    TClientProxy& proxy = bench.proxy;
    TClientConnection connection;
    connection.SetProxy(&proxy);
    connection.SetDatabase("bench");

    TClientQuery remoteQuery;
    remoteQuery.SetConnection(&connection);
    remoteQuery.SQL().SetText(Statement);
    vcl::TADOConnection adoConnection;
    adoConnection.SetConnectionString("Provider=SQLOLEDB.1;Password=;User ID=sa;Initial Catalog=bench;Data Source=(local)");
    adoConnection.Open();
    vcl::TADOQuery localQuery;
    localQuery.SetConnection(&adoConnection);
    localQuery.SQL().SetText(Statement);
    const std::string request =
        "<request token=\"0\" server=\"\" user=\"\" password=\"\" database=\"bench\" commandtimeout=\"30\" "
        "connectiontimeout=\"15\"><datatable sql=\"" + std::string(Statement) +
        "\" enablebcd=\"true\" writeunknown=\"false\"/></request>";

    // Warm-up: the pooled connection and both sessions are open afterwards.
    openOnce(remoteQuery);
    openOnce(localQuery);
    std::vector<double> remote, local, bare;
    for (int r = 0; r < rounds; ++r) {
        remote.push_back(benchref::Seconds([&] { openOnce(remoteQuery); }));
        local.push_back(benchref::Seconds([&] { openOnce(localQuery); }));
        bare.push_back(benchref::Seconds([&] { proxy.Invoke("DataQuery", request); }));
    }
    const double remoteMs = benchref::Median(remote) * 1e3, localMs = benchref::Median(local) * 1e3, bareMs = benchref::Median(bare) * 1e3;
    const double ratio = remoteMs / localMs;
    std::printf("open of %d rows (medians of %d rounds): TClientQuery over loopback %.1f ms, TADOQuery in-process "
                "%.1f ms, ratio %.2f (target at most 1.4) %s\n",
                RowCount, rounds, remoteMs, localMs, ratio, ratio <= 1.4 ? "ok" : "ABOVE TARGET");
    std::printf("  the bare \"DataQuery\" call (server and transport) %.1f ms, %.2f x in-process; the client's "
                "loading %.1f ms\n",
                bareMs, bareMs / localMs, remoteMs - bareMs);

    return 0;
}

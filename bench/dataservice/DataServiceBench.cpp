// Data service benchmark, measured side by side in one run: a "BatchExec" of 100 execute items
// against 100 separate "ExecSQL" calls of the same statements, over loopback.
// Usage: dataservice_bench [rounds]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/common/BenchHost.h"
#include "platform/db/ADODB.h"

namespace {

using Clock = std::chrono::steady_clock;

vcl::TXMLNode header(vcl::TXMLDocument& doc) { return benchref::RequestHeader(doc, "bench"); }

std::string statement(int i) { return "update Counter set N = N + 1 where ID = " + std::to_string(i % 10); }

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
    benchref::TBenchInstance instance("dsbench");
    {
        vcl::TADOConnection admin;
        admin.SetConnectionString("Provider=SQLOLEDB.1;Password=;User ID=sa;Initial Catalog=master;Data Source=(local)");
        admin.Open();
        admin.Execute("create database bench");
        admin.Execute("use [bench]");
        admin.Execute("create table Counter (ID int primary key, N int)");
        for (int i = 0; i < 10; ++i) admin.Execute("insert into Counter values (" + std::to_string(i) + ", 0)");
    }
    benchref::TBenchHost bench;
    TClientProxy& proxy = bench.proxy;

    std::string batch;
    {
        vcl::TXMLDocument doc;
        vcl::TXMLNode root = header(doc);
        for (int i = 0; i < 100; ++i) {
            vcl::TXMLNode item = root.AddChild("datatable");
            item.SetAttribute("batchtype", "3");
            item.SetAttribute("enablebcd", "false");
            item.SetAttribute("sql", statement(i));
        }
        batch = doc.XML();
    }
    std::vector<std::string> singles;
    for (int i = 0; i < 100; ++i) {
        vcl::TXMLDocument doc;
        vcl::TXMLNode item = header(doc).AddChild("datatable");
        item.SetAttribute("enablebcd", "false");
        item.SetAttribute("sql", statement(i));
        singles.push_back(doc.XML());
    }
    proxy.Invoke("BatchExec", batch);  // warm-up: the pooled connection is open afterwards

    auto start = Clock::now();
    for (int r = 0; r < rounds; ++r) proxy.Invoke("BatchExec", batch);
    const double batchSeconds = std::chrono::duration<double>(Clock::now() - start).count() / rounds;
    start = Clock::now();
    for (int r = 0; r < rounds; ++r)
        for (const std::string& single : singles) proxy.Invoke("ExecSQL", single);
    const double singleSeconds = std::chrono::duration<double>(Clock::now() - start).count() / rounds;

    std::printf("100 statements: one BatchExec %.1f ms, 100 ExecSQL calls %.1f ms, ratio %.1f (the batch should win clearly)\n",
                batchSeconds * 1e3, singleSeconds * 1e3, singleSeconds / batchSeconds);
    return 0;
}

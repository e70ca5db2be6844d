// How the data service's time grows with the size of a request, measured in one run over
// loopback against the real host: requests with n and 10 n parts should take about 10 times as
// long, not 100 times (every part is read once; duplicate attributes are found through a set).
//   1. a "DataQuery" whose request element carries n extra attributes (one statement);
//   2. a "BatchExec" of n items of a kind it reads and skips;
//   3. a "DataQuery" of n statements, each opened and its rowset answered.
// Usage: dataservice_linear_bench [n]   (default 6,000; the larger request has 10 n parts)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "bench/common/BenchHost.h"

namespace {

using Clock = std::chrono::steady_clock;

vcl::TXMLNode header(vcl::TXMLDocument& doc) { return benchref::RequestHeader(doc, "master", "600"); }

std::string manyAttributes(int n)
{
    vcl::TXMLDocument doc;
    vcl::TXMLNode root = header(doc);
    for (int i = 0; i < n; ++i) root.SetAttribute("a" + std::to_string(i), "v");
    vcl::TXMLNode item = root.AddChild("datatable");
    item.SetAttribute("sql", "select 1 as A");
    item.SetAttribute("enablebcd", "false");
    item.SetAttribute("writeunknown", "false");
    return doc.XML();
}

std::string skippedItems(int n)
{
    vcl::TXMLDocument doc;
    vcl::TXMLNode root = header(doc);
    for (int i = 0; i < n; ++i) root.AddChild("datatable").SetAttribute("batchtype", "9");
    return doc.XML();
}

std::string statements(int n)
{
    vcl::TXMLDocument doc;
    vcl::TXMLNode root = header(doc);
    for (int i = 0; i < n; ++i) {
        vcl::TXMLNode item = root.AddChild("datatable");
        item.SetAttribute("sql", "select " + std::to_string(i) + " as A");
        item.SetAttribute("enablebcd", "false");
        item.SetAttribute("writeunknown", "false");
    }
    return doc.XML();
}

// Seconds of one call, checked to be no fault.
double timeCall(TClientProxy& proxy, const char* method, const std::string& request)
{
    const auto start = Clock::now();
    const std::string reply = proxy.Invoke(method, request);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (reply.find("<fault") != std::string::npos) {
        std::fprintf(stderr, "%s answered a fault: %.200s\n", method, reply.c_str());
        std::exit(1);
    }
    return seconds;
}

}  // namespace

int main(int argc, char** argv)
{
    const int n = std::max(1, argc > 1 ? std::atoi(argv[1]) : 6000);
    benchref::TBenchInstance instance("linbench");
    {
        benchref::TBenchHost bench;
        TClientProxy& proxy = bench.proxy;
        timeCall(proxy, "DataQuery", statements(10));  // warm-up: the pooled connection is open

        struct Case {
            const char* what;
            const char* method;
            std::function<std::string(int)> make;
        };
        const Case cases[] = {
            {"attributes on the request element", "DataQuery", manyAttributes},
            {"BatchExec items read and skipped", "BatchExec", skippedItems},
            {"DataQuery statements answered", "DataQuery", statements},
        };
        for (const Case& c : cases) {
            const std::string small = c.make(n), large = c.make(10 * n);
            const double smallSeconds = timeCall(proxy, c.method, small);
            const double largeSeconds = timeCall(proxy, c.method, large);
            const double ratio = largeSeconds / smallSeconds;
            const bool linear = ratio <= 20;
            std::printf("%s: %d in %.1f ms, %d in %.1f ms, ratio %.1f (linear: near 10, quadratic: 100) %s\n", c.what,
                        n, smallSeconds * 1e3, 10 * n, largeSeconds * 1e3, ratio, linear ? "ok" : "NOT LINEAR");
        }
    }
    return 0;
}

// What the data benchmarks share: a temporary instance for one run, the data host on loopback
// with a client proxy to it, and the header of a request document.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "dataservice/host/DataHost.h"
#include "platform/xml/XMLDoc.h"
#include "tests/transport/Loopback.h"

namespace benchref {

// A SQL Server instance folder of the run's own (MW_SQL_ROOT points at it), removed at the end.
// TMPDIR is cleared, so that transfer files go where a server's go by default.
class TBenchInstance {
public:
    explicit TBenchInstance(const std::string& tag)
        : root_(std::filesystem::temp_directory_path() / ("mw-" + tag + "-" + std::to_string(::getpid())))
    {
        std::filesystem::create_directories(root_ / "instance");
        ::setenv("MW_SQL_ROOT", (root_ / "instance").c_str(), 1);
        ::unsetenv("TMPDIR");
    }
    ~TBenchInstance()
    {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    TBenchInstance(const TBenchInstance&) = delete;
    TBenchInstance& operator=(const TBenchInstance&) = delete;

private:
    std::filesystem::path root_;
};

// The data host on a free loopback port and a client proxy connected to it.
struct TBenchHost {
    TBenchHost()
    {
        host.Start(port);
        channel.SetAddress("127.0.0.1");
        channel.SetPort(port);
        proxy.SetChannel(&channel);
        channel.Open();
    }
    ~TBenchHost()
    {
        channel.Close();
        host.Stop();
    }
    TBenchHost(const TBenchHost&) = delete;
    TBenchHost& operator=(const TBenchHost&) = delete;

    TDataHost host;
    int port = loopback::FreePort();
    TClientChannel channel;
    TClientProxy proxy;
};

// The request element with the seven header attributes: token 0, the host's own login.
inline vcl::TXMLNode RequestHeader(vcl::TXMLDocument& doc, const std::string& database,
                                   const std::string& commandTimeout = "30")
{
    vcl::TXMLNode root = doc.AddChild("request");
    for (auto [name, value] : {std::pair<const char*, std::string>{"token", "0"}, {"server", ""}, {"user", ""},
                               {"password", ""}, {"database", database}, {"commandtimeout", commandTimeout},
                               {"connectiontimeout", "15"}})
        root.SetAttribute(name, value);
    return root;
}

}  // namespace benchref

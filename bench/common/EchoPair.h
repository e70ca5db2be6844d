// The transport's own reference for the call benchmarks: a server channel and request adapter
// of this process whose method "Echo" answers every body unchanged, and client connections to
// it on loopback, each with its proxy.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/transport/Loopback.h"
#include "transport/TcpChannel.h"

namespace benchref {

struct TEchoPair {
    explicit TEchoPair(int connections)
    {
        server.SetPort(port);
        adapter.SetChannel(&server);
        adapter.RegisterMethod("Echo", [](const std::string&, const std::string& body, std::string& out) { out = body; });
        server.SetActive(true);
        for (int i = 0; i < connections; ++i) {
            auto channel = std::make_unique<TClientChannel>();
            channel->SetAddress("127.0.0.1");
            channel->SetPort(port);
            auto proxy = std::make_unique<TClientProxy>();
            proxy->SetChannel(channel.get());
            channel->Open();
            channels.push_back(std::move(channel));
            proxies.push_back(std::move(proxy));
        }
    }
    ~TEchoPair()
    {
        proxies.clear();
        channels.clear();
    }
    TEchoPair(const TEchoPair&) = delete;
    TEchoPair& operator=(const TEchoPair&) = delete;

    int port = loopback::FreePort();
    TServerChannel server;
    TRequestAdapter adapter;
    std::vector<std::unique_ptr<TClientChannel>> channels;
    std::vector<std::unique_ptr<TClientProxy>> proxies;
};

}  // namespace benchref

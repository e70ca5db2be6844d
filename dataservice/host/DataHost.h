// A headless data server: the transport's server channel and request adapter with the data
// service and its connection pool, wired as the server program wires them, without a window.
#pragma once

#include <memory>
#include <string>

#include "dataservice/webdb.h"
#include "transport/TcpChannel.h"

class TDataHost {
public:
    // The pool's defaults are the server program's: database "master", the local instance's
    // "sa" login with the given password.
    explicit TDataHost(const std::string& saPassword = {});
    ~TDataHost();

    // Listens on port; raises the transport's text when it cannot.
    void Start(int port);
    // Ends every connection, then empties the pool.
    void Stop();

    TServerChannel& Channel() { return *channel_; }
    TRequestAdapter& Adapter() { return *adapter_; }
    TDataService& Service() { return *service_; }
    TConnectionPool& Pool() { return *pool_; }

private:
    vcl::TComponent owner_;
    TServerChannel* channel_;
    TRequestAdapter* adapter_;
    TConnectionPool* pool_;
    TDataService* service_;
};

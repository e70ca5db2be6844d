#include "dataservice/host/DataHost.h"

TDataHost::TDataHost(const std::string& saPassword)
    : channel_(new TServerChannel(&owner_)),
      adapter_(new TRequestAdapter(&owner_)),
      pool_(new TConnectionPool(&owner_)),
      service_(new TDataService(&owner_))
{
    adapter_->SetChannel(channel_);
    // A connection past the bounds learns why, in its call's own layout.
    channel_->OnRefusal = [](const std::string& method, const std::string&) {
        return TDataService::FaultFor(method, TextTooManyConnections).value_or(FaultBody(TextTooManyConnections));
    };
    service_->SetConnectionPool(pool_);
    service_->SetAdapter(adapter_);
    pool_->Database = "master";
    pool_->Server = "(local)";
    pool_->User = "sa";
    pool_->Password = saPassword;
}

TDataHost::~TDataHost()
{
    Stop();
    // The adapter goes first: it waits for the calls still running, which use the service and
    // the pool. No wait of the pool answers through it any more.
    service_->EndDeferredReplies();
    delete adapter_;
}

void TDataHost::Start(int port)
{
    channel_->SetPort(port);
    channel_->SetActive(true);
}

void TDataHost::Stop()
{
    channel_->SetActive(false);
    pool_->Clear();
}

// The one table of the remote-data methods: each method's name, its handler in the data
// service, how its calls meet the adapter's bound, the key that orders its calls, the form of
// its request header and the layout of its replies. Whoever needs one of these reads it here:
// the service's registration on its adapter, its dispatch, its reading of each request's header
// (each handler's frame), its fault replies (FaultFor, the admission check, each handler's
// frame) and the client components, which send each call under its name with its header in its
// form and read its reply in its layout.
#pragma once

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>

#include "dataservice/RemoteData.h"
#include "dataservice/webdb.h"
#include "transport/RequestAdapter.h"

// One remote method.
struct TRemoteMethod {
    // Answers one call: its own row, the request text in, the reply text out, on the call's
    // worker thread.
    using THandler = void (TDataService::*)(const TRemoteMethod& method, const std::string& request,
                                            std::string& reply);

    std::string_view name;  // the call's method name, compared byte for byte
    THandler handler;
    // Immediate for the ends of a transaction, which free the calls waiting for its locks: they
    // never wait in line behind those calls.
    TCallPriority priority;
    // The calls of one transaction (one connection's calls under one token) start one at a
    // time in the order they came, whatever their method.
    TCallOrder order;
    // The ends of a transaction send only its token and the server: the transaction's member
    // already holds everything else.
    THeaderForm header;
    TReplyLayout layout;  // of its success and fault replies alike
};

// The ten methods, in the order they are registered. Constant: any thread may read it.
inline constexpr TRemoteMethod RemoteMethods[] = {
    // name            handler                          priority                  order             header                       layout
    {"OpenConnection", &TDataService::DoOpenConnection, TCallPriority::Bounded,   &RequestOrderKey, THeaderForm::Full,           TReplyLayout::LengthPrefixed},
    {"BeginTrans",     &TDataService::DoBeginTrans,     TCallPriority::Bounded,   &RequestOrderKey, THeaderForm::Full,           TReplyLayout::LengthPrefixed},
    {"CommitTrans",    &TDataService::DoCommitTrans,    TCallPriority::Immediate, &RequestOrderKey, THeaderForm::TokenAndServer, TReplyLayout::LengthPrefixed},
    {"RollbackTrans",  &TDataService::DoRollbackTrans,  TCallPriority::Immediate, &RequestOrderKey, THeaderForm::TokenAndServer, TReplyLayout::LengthPrefixed},
    {"DataQuery",      &TDataService::DoDataQuery,      TCallPriority::Bounded,   &RequestOrderKey, THeaderForm::Full,           TReplyLayout::LengthPrefixed},
    {"DataUpdate",     &TDataService::DoDataUpdate,     TCallPriority::Bounded,   &RequestOrderKey, THeaderForm::Full,           TReplyLayout::Plain},
    {"ExecSQL",        &TDataService::DoExecSQL,        TCallPriority::Bounded,   &RequestOrderKey, THeaderForm::Full,           TReplyLayout::Plain},
    {"BatchExec",      &TDataService::DoBatchExec,      TCallPriority::Bounded,   &RequestOrderKey, THeaderForm::Full,           TReplyLayout::LengthPrefixed},
    {"ExecProc",       &TDataService::DoExecProc,       TCallPriority::Bounded,   &RequestOrderKey, THeaderForm::Full,           TReplyLayout::Plain},
    {"StoredProcOpen", &TDataService::DoStoredProcOpen, TCallPriority::Bounded,   &RequestOrderKey, THeaderForm::Full,           TReplyLayout::Plain},
};

// The position of a name in RemoteMethods, compared byte for byte; the table's size for any
// other name. (Positions rather than pointers: the undefined-behaviour sanitizer's build
// cannot compare a pointer with null while compiling.)
constexpr size_t RemoteMethodIndex(std::string_view name)
{
    size_t index = 0;
    while (index < std::size(RemoteMethods) && RemoteMethods[index].name != name) ++index;
    return index;
}

// Each name once: the adapter keeps one handler a name.
static_assert([] {
    for (size_t index = 0; index < std::size(RemoteMethods); ++index)
        if (RemoteMethodIndex(RemoteMethods[index].name) != index) return false;
    return true;
}());

// The method of a name, compared byte for byte; null for any other name.
constexpr const TRemoteMethod* FindRemoteMethod(std::string_view name)
{
    const size_t index = RemoteMethodIndex(name);
    return index < std::size(RemoteMethods) ? &RemoteMethods[index] : nullptr;
}

// The method a name in code names, found while compiling: a name the table lacks does not
// compile.
consteval const TRemoteMethod& RemoteMethod(std::string_view name)
{
    const size_t index = RemoteMethodIndex(name);
    if (index == std::size(RemoteMethods)) throw "not a remote method";
    return RemoteMethods[index];
}

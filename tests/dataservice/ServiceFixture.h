// A data host on loopback over a temporary SQL Server instance, a client proxy to call it, and
// request documents built as the client components write them.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "dataservice/RemoteMethods.h"
#include "dataservice/host/DataHost.h"
#include "platform/db/ADODB.h"
#include "platform/core/Windows.h"
#include "platform/xml/XMLDoc.h"
#include "tests/transport/Loopback.h"
#include "transport/TcpChannel.h"

namespace servicetest {

// A request document: "request" with the seven header attributes.
class Request {
public:
    explicit Request(int32_t token = 0, const std::string& database = "shop", const std::string& server = "")
    {
        root_ = doc_.AddChild("request");
        root_.SetAttribute("token", std::to_string(token));
        root_.SetAttribute("server", server);
        root_.SetAttribute("user", "");
        root_.SetAttribute("password", "");
        root_.SetAttribute("database", database);
        root_.SetAttribute("commandtimeout", "30");
        root_.SetAttribute("connectiontimeout", "15");
    }
    vcl::TXMLNode Root() { return root_; }
    // A "datatable" item with the given attributes, in order.
    vcl::TXMLNode Item(std::initializer_list<std::pair<const char*, std::string>> attributes)
    {
        vcl::TXMLNode item = root_.AddChild("datatable");
        for (const auto& [name, value] : attributes) item.SetAttribute(name, value);
        return item;
    }
    static void Param(vcl::TXMLNode parent, const std::string& name, int datatype, int direction, int size,
                      const std::string& value)
    {
        vcl::TXMLNode p = parent.AddChild("parameter");
        p.SetAttribute("name", name);
        p.SetAttribute("datatype", std::to_string(datatype));
        p.SetAttribute("direction", std::to_string(direction));
        p.SetAttribute("size", std::to_string(size));
        p.SetAttribute("value", value);
    }
    std::string Text() const { return doc_.XML(); }

private:
    vcl::TXMLDocument doc_;
    vcl::TXMLNode root_;
};

// A length-prefixed reply cut into its XML and its payload.
struct Prefixed {
    uint32_t length = 0;
    std::string xml;
    std::string payload;
};

inline Prefixed SplitPrefixed(const std::string& reply)
{
    Prefixed p;
    if (reply.size() < 4) return p;
    for (int i = 0; i < 4; ++i) p.length |= uint32_t(static_cast<unsigned char>(reply[static_cast<size_t>(i)])) << (8 * i);
    p.xml = reply.substr(4, p.length);
    p.payload = reply.size() > 4 + p.length ? reply.substr(4 + p.length) : std::string();
    return p;
}

// The "message" of a fault document, or "" when the text is not a fault.
inline std::string FaultOf(const std::string& xml)
{
    vcl::TXMLDocument doc;
    doc.LoadFromXML(xml);
    vcl::TXMLNode root = doc.ChildNodes().First();
    return root.NodeName() == "fault" ? root.AttributeText("message") : std::string();
}

// The token of a "BeginTrans" reply.
inline int32_t TokenOf(const std::string& reply)
{
    vcl::TXMLDocument doc;
    doc.LoadFromXML(SplitPrefixed(reply).xml);
    return vcl::StrToInt(doc.DocumentElement().AttributeText("token"));
}

// A "CommitTrans" or "RollbackTrans" request: token and server only.
inline std::string TokenOnly(int32_t token, const std::string& server = "")
{
    vcl::TXMLDocument doc;
    vcl::TXMLNode root = doc.AddChild("request");
    root.SetAttribute("token", std::to_string(token));
    root.SetAttribute("server", server);
    return doc.XML();
}

// Another client of the host, with a connection of its own.
using OtherClient = loopback::Client;

// Sends one call per request, each on a thread of its own, all at once: each from a client
// connection of its own, or all over one proxy's connection.
class ParallelCalls {
public:
    ParallelCalls(int port, const std::string& method, const std::vector<std::string>& requests)
        : faults_(requests.size())
    {
        for (size_t i = 0; i < requests.size(); ++i) {
            threads_.emplace_back([this, port, method, request = requests[i], i] {
                OtherClient client(port);
                faults_[i] = faultOf(method, client.proxy.Invoke(method, request));
            });
        }
    }
    ParallelCalls(TClientProxy& proxy, const std::string& method, const std::vector<std::string>& requests)
        : faults_(requests.size())
    {
        for (size_t i = 0; i < requests.size(); ++i) {
            threads_.emplace_back([this, &proxy, method, request = requests[i], i] {
                faults_[i] = faultOf(method, proxy.Invoke(method, request));
            });
        }
    }
    ~ParallelCalls() { join(); }
    ParallelCalls(const ParallelCalls&) = delete;
    ParallelCalls& operator=(const ParallelCalls&) = delete;

    // Waits for every reply; the fault message of each ("" for success), in request order.
    std::vector<std::string> Faults()
    {
        join();
        return faults_;
    }

private:
    static std::string faultOf(const std::string& method, const std::string& reply)
    {
        const bool prefixed = method == "DataQuery" || method == "BatchExec" || method == "OpenConnection" || method.ends_with("Trans");
        return FaultOf(prefixed ? SplitPrefixed(reply).xml : reply);
    }
    void join()
    {
        for (auto& t : threads_)
            if (t.joinable()) t.join();
    }

    std::vector<std::string> faults_;
    std::vector<std::thread> threads_;
};

// One call from a client socket bound to a local address of its own (127.0.0.2 stands for
// another computer); the reply body, or "" when none comes within 30 s.
inline std::string CallFrom(const char* localAddress, int port, const std::string& method, const std::string& body)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, localAddress, &local.sin_addr);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<uint16_t>(port));
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval tv{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string reply;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
        ::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) == 0) {
        const std::string frame = loopback::Frame(BuildCallMessage(method, 1, 0, body));
        ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
        auto readAll = [fd](size_t n) {
            std::string out(n, '\0');
            for (size_t got = 0; got < n;) {
                const ssize_t r = ::recv(fd, out.data() + got, n - got, 0);
                if (r <= 0) return std::string();
                got += static_cast<size_t>(r);
            }
            return out;
        };
        const std::string header = readAll(FrameHeaderSize);
        if (header.size() == FrameHeaderSize) {
            uint32_t length = 0;
            for (int i = 0; i < 4; ++i) length |= uint32_t(static_cast<unsigned char>(header[4 + i])) << (8 * i);
            const std::string message = readAll(length);
            size_t offset = 0;
            if (!message.empty()) {
                ReadCallHeader(message.data(), message.size(), offset);
                reply = message.substr(offset);
            }
        }
    }
    ::close(fd);
    return reply;
}

// What the process holds now: open descriptors and resident memory in KiB.
inline size_t OpenDescriptors()
{
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}
inline long ResidentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

// The "$Y$" files in the temp folder.
inline std::vector<std::string> TransferFiles()
{
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(win::GetTempPath()))
        if (entry.path().filename().string().rfind("$Y$", 0) == 0) files.push_back(entry.path().string());
    return files;
}

// Every test gets its own instance folder and temp folder, a host on a free port and a client.
class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        static const std::filesystem::path base = std::filesystem::temp_directory_path();
        root_ = base / ("mw-service-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
        std::filesystem::create_directories(root_ / "instance");
        std::filesystem::create_directories(root_ / "tmp");
        ::setenv("MW_SQL_ROOT", (root_ / "instance").c_str(), 1);
        ::setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
        host_ = std::make_unique<TDataHost>();
        port_ = loopback::FreePort();
        host_->Start(port_);
        channel_.SetAddress("127.0.0.1");
        channel_.SetPort(port_);
        proxy_.SetChannel(&channel_);
        channel_.Open();
        vcl::TADOConnection admin;
        admin.SetConnectionString("Provider=SQLOLEDB.1;Password=;User ID=sa;Initial Catalog=master;Data Source=(local)");
        admin.Open();
        admin.Execute("create database shop");
    }
    void TearDown() override
    {
        channel_.Close();
        host_.reset();
        ::unsetenv("TMPDIR");
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    std::string Call(const std::string& method, const std::string& body) { return proxy_.Invoke(method, body); }

    // Table Big of rows a little over 200 bytes each, filled in one request.
    void FillBig(int rows)
    {
        Exec("create table Big (ID int primary key, Text varchar(200))");
        Request fill;
        for (int i = 0; i < rows; ++i)
            fill.Item({{"enablebcd", "false"},
                       {"sql", "insert into Big values (" + std::to_string(i) + ", '" + std::string(200, 'b') + "')"}});
        ASSERT_EQ(FaultOf(Call("ExecSQL", fill.Text())), "");
    }

    // From now on counts the calls of a bounded method that reached the data service.
    std::atomic<int>& CountCalls(const std::string& method)
    {
        auto& counter = *counters_.emplace_back(std::make_unique<std::atomic<int>>(0));
        TDataService& service = host_->Service();
        host_->Adapter().UnregisterMethod(method);
        // Registered as the service registers it: a transaction's calls run one at a time.
        const TRemoteMethod* registered = FindRemoteMethod(method);
        host_->Adapter().RegisterMethod(
            method,
            TRequestEvent([&counter, &service](const std::string& name, const std::string& request, std::string& reply) {
                ++counter;
                service.OnRequest(name, request, reply);
            }),
            registered->priority, registered->order);
        return counter;
    }

    // Runs statements through "ExecSQL" with token 0 in database "shop".
    void Exec(const std::string& sql)
    {
        Request r;
        r.Item({{"enablebcd", "false"}, {"sql", sql}});
        const std::string reply = Call("ExecSQL", r.Text());
        ASSERT_EQ(FaultOf(reply), "") << sql;
    }

    std::filesystem::path root_;
    std::vector<std::unique_ptr<std::atomic<int>>> counters_;
    std::unique_ptr<TDataHost> host_;
    int port_ = 0;
    TClientChannel channel_;
    TClientProxy proxy_;
    // The first column of the first row of a statement opened with "DataQuery".
    std::string Scalar(const std::string& sql, int32_t token = 0)
    {
        Request r(token);
        r.Item({{"sql", sql}, {"enablebcd", "false"}, {"writeunknown", "false"}});
        const Prefixed reply = SplitPrefixed(Call("DataQuery", r.Text()));
        if (!FaultOf(reply.xml).empty()) return "fault: " + FaultOf(reply.xml);
        const std::string file = (root_ / "scalar.bin").string();
        vcl::WriteFileBytes(file, reply.payload);
        vcl::TADODataSet dataset;
        dataset.LoadFromFile(file);
        return dataset.IsEmpty() ? std::string() : dataset.Fields()[0]->AsString();
    }

    static inline int counter_ = 0;
};

}  // namespace servicetest

// The server program in the test process: a program folder, SQL Server instance, registry and
// message bus of the test's own, the main form as the program builds it, clients on loopback
// that speak the session methods, and dialogs answered by a script.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QString>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/db/ADODB.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Forms.h"
#include "platform/win/Registry.h"
#include "platform/xml/Base64.h"
#include "platform/xml/XMLDoc.h"
#include "server/Commandinfo.h"
#include "settings/SharedSettings.h"
#include "server/Serverform.h"
#include "server/Serverpublic.h"
#include "tests/transport/Loopback.h"
#include "transport/TcpChannel.h"

#ifndef MW_BIN_DIR
#error "MW_BIN_DIR names the build's program folder"
#endif

// Readable failure messages for Qt strings.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace servertest {

// Whether text has the shape of pattern: "9" stands for a decimal digit, "H" for an upper-case
// hexadecimal digit, any other character for itself.
inline bool HasShape(std::string_view text, std::string_view pattern)
{
    if (text.size() != pattern.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool fits = pattern[i] == '9'   ? c >= '0' && c <= '9'
                          : pattern[i] == 'H' ? (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')
                                              : c == pattern[i];
        if (!fits) return false;
    }
    return true;
}
inline constexpr std::string_view TimeShape = "9999-99-99 99:99:99";
inline constexpr std::string_view GuidShape = "HHHHHHHH-HHHH-HHHH-HHHH-HHHHHHHHHHHH";

inline std::string ReadFile(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The folders and settings of one test, each pointed at by its environment variable for the
// life of the object: MW_HOME (a program folder with the build's templates, and Sealkit when
// asked for), MW_SQL_ROOT, MW_REGISTRY_DIR, XDG_RUNTIME_DIR, TMPDIR and MW_JOURNAL.
class TServerEnvironment {
public:
    explicit TServerEnvironment(bool withSealkit = true)
    {
        // A fresh name each time: a folder an earlier, killed run left behind is never reused.
        std::string pattern = (std::filesystem::temp_directory_path() / "mw-server-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        root_ = pattern;
        for (const char* folder : {"home", "sql", "registry", "runtime", "tmp"})
            std::filesystem::create_directories(root_ / folder);
        ::chmod((root_ / "runtime").c_str(), 0700);
        std::filesystem::create_directory_symlink(std::filesystem::path(MW_BIN_DIR) / "Template", Home() / "Template");
        if (withSealkit) AddSealkit();
        set("MW_HOME", Home());
        set("MW_SQL_ROOT", root_ / "sql");
        set("MW_REGISTRY_DIR", root_ / "registry");
        set("XDG_RUNTIME_DIR", root_ / "runtime");
        set("TMPDIR", root_ / "tmp");
        set("MW_JOURNAL", Journal());
        set("MW_CATALOGUE_PAUSE_MS", "0");
    }
    ~TServerEnvironment()
    {
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    TServerEnvironment(const TServerEnvironment&) = delete;
    TServerEnvironment& operator=(const TServerEnvironment&) = delete;

    std::filesystem::path Root() const { return root_; }
    std::filesystem::path Home() const { return root_ / "home"; }
    std::filesystem::path Journal() const { return root_ / "journal.txt"; }
    void AddSealkit()
    {
        std::filesystem::create_symlink(std::filesystem::path(MW_BIN_DIR) / "libSealkit.so", Home() / "libSealkit.so");
    }
    // The variables of this environment as "NAME=value" texts (for a process of its own).
    std::vector<std::string> Variables() const
    {
        std::vector<std::string> out;
        for (const auto& [name, value] : saved_) out.push_back(name + "=" + std::getenv(name.c_str()));
        return out;
    }

private:
    void set(const std::string& name, const std::filesystem::path& value)
    {
        const char* old = std::getenv(name.c_str());
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name.c_str(), value.c_str(), 1);
    }

    std::filesystem::path root_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A registry string value under HKLM (or another root).
inline void WriteRegistryString(const std::string& key, const std::string& name, const std::string& value,
                                win::HKEY root = win::HKEY_LOCAL_MACHINE)
{
    vcl::TRegistry registry;
    registry.SetRootKey(root);
    registry.OpenKey(key, true);
    registry.WriteString(name, value);
}

inline std::optional<std::string> ReadRegistryString(const std::string& key, const std::string& name,
                                                     win::HKEY root = win::HKEY_LOCAL_MACHINE)
{
    vcl::TRegistry registry;
    registry.SetRootKey(root);
    if (!registry.OpenKey(key, false) || !registry.ValueExists(name)) return std::nullopt;
    return registry.ReadString(name);
}

// A value stored scrambled, as the server stores the SQL login and the Internet password.
inline void StoreScrambledValue(const std::string& name, const std::string& text)
{
    vcl::TRegistry registry;
    registry.SetRootKey(win::HKEY_LOCAL_MACHINE);
    registry.OpenKey("SOFTWARE\\Merrowline", true);
    const std::string bytes = sharedsettings::ScrambleBytes(text);
    registry.WriteBinaryData(name, bytes.data(), static_cast<int>(bytes.size()));
}

// A connection of the sa login to a database of the test's instance (opened).
inline std::unique_ptr<vcl::TADOConnection> OpenDatabase(const std::string& database)
{
    auto connection = std::make_unique<vcl::TADOConnection>();
    connection->SetConnectionString("Provider=SQLOLEDB.1;User ID=sa;Initial Catalog=" + database + ";Data Source=(local)");
    connection->Open();
    return connection;
}

// The catalogue's name on the SQL Server.
inline const std::string CatalogueName = "MW103N_MWACCSET";

// A remote-data request on a database with one "datatable" item of the given attributes.
inline std::string DataRequest(const std::string& database, std::initializer_list<std::pair<const char*, std::string>> item,
                               int32_t token = 0)
{
    vcl::TXMLDocument doc;
    vcl::TXMLNode root = doc.AddChild("request");
    for (auto [name, value] : {std::pair<const char*, std::string>{"token", std::to_string(token)}, {"server", ""},
                               {"user", ""}, {"password", ""}, {"database", database}, {"commandtimeout", "60"},
                               {"connectiontimeout", "15"}})
        root.SetAttribute(name, value);
    if (item.size() > 0) {
        vcl::TXMLNode node = root.AddChild("datatable");
        for (const auto& [name, value] : item) node.SetAttribute(name, value);
    }
    return doc.XML();
}

// The token of a "BeginTrans" reply.
inline int32_t TokenOf(const std::string& reply)
{
    vcl::TXMLDocument doc;
    doc.LoadFromXML(reply.substr(4));
    return vcl::StrToInt(doc.DocumentElement().AttributeText("token"));
}

// The first column of every row of a statement, each followed by ";".
inline std::string FirstColumn(vcl::TADOConnection& connection, const std::string& sql)
{
    vcl::TADOQuery query;
    query.SetConnection(&connection);
    query.SQL().SetText(sql);
    query.Open();
    std::string values;
    for (; !query.Eof(); query.Next()) values += query.Fields()[0]->AsString() + ";";
    return values;
}

inline void WritePort(int port) { WriteRegistryString("Software\\Merrowline\\MWNova\\net", "ServerPort", std::to_string(port)); }

// The fields of an "accept" request; each test changes what it needs.
struct TAcceptRequest {
    std::string ComputerName = "POS-01";
    std::string UserName = "cashier";
    std::string IsWEBClient = "False";
    std::string WebCardNo;
    std::string IsPosClient = "True";
    std::string IsOneUser = "T";
    std::string ClientGUID = "{11111111-2222-3333-4444-555555555555}";
    std::string ProductID = "103";
    std::string WebPwd;

    std::string Text() const
    {
        std::string text;
        for (const auto& [name, value] : std::initializer_list<std::pair<const char*, const std::string*>>{
                 {"ComputerName", &ComputerName}, {"UserName", &UserName}, {"IsWEBClient", &IsWEBClient},
                 {"WebCardNo", &WebCardNo}, {"IsPosClient", &IsPosClient}, {"IsOneUser", &IsOneUser},
                 {"ClientGUID", &ClientGUID}, {"ProductID", &ProductID}, {"WebPwd", &WebPwd}})
            text += std::string(name) + "=" + *value + "\r\n";
        return text;
    }
    static TAcceptRequest Internet(const std::string& password, const std::string& card = "C-1")
    {
        TAcceptRequest r;
        r.IsWEBClient = "True";
        r.IsPosClient = "False";
        r.IsOneUser = "F";
        r.WebCardNo = card;
        r.WebPwd = password;
        return r;
    }
};

// A client of the server on loopback: calls session and data methods, records push messages.
class TSessionClient {
public:
    explicit TSessionClient(int port)
    {
        channel_.SetAddress("127.0.0.1");
        channel_.SetPort(port);
        proxy_.SetChannel(&channel_);
        proxy_.OnMessage = [this](const std::string& method, const std::string& body) { record(method, body); };
        proxy_.OnProxyClose = [this](TCustomTcpSocket*, bool&) { record(Closed, {}); };
        channel_.Open();
    }
    TSessionClient(const TSessionClient&) = delete;
    TSessionClient& operator=(const TSessionClient&) = delete;

    // Raises the transport's "超时错误" when the reply has not come within ms.
    std::string Call(const std::string& method, const std::string& body = {}, int ms = 20000)
    {
        return proxy_.Invoke(method, body, ms);
    }
    std::string Accept(const TAcceptRequest& request) { return Call("accept", request.Text()); }
    // Sends a call without waiting for its reply.
    void Send(const std::string& method, const std::string& body = {}) { proxy_.Invoke(method, body, 0); }
    void Close() { channel_.Close(); }
    bool Active() { return channel_.Active(); }

    // Waits (a guard against a hang, not a timing) for a push message of that method; its body.
    std::optional<std::string> WaitForPush(const std::string& method, int ms = 60000)
    {
        std::unique_lock guard(lock_);
        std::optional<std::string> body;
        arrived_.wait_for(guard, std::chrono::milliseconds(ms), [&] {
            for (const auto& [m, b] : pushes_)
                if (m == method) body = b;
            return body.has_value();
        });
        return body;
    }
    // The push messages in order of arrival, and Closed where the connection ended.
    std::vector<std::pair<std::string, std::string>> Pushes()
    {
        std::lock_guard guard(lock_);
        return pushes_;
    }
    static constexpr const char* Closed = "<closed>";

private:
    void record(const std::string& method, const std::string& body)
    {
        std::lock_guard guard(lock_);
        pushes_.emplace_back(method, body);
        arrived_.notify_all();
    }

    // The record outlives the proxy and the channel, whose threads write to it.
    std::mutex lock_;
    std::condition_variable arrived_;
    std::vector<std::pair<std::string, std::string>> pushes_;
    TClientChannel channel_;
    TClientProxy proxy_;
};

// The reply of an Internet client's "accept", read back: base64, then every byte XOR the web
// key's first character.
inline std::string Unscramble(const std::string& reply, const std::string& webKey)
{
    std::string bytes = vcl::DecodeString(reply);
    for (char& c : bytes) c = static_cast<char>(c ^ webKey.at(0));
    return bytes;
}

// A dialog the script met.
struct TSeenDialog {
    QString Caption;
    QString Text;
    unsigned Flags = 0;
};

// Every test: an environment, a free port stored as the server's, the server's globals fresh,
// and dialogs answered by the script (message boxes with Yes or OK unless a test says
// otherwise); the main form made by StartServer and freed afterwards.
class ServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        env_ = std::make_unique<TServerEnvironment>(WithSealkit());
        InitServerGlobals();
        port_ = loopback::FreePort();
        WritePort(port_);
        vcl::TDialogScript::Reset();
        vcl::TDialogScript::SetResponder([this](const vcl::TDialogRequest& request) {
            dialogs_.push_back({request.Caption, request.Text, request.Flags});
            vcl::TDialogAnswer answer;
            if (request.Kind == vcl::TDialogKind::Form) {
                if (formAnswer_) return formAnswer_(request);
                answer.Result = vcl::mrCancel;
                return answer;
            }
            const auto it = answers_.find(request.Caption);
            const bool yesNo = (request.Flags & 0xF) == win::MB_YESNO;
            answer.Result = it != answers_.end() ? it->second : yesNo ? win::IDYES : win::IDOK;
            return answer;
        });
    }
    void TearDown() override
    {
        StopServer();
        vcl::TDialogScript::Reset();
        env_.reset();
    }

    virtual bool WithSealkit() const { return true; }

    // Makes the main form as the program does (its constructor starts the server).
    void StartServer()
    {
        vcl::Application->ClearTerminated();
        server_ = vcl::Application->CreateForm<TMwServerForm>();
        QApplication::processEvents();
    }
    void StopServer()
    {
        if (!server_) return;
        vcl::Free(server_);
        server_ = nullptr;
        vcl::Application->SetMainForm(nullptr);
        QApplication::processEvents();
        vcl::Application->ClearTerminated();
    }
    // Handles what the event loop has waiting (posted counter refreshes) until cond holds.
    bool Settle(const std::function<bool()>& cond, int ms = 60000)
    {
        return loopback::WaitUntil(
            [&] {
                QApplication::processEvents();
                return cond();
            },
            ms);
    }
    // Dialogs met whose text starts with prefix.
    int DialogsWith(const QString& prefix) const
    {
        int n = 0;
        for (const TSeenDialog& d : dialogs_) n += d.Text.startsWith(prefix) ? 1 : 0;
        return n;
    }
    std::string Label(vcl::TControl* label) const { return label->Caption().toStdString(); }

    // The Login rows of the catalogue, in LogID order: "LogID|GUID|AccountUser|IsActive|LoginTime|LogoutTime".
    std::vector<std::string> LoginRows()
    {
        std::unique_ptr<vcl::TADOConnection> catalogue = OpenDatabase(CatalogueName);
        vcl::TADOQuery query;
        query.SetConnection(catalogue.get());
        query.SQL().SetText("select LogID, GUID, AccountUser, IsActive, LoginTime, LogoutTime from Login order by LogID");
        query.Open();
        std::vector<std::string> rows;
        for (; !query.Eof(); query.Next()) {
            std::string row;
            for (int i = 0; i < 6; ++i) row += (i ? "|" : "") + query.Fields()[i]->AsString();
            rows.push_back(row);
        }
        return rows;
    }

    std::unique_ptr<TServerEnvironment> env_;
    int port_ = 0;
    TMwServerForm* server_ = nullptr;
    std::vector<TSeenDialog> dialogs_;
    std::map<QString, int> answers_;  // caption -> button
    std::function<vcl::TDialogAnswer(const vcl::TDialogRequest&)> formAnswer_;
};

}  // namespace servertest

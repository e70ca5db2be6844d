// The data host on loopback over a temporary instance (the service tests' fixture), a client
// connection on its proxy, database "shop" with a table of goods, and ways to watch or script
// what one remote method of the real service receives and answers.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "dataclient/webdb.h"
#include "tests/dataservice/ServiceFixture.h"

namespace clienttest {

class ClientTest : public servicetest::ServiceTest {
protected:
    void SetUp() override
    {
        ServiceTest::SetUp();
        Exec("create table Goods (ID int primary key, Name varchar(20), Qty int)");
        Exec("insert into Goods values (1, 'ink', 5)");
        Exec("insert into Goods values (2, 'pen', 12)");
        Exec("insert into Goods values (3, 'pad', 8)");
        Exec("insert into Goods values (4, 'cap', 1)");
        connection_.SetProxy(&proxy_);
        connection_.SetDatabase("shop");
    }

    // The requests a method received since it was watched, in order.
    std::vector<std::string> Requests(const std::string& method)
    {
        std::lock_guard guard(lock_);
        std::vector<std::string> found;
        for (const auto& [m, body] : requests_)
            if (m == method) found.push_back(body);
        return found;
    }

    // Replaces the service's handler of a method: edit sees the request and the reply the
    // real service gave (empty when forward is false) and may change the reply.
    void Script(const std::string& method, std::function<void(const std::string& request, std::string& reply)> edit,
                bool forward = true)
    {
        TDataService& service = host_->Service();
        host_->Adapter().UnregisterMethod(method);
        // The ends of a transaction keep running at once, as the service registers them.
        const TRemoteMethod* registered = FindRemoteMethod(method);
        host_->Adapter().RegisterMethod(
            method,
            TRequestEvent([this, &service, edit, forward](const std::string& name, const std::string& request,
                                                          std::string& reply) {
                {
                    std::lock_guard guard(lock_);
                    requests_.emplace_back(name, request);
                }
                if (forward) service.OnRequest(name, request, reply);
                if (edit) edit(request, reply);
            }),
            registered->priority);
    }
    void Watch(const std::string& method) { Script(method, nullptr); }
    void Watch(std::initializer_list<const char*> methods)
    {
        for (const char* m : methods) Watch(m);
    }

    // Names of the Goods rows, in ID order, as the server holds them now.
    std::string Stored()
    {
        TClientQuery q;
        q.SetConnection(&connection_);
        q.SQL().SetText("select ID, Name, Qty from Goods order by ID");
        q.Open();
        return Rows(q);
    }

    // "id:name:qty" of every row of an open dataset, joined by spaces.
    static std::string Rows(vcl::TDataSet& d)
    {
        std::string out;
        for (d.First(); !d.Eof(); d.Next()) {
            if (!out.empty()) out += ' ';
            for (int i = 0; i < d.FieldCount(); ++i) out += (i ? ":" : "") + d.Fields()[i]->AsString();
        }
        return out;
    }

    // The message of what f raises, or "" when it raises nothing.
    static std::string ErrorOf(const std::function<void()>& f)
    {
        try {
            f();
        } catch (const std::exception& e) {
            return e.what();
        }
        return {};
    }

    // The attributes of an element, in order, as "name=value".
    static std::vector<std::string> AttributesOf(const vcl::TXMLNode& node)
    {
        std::vector<std::string> out;
        for (pugi::xml_attribute a = node.Native().first_attribute(); a; a = a.next_attribute())
            out.push_back(std::string(a.name()) + "=" + a.value());
        return out;
    }

    TClientConnection connection_;

private:
    std::mutex lock_;
    std::vector<std::pair<std::string, std::string>> requests_;
};

}  // namespace clienttest

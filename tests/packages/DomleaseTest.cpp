// The dynamic-domain client as the server loads it by name, against a responder on loopback
// that stands for the service: what it asks, what it gives back, and that its buffers hold.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/win/Modules.h"
#include "tests/packages/HttpResponder.h"

using httptest::HttpResponder;

namespace {

using RegisterDomainFn = unsigned char (*)(const char*, int, const char*, char*, char*);
using UpdateIPFn = unsigned char (*)(const char*, int, const char*, char*);

// Buffers the size the server passes, inside guard bytes that must stay as they are.
struct Buffers {
    char keyArea[40 + 16];
    char messageArea[255 + 16];
    Buffers()
    {
        std::memset(keyArea, 0x7F, sizeof keyArea);
        std::memset(messageArea, 0x7F, sizeof messageArea);
        std::memset(Key(), 0, 40);
        std::memset(Message(), 0, 255);
    }
    char* Key() { return keyArea + 8; }
    char* Message() { return messageArea + 8; }
    bool GuardsHold() const
    {
        for (const char* area : {keyArea, messageArea}) {
            const size_t size = area == keyArea ? 40 : 255;
            for (size_t i = 0; i < 8; ++i)
                if (area[i] != 0x7F || area[8 + size + i] != 0x7F) return false;
        }
        return true;
    }
};

class Domlease : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("MW_HOME", MW_BIN_DIR, 1);
        library_ = win::LoadLibrary("domlease.dll");
        ASSERT_NE(library_, nullptr) << win::LastModuleError();
        registerDomain_ = reinterpret_cast<RegisterDomainFn>(win::GetProcAddress(library_, "RegisterDomain"));
        updateIP_ = reinterpret_cast<UpdateIPFn>(win::GetProcAddress(library_, "UpdateIP"));
        ASSERT_NE(registerDomain_, nullptr);
        ASSERT_NE(updateIP_, nullptr);
    }
    void TearDown() override
    {
        if (library_) win::FreeLibrary(library_);
        ::unsetenv("MW_HOME");
    }

    win::HMODULE library_ = nullptr;
    RegisterDomainFn registerDomain_ = nullptr;
    UpdateIPFn updateIP_ = nullptr;
};

TEST_F(Domlease, RegisterDomainAsksForTheNameAndGivesTheKey)
{
    struct Case {
        int status;
        std::string body;
        unsigned char result;
        std::string key, message;
    } cases[] = {
        {200, "key=K-7f3a9c\r\n", 1, "K-7f3a9c", ""},                  // granted
        {200, "key=", 1, "", ""},                                       // taken
        {200, "名称含有不允许的字符", 0, "", "名称含有不允许的字符"},  // refused, with the service's text
        {403, "该域名被保留", 0, "", "该域名被保留"},
        {500, "", 0, "", "域名服务返回 HTTP 500"},
        {200, "key=" + std::string(40, 'k'), 0, "", "域名服务返回的密钥过长"},  // no room for it
    };
    for (const Case& c : cases) {
        HttpResponder service([&](const std::string&) { return HttpResponder::Answer{c.status, c.body}; });
        Buffers buffers;
        EXPECT_EQ(registerDomain_("127.0.0.1", service.Port(), "商店 a+b.example", buffers.Key(), buffers.Message()),
                  c.result)
            << c.body;
        EXPECT_EQ(std::string(buffers.Key()), c.key);
        EXPECT_EQ(std::string(buffers.Message()), c.message);
        EXPECT_TRUE(buffers.GuardsHold());
        EXPECT_EQ(service.Requests(),
                  std::vector<std::string>{"GET /register?name=%E5%95%86%E5%BA%97%20a%2Bb.example HTTP/1.0"});
    }
}

TEST_F(Domlease, UpdateIPSendsTheKey)
{
    HttpResponder service([](const std::string& line) {
        return HttpResponder::Answer{200, line.find("key=K%2F1") != std::string::npos ? "ok" : "未知的密钥"};
    });
    Buffers buffers;
    EXPECT_EQ(updateIP_("localhost", service.Port(), "K/1", buffers.Message()), 1);
    EXPECT_EQ(std::string(buffers.Message()), "");
    EXPECT_EQ(updateIP_("localhost", service.Port(), "other", buffers.Message()), 0);
    EXPECT_EQ(std::string(buffers.Message()), "未知的密钥");
    EXPECT_EQ(service.Requests(),
              (std::vector<std::string>{"GET /update?key=K%2F1 HTTP/1.0", "GET /update?key=other HTTP/1.0"}));
    EXPECT_TRUE(buffers.GuardsHold());
}

TEST_F(Domlease, ALongExplanationIsCutWithinItsBufferOnACharacterBoundary)
{
    const std::string text(300, 'x');
    std::string chinese;
    for (int i = 0; i < 120; ++i) chinese += "域";  // 360 bytes
    for (const std::string& body : {text, chinese}) {
        HttpResponder service([&](const std::string&) { return HttpResponder::Answer{400, body}; });
        Buffers buffers;
        EXPECT_EQ(registerDomain_("127.0.0.1", service.Port(), "a", buffers.Key(), buffers.Message()), 0);
        const std::string message = buffers.Message();
        EXPECT_LE(message.size(), 254u);
        EXPECT_EQ(body.compare(0, message.size(), message), 0);
        EXPECT_EQ(message.size() % (body == text ? 1 : 3), 0u) << "no character is cut";
        EXPECT_GE(message.size(), 252u);
        EXPECT_TRUE(buffers.GuardsHold());
    }
}

TEST_F(Domlease, AServiceThatCannotBeReachedOrStallsGivesAReason)
{
    Buffers refused;
    EXPECT_EQ(registerDomain_("127.0.0.1", HttpResponder::ClosedPort(), "a", refused.Key(), refused.Message()), 0);
    EXPECT_NE(std::string(refused.Message()).find("无法连接域名服务 127.0.0.1:"), std::string::npos)
        << refused.Message();

    Buffers unknown;
    EXPECT_EQ(updateIP_("", 7000, "k", unknown.Message()), 0);
    EXPECT_EQ(std::string(unknown.Message()), "未指定域名服务的主机");
    EXPECT_EQ(updateIP_("127.0.0.1", 0, "k", unknown.Message()), 0);
    EXPECT_EQ(std::string(unknown.Message()), "域名服务的端口无效: 0");

    // A service that takes the request and never answers: the call ends at its time limit.
    HttpResponder stalled([](const std::string&) { return HttpResponder::Answer{200, "", true}; });
    Buffers waited;
    EXPECT_EQ(updateIP_("127.0.0.1", stalled.Port(), "k", waited.Message()), 0);
    EXPECT_EQ(std::string(waited.Message()), "域名服务 127.0.0.1:" + std::to_string(stalled.Port()) + " 无应答");
    EXPECT_TRUE(refused.GuardsHold() && unknown.GuardsHold() && waited.GuardsHold());
}

}  // namespace

#include <gtest/gtest.h>

#include <cerrno>

#include "platform/net/WinSock.h"

using namespace win;

TEST(WinSock, ErrnoMapsToTheWinsockCodes)
{
    EXPECT_EQ(WsaErrorFromErrno(EWOULDBLOCK), 10035);
    EXPECT_EQ(WsaErrorFromErrno(ENOTSOCK), 10038);
    EXPECT_EQ(WsaErrorFromErrno(EBADF), 10038);
    EXPECT_EQ(WsaErrorFromErrno(ECONNRESET), 10054);
    EXPECT_EQ(WsaErrorFromErrno(ECONNREFUSED), 10061);
    EXPECT_EQ(WsaErrorFromErrno(EADDRINUSE), 10048);
}

TEST(WinSock, MessagesEndWithALineBreak)
{
    const std::string text = FormatMessage(WSAECONNREFUSED);
    EXPECT_NE(text.find("refused"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    EXPECT_EQ(FormatMessage(WSAHOST_NOT_FOUND), "No such host is known.\r\n");
}

TEST(WinSock, AddressesAndNames)
{
    EXPECT_EQ(inet_addr("127.0.0.1"), htonl(0x7F000001));
    EXPECT_EQ(inet_addr("no.such"), INADDR_NONE_ADDR);
    in_addr a{};
    a.s_addr = htonl(0x0A000102);
    EXPECT_EQ(inet_ntoa(a), "10.0.1.2");
    std::vector<uint32_t> addresses;
    EXPECT_TRUE(gethostbyname("localhost", addresses));
    EXPECT_FALSE(gethostbyname("no-such-host.invalid", addresses));
    EXPECT_EQ(WSAGetLastError(), WSAHOST_NOT_FOUND);
    EXPECT_FALSE(LocalIPv4Addresses().empty());
}

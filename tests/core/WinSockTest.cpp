/*
 * Checks the Winsock-style layer over POSIX sockets: errno values become Winsock codes, and
 * FormatMessage turns codes into texts ending in CR LF. The tables are checked first on fixed
 * codes, then on codes that real loopback sockets leave behind, and last come address conversion
 * and name lookup.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <utility>

#include "platform/net/WinSock.h"

using namespace win;

TEST(WinSock, ErrnoMapsToTheWinsockCodes)
{
    EXPECT_EQ(WsaErrorFromErrno(EWOULDBLOCK), 10035);
    EXPECT_EQ(WsaErrorFromErrno(ENOTSOCK), 10038);
    // A descriptor that is already closed yields EBADF, which shares the code of a handle that is
    // no socket.
    EXPECT_EQ(WsaErrorFromErrno(EBADF), 10038);
    EXPECT_EQ(WsaErrorFromErrno(ECONNRESET), 10054);
    EXPECT_EQ(WsaErrorFromErrno(ECONNREFUSED), 10061);
    EXPECT_EQ(WsaErrorFromErrno(EADDRINUSE), 10048);
}

TEST(WinSock, SystemTextsOfTheErrorsTheSuiteMeetsAreChinese)
{
    const std::pair<int, const char*> cases[] = {
        {WSAECONNREFUSED, "目标计算机拒绝了连接。"},
        {WSAEADDRINUSE, "该地址和端口已被其他程序占用。"},
        {WSAETIMEDOUT, "连接超时：对方在规定时间内没有应答。"},
        {WSAENETUNREACH, "网络不可达，无法到达目标网络。"},
        {WSAEHOSTUNREACH, "目标主机不可达。"},
        {WSAECONNRESET, "连接已被远程主机重置。"},
        {WSAHOST_NOT_FOUND, "找不到该主机名对应的主机。"},
        {5, "拒绝访问：没有进行此操作的权限。"},
        {WSAEACCES, "拒绝访问：没有使用该套接字的权限。"},
        {2, "系统找不到该文件。"},
        {112, "磁盘空间不足。"},
        {ERROR_ALREADY_EXISTS, "该文件已经存在，无法再次创建。"},
    };
    for (auto [code, text] : cases) EXPECT_EQ(FormatMessage(code), std::string(text) + "\r\n") << code;
    // Any other code keeps the C library's English text, ending the same way.
    const std::string other = FormatMessage(WSAEMSGSIZE);
    EXPECT_NE(other.find("too long"), std::string::npos) << other;
    EXPECT_EQ(other.substr(other.size() - 2), "\r\n");
}

// The codes real sockets leave behind get those texts: a port nobody listens on, a port taken.
TEST(WinSock, RefusedAndTakenPortsOnLoopbackReadInChinese)
{
    SOCKET listener = win::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, so the system picks a free one at bind; getsockname then reads it back
    // into taken.
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(win::bind(listener, any), 0);
    ASSERT_EQ(win::listen(listener, 1), 0);
    sockaddr_in taken{};
    ASSERT_EQ(win::getsockname(listener, &taken), 0);

    SOCKET second = win::socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(win::bind(second, taken), SOCKET_ERROR);
    // The last error is read before closesocket, since a later socket call may replace it.
    EXPECT_EQ(FormatMessage(WSAGetLastError()), "该地址和端口已被其他程序占用。\r\n");
    win::closesocket(second);

    // Once the listener is gone nobody answers on its port.
    win::closesocket(listener);
    SOCKET client = win::socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(win::connect(client, taken), SOCKET_ERROR);
    EXPECT_EQ(FormatMessage(WSAGetLastError()), "目标计算机拒绝了连接。\r\n");
    win::closesocket(client);
}

TEST(WinSock, AddressesAndNames)
{
    // Addresses are held in network byte order, hence htonl around 0x7F000001, the bytes 127, 0,
    // 0, 1.
    EXPECT_EQ(inet_addr("127.0.0.1"), htonl(0x7F000001));
    EXPECT_EQ(inet_addr("no.such"), INADDR_NONE_ADDR);
    in_addr a{};
    a.s_addr = htonl(0x0A000102);
    EXPECT_EQ(inet_ntoa(a), "10.0.1.2");
    std::vector<uint32_t> addresses;
    EXPECT_TRUE(gethostbyname("localhost", addresses));
    // The .invalid domain is reserved and never resolves, so the lookup fails on any network.
    EXPECT_FALSE(gethostbyname("no-such-host.invalid", addresses));
    EXPECT_EQ(WSAGetLastError(), WSAHOST_NOT_FOUND);
    EXPECT_FALSE(LocalIPv4Addresses().empty());
}

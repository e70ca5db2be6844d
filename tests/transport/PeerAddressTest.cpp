// The key of the server's per-address tables: one key per computer however its address is
// written, IPv4 and IPv6 alike, with its text back for messages.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <unordered_map>

#include "transport/PeerAddress.h"

TEST(PeerAddress, TextsReadAsTheirAddressAndAnythingElseIsTheEmptyAddress)
{
    struct TCase {
        const char* text;
        const char* key;  // the text it reads back as; "" for the empty address
    };
    const TCase cases[] = {
        {"10.0.0.1", "10.0.0.1"},
        {"127.0.0.1", "127.0.0.1"},
        {"0.0.0.0", "0.0.0.0"},
        {"255.255.255.255", "255.255.255.255"},
        {"::ffff:10.0.0.1", "10.0.0.1"},  // an IPv4 address in IPv6 form is that IPv4 address
        {"2001:db8::1", "2001:db8::1"},
        {"2001:0DB8:0000:0000:0000:0000:0000:0001", "2001:db8::1"},
        {"::1", "::1"},
        {"::", "::"},
        {"", ""},
        {"10.0.0", ""},
        {"10.0.0.256", ""},
        {"localhost", ""},
        {"2001:db8::1%eth0", ""},
        {" 10.0.0.1", ""},
        {"10.0.0.1 ", ""},
        {"1:2:3:4:5:6:7:8:9", ""},
        {"ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255x", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.text);
        const TPeerAddress address = TPeerAddress::Parse(c.text);
        EXPECT_EQ(address.Text(), c.key);
        EXPECT_EQ(address.Empty(), *c.key == '\0');
        EXPECT_EQ(TPeerAddress::Parse(address.Text()), address);
    }
}

TEST(PeerAddress, OneComputerIsOneKeyAndDifferentOnesAreDifferentKeys)
{
    std::unordered_map<TPeerAddress, int> counts;
    ++counts[TPeerAddress::Parse("10.0.0.1")];
    ++counts[TPeerAddress::Parse("::ffff:10.0.0.1")];
    ++counts[TPeerAddress::IPv4(htonl(0x0A000001))];  // 10.0.0.1 as in_addr::s_addr holds it
    ++counts[TPeerAddress::Parse("10.0.0.2")];
    ++counts[TPeerAddress::Parse("::a00:1")];  // IPv4-compatible, not mapped: another address
    ++counts[TPeerAddress::Parse("2001:db8::1")];
    ++counts[TPeerAddress()];
    ++counts[TPeerAddress::Parse("not an address")];
    EXPECT_EQ(counts.size(), 5u);
    EXPECT_EQ(counts[TPeerAddress::Parse("10.0.0.1")], 3);
    EXPECT_EQ(counts[TPeerAddress()], 2);
    EXPECT_EQ(counts[TPeerAddress::Parse("2001:db8::1")], 1);
    // The empty address is no address, not the unspecified one.
    EXPECT_NE(TPeerAddress(), TPeerAddress::Parse("::"));
    EXPECT_NE(TPeerAddress(), TPeerAddress::Parse("0.0.0.0"));
}

// A site is one key: an IPv4 address alone, an IPv6 address with the others of its /64.
TEST(PeerAddress, ASiteIsAnIPv4AddressOrAnIPv6AddressesSlash64)
{
    struct TCase {
        const char* text;
        const char* site;
    };
    const TCase cases[] = {
        {"10.0.0.1", "10.0.0.1"},
        {"::ffff:10.0.0.7", "10.0.0.7"},  // not ::ffff:0:0/64, which every IPv4 address would share
        {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::"},
        {"2001:db8:1:2:ffff:ffff:ffff:ffff", "2001:db8:1:2::"},
        {"2001:db8:1:3::1", "2001:db8:1:3::"},
        {"::1", "::"},
        {"", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(TPeerAddress::Parse(c.text).Site().Text(), c.site);
    }
    EXPECT_EQ(TPeerAddress::Parse("2001:db8:1:2::9").Site(), TPeerAddress::Parse("2001:db8:1:2:a:b:c:d").Site());
    EXPECT_NE(TPeerAddress::Parse("10.0.0.1").Site(), TPeerAddress::Parse("10.0.0.2").Site());
}

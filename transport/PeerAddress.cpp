#include "transport/PeerAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

namespace {

// The first twelve bytes of an IPv4 address in IPv6 form (::ffff:a.b.c.d).
constexpr std::array<uint8_t, 12> MappedPrefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

bool mapped(const std::array<uint8_t, 16>& bytes) { return std::memcmp(bytes.data(), MappedPrefix.data(), MappedPrefix.size()) == 0; }

}  // namespace

TPeerAddress TPeerAddress::IPv4(uint32_t networkOrder)
{
    TPeerAddress address;
    address.set_ = true;
    std::memcpy(address.bytes_.data(), MappedPrefix.data(), MappedPrefix.size());
    std::memcpy(address.bytes_.data() + MappedPrefix.size(), &networkOrder, sizeof networkOrder);
    return address;
}

TPeerAddress TPeerAddress::IPv6(const std::array<uint8_t, 16>& bytes)
{
    TPeerAddress address;
    address.set_ = true;
    address.bytes_ = bytes;
    return address;
}

TPeerAddress TPeerAddress::Parse(std::string_view text)
{
    // inet_pton reads a terminated string: no address is longer than this.
    char terminated[INET6_ADDRSTRLEN + 1] = {};
    if (text.empty() || text.size() >= sizeof terminated) return {};
    std::memcpy(terminated, text.data(), text.size());
    in_addr v4{};
    if (::inet_pton(AF_INET, terminated, &v4) == 1) return IPv4(v4.s_addr);
    std::array<uint8_t, 16> v6{};
    if (::inet_pton(AF_INET6, terminated, v6.data()) == 1) return IPv6(v6);
    return {};
}

TPeerAddress TPeerAddress::Site() const
{
    if (!set_ || mapped(bytes_)) return *this;
    TPeerAddress site = *this;
    std::fill(site.bytes_.begin() + 8, site.bytes_.end(), uint8_t{0});
    return site;
}

std::string TPeerAddress::Text() const
{
    if (!set_) return {};
    char text[INET6_ADDRSTRLEN] = {};
    if (mapped(bytes_)) {
        in_addr v4{};
        std::memcpy(&v4.s_addr, bytes_.data() + MappedPrefix.size(), sizeof v4.s_addr);
        return ::inet_ntop(AF_INET, &v4, text, sizeof text) ? std::string(text) : std::string();
    }
    return ::inet_ntop(AF_INET6, bytes_.data(), text, sizeof text) ? std::string(text) : std::string();
}

size_t TPeerAddress::Hash() const
{
    uint64_t high = 0, low = 0;
    std::memcpy(&high, bytes_.data(), sizeof high);
    std::memcpy(&low, bytes_.data() + sizeof high, sizeof low);
    // The low half varies most (it holds the whole of an IPv4 address): mixed so that
    // neighbouring addresses spread over the buckets.
    const uint64_t mixed = (low ^ (high * 0x9E3779B97F4A7C15ULL) ^ (set_ ? 1 : 0)) * 0xFF51AFD7ED558CCDULL;
    return static_cast<size_t>(mixed ^ (mixed >> 32));
}

// A peer's network address: the one key of the server's per-address tables (the connection
// bounds, the worker pool's turns, the catalogue queue's turns, the data service's members per
// address). It keeps the address's bytes, an IPv4 address in its IPv6-mapped form, so that one
// computer has one key however its address was written. The empty address stands for no peer
// (an in-process caller, or a connection whose peer could not be read) and is a key of its own.
// A plain value: hashable, ordered, with its text for messages.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

class TPeerAddress {
public:
    // The empty address.
    TPeerAddress() = default;
    // An IPv4 address, in network byte order (in_addr::s_addr).
    static TPeerAddress IPv4(uint32_t networkOrder);
    // An IPv6 address's sixteen bytes.
    static TPeerAddress IPv6(const std::array<uint8_t, 16>& bytes);
    // Dotted IPv4 or IPv6 text; the empty address for any other text, an empty one included.
    static TPeerAddress Parse(std::string_view text);

    bool Empty() const { return !set_; }
    // The address that the hosts of one site share: an IPv4 address itself, an IPv6 one's /64
    // (the rest zero), since a site is given at least a /64 and its hosts take any address in it.
    TPeerAddress Site() const;
    // Dotted for an IPv4 address, the usual short form for IPv6; "" for the empty address.
    std::string Text() const;

    friend bool operator==(const TPeerAddress&, const TPeerAddress&) = default;
    friend auto operator<=>(const TPeerAddress&, const TPeerAddress&) = default;
    size_t Hash() const;

private:
    bool set_ = false;
    std::array<uint8_t, 16> bytes_{};
};

template <>
struct std::hash<TPeerAddress> {
    size_t operator()(const TPeerAddress& address) const noexcept { return address.Hash(); }
};

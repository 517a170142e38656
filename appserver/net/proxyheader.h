#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace appserver {

// The header a load balancer puts in front of a connection it forwards (the PROXY protocol of
// haproxy's send-proxy and send-proxy-v2, versions 1 and 2): who the client really is.
struct ProxyHeader {
    enum class Status {
        Incomplete,  // a header may still come: wait for more bytes
        Complete,
        Bad,  // not a header, or a malformed one
    };
    Status status = Status::Incomplete;
    bool tooLong = false;    // Bad: past the longest header read, rather than malformed
    std::size_t length = 0;  // bytes of the header, to skip before the client's own
    // False for a connection the balancer makes on its own (v2 LOCAL, v1 UNKNOWN, an address
    // family other than TCP over IPv4 or IPv6): the connection's own address stands.
    bool forwarded = false;
    std::string address;  // the client's, as text ("203.0.113.7", "2001:db8::1")
    std::uint16_t port = 0;
};

// The longest header read: a v1 line is at most 107 bytes; a v2 header 16 and its length, of
// which we accept this many.
constexpr std::size_t kMaxProxyHeader = 16 + 1024;

// Reads the header at the start of BYTES, all the connection has sent so far.
ProxyHeader readProxyHeader(std::string_view bytes);

}  // namespace appserver

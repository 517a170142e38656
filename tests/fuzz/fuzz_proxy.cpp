// The PROXY header a balancer sends before a client's bytes: anything may come in. A header is
// never said to be longer than what came, a forwarded one always names an address that reads
// back, and a complete one stays complete with more bytes after it.
#include <arpa/inet.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "appserver/net/proxyheader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const appserver::ProxyHeader h = appserver::readProxyHeader(bytes);
    using Status = appserver::ProxyHeader::Status;
    if (h.status != Status::Complete) {
        if (h.length != 0) std::abort();
        return 0;
    }
    if (h.length == 0 || h.length > size || h.length > appserver::kMaxProxyHeader) std::abort();
    if (h.forwarded) {
        unsigned char binary[16];
        if (::inet_pton(AF_INET, h.address.c_str(), binary) != 1 &&
            ::inet_pton(AF_INET6, h.address.c_str(), binary) != 1)
            std::abort();
    } else if (!h.address.empty()) {
        std::abort();
    }
    const appserver::ProxyHeader more = appserver::readProxyHeader(bytes + "{\"jsonrpc\"");
    if (more.status != Status::Complete || more.length != h.length || more.address != h.address)
        std::abort();
    return 0;
}

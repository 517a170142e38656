// The head of a request on the health and metrics port: anything may come in. A complete head
// names a method and a path starting with '/', without blanks or control characters.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "appserver/ops/httprequest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const appserver::HttpRequest r = appserver::readHttpRequest(bytes);
    if (r.status != appserver::HttpRequest::Status::Complete) {
        if (!r.method.empty() || !r.path.empty()) std::abort();
        if (size >= appserver::kMaxHttpHead &&
            r.status == appserver::HttpRequest::Status::Incomplete)
            std::abort();
        return 0;
    }
    if (r.method.empty() || r.path.empty() || r.path[0] != '/') std::abort();
    for (const char c : r.path + r.method)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f || c == '?') std::abort();
    const std::string response = appserver::httpResponse("200 OK", r.path, false);
    if (response.compare(0, 9, "HTTP/1.1 ") != 0) std::abort();
    return 0;
}

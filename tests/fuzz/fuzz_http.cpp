// The target of a request on the health and metrics port, as libmicrohttpd hands it over:
// anything may come in. A path, when there is one, starts with '/' and holds no blank, control
// character, query or fragment; an origin-form target gives itself up to its query.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "appserver/ops/httprequest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string target(reinterpret_cast<const char*>(data), size);
    const std::optional<std::string> path = appserver::requestPath(target);
    if (!path) return 0;
    if (path->empty() || (*path)[0] != '/') std::abort();
    for (const char c : *path)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f || c == '?' || c == '#')
            std::abort();
    if (target[0] == '/' && target.compare(0, path->size(), *path) != 0) std::abort();
    return 0;
}

/*
 * Reduces an HTTP request target to its path: the whole text is refused if it holds a blank or
 * control character, then an absolute form loses its scheme and authority, and last the query or
 * fragment is cut.
 */
#include "httprequest.h"

#include <cctype>

namespace appserver {

namespace {

// PREFIX must be in lower case, as only TEXT is folded.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    return true;
}

}  // namespace

std::optional<std::string> requestPath(std::string_view target) {
    for (const char c : target)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return std::nullopt;
    if (target.empty() || target.front() != '/') {
        std::size_t scheme = 0;
        if (startsWithNoCase(target, "http://"))
            scheme = 7;
        else if (startsWithNoCase(target, "https://"))
            scheme = 8;
        else
            return std::nullopt;
        const std::size_t slash = target.find_first_of("/?#", scheme);
        if (slash == scheme) return std::nullopt;  // no authority
        target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
        if (target.front() != '/') return std::string("/");
    }
    return std::string(target.substr(0, target.find_first_of("?#")));
}

}  // namespace appserver

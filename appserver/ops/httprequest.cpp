#include "httprequest.h"

namespace appserver {

namespace {

HttpRequest bad() {
    HttpRequest r;
    r.status = HttpRequest::Status::Bad;
    return r;
}

bool isToken(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.' || c == '!' || c == '#' || c == '$' || c == '%' || c == '&' ||
           c == '\'' || c == '*' || c == '+' || c == '^' || c == '`' || c == '|' || c == '~';
}

}  // namespace

HttpRequest readHttpRequest(std::string_view bytes) {
    const std::string_view window = bytes.substr(0, kMaxHttpHead);
    // The head ends at a blank line; a bare "\n" line end is taken as well.
    std::size_t end = std::string_view::npos;
    for (std::size_t i = 0; i < window.size(); ++i) {
        if (window[i] == '\0') return bad();
        if (window[i] != '\n') continue;
        if (i + 1 < window.size() && window[i + 1] == '\n') {
            end = i + 1;
            break;
        }
        if (i + 2 < window.size() && window[i + 1] == '\r' && window[i + 2] == '\n') {
            end = i + 2;
            break;
        }
    }
    if (end == std::string_view::npos) {
        if (bytes.size() >= kMaxHttpHead) return bad();
        return HttpRequest{};
    }
    std::size_t lineEnd = window.find('\n');
    std::string_view line = window.substr(0, lineEnd);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::size_t space1 = line.find(' ');
    if (space1 == std::string_view::npos || space1 == 0) return bad();
    const std::size_t space2 = line.find(' ', space1 + 1);
    if (space2 == std::string_view::npos || space2 == space1 + 1) return bad();
    const std::string_view method = line.substr(0, space1);
    const std::string_view target = line.substr(space1 + 1, space2 - space1 - 1);
    const std::string_view version = line.substr(space2 + 1);
    for (const char c : method)
        if (!isToken(c)) return bad();
    if (version != "HTTP/1.1" && version != "HTTP/1.0") return bad();
    if (target.front() != '/') return bad();
    for (const char c : target)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return bad();
    HttpRequest r;
    r.status = HttpRequest::Status::Complete;
    r.method = std::string(method);
    r.path = std::string(target.substr(0, target.find('?')));
    return r;
}

std::string httpResponse(std::string_view status, std::string_view body, bool head,
                         std::string_view contentType) {
    std::string out = "HTTP/1.1 ";
    out += status;
    out += "\r\nContent-Type: ";
    out += contentType;
    out += "\r\nContent-Length: ";
    out += std::to_string(body.size());
    out += "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
    if (!head) out += body;
    return out;
}

}  // namespace appserver

#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace appserver {

// The head of an HTTP/1.x request, as the health and metrics port reads it: its request line,
// its headers skipped. Nothing else is served there, so nothing more is read.
struct HttpRequest {
    enum class Status { Incomplete, Complete, Bad };
    Status status = Status::Incomplete;
    std::string method;  // "GET", "HEAD", ...
    std::string path;    // the target without its query ("/healthz")
};

// A request's head may hold this many bytes, up to and with the blank line that ends it.
constexpr std::size_t kMaxHttpHead = 8192;

// Reads the head at the start of BYTES, all the connection has sent so far.
HttpRequest readHttpRequest(std::string_view bytes);

// A whole response that closes the connection: STATUS ("200 OK"), a text/plain BODY (none
// sent for HEAD), or CONTENTTYPE's.
std::string httpResponse(std::string_view status, std::string_view body, bool head,
                         std::string_view contentType = "text/plain; charset=utf-8");

}  // namespace appserver

#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace appserver {

// A request to the health and metrics port, as libmicrohttpd read it: GET or HEAD of a path.
struct HttpRequest {
    std::string method;  // "GET" or "HEAD": the port answers every other method itself (405)
    std::string path;    // "/healthz", the query left out
};

// What the port sends back: STATUS and BODY (none on HEAD, its length all the same).
struct HttpResponse {
    unsigned status = 200;
    std::string body;
    std::string contentType = "text/plain; charset=utf-8";
};

// The path a request's TARGET names, in origin form ("/healthz?x") or absolute form
// ("http://host:9101/healthz"); nothing when TARGET is neither, or holds a blank or a control
// character.
std::optional<std::string> requestPath(std::string_view target);

}  // namespace appserver

#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "httprequest.h"

struct MHD_Daemon;

namespace appserver {

// The health and metrics port (--http), served by libmicrohttpd (Debian's libmicrohttpd-dev) on
// a thread of its own with epoll, away from the clients' I/O threads. It answers GET and HEAD
// (any other method: 405 with Allow), takes the origin and the absolute form of a target, and
// refuses an HTTP/1.1 request without Host (400). A connection silent for kIdleSeconds is
// closed, so that idle sockets cannot crowd out a balancer's check; up to kMaxClients at once.
class HttpEndpoint {
  public:
    static constexpr unsigned kIdleSeconds = 2;
    static constexpr unsigned kMaxClients = 2048;
    // Gives the response to REQUEST; run on the endpoint's thread, so it must not wait.
    using Handler = std::function<HttpResponse(const HttpRequest& request)>;

    HttpEndpoint() = default;
    ~HttpEndpoint();
    HttpEndpoint(const HttpEndpoint&) = delete;
    HttpEndpoint& operator=(const HttpEndpoint&) = delete;

    // HOST is a numeric IPv4 or IPv6 address; PORT 0 picks a free one.
    bool listen(const std::string& host, std::uint16_t port, std::string* error);
    std::uint16_t port() const { return port_; }
    // False (ERROR says why) when libmicrohttpd could not start.
    bool start(Handler handler, std::string* error);
    void stop();

    // For libmicrohttpd's callback.
    HttpResponse answer(const char* method, const char* url) const;

  private:
    int listener_ = -1;
    std::uint16_t port_ = 0;
    Handler handler_;
    MHD_Daemon* daemon_ = nullptr;
};

}  // namespace appserver

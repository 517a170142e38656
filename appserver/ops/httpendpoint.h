#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "httprequest.h"

namespace appserver {

// The health and metrics port (--http): plain sockets and poll() on a thread of its own, away
// from the clients' I/O threads. Each connection gets one response and is closed; one that has
// not sent its request's head within kRequestMs is closed without a word. At most kMaxClients
// at once, more are closed at once.
class HttpEndpoint {
  public:
    static constexpr int kRequestMs = 2000;
    static constexpr int kMaxClients = 32;
    // Gives the whole response to REQUEST (httpResponse); run on the endpoint's thread.
    using Handler = std::function<std::string(const HttpRequest& request)>;

    HttpEndpoint() = default;
    ~HttpEndpoint();
    HttpEndpoint(const HttpEndpoint&) = delete;
    HttpEndpoint& operator=(const HttpEndpoint&) = delete;

    // HOST is a numeric IPv4 or IPv6 address; PORT 0 picks a free one.
    bool listen(const std::string& host, std::uint16_t port, std::string* error);
    std::uint16_t port() const { return port_; }
    void start(Handler handler);
    void stop();

  private:
    void run();

    int listener_ = -1;
    int wake_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    Handler handler_;
    std::thread thread_;
};

}  // namespace appserver

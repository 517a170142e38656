#include "httpendpoint.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

namespace appserver {

namespace {

std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct Connection {
    int fd = -1;
    std::int64_t deadline = 0;
    std::string in;
    std::string out;  // the response, once made
    std::size_t sent = 0;
};

}  // namespace

HttpEndpoint::~HttpEndpoint() {
    stop();
}

bool HttpEndpoint::listen(const std::string& host, std::uint16_t port, std::string* error) {
    sockaddr_storage address{};
    socklen_t size = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        size = sizeof *v4;
    } else if (::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        size = sizeof *v6;
    } else {
        *error = "not a numeric address: " + host;
        return false;
    }
    listener_ = ::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int on = 1;
    if (listener_ < 0 || ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener_, 64) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
        ::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        *error = std::strerror(errno);
        if (listener_ >= 0) ::close(listener_);
        listener_ = -1;
        return false;
    }
    port_ = ntohs(address.ss_family == AF_INET ? v4->sin_port : v6->sin6_port);
    return true;
}

void HttpEndpoint::start(Handler handler) {
    handler_ = std::move(handler);
    thread_ = std::thread([this] { run(); });
}

void HttpEndpoint::stop() {
    if (thread_.joinable()) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake_[1], &byte, 1);
        thread_.join();
    }
    for (int* fd : {&listener_, &wake_[0], &wake_[1]}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

void HttpEndpoint::run() {
    std::vector<Connection> connections;
    std::vector<pollfd> polled;
    for (;;) {
        const std::int64_t now = nowMs();
        int timeout = -1;
        polled.assign({{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}});
        for (const Connection& c : connections) {
            polled.push_back({c.fd, static_cast<short>(c.out.empty() ? POLLIN : POLLOUT), 0});
            const auto left = static_cast<int>(std::max<std::int64_t>(0, c.deadline - now));
            timeout = timeout < 0 ? left : std::min(timeout, left);
        }
        if (::poll(polled.data(), polled.size(), timeout) < 0 && errno != EINTR) return;
        if (polled[0].revents) return;
        std::vector<Connection> kept;
        for (std::size_t i = 0; i < connections.size(); ++i) {
            Connection& c = connections[i];
            const short events = polled[i + 2].revents;
            bool done = false;
            if (events & (POLLIN | POLLHUP | POLLERR) && c.out.empty()) {
                char chunk[4096];
                const ssize_t n = ::recv(c.fd, chunk, sizeof chunk, 0);
                if (n > 0) {
                    c.in.append(chunk, static_cast<std::size_t>(n));
                    const HttpRequest request = readHttpRequest(c.in);
                    if (request.status == HttpRequest::Status::Complete) {
                        c.out = handler_(request);
                    } else if (request.status == HttpRequest::Status::Bad) {
                        c.out = httpResponse("400 Bad Request", "bad request\n", false);
                    }
                } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                    done = true;
                }
            }
            if (!done && !c.out.empty()) {
                const ssize_t n =
                    ::send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
                if (n > 0) c.sent += static_cast<std::size_t>(n);
                done = c.sent == c.out.size() || (n < 0 && errno != EAGAIN && errno != EINTR);
            }
            if (done || nowMs() >= c.deadline) {
                ::close(c.fd);
            } else {
                kept.push_back(std::move(c));
            }
        }
        connections = std::move(kept);
        if (polled[1].revents & POLLIN) {
            for (;;) {
                const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (fd < 0) break;
                if (static_cast<int>(connections.size()) >= kMaxClients) {
                    ::close(fd);
                    continue;
                }
                connections.push_back({fd, nowMs() + kRequestMs, {}, {}, 0});
            }
        }
    }
}

}  // namespace appserver

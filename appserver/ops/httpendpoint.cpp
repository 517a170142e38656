/*
 * Serves small HTTP answers through libmicrohttpd. listen() binds the socket and learns its port,
 * then start() hands that socket to the library, whose thread calls onRequest for a request;
 * answer() checks the method and path before the handler runs, and respond() queues the result.
 * The socket belongs to the endpoint until start() succeeds and to the library afterwards, which
 * listener_ tracks by going back to -1.
 */
#include "httpendpoint.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QString>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "log.h"

namespace appserver {

namespace {

constexpr const char* kAllowed = "GET, HEAD";

MHD_Result respond(MHD_Connection* connection, const HttpResponse& response, bool allow) {
    // The library copies the body, because RESPONSE is a local of onRequest and is gone before the
    // sending need be finished.
    MHD_Response* r = MHD_create_response_from_buffer(
        response.body.size(), const_cast<char*>(response.body.data()), MHD_RESPMEM_MUST_COPY);
    // MHD_NO makes libmicrohttpd close the connection.
    if (!r) return MHD_NO;
    MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, response.contentType.c_str());
    MHD_add_response_header(r, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
    if (allow) MHD_add_response_header(r, MHD_HTTP_HEADER_ALLOW, kAllowed);
    const MHD_Result queued = MHD_queue_response(connection, response.status, r);
    // Gives up only this function's reference; a queued response keeps its own until it is sent.
    MHD_destroy_response(r);
    return queued;
}

MHD_Result onRequest(void* self, MHD_Connection* connection, const char* url, const char* method,
                     const char* /*version*/, const char* /*upload*/, std::size_t* uploadSize,
                     void** /*state*/) {
    const HttpResponse response = static_cast<const HttpEndpoint*>(self)->answer(method, url);
    *uploadSize = 0;  // a body, if any, is not read: the answer does not depend on it
    return respond(connection, response, response.status == MHD_HTTP_METHOD_NOT_ALLOWED);
}

void onLibraryMessage(void*, const char* format, va_list arguments) {
    // A longer message is cut to 511 bytes and the terminator.
    char text[512];
    std::vsnprintf(text, sizeof text, format, arguments);
    QString line = QString::fromUtf8(text).trimmed();
    logLine(LogLevel::Warning, QStringLiteral("http: %1").arg(line));
}

}  // namespace

HttpEndpoint::~HttpEndpoint() {
    stop();
}

bool HttpEndpoint::listen(const std::string& host, std::uint16_t port, std::string* error) {
    sockaddr_storage address{};
    socklen_t size = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    // inet_pton accepts only numeric text, so no name lookup can block here. Both pointers view
    // the same storage, and the family set in the matching branch tells which one holds.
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
    // The chain stops at the first call that fails, leaving its errno for the message. getsockname
    // comes last and overwrites the address with the bound one, which is how a PORT of 0 yields
    // the real number.
    if (listener_ < 0 || ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener_, 1024) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        *error = std::strerror(errno);
        // Closed only after errno has been turned into text, since close may change it.
        if (listener_ >= 0) ::close(listener_);
        listener_ = -1;
        return false;
    }
    port_ = ntohs(address.ss_family == AF_INET ? v4->sin_port : v6->sin6_port);
    return true;
}

bool HttpEndpoint::start(Handler handler, std::string* error) {
    // Stored before the daemon starts, because a request may arrive on its thread at once. The
    // daemon also keeps the this pointer, so the endpoint must outlive it.
    handler_ = std::move(handler);
    daemon_ =
        MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_USE_ERROR_LOG, 0,
                         nullptr, nullptr, &onRequest, this, MHD_OPTION_EXTERNAL_LOGGER,
                         &onLibraryMessage, nullptr, MHD_OPTION_LISTEN_SOCKET, listener_,
                         // Strict: among others, an HTTP/1.1 request without Host is refused (400).
                         MHD_OPTION_STRICT_FOR_CLIENT, 1, MHD_OPTION_CONNECTION_LIMIT, kMaxClients,
                         MHD_OPTION_CONNECTION_TIMEOUT, kIdleSeconds, MHD_OPTION_END);
    if (!daemon_) {
        *error = "libmicrohttpd did not start";
        return false;
    }
    listener_ = -1;  // libmicrohttpd's now: it closes it when it stops
    return true;
}

void HttpEndpoint::stop() {
    // Returns once the library's thread has ended, so no callback uses handler_ afterwards; for
    // that reason the handler itself must not call stop(). Resetting both members makes a second
    // call, such as the destructor's, do nothing.
    if (daemon_) MHD_stop_daemon(daemon_);
    daemon_ = nullptr;
    if (listener_ >= 0) ::close(listener_);
    listener_ = -1;
}

HttpResponse HttpEndpoint::answer(const char* method, const char* url) const {
    const std::string_view m(method);
    if (m != "GET" && m != "HEAD") return {MHD_HTTP_METHOD_NOT_ALLOWED, "use GET\n"};
    const std::optional<std::string> path = requestPath(url);
    // A target that requestPath can't turn into a path gets 400 without reaching the handler.
    if (!path) return {MHD_HTTP_BAD_REQUEST, "bad request\n"};
    return handler_(HttpRequest{std::string(m), *path});
}

}  // namespace appserver

/*
 * Opens the listening socket and accepts connections on a thread of its own, passing each new
 * descriptor to the WorkerPool. Server is a thin front: the socket, the event loop and the thread
 * belong to Listener. Once listen has succeeded, acceptAll runs on the loop's thread whenever the
 * socket is readable, while close, called from outside, stops that thread before it touches the
 * socket. The pool is held by reference and must outlive the server.
 */
#include "server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "appserver/ops/log.h"
#include "eventloop.h"

namespace appserver {

namespace {

// Connections waiting to be accepted; the system caps it at net.core.somaxconn.
constexpr int kBacklog = 4096;
// Out of descriptors: accepting pauses this long, instead of spinning on the waiting connection.
constexpr int kDescriptorPauseMs = 100;

// Why a listening socket could not be made, in the operator's language (the command line's).
QString listenTrouble(int err) {
    switch (err) {
        case EADDRINUSE:
            return QStringLiteral("o endereço e a porta já estão em uso por outro programa");
        case EACCES:
        case EPERM:
            return QStringLiteral(
                "sem permissão para essa porta (abaixo de 1024, só com privilégio)");
        case EADDRNOTAVAIL:
            return QStringLiteral("o endereço não é desta máquina");
        case EAFNOSUPPORT:
            return QStringLiteral("a máquina não atende esse tipo de endereço (IPv6 desligado?)");
        case EMFILE:
        case ENFILE:
            return QStringLiteral("arquivos abertos demais");
        default:
            return QStringLiteral("erro %1 do sistema").arg(err);
    }
}

}  // namespace

class Server::Listener {
  public:
    explicit Listener(WorkerPool& pool) : pool_(pool) {}
    ~Listener() { close(); }

    // On failure ERROR is written unchecked, so it must not be null; no thread has been started
    // and fd_ is back to -1.
    bool listen(const QHostAddress& address, quint16 port, QString* error) {
        sockaddr_storage storage{};
        socklen_t length = 0;
        const bool v6 = address.protocol() == QAbstractSocket::IPv6Protocol;
        // Any protocol other than IPv6 takes the IPv4 branch, QHostAddress::Any included.
        if (v6) {
            auto& in6 = reinterpret_cast<sockaddr_in6&>(storage);
            in6.sin6_family = AF_INET6;
            in6.sin6_port = htons(port);
            const Q_IPV6ADDR bytes = address.toIPv6Address();
            std::memcpy(&in6.sin6_addr, &bytes, sizeof bytes);
            in6.sin6_scope_id = address.scopeId().toUInt();
            length = sizeof in6;
        } else {
            auto& in4 = reinterpret_cast<sockaddr_in&>(storage);
            in4.sin_family = AF_INET;
            in4.sin_port = htons(port);
            // toIPv4Address gives host byte order, hence htonl; the IPv6 bytes above are already
            // in network order and are copied as they are.
            in4.sin_addr.s_addr = htonl(address.toIPv4Address());
            length = sizeof in4;
        }
        fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const int on = 1;
        // The chain stops at the first call that fails, so errno is that call's. SO_REUSEADDR lets
        // a restarted server bind while old connections linger in TIME_WAIT; IPV6_V6ONLY leaves
        // the same port free for a separate IPv4 socket. Both must be set before bind.
        if (fd_ < 0 || ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
            (v6 && ::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) != 0) ||
            ::bind(fd_, reinterpret_cast<const sockaddr*>(&storage), length) != 0 ||
            ::listen(fd_, kBacklog) != 0) {
            *error = listenTrouble(errno);
            // Closed only after the message is made, because close may change errno.
            if (fd_ >= 0) ::close(fd_);
            fd_ = -1;
            return false;
        }
        // Asks the system what was really bound: with port 0 it picks a free one, and port_ then
        // holds that one. The length is reset because getsockname reads it as the buffer's size.
        length = sizeof storage;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&storage), &length);
        address_ = QHostAddress(reinterpret_cast<const sockaddr*>(&storage));
        port_ = ntohs(v6 ? reinterpret_cast<const sockaddr_in6&>(storage).sin6_port
                         : reinterpret_cast<const sockaddr_in&>(storage).sin_port);
        // The watch is added before the thread exists: watch belongs to the loop's thread, and
        // acceptAll needs watch_ already set.
        watch_ = loop_.watch(fd_, EPOLLIN, [this](std::uint32_t) { acceptAll(); });
        thread_ = std::thread([this] { loop_.run(); });
        return true;
    }

    // Null, and port 0, until listen succeeds; close leaves both as they were.
    QHostAddress address() const { return address_; }
    quint16 port() const { return port_; }

    void close() {
        // The thread is joined first, so acceptAll can no longer use the descriptor, or another
        // that has taken its number, once it is closed. A second call finds nothing to do. It must
        // not run on the loop's own thread, which cannot join itself.
        if (thread_.joinable()) {
            loop_.quit();
            thread_.join();
        }
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    void acceptAll() {
        // Takes all that is waiting in one wake-up; when nothing is left, accept4 fails with
        // EAGAIN and the loop ends at the return below.
        for (;;) {
            const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd >= 0) {
                paused_ = false;
                // Before anything can be written to it: every reply leaves at once, in one
                // segment.
                const int on = 1;
                ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                pool_.adopt(fd);
                continue;
            }
            // The call was interrupted, or that client gave up while queued; the next one may be
            // fine.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                if (!paused_)
                    logLine(LogLevel::Warning,
                            QStringLiteral("cannot accept a connection: %1; pausing %2 ms")
                                .arg(QString::fromLocal8Bit(std::strerror(errno)))
                                .arg(kDescriptorPauseMs));
                paused_ = true;
                // The watch is level-triggered, so a connection left waiting would wake the loop
                // again at once. With no events asked for it rests for the pause, and EPOLLIN then
                // reports whatever is still queued. paused_ stays set until an accept succeeds, so
                // repeated pauses log one warning.
                loop_.change(watch_, 0);
                loop_.after(kDescriptorPauseMs, [this] { loop_.change(watch_, EPOLLIN); });
            }
            return;
        }
    }

    WorkerPool& pool_;
    int fd_ = -1;
    QHostAddress address_;
    quint16 port_ = 0;
    EventLoop loop_;
    std::uint64_t watch_ = 0;
    bool paused_ = false;  // out of descriptors, said once
    std::thread thread_;
};

Server::Server(WorkerPool& pool, const Limits& limits, QObject* parent)
    : QObject(parent), pool_(pool), listener_(std::make_unique<Listener>(pool)) {
    pool_.setLimits(limits);
}

Server::~Server() {
    shutdown();
}

bool Server::listen(const QHostAddress& address, quint16 port, QString* error) {
    return listener_->listen(address, port, error);
}

QHostAddress Server::address() const {
    return listener_->address();
}

quint16 Server::port() const {
    return listener_->port();
}

void Server::stopAccepting() {
    listener_->close();
}

void Server::shutdown() {
    // The listener goes first: once its thread has ended, no new client can reach the pool after
    // dropClients. Calling this after stopAccepting, or twice, is fine for the listener.
    listener_->close();
    pool_.dropClients();
}

}  // namespace appserver

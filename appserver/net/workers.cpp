#include "workers.h"

#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QHostAddress>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <future>
#include <memory>
#include <thread>
#include <unordered_map>

#include "appserver/methods/dispatcher.h"
#include "appserver/ops/log.h"
#include "appserver/ops/metrics.h"
#include "appserver/rpc/rpc.h"
#include "eventloop.h"
#include "proxyheader.h"
#include "tls.h"
#include "wire/Limits.h"

namespace appserver {

namespace {

// Past this much unsent reply data a client is not given its next request.
constexpr std::size_t kMaxPendingOutput = 4 * 1024 * 1024;
// Enough for a whole line and its successor; beyond it the client is not read from, and TCP
// pushes back.
constexpr std::size_t kReadBuffer = 4 * wire::kMaxRequestLine;
// What one recv asks for; a request is far smaller, so one call reads it.
constexpr std::size_t kReadChunk = 64 * 1024;
constexpr int kLingerMs = 5000;
// Refused clients linger a moment to read their error; past this many on one thread they are
// cut at once.
constexpr int kMaxRefusedLingering = 64;
// A client that pipelines requests gets this many answered, then its thread's other clients
// get their turn; a blank line counts as one.
constexpr int kLinesPerTurn = 16;
// TLS replies are encrypted in pieces of this size.
constexpr std::size_t kTlsPiece = 1024 * 1024;
// A buffer emptied after a large line or reply is given back rather than kept per client.
constexpr std::size_t kKeptCapacity = 2 * wire::kMaxRequestLine;

// Bytes the system still holds unsent or unacknowledged on descriptor FD.
int unsentBytes(int fd) {
    int bytes = 0;
    return ::ioctl(fd, SIOCOUTQ, &bytes) == 0 ? bytes : 0;
}

bool isBlank(const char* text, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        switch (text[i]) {
            case ' ':
            case '\t':
            case '\n':
            case '\v':
            case '\f':
            case '\r':
                continue;
            default:
                return false;
        }
    }
    return true;
}

void release(std::string& buffer) {
    if (buffer.capacity() > kKeptCapacity) std::string().swap(buffer);
}

QString printable(const QHostAddress& address, quint16 port) {
    return QStringLiteral("%1:%2").arg(address.toString()).arg(port);
}

// The clients of one I/O thread, with that thread's dispatcher. Created, used and destroyed on
// the thread of LOOP only; other threads reach it through LOOP.post.
class Connections {
  public:
    Connections(EventLoop& loop, const std::shared_ptr<DbPool>& db, DbExecutor* executor,
                const ClientLimits& limits, std::atomic<int>& served, PeerTable& peers,
                SignInChecker& checker, const TlsContext* const& tls)
        : loop_(loop),
          dispatcher_(db, executor),
          executor_(executor),
          limits_(limits),
          served_(served),
          peers_(peers),
          checker_(checker),
          tlsContext_(tls),
          scratch_(new char[kReadChunk]) {}
    ~Connections() { dropAll(); }
    Connections(const Connections&) = delete;
    Connections& operator=(const Connections&) = delete;

    void adopt(int fd);
    void dropAll();
    // Lets every client finish, then calls DRAINED once none is left.
    void drain(std::function<void()> drained);

  private:
    struct Client {
        quint64 id = 0;
        int fd = -1;
        std::uint64_t watch = 0;
        std::uint32_t events = 0;    // what the loop watches for now
        Caller caller;               // its peer, its session, its log budget
        QString address;             // counted in peers_ under this key, when not refused
        bool gone = false;           // dropped: its descriptor closed, freed after this round
        bool closing = false;        // said its last word; waiting for the peer to go
        bool shutDown = false;       // its sending side is shut
        bool refused = false;        // over a limit: never served, not counted
        bool signingIn = false;      // a sign-in is checked, or its refusal held back
        bool calling = false;        // a statement runs on the executor's threads
        bool awaitingProxy = false;  // its balancer's PROXY header has not come yet
        bool turnWaiting = false;    // a pipelined line waits for the next round
        int failures = 0;            // refused sign-ins
        // Plain bytes received (decrypted, with TLS): the part before taken is read as lines,
        // the part before scanned holds no newline.
        std::string in;
        std::size_t taken = 0;
        std::size_t scanned = 0;
        std::string proxy;  // the start of the stream while a PROXY header may still come
        // Bytes the socket did not take at once; the part before sent has gone.
        std::string out;
        std::size_t sent = 0;
        std::unique_ptr<TlsSession> tls;  // with --tls-cert; the socket then carries records
        std::unique_ptr<EventLoop::Timer> idle;
        std::unique_ptr<EventLoop::Timer> signIn;  // closes it while it has not signed in

        std::size_t unread() const { return in.size() - taken; }
        std::size_t pending() const { return out.size() - sent; }
    };

    // Null once the client has gone.
    Client* find(quint64 id) {
        const auto it = clients_.find(id);
        return it == clients_.end() ? nullptr : it->second.get();
    }
    Client* track(int fd, const QString& peer, bool refused);
    void refuse(int fd, const QString& peer, const QString& why, const QString& message);
    void ready(quint64 id, std::uint32_t events);
    void readSocket(Client& client);
    void take(Client& client, std::string_view bytes);
    void takeStream(Client& client, std::string_view bytes);
    // Reads the balancer's header from the start of the stream and admits the address it gives
    // (or refuses it, with its last word); false while it is incomplete, or when it is bad.
    bool readProxy(Client& client);
    void pump(Client& client);
    void nextTurn(Client& client);
    void write(Client& client, std::string_view bytes);
    void send(Client& client, std::string_view bytes);
    void flush(Client& client);
    // The events the client needs watched now: it is read from while its buffer has room (or
    // while it closes), watched for room to write while replies wait.
    void watchFor(Client& client);
    void allSent(Client& client);
    void finishClosing(Client& client);
    void endIfDrained(Client& client);
    void checkDrained();
    void rejectOversized(Client& client);
    void closeIdle(quint64 id);
    // Writes REPLY as the client's last word, then closes once the peer has read it.
    void sayLastWord(Client& client, const std::string& reply);
    void failTls(Client& client);
    void drop(Client& client);
    void startSignIn(Client& client, PendingSignIn signIn);
    void queueSignIn(quint64 id, const std::shared_ptr<PendingSignIn>& pending);
    void finishSignIn(quint64 id, const PendingSignIn& signIn, const SignInResult& result);
    void startCall(Client& client, PendingCall call);
    void finishCall(quint64 id, const PendingCall& call, const CallOutcome& outcome,
                    const QString& peer, const std::string& userField);
    void replySignIn(quint64 id, const std::string& reply);
    void closeNotSignedIn(quint64 id);

    EventLoop& loop_;
    Dispatcher dispatcher_;
    DbExecutor* executor_;  // PostgreSQL's statements; null on SQLite
    const ClientLimits& limits_;
    std::atomic<int>& served_;
    PeerTable& peers_;
    SignInChecker& checker_;
    // Set before the first client comes (WorkerPool::setTls); null serves plain TCP.
    const TlsContext* const& tlsContext_;
    LogBudget refusalLog_;
    int refused_ = 0;  // refused clients lingering on this thread
    bool draining_ = false;
    std::function<void()> drained_;
    std::unordered_map<quint64, std::unique_ptr<Client>> clients_;
    // Dropped this round: the events and timers at hand may still name them.
    std::vector<std::unique_ptr<Client>> gone_;
    quint64 nextId_ = 1;
    std::unique_ptr<char[]> scratch_;
    std::string records_;  // TLS records on their way to send()
};

void Connections::dropAll() {
    for (auto& [id, client] : clients_) {
        if (client->gone) continue;
        if (!client->refused) {
            served_.fetch_sub(1, std::memory_order_relaxed);
            peers_.release(client->address);
        }
        if (client->caller.session.signedIn) metrics::sessionsChanged(-1);
        loop_.unwatch(client->watch);
        ::close(client->fd);
    }
    clients_.clear();
    gone_.clear();
    refused_ = 0;
}

void Connections::adopt(int fd) {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    if (draining_ || ::getpeername(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
        ::close(fd);
        return;
    }
    const QHostAddress from(reinterpret_cast<const sockaddr*>(&storage));
    const quint16 port = ntohs(storage.ss_family == AF_INET6
                                   ? reinterpret_cast<const sockaddr_in6&>(storage).sin6_port
                                   : reinterpret_cast<const sockaddr_in&>(storage).sin_port);
    const QString peer = printable(from, port);
    // Behind a balancer, the address counted is the one its header gives (readProxy).
    const QString address = limits_.proxyProtocol ? QString() : PeerTable::keyOf(from);
    // Per address first: a flood from one address must not fill the places of all the others.
    if (!limits_.proxyProtocol && !peers_.admit(address)) {
        refuse(fd, peer,
               QStringLiteral("too many clients from %1 (limit %2)")
                   .arg(address)
                   .arg(limits_.maxPerAddress),
               QStringLiteral("O servidor de aplicação já atende o máximo de %1 conexões deste "
                              "endereço; feche outras conexões ou tente novamente em instantes.")
                   .arg(limits_.maxPerAddress));
        return;
    }
    if (served_.fetch_add(1, std::memory_order_relaxed) >= limits_.maxClients) {
        served_.fetch_sub(1, std::memory_order_relaxed);
        peers_.release(address);
        refuse(fd, peer, QStringLiteral("too many clients (limit %1)").arg(limits_.maxClients),
               QStringLiteral("O servidor de aplicação já atende o máximo de %1 "
                              "conexões; tente novamente em instantes.")
                   .arg(limits_.maxClients));
        return;
    }
    Client* client = track(fd, peer, false);
    if (!client) {
        served_.fetch_sub(1, std::memory_order_relaxed);
        peers_.release(address);
        return;
    }
    const quint64 id = client->id;
    client->address = address;
    client->caller.signInRequired = limits_.signInRequired;
    if (limits_.signInRequired) {
        client->signIn =
            std::make_unique<EventLoop::Timer>(loop_, [this, id] { closeNotSignedIn(id); });
        client->signIn->start(limits_.signInTimeoutMs);
    }
    client->idle = std::make_unique<EventLoop::Timer>(loop_, [this, id] { closeIdle(id); });
    client->idle->start(limits_.idleTimeoutMs);
    if (limits_.proxyProtocol) {
        client->awaitingProxy = true;
        loop_.after(ClientLimits::kProxyHeaderMs, [this, id] {
            Client* client = find(id);
            if (!client || !client->awaitingProxy) return;
            logLine(LogLevel::Warning, QStringLiteral("no PROXY header from %1 in %2 ms; closing")
                                           .arg(client->caller.peer)
                                           .arg(ClientLimits::kProxyHeaderMs));
            drop(*client);
        });
    }
}

Connections::Client* Connections::track(int fd, const QString& peer, bool refused) {
    auto owned = std::make_unique<Client>();
    Client& client = *owned;
    client.id = nextId_++;
    client.fd = fd;
    client.caller.peer = peer;
    client.refused = refused;
    if (tlsContext_) client.tls = std::make_unique<TlsSession>(*tlsContext_);
    const quint64 id = client.id;
    client.events = EPOLLIN;
    client.watch =
        loop_.watch(fd, client.events, [this, id](std::uint32_t events) { ready(id, events); });
    if (client.watch == 0) {
        ::close(fd);
        return nullptr;
    }
    clients_.emplace(id, std::move(owned));
    return &client;
}

void Connections::refuse(int fd, const QString& peer, const QString& why, const QString& message) {
    // A flood of refusals writes a burst of lines, then one a second, and says what it left out.
    qint64 unlogged = 0;
    if (refusalLog_.take(&unlogged)) {
        if (unlogged > 0)
            logLine(
                QStringLiteral("%1 more refusals not logged (over the log budget)").arg(unlogged));
        logLine(why + QStringLiteral("; refusing ") + peer);
    }
    if (refused_ >= kMaxRefusedLingering) {
        ::close(fd);
        return;
    }
    // Told why, so that the screen shows a reason instead of a reset connection.
    Client* client = track(fd, peer, true);
    if (!client) return;
    ++refused_;
    sayLastWord(*client, errorResponse("null", RpcError{rpc::kServerBusy, message}));
}

void Connections::ready(quint64 id, std::uint32_t events) {
    Client* client = find(id);
    if (!client) return;
    // A reset, or both sides shut: nothing more can be said either way.
    if (events & (EPOLLERR | EPOLLHUP)) {
        drop(*client);
        return;
    }
    if (events & EPOLLOUT) {
        flush(*client);
        if (client->gone) return;
    }
    if (events & EPOLLIN) readSocket(*client);
}

void Connections::readSocket(Client& client) {
    while (client.closing || client.unread() < kReadBuffer) {
        const ssize_t got = ::recv(client.fd, scratch_.get(), kReadChunk, 0);
        if (got > 0) {
            take(client, std::string_view(scratch_.get(), static_cast<std::size_t>(got)));
            if (client.gone) return;
            // A short read took all there was: asking again would only hear EAGAIN.
            if (static_cast<std::size_t>(got) < kReadChunk) break;
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        // The peer went (or the connection broke): what it did not read is dropped with it.
        drop(client);
        return;
    }
    if (client.closing) {
        finishClosing(client);
        return;
    }
    pump(client);
    // A full buffer is not read from until its lines are answered.
    watchFor(client);
}

void Connections::take(Client& client, std::string_view bytes) {
    if (!client.awaitingProxy) {
        takeStream(client, bytes);
        return;
    }
    client.proxy.append(bytes);
    if (!readProxy(client)) return;
    // What came after the header: the client's own stream (a refused one's TLS handshake too).
    std::string rest;
    rest.swap(client.proxy);
    takeStream(client, rest);
}

void Connections::takeStream(Client& client, std::string_view bytes) {
    if (bytes.empty()) return;
    if (!client.tls) {
        if (!client.closing) client.in.append(bytes);
        return;
    }
    // A TLS client refused on arrival still gets its handshake, so that it can read why.
    if (!client.tls->receive(bytes, client.in, records_)) {
        records_.clear();
        failTls(client);
        return;
    }
    if (client.closing) client.in.clear();
    if (!records_.empty()) {
        send(client, records_);
        records_.clear();
    }
}

bool Connections::readProxy(Client& client) {
    const ProxyHeader header = readProxyHeader(client.proxy);
    if (header.status == ProxyHeader::Status::Incomplete) return false;
    if (header.status == ProxyHeader::Status::Bad) {
        logLine(LogLevel::Warning,
                QStringLiteral("no valid PROXY header from %1; closing").arg(client.caller.peer));
        drop(client);
        return false;
    }
    client.proxy.erase(0, header.length);
    client.awaitingProxy = false;
    QHostAddress from;
    if (header.forwarded) {
        from = QHostAddress(QString::fromStdString(header.address));
        const QString where = from.protocol() == QAbstractSocket::IPv6Protocol
                                  ? QStringLiteral("[%1]:%2")
                                  : QStringLiteral("%1:%2");
        client.caller.peer = where.arg(from.toString()).arg(header.port);
    } else {
        sockaddr_storage storage{};
        socklen_t length = sizeof storage;
        ::getpeername(client.fd, reinterpret_cast<sockaddr*>(&storage), &length);
        from = QHostAddress(reinterpret_cast<const sockaddr*>(&storage));
    }
    const QString address = PeerTable::keyOf(from);
    if (!peers_.admit(address)) {
        logLine(LogLevel::Warning,
                QStringLiteral("too many clients from %1 (limit %2); refusing %3")
                    .arg(address)
                    .arg(limits_.maxPerAddress)
                    .arg(client.caller.peer));
        sayLastWord(client,
                    errorResponse("null", RpcError{rpc::kServerBusy,
                                                   QStringLiteral("O servidor de aplicação já "
                                                                  "atende o máximo de %1 conexões "
                                                                  "deste endereço; feche outras "
                                                                  "conexões ou tente novamente em "
                                                                  "instantes.")
                                                       .arg(limits_.maxPerAddress)}));
        return !client.gone;
    }
    client.address = address;
    return true;
}

void Connections::pump(Client& client) {
    // While a sign-in is checked or a statement runs, the requests after it wait: replies go
    // out in order.
    if (client.gone || client.closing || client.signingIn || client.calling ||
        client.awaitingProxy || client.pending() > kMaxPendingOutput)
        return;
    bool answered = false;
    for (int handled = 0;;) {
        const std::size_t from = std::max(client.taken, client.scanned);
        const void* newline = std::memchr(client.in.data() + from, '\n', client.in.size() - from);
        if (!newline) {
            client.scanned = client.in.size();
            break;
        }
        if (handled == kLinesPerTurn) {
            nextTurn(client);
            break;
        }
        const char* start = client.in.data() + client.taken;
        const std::size_t length = static_cast<const char*>(newline) - start + 1;
        if (length > static_cast<std::size_t>(wire::kMaxRequestLine) + 1) {
            rejectOversized(client);
            return;
        }
        client.taken += length;
        std::size_t size = length - 1;
        if (size > 0 && start[size - 1] == '\r') --size;
        ++handled;
        // Blank lines cost little, even in a flood of them.
        if (isBlank(start, size)) continue;
        // Answered here, on the thread that read it; the line stays in the buffer meanwhile,
        // since nothing reads the socket until the dispatcher is done.
        Dispatcher::Handled answer = dispatcher_.handle(
            QByteArray::fromRawData(start, static_cast<qsizetype>(size)), client.caller);
        answered = true;
        // Not counting while a reply waits to be sent (allSent() starts it again).
        if (client.idle) client.idle->stop();
        if (answer.signIn) {
            startSignIn(client, std::move(*answer.signIn));
            break;
        }
        if (answer.call) {
            startCall(client, std::move(*answer.call));
            break;
        }
        // The whole reply in one send: with TCP_NODELAY it leaves at once.
        if (!answer.reply.empty()) write(client, answer.reply);
        if (client.gone) return;
        if (client.pending() > kMaxPendingOutput) break;
    }
    // What was read goes; what is left of an unfinished line moves to the front.
    if (client.taken > 0) {
        client.in.erase(0, client.taken);
        client.scanned -= std::min(client.scanned, client.taken);
        client.taken = 0;
        if (client.in.empty()) release(client.in);
    }
    if (client.signingIn || client.calling) return;
    if (answered && client.pending() == 0 && client.idle) client.idle->start(limits_.idleTimeoutMs);
    if (client.scanned == client.in.size() &&
        client.unread() > static_cast<std::size_t>(wire::kMaxRequestLine)) {
        rejectOversized(client);
        return;
    }
    watchFor(client);
    if (draining_) endIfDrained(client);
}

void Connections::nextTurn(Client& client) {
    if (client.turnWaiting) return;
    client.turnWaiting = true;
    loop_.defer([this, id = client.id] {
        Client* client = find(id);
        if (!client) return;
        client->turnWaiting = false;
        pump(*client);
    });
}

void Connections::write(Client& client, std::string_view bytes) {
    if (!client.tls) {
        send(client, bytes);
        return;
    }
    // In pieces, so that a large reply is never held encrypted whole besides the socket's copy.
    for (std::size_t at = 0; at < bytes.size() && !client.gone; at += kTlsPiece) {
        if (!client.tls->send(bytes.substr(at, kTlsPiece), records_)) {
            records_.clear();
            failTls(client);
            return;
        }
        send(client, records_);
        records_.clear();
    }
}

// To the socket at once while nothing waits before it; what it does not take waits for room.
void Connections::send(Client& client, std::string_view bytes) {
    if (client.gone || bytes.empty()) return;
    if (client.pending() > 0) {
        client.out.append(bytes);
        return;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put =
            ::send(client.fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (put >= 0) {
            done += static_cast<std::size_t>(put);
            continue;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        drop(client);
        return;
    }
    if (done < bytes.size()) {
        client.out.assign(bytes.substr(done));
        client.sent = 0;
        watchFor(client);
        return;
    }
    allSent(client);
}

void Connections::flush(Client& client) {
    while (client.pending() > 0) {
        const ssize_t put =
            ::send(client.fd, client.out.data() + client.sent, client.pending(), MSG_NOSIGNAL);
        if (put >= 0) {
            client.sent += static_cast<std::size_t>(put);
            continue;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return;
        drop(client);
        return;
    }
    client.out.clear();
    client.sent = 0;
    release(client.out);
    watchFor(client);
    allSent(client);
    // A client held back for its unsent replies gets its next requests.
    if (!client.gone) pump(client);
}

// Everything said so far has left the server.
void Connections::allSent(Client& client) {
    if (client.closing) {
        finishClosing(client);
        return;
    }
    if (client.idle && !client.signingIn && !client.calling)
        client.idle->start(limits_.idleTimeoutMs);
}

void Connections::watchFor(Client& client) {
    if (client.gone) return;
    std::uint32_t events = 0;
    if (client.closing || client.unread() < kReadBuffer) events |= EPOLLIN;
    if (client.pending() > 0) events |= EPOLLOUT;
    if (events == client.events) return;
    client.events = events;
    loop_.change(client.watch, events);
}

// Its sending side is shut once the last word is out; the peer then sees the end.
void Connections::finishClosing(Client& client) {
    if (client.gone || client.shutDown || client.pending() > 0) return;
    if (client.tls && client.tls->holding()) return;
    client.shutDown = true;
    ::shutdown(client.fd, SHUT_WR);
}

void Connections::endIfDrained(Client& client) {
    if (client.gone || client.closing || client.signingIn || client.calling) return;
    const std::size_t from = std::max(client.taken, client.scanned);
    if (std::memchr(client.in.data() + from, '\n', client.in.size() - from)) return;
    sayLastWord(client, {});
}

void Connections::drain(std::function<void()> drained) {
    draining_ = true;
    drained_ = std::move(drained);
    std::vector<quint64> ids;
    ids.reserve(clients_.size());
    for (const auto& [id, client] : clients_) ids.push_back(id);
    for (const quint64 id : ids) {
        Client* client = find(id);
        if (!client || client->closing) continue;
        // What has arrived is read and answered first.
        readSocket(*client);
        if (!client->gone) endIfDrained(*client);
    }
    checkDrained();
}

void Connections::checkDrained() {
    if (!draining_ || !drained_ || !clients_.empty()) return;
    auto drained = std::move(drained_);
    drained_ = nullptr;
    drained();
}

void Connections::rejectOversized(Client& client) {
    logLine(QStringLiteral("request line over %1 bytes from %2; closing")
                .arg(wire::kMaxRequestLine)
                .arg(client.caller.peer));
    const RpcError error{rpc::kInvalidRequest,
                         QStringLiteral("Requisição maior que o limite de %1 bytes por linha; "
                                        "a conexão será encerrada.")
                             .arg(wire::kMaxRequestLine)};
    sayLastWord(client, errorResponse("null", error));
}

void Connections::closeIdle(quint64 id) {
    Client* client = find(id);
    if (!client || client->closing) return;
    // Idle time counts from the last reply fully taken by the client, not from its queueing.
    if (client->pending() > 0 || unsentBytes(client->fd) > 0) {
        client->idle->start(limits_.idleTimeoutMs);
        return;
    }
    logLine(QStringLiteral("no request from %1 in %2 ms; closing")
                .arg(client->caller.peer)
                .arg(limits_.idleTimeoutMs));
    // Nothing is written: a line now would be read as the answer to the client's next call.
    sayLastWord(*client, {});
}

void Connections::sayLastWord(Client& client, const std::string& reply) {
    if (client.gone) return;
    client.closing = true;
    if (client.idle) client.idle->stop();
    if (client.signIn) client.signIn->stop();
    client.in.clear();
    client.taken = client.scanned = 0;
    release(client.in);
    if (!reply.empty()) write(client, reply);
    if (client.gone) return;
    finishClosing(client);
    watchFor(client);
    // A peer that never closes its side is cut off after a while.
    loop_.after(kLingerMs, [this, id = client.id] {
        if (Client* client = find(id)) drop(*client);
    });
}

// A client that does not speak TLS (or breaks it) hears nothing more: not even an alert, which
// a plain-text client would read as data.
void Connections::failTls(Client& client) {
    logLine(QStringLiteral("%1 from %2: %3; closing")
                .arg(client.tls->established() ? QStringLiteral("TLS error")
                                               : QStringLiteral("TLS handshake failed"))
                .arg(client.caller.peer)
                .arg(QString::fromStdString(client.tls->failure())));
    drop(client);
}

void Connections::drop(Client& client) {
    if (client.gone) return;
    client.gone = true;
    loop_.unwatch(client.watch);
    ::close(client.fd);
    if (client.refused) {
        --refused_;
    } else {
        served_.fetch_sub(1, std::memory_order_relaxed);
        peers_.release(client.address);
    }
    if (const qint64 unlogged = client.caller.log.suppressed(); unlogged > 0) {
        logLine(QStringLiteral("client=%1: %2 lines not logged (over its log budget)")
                    .arg(client.caller.peer)
                    .arg(unlogged));
    }
    if (client.caller.session.signedIn) metrics::sessionsChanged(-1);
    const auto it = clients_.find(client.id);
    if (gone_.empty()) loop_.defer([this] { gone_.clear(); });
    gone_.push_back(std::move(it->second));
    clients_.erase(it);
    checkDrained();
}

void Connections::startSignIn(Client& client, PendingSignIn signIn) {
    client.signingIn = true;
    if (client.signIn) client.signIn->stop();
    auto pending = std::make_shared<PendingSignIn>(std::move(signIn));
    const quint64 id = client.id;
    if (const int wait = peers_.signInWaitMs(client.address); wait > 0) {
        loop_.after(wait, [this, id, pending] { queueSignIn(id, pending); });
    } else {
        queueSignIn(id, pending);
    }
}

void Connections::queueSignIn(quint64 id, const std::shared_ptr<PendingSignIn>& pending) {
    Client* client = find(id);
    if (!client || client->closing) return;
    // The checker's threads end before the loops do (WorkerPool::stop), so the result always
    // finds this loop; the client may have gone meanwhile.
    const bool queued = checker_.submit(
        pending->login, pending->password, [this, id, pending](const SignInResult& result) {
            loop_.post([this, id, pending, result] { finishSignIn(id, *pending, result); });
        });
    if (!queued) {
        SignInResult busy;
        busy.kind = SignInResult::Kind::Failed;
        busy.error = {rpc::kServerBusy,
                      QStringLiteral("O servidor de aplicação está ocupado com outras entradas; "
                                     "tente novamente em instantes.")};
        loop_.defer([this, id, pending, busy] { finishSignIn(id, *pending, busy); });
    }
}

void Connections::finishSignIn(quint64 id, const PendingSignIn& signIn,
                               const SignInResult& result) {
    Client* client = find(id);
    if (!client || client->closing) return;
    const bool wasSignedIn = client->caller.session.signedIn;
    const std::string reply = dispatcher_.finishSignIn(signIn, result, client->caller);
    metrics::sessionsChanged(int{client->caller.session.signedIn} - int{wasSignedIn});
    if (result.kind != SignInResult::Kind::Refused) {
        replySignIn(id, reply);
        return;
    }
    // Held back, so that passwords cannot be tried at the speed of the wire.
    ++client->failures;
    const int delay = peers_.failedSignIn(client->address);
    loop_.after(delay, [this, id, reply] { replySignIn(id, reply); });
}

void Connections::replySignIn(quint64 id, const std::string& reply) {
    Client* client = find(id);
    if (!client || client->closing) return;
    client->signingIn = false;
    if (client->failures >= ClientLimits::kMaxSignInFailures) {
        logLine(QStringLiteral("%1 refused sign-ins from %2; closing")
                    .arg(client->failures)
                    .arg(client->caller.peer));
        sayLastWord(*client, reply);
        return;
    }
    if (!reply.empty()) write(*client, reply);
    if (client->gone) return;
    if (client->pending() == 0 && client->idle) client->idle->start(limits_.idleTimeoutMs);
    if (client->signIn) {
        if (client->caller.session.signedIn) {
            client->signIn->stop();
        } else {
            client->signIn->start(limits_.signInTimeoutMs);
        }
    }
    pump(*client);
}

void Connections::closeNotSignedIn(quint64 id) {
    Client* client = find(id);
    if (!client || client->closing || client->signingIn || client->caller.session.signedIn) return;
    logLine(QStringLiteral("no sign-in from %1 in %2 ms; closing")
                .arg(client->caller.peer)
                .arg(limits_.signInTimeoutMs));
    sayLastWord(*client, {});
}

void Connections::startCall(Client& client, PendingCall call) {
    client.calling = true;
    auto pending = std::make_shared<PendingCall>(std::move(call));
    const quint64 id = client.id;
    // The executor's threads end before the loops do (WorkerPool::stop), so the result always
    // finds this loop; the client may have gone meanwhile, and its call is logged for who it was.
    executor_->submit(
        std::move(pending->work), [this, id, pending, peer = client.caller.peer,
                                   userField = client.caller.userField](CallOutcome outcome) {
            loop_.post([this, id, pending, peer, userField, outcome = std::move(outcome)] {
                finishCall(id, *pending, outcome, peer, userField);
            });
        });
}

void Connections::finishCall(quint64 id, const PendingCall& call, const CallOutcome& outcome,
                             const QString& peer, const std::string& userField) {
    Client* client = find(id);
    if (!client || client->closing) {
        dispatcher_.dropCall(call, outcome, peer, userField);
        return;
    }
    client->calling = false;
    const std::string reply = dispatcher_.finishCall(call, outcome, client->caller);
    if (!reply.empty()) write(*client, reply);
    if (client->gone) return;
    if (client->pending() == 0 && client->idle) client->idle->start(limits_.idleTimeoutMs);
    pump(*client);
}

}  // namespace

// One I/O thread. A std::thread rather than a QThread: join() returns only once the thread has
// fully ended, thread-local clean-up of the database client libraries included.
class WorkerPool::Loop {
  public:
    Loop(const std::shared_ptr<DbPool>& db, DbExecutor* executor, const ClientLimits& limits,
         std::atomic<int>& served, PeerTable& peers, SignInChecker& checker,
         const TlsContext* const& tls) {
        std::promise<void> ready;
        std::future<void> started = ready.get_future();
        thread_ = std::thread([&] {
            Connections connections(loop_, db, executor, limits, served, peers, checker, tls);
            connections_ = &connections;
            ready.set_value();
            loop_.run();
            // Every client goes here, on its own thread.
        });
        started.wait();
    }
    ~Loop() { stop(); }

    void adopt(int fd) {
        loop_.post([c = connections_, fd] { c->adopt(fd); });
    }

    void drain(std::function<void()> drained) {
        loop_.post([c = connections_, drained = std::move(drained)] { c->drain(drained); });
    }

    void dropClients() {
        if (!thread_.joinable()) return;
        std::promise<void> done;
        loop_.post([c = connections_, &done] {
            c->dropAll();
            done.set_value();
        });
        done.get_future().wait();
    }

    // Descriptors handed over before this are adopted first (posted work keeps its order), then
    // dropped with the rest.
    void stop() {
        if (!thread_.joinable()) return;
        loop_.quit();
        thread_.join();
    }

  private:
    EventLoop loop_;
    std::thread thread_;
    Connections* connections_ = nullptr;
};

WorkerPool::WorkerPool(const DatabaseTarget& target, int threads)
    : db_(std::make_shared<DbPool>(target)), checker_(db_, kSignInThreads) {
    // SQLite answers faster in line than a hand-off costs.
    if (target.kind == DatabaseTarget::Kind::Postgres)
        executor_ = std::make_unique<DbExecutor>(db_);
    for (int i = 0; i < threads; ++i)
        loops_.push_back(
            std::make_unique<Loop>(db_, executor_.get(), limits_, served_, peers_, checker_, tls_));
}

WorkerPool::~WorkerPool() {
    stop();
}

void WorkerPool::setLimits(const ClientLimits& limits) {
    limits_ = limits;
    peers_.setMaxPerAddress(limits.maxPerAddress);
    if (limits.signInRequired) checker_.warmUp();
}

void WorkerPool::setTls(const TlsContext* context) {
    tls_ = context;
}

void WorkerPool::adopt(int fd) {
    if (loops_.empty()) {
        ::close(fd);
        return;
    }
    loops_[next_]->adopt(fd);
    next_ = (next_ + 1) % loops_.size();
}

void WorkerPool::drain(std::function<void()> drained) {
    drained_ = std::move(drained);
    loopsDraining_ = static_cast<int>(loops_.size());
    for (auto& loop : loops_) {
        loop->drain([this] {
            if (loopsDraining_.fetch_sub(1) == 1 && drained_) drained_();
        });
    }
}

void WorkerPool::dropClients() {
    for (auto& loop : loops_) loop->dropClients();
}

void WorkerPool::stop() {
    // Checks and statements first: a finished one posts its result to an I/O thread, which must
    // still be there.
    checker_.stop();
    if (executor_) executor_->stop();
    for (auto& loop : loops_) loop->stop();
    loops_.clear();
}

}  // namespace appserver

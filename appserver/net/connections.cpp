#include "connections.h"

#include <linux/sockios.h>
#include <sodium.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QHostAddress>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "appserver/ops/metrics.h"
#include "appserver/rpc/rpc.h"
#include "appserver/users/password.h"
#include "proxyintake.h"
#include "tlslink.h"
#include "wire/Limits.h"
#include "workers.h"

namespace appserver {

namespace {

// Past this much unsent reply data a client is not given its next request.
constexpr std::size_t kMaxPendingOutput = 4 * 1024 * 1024;
// Enough for a whole line and its successor; beyond it the client is not read from, and TCP
// pushes back.
constexpr std::size_t kReadBuffer = 4 * wire::kMaxRequestLine;
// What one recv asks for; a request is far smaller, so one call reads it.
constexpr std::size_t kReadChunk = 64 * 1024;
// A client told its last word has this long to take it and go, outside a drain.
constexpr int kLingerMs = 5000;
// Refused clients linger a moment to read their error; past this many on one thread they are
// cut at once.
constexpr int kMaxRefusedLingering = 64;
// A client that pipelines requests gets this many answered, then its thread's other clients
// get their turn; a blank line counts as one, and so does each call of a batch.
constexpr int kLinesPerTurn = 16;
// A buffer emptied after a large line or reply is given back rather than kept per client.
constexpr std::size_t kKeptCapacity = 2 * wire::kMaxRequestLine;

// Bytes the system still holds unsent or unacknowledged on descriptor FD.
int unsentBytes(int fd) {
    int bytes = 0;
    return ::ioctl(fd, SIOCOUTQ, &bytes) == 0 ? bytes : 0;
}

// Reads away what the peer sent and nobody will answer: closing a socket with unread bytes
// resets the connection, and a reset can cost the peer the replies it has not read yet. A peer
// that keeps sending is not read for ever: past kReadBuffer it is closed all the same.
void discardInput(int fd, char* scratch) {
    for (std::size_t read = 0; read < kReadBuffer;) {
        const ssize_t got = ::recv(fd, scratch, kReadChunk, 0);
        if (got <= 0) return;
        read += static_cast<std::size_t>(got);
    }
}

bool fromBalancer(const QHostAddress& peer, const QList<QPair<QHostAddress, int>>& balancers) {
    bool ipv4 = false;
    const quint32 v4 = peer.toIPv4Address(&ipv4);
    const QHostAddress address = ipv4 ? QHostAddress(v4) : peer;
    for (const auto& subnet : balancers)
        if (address.isInSubnet(subnet)) return true;
    return false;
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

}  // namespace

// A client's life. Every change goes through Connections::enter.
enum class Connections::State {
    AwaitingProxy,  // its balancer's PROXY header has not come yet
    Serving,        // its lines are read and answered, one after another
    HandedOff,      // a request is off this thread (a sign-in's check or held refusal, or a
                    // statement); the lines after it wait
    Closing,        // said its last word, or none; what it was told is still going out
    ShutDown,       // all of it out and its sending side shut: it waits for the peer to go
    Gone,           // dropped: its descriptor closed, freed after this round
};

// The calls of one batch line: answered one after another, as lines are, their replies written
// as they come as the elements of one array.
struct Connections::Batch {
    std::vector<QByteArray> calls;
    std::size_t next = 0;  // the next call for the dispatcher
    bool opened = false;   // the array's '[' is written
};

struct Connections::Client {
    quint64 id = 0;
    int fd = -1;
    State state = State::Serving;
    std::uint64_t watch = 0;
    std::uint32_t events = 0;  // what the loop watches for now
    Caller caller;             // its peer, its session, its log budget
    Admission::Place place;    // none held: refused, told why and closed
    bool turnQueued = false;   // its next lines wait for the next round (not a state: a
                               // deferred pump, asked for once)
    int failures = 0;          // refused sign-ins
    bool checking = false;     // its sign-in is on the checker's threads
    bool wipeLine = false;     // the line just answered was a sign-in's
    bool timedOut = false;     // its time to sign in ran out while its password was checked
    // Plain bytes received (decrypted, with TLS): the part before taken is read as lines, the
    // part before scanned holds no newline.
    std::string in;
    std::size_t taken = 0;
    std::size_t scanned = 0;
    std::unique_ptr<ProxyIntake> proxy;  // while AwaitingProxy
    std::optional<Batch> batch;          // while a batch's calls are answered
    // Bytes the socket did not take at once; the part before sent has gone.
    std::string out;
    std::size_t sent = 0;
    std::unique_ptr<TlsLink> tls;  // with --tls-cert; the socket then carries records
    std::unique_ptr<EventLoop::Timer> idle;
    std::unique_ptr<EventLoop::Timer> signIn;  // closes it while it has not signed in

    std::size_t unread() const { return in.size() - taken; }
    std::size_t pending() const { return out.size() - sent; }
    bool ending() const { return state >= State::Closing; }
};

Connections::Connections(EventLoop& loop, const std::shared_ptr<DbPool>& db, DbExecutor* executor,
                         const ClientLimits& limits, std::atomic<int>& served, PeerTable& peers,
                         SlotLedger& ledger, SignInChecker& checker, const TlsContext* const& tls)
    : loop_(loop),
      dispatcher_(db, executor),
      executor_(executor),
      limits_(limits),
      admission_(limits, served, peers, ledger),
      peers_(peers),
      checker_(checker),
      tlsContext_(tls),
      scratch_(new char[kReadChunk]) {
    reportTimer_ = std::make_unique<EventLoop::Timer>(loop_, [this] {
        reportLeftOutLines();
        reportTimer_->start(LogBudget::kReportMs);
    });
    reportTimer_->start(LogBudget::kReportMs);
}

// A line about what a client did, drawn from its address's log budget and the server's.
void Connections::note(Client& client, LogLevel level, const QString& line) {
    if (!logs(level)) return;
    qint64 unlogged = 0;
    if (!client.caller.log.take(&unlogged)) return;
    if (unlogged > 0) {
        logLine(level, QStringLiteral("%1 (and %2 earlier lines of this client not logged)")
                           .arg(line)
                           .arg(unlogged));
        return;
    }
    logLine(level, line);
}

Connections::~Connections() {
    dropAll();
}

Connections::Client* Connections::find(quint64 id) {
    const auto it = clients_.find(id);
    return it == clients_.end() ? nullptr : it->second.get();
}

void Connections::enter(Client& client, State next) {
    const State from = client.state;
    // The steps a life may take; anything else (a late timer, a second word) changes nothing.
    const bool allowed = next == State::Gone        ? from != State::Gone
                         : next == State::ShutDown  ? from == State::Closing
                         : next == State::Closing   ? from < State::Closing
                         : next == State::HandedOff ? from == State::Serving
                         : next == State::Serving
                             ? from == State::AwaitingProxy || from == State::HandedOff
                             : false;
    if (!allowed) return;
    client.state = next;
    switch (next) {
        case State::AwaitingProxy:
        case State::Serving:
        case State::HandedOff:
            return;
        case State::Closing:
            if (client.idle) client.idle->stop();
            if (client.signIn) client.signIn->stop();
            client.in.clear();
            client.taken = client.scanned = 0;
            release(client.in);
            client.proxy.reset();
            // A peer that never takes its last word, or never closes its side, is cut off.
            loop_.after(kLingerMs, [this, id = client.id] {
                if (Client* client = find(id)) enter(*client, State::Gone);
            });
            return;
        case State::ShutDown:
            ::shutdown(client.fd, SHUT_WR);
            // A drain waits for nobody once all is said.
            if (draining_) {
                discardInput(client.fd, scratch_.get());
                enter(client, State::Gone);
            }
            return;
        case State::Gone:
            break;
    }
    loop_.unwatch(client.watch);
    ::close(client.fd);
    if (!client.place.held()) --refused_;
    client.place.release();
    if (client.caller.log.suppressed() > 0) reportLeftOutLines();
    if (client.caller.session.signedIn) metrics::sessionsChanged(-1);
    const auto it = clients_.find(client.id);
    if (gone_.empty()) loop_.defer([this] { gone_.clear(); });
    gone_.push_back(std::move(it->second));
    clients_.erase(it);
    checkDrained();
}

void Connections::dropAll() {
    for (auto& [id, client] : clients_) {
        if (client->caller.session.signedIn) metrics::sessionsChanged(-1);
        loop_.unwatch(client->watch);
        ::close(client->fd);
    }
    clients_.clear();  // their places given back
    gone_.clear();
    refused_ = 0;
}

void Connections::adopt(int fd) {
    QString peer;
    const QHostAddress from = peerOf(fd, &peer);
    if (draining_ || from.isNull()) {
        ::close(fd);
        return;
    }
    // Behind a balancer, the address counted is the one its header gives (admitProxied).
    const QString address = limits_.proxyProtocol ? QString() : PeerTable::keyOf(from);
    if (limits_.proxyProtocol && !fromBalancer(from, limits_.proxyFrom)) {
        Client* client = track(fd, peer, State::Serving);
        if (!client) return;
        client->caller.log.setAddress(PeerTable::keyOf(from));
        note(*client, LogLevel::Warning,
             QStringLiteral("PROXY header refused from %1: not a balancer (--proxy-from); closing")
                 .arg(peer));
        ++refused_;
        enter(*client, State::Gone);
        return;
    }
    Admission::Place place;
    Refusal refusal;
    // The id track gives it next.
    const bool admitted = admission_.enter(address, &place, &refusal, [this, id = nextId_] {
        loop_.post([this, id] { pushOut(id); });
    });
    Client* client =
        track(fd, peer, admitted && limits_.proxyProtocol ? State::AwaitingProxy : State::Serving);
    if (!client) return;
    client->caller.log.setAddress(PeerTable::keyOf(from));
    if (!admitted) {
        refuse(*client, refusal);
        return;
    }
    client->place = std::move(place);
    const quint64 id = client->id;
    client->caller.signInRequired = limits_.signInRequired;
    if (limits_.signInRequired) {
        client->signIn =
            std::make_unique<EventLoop::Timer>(loop_, [this, id] { closeNotSignedIn(id); });
        client->signIn->start(limits_.signInTimeoutMs);
    }
    client->idle = std::make_unique<EventLoop::Timer>(loop_, [this, id] { closeIdle(id); });
    client->idle->start(limits_.idleTimeoutMs);
    if (client->state == State::AwaitingProxy) {
        client->proxy = std::make_unique<ProxyIntake>();
        loop_.after(ClientLimits::kProxyHeaderMs, [this, id] {
            Client* client = find(id);
            if (!client || client->state != State::AwaitingProxy) return;
            note(*client, LogLevel::Warning,
                 QStringLiteral("PROXY header refused from %1: none in %2 ms (time-out); closing")
                     .arg(client->caller.peer)
                     .arg(ClientLimits::kProxyHeaderMs));
            enter(*client, State::Gone);
        });
    }
}

Connections::Client* Connections::track(int fd, const QString& peer, State initial) {
    auto owned = std::make_unique<Client>();
    Client& client = *owned;
    client.id = nextId_++;
    client.fd = fd;
    client.state = initial;
    client.caller.peer = peer;
    if (tlsContext_) client.tls = std::make_unique<TlsLink>(*tlsContext_);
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

void Connections::refuse(Client& client, const Refusal& refusal) {
    note(client, LogLevel::Info, refusal.why + QStringLiteral("; refusing ") + client.caller.peer);
    ++refused_;
    if (refused_ > kMaxRefusedLingering) {
        enter(client, State::Gone);
        return;
    }
    // Told why, so that the screen shows a reason instead of a reset connection.
    sayLastWord(client, errorResponse("null", RpcError{rpc::kServerBusy, refusal.message}));
}

void Connections::ready(quint64 id, std::uint32_t events) {
    Client* client = find(id);
    if (!client) return;
    // A reset, or both sides shut: nothing more can be said either way.
    if (events & (EPOLLERR | EPOLLHUP)) {
        enter(*client, State::Gone);
        return;
    }
    if (events & EPOLLOUT) {
        flush(*client);
        if (client->state == State::Gone) return;
    }
    if (events & EPOLLIN) readSocket(*client);
}

void Connections::readSocket(Client& client) {
    while (client.ending() || client.unread() < kReadBuffer) {
        const ssize_t got = ::recv(client.fd, scratch_.get(), kReadChunk, 0);
        if (got > 0) {
            take(client, std::string_view(scratch_.get(), static_cast<std::size_t>(got)));
            if (client.state == State::Gone) return;
            // A short read took all there was: asking again would only hear EAGAIN.
            if (static_cast<std::size_t>(got) < kReadChunk) break;
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        // The peer went (or the connection broke): what it did not read is dropped with it.
        enter(client, State::Gone);
        return;
    }
    if (client.ending()) {
        finishClosing(client);
        return;
    }
    pump(client);
    // A full buffer is not read from until its lines are answered.
    watchFor(client);
}

void Connections::take(Client& client, std::string_view bytes) {
    if (client.state != State::AwaitingProxy) {
        takeStream(client, bytes);
        return;
    }
    switch (client.proxy->take(bytes)) {
        case ProxyIntake::Status::Incomplete:
            return;
        case ProxyIntake::Status::Bad:
            note(client, LogLevel::Warning,
                 QStringLiteral("PROXY header refused from %1: %2; closing")
                     .arg(client.caller.peer, QLatin1String(client.proxy->fault())));
            enter(client, State::Gone);
            return;
        case ProxyIntake::Status::Read:
            break;
    }
    // What came after the header: the client's own stream (a refused one's TLS handshake too).
    const std::string rest = client.proxy->rest();
    admitProxied(client);
    if (client.state != State::Gone) takeStream(client, rest);
}

void Connections::admitProxied(Client& client) {
    const QHostAddress from = client.proxy->client(client.fd, &client.caller.peer);
    Refusal refusal;
    client.caller.log.setAddress(PeerTable::keyOf(from));
    if (!admission_.enterAddress(PeerTable::keyOf(from), &client.place, &refusal)) {
        note(client, LogLevel::Warning,
             refusal.why + QStringLiteral("; refusing ") + client.caller.peer);
        sayLastWord(client, errorResponse("null", RpcError{rpc::kServerBusy, refusal.message}));
        return;
    }
    client.proxy.reset();
    enter(client, State::Serving);
}

void Connections::takeStream(Client& client, std::string_view bytes) {
    if (bytes.empty()) return;
    if (!client.tls) {
        if (!client.ending()) client.in.append(bytes);
        return;
    }
    // A TLS client refused on arrival still gets its handshake, so that it can read why.
    const bool ok = client.tls->receive(bytes, client.in, [this, &client](std::string_view r) {
        send(client, r);
        return client.state != State::Gone;
    });
    if (!ok) {
        failTls(client);
        return;
    }
    if (client.ending()) client.in.clear();
}

void Connections::pump(Client& client) {
    // While a request is handed off, the requests after it wait: replies go out in order.
    if (client.state != State::Serving) return;
    bool answered = false;
    for (int handled = 0; client.state == State::Serving && client.pending() <= kMaxPendingOutput;
         ++handled) {
        if (client.batch) {
            if (handled == kLinesPerTurn) {
                nextTurn(client);
                break;
            }
            answered = true;
            answerNextOfBatch(client);
            continue;
        }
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
        // Blank lines cost little, even in a flood of them.
        if (isBlank(start, size)) continue;
        // Answered here, on the thread that read it; the line stays in the buffer meanwhile,
        // since nothing reads the socket until the dispatcher is done.
        answered = true;
        answerLine(client, QByteArray::fromRawData(start, static_cast<qsizetype>(size)));
        // A sign-in's line held its password: no copy of it stays in memory.
        if (client.wipeLine) {
            client.wipeLine = false;
            sodium_memzero(const_cast<char*>(start), size);
            wipeParsedLine();
        }
    }
    if (client.state == State::Gone) return;
    // What was read goes; what is left of an unfinished line moves to the front.
    if (client.taken > 0) {
        client.in.erase(0, client.taken);
        client.scanned -= std::min(client.scanned, client.taken);
        client.taken = 0;
        if (client.in.empty()) release(client.in);
    }
    if (client.state != State::Serving) return;
    if (answered && client.pending() == 0 && client.idle && !client.batch)
        client.idle->start(limits_.idleTimeoutMs);
    if (client.scanned == client.in.size() &&
        client.unread() > static_cast<std::size_t>(wire::kMaxRequestLine)) {
        rejectOversized(client);
        return;
    }
    watchFor(client);
    if (draining_) endIfDrained(client);
}

void Connections::answerLine(Client& client, const QByteArray& line) {
    // Not counting while a reply waits to be sent (allSent() starts it again).
    if (client.idle) client.idle->stop();
    std::vector<QByteArray> calls;
    RpcError error;
    switch (readBatch(line, &calls, &error)) {
        case BatchRead::NotBatch:
            answer(client, dispatcher_.handle(line, client.caller));
            return;
        case BatchRead::Refused:
            write(client, dispatcher_.refuseLine(error, client.caller));
            return;
        case BatchRead::Calls:
            client.batch.emplace();
            client.batch->calls = std::move(calls);
            return;
    }
}

// Each call of a batch goes through the dispatcher as a line of its own would: the same
// session, sign-in, branch rule, limits and log line.
void Connections::answerNextOfBatch(Client& client) {
    Batch& batch = *client.batch;
    QByteArray call = std::move(batch.calls[batch.next++]);
    answer(client, dispatcher_.handle(call, client.caller));
    if (client.wipeLine) {
        client.wipeLine = false;
        sodium_memzero(call.data(), static_cast<size_t>(call.size()));
        wipeParsedLine();
    }
}

void Connections::answer(Client& client, Dispatcher::Handled handled) {
    if (handled.signIn) {
        startSignIn(client, std::move(*handled.signIn));
        return;
    }
    if (handled.call) {
        startCall(client, std::move(*handled.call));
        return;
    }
    reply(client, handled.reply);
}

void Connections::reply(Client& client, const std::string& text) {
    if (!client.batch) {
        // The whole reply in one send: with TCP_NODELAY it leaves at once.
        if (!text.empty()) write(client, text);
        return;
    }
    const std::string piece = batchPiece(client, text, false);
    if (!piece.empty()) write(client, piece);
}

// TEXT (a reply line, or empty for none) as the next part of the batch's reply: '[' before the
// first element, ',' between them, "]\n" after the last, and nothing at all when every call was
// a notification. The batch ends after its last call, or with LAST (the connection's last word).
std::string Connections::batchPiece(Client& client, std::string_view text, bool last) {
    Batch& batch = *client.batch;
    std::string piece;
    if (!text.empty()) {
        piece.reserve(text.size() + 2);
        piece += batch.opened ? ',' : '[';
        piece.append(text.substr(0, text.size() - 1));  // without its newline
        batch.opened = true;
    }
    if (last || batch.next == batch.calls.size()) {
        if (batch.opened) piece += "]\n";
        client.batch.reset();
    }
    return piece;
}

void Connections::nextTurn(Client& client) {
    if (client.turnQueued) return;
    client.turnQueued = true;
    loop_.defer([this, id = client.id] {
        Client* client = find(id);
        if (!client) return;
        client->turnQueued = false;
        pump(*client);
    });
}

void Connections::write(Client& client, std::string_view bytes) {
    if (!client.tls) {
        send(client, bytes);
        return;
    }
    const bool ok = client.tls->send(bytes, [this, &client](std::string_view records) {
        send(client, records);
        return client.state != State::Gone;
    });
    if (!ok) failTls(client);
}

// To the socket at once while nothing waits before it; what it does not take waits for room.
void Connections::send(Client& client, std::string_view bytes) {
    if (client.state == State::Gone || bytes.empty()) return;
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
        enter(client, State::Gone);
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
        enter(client, State::Gone);
        return;
    }
    client.out.clear();
    client.sent = 0;
    release(client.out);
    watchFor(client);
    allSent(client);
    // A client held back for its unsent replies gets its next requests.
    if (client.state != State::Gone) pump(client);
}

// Everything said so far has left the server.
void Connections::allSent(Client& client) {
    if (client.ending()) {
        finishClosing(client);
        return;
    }
    // A batch still running is a request in flight.
    if (client.idle && client.state != State::HandedOff && !client.batch)
        client.idle->start(limits_.idleTimeoutMs);
}

void Connections::watchFor(Client& client) {
    if (client.state == State::Gone) return;
    std::uint32_t events = 0;
    if (client.ending() || client.unread() < kReadBuffer) events |= EPOLLIN;
    if (client.pending() > 0) events |= EPOLLOUT;
    if (events == client.events) return;
    client.events = events;
    loop_.change(client.watch, events);
}

// Its sending side is shut once the last word is out; the peer then sees the end.
void Connections::finishClosing(Client& client) {
    if (client.state != State::Closing || client.pending() > 0) return;
    if (client.tls && client.tls->holding()) return;
    enter(client, State::ShutDown);
}

void Connections::endIfDrained(Client& client) {
    if (client.state != State::Serving || client.batch) return;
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
        if (!client) continue;
        switch (client->state) {
            case State::ShutDown:  // all said: it only waited for the peer to go
                discardInput(client->fd, scratch_.get());
                enter(*client, State::Gone);
                break;
            case State::Closing:  // goes as soon as its last word is out
            case State::Gone:
                break;
            case State::AwaitingProxy:
            case State::Serving:
            case State::HandedOff:
                // What has arrived is read and answered first.
                readSocket(*client);
                if (client->state == State::AwaitingProxy) enter(*client, State::Gone);
                endIfDrained(*client);
                break;
        }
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
    note(client, LogLevel::Info,
         QStringLiteral("request line over %1 bytes from %2; closing")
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
    if (!client || client->ending()) return;
    // Idle time counts from the last reply fully taken by the client, not from its queueing,
    // and not while a batch runs.
    if (client->pending() > 0 || unsentBytes(client->fd) > 0 || client->batch) {
        client->idle->start(limits_.idleTimeoutMs);
        return;
    }
    note(*client, LogLevel::Info,
         QStringLiteral("no request from %1 in %2 ms; closing")
             .arg(client->caller.peer)
             .arg(limits_.idleTimeoutMs));
    // Nothing is written: a line now would be read as the answer to the client's next call.
    sayLastWord(*client, {});
}

void Connections::sayLastWord(Client& client, const std::string& reply) {
    if (client.ending()) return;
    // In a batch, the last word ends its array; the calls after it are not run.
    const std::string last = client.batch ? batchPiece(client, reply, true) : reply;
    enter(client, State::Closing);
    if (!last.empty()) write(client, last);
    if (client.state == State::Gone) return;
    finishClosing(client);
    watchFor(client);
}

void Connections::failTls(Client& client) {
    note(client, LogLevel::Info,
         QStringLiteral("%1 from %2: %3; closing")
             .arg(client.tls->failedStep())
             .arg(client.caller.peer)
             .arg(client.tls->reason()));
    enter(client, State::Gone);
}

// The sign-in timer keeps running: a wait before the check, or a held refusal, counts toward
// --signin-timeout; only the check itself is let finish.
void Connections::startSignIn(Client& client, PendingSignIn signIn) {
    enter(client, State::HandedOff);
    client.wipeLine = true;
    auto pending = std::make_shared<PendingSignIn>(std::move(signIn));
    const quint64 id = client.id;
    const int wait = peers_.signInWaitMs(client.place.address(), pending->login.left(64));
    if (wait < 0) {
        SignInResult tooMany;
        tooMany.kind = SignInResult::Kind::Failed;
        tooMany.error = {rpc::kServerBusy,
                         QStringLiteral("Muitas entradas recusadas vindas deste endereço; aguarde "
                                        "alguns segundos e tente de novo.")};
        loop_.defer([this, id, pending, tooMany] {
            finishSignIn(id, *pending, tooMany);
            wipe(pending->password);
        });
    } else if (wait > 0) {
        loop_.after(wait, [this, id, pending] { queueSignIn(id, pending); });
    } else {
        queueSignIn(id, pending);
    }
}

void Connections::queueSignIn(quint64 id, const std::shared_ptr<PendingSignIn>& pending) {
    Client* client = find(id);
    if (!client || client->ending()) {
        wipe(pending->password);
        return;
    }
    // The checker's threads end before the loops do (WorkerPool::stop), so the result always
    // finds this loop; the client may have gone meanwhile.
    client->checking = true;
    const bool queued = checker_.submit(client->place.address(), pending->login, pending->password,
                                        [this, id, pending](const SignInResult& result) {
                                            loop_.post([this, id, pending, result] {
                                                finishSignIn(id, *pending, result);
                                                wipe(pending->password);
                                            });
                                        });
    if (!queued) {
        SignInResult busy;
        busy.kind = SignInResult::Kind::Failed;
        busy.error = {rpc::kServerBusy,
                      QStringLiteral("O servidor de aplicação está ocupado com outras entradas; "
                                     "tente novamente em instantes.")};
        loop_.defer([this, id, pending, busy] {
            finishSignIn(id, *pending, busy);
            wipe(pending->password);
        });
    }
}

void Connections::finishSignIn(quint64 id, const PendingSignIn& signIn,
                               const SignInResult& result) {
    Client* client = find(id);
    if (!client || client->ending()) return;
    client->checking = false;
    const bool wasSignedIn = client->caller.session.signedIn;
    const std::string reply = dispatcher_.finishSignIn(signIn, result, client->caller);
    metrics::sessionsChanged(int{client->caller.session.signedIn} - int{wasSignedIn});
    if (client->caller.session.signedIn) admission_.signedIn(&client->place);
    const QString login = signIn.login.left(64);
    if (result.kind == SignInResult::Kind::Accepted)
        peers_.signedIn(client->place.address(), login);
    if (result.kind != SignInResult::Kind::Refused) {
        replySignIn(id, reply);
        return;
    }
    // Held back, so that passwords cannot be tried at the speed of the wire; the whole attempt
    // waits the login's delay at most, whatever came before.
    ++client->failures;
    const int delay = peers_.failedSignIn(client->place.address(), login,
                                          static_cast<int>(signIn.timer.elapsed()));
    if (client->timedOut) {
        sayLastWord(*client, reply);  // its time to sign in ran out during the check
        return;
    }
    loop_.after(delay, [this, id, reply] { replySignIn(id, reply); });
}

void Connections::replySignIn(quint64 id, const std::string& text) {
    Client* client = find(id);
    if (!client || client->ending()) return;
    enter(*client, State::Serving);
    if (client->failures >= ClientLimits::kMaxSignInFailures) {
        note(*client, LogLevel::Info,
             QStringLiteral("%1 refused sign-ins from %2; closing")
                 .arg(client->failures)
                 .arg(client->caller.peer));
        sayLastWord(*client, text);
        return;
    }
    reply(*client, text);
    if (client->state == State::Gone) return;
    if (client->pending() == 0 && client->idle && !client->batch)
        client->idle->start(limits_.idleTimeoutMs);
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
    if (!client || client->ending() || client->caller.session.signedIn) return;
    if (client->checking) {
        client->timedOut = true;  // closed once the check is done, unless it signs in
        return;
    }
    note(*client, LogLevel::Info,
         QStringLiteral("no sign-in from %1 in %2 ms; closing")
             .arg(client->caller.peer)
             .arg(limits_.signInTimeoutMs));
    sayLastWord(*client, {});
}

// A newer client took its place before it signed in.
void Connections::pushOut(quint64 id) {
    Client* client = find(id);
    // One that signed in meanwhile stays.
    if (!client || client->ending() || client->caller.session.signedIn) return;
    note(*client, LogLevel::Info,
         QStringLiteral("%1 pushed out: a newer client needed its place before it signed in")
             .arg(client->caller.peer));
    enter(*client, State::Gone);
}

void Connections::startCall(Client& client, PendingCall call) {
    enter(client, State::HandedOff);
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
    if (!client || client->ending()) {
        dispatcher_.dropCall(call, outcome, peer, userField);
        return;
    }
    enter(*client, State::Serving);
    reply(*client, dispatcher_.finishCall(call, outcome, client->caller));
    if (client->state == State::Gone) return;
    if (client->pending() == 0 && client->idle && !client->batch)
        client->idle->start(limits_.idleTimeoutMs);
    pump(*client);
}

}  // namespace appserver

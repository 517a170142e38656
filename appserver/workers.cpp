#include "workers.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QEventLoop>
#include <QHash>
#include <QTcpSocket>
#include <QTimer>
#include <future>
#include <memory>
#include <thread>

#include "dispatcher.h"
#include "log.h"
#include "metrics.h"
#include "proxyheader.h"
#include "rpc.h"
#include "tls.h"
#include "wire/Limits.h"

namespace appserver {

namespace {

// Past this much unsent reply data a client is not given its next request.
constexpr qint64 kMaxPendingOutput = 4 * 1024 * 1024;
// Enough for a whole line and its successor; beyond it TCP pushes back.
constexpr qint64 kReadBuffer = 4 * wire::kMaxRequestLine;
constexpr int kLingerMs = 5000;
// Refused clients linger a moment to read their error; past this many on one thread they are
// cut at once.
constexpr int kMaxRefusedLingering = 64;
// A client that pipelines requests gets this many answered, then its thread's other clients
// get their turn; a blank line counts as one.
constexpr int kLinesPerTurn = 16;

// Bytes the system still holds unsent or unacknowledged on descriptor FD.
int unsentBytes(qintptr fd) {
    int bytes = 0;
    return ::ioctl(static_cast<int>(fd), SIOCOUTQ, &bytes) == 0 ? bytes : 0;
}

// A client's TLS session with what it decrypted and not yet taken as lines.
struct TlsLink {
    explicit TlsLink(const TlsContext& context) : session(context) {}
    TlsSession session;
    std::string plain;
    std::size_t taken = 0;  // the part of plain already read as lines
    std::string out;        // records on their way to the socket
};

// The clients of one I/O thread, with that thread's dispatcher (and so its database
// connection). Created, used and destroyed on that thread only.
class Connections : public QObject {
  public:
    Connections(const std::shared_ptr<DbPool>& db, DbExecutor* executor, const ClientLimits& limits,
                std::atomic<int>& served, PeerTable& peers, SignInChecker& checker,
                const TlsContext* const& tls)
        : dispatcher_(db, executor),
          executor_(executor),
          limits_(limits),
          served_(served),
          peers_(peers),
          checker_(checker),
          tlsContext_(tls) {}
    ~Connections() override;

    void adopt(qintptr descriptor);
    void dropAll();
    // Lets every client finish, then calls DRAINED once none is left.
    void drain(std::function<void()> drained);

  private:
    struct Client {
        QTcpSocket* socket = nullptr;
        Caller caller;               // its peer, its session, its log budget
        QString address;             // counted in peers_ under this key, when not refused
        bool closing = false;        // said its last word; waiting for the peer to go
        bool refused = false;        // over a limit: never served, not counted
        bool pumping = false;        // pump() is on the stack for it
        bool signingIn = false;      // a sign-in is checked, or its refusal held back
        bool calling = false;        // a statement runs on the executor's threads
        bool awaitingProxy = false;  // its balancer's PROXY header has not come yet
        int failures = 0;            // refused sign-ins
        QTimer* idle = nullptr;
        QTimer* signIn = nullptr;      // closes it while it has not signed in
        std::shared_ptr<TlsLink> tls;  // with --tls-cert; the socket then carries records
    };

    quint64 track(QTcpSocket* socket, const QString& peer, bool refused);
    void refuse(QTcpSocket* socket, const QString& peer, const QString& why,
                const QString& message);
    void startSignIn(quint64 id, PendingSignIn signIn);
    void queueSignIn(quint64 id, const std::shared_ptr<PendingSignIn>& pending);
    void finishSignIn(quint64 id, const PendingSignIn& signIn, const SignInResult& result);
    void replySignIn(quint64 id, const std::string& reply);
    void closeNotSignedIn(quint64 id);
    void startCall(quint64 id, PendingCall call);
    void finishCall(quint64 id, const PendingCall& call, const CallOutcome& outcome);
    void pump(quint64 id);
    // Reads the balancer's header; false while the client cannot be served yet (or is gone).
    bool readProxy(quint64 id);
    void written(quint64 id);
    // Draining: a client with nothing left to answer is told its end.
    void endIfDrained(quint64 id);
    void checkDrained();
    void rejectOversized(quint64 id);
    void closeIdle(quint64 id);
    // Writes REPLY as the client's last word, then closes once the peer has read it.
    void sayLastWord(quint64 id, const std::string& reply);
    void drop(quint64 id);

    // The client's stream of plain bytes: the socket itself, or what its TLS session decrypts.
    bool canReadLine(Client& client);
    QByteArray readLine(Client& client, qint64 max);
    bool skipBlankLine(Client& client);
    qint64 unread(const Client& client) const;
    void write(Client& client, std::string_view bytes);
    void discardInput(Client& client);
    bool saidAll(const Client& client) const;
    bool decrypt(Client& client);
    void sendRecords(Client& client);
    void failTls(Client& client);

    Dispatcher dispatcher_;
    DbExecutor* executor_;
    const ClientLimits& limits_;
    std::atomic<int>& served_;
    PeerTable& peers_;
    SignInChecker& checker_;
    LogBudget refusalLog_;
    int refused_ = 0;  // refused clients lingering on this thread
    bool draining_ = false;
    std::function<void()> drained_;
    QHash<quint64, Client> clients_;
    quint64 nextId_ = 1;
    // Set before the first client comes (WorkerPool::setTls); null serves plain TCP.
    const TlsContext* const& tlsContext_;
};

Connections::~Connections() {
    dropAll();
}

void Connections::dropAll() {
    for (const Client& client : std::as_const(clients_)) {
        if (!client.refused) {
            served_.fetch_sub(1, std::memory_order_relaxed);
            peers_.release(client.address);
        }
        if (client.caller.session.signedIn) metrics::sessionsChanged(-1);
        client.socket->disconnect(this);
        // The idle timer is the socket's child and goes with it.
        client.socket->abort();
        delete client.socket;
    }
    clients_.clear();
    refused_ = 0;
}

void Connections::adopt(qintptr descriptor) {
    auto* socket = new QTcpSocket;
    if (!socket->setSocketDescriptor(descriptor)) {
        ::close(static_cast<int>(descriptor));
        delete socket;
        return;
    }
    if (draining_) {
        socket->abort();
        delete socket;
        return;
    }
    const QString peer =
        QStringLiteral("%1:%2").arg(socket->peerAddress().toString()).arg(socket->peerPort());
    // Behind a balancer, the address counted is the one its header gives (readProxy).
    const QString address =
        limits_.proxyProtocol ? QString() : PeerTable::keyOf(socket->peerAddress());
    // Per address first: a flood from one address must not fill the places of all the others.
    if (!limits_.proxyProtocol && !peers_.admit(address)) {
        refuse(socket, peer,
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
        refuse(socket, peer, QStringLiteral("too many clients (limit %1)").arg(limits_.maxClients),
               QStringLiteral("O servidor de aplicação já atende o máximo de %1 "
                              "conexões; tente novamente em instantes.")
                   .arg(limits_.maxClients));
        return;
    }
    socket->setReadBufferSize(kReadBuffer);
    const quint64 id = track(socket, peer, false);
    Client& client = clients_[id];
    client.address = address;
    client.caller.signInRequired = limits_.signInRequired;
    if (limits_.signInRequired) {
        client.signIn = new QTimer(socket);
        client.signIn->setSingleShot(true);
        client.signIn->setInterval(limits_.signInTimeoutMs);
        QObject::connect(client.signIn, &QTimer::timeout, this,
                         [this, id] { closeNotSignedIn(id); });
        client.signIn->start();
    }
    client.idle = new QTimer(socket);
    client.idle->setSingleShot(true);
    client.idle->setInterval(limits_.idleTimeoutMs);
    QObject::connect(client.idle, &QTimer::timeout, this, [this, id] { closeIdle(id); });
    client.idle->start();
    if (limits_.proxyProtocol) {
        client.awaitingProxy = true;
        QTimer::singleShot(ClientLimits::kProxyHeaderMs, this, [this, id] {
            auto it = clients_.find(id);
            if (it == clients_.end() || !it->awaitingProxy) return;
            logLine(LogLevel::Warning, QStringLiteral("no PROXY header from %1 in %2 ms; closing")
                                           .arg(it->caller.peer)
                                           .arg(ClientLimits::kProxyHeaderMs));
            it->socket->abort();
        });
    }
    // Bytes may have come with the connection, before any notifier was watching.
    if (socket->bytesAvailable() > 0) pump(id);
}

quint64 Connections::track(QTcpSocket* socket, const QString& peer, bool refused) {
    const quint64 id = nextId_++;
    Client client;
    client.socket = socket;
    client.caller.peer = peer;
    client.refused = refused;
    if (tlsContext_) client.tls = std::make_shared<TlsLink>(*tlsContext_);
    clients_.insert(id, client);
    QObject::connect(socket, &QTcpSocket::readyRead, this, [this, id] { pump(id); });
    QObject::connect(socket, &QTcpSocket::bytesWritten, this, [this, id] { written(id); });
    QObject::connect(socket, &QTcpSocket::disconnected, this, [this, id] { drop(id); });
    QObject::connect(socket, &QTcpSocket::errorOccurred, this,
                     [this, id](QAbstractSocket::SocketError) { drop(id); });
    return id;
}

void Connections::refuse(QTcpSocket* socket, const QString& peer, const QString& why,
                         const QString& message) {
    // A flood of refusals writes a burst of lines, then one a second, and says what it left out.
    qint64 unlogged = 0;
    if (refusalLog_.take(&unlogged)) {
        if (unlogged > 0)
            logLine(
                QStringLiteral("%1 more refusals not logged (over the log budget)").arg(unlogged));
        logLine(why + QStringLiteral("; refusing ") + peer);
    }
    if (refused_ >= kMaxRefusedLingering) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    // Told why, so that the screen shows a reason instead of a reset connection.
    ++refused_;
    const quint64 id = track(socket, peer, true);
    sayLastWord(id, errorResponse("null", RpcError{rpc::kServerBusy, message}));
}

void Connections::closeIdle(quint64 id) {
    auto it = clients_.find(id);
    if (it == clients_.end() || it->closing) return;
    // Idle time counts from the last reply fully taken by the client, not from its queueing.
    if (it->socket->bytesToWrite() > 0 || unsentBytes(it->socket->socketDescriptor()) > 0) {
        it->idle->start();
        return;
    }
    logLine(QStringLiteral("no request from %1 in %2 ms; closing")
                .arg(it->caller.peer)
                .arg(limits_.idleTimeoutMs));
    // Nothing is written: a line now would be read as the answer to the client's next call.
    sayLastWord(id, {});
}

void Connections::pump(quint64 id) {
    auto it = clients_.find(id);
    if (it == clients_.end()) return;
    QTcpSocket* socket = it->socket;
    if (it->closing) {
        // Half-closed after the last reply: read and discard until the peer goes.
        discardInput(*it);
        if (socket->bytesToWrite() == 0 && saidAll(*it))
            ::shutdown(static_cast<int>(socket->socketDescriptor()), SHUT_WR);
        return;
    }
    // A flush below may report bytes written from inside this very call. While a sign-in is
    // checked or a statement runs, the requests after it wait: replies go out in order.
    if (it->pumping || it->signingIn || it->calling || socket->bytesToWrite() > kMaxPendingOutput)
        return;
    if (it->awaitingProxy && !readProxy(id)) return;
    it->pumping = true;
    bool answered = false;
    for (int handled = 0; canReadLine(*it);) {
        if (handled == kLinesPerTurn) {
            QMetaObject::invokeMethod(
                this, [this, id] { pump(id); }, Qt::QueuedConnection);
            break;
        }
        if (skipBlankLine(*it)) {
            ++handled;
            continue;
        }
        QByteArray line = readLine(*it, wire::kMaxRequestLine + 2);
        if (!line.endsWith('\n')) {
            it->pumping = false;
            rejectOversized(id);
            return;
        }
        line.chop(1);
        if (line.endsWith('\r')) line.chop(1);
        if (line.trimmed().isEmpty()) {
            ++handled;
            continue;
        }
        // Answered here, on the thread that read it; the dispatcher runs no events, so the
        // client is still there afterwards.
        Dispatcher::Handled answer = dispatcher_.handle(line, it->caller);
        ++handled;
        answered = true;
        // Not counting while a reply waits to be sent (written() starts it again).
        it->idle->stop();
        if (answer.signIn) {
            it->pumping = false;
            startSignIn(id, std::move(*answer.signIn));
            return;
        }
        if (answer.call) {
            it->pumping = false;
            startCall(id, std::move(*answer.call));
            return;
        }
        const std::string& reply = answer.reply;
        if (!reply.empty()) {
            // The whole reply in one write: with TCP_NODELAY it leaves at once, without waiting
            // for the loop's next turn.
            write(*it, reply);
            socket->flush();
            // A failed write drops the client.
            it = clients_.find(id);
            if (it == clients_.end()) return;
        }
        if (socket->bytesToWrite() > kMaxPendingOutput) break;
    }
    it->pumping = false;
    if (answered && socket->bytesToWrite() == 0) it->idle->start();
    if (!canReadLine(*it) && unread(*it) > wire::kMaxRequestLine) {
        rejectOversized(id);
        return;
    }
    if (draining_) endIfDrained(id);
}

void Connections::written(quint64 id) {
    auto it = clients_.find(id);
    if (it == clients_.end()) return;
    if (!it->closing && it->socket->bytesToWrite() == 0) it->idle->start();
    pump(id);
}

bool Connections::readProxy(quint64 id) {
    Client& client = clients_[id];
    QTcpSocket* socket = client.socket;
    const QByteArray bytes = socket->peek(static_cast<qint64>(kMaxProxyHeader));
    const ProxyHeader header =
        readProxyHeader(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
    if (header.status == ProxyHeader::Status::Incomplete) return false;
    if (header.status == ProxyHeader::Status::Bad) {
        logLine(LogLevel::Warning,
                QStringLiteral("no valid PROXY header from %1; closing").arg(client.caller.peer));
        socket->abort();
        return false;
    }
    socket->skip(static_cast<qint64>(header.length));
    client.awaitingProxy = false;
    QHostAddress from = socket->peerAddress();
    quint16 port = socket->peerPort();
    if (header.forwarded) {
        from = QHostAddress(QString::fromStdString(header.address));
        port = header.port;
        const QString where = from.protocol() == QAbstractSocket::IPv6Protocol
                                  ? QStringLiteral("[%1]:%2")
                                  : QStringLiteral("%1:%2");
        client.caller.peer = where.arg(from.toString()).arg(port);
    }
    const QString address = PeerTable::keyOf(from);
    if (!peers_.admit(address)) {
        logLine(LogLevel::Warning,
                QStringLiteral("too many clients from %1 (limit %2); refusing %3")
                    .arg(address)
                    .arg(limits_.maxPerAddress)
                    .arg(client.caller.peer));
        sayLastWord(id, errorResponse(
                            "null", RpcError{rpc::kServerBusy,
                                             QStringLiteral("O servidor de aplicação já atende o "
                                                            "máximo de %1 conexões deste endereço; "
                                                            "feche outras conexões ou tente "
                                                            "novamente em instantes.")
                                                 .arg(limits_.maxPerAddress)}));
        return false;
    }
    client.address = address;
    return true;
}

void Connections::endIfDrained(quint64 id) {
    auto it = clients_.find(id);
    if (it == clients_.end() || it->closing || it->signingIn || it->calling || canReadLine(*it))
        return;
    sayLastWord(id, {});
}

void Connections::drain(std::function<void()> drained) {
    draining_ = true;
    drained_ = std::move(drained);
    const QList<quint64> ids = clients_.keys();
    for (const quint64 id : ids) {
        auto it = clients_.find(id);
        if (it == clients_.end() || it->closing) continue;
        if (canReadLine(*it)) {
            pump(id);
        } else {
            endIfDrained(id);
        }
    }
    checkDrained();
}

void Connections::checkDrained() {
    if (!draining_ || !clients_.isEmpty() || !drained_) return;
    auto drained = std::move(drained_);
    drained_ = nullptr;
    drained();
}

void Connections::rejectOversized(quint64 id) {
    const Client& client = clients_[id];
    logLine(QStringLiteral("request line over %1 bytes from %2; closing")
                .arg(wire::kMaxRequestLine)
                .arg(client.caller.peer));
    const RpcError error{rpc::kInvalidRequest,
                         QStringLiteral("Requisição maior que o limite de %1 bytes por linha; "
                                        "a conexão será encerrada.")
                             .arg(wire::kMaxRequestLine)};
    sayLastWord(id, errorResponse("null", error));
}

void Connections::sayLastWord(quint64 id, const std::string& reply) {
    Client& client = clients_[id];
    client.closing = true;
    if (client.idle) client.idle->stop();
    if (client.signIn) client.signIn->stop();
    QTcpSocket* socket = client.socket;
    if (!reply.empty()) write(client, reply);
    discardInput(client);
    // Sending side shut once the reply is out (here or in pump); the peer then sees the end.
    if (socket->bytesToWrite() == 0 && saidAll(client))
        ::shutdown(static_cast<int>(socket->socketDescriptor()), SHUT_WR);
    // A peer that never closes its side is cut off after a while.
    QTimer::singleShot(kLingerMs, this, [this, id] {
        auto it = clients_.find(id);
        if (it != clients_.end()) it->socket->abort();
    });
}

void Connections::drop(quint64 id) {
    auto it = clients_.find(id);
    if (it == clients_.end()) return;
    QTcpSocket* socket = it->socket;
    if (it->refused) {
        --refused_;
    } else {
        served_.fetch_sub(1, std::memory_order_relaxed);
        peers_.release(it->address);
    }
    if (const qint64 unlogged = it->caller.log.suppressed(); unlogged > 0) {
        logLine(QStringLiteral("client=%1: %2 lines not logged (over its log budget)")
                    .arg(it->caller.peer)
                    .arg(unlogged));
    }
    if (it->caller.session.signedIn) metrics::sessionsChanged(-1);
    clients_.erase(it);
    socket->disconnect(this);
    socket->deleteLater();
    checkDrained();
}

// ---- The plain byte stream of a client, with or without TLS --------------------------------

bool Connections::canReadLine(Client& client) {
    if (!client.tls) return client.socket->canReadLine();
    TlsLink& link = *client.tls;
    if (link.plain.find('\n', link.taken) != std::string::npos) return true;
    return decrypt(client) && link.plain.find('\n', link.taken) != std::string::npos;
}

// As QIODevice::readLine: up to and with the newline, at most MAX - 1 bytes.
QByteArray Connections::readLine(Client& client, qint64 max) {
    if (!client.tls) return client.socket->readLine(max);
    TlsLink& link = *client.tls;
    const std::size_t newline = link.plain.find('\n', link.taken);
    const std::size_t end = newline == std::string::npos ? link.plain.size() : newline + 1;
    const std::size_t size = std::min(end - link.taken, static_cast<std::size_t>(max - 1));
    QByteArray line(link.plain.data() + link.taken, static_cast<qsizetype>(size));
    link.taken += size;
    return line;
}

// A blank line taken without making a line of it: a flood of them costs little.
bool Connections::skipBlankLine(Client& client) {
    if (client.tls) {
        TlsLink& link = *client.tls;
        const std::string_view rest = std::string_view(link.plain).substr(link.taken);
        const std::size_t blank = rest.substr(0, 1) == "\n"     ? 1
                                  : rest.substr(0, 2) == "\r\n" ? 2
                                                                : 0;
        link.taken += blank;
        return blank > 0;
    }
    char head[2];
    const qint64 peeked = client.socket->peek(head, 2);
    const qint64 blank = peeked >= 1 && head[0] == '\n'                      ? 1
                         : peeked == 2 && head[0] == '\r' && head[1] == '\n' ? 2
                                                                             : 0;
    if (blank > 0) client.socket->skip(blank);
    return blank > 0;
}

qint64 Connections::unread(const Client& client) const {
    if (!client.tls) return client.socket->bytesAvailable();
    if (client.tls->session.failed()) return 0;
    return static_cast<qint64>(client.tls->plain.size() - client.tls->taken);
}

void Connections::write(Client& client, std::string_view bytes) {
    if (!client.tls) {
        client.socket->write(bytes.data(), static_cast<qint64>(bytes.size()));
        return;
    }
    // In pieces, so that a large reply is never held encrypted whole besides the socket's copy.
    constexpr std::size_t kPiece = 1024 * 1024;
    for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
        if (!client.tls->session.send(bytes.substr(at, kPiece), client.tls->out)) {
            failTls(client);
            return;
        }
        sendRecords(client);
    }
}

// Reads what the client sent and throws it away; a TLS client refused on arrival still gets its
// handshake, so that it can read why.
void Connections::discardInput(Client& client) {
    if (!client.tls || !client.tls->session.holding()) {
        client.socket->readAll();
        return;
    }
    if (decrypt(client)) {
        client.tls->plain.clear();
        client.tls->taken = 0;
    }
}

// Whether everything said to the client has gone to the socket.
bool Connections::saidAll(const Client& client) const {
    return !client.tls || !client.tls->session.holding();
}

// Takes the encrypted bytes that arrived into the session, while less than a read buffer of plain
// bytes waits (beyond it TCP pushes back, as for a plain client); false once the session failed.
bool Connections::decrypt(Client& client) {
    TlsLink& link = *client.tls;
    if (link.session.failed()) return false;
    link.plain.erase(0, link.taken);
    link.taken = 0;
    // A burst of long lines leaves no large buffer behind on an idle client.
    if (link.plain.empty() &&
        link.plain.capacity() > static_cast<std::size_t>(wire::kMaxRequestLine))
        std::string().swap(link.plain);
    QTcpSocket* socket = client.socket;
    while (socket->bytesAvailable() > 0 && static_cast<qint64>(link.plain.size()) < kReadBuffer) {
        const QByteArray bytes = socket->read(kReadBuffer - static_cast<qint64>(link.plain.size()));
        if (!link.session.receive(
                std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())),
                link.plain, link.out)) {
            failTls(client);
            return false;
        }
        // Handshake messages leave on the loop's next turn: a flush here could drop the client
        // from under its caller.
        if (!link.out.empty()) sendRecords(client);
    }
    return true;
}

void Connections::sendRecords(Client& client) {
    std::string& out = client.tls->out;
    client.socket->write(out.data(), static_cast<qint64>(out.size()));
    out.clear();
}

// A client that does not speak TLS (or breaks it) hears nothing more: not even an alert, which
// a plain-text client would read as data. Closed from the loop, once the caller is done with it.
void Connections::failTls(Client& client) {
    logLine(QStringLiteral("%1 from %2: %3; closing")
                .arg(client.tls->session.established() ? QStringLiteral("TLS error")
                                                       : QStringLiteral("TLS handshake failed"))
                .arg(client.caller.peer)
                .arg(QString::fromStdString(client.tls->session.failure())));
    client.closing = true;
    if (client.idle) client.idle->stop();
    QTcpSocket* socket = client.socket;
    QMetaObject::invokeMethod(
        socket, [socket] { socket->abort(); }, Qt::QueuedConnection);
}

void Connections::startSignIn(quint64 id, PendingSignIn signIn) {
    Client& client = clients_[id];
    client.signingIn = true;
    if (client.signIn) client.signIn->stop();
    auto pending = std::make_shared<PendingSignIn>(std::move(signIn));
    if (const int wait = peers_.signInWaitMs(client.address); wait > 0) {
        QTimer::singleShot(wait, this, [this, id, pending] { queueSignIn(id, pending); });
    } else {
        queueSignIn(id, pending);
    }
}

void Connections::queueSignIn(quint64 id, const std::shared_ptr<PendingSignIn>& pending) {
    const auto it = clients_.constFind(id);
    if (it == clients_.cend() || it->closing) return;
    // The checker's threads end before this object does (WorkerPool::stop), so the result
    // always finds it; the client may have gone meanwhile.
    const bool queued = checker_.submit(
        pending->login, pending->password, [this, id, pending](const SignInResult& result) {
            QMetaObject::invokeMethod(
                this, [this, id, pending, result] { finishSignIn(id, *pending, result); },
                Qt::QueuedConnection);
        });
    if (!queued) {
        SignInResult busy;
        busy.kind = SignInResult::Kind::Failed;
        busy.error = {rpc::kServerBusy,
                      QStringLiteral("O servidor de aplicação está ocupado com outras entradas; "
                                     "tente novamente em instantes.")};
        QMetaObject::invokeMethod(
            this, [this, id, pending, busy] { finishSignIn(id, *pending, busy); },
            Qt::QueuedConnection);
    }
}

void Connections::finishSignIn(quint64 id, const PendingSignIn& signIn,
                               const SignInResult& result) {
    auto it = clients_.find(id);
    if (it == clients_.end() || it->closing) return;
    const bool wasSignedIn = it->caller.session.signedIn;
    const std::string reply = dispatcher_.finishSignIn(signIn, result, it->caller);
    metrics::sessionsChanged(int{it->caller.session.signedIn} - int{wasSignedIn});
    if (result.kind != SignInResult::Kind::Refused) {
        replySignIn(id, reply);
        return;
    }
    // Held back, so that passwords cannot be tried at the speed of the wire.
    ++it->failures;
    const int delay = peers_.failedSignIn(it->address);
    QTimer::singleShot(delay, this, [this, id, reply] { replySignIn(id, reply); });
}

void Connections::replySignIn(quint64 id, const std::string& reply) {
    auto it = clients_.find(id);
    if (it == clients_.end() || it->closing) return;
    it->signingIn = false;
    if (it->failures >= ClientLimits::kMaxSignInFailures) {
        logLine(QStringLiteral("%1 refused sign-ins from %2; closing")
                    .arg(it->failures)
                    .arg(it->caller.peer));
        sayLastWord(id, reply);
        return;
    }
    QTcpSocket* socket = it->socket;
    if (!reply.empty()) {
        write(*it, reply);
        socket->flush();
        it = clients_.find(id);
        if (it == clients_.end()) return;
    }
    if (it->socket->bytesToWrite() == 0) it->idle->start();
    if (it->caller.session.signedIn) {
        it->signIn->stop();
    } else {
        it->signIn->start();
    }
    pump(id);
}

void Connections::closeNotSignedIn(quint64 id) {
    auto it = clients_.find(id);
    if (it == clients_.end() || it->closing || it->signingIn || it->caller.session.signedIn) return;
    logLine(QStringLiteral("no sign-in from %1 in %2 ms; closing")
                .arg(it->caller.peer)
                .arg(limits_.signInTimeoutMs));
    sayLastWord(id, {});
}

void Connections::startCall(quint64 id, PendingCall call) {
    clients_[id].calling = true;
    auto pending = std::make_shared<PendingCall>(std::move(call));
    // The executor's threads end before this object does (WorkerPool::stop).
    executor_->submit(std::move(pending->work), [this, id, pending](CallOutcome outcome) {
        QMetaObject::invokeMethod(
            this,
            [this, id, pending, outcome = std::move(outcome)] {
                finishCall(id, *pending, outcome);
            },
            Qt::QueuedConnection);
    });
}

void Connections::finishCall(quint64 id, const PendingCall& call, const CallOutcome& outcome) {
    auto it = clients_.find(id);
    if (it == clients_.end() || it->closing) return;
    it->calling = false;
    const std::string reply = dispatcher_.finishCall(call, outcome, it->caller);
    if (!reply.empty()) {
        write(*it, reply);
        it->socket->flush();
        it = clients_.find(id);
        if (it == clients_.end()) return;
    }
    if (it->socket->bytesToWrite() == 0) it->idle->start();
    pump(id);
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
            // First, so that this thread has an event dispatcher for its sockets and timers.
            QEventLoop loop;
            Connections connections(db, executor, limits, served, peers, checker, tls);
            loop_ = &loop;
            connections_ = &connections;
            ready.set_value();
            loop.exec();
            // Every client goes here, on its own thread.
        });
        started.wait();
    }
    ~Loop() { stop(); }

    void adopt(qintptr descriptor) {
        QMetaObject::invokeMethod(
            connections_, [c = connections_, descriptor] { c->adopt(descriptor); },
            Qt::QueuedConnection);
    }

    void drain(std::function<void()> drained) {
        QMetaObject::invokeMethod(
            connections_, [c = connections_, drained] { c->drain(drained); }, Qt::QueuedConnection);
    }

    void dropClients() {
        if (!thread_.joinable()) return;
        QMetaObject::invokeMethod(
            connections_, [c = connections_] { c->dropAll(); }, Qt::BlockingQueuedConnection);
    }

    // Descriptors handed over before this are adopted first (posted events keep their order),
    // then dropped with the rest.
    void stop() {
        if (!thread_.joinable()) return;
        QMetaObject::invokeMethod(
            connections_, [loop = loop_] { loop->quit(); }, Qt::QueuedConnection);
        thread_.join();
    }

  private:
    std::thread thread_;
    QEventLoop* loop_ = nullptr;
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

void WorkerPool::adopt(qintptr descriptor) {
    if (loops_.empty()) {
        ::close(static_cast<int>(descriptor));
        return;
    }
    loops_[next_]->adopt(descriptor);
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

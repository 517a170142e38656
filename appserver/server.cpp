#include "server.h"

#include <sys/socket.h>

#include <QTcpSocket>
#include <QTimer>

#include "dispatcher.h"
#include "log.h"
#include "rpc.h"
#include "workers.h"

namespace appserver {

namespace {

// Past this much unsent reply data a client is not given its next request.
constexpr qint64 kMaxPendingOutput = 4 * 1024 * 1024;
// Enough for a whole line and its successor; beyond it TCP pushes back.
constexpr qint64 kReadBuffer = 4 * Server::kMaxLine;
constexpr int kLingerMs = 5000;
// Refused clients linger a moment to read their error; past this many they are cut at once.
constexpr int kMaxRefusedLingering = 64;

}  // namespace

Server::Server(WorkerPool& pool, const Limits& limits, QObject* parent)
    : QObject(parent), pool_(pool), limits_(limits) {
    QObject::connect(&tcp_, &QTcpServer::newConnection, this, [this] { accept(); });
}

Server::~Server() {
    shutdown();
}

bool Server::listen(const QHostAddress& address, quint16 port, QString* error) {
    tcp_.setMaxPendingConnections(256);
    if (!tcp_.listen(address, port)) {
        *error = tcp_.errorString();
        return false;
    }
    return true;
}

void Server::shutdown() {
    tcp_.close();
    const QList<quint64> ids = clients_.keys();
    for (quint64 id : ids) {
        QTcpSocket* socket = clients_.value(id).socket;
        clients_.remove(id);
        socket->disconnect(this);
        // The idle timer is the socket's child and goes with it.
        socket->abort();
        delete socket;
    }
}

void Server::accept() {
    while (QTcpSocket* socket = tcp_.nextPendingConnection()) {
        socket->setParent(nullptr);
        if (served_ >= limits_.maxClients) {
            refuse(socket);
            continue;
        }
        const quint64 id = nextId_++;
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        socket->setReadBufferSize(kReadBuffer);
        Client client;
        client.socket = socket;
        client.peer =
            QStringLiteral("%1:%2").arg(socket->peerAddress().toString()).arg(socket->peerPort());
        client.idle = new QTimer(socket);
        client.idle->setSingleShot(true);
        client.idle->setInterval(limits_.idleTimeoutMs);
        QObject::connect(client.idle, &QTimer::timeout, this, [this, id] { closeIdle(id); });
        client.idle->start();
        clients_.insert(id, client);
        ++served_;
        QObject::connect(socket, &QTcpSocket::readyRead, this, [this, id] { pump(id); });
        QObject::connect(socket, &QTcpSocket::bytesWritten, this, [this, id] { pump(id); });
        QObject::connect(socket, &QTcpSocket::disconnected, this, [this, id] { drop(id); });
        QObject::connect(socket, &QTcpSocket::errorOccurred, this,
                         [this, id](QAbstractSocket::SocketError) { drop(id); });
    }
}

void Server::refuse(QTcpSocket* socket) {
    const QString peer =
        QStringLiteral("%1:%2").arg(socket->peerAddress().toString()).arg(socket->peerPort());
    logLine(QStringLiteral("too many clients (limit %1); refusing %2")
                .arg(limits_.maxClients)
                .arg(peer));
    if (clients_.size() - served_ >= kMaxRefusedLingering) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    // Told why, so that the screen shows a reason instead of a reset connection.
    const quint64 id = nextId_++;
    Client client;
    client.socket = socket;
    client.peer = peer;
    client.refused = true;
    clients_.insert(id, client);
    QObject::connect(socket, &QTcpSocket::readyRead, this, [this, id] { pump(id); });
    QObject::connect(socket, &QTcpSocket::bytesWritten, this, [this, id] { pump(id); });
    QObject::connect(socket, &QTcpSocket::disconnected, this, [this, id] { drop(id); });
    QObject::connect(socket, &QTcpSocket::errorOccurred, this,
                     [this, id](QAbstractSocket::SocketError) { drop(id); });
    const RpcError error{rpc::kServerBusy,
                         QStringLiteral("O servidor de aplicação já atende o máximo de %1 "
                                        "conexões; tente novamente em instantes.")
                             .arg(limits_.maxClients)};
    sayLastWord(id, errorResponse("null", error));
}

void Server::closeIdle(quint64 id) {
    auto it = clients_.find(id);
    if (it == clients_.end() || it->busy || it->closing) return;
    logLine(QStringLiteral("no request from %1 in %2 ms; closing")
                .arg(it->peer)
                .arg(limits_.idleTimeoutMs));
    // Nothing is written: a line now would be read as the answer to the client's next call.
    sayLastWord(id, {});
}

void Server::pump(quint64 id) {
    auto it = clients_.find(id);
    if (it == clients_.end()) return;
    Client& client = *it;
    QTcpSocket* socket = client.socket;
    if (client.closing) {
        // Half-closed after the last reply: read and discard until the peer goes.
        if (socket->bytesToWrite() == 0)
            ::shutdown(static_cast<int>(socket->socketDescriptor()), SHUT_WR);
        socket->readAll();
        return;
    }
    if (client.busy || socket->bytesToWrite() > kMaxPendingOutput) return;
    while (socket->canReadLine()) {
        QByteArray line = socket->readLine(kMaxLine + 2);
        if (!line.endsWith('\n')) {
            rejectOversized(id);
            return;
        }
        line.chop(1);
        if (line.endsWith('\r')) line.chop(1);
        if (line.trimmed().isEmpty()) continue;
        client.busy = true;
        client.idle->stop();
        pool_.post([this, id, line, peer = client.peer](Dispatcher& dispatcher) {
            std::string reply = dispatcher.handle(line, peer);
            // The server outlives the workers (they are stopped first), so
            // posting to it from here is safe; the client may be gone by then.
            QMetaObject::invokeMethod(
                this, [this, id, reply = std::move(reply)] { deliver(id, reply); },
                Qt::QueuedConnection);
        });
        return;
    }
    if (socket->bytesAvailable() > kMaxLine) rejectOversized(id);
}

void Server::deliver(quint64 id, const std::string& reply) {
    auto it = clients_.find(id);
    if (it == clients_.end()) return;
    it->busy = false;
    if (it->closing) return;
    it->idle->start();
    // The whole reply in one write: with TCP_NODELAY it leaves at once.
    if (!reply.empty()) it->socket->write(reply.data(), static_cast<qint64>(reply.size()));
    pump(id);
}

void Server::rejectOversized(quint64 id) {
    const Client& client = clients_[id];
    logLine(QStringLiteral("request line over %1 bytes from %2; closing")
                .arg(kMaxLine)
                .arg(client.peer));
    const RpcError error{rpc::kInvalidRequest,
                         QStringLiteral("Requisição maior que o limite de %1 bytes por linha; "
                                        "a conexão será encerrada.")
                             .arg(kMaxLine)};
    sayLastWord(id, errorResponse("null", error));
}

void Server::sayLastWord(quint64 id, const std::string& reply) {
    Client& client = clients_[id];
    client.closing = true;
    if (client.idle) client.idle->stop();
    QTcpSocket* socket = client.socket;
    if (!reply.empty()) socket->write(reply.data(), static_cast<qint64>(reply.size()));
    socket->readAll();
    // Sending side shut once the reply is out (here or in pump); the peer then sees the end.
    if (socket->bytesToWrite() == 0)
        ::shutdown(static_cast<int>(socket->socketDescriptor()), SHUT_WR);
    // A peer that never closes its side is cut off after a while.
    QTimer::singleShot(kLingerMs, this, [this, id] {
        auto it = clients_.find(id);
        if (it != clients_.end()) it->socket->abort();
    });
}

void Server::drop(quint64 id) {
    auto it = clients_.find(id);
    if (it == clients_.end()) return;
    QTcpSocket* socket = it->socket;
    if (!it->refused) --served_;
    clients_.erase(it);
    socket->disconnect(this);
    socket->deleteLater();
}

}  // namespace appserver

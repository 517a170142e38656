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
constexpr int kMaxClients = 1024;
constexpr int kLingerMs = 5000;

}  // namespace

Server::Server(WorkerPool& pool, QObject* parent) : QObject(parent), pool_(pool) {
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
        socket->abort();
        delete socket;
    }
}

void Server::accept() {
    while (QTcpSocket* socket = tcp_.nextPendingConnection()) {
        if (clients_.size() >= kMaxClients) {
            logLine(QStringLiteral("too many clients; refusing %1")
                        .arg(socket->peerAddress().toString()));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        const quint64 id = nextId_++;
        socket->setParent(nullptr);
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        socket->setReadBufferSize(kReadBuffer);
        Client client;
        client.socket = socket;
        client.peer =
            QStringLiteral("%1:%2").arg(socket->peerAddress().toString()).arg(socket->peerPort());
        clients_.insert(id, client);
        QObject::connect(socket, &QTcpSocket::readyRead, this, [this, id] { pump(id); });
        QObject::connect(socket, &QTcpSocket::bytesWritten, this, [this, id] { pump(id); });
        QObject::connect(socket, &QTcpSocket::disconnected, this, [this, id] { drop(id); });
        QObject::connect(socket, &QTcpSocket::errorOccurred, this,
                         [this, id](QAbstractSocket::SocketError) { drop(id); });
    }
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
    // The whole reply in one write: with TCP_NODELAY it leaves at once.
    if (!reply.empty()) it->socket->write(reply.data(), static_cast<qint64>(reply.size()));
    pump(id);
}

void Server::rejectOversized(quint64 id) {
    Client& client = clients_[id];
    client.closing = true;
    logLine(QStringLiteral("request line over %1 bytes from %2; closing")
                .arg(kMaxLine)
                .arg(client.peer));
    const RpcError error{rpc::kInvalidRequest,
                         QStringLiteral("Requisição maior que o limite de %1 bytes por linha; "
                                        "a conexão será encerrada.")
                             .arg(kMaxLine)};
    const std::string reply = errorResponse("null", error);
    client.socket->write(reply.data(), static_cast<qint64>(reply.size()));
    client.socket->readAll();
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
    clients_.erase(it);
    socket->disconnect(this);
    socket->deleteLater();
}

}  // namespace appserver

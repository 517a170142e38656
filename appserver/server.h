#pragma once

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QTcpServer>
#include <string>

class QTcpSocket;

namespace appserver {

class WorkerPool;

// The TCP side: one event loop, non-blocking sockets, one JSON request per
// line. Each client has at most one request with the workers at a time, so
// its replies come in order and a client that floods requests is held back by
// TCP rather than by memory; a client that stalls mid-line holds only itself.
class Server : public QObject {
  public:
    // A request line may hold this many bytes before its newline.
    static constexpr qsizetype kMaxLine = 64 * 1024;

    explicit Server(WorkerPool& pool, QObject* parent = nullptr);
    ~Server() override;

    bool listen(const QHostAddress& address, quint16 port, QString* error);
    QHostAddress address() const { return tcp_.serverAddress(); }
    quint16 port() const { return tcp_.serverPort(); }

    // Stops accepting and drops every client.
    void shutdown();

  private:
    struct Client {
        QTcpSocket* socket = nullptr;
        QString peer;
        bool busy = false;     // a request is with the workers
        bool closing = false;  // said its last word; waiting for the peer to go
    };

    void accept();
    void pump(quint64 id);
    void deliver(quint64 id, const std::string& reply);
    void rejectOversized(quint64 id);
    void drop(quint64 id);

    WorkerPool& pool_;
    QTcpServer tcp_;
    QHash<quint64, Client> clients_;
    quint64 nextId_ = 1;
};

}  // namespace appserver

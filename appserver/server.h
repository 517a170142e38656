#pragma once

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QTcpServer>
#include <string>

class QTcpSocket;
class QTimer;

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

    struct Limits {
        // Clients served at once; one more is told so and closed.
        int maxClients = 1024;
        // A client that has not completed a request line this long after connecting or after
        // its last reply is closed; bytes of an unfinished line do not count as activity.
        int idleTimeoutMs = 10 * 60 * 1000;
    };

    explicit Server(WorkerPool& pool, QObject* parent = nullptr) : Server(pool, Limits{}, parent) {}
    Server(WorkerPool& pool, const Limits& limits, QObject* parent = nullptr);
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
        bool refused = false;  // over the limit: never served, not counted
        QTimer* idle = nullptr;
    };

    void accept();
    void pump(quint64 id);
    void deliver(quint64 id, const std::string& reply);
    void rejectOversized(quint64 id);
    void refuse(QTcpSocket* socket);
    void closeIdle(quint64 id);
    // Writes REPLY as the client's last word, then closes once the peer has read it.
    void sayLastWord(quint64 id, const std::string& reply);
    void drop(quint64 id);

    WorkerPool& pool_;
    Limits limits_;
    QTcpServer tcp_;
    int served_ = 0;  // clients not refused
    QHash<quint64, Client> clients_;
    quint64 nextId_ = 1;
};

}  // namespace appserver

#pragma once

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <memory>

#include "wire/Limits.h"
#include "workers.h"

namespace appserver {

// The TCP side: one listening socket, accepted (accept4, non-blocking) on an epoll loop of its
// own thread, hands each new socket to the pool's I/O threads, which read, answer and write it
// (workers.h). Accepting is all that thread does, so a busy I/O thread never delays a new
// client's connection.
class Server : public QObject {
  public:
    // A request line may hold this many bytes before its newline.
    static constexpr qsizetype kMaxLine = wire::kMaxRequestLine;

    using Limits = ClientLimits;

    explicit Server(WorkerPool& pool, QObject* parent = nullptr) : Server(pool, Limits{}, parent) {}
    Server(WorkerPool& pool, const Limits& limits, QObject* parent = nullptr);
    ~Server() override;

    bool listen(const QHostAddress& address, quint16 port, QString* error);
    QHostAddress address() const;
    quint16 port() const;

    // Stops accepting; the clients stay (a drain lets them finish).
    void stopAccepting();
    // Stops accepting and drops every client.
    void shutdown();

  private:
    class Listener;

    WorkerPool& pool_;
    std::unique_ptr<Listener> listener_;
};

}  // namespace appserver

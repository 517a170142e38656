#include "server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <QTcpServer>

namespace appserver {

class Server::Listener : public QTcpServer {
  public:
    explicit Listener(WorkerPool& pool) : pool_(pool) {}

  protected:
    // The bare descriptor: the socket object is made on the thread that will serve it.
    void incomingConnection(qintptr descriptor) override {
        // Before anything can be written to it: every reply leaves at once, in one segment.
        const int on = 1;
        ::setsockopt(static_cast<int>(descriptor), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        pool_.adopt(descriptor);
    }

  private:
    WorkerPool& pool_;
};

Server::Server(WorkerPool& pool, const Limits& limits, QObject* parent)
    : QObject(parent), pool_(pool), listener_(std::make_unique<Listener>(pool)) {
    pool_.setLimits(limits);
}

Server::~Server() {
    shutdown();
}

bool Server::listen(const QHostAddress& address, quint16 port, QString* error) {
    if (!listener_->listen(address, port)) {
        *error = listener_->errorString();
        return false;
    }
    return true;
}

QHostAddress Server::address() const {
    return listener_->serverAddress();
}

quint16 Server::port() const {
    return listener_->serverPort();
}

void Server::stopAccepting() {
    listener_->close();
}

void Server::shutdown() {
    listener_->close();
    pool_.dropClients();
}

}  // namespace appserver

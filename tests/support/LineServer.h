#pragma once
// A JSON-RPC line server on 127.0.0.1 for the tests of the desk: it hands each request line to a
// handler, which answers (or not), keeps the lines and counts the connections. Served by the same
// event loop as the connection's waits.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <functional>
#include <memory>
#include <vector>

#include "ClosedPort.h"

namespace testsupport {

// A JSON-RPC server that hands each request line to a handler, which answers (or not); without
// one it never answers.
class LineServer {
  public:
    using Handler = std::function<void(QTcpSocket* peer, const QJsonObject& request)>;

    explicit LineServer(Handler handler = nullptr) : handler_(std::move(handler)) {
        if (!server_.listen(QHostAddress::LocalHost, 0)) ADD_FAILURE() << "cannot listen";
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* peer = server_.nextPendingConnection()) {
                ++connections;
                ++openPeers_;
                auto buffer = std::make_shared<QByteArray>();
                QObject::connect(peer, &QTcpSocket::readyRead, peer, [this, peer, buffer] {
                    buffer->append(peer->readAll());
                    for (qsizetype nl; (nl = buffer->indexOf('\n')) >= 0;) {
                        const QByteArray line = buffer->left(nl);
                        buffer->remove(0, nl + 1);
                        lines.push_back(line);
                        if (handler_) handler_(peer, QJsonDocument::fromJson(line).object());
                    }
                });
                QObject::connect(peer, &QTcpSocket::disconnected, peer, [this, peer] {
                    --openPeers_;
                    peer->deleteLater();
                });
            }
        });
    }

    int Port() const { return server_.serverPort(); }
    // The connections made, and those still open. Both first take in what the system has
    // already queued, so that a connection completed before the call is counted.
    int Attempts() {
        Poll();
        return connections;
    }
    int OpenPeers() {
        Poll();
        return openPeers_;
    }
    // Stops taking connections (the port is free again); those it holds go on.
    void StopListening() { server_.close(); }
    // Closes every connection it holds, as a server that restarts does.
    void DropPeers() {
        for (QTcpSocket* peer : server_.findChildren<QTcpSocket*>()) peer->close();
    }

    static void Send(QTcpSocket* peer, const QByteArray& bytes) {
        peer->write(bytes);
        peer->flush();
    }
    static QByteArray Result(const QJsonObject& request, const QByteArray& result) {
        return R"({"jsonrpc":"2.0","id":)" + QByteArray::number(request.value("id").toInteger()) +
               R"(,"result":)" + result + "}\n";
    }
    static QByteArray Error(const QJsonObject& request, int code, const QByteArray& message) {
        return R"({"jsonrpc":"2.0","id":)" + QByteArray::number(request.value("id").toInteger()) +
               R"(,"error":{"code":)" + QByteArray::number(code) + R"(,"message":")" + message +
               "\"}}\n";
    }

    int connections = 0;
    std::vector<QByteArray> lines;

  private:
    void Poll() {
        // Accepts what is queued; the newConnection handler counts it.
        while (server_.waitForNewConnection(0)) {
        }
        QCoreApplication::processEvents();
    }
    Handler handler_;
    int openPeers_ = 0;
    QTcpServer server_;
};

// The application object a connection needs, made once for a test program that has none.
inline void EnsureCoreApplication() {
    if (QCoreApplication::instance()) return;
    static int argc = 1;
    static char name[] = "tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
}

}  // namespace testsupport

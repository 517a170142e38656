// What keeps a request from stalling on delayed acknowledgements: the connection's socket has
// TCP_NODELAY and every request leaves in one write. Checked on the socket itself, not by time:
// the kernel's count of data segments sent (TCP_INFO) grows by exactly one per request, which a
// request split over two writes would make two.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>
#include <cstdlib>

#include "host/net/NetConnection.h"

using namespace host;

namespace {

// This process's descriptor of the TCP socket whose peer is 127.0.0.1:PEERPORT.
int findSocketTo(quint16 peerPort) {
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return -1;
    int found = -1;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const int fd = std::atoi(entry->d_name);
        sockaddr_in peer{};
        socklen_t size = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) == 0 &&
            peer.sin_family == AF_INET && ntohs(peer.sin_port) == peerPort) {
            found = fd;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

long long dataSegmentsSent(int fd) {
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return -1;
    return info.tcpi_data_segs_out;
}

TEST(NetWire, EachRequestIsOneSegmentFromANoDelaySocket) {
    if (!QCoreApplication::instance()) {
        static int argc = 1;
        static char name[] = "net_tests";
        static char* argv[] = {name, nullptr};
        static QCoreApplication app(argc, argv);
    }
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&server, &QTcpServer::newConnection, [&server] {
        while (QTcpSocket* peer = server.nextPendingConnection()) {
            QObject::connect(peer, &QTcpSocket::readyRead, peer, [peer] {
                while (peer->canReadLine()) {
                    const QByteArray line = peer->readLine();
                    const qsizetype at = line.indexOf("\"id\":") + 5;
                    const QByteArray id = line.mid(at, line.indexOf(',', at) - at);
                    peer->write(R"({"jsonrpc":"2.0","id":)" + id +
                                R"(,"result":{"fields":[],"rows":[]}})" + "\n");
                }
            });
        }
    });
    TNetConnection net(nullptr);
    net.ServerName = "Ate01300.rdmEspDelivery";
    net.SetHost("127.0.0.1");
    net.SetPort(server.serverPort());
    net.Open();
    const int fd = findSocketTo(server.serverPort());
    ASSERT_GE(fd, 0);
    int on = -1;
    socklen_t size = sizeof on;
    ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &size), 0);
    EXPECT_EQ(on, 1);
    for (int call = 0; call < 3; ++call) {
        const long long before = dataSegmentsSent(fd);
        const TServerReply reply = net.AppServer().Call(
            "GetDelivery", {std::string("AB"), std::string("0001"), std::string("Não 42"),
                            TDateValue{46327}, TDateValue{46356.5}});
        ASSERT_TRUE(reply.ok);
        EXPECT_EQ(dataSegmentsSent(fd) - before, 1) << "request " << call + 1;
    }
}

}  // namespace

// What keeps a reply from stalling on delayed acknowledgements: the accepted socket has
// TCP_NODELAY and every reply leaves in one write. Checked on the socket itself, not by time:
// the kernel's count of data segments sent (TCP_INFO) grows by exactly one per reply, which a
// reply split over two writes would make two. The server runs in this process so that its
// accepted socket can be read; a reply this small is far below loopback's segment size.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cstdlib>
#include <string>

#include "database.h"
#include "harness.h"
#include "server.h"
#include "workers.h"

namespace {

quint16 portOf(const sockaddr_in& address) {
    return ntohs(address.sin_port);
}

// The descriptor in this process of the TCP socket from LOCALPORT to PEERPORT on loopback.
int findSocket(quint16 localPort, quint16 peerPort) {
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return -1;
    int found = -1;
    while (const dirent* entry = ::readdir(dir)) {
        const int fd = std::atoi(entry->d_name);
        sockaddr_in local{}, peer{};
        socklen_t localSize = sizeof local, peerSize = sizeof peer;
        if (entry->d_name[0] == '.' ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) != 0 ||
            local.sin_family != AF_INET ||
            ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0) {
            continue;
        }
        if (portOf(local) == localPort && portOf(peer) == peerPort) {
            found = fd;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

int noDelay(int fd) {
    int on = -1;
    socklen_t size = sizeof on;
    return ::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &size) == 0 ? on : -1;
}

long long dataSegmentsSent(int fd) {
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return -1;
    return info.tcpi_data_segs_out;
}

TEST(Wire, EachReplyIsOneSegmentFromANoDelaySocket) {
    harness::FixtureDatabase db(harness::Backend::Sqlite);
    QString error;
    const auto target = appserver::parseDatabaseUrl(db.url(), &error);
    ASSERT_TRUE(target) << error.toStdString();
    appserver::WorkerPool pool(*target, 1);
    appserver::Server::Limits limits;
    limits.signInRequired = false;
    appserver::Server server(pool, limits);
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0, &error)) << error.toStdString();

    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server.port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    sockaddr_in local{};
    socklen_t localSize = sizeof local;
    ::getsockname(client, reinterpret_cast<sockaddr*>(&local), &localSize);

    int accepted = -1;
    for (int i = 0; i < 500 && accepted < 0; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        accepted = findSocket(server.port(), portOf(local));
    }
    ASSERT_GE(accepted, 0) << "the server did not accept";
    EXPECT_EQ(noDelay(accepted), 1);

    const std::string request =
        harness::request(QStringLiteral("Ate01300.rdmEspDelivery.GetCompanhia"),
                         QJsonArray{QString(), QStringLiteral("0001"), 46327, 46356}, 1);
    for (int call = 0; call < 3; ++call) {
        const long long before = dataSegmentsSent(accepted);
        ASSERT_EQ(::send(client, request.data(), request.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(request.size()));
        std::string reply;
        for (int i = 0; i < 2000 && reply.find('\n') == std::string::npos; ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            pollfd p{client, POLLIN, 0};
            if (::poll(&p, 1, 5) == 1) {
                char chunk[4096];
                const ssize_t n = ::recv(client, chunk, sizeof chunk, 0);
                if (n <= 0) break;
                reply.append(chunk, static_cast<size_t>(n));
            }
        }
        ASSERT_NE(reply.find("\"rows\""), std::string::npos) << reply;
        EXPECT_EQ(dataSegmentsSent(accepted) - before, 1) << "reply " << call + 1;
    }
    ::close(client);
    server.shutdown();
    pool.stop();
}

}  // namespace

// What keeps a reply from stalling on delayed acknowledgements: the accepted socket has
// TCP_NODELAY and every reply leaves in one write. Checked on the socket itself, not by time:
// the kernel's count of data segments sent (TCP_INFO) grows by exactly one per reply, which a
// reply split over two writes would make two. The server runs in this process so that its
// accepted socket can be read; a reply this small is far below loopback's segment size.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <string>

#include "SocketProbe.h"
#include "appserver/db/database.h"
#include "appserver/net/server.h"
#include "appserver/net/workers.h"
#include "harness.h"

namespace {

using testsupport::DataSegmentsSent;
using testsupport::FindSocket;
using testsupport::NoDelay;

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

    const int client = harness::connectLoopback(server.port());
    ASSERT_GE(client, 0);
    sockaddr_in local{};
    socklen_t localSize = sizeof local;
    ::getsockname(client, reinterpret_cast<sockaddr*>(&local), &localSize);

    int accepted = -1;
    for (int i = 0; i < 500 && accepted < 0; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        accepted = FindSocket(ntohs(local.sin_port), server.port());
    }
    ASSERT_GE(accepted, 0) << "the server did not accept";
    EXPECT_EQ(NoDelay(accepted), 1);

    const std::string request =
        harness::request(QStringLiteral("Ate01300.rdmEspDelivery.GetCompanhia"),
                         QJsonArray{QString(), QStringLiteral("0001"), 46327, 46356}, 1);
    for (int call = 0; call < 3; ++call) {
        const long long before = DataSegmentsSent(accepted);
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
        EXPECT_EQ(DataSegmentsSent(accepted) - before, 1) << "reply " << call + 1;
    }
    ::close(client);
    server.shutdown();
    pool.stop();
}

}  // namespace

// What keeps a request from stalling on delayed acknowledgements: the connection's socket has
// TCP_NODELAY and every request leaves in one write. Checked on the socket itself, not by time:
// the kernel's count of data segments sent (TCP_INFO) grows by exactly one per request, which a
// request split over two writes would make two.
#include <gtest/gtest.h>

#include "LineServer.h"
#include "SocketProbe.h"
#include "host/net/NetConnection.h"

using namespace host;
using testsupport::DataSegmentsSent;
using testsupport::LineServer;

namespace {

TEST(NetWire, EachRequestIsOneSegmentFromANoDelaySocket) {
    testsupport::EnsureCoreApplication();
    LineServer server([](QTcpSocket* peer, const QJsonObject& request) {
        LineServer::Send(peer, LineServer::Result(request, R"({"fields":[],"rows":[]})"));
    });
    TNetConnection net(nullptr);
    net.ServerName = "Ate01300.rdmEspDelivery";
    net.SetHost("127.0.0.1");
    net.SetPort(server.Port());
    net.Open();
    const int fd = testsupport::FindSocket(server.Port());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(testsupport::NoDelay(fd), 1);
    for (int call = 0; call < 3; ++call) {
        const long long before = DataSegmentsSent(fd);
        const TServerReply reply = net.AppServer().Call(
            "GetDelivery", {std::string("AB"), std::string("0001"), std::string("Não 42"),
                            TDateValue{46327}, TDateValue{46356.5}});
        ASSERT_TRUE(reply.ok);
        EXPECT_EQ(DataSegmentsSent(fd) - before, 1) << "request " << call + 1;
    }
}

}  // namespace

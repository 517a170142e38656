// TLineChannel: a reply's bytes become the same lines however the network cuts them, read
// straight from the descriptor or through Qt: a line split over several reads, several lines in
// one, '\r\n' endings, blank lines skipped, and a line over the cap told as soon as that many
// bytes came without a line end.
#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTcpSocket>
#include <memory>
#include <string>
#include <vector>

#include "LineServer.h"
#include "host/net/LineChannel.h"

namespace {

struct ChannelCase {
    const char* name;
    std::vector<std::string> pieces;  // as they leave the peer, one write each
    std::int64_t cap;
    std::vector<std::string> lines;  // the complete lines, in order
    bool tooLong = false;            // and then a line over the cap
};

void PrintTo(const ChannelCase& c, std::ostream* os) {
    *os << c.name;
}

// A connected pair on the loopback: the channel's socket and the peer that writes to it.
struct Pair {
    Pair() {
        EXPECT_TRUE(server.listen(QHostAddress::LocalHost));
        client.connectToHost(QHostAddress::LocalHost, server.serverPort());
        EXPECT_TRUE(client.waitForConnected(5000));
        EXPECT_TRUE(server.waitForNewConnection(5000));
        peer.reset(server.nextPendingConnection());
    }
    QTcpServer server;
    QTcpSocket client;
    std::unique_ptr<QTcpSocket> peer;
};

class LineChannelReads : public testing::TestWithParam<std::tuple<ChannelCase, bool>> {
  protected:
    static void SetUpTestSuite() { testsupport::EnsureCoreApplication(); }
};

TEST_P(LineChannelReads, TheSameLinesHoweverTheBytesCome) {
    const auto& [c, direct] = GetParam();
    Pair pair;
    ASSERT_TRUE(pair.peer);
    host::net::TLineChannel channel;
    channel.Attach(pair.client);
    ASSERT_TRUE(channel.Send("request\n"));

    std::vector<std::string> lines;
    bool tooLong = false;
    // Takes every complete line; true once the channel holds all the bytes sent so far.
    qint64 sent = 0;
    auto take = [&] {
        std::string_view line;
        for (;;) {
            const auto next = channel.Next(c.cap, line);
            if (next == host::net::TLineChannel::TNext::TooLong) {
                tooLong = true;
                return true;
            }
            if (next == host::net::TLineChannel::TNext::None) break;
            lines.emplace_back(line);
            channel.Consume();
        }
        return channel.Received() == sent;
    };
    for (const std::string& piece : c.pieces) {
        pair.peer->write(piece.data(), static_cast<qint64>(piece.size()));
        ASSERT_TRUE(pair.peer->waitForBytesWritten(5000));
        sent += static_cast<qint64>(piece.size());
        if (direct) {
            ASSERT_TRUE(channel.ReadQuick(QDeadlineTimer(5000), take)) << piece;
        } else {
            while (channel.Received() < sent && !tooLong) {
                ASSERT_TRUE(pair.client.waitForReadyRead(5000));
                while (channel.Pull()) take();
            }
        }
        if (tooLong) break;
    }
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(tooLong, c.tooLong);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LineChannelReads,
    testing::Combine(
        testing::Values(
            ChannelCase{"OneLine", {"{\"id\":1}\n"}, 100, {"{\"id\":1}"}},
            ChannelCase{"SplitOverThreeReads", {"{\"id\"", ":1", "}\n"}, 100, {"{\"id\":1}"}},
            ChannelCase{"TwoInOneRead", {"a\nb\n"}, 100, {"a", "b"}},
            ChannelCase{
                "CarriageReturnsAndBlankLines", {"a\r\n\r\n \t\n", "b\r\n"}, 100, {"a", "b"}},
            ChannelCase{"AnUnfinishedLineWaits", {"a\nb"}, 100, {"a"}},
            ChannelCase{"ExactlyTheCap", {"12345\n"}, 5, {"12345"}},
            ChannelCase{"OverTheCapWithoutALineEnd", {"a\n", "123", "456"}, 5, {"a"}, true},
            ChannelCase{"OverTheCapInOneLine", {"123456\nb\n"}, 5, {}, true}),
        testing::Bool()),
    [](const testing::TestParamInfo<std::tuple<ChannelCase, bool>>& i) {
        return std::string(std::get<0>(i.param).name) +
               (std::get<1>(i.param) ? "Direct" : "ThroughQt");
    });

}  // namespace

// /metrics as Prometheus' own tools read it: the process's metrics and the build's, bucket bounds
// written as its client libraries write them, and the whole text accepted by promtool.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "harness.h"

using harness::Backend;
using harness::ServerProcess;

namespace {

class MetricsText : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(server_.started());
        harness::Client client(server_.port());
        ASSERT_TRUE(client.connected());
        // A call, so that the histogram has its buckets.
        client.call(harness::kGetCompanhia,
                    {QString(), QStringLiteral("0001"), harness::kNov1, harness::kNov30});
        const harness::HttpReply reply = harness::httpGet(server_.httpPort(), "/metrics");
        ASSERT_EQ(reply.status, 200);
        text_ = reply.body;
        samples_ = harness::parseMetrics(text_);
    }

    harness::FixtureDatabase db_{Backend::Sqlite};
    ServerProcess server_{db_.url(), 1, {QStringLiteral("--http"), QStringLiteral("0")}};
    std::string text_;
    std::map<std::string, double> samples_;
};

TEST_F(MetricsText, ProcessAndBuildMetricsAreThere) {
    for (const char* name :
         {"process_cpu_seconds_total", "process_resident_memory_bytes", "process_open_fds",
          "process_max_fds", "process_start_time_seconds", "process_virtual_memory_bytes"}) {
        EXPECT_EQ(samples_.count(name), 1U) << name;
    }
    EXPECT_GE(samples_["process_cpu_seconds_total"], 0);
    EXPECT_GT(samples_["process_resident_memory_bytes"], 1 << 20);
    // Its listening sockets, its database file, its standard streams at least.
    EXPECT_GT(samples_["process_open_fds"], 5);
    EXPECT_GE(samples_["process_max_fds"], samples_["process_open_fds"]);
    // Started just now, on the wall clock (the boot time and the ticks /proc gives are whole
    // seconds and hundredths).
    const double now = static_cast<double>(QDateTime::currentSecsSinceEpoch());
    EXPECT_NEAR(samples_["process_start_time_seconds"], now, 60);
    EXPECT_EQ(samples_[std::string("delivery_appserver_build_info{version=\"") + DELIVERY_VERSION +
                       "\"}"],
              1)
        << text_;
}

TEST_F(MetricsText, BucketBoundsAreShortestDecimalsWithoutExponent) {
    const QRegularExpression le(QStringLiteral("le=\"([^\"]*)\""));
    QStringList bounds;
    for (auto m = le.globalMatch(QString::fromStdString(text_)); m.hasNext();)
        bounds << m.next().captured(1);
    ASSERT_FALSE(bounds.isEmpty());
    const QStringList expected = {
        QStringLiteral("0.00025"), QStringLiteral("0.0005"), QStringLiteral("0.001"),
        QStringLiteral("0.0025"),  QStringLiteral("0.005"),  QStringLiteral("0.01"),
        QStringLiteral("0.025"),   QStringLiteral("0.05"),   QStringLiteral("0.1"),
        QStringLiteral("0.25"),    QStringLiteral("0.5"),    QStringLiteral("1"),
        QStringLiteral("5"),       QStringLiteral("+Inf")};
    EXPECT_EQ(bounds, expected);
}

TEST_F(MetricsText, PromtoolAcceptsTheWholeText) {
    const QString promtool = QStandardPaths::findExecutable(QStringLiteral("promtool"));
    ASSERT_FALSE(promtool.isEmpty()) << "promtool (Debian's prometheus) is not installed";
    QProcess check;
    check.start(promtool, {QStringLiteral("check"), QStringLiteral("metrics")});
    ASSERT_TRUE(check.waitForStarted());
    check.write(text_.data(), static_cast<qint64>(text_.size()));
    check.closeWriteChannel();
    ASSERT_TRUE(check.waitForFinished(30000));
    EXPECT_EQ(check.exitCode(), 0) << check.readAllStandardOutput().toStdString()
                                   << check.readAllStandardError().toStdString() << text_;
}

}  // namespace

// What the server tells systemd through a NOTIFY_SOCKET of the test's own (a datagram socket the
// test reads, as systemd's): ready once it listens, watchdog pings while every loop is alive and
// none once one is stuck, stopping when it drains.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <csignal>
#include <optional>
#include <string>

#include "harness.h"

using harness::Backend;
using harness::ServerProcess;

namespace {

// The socket systemd would listen on, and the environment that names it to the server started
// while it lives (WATCHDOG_USEC too, when given).
class NotifySocket {
  public:
    explicit NotifySocket(std::optional<int> watchdogUs = std::nullopt) {
        path_ = dir_.filePath(QStringLiteral("notify")).toStdString();
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path_.copy(address.sun_path, sizeof address.sun_path - 1);
        bound_ =
            fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        qputenv("NOTIFY_SOCKET", QByteArray::fromStdString(path_));
        qunsetenv("WATCHDOG_PID");
        if (watchdogUs) {
            qputenv("WATCHDOG_USEC", QByteArray::number(*watchdogUs));
        } else {
            qunsetenv("WATCHDOG_USEC");
        }
    }
    ~NotifySocket() {
        qunsetenv("NOTIFY_SOCKET");
        qunsetenv("WATCHDOG_USEC");
        if (fd_ >= 0) ::close(fd_);
    }
    bool bound() const { return bound_; }

    // The next message, or nullopt after MS milliseconds.
    std::optional<std::string> next(int ms) {
        pollfd ready{fd_, POLLIN, 0};
        if (::poll(&ready, 1, ms) != 1) return std::nullopt;
        char bytes[4096];
        const ssize_t n = ::recv(fd_, bytes, sizeof bytes, 0);
        if (n < 0) return std::nullopt;
        return std::string(bytes, static_cast<std::size_t>(n));
    }
    // The first message holding TEXT within MS milliseconds, the others skipped.
    std::optional<std::string> waitFor(const std::string& text, int ms) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms) {
            const auto message = next(static_cast<int>(ms - clock.elapsed()));
            if (message && message->find(text) != std::string::npos) return message;
        }
        return std::nullopt;
    }
    // How many messages holding TEXT arrive within MS milliseconds.
    int count(const std::string& text, int ms) {
        int n = 0;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms) {
            const auto message = next(static_cast<int>(std::max<qint64>(1, ms - clock.elapsed())));
            if (message && message->find(text) != std::string::npos) ++n;
        }
        return n;
    }

  private:
    QTemporaryDir dir_;
    std::string path_;
    int fd_ = -1;
    bool bound_ = false;
};

TEST(Notify, ReadyOnceItListensStoppingWhenItDrains) {
    harness::FixtureDatabase db(Backend::Sqlite);
    NotifySocket systemd;
    ASSERT_TRUE(systemd.bound());
    ServerProcess server(db.url(), 2, {QStringLiteral("--http"), QStringLiteral("0")});
    ASSERT_TRUE(server.started());
    const std::optional<std::string> ready = systemd.waitFor("READY=1", 10000);
    ASSERT_TRUE(ready) << qPrintable(server.errorOutput());
    // Both ports answer by then, and the status says where it serves.
    EXPECT_NE(ready->find("STATUS=serving on 127.0.0.1:" + std::to_string(server.port())),
              std::string::npos)
        << *ready;
    EXPECT_TRUE(harness::Client(server.port()).connected());
    EXPECT_EQ(harness::httpGet(server.httpPort(), "/healthz").status, 200);
    // No watchdog asked for, none sent.
    EXPECT_EQ(systemd.count("WATCHDOG=1", 300), 0);

    server.signalStop();
    const std::optional<std::string> stopping = systemd.waitFor("STOPPING=1", 10000);
    ASSERT_TRUE(stopping);
    EXPECT_NE(stopping->find("STATUS=stopping: draining"), std::string::npos) << *stopping;
    EXPECT_EQ(server.waitForExit(), 0);
}

TEST(Notify, WatchdogPingsWhileEveryLoopRunsAndStopsWhenOneIsStuck) {
    harness::FixtureDatabase db(Backend::Sqlite);
    constexpr int kWatchdogMs = 400;
    NotifySocket systemd(kWatchdogMs * 1000);
    ASSERT_TRUE(systemd.bound());
    ServerProcess server(db.url(), 3);
    ASSERT_TRUE(server.started());
    ASSERT_TRUE(systemd.waitFor("READY=1", 10000));
    // Several pings within a few intervals, serving or idle.
    EXPECT_GE(systemd.count("WATCHDOG=1", 3 * kWatchdogMs), 3);
    {
        harness::Client client(server.port());
        ASSERT_TRUE(client.connected());
        EXPECT_EQ(harness::rowCount(client.call(
                      harness::kGetCompanhia,
                      {QString(), QStringLiteral("0001"), harness::kNov1, harness::kNov30})),
                  2);
    }
    EXPECT_GE(systemd.count("WATCHDOG=1", 2 * kWatchdogMs), 2);

    // SIGUSR2 stalls one I/O loop: within an interval the pings stop, and stay stopped.
    ASSERT_EQ(::kill(static_cast<pid_t>(server.pid()), SIGUSR2), 0);
    ASSERT_TRUE(server.waitForLog(QStringLiteral("stalling an I/O thread's loop")));
    systemd.count("WATCHDOG=1", kWatchdogMs);
    EXPECT_EQ(systemd.count("WATCHDOG=1", 4 * kWatchdogMs), 0);
    server.kill();
}

}  // namespace

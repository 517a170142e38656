// How long a sign-in holds up the other clients of its I/O thread: one server thread, a
// signed-in client calling GetCompanhia without pause, first alone, then while another client
// signs in again and again on the same thread. Prints both latency profiles and the sign-in's
// own time.
//
//   signin_bench --server BIN --database FILE [--signins N]
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "signin_bench: %s\n", what.c_str());
    std::exit(1);
}

class Connection {
  public:
    explicit Connection(quint16 port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            die("cannot connect");
        const int on = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    ~Connection() { ::close(fd_); }
    std::string call(const std::string& line) {
        if (::send(fd_, line.data(), line.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(line.size()))
            die("send failed");
        for (;;) {
            const size_t newline = buffer_.find('\n');
            if (newline != std::string::npos) {
                std::string reply = buffer_.substr(0, newline);
                buffer_.erase(0, newline + 1);
                return reply;
            }
            char chunk[65536];
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) die("the server closed the connection");
            buffer_.append(chunk, static_cast<size_t>(n));
        }
    }

  private:
    int fd_ = -1;
    std::string buffer_;
};

const std::string kLogin =
    R"({"jsonrpc":"2.0","id":1,"method":"Session.Login","params":["bench","senha-do-bench"]})"
    "\n";
// One day of one airline: a call of well under a millisecond.
const std::string kCall =
    R"({"jsonrpc":"2.0","id":2,"method":"Ate01300.rdmEspDelivery.GetCompanhia",)"
    R"("params":["AB","0001",46327,46327]})"
    "\n";

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

void profile(const char* label, std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    const auto at = [&](double q) {
        return samples[std::min(samples.size() - 1, static_cast<size_t>(q * samples.size()))];
    };
    std::printf("%-34s %7zu calls  p50 %7.3f ms  p99 %7.3f ms  max %7.3f ms\n", label,
                samples.size(), at(0.5), at(0.99), samples.back());
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QString binary, database;
    int signIns = 20;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--server")) binary = args[i + 1];
        if (args[i] == QLatin1String("--database")) database = args[i + 1];
        if (args[i] == QLatin1String("--signins")) signIns = args[i + 1].toInt();
    }
    if (binary.isEmpty() || database.isEmpty())
        die("usage: signin_bench --server BIN --database FILE [--signins N]");

    // The user goes into a copy: the bench data stays as it was.
    QTemporaryDir dir;
    const QString copy = dir.filePath(QStringLiteral("signin.sqlite"));
    if (!QFile::copy(database, copy)) die("cannot copy the database");
    QProcess setUser;
    setUser.start(binary,
                  {QStringLiteral("--database"), copy, QStringLiteral("--set-user"),
                   QStringLiteral("bench"), QStringLiteral("--branch"), QStringLiteral("0001")});
    setUser.waitForStarted(20000);
    setUser.write("senha-do-bench\n");
    setUser.closeWriteChannel();
    if (!setUser.waitForFinished(60000) || setUser.exitCode() != 0)
        die("--set-user failed: " + setUser.readAllStandardError().toStdString());

    QProcess server;
    server.setStandardErrorFile(QProcess::nullDevice());
    server.start(binary,
                 {QStringLiteral("--database"), copy, QStringLiteral("--listen"),
                  QStringLiteral("127.0.0.1:0"), QStringLiteral("--threads"), QStringLiteral("1"),
                  QStringLiteral("--auth"), QStringLiteral("password")});
    if (!server.waitForStarted(20000)) die("the server did not start");
    while (!server.canReadLine() && server.waitForReadyRead(20000)) {
    }
    const QString line = QString::fromUtf8(server.readLine()).trimmed();
    const auto port = static_cast<quint16>(line.mid(line.lastIndexOf(u':') + 1).toUInt());
    if (port == 0) die("the server did not listen");

    Connection probe(port);
    if (probe.call(kLogin).find("\"result\"") == std::string::npos) die("sign-in refused");
    // Warm: statements prepared, the dummy hash made.
    for (int i = 0; i < 200; ++i) probe.call(kCall);

    const auto sample = [&](std::atomic<bool>& run) {
        std::vector<double> samples;
        while (run.load()) {
            const Clock::time_point start = Clock::now();
            if (probe.call(kCall).find("\"rows\"") == std::string::npos) die("a call failed");
            samples.push_back(ms(Clock::now() - start));
        }
        return samples;
    };

    std::atomic<bool> running{true};
    std::vector<double> alone;
    std::thread baseline([&] { alone = sample(running); });
    std::this_thread::sleep_for(std::chrono::seconds(2));
    running = false;
    baseline.join();

    running = true;
    std::vector<double> during;
    std::thread prober([&] { during = sample(running); });
    std::vector<double> signInMs;
    for (int i = 0; i < signIns; ++i) {
        Connection desk(port);
        const Clock::time_point start = Clock::now();
        if (desk.call(kLogin).find("\"result\"") == std::string::npos) die("sign-in refused");
        signInMs.push_back(ms(Clock::now() - start));
    }
    running = false;
    prober.join();

    std::printf("signin_bench: one I/O thread; %d sign-ins one after another on it\n", signIns);
    profile("other client, alone", alone);
    profile("other client, during sign-ins", during);
    std::sort(signInMs.begin(), signInMs.end());
    std::printf("%-34s %7zu        p50 %7.3f ms                  max %7.3f ms\n",
                "sign-in round trip", signInMs.size(), signInMs[signInMs.size() / 2],
                signInMs.back());
    server.terminate();
    server.waitForFinished(20000);
    return 0;
}

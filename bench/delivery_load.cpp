// Load: 500 connections held open on one server while 64 of them call without pause for a
// bounded time. Fails (exit 1) on any error reply or lost connection, or when the server's
// resident memory grows by more than the bound between the end of the warm-up and the end.
//
//   delivery_load --server BIN --database FILE [--seconds 60] [--bound-mib 32]
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kConnections = 500;
constexpr int kCallers = 64;

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "delivery_load: %s\n", what.c_str());
    std::exit(1);
}

int connectTo(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) die("connect");
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

// One call; false unless a result came back.
bool call(int fd, const std::string& request, std::string& buffer) {
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != (ssize_t)request.size())
        return false;
    for (;;) {
        const size_t nl = buffer.find('\n');
        if (nl != std::string::npos) {
            const bool ok =
                buffer.compare(0, nl, "\"result\"") != 0 && buffer.find("\"result\"") < nl;
            buffer.erase(0, nl + 1);
            return ok;
        }
        char chunk[65536];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buffer.append(chunk, static_cast<size_t>(n));
    }
}

long residentKiB(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QString binary, database;
    double seconds = 60, boundMiB = 32;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--server")
            binary = QString::fromLocal8Bit(argv[i + 1]);
        else if (key == "--database")
            database = QString::fromLocal8Bit(argv[i + 1]);
        else if (key == "--seconds")
            seconds = std::atof(argv[i + 1]);
        else if (key == "--bound-mib")
            boundMiB = std::atof(argv[i + 1]);
    }
    if (binary.isEmpty() || database.isEmpty())
        die("usage: delivery_load --server BIN --database FILE [--seconds N] [--bound-mib N]");
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 4096);
    ::setrlimit(RLIMIT_NOFILE, &limit);

    QProcess server;
    server.setStandardErrorFile(QProcess::nullDevice());
    server.start(binary,
                 {QStringLiteral("--database"), database, QStringLiteral("--listen"),
                  QStringLiteral("127.0.0.1:0"), QStringLiteral("--auth"), QStringLiteral("none"),
                  QStringLiteral("--max-per-address"), QStringLiteral("1024")});
    if (!server.waitForStarted(20000)) die("the server did not start");
    while (!server.canReadLine() && server.waitForReadyRead(20000)) {
    }
    const QString line = QString::fromUtf8(server.readLine()).trimmed();
    const auto port = static_cast<quint16>(line.mid(line.lastIndexOf(u':') + 1).toUInt());
    if (!port) die("the server said: " + line.toStdString());

    const std::string point =
        R"({"jsonrpc":"2.0","id":1,"method":"Ate01300.rdmEspDelivery.GetDelivery",)"
        R"("params":["VS","0001","1005001",44562,46387]})"
        "\n";
    const std::string month =
        R"({"jsonrpc":"2.0","id":2,"method":"Ate01300.rdmEspDelivery.GetDelivery",)"
        R"("params":["","0001","",45597,45626]})"
        "\n";
    std::vector<int> fds;
    std::vector<std::string> buffers(kConnections);
    for (int i = 0; i < kConnections; ++i) {
        fds.push_back(connectTo(port));
        if (!call(fds.back(), point, buffers[i]))
            die("connection " + std::to_string(i + 1) + " was not served");
    }
    std::printf("load: %d connections open; %d of them calling for %.0f s\n", kConnections,
                kCallers, seconds);

    std::atomic<long long> calls{0};
    std::atomic<int> failures{0};
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::duration<double>(seconds);
    const auto warm = start + std::chrono::duration<double>(std::min(5.0, seconds / 4));
    std::vector<std::thread> callers;
    for (int c = 0; c < kCallers; ++c) {
        callers.emplace_back([&, c] {
            long long mine = 0;
            while (Clock::now() < deadline) {
                // One list call in ten, the rest validations, as a desk does it.
                if (!call(fds[c], mine % 10 == 9 ? month : point, buffers[c])) {
                    ++failures;
                    return;
                }
                ++mine;
            }
            calls += mine;
        });
    }
    std::this_thread::sleep_until(warm);
    const long afterWarmUp = residentKiB(server.processId());
    for (auto& t : callers) t.join();
    const long atEnd = residentKiB(server.processId());
    // The quiet 436 must still be served.
    for (int i = kCallers; i < kConnections; ++i)
        if (!call(fds[i], point, buffers[i])) ++failures;
    for (int fd : fds) ::close(fd);
    server.terminate();
    server.waitForFinished(20000);

    const double growthMiB = static_cast<double>(atEnd - afterWarmUp) / 1024.0;
    std::printf(
        "load: %lld calls (%.0f/s), %d failed; server memory %.1f MiB after warm-up, "
        "%.1f MiB at the end (growth %.1f MiB, bound %.0f MiB)\n",
        static_cast<long long>(calls), static_cast<double>(calls) / seconds,
        static_cast<int>(failures), afterWarmUp / 1024.0, atEnd / 1024.0, growthMiB, boundMiB);
    if (failures > 0 || growthMiB > boundMiB || server.exitCode() != 0) {
        std::printf("load: FAILED\n");
        return 1;
    }
    std::printf("load: ok\n");
    return 0;
}

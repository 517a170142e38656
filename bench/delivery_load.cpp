// Load: 500 connections held open on one server while 64 of them call without pause for a
// bounded time. Fails (exit 1) on any error reply or lost connection, or when the server's
// resident memory grows by more than the bound between the end of the warm-up and the end.
//
//   delivery_load --server BIN --database FILE [--seconds 60] [--bound-mib 32]
#include <sys/resource.h>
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

#include "bench_support.h"

namespace {

using bench::Clock;
using bench::die;
// Must not be less than kCallers: the threads take connections 0 to 63 by index, and the other 436
// stay idle until the end.
constexpr int kConnections = 500;
constexpr int kCallers = 64;

// One call; false unless a result came back.
bool call(int fd, const std::string& request, std::string& buffer) {
    std::string reply;
    // A reply that arrives but carries an error counts as a failure too, since only the quoted
    // word result in its text makes the call good.
    return bench::call(fd, request, buffer, &reply) &&
           reply.find("\"result\"") != std::string::npos;
}

// Reads the VmRSS line that Linux keeps for the process: "VmRSS:   51200 kB" loses its
// six-character label, is trimmed and gives 51200. The answer is -1 when the file cannot be opened
// or has no such line.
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
    const bench::Arguments args(argc, argv);
    const QString binary = args.text("--server"), database = args.text("--database");
    const double seconds = args.number("--seconds", 60), boundMiB = args.number("--bound-mib", 32);
    if (binary.isEmpty() || database.isEmpty())
        die("usage: delivery_load --server BIN --database FILE [--seconds N] [--bound-mib N]");
    // Each connection takes a descriptor here, so the soft limit is set to 4096, or to the hard
    // limit if that is lower. This comes before the server starts because a child process inherits
    // the limits.
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 4096);
    ::setrlimit(RLIMIT_NOFILE, &limit);

    QProcess server;
    server.setStandardErrorFile(QProcess::nullDevice());
    // All 500 connections come from the loopback address, so the limit per address has to lie
    // above that number.
    const quint16 port =
        bench::startServer(server, binary, database,
                           {QStringLiteral("--auth"), QStringLiteral("none"),
                            QStringLiteral("--max-per-address"), QStringLiteral("1024")});

    const std::string point =
        R"({"jsonrpc":"2.0","id":1,"method":"Ate01300.rdmEspDelivery.GetDelivery",)"
        R"("params":["VS","0001","1005001",44562,46387]})"
        "\n";
    const std::string month =
        R"({"jsonrpc":"2.0","id":2,"method":"Ate01300.rdmEspDelivery.GetDelivery",)"
        R"("params":["","0001","",45597,45626]})"
        "\n";
    std::vector<int> fds;
    // Sized once and never resized, so each thread can hold on to its own element while the others
    // use theirs without a lock.
    std::vector<std::string> buffers(kConnections);
    for (int i = 0; i < kConnections; ++i) {
        fds.push_back(bench::connectLoopback(port));
        // One answered call per connection shows that it is served, not just accepted, before the
        // load begins.
        if (!call(fds.back(), point, buffers[i]))
            die("connection " + std::to_string(i + 1) + " was not served");
    }
    std::printf("load: %d connections open; %d of them calling for %.0f s\n", kConnections,
                kCallers, seconds);

    std::atomic<long long> calls{0};
    std::atomic<int> failures{0};
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::duration<double>(seconds);
    // A quarter of the run, at most five seconds: 60 s gives 5 s, 8 s gives 2 s.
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
            // Added once per thread at its end, so the shared counter costs nothing inside the
            // loop.
            calls += mine;
        });
    }
    std::this_thread::sleep_until(warm);
    // Read while the callers are still busy, so the memory that the load itself needs is already
    // in the baseline.
    const long afterWarmUp = residentKiB(server.processId());
    for (auto& t : callers) t.join();
    const long atEnd = residentKiB(server.processId());
    // The quiet 436 must still be served.
    for (int i = kCallers; i < kConnections; ++i)
        if (!call(fds[i], point, buffers[i])) ++failures;
    for (int fd : fds) ::close(fd);
    server.terminate();
    server.waitForFinished(20000);

    // From 51200 KiB to 71680 KiB is a growth of 20 MiB, which passes a bound of 32; a shrinking
    // server gives a negative figure and passes as well.
    const double growthMiB = static_cast<double>(atEnd - afterWarmUp) / 1024.0;
    std::printf(
        "load: %lld calls (%.0f/s), %d failed; server memory %.1f MiB after warm-up, "
        "%.1f MiB at the end (growth %.1f MiB, bound %.0f MiB)\n",
        static_cast<long long>(calls), static_cast<double>(calls) / seconds,
        static_cast<int>(failures), afterWarmUp / 1024.0, atEnd / 1024.0, growthMiB, boundMiB);
    // The exit code is known only after the wait above, and a server that ends with a code other
    // than 0 fails the run even if every call was answered.
    if (failures > 0 || growthMiB > boundMiB || server.exitCode() != 0) {
        std::printf("load: FAILED\n");
        return 1;
    }
    std::printf("load: ok\n");
    return 0;
}

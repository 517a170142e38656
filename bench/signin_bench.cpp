// How long a sign-in holds up the other clients of its I/O thread: one server thread, a
// signed-in client calling GetCompanhia without pause, first alone, then while another client
// signs in again and again on the same thread. Prints both latency profiles and the sign-in's
// own time.
//
//   signin_bench --server BIN --database FILE [--signins N]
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

#include "bench_support.h"

namespace {

using bench::Clock;
using bench::die;
using bench::ms;

// Owns its descriptor from construction to destruction, so use it in place: a copy would close the
// same descriptor again. One thread at a time may call, as the buffer is shared between calls.
class Connection {
  public:
    explicit Connection(quint16 port) : fd_(bench::connectLoopback(port)) {}
    ~Connection() { ::close(fd_); }
    std::string call(const std::string& line) {
        std::string reply;
        if (!bench::call(fd_, line, buffer_, &reply)) die("the server closed the connection");
        return reply;
    }

  private:
    int fd_ = -1;
    std::string buffer_;
};

// The name and password must match those given to --set-user in main, or every sign-in is refused.
const std::string kLogin =
    R"({"jsonrpc":"2.0","id":1,"method":"Session.Login","params":["bench","senha-do-bench"]})"
    "\n";
// One day of one airline: a call of well under a millisecond.
const std::string kCall =
    R"({"jsonrpc":"2.0","id":2,"method":"Ate01300.rdmEspDelivery.GetCompanhia",)"
    R"("params":["AB","0001",46327,46327]})"
    "\n";

// The maximum is taken as the quantile at 1.
void profile(const char* label, const std::vector<double>& samples) {
    std::printf("%-34s %7zu calls  p50 %7.3f ms  p99 %7.3f ms  max %7.3f ms\n", label,
                samples.size(), bench::median(samples), bench::quantile(samples, 0.99),
                bench::quantile(samples, 1));
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const bench::Arguments args(argc, argv);
    const QString binary = args.text("--server"), database = args.text("--database");
    const int signIns = args.whole("--signins", 20);
    if (binary.isEmpty() || database.isEmpty())
        die("usage: signin_bench --server BIN --database FILE [--signins N]");

    // The user goes into a copy: the bench data stays as it was.
    QTemporaryDir dir;
    // Both the new user and the server work on this copy, which goes away with the temporary
    // directory.
    const QString copy = dir.filePath(QStringLiteral("signin.sqlite"));
    if (!QFile::copy(database, copy)) die("cannot copy the database");
    QProcess setUser;
    setUser.start(binary,
                  {QStringLiteral("--database"), copy, QStringLiteral("--set-user"),
                   QStringLiteral("bench"), QStringLiteral("--branch"), QStringLiteral("0001")});
    setUser.waitForStarted(20000);
    // The password goes in as one line on standard input, and closing the channel then tells the
    // child that no more will come.
    setUser.write("senha-do-bench\n");
    setUser.closeWriteChannel();
    if (!setUser.waitForFinished(60000) || setUser.exitCode() != 0)
        die("--set-user failed: " + setUser.readAllStandardError().toStdString());

    QProcess server;
    server.setStandardErrorFile(QProcess::nullDevice());
    // With a single thread the probe and the clients signing in must share it, which is the effect
    // being measured.
    const quint16 port = bench::startServer(server, binary, copy,
                                            {QStringLiteral("--threads"), QStringLiteral("1"),
                                             QStringLiteral("--auth"), QStringLiteral("password")});

    Connection probe(port);
    if (probe.call(kLogin).find("\"result\"") == std::string::npos) die("sign-in refused");
    // Warm: statements prepared, the dummy hash made.
    for (int i = 0; i < 200; ++i) probe.call(kCall);

    // Runs on the calling thread but uses the one probe connection, so two samplers must never
    // overlap. The flag is looked at between calls, so a call under way when it is cleared is
    // still finished and counted.
    const auto sample = [&](std::atomic<bool>& run) {
        std::vector<double> samples;
        while (run.load()) {
            const Clock::time_point start = Clock::now();
            if (probe.call(kCall).find("\"rows\"") == std::string::npos) die("a call failed");
            samples.push_back(ms(Clock::now() - start));
        }
        return samples;
    };

    // Set before the thread starts; otherwise the sampler could find it false and return with no
    // samples.
    std::atomic<bool> running{true};
    std::vector<double> alone;
    std::thread baseline([&] { alone = sample(running); });
    std::this_thread::sleep_for(std::chrono::seconds(2));
    running = false;
    // The join makes the samples ready to read and frees the probe. It must come before the flag
    // is raised again, or the first sampler might carry on beside the second.
    baseline.join();

    running = true;
    std::vector<double> during;
    std::thread prober([&] { during = sample(running); });
    std::vector<double> signInMs;
    for (int i = 0; i < signIns; ++i) {
        // A fresh connection for each sign-in, opened before the clock starts, so that connecting
        // is not part of the time. It closes at the end of the round.
        Connection desk(port);
        const Clock::time_point start = Clock::now();
        if (desk.call(kLogin).find("\"result\"") == std::string::npos) die("sign-in refused");
        signInMs.push_back(ms(Clock::now() - start));
    }
    // Cleared only after the last sign-in, so the second profile spans them all, including the
    // short gaps between them.
    running = false;
    prober.join();

    std::printf("signin_bench: one I/O thread; %d sign-ins one after another on it\n", signIns);
    profile("other client, alone", alone);
    profile("other client, during sign-ins", during);
    // These are times seen by the client signing in, to be set beside the delays of the other
    // client above.
    std::printf("%-34s %7zu        p50 %7.3f ms                  max %7.3f ms\n",
                "sign-in round trip", signInMs.size(), bench::median(signInMs),
                bench::quantile(signInMs, 1));
    server.terminate();
    server.waitForFinished(20000);
    return 0;
}

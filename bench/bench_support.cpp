/*
 * Gives the benchmarks timing figures, key-value arguments, a server child process and blocking
 * line-based socket calls. A run starts the server, takes the port from its first output line,
 * connects to that port and exchanges one line per call. Failures in starting or connecting end
 * the program through die, while failed reads and sends are returned as false for the caller to
 * judge.
 */
#include "bench_support.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace bench {

namespace {

std::function<void()>& cleanUpAtDie() {
    static std::function<void()> cleanUp;
    return cleanUp;
}

}  // namespace

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double msSince(Clock::time_point start) {
    return ms(Clock::now() - start);
}

// Takes its own copy because it sorts. The index is q times the size, rounded down and capped at
// the last sample: of 10 samples, 0.5 picks index 5 (the sixth smallest, with no averaging) and
// 1.0 picks 9 instead of 10.
double quantile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
}

double median(const std::vector<double>& v) {
    return quantile(v, 0.5);
}

void die(const std::string& what) {
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, what.c_str());
    // std::exit does not unwind the stack, so destructors of the callers' locals never run;
    // whatever they would have released has to be handled here.
    if (cleanUpAtDie()) cleanUpAtDie()();
    std::exit(1);
}

void onDie(std::function<void()> cleanUp) {
    cleanUpAtDie() = std::move(cleanUp);
}

Arguments::Arguments(int argc, char** argv) {
    // Keys keep their dashes, and a last key without a value is dropped.
    for (int i = 1; i + 1 < argc; i += 2) values_[argv[i]] = QString::fromLocal8Bit(argv[i + 1]);
}

QString Arguments::text(const std::string& key, const QString& otherwise) const {
    const auto it = values_.find(key);
    return it == values_.end() ? otherwise : it->second;
}

double Arguments::number(const std::string& key, double otherwise) const {
    const auto it = values_.find(key);
    return it == values_.end() ? otherwise : std::atof(it->second.toLocal8Bit().constData());
}

int Arguments::whole(const std::string& key, int otherwise) const {
    const auto it = values_.find(key);
    return it == values_.end() ? otherwise : std::atoi(it->second.toLocal8Bit().constData());
}

quint16 startServer(QProcess& server, const QString& binary, const QString& database,
                    const QStringList& extra, const QString& log) {
    server.start(binary, QStringList{QStringLiteral("--database"), database,
                                     QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")} +
                             extra);
    if (!server.waitForStarted(20000)) die("the server did not start");
    // A wake-up may bring only part of a line, hence the loop. It gives up once 20 seconds pass
    // without new output or the child ends.
    while (!server.canReadLine() && server.waitForReadyRead(20000)) {
    }
    // "listening 127.0.0.1:PORT"
    const QString line = QString::fromUtf8(server.readLine()).trimmed();
    const auto port = static_cast<quint16>(line.mid(line.lastIndexOf(u':') + 1).toUInt());
    if (port == 0)
        die("the server said: " + line.toStdString() +
            (log.isEmpty() ? std::string() : " (see " + log.toStdString() + ")"));
    return port;
}

int connectLoopback(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        die("cannot connect to 127.0.0.1:" + std::to_string(port));
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

// Bytes received past the newline stay in the buffer, so pass the same one for each read of a
// connection: "a\nb" yields "a" and leaves "b".
bool readLine(int fd, std::string& buffer, std::string* line) {
    for (;;) {
        const size_t nl = buffer.find('\n');
        if (nl != std::string::npos) {
            if (line) line->assign(buffer, 0, nl);
            buffer.erase(0, nl + 1);
            return true;
        }
        char chunk[65536];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buffer.append(chunk, static_cast<size_t>(n));
    }
}

// A partial send counts as failure, and MSG_NOSIGNAL makes a closed peer an error instead of a
// SIGPIPE.
bool call(int fd, const std::string& request, std::string& buffer, std::string* reply) {
    return ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(request.size()) &&
           readLine(fd, buffer, reply);
}

}  // namespace bench

// What the benchmarks share: their arguments, their clock, a delivery-appserver child on a free
// loopback port, and plain-socket calls to it.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d);
double msSince(Clock::time_point start);
// The Q-quantile of V's samples (the sample at Q of the way), and the median; 0 for none.
double quantile(std::vector<double> v, double q);
double median(const std::vector<double>& v);

// Says "PROGRAM: WHAT" on standard error and exits 1, after the clean-up given to onDie.
[[noreturn]] void die(const std::string& what);
void onDie(std::function<void()> cleanUp);

// The command line as --key value pairs (a key given twice: its last value).
class Arguments {
  public:
    Arguments(int argc, char** argv);
    QString text(const std::string& key, const QString& otherwise = {}) const;
    double number(const std::string& key, double otherwise) const;
    int whole(const std::string& key, int otherwise) const;

  private:
    std::map<std::string, QString> values_;
};

// Starts delivery-appserver BINARY on 127.0.0.1 on a free port with --database DATABASE and
// EXTRA, and waits for the port it says it listens on (dies when it does not; LOG: where its
// standard error goes, named in that message). Set the process's environment and standard
// error before.
quint16 startServer(QProcess& server, const QString& binary, const QString& database,
                    const QStringList& extra, const QString& log = {});

// A TCP connection to 127.0.0.1:PORT, without Nagle's delay; dies when it cannot connect.
int connectLoopback(quint16 port);
// The next line from FD past what BUFFER holds (into LINE without its newline, when given);
// false when the connection ended first.
bool readLine(int fd, std::string& buffer, std::string* line = nullptr);
// Sends REQUEST (one line) and reads the reply's line into REPLY; false when either failed.
bool call(int fd, const std::string& request, std::string& buffer, std::string* reply);

}  // namespace bench

#pragma once
// The real delivery-appserver as a child process on a loopback port, for the server's tests and
// the desk's tests that need it.
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace testsupport {

class ServerProcess {
  public:
    // PORT 0 lets the server pick one; EXTRA are more command-line options. Without an --auth
    // among them the server runs with --auth none.
    ServerProcess(const QString& databaseUrl, int threads = 2, const QStringList& extra = {},
                  quint16 port = 0);
    ~ServerProcess();
    bool started() const { return port_ != 0; }
    quint16 port() const { return port_; }
    qint64 pid() const { return process_.processId(); }
    // SIGKILL: gone at once, its sockets closed by the system, nothing said.
    void kill();
    // SIGTERM, then waits: the exit status, -1 if it did not stop normally.
    int stop();
    QString errorOutput() const;  // what the server logged so far

  private:
    QTemporaryDir dir_;
    QProcess process_;
    quint16 port_ = 0;
};

}  // namespace testsupport

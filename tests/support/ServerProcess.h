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
    // The same, its standard error made to look like the journal's stream (JOURNAL_STREAM set
    // to the log file's device and inode, as systemd does).
    struct AsJournal {};
    ServerProcess(AsJournal, const QString& databaseUrl, const QStringList& extra = {});
    ~ServerProcess();
    bool started() const { return port_ != 0; }
    quint16 port() const { return port_; }
    qint64 pid() const { return process_.processId(); }
    // SIGKILL: gone at once, its sockets closed by the system, nothing said.
    void kill();
    // SIGTERM, then waits: the exit status, -1 if it did not stop normally.
    int stop();
    // SIGTERM without waiting; waitForExit then gives the exit status (-1 as for stop).
    void signalStop();
    int waitForExit();
    // With --http among the options: the port it serves on.
    quint16 httpPort() const { return httpPort_; }
    // Waits until the log holds TEXT; false after a generous bound.
    bool waitForLog(const QString& text) const;
    QString errorOutput() const;  // what the server logged so far

  private:
    void start(const QString& databaseUrl, int threads, const QStringList& extra, quint16 port);

    QTemporaryDir dir_;
    QProcess process_;
    quint16 port_ = 0;
    quint16 httpPort_ = 0;
};

}  // namespace testsupport

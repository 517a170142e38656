/*
 * Starts the server as a child process, learns its ports from the lines it prints, and ends it by
 * signal. Standard output carries only the start-up lines read here, while the log goes to a file
 * in the temporary folder that waitForLog and errorOutput read again on each call. A start that
 * fails records a test failure and does not throw, so a caller asks started() before it uses the
 * port.
 */
#include "ServerProcess.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QElapsedTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <QThread>

namespace testsupport {

namespace {
// Only a failing case waits this long: on a loaded two-core machine a 60 MB reply takes a while.
constexpr int kWaitMs = 60000;
}  // namespace

ServerProcess::ServerProcess(const QString& databaseUrl, int threads, const QStringList& extra,
                             quint16 port) {
    // The log goes to a file: a pipe nobody reads would fill and stall the server.
    process_.setStandardErrorFile(dir_.filePath(QStringLiteral("stderr.log")));
    start(databaseUrl, threads, extra, port);
}

ServerProcess::ServerProcess(AsJournal, const QString& databaseUrl, const QStringList& extra) {
    const QString log = dir_.filePath(QStringLiteral("stderr.log"));
    // The file must exist before stat can give its device and inode. The temporary QFile closes it
    // again at the end of the statement.
    QFile(log).open(QIODevice::WriteOnly);
    struct stat info {};
    ::stat(QFile::encodeName(log).constData(), &info);
    // setProcessEnvironment replaces the whole environment, so the variable is added to a copy of
    // the current one.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("JOURNAL_STREAM"),
                       QStringLiteral("%1:%2")
                           .arg(static_cast<qulonglong>(info.st_dev))
                           .arg(static_cast<qulonglong>(info.st_ino)));
    process_.setProcessEnvironment(environment);
    // Opened for appending, so that the file (and its inode) stays the one named.
    process_.setStandardErrorFile(log, QIODevice::Append);
    start(databaseUrl, 1, extra, 0);
}

void ServerProcess::start(const QString& databaseUrl, int threads, const QStringList& extra,
                          quint16 port) {
    QStringList arguments{QStringLiteral("--database"), databaseUrl,
                          QStringLiteral("--listen"),   QStringLiteral("127.0.0.1:%1").arg(port),
                          QStringLiteral("--threads"),  QString::number(threads)};
    // Served without users unless the case says how.
    if (!extra.contains(QStringLiteral("--auth")))
        arguments << QStringLiteral("--auth") << QStringLiteral("none");
    process_.start(QStringLiteral(DELIVERY_APPSERVER_BIN), arguments + extra);
    if (!process_.waitForStarted(kWaitMs)) {
        ADD_FAILURE() << "delivery-appserver did not start: "
                      << process_.errorString().toStdString();
        // port_ is still 0 here, so started() stays false.
        return;
    }
    // Output can arrive in pieces, so this reads on until a whole line is there. It also ends when
    // the process exits or a single wait runs out, and the prefix check then reports it.
    while (!process_.canReadLine() && process_.waitForReadyRead(kWaitMs)) {
    }
    const QString line = QString::fromUtf8(process_.readLine()).trimmed();
    const QString prefix = QStringLiteral("listening 127.0.0.1:");
    if (!line.startsWith(prefix)) {
        ADD_FAILURE() << "unexpected first line: " << line.toStdString() << "\n"
                      << errorOutput().toStdString();
        return;
    }
    port_ = static_cast<quint16>(line.mid(prefix.size()).toUInt());
    if (!extra.contains(QStringLiteral("--http"))) return;
    while (!process_.canReadLine() && process_.waitForReadyRead(kWaitMs)) {
    }
    const QString http = QString::fromUtf8(process_.readLine()).trimmed();
    // The port follows the last colon, whatever the address before it holds.
    const qsizetype colon = http.lastIndexOf(u':');
    if (!http.startsWith(QStringLiteral("http ")) || colon < 0) {
        ADD_FAILURE() << "no http line: " << http.toStdString();
        return;
    }
    httpPort_ = static_cast<quint16>(http.mid(colon + 1).toUInt());
}

void ServerProcess::signalStop() {
    process_.terminate();
}

int ServerProcess::waitForExit() {
    // A server that ignores the signal is killed after the wait, so that no child outlives the
    // test; -1 stands for that and for a crash.
    if (!process_.waitForFinished(kWaitMs)) {
        process_.kill();
        process_.waitForFinished(kWaitMs);
        return -1;
    }
    return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
}

bool ServerProcess::waitForLog(const QString& text) const {
    QElapsedTimer timer;
    timer.start();
    while (!errorOutput().contains(text)) {
        if (timer.elapsed() > kWaitMs) return false;
        // Sleeps between reads of the file. No events are handled meanwhile, so a server or timer
        // on this thread's event loop stands still.
        QThread::msleep(20);
    }
    return true;
}

// The child is stopped before the members go. process_ is declared after dir_ and so is destroyed
// first, before the folder with its log is removed.
ServerProcess::~ServerProcess() {
    if (process_.state() != QProcess::NotRunning) stop();
}

void ServerProcess::kill() {
    process_.kill();
    // Waits so that the process is gone when the call returns.
    process_.waitForFinished(kWaitMs);
}

int ServerProcess::stop() {
    process_.terminate();
    if (!process_.waitForFinished(kWaitMs)) {
        process_.kill();
        process_.waitForFinished(kWaitMs);
        return -1;
    }
    return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
}

// Gives an empty text when the file cannot be opened, so waitForLog simply tries again.
QString ServerProcess::errorOutput() const {
    QFile file(dir_.filePath(QStringLiteral("stderr.log")));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

}  // namespace testsupport

#pragma once

#include <QHostAddress>
#include <QString>
#include <QStringList>
#include <optional>

#include "appserver/users/users.h"

// delivery-appserver's command line, read into a plain struct: nothing here opens a file, a
// socket or a database, so that every command line can be tried alone.
namespace appserver::program {

struct Address {
    QString text;  // as written, for messages
    QHostAddress host;
    quint16 port = 0;
};

struct Options {
    bool help = false;
    bool version = false;

    QString database;              // the URL as given
    QString databasePasswordFile;  // empty: none
    Address listen;
    int threads = 0;  // 0: one per core
    int maxConnections = 1024;
    int idleTimeoutMs = 600000;
    int lockTimeoutMs = 5000;
    int dbConnections = 0;  // 0: the default for the database's kind and the threads
    int dbWaitMs = 5000;
    QString tlsCert, tlsKey;     // both or neither
    bool signInRequired = true;  // --auth password; false: --auth none
    int signInTimeoutMs = 10000;
    int maxPerAddress = 64;
    QString reports;            // empty: no reports
    int spoolPerUserMiB = 256;  // what one user's open report results may take of TMPDIR
    int spoolTotalMiB = 2048;   // and every user's together
    int drainTimeoutMs = 10000;
    std::optional<Address> http;
    QString logLevel = QStringLiteral("info");  // info, warning or error
    bool proxyProtocol = false;
    // --proxy-from: the balancers' networks, the only peers whose PROXY header is believed.
    QList<QPair<QHostAddress, int>> proxyFrom;

    // --set-user LOGIN and its fields: the user to write (a branch left out keeps the password).
    std::optional<UserChange> setUser;
};

// ARGUMENTS without the program's name. Null, with ERROR in Portuguese (without the program's
// name), when the command line is wrong; a command line with --help or --version is read no
// further than that.
std::optional<Options> readOptions(const QStringList& arguments, QString* error);

// --help's text: the usage, the server's methods (from the method table), then every option.
QString helpText();

// "ADDRESS:PORT", "[IPV6]:PORT" or a port alone (then on 127.0.0.1); false when not one.
bool parseAddress(const QString& text, Address* address);

}  // namespace appserver::program

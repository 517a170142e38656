#pragma once

#include <QCoreApplication>
#include <QString>
#include <optional>

#include "appserver/db/database.h"
#include "options.h"

// Running delivery-appserver from its options: its database, then serving until stopped.
namespace appserver::program {

// The database OPTIONS name, with its password from --database-password-file. Null, with
// ERROR in Portuguese, when the URL cannot be read or carries a password, or the file cannot be
// read or goes with a database that takes none.
std::optional<DatabaseTarget> databaseTarget(const Options& options, QString* error);

// Serves TARGET as OPTIONS say until a stop signal (SIGTERM, SIGINT) has drained the clients or
// a second one ends it at once. The program's exit status: 0 stopped, 1 it could not start
// (its listening port, say), 2 what it was given is wrong (the report definitions, TLS files).
int runServer(QCoreApplication& app, const Options& options, DatabaseTarget target);

}  // namespace appserver::program

/*
 * Opens a connection through the SQLite or the PostgreSQL backend, as the target's kind says, and
 * turns doubles into text.
 */
#include "sqldb.h"

#include <QLocale>

namespace appserver {

std::unique_ptr<SqlConnection> openSqlConnection(const DatabaseTarget& target, bool readOnly,
                                                 QString* error) {
    return target.kind == DatabaseTarget::Kind::Sqlite
               ? openSqliteConnection(target, readOnly, error)
               : openPostgresConnection(target, readOnly, error);
}

// The shortest digits that read back as the same double: 0.1 gives "0.1".
std::string floatText(double value) {
    return QString::number(value, 'g', QLocale::FloatingPointShortest).toStdString();
}

}  // namespace appserver

/*
 * Picks the driver for a target and supplies the default batch, one call after another, which
 * read-write PostgreSQL connections also fall back to.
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

bool SqlConnection::runAll(const std::vector<SqlCall*>& calls, const Finished& finished) {
    bool healthy = true;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        SqlCall& call = *calls[i];
        // Views into the call's own strings, so call.params must not change while run() uses them.
        const SqlParams params(call.params.begin(), call.params.end());
        call.ok = run(call.statement, call.statement ? call.statement->text() : call.text, params,
                      call.onColumns, call.onRow, &call.error);
        // A failure does not end the loop: later calls still run and report.
        healthy = healthy && call.ok;
        if (finished) finished(i);
    }
    return healthy;
}

// QString::number ignores the locale, so the decimal separator is always a point.
std::string floatText(double value) {
    return QString::number(value, 'g', QLocale::FloatingPointShortest).toStdString();
}

}  // namespace appserver

/*
 * Reads the database URL and the password file into the values a connection needs, and prepares
 * the texts used when connecting fails. It opens nothing itself: the DatabaseTarget is the result
 * handed on. For PostgreSQL the options are given twice, as one driver string and as keyword
 * pairs, and both must say the same. A failure's full reason goes to the log, while the client
 * gets a fixed sentence.
 */
#include "database.h"

#include <QFile>
#include <QRegularExpression>

#include "appserver/ops/log.h"
#include "wire/PgUrl.h"

namespace appserver {

// An empty result means refusal, with the cause in error if the caller passed one; a null error is
// accepted.
std::optional<DatabaseTarget> parseDatabaseUrl(const QString& url, QString* error) {
    if (url.isEmpty()) {
        if (error) *error = QStringLiteral("a URL do banco de dados está vazia");
        return std::nullopt;
    }
    if (wire::isPostgresUrl(url.toStdString())) {
        wire::PostgresUrl parsed;
        std::string problem;
        if (!wire::parsePostgresUrl(url.toStdString(), parsed, problem)) {
            if (error) {
                *error = QStringLiteral("a URL do banco de dados %1 não é aceita: %2")
                             .arg(QString::fromStdString(parsed.printable),
                                  QString::fromStdString(problem));
            }
            return std::nullopt;
        }
        DatabaseTarget t;
        t.kind = DatabaseTarget::Kind::Postgres;
        t.host = QString::fromStdString(parsed.host);
        t.port = parsed.port;
        // Kept beside the single port for URLs that list several hosts.
        t.ports = QString::fromStdString(parsed.ports);
        t.user = QString::fromStdString(parsed.user);
        t.password = QString::fromStdString(parsed.password);
        t.dbname = QString::fromStdString(parsed.dbname);
        // An unreachable server must not hold a worker for the system's default time.
        if (!parsed.hasOption("connect_timeout"))
            parsed.options.emplace_back("connect_timeout", "5");
        t.options = QString::fromStdString(parsed.driverOptions());
        // Copied after the default timeout is added, so the pairs and the string above both carry
        // it.
        t.pgOptions = parsed.options;
        t.printable = QString::fromStdString(parsed.printable);
        return t;
    }
    DatabaseTarget t;
    t.kind = DatabaseTarget::Kind::Sqlite;
    t.path = url;
    if (url.startsWith(QLatin1String("sqlite://"))) {
        t.path = url.mid(9);
    } else if (url.contains(QLatin1String("://"))) {
        if (error)
            *error = QStringLiteral("tipo de banco de dados desconhecido: %1")
                         .arg(url.left(url.indexOf(QLatin1String("://"))));
        return std::nullopt;
    }
    t.printable = t.path;
    return t;
}

// On failure the password is left untouched and problem is filled; both pointers must be valid.
bool readPasswordFile(const QString& path, QString* password, QString* problem) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *problem = QStringLiteral("não foi possível ler o arquivo de senha %1 (%2)")
                       .arg(path, file.errorString());
        return false;
    }
    QByteArray line = file.readLine(64 * 1024);
    if (line.endsWith('\n')) line.chop(1);
    // At most one line end is removed, so "abc \r\n" keeps its trailing space.
    if (line.endsWith('\r')) line.chop(1);
    // Also catches an empty file, where readLine returns nothing.
    if (line.isEmpty()) {
        *problem =
            QStringLiteral("o arquivo de senha %1 não tem a senha na primeira linha").arg(path);
        return false;
    }
    *password = QString::fromUtf8(line);
    return true;
}

QString withoutConnectionDetails(const QString& reason, const DatabaseTarget& target) {
    QString text = reason;
    // A socket folder shows with its socket's file name after it.
    if (!target.host.isEmpty()) {
        // Runs up to the closing quote, so a socket folder goes together with the file name after
        // it.
        text.replace(QRegularExpression(u'"' + QRegularExpression::escape(target.host) +
                                        QStringLiteral("[^\"]*\"")),
                     QStringLiteral("\"…\""));
    }
    // The quotes are part of the search: user "app" is masked, while "app2" or an unquoted app
    // stays.
    if (!target.user.isEmpty()) text.replace(u'"' + target.user + u'"', QStringLiteral("\"…\""));
    static const QRegularExpression address(
        QStringLiteral("\\s?\\((?:[0-9]{1,3}(?:\\.[0-9]{1,3}){3}|[0-9A-Fa-f]*:[0-9A-Fa-f:.]*)\\)"));
    // The optional comma lets ", port 5432" vanish without leaving a stray comma.
    static const QRegularExpression port(QStringLiteral(",? port [0-9]+"));
    return text.replace(address, QString()).replace(port, QString());
}

QString databaseUnavailableText(const DatabaseTarget& target, const QString& reason,
                                QString* lastLogged) {
    if (reason != *lastLogged) {
        // simplified() folds the driver's line breaks into spaces, keeping the reason on one log
        // line.
        logLine(LogLevel::Error, QStringLiteral("database %1 unavailable: %2")
                                     .arg(target.printable, reason.simplified()));
        *lastLogged = reason;
    }
    // The same sentence is returned whether or not the reason was logged this time.
    return QStringLiteral(
        "Não foi possível conectar ao banco de dados. Tente de novo em instantes; se continuar, "
        "avise o responsável pelo servidor.");
}

}  // namespace appserver

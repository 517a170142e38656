#include "database.h"

#include <sqlite3.h>

#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>

namespace appserver {

namespace {

QString decode(const QString& part) {
    return QUrl::fromPercentEncoding(part.toUtf8());
}

// Options handed to libpq as they are: only known keywords with plain values,
// so a URL can never smuggle in other connection settings.
bool isAllowedOption(const QString& key) {
    static const QStringList allowed = {QStringLiteral("sslmode"),
                                        QStringLiteral("connect_timeout"),
                                        QStringLiteral("application_name"),
                                        QStringLiteral("sslrootcert"),
                                        QStringLiteral("sslcert"),
                                        QStringLiteral("sslkey"),
                                        QStringLiteral("target_session_attrs")};
    return allowed.contains(key);
}

std::optional<DatabaseTarget> parsePostgres(const QString& url, qsizetype schemeEnd,
                                            QString* error) {
    DatabaseTarget t;
    t.kind = DatabaseTarget::Kind::Postgres;
    QString rest = url.mid(schemeEnd);
    QString query;
    if (const qsizetype q = rest.indexOf(u'?'); q >= 0) {
        query = rest.mid(q + 1);
        rest.truncate(q);
    }
    QString authority = rest;
    if (const qsizetype slash = rest.indexOf(u'/'); slash >= 0) {
        authority = rest.left(slash);
        t.dbname = decode(rest.mid(slash + 1));
    }
    QString hostPort = authority;
    bool hasUserInfo = false;
    bool passwordInUserInfo = false;
    QString userPart;
    if (const qsizetype at = authority.lastIndexOf(u'@'); at >= 0) {
        hasUserInfo = true;
        const QString userInfo = authority.left(at);
        hostPort = authority.mid(at + 1);
        const qsizetype colon = userInfo.indexOf(u':');
        userPart = colon >= 0 ? userInfo.left(colon) : userInfo;
        t.user = decode(userPart);
        if (colon >= 0) {
            passwordInUserInfo = true;
            t.password = decode(userInfo.mid(colon + 1));
        }
    }
    QString portText;
    if (hostPort.startsWith(u'[')) {
        const qsizetype close = hostPort.indexOf(u']');
        if (close < 0) {
            *error = QStringLiteral("endereço IPv6 sem ']' na URL do banco de dados");
            return std::nullopt;
        }
        t.host = hostPort.mid(1, close - 1);
        if (close + 1 < hostPort.size()) {
            if (hostPort.at(close + 1) != u':') {
                *error = QStringLiteral("porta malformada na URL do banco de dados");
                return std::nullopt;
            }
            portText = hostPort.mid(close + 2);
        }
    } else if (const qsizetype colon = hostPort.lastIndexOf(u':'); colon >= 0) {
        t.host = decode(hostPort.left(colon));
        portText = hostPort.mid(colon + 1);
    } else {
        t.host = decode(hostPort);
    }
    QStringList options;
    QStringList printableQuery;
    bool hasTimeout = false;
    for (const QString& item : query.split(u'&', Qt::SkipEmptyParts)) {
        const qsizetype eq = item.indexOf(u'=');
        const QString key = decode(eq >= 0 ? item.left(eq) : item);
        const QString value = eq >= 0 ? decode(item.mid(eq + 1)) : QString();
        if (key == QLatin1String("password")) {
            t.password = value;
            printableQuery << QStringLiteral("password=***");
            continue;
        }
        printableQuery << item;
        if (key == QLatin1String("host")) {
            t.host = value;
        } else if (key == QLatin1String("port")) {
            portText = value;
        } else if (key == QLatin1String("user")) {
            t.user = value;
        } else if (key == QLatin1String("dbname")) {
            t.dbname = value;
        } else if (isAllowedOption(key)) {
            static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./-]*$"));
            if (!plain.match(value).hasMatch()) {
                *error = QStringLiteral("valor não aceito para a opção %1").arg(key);
                return std::nullopt;
            }
            options << key + u'=' + value;
            hasTimeout = hasTimeout || key == QLatin1String("connect_timeout");
        } else {
            *error = QStringLiteral("opção desconhecida na URL do banco de dados: %1").arg(key);
            return std::nullopt;
        }
    }
    if (!portText.isEmpty()) {
        bool ok = false;
        t.port = portText.toInt(&ok);
        if (!ok || t.port <= 0 || t.port > 65535) {
            *error = QStringLiteral("porta inválida na URL do banco de dados: %1").arg(portText);
            return std::nullopt;
        }
    }
    // An unreachable server must not hold a worker for the system's default time.
    if (!hasTimeout) options << QStringLiteral("connect_timeout=5");
    t.options = options.join(u';');

    t.printable = url.left(schemeEnd);
    if (hasUserInfo)
        t.printable +=
            userPart + (passwordInUserInfo ? QStringLiteral(":***@") : QStringLiteral("@"));
    t.printable += hostPort;
    if (const qsizetype slash = rest.indexOf(u'/'); slash >= 0) t.printable += rest.mid(slash);
    if (!printableQuery.isEmpty()) t.printable += u'?' + printableQuery.join(u'&');
    return t;
}

}  // namespace

std::optional<DatabaseTarget> parseDatabaseUrl(const QString& url, QString* error) {
    if (url.isEmpty()) {
        *error = QStringLiteral("a URL do banco de dados está vazia");
        return std::nullopt;
    }
    for (const char* scheme : {"postgresql://", "postgres://"}) {
        if (url.startsWith(QLatin1String(scheme))) {
            return parsePostgres(url, QLatin1String(scheme).size(), error);
        }
    }
    DatabaseTarget t;
    t.kind = DatabaseTarget::Kind::Sqlite;
    t.path = url;
    if (url.startsWith(QLatin1String("sqlite://"))) {
        t.path = url.mid(9);
    } else if (url.contains(QLatin1String("://"))) {
        *error = QStringLiteral("tipo de banco de dados desconhecido: %1")
                     .arg(url.left(url.indexOf(QLatin1String("://"))));
        return std::nullopt;
    }
    t.printable = t.path;
    return t;
}

void prepareSqliteForThreads() {
    // The same library Qt's driver uses. Without memory statistics SQLite takes no global lock
    // on each allocation; it only takes effect before SQLite is first used.
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
}

bool openDatabase(const DatabaseTarget& target, const QString& name, bool readOnly,
                  QString* error) {
    const bool sqlite = target.kind == DatabaseTarget::Kind::Sqlite;
    QSqlDatabase db = QSqlDatabase::addDatabase(
        sqlite ? QStringLiteral("QSQLITE") : QStringLiteral("QPSQL"), name);
    if (!db.isValid()) {
        *error = QStringLiteral("driver %1 indisponível").arg(db.driverName());
        return false;
    }
    if (sqlite) {
        db.setDatabaseName(target.path);
        const QString busy = QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(target.lockTimeoutMs);
        db.setConnectOptions(readOnly ? QStringLiteral("QSQLITE_OPEN_READONLY;") + busy : busy);
    } else {
        db.setHostName(target.host);
        if (target.port > 0) db.setPort(target.port);
        db.setUserName(target.user);
        db.setPassword(target.password);
        db.setDatabaseName(target.dbname);
        db.setConnectOptions(target.options);
    }
    if (sqlite && readOnly && !QFileInfo::exists(target.path)) {
        // SQLite's own words ("unable to open database file") hide the usual cause.
        *error = QStringLiteral("o arquivo %1 não existe; verifique o caminho dado em --database")
                     .arg(target.path);
        return false;
    }
    if (!db.open()) {
        *error = db.lastError().text();
        return false;
    }
    if (!sqlite) {
        QStringList settings = {QStringLiteral("SET DateStyle = ISO")};
        if (readOnly) {
            settings << QStringLiteral("SET default_transaction_read_only = on")
                     << QStringLiteral("SET statement_timeout = 60000")
                     << QStringLiteral("SET lock_timeout = %1").arg(target.lockTimeoutMs);
        }
        for (const QString& sql : settings) {
            QSqlQuery query(db);
            if (!query.exec(sql)) {
                *error = query.lastError().text();
                return false;
            }
        }
    } else {
        // Opening is lazy in SQLite: read the schema now so a missing or
        // unreadable file fails here rather than in the first query.
        QSqlQuery query(db);
        if (!query.exec(QStringLiteral("SELECT COUNT(*) FROM sqlite_master"))) {
            *error = query.lastError().text();
            return false;
        }
    }
    return true;
}

}  // namespace appserver

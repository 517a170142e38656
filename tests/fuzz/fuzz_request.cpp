// The server's side of a request line: decoding, checking, and the call itself against a small
// SQLite database, as a worker does it. Anything may come in; a reply line must always come out
// (none only for a notification), and nothing may crash, leak or overflow.
#include <QCoreApplication>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdlib>

#include "appserver/db/database.h"
#include "appserver/methods/dispatcher.h"
#include "appserver/ops/log.h"

namespace {

// Never destroyed: at exit Qt's SQL statics may already be gone.
appserver::Dispatcher* dispatcher = nullptr;

void makeDatabase(const QString& path) {
    {
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fuzz-fill"));
        db.setDatabaseName(path);
        if (!db.open()) std::abort();
    }
    {
        QSqlQuery query(QSqlDatabase::database(QStringLiteral("fuzz-fill")));
        QFile schema(QStringLiteral(DELIVERY_SCHEMA_SQL));
        if (!schema.open(QIODevice::ReadOnly)) std::abort();
        QStringList lines;
        for (const QString& line : QString::fromUtf8(schema.readAll()).split(u'\n'))
            if (!line.trimmed().startsWith(QLatin1String("--"))) lines << line;
        for (const QString& statement : lines.join(u'\n').split(u';'))
            if (!statement.trimmed().isEmpty() && !query.exec(statement)) std::abort();
        const char* const rows[] = {
            "INSERT INTO FILIAL VALUES ('0001', 'Guarulhos')",
            "INSERT INTO COMPANHIA VALUES ('0001', 'AB', 'Aerolinhas Brasil')",
            "INSERT INTO COMPANHIA VALUES ('0002', 'VS', 'Viação Sul Transportes Aéreos "
            "Regionais do Brasil')",
            "INSERT INTO DELIVERY VALUES ('0001', '0001', '1000001', '1234', 'GRU-BSB', "
            "'2026-11-01 00:00:00', '1')",
            "INSERT INTO DELIVERY VALUES ('0001', '0002', '2000001', NULL, 'GRU-POA', "
            "'2026-11-15 14:00:00', '3')",
        };
        for (const char* sql : rows)
            if (!query.exec(QString::fromUtf8(sql))) std::abort();
    }
    QSqlDatabase::database(QStringLiteral("fuzz-fill")).close();
    QSqlDatabase::removeDatabase(QStringLiteral("fuzz-fill"));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication app(*argc, *argv);
    static QTemporaryDir dir;
    appserver::setLogEnabled(false);
    const QString path = dir.filePath(QStringLiteral("fuzz.sqlite"));
    makeDatabase(path);
    const auto target = appserver::parseDatabaseUrl(path, nullptr);
    dispatcher = new appserver::Dispatcher(std::make_shared<appserver::DbPool>(*target));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray line(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    // Served as without users: the methods' own checks get the input.
    static appserver::Caller caller = [] {
        appserver::Caller c;
        c.peer = QStringLiteral("fuzz");
        c.signInRequired = false;
        return c;
    }();
    const std::string reply = dispatcher->handle(line, caller).reply;
    if (!reply.empty() && reply.back() != '\n') std::abort();
    if (reply.find('\n') != reply.size() - 1 && !reply.empty()) std::abort();
    return 0;
}

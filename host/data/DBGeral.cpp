#include "DBGeral.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <atomic>

#include "host/runtime/Exceptions.h"
#include "host/runtime/Text.h"
#include "wire/PgUrl.h"

namespace host {

namespace {

std::string Replace(std::string text, const std::string& what, const std::string& with) {
    if (what.empty()) return text;
    for (std::size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

// Drivers write their reasons over several lines; messages and script output keep one line.
std::string CleanReason(const std::string& text) {
    std::string reason;
    for (char c : text) {
        bool blank = c == ' ' || c == '\t' || c == '\n' || c == '\r';
        if (!blank)
            reason += c;
        else if (!reason.empty() && reason.back() != ' ')
            reason += ' ';
    }
    reason = Trim(reason);
    while (!reason.empty() && (reason.back() == '.' || reason.back() == '\n'))
        reason = Trim(reason.substr(0, reason.size() - 1));
    return reason.empty() ? "o driver não informou o motivo" : reason;
}

}  // namespace

struct TDBConnection::Impl {
    QString name;
    std::string url;  // what the open database was opened from
    bool open = false;
};

TDBConnection::TDBConnection(TComponent* owner) : TComponent(owner), d_(std::make_unique<Impl>()) {
    static std::atomic<int> serial{0};
    d_->name = QStringLiteral("host.TDBConnection.%1").arg(++serial);
}

TDBConnection::~TDBConnection() {
    Close();
}

bool TDBConnection::Connected() const {
    return d_->open;
}

void TDBConnection::Close() {
    if (!QSqlDatabase::contains(d_->name)) return;
    {
        QSqlDatabase db = QSqlDatabase::database(d_->name, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(d_->name);
    d_->open = false;
    d_->url.clear();
}

QSqlDatabase TDBConnection::Database() {
    const std::string url = Trim(provider_ ? provider_() : std::string());
    if (d_->open && url == d_->url) return QSqlDatabase::database(d_->name, false);
    Close();

    const char* advice = " Verifique a configuração [database] url.";
    if (url.empty())
        throw EDatabaseError(std::string("Não foi possível abrir o banco de dados: nenhum endereço "
                                         "foi configurado.") +
                             advice);
    const bool postgres = wire::isPostgresUrl(url);
    wire::PostgresUrl target;
    std::string problem;
    const bool readable = postgres && wire::parsePostgresUrl(url, target, problem);
    // A SQLite path holds no password; a PostgreSQL URL is shown only without it, and any other
    // kind of URL only by its scheme.
    const std::size_t scheme = url.find("://");
    const bool otherKind =
        !postgres && scheme != std::string::npos && url.rfind("sqlite://", 0) != 0;
    const std::string shown = postgres    ? target.printable
                              : otherKind ? url.substr(0, scheme + 3) + "…"
                                          : url;
    auto fail = [&](const std::string& reason) {
        throw EDatabaseError("Não foi possível abrir o banco de dados " + shown + ": " +
                             Replace(CleanReason(reason), target.password, "***") + "." + advice);
    };
    if (!QCoreApplication::instance())
        fail("o Qt ainda não foi iniciado nesta aplicação (falta o objeto da aplicação)");

    const QString driver = postgres ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE");
    if (!QSqlDatabase::isDriverAvailable(driver))
        fail("o driver " + driver.toStdString() + " do Qt não está instalado (pacote " +
             (driver == QLatin1String("QPSQL") ? "libqt6sql6-psql" : "libqt6sql6-sqlite") + ")");

    if (otherKind)
        fail("o tipo de banco de dados " + url.substr(0, scheme) +
             " não é conhecido (use um arquivo SQLite ou um endereço postgresql://)");
    std::string path = url;
    if (postgres) {
        if (!readable)
            fail(problem +
                 " (o endereço tem a forma postgresql://usuário:senha@servidor:porta/banco)");
    } else {
        if (path.rfind("sqlite://", 0) == 0) path = path.substr(9);
        QFileInfo file(QString::fromStdString(path));
        if (!file.exists()) fail("o arquivo não existe");
        if (!file.isFile()) fail("o caminho não é de um arquivo");
    }

    {
        QSqlDatabase db = QSqlDatabase::addDatabase(driver, d_->name);
        if (driver == QLatin1String("QPSQL")) {
            db.setHostName(QString::fromStdString(target.host));
            db.setPort(target.port);
            db.setDatabaseName(QString::fromStdString(target.dbname));
            db.setUserName(QString::fromStdString(target.user));
            // Left unset, the driver's client library looks in PGPASSWORD and ~/.pgpass.
            if (!target.password.empty()) db.setPassword(QString::fromStdString(target.password));
            db.setConnectOptions(QString::fromStdString(target.driverOptions()));
        } else {
            db.setDatabaseName(QString::fromStdString(path));
            db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        }
        std::string reason;
        bool ok = db.open();
        if (ok && driver == QLatin1String("QSQLITE")) {
            // SQLite opens any file without reading it; a file that is not a database shows
            // only at its first read, so read now to report it here.
            QSqlQuery probe(db);
            ok = probe.exec(QStringLiteral("SELECT count(*) FROM sqlite_master"));
            if (!ok) reason = probe.lastError().text().toStdString();
        } else if (ok) {
            // The desk only reads. Its role is the first fence; a read-only session is the
            // second, so that not even a role that may write writes through the desk.
            QSqlQuery readOnly(db);
            ok = readOnly.exec(QStringLiteral("SET default_transaction_read_only = on"));
            if (!ok) reason = readOnly.lastError().text().toStdString();
        } else {
            reason = db.lastError().text().toStdString();
        }
        if (!ok) {
            db = QSqlDatabase();
            Close();
            fail(reason);
        }
    }
    d_->open = true;
    d_->url = url;
    return QSqlDatabase::database(d_->name, false);
}

TdtmDBGeral::TdtmDBGeral() : TComponent(nullptr) {
    SetName("dtmDBGeral");
    adcGeral = new TDBConnection(this);
    adcGeral->SetName("adcGeral");
    dtbGeral = new TDBDatabase(this, adcGeral);
    dtbGeral->SetName("dtbGeral");
    ibtGeral = new TDBTransaction(this, adcGeral);
    ibtGeral->SetName("ibtGeral");
}

namespace {
TdtmDBGeral* shared = nullptr;
void CloseSharedDatabase() {
    if (shared) shared->adcGeral->Close();
}
}  // namespace

TdtmDBGeral& dtmDBGeral() {
    // Never destroyed: queries may run until the very end, and the database is closed with the
    // application object instead, while the SQL drivers are still loaded.
    if (!shared) {
        shared = new TdtmDBGeral();
        qAddPostRoutine(CloseSharedDatabase);
    }
    return *shared;
}

void SetDatabaseUrlProvider(std::function<std::string()> provider) {
    dtmDBGeral().adcGeral->SetUrlProvider(std::move(provider));
}

namespace {
TQueryServerFn& QueryServer() {
    static TQueryServerFn fn;
    return fn;
}
}  // namespace

void SetQueryServer(TQueryServerFn fn) {
    QueryServer() = std::move(fn);
}

std::optional<TDataPacket> AskQueryServer(const TNamedQuery& query) {
    if (!QueryServer()) return std::nullopt;
    return QueryServer()(query);
}

}  // namespace host

#include "DBGeral.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <atomic>

#include "host/runtime/Exceptions.h"
#include "host/runtime/Text.h"

namespace host {

namespace {

bool IsPostgresUrl(const std::string& url) {
    return url.rfind("postgresql://", 0) == 0 || url.rfind("postgres://", 0) == 0;
}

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

std::string RedactDatabaseUrl(const std::string& url) {
    auto scheme = url.find("://");
    if (scheme == std::string::npos) return url;
    auto start = scheme + 3;
    auto slash = url.find('/', start);
    auto at = url.rfind('@', slash == std::string::npos ? std::string::npos : slash);
    if (at == std::string::npos || at < start) return url;
    auto colon = url.find(':', start);
    if (colon == std::string::npos || colon > at) return url;
    return url.substr(0, colon) + url.substr(at);
}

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
    std::string password;
    auto fail = [&](const std::string& reason) {
        throw EDatabaseError("Não foi possível abrir o banco de dados " + RedactDatabaseUrl(url) +
                             ": " + Replace(CleanReason(reason), password, "***") + "." + advice);
    };
    if (!QCoreApplication::instance())
        fail("o Qt ainda não foi iniciado nesta aplicação (falta o objeto da aplicação)");

    const QString driver = IsPostgresUrl(url) ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE");
    if (!QSqlDatabase::isDriverAvailable(driver))
        fail("o driver " + driver.toStdString() + " do Qt não está instalado (pacote " +
             (driver == QLatin1String("QPSQL") ? "libqt6sql6-psql" : "libqt6sql6-sqlite") + ")");

    QUrl parsed;
    if (IsPostgresUrl(url)) {
        parsed = QUrl(QString::fromStdString(url), QUrl::StrictMode);
        password = parsed.password().toStdString();
        if (!parsed.isValid() || parsed.host().isEmpty() || parsed.path().size() < 2 ||
            parsed.path().indexOf('/', 1) >= 0 || parsed.hasQuery() || parsed.hasFragment())
            fail("o endereço deve ter a forma postgresql://usuário:senha@servidor:porta/banco");
    } else {
        QFileInfo file(QString::fromStdString(url));
        if (!file.exists()) fail("o arquivo não existe");
        if (!file.isFile()) fail("o caminho não é de um arquivo");
    }

    {
        QSqlDatabase db = QSqlDatabase::addDatabase(driver, d_->name);
        if (driver == QLatin1String("QPSQL")) {
            db.setHostName(parsed.host());
            db.setPort(parsed.port(5432));
            db.setDatabaseName(parsed.path().mid(1));
            db.setUserName(parsed.userName());
            // Left unset, the driver's client library looks in PGPASSWORD and ~/.pgpass.
            if (!password.empty()) db.setPassword(QString::fromStdString(password));
        } else {
            db.setDatabaseName(QString::fromStdString(url));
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
        } else if (!ok) {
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

}  // namespace host

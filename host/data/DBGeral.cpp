#include "DBGeral.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <atomic>
#include <set>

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
    const std::size_t start = scheme + 3;
    std::string out = url;
    // In the query: every password=... item goes.
    if (auto q = out.find('?', start); q != std::string::npos) {
        std::string kept;
        std::size_t i = q + 1;
        while (i <= out.size()) {
            std::size_t amp = out.find('&', i);
            if (amp == std::string::npos) amp = out.size();
            std::string item = out.substr(i, amp - i);
            if (item.rfind("password=", 0) != 0 && item != "password" && !item.empty())
                kept += (kept.empty() ? "" : "&") + item;
            i = amp + 1;
        }
        out = out.substr(0, q) + (kept.empty() ? "" : "?" + kept);
    }
    // In the authority: user:password@ becomes user@.
    std::size_t end = out.find_first_of("/?", start);
    if (end == std::string::npos) end = out.size();
    auto at = out.rfind('@', end);
    if (at == std::string::npos || at < start) return out;
    auto colon = out.find(':', start);
    if (colon == std::string::npos || colon > at) return out;
    return out.substr(0, colon) + out.substr(at);
}

bool ParsePostgresUrl(const std::string& url, TPostgresTarget& out, std::string& problem) {
    auto decode = [](const std::string& s) {
        return QUrl::fromPercentEncoding(QByteArray::fromStdString(s)).toStdString();
    };
    auto port = [&](const std::string& text) {
        bool ok = !text.empty() && text.size() <= 5 &&
                  text.find_first_not_of("0123456789") == std::string::npos;
        int n = ok ? std::stoi(text) : 0;
        if (!ok || n < 1 || n > 65535) {
            problem = "a porta " + text + " não é válida";
            return false;
        }
        out.port = n;
        return true;
    };
    out = TPostgresTarget{};
    auto scheme = url.find("://");
    if (scheme == std::string::npos) {
        problem = "o endereço não começa por postgresql://";
        return false;
    }
    std::string rest = url.substr(scheme + 3), query;
    if (auto q = rest.find('?'); q != std::string::npos) {
        query = rest.substr(q + 1);
        rest.resize(q);
    }
    std::string authority = rest;
    if (auto slash = rest.find('/'); slash != std::string::npos) {
        authority = rest.substr(0, slash);
        out.dbname = decode(rest.substr(slash + 1));
    }
    std::string hostPort = authority;
    if (auto at = authority.rfind('@'); at != std::string::npos) {
        std::string userInfo = authority.substr(0, at);
        hostPort = authority.substr(at + 1);
        auto colon = userInfo.find(':');
        out.user = decode(userInfo.substr(0, colon));
        if (colon != std::string::npos) out.password = decode(userInfo.substr(colon + 1));
    }
    if (!hostPort.empty() && hostPort[0] == '[') {
        auto close = hostPort.find(']');
        if (close == std::string::npos ||
            (close + 1 < hostPort.size() && hostPort[close + 1] != ':')) {
            problem = "o endereço IPv6 do servidor deve vir entre [ e ]";
            return false;
        }
        out.host = hostPort.substr(1, close - 1);
        if (close + 1 < hostPort.size() && !port(hostPort.substr(close + 2))) return false;
    } else {
        auto colon = hostPort.rfind(':');
        out.host = decode(hostPort.substr(0, colon));
        if (colon != std::string::npos && !port(hostPort.substr(colon + 1))) return false;
    }
    static const std::set<std::string> allowed = {
        "sslmode", "connect_timeout", "application_name",    "sslrootcert",
        "sslcert", "sslkey",          "target_session_attrs"};
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./-]*$"));
    std::string options;
    std::size_t i = 0;
    while (i < query.size()) {
        std::size_t amp = query.find('&', i);
        if (amp == std::string::npos) amp = query.size();
        std::string item = query.substr(i, amp - i);
        i = amp + 1;
        if (item.empty()) continue;
        auto eq = item.find('=');
        std::string key = decode(item.substr(0, eq));
        std::string value = eq == std::string::npos ? "" : decode(item.substr(eq + 1));
        if (key == "host") {
            out.host = value;
        } else if (key == "port") {
            if (!port(value)) return false;
        } else if (key == "user") {
            out.user = value;
        } else if (key == "password") {
            out.password = value;
        } else if (key == "dbname") {
            out.dbname = value;
        } else if (allowed.count(key)) {
            // The driver joins options into one connection string: only plain values, so a
            // value can never carry a second setting.
            if (!plain.match(QString::fromStdString(value)).hasMatch()) {
                problem = "o valor da opção " + key + " não é aceito";
                return false;
            }
            options += (options.empty() ? "" : ";") + key + "=" + value;
        } else {
            problem = "a opção " + key + " não é conhecida";
            return false;
        }
    }
    out.options = options;
    return true;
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

    TPostgresTarget target;
    std::string path = url;
    if (IsPostgresUrl(url)) {
        std::string problem;
        bool ok = ParsePostgresUrl(url, target, problem);
        password = target.password;
        if (!ok)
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
            if (!password.empty()) db.setPassword(QString::fromStdString(password));
            db.setConnectOptions(QString::fromStdString(target.options));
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

}  // namespace host

// delivery-appserver's command line read alone, without a process: what each command line
// gives, and the one Portuguese line each wrong one gets. The method table as the server's
// dispatch, metrics and --help read it.
#include "appserver/program/options.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <functional>
#include <set>
#include <string>

#include "appserver/program/run.h"
#include "harness.h"
#include "wire/Methods.h"

namespace {

using appserver::program::Options;
using appserver::program::readOptions;

QStringList args(std::initializer_list<const char*> words) {
    QStringList list;
    for (const char* w : words) list << QString::fromUtf8(w);
    return list;
}

struct Accepted {
    const char* name;
    QStringList arguments;
    std::function<void(const Options&)> check;
};

TEST(ServerOptions, EachCommandLineGivesItsOptions) {
    const Accepted cases[] = {
        {"Defaults", args({"--database", "/tmp/d.db"}),
         [](const Options& o) {
             EXPECT_EQ(o.database, QStringLiteral("/tmp/d.db"));
             EXPECT_EQ(o.listen.host, QHostAddress(QStringLiteral("127.0.0.1")));
             EXPECT_EQ(o.listen.port, 21300);
             EXPECT_EQ(o.threads, 0);
             EXPECT_EQ(o.maxConnections, 1024);
             EXPECT_EQ(o.idleTimeoutMs, 600000);
             EXPECT_EQ(o.lockTimeoutMs, 5000);
             EXPECT_EQ(o.dbWaitMs, 5000);
             EXPECT_EQ(o.drainTimeoutMs, 10000);
             EXPECT_TRUE(o.signInRequired);
             EXPECT_FALSE(o.http);
             EXPECT_FALSE(o.setUser);
             EXPECT_FALSE(o.proxyProtocol);
             EXPECT_EQ(o.logLevel, QStringLiteral("info"));
         }},
        {"ValuesAfterASpaceOrAnEqualsSign",
         args({"--database=/tmp/d.db", "--threads", "3", "--max-connections=10", "--listen",
               "[::1]:0", "--http", "9100", "--log-level=warning", "--proxy-protocol",
               "--proxy-from", "10.0.0.0/8, ::1", "--reports", "reports", "--drain-timeout", "0"}),
         [](const Options& o) {
             EXPECT_EQ(o.threads, 3);
             EXPECT_EQ(o.maxConnections, 10);
             EXPECT_EQ(o.listen.host, QHostAddress(QStringLiteral("::1")));
             EXPECT_EQ(o.listen.port, 0);
             ASSERT_TRUE(o.http);
             EXPECT_EQ(o.http->host, QHostAddress(QStringLiteral("127.0.0.1")));
             EXPECT_EQ(o.http->port, 9100);
             EXPECT_EQ(o.logLevel, QStringLiteral("warning"));
             EXPECT_TRUE(o.proxyProtocol);
             ASSERT_EQ(o.proxyFrom.size(), 2);
             EXPECT_TRUE(QHostAddress(QStringLiteral("10.1.2.3")).isInSubnet(o.proxyFrom[0]));
             EXPECT_FALSE(QHostAddress(QStringLiteral("11.0.0.1")).isInSubnet(o.proxyFrom[0]));
             EXPECT_EQ(o.proxyFrom[1].second, 128);
             EXPECT_EQ(o.reports, QStringLiteral("reports"));
             EXPECT_EQ(o.drainTimeoutMs, 0);
         }},
        {"AuthNoneOnLoopback",
         args({"--database", "d", "--auth", "none", "--listen", "localhost:5"}),
         [](const Options& o) {
             EXPECT_FALSE(o.signInRequired);
             EXPECT_EQ(o.listen.port, 5);
         }},
        {"SetUserAndItsFields",
         args({"--database", "d", "--set-user", "ana", "--branch", "0001", "--locked", "--name",
               "Ana Souza", "--inactive"}),
         [](const Options& o) {
             ASSERT_TRUE(o.setUser);
             EXPECT_EQ(o.setUser->login, QStringLiteral("ana"));
             EXPECT_EQ(o.setUser->branch, QStringLiteral("0001"));
             EXPECT_TRUE(o.setUser->locked);
             EXPECT_FALSE(o.setUser->active);
             EXPECT_EQ(o.setUser->name, QStringLiteral("Ana Souza"));
         }},
        {"SetUserOnAnyListenWithAuthNone",
         args({"--database", "d", "--auth", "none", "--listen", "0.0.0.0:1", "--set-user", "ana"}),
         [](const Options& o) { EXPECT_TRUE(o.setUser); }},
        {"TlsBoth", args({"--database", "d", "--tls-cert", "c.pem", "--tls-key", "k.pem"}),
         [](const Options& o) {
             EXPECT_EQ(o.tlsCert, QStringLiteral("c.pem"));
             EXPECT_EQ(o.tlsKey, QStringLiteral("k.pem"));
         }},
        {"HelpStopsReading", args({"--help", "--bogus"}),
         [](const Options& o) { EXPECT_TRUE(o.help); }},
        {"ShortHelp", args({"-h"}), [](const Options& o) { EXPECT_TRUE(o.help); }},
        {"VersionWithoutDatabase", args({"--version"}),
         [](const Options& o) { EXPECT_TRUE(o.version); }},
    };
    for (const Accepted& c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        const auto options = readOptions(c.arguments, &error);
        ASSERT_TRUE(options) << error.toStdString();
        c.check(*options);
    }
}

struct Refused {
    const char* name;
    QStringList arguments;
    const char* error;  // the whole message
};

TEST(ServerOptions, EachWrongCommandLineIsToldInOneLanguage) {
    const Refused cases[] = {
        {"UnknownOption", args({"--database", "d", "--bogus"}), "opção desconhecida: --bogus"},
        {"UnknownShortOption", args({"-x"}), "opção desconhecida: -x"},
        {"Positional", args({"--database", "d", "extra"}), "argumento inesperado: extra"},
        {"MissingValue", args({"--database"}), "falta o valor da opção --database"},
        {"SwitchWithValue", args({"--database", "d", "--locked=yes"}),
         "a opção --locked não leva valor"},
        {"NoDatabase", args({"--threads", "2"}), "falta --database URL, que é obrigatória"},
        {"WholeNotANumber", args({"--database", "d", "--threads", "many"}),
         "--threads: valor inválido: many (um número inteiro de 1 a 256)"},
        {"WholeOutOfRange", args({"--database", "d", "--max-connections", "0"}),
         "--max-connections: valor inválido: 0 (um número inteiro de 1 a 100000)"},
        {"WholeEmpty", args({"--database", "d", "--idle-timeout="}),
         "--idle-timeout: valor inválido:  (um número inteiro de 1 a 86400000)"},
        {"BadListen", args({"--database", "d", "--listen", "here:port"}),
         "--listen: valor inválido: here:port (esperado ENDEREÇO:PORTA, como 127.0.0.1:21300)"},
        {"BadHttpPort", args({"--database", "d", "--http", "70000"}),
         "--http: valor inválido: 70000 (esperado ENDEREÇO:PORTA, como 127.0.0.1:21300)"},
        {"BadLogLevel", args({"--database", "d", "--log-level", "debug"}),
         "--log-level: aceita info, warning ou error, não debug"},
        {"BadAuth", args({"--database", "d", "--auth", "ldap"}),
         "--auth: aceita password ou none, não ldap"},
        {"CertWithoutKey", args({"--database", "d", "--tls-cert", "c.pem"}),
         "--tls-cert e --tls-key vão juntos: informe o certificado do servidor e a sua chave "
         "privada."},
        {"AuthNoneOnTheNetwork",
         args({"--database", "d", "--auth", "none", "--listen", "0.0.0.0:1"}),
         "--auth none só é aceito num endereço local (loopback, como 127.0.0.1); 0.0.0.0 é "
         "alcançável pela rede. Crie usuários com --set-user e sirva com entrada de usuário."},
        {"UserFieldWithoutSetUser", args({"--database", "d", "--branch", "0001"}),
         "--branch vale só com --set-user LOGIN"},
        {"ProxyProtocolWithoutItsBalancers", args({"--database", "d", "--proxy-protocol"}),
         "--proxy-protocol exige --proxy-from CIDR[,CIDR...]: os endereços dos balanceadores, os "
         "únicos de quem o cabeçalho PROXY é aceito."},
        {"ProxyFromWithoutProxyProtocol", args({"--database", "d", "--proxy-from", "10.0.0.5"}),
         "--proxy-from vale só com --proxy-protocol"},
        {"BadProxyFrom",
         args({"--database", "d", "--proxy-protocol", "--proxy-from", "10.0.0.5,balancer"}),
         "--proxy-from: rede inválida: balancer (esperado ENDEREÇO/BITS, como 10.0.0.5/32)"},
    };
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        EXPECT_FALSE(readOptions(c.arguments, &error));
        EXPECT_EQ(error.toStdString(), c.error);
    }
}

// The process itself: a wrong command line is one Portuguese message and the pointer to
// --help, exit 2; --help lists every method of the table and every option, in Portuguese.
TEST(ServerOptions, TheProgramSaysItsCommandLineInPortuguese) {
    QProcess bogus;
    bogus.start(QStringLiteral(DELIVERY_APPSERVER_BIN), {QStringLiteral("--bogus")});
    ASSERT_TRUE(bogus.waitForFinished(20000));
    EXPECT_EQ(bogus.exitCode(), 2);
    EXPECT_EQ(bogus.readAllStandardError().toStdString(),
              "delivery-appserver: opção desconhecida: --bogus\nVeja delivery-appserver --help.\n");
    EXPECT_TRUE(bogus.readAllStandardOutput().isEmpty());

    QProcess help;
    help.start(QStringLiteral(DELIVERY_APPSERVER_BIN), {QStringLiteral("--help")});
    ASSERT_TRUE(help.waitForFinished(20000));
    EXPECT_EQ(help.exitCode(), 0);
    const std::string text = help.readAllStandardOutput().toStdString();
    EXPECT_EQ(text.rfind("uso: delivery-appserver --database URL", 0), 0u) << text;
    for (std::size_t i = 0; i < wire::MethodCount(); ++i)
        EXPECT_NE(text.find(std::string(wire::Methods()[i].name)), std::string::npos)
            << wire::Methods()[i].name;
    for (const char* option : {"--database URL", "--listen ENDEREÇO:PORTA", "--set-user LOGIN",
                               "--drain-timeout MS", "--proxy-protocol", "-h, --help"})
        EXPECT_NE(text.find(option), std::string::npos) << option;
    for (const char* english : {"Usage", "Options", "Displays", "default"})
        EXPECT_EQ(text.find(english), std::string::npos) << english;
}

// A port another program holds: the server says so in Portuguese and ends with 1.
TEST(ServerOptions, AListenAddressInUseIsToldInPortuguese) {
    harness::FixtureDatabase db(harness::Backend::Sqlite);
    const int held = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(held, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(held, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(::listen(held, 1), 0);
    ASSERT_EQ(::getsockname(held, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const QString listen = QStringLiteral("127.0.0.1:%1").arg(ntohs(address.sin_port));

    QProcess server;
    server.start(QStringLiteral(DELIVERY_APPSERVER_BIN),
                 {QStringLiteral("--database"), db.url(), QStringLiteral("--auth"),
                  QStringLiteral("none"), QStringLiteral("--listen"), listen});
    ASSERT_TRUE(server.waitForFinished(20000));
    ::close(held);
    EXPECT_EQ(server.exitCode(), 1);
    const std::string said = server.readAllStandardError().toStdString();
    EXPECT_NE(said.find("delivery-appserver: não foi possível atender em " + listen.toStdString() +
                        ": o endereço e a porta já estão em uso por outro programa\n"),
              std::string::npos)
        << said;
}

// The database the options name, read alone: its password only from the file, never the URL.
TEST(ServerOptions, TheDatabaseTargetTakesItsPasswordFromTheFileAlone) {
    QTemporaryDir dir;
    const QString passwordFile = dir.filePath(QStringLiteral("pw"));
    QFile file(passwordFile);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("Kq7Z\n");
    file.close();
    const QString missing = dir.filePath(QStringLiteral("none"));
    const struct {
        const char* name;
        QString url;
        QString passwordFile;
        QString error;  // part of the refusal; empty when accepted
    } cases[] = {
        {"PasswordInTheUrl",
         QStringLiteral("postgresql://ana:Kq7Z@127.0.0.1:1/d"),
         {},
         QStringLiteral("não pode levar a senha")},
        {"FileWithSqlite", dir.filePath(QStringLiteral("d.db")), passwordFile,
         QStringLiteral("--database-password-file vale só para um banco PostgreSQL")},
        {"MissingFile", QStringLiteral("postgresql://ana@127.0.0.1:1/d"), missing, missing},
        {"FileWithPostgres", QStringLiteral("postgresql://ana@127.0.0.1:1/d"), passwordFile, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        const auto options =
            readOptions({QStringLiteral("--database"), c.url, QStringLiteral("--lock-timeout"),
                         QStringLiteral("7"), QStringLiteral("--db-wait"), QStringLiteral("9")},
                        &error);
        ASSERT_TRUE(options) << error.toStdString();
        Options o = *options;
        o.databasePasswordFile = c.passwordFile;
        const auto target = appserver::program::databaseTarget(o, &error);
        if (!c.error.isEmpty()) {
            EXPECT_FALSE(target);
            EXPECT_TRUE(error.contains(c.error)) << error.toStdString();
            EXPECT_FALSE(error.contains(QStringLiteral("Kq7Z"))) << error.toStdString();
        } else {
            ASSERT_TRUE(target) << error.toStdString();
            EXPECT_EQ(target->password, QStringLiteral("Kq7Z"));
            EXPECT_EQ(target->lockTimeoutMs, 7);
            EXPECT_EQ(target->connectionWaitMs, 9);
        }
    }
}

TEST(MethodTable, EachMethodIsFoundByItsWireNameAndOnlyThatName) {
    std::set<std::string_view> names;
    for (std::size_t i = 0; i < wire::MethodCount(); ++i) {
        const wire::Method& m = wire::Methods()[i];
        SCOPED_TRACE(std::string(m.name));
        EXPECT_TRUE(names.insert(m.name).second) << "named twice";
        EXPECT_EQ(wire::FindMethod(m.name), &m);
        EXPECT_EQ(&wire::MethodOf(m.id), &m);
        EXPECT_TRUE(wire::IsModule(m.Module()));
        EXPECT_EQ(std::string(m.Module()) + "." + std::string(m.Short()), m.name);
        EXPECT_FALSE(m.Label().empty());
        EXPECT_FALSE(m.summary.empty());
        if (m.branch == wire::BranchRule::Param) {
            ASSERT_LT(m.branchParam, m.paramCount);
            EXPECT_EQ(m.params[m.branchParam].name, "CdFilial");
        }
        // A read that may be sent twice never signs in and never continues a result of the
        // connection that was lost.
        if (m.retryableRead) {
            EXPECT_TRUE(m.needsSession);
            EXPECT_NE(m.branch, wire::BranchRule::Opened);
        }
    }
    for (const char* other : {"", "Report", "Report.", ".GetRows", "report.getrows",
                              "Report.GetRows ", "Ate01300.rdmEspDelivery.GetCompanhiaX"})
        EXPECT_EQ(wire::FindMethod(other), nullptr) << other;
    EXPECT_FALSE(wire::IsModule("Ate01300"));
}

}  // namespace

// The host's connection over TLS against the real delivery-appserver, with certificates that
// tests/tls/make-certs makes for the run: the right authority works (and survives the server's
// idle close), and every server that fails the checks is refused before anything is sent.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <memory>
#include <string>

#include "harness.h"
#include "host/net/NetConnection.h"
#include "host/net/Register.h"
#include "host/runtime/Exceptions.h"

using harness::Backend;
using harness::FixtureDatabase;
using harness::ServerProcess;

namespace {

// Made once for the run.
const QTemporaryDir& certificates() {
    static QTemporaryDir dir;
    // A function-local static runs its initializer once, at the first call, so the certificates
    // are made when a test first asks for a path. dir is declared above made because the lambda
    // writes into it.
    static const bool made = [] {
        QProcess make;
        make.start(QStringLiteral(DELIVERY_MAKE_CERTS), {dir.path()});
        const bool ok = make.waitForFinished(60000) && make.exitCode() == 0;
        // A readable file that holds no certificate, for the CaFileWithoutCertificate case. The
        // QFile closes as the lambda returns, so the text is on disk before a test uses it.
        QFile garbage(dir.filePath(QStringLiteral("garbage.txt")));
        return ok && garbage.open(QIODevice::WriteOnly) && garbage.write("no certificate\n") > 0;
    }();
    // Checked on each call, not only the first: if making the certificates failed, every test that
    // asks for a path reports it.
    EXPECT_TRUE(made) << "tests/tls/make-certs failed";
    return dir;
}

// Only builds a path and does not check that the file exists; the MissingCaFile case relies on
// that with none.crt.
QString certificate(const QString& name) {
    return certificates().filePath(name);
}

QStringList tlsOptions(const QString& folder) {
    return {QStringLiteral("--tls-cert"), certificate(folder + QStringLiteral("/server.crt")),
            QStringLiteral("--tls-key"), certificate(folder + QStringLiteral("/server.key"))};
}

// Polls every 25 ms, up to 800 times, so it gives up after about 20 seconds and returns as soon as
// the text shows.
bool logShows(const ServerProcess& server, const QString& text) {
    for (int i = 0; i < 800; ++i) {
        if (server.errorOutput().contains(text)) return true;
        QThread::msleep(25);
    }
    return false;
}

// A connection that is set up but not yet open. An empty ca gives the desk without TLS.
std::unique_ptr<host::TNetConnection> connection(quint16 port, const QString& ca,
                                                 int timeoutMs = 20000) {
    host::RegisterNetClasses();
    auto net = std::make_unique<host::TNetConnection>(nullptr);
    net->SetName("netEspDelivery");
    net->ServerName = "Ate01300.rdmEspDelivery";
    net->SetTimeoutMs(timeoutMs);
    net->SetCaFile(ca.toStdString());
    // The handler outlives the local unique_ptr, so it captures the plain pointer. The object
    // keeps its address when ownership moves to the caller, and the handler is stored in that same
    // object.
    host::TNetConnection* raw = net.get();
    net->BeforeConnect = [raw, port](host::TObject*) {
        raw->SetHost("127.0.0.1");
        raw->SetPort(port);
    };
    return net;
}

// The empty first argument leaves the airline open. The dates are day numbers for 1 to 30 November
// 2026, for which the fixture has two airlines in branch 0001.
host::TServerReply getCompanhia(host::TNetConnection& net) {
    return net.AppServer().Call("GetCompanhia", {std::string(), std::string("0001"),
                                                 host::TDateValue{46327}, host::TDateValue{46356}});
}

TEST(TlsLink, TheRightAuthorityWorksAndAnIdleCloseIsNoticedByTheNextCall) {
    FixtureDatabase db(Backend::Sqlite);
    // The 300 here and the "in 300 ms" awaited in the log below must change together.
    ServerProcess server(db.url(), 2,
                         tlsOptions(QStringLiteral("good"))
                             << QStringLiteral("--idle-timeout") << QStringLiteral("300"));
    ASSERT_TRUE(server.started());
    auto net = connection(server.port(), certificate(QStringLiteral("good/ca.crt")));
    host::TServerReply reply = getCompanhia(*net);
    ASSERT_TRUE(reply.ok) << reply.errorMessage;
    EXPECT_EQ(reply.packet.rows.size(), 2u);
    // Without this wait the second call could still use the first connection, and reconnecting
    // would go untested.
    ASSERT_TRUE(logShows(server, QStringLiteral("in 300 ms; closing")));
    reply = getCompanhia(*net);
    EXPECT_TRUE(reply.ok) << reply.errorMessage;
    EXPECT_EQ(reply.packet.rows.size(), 2u);
    EXPECT_EQ(server.stop(), 0) << server.errorOutput().toStdString();
}

// name becomes part of the test's name, so it must be unique and hold only letters, digits or
// underscores.
struct RefusalCase {
    const char* name;
    const char* serverFolder;  // empty: the server speaks plain TCP
    const char* ca;            // the desk's CA file, in the run's folder
    const char* says;          // a part of the message after the host and port
};

// Each row breaks one thing. AnotherName, for example, keeps the right authority and differs only
// in the name on the certificate, while the last two keep a good server and spoil the desk's CA
// file.
const RefusalCase kRefusals[] = {
    {"AnotherAuthority", "good", "wrong-ca/ca.crt",
     "o certificado do servidor não foi emitido por uma autoridade certificadora do arquivo "},
    {"AnotherName", "other-name", "good/ca.crt",
     "o certificado do servidor não é válido para o nome \"127.0.0.1\" (ele vale para: "
     "outro.example)"},
    {"PlainServer", "", "good/ca.crt", "Verifique se o servidor atende com TLS (--tls-cert)"},
    {"MissingCaFile", "good", "none.crt", "none.crt não pode ser lido"},
    {"CaFileWithoutCertificate", "good", "garbage.txt",
     "garbage.txt não contém nenhum certificado no formato PEM"},
};

class TlsRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(TlsRefusal, IsAClearMessageNamingTheServerAndNothingIsSent) {
    const RefusalCase& c = GetParam();
    FixtureDatabase db(Backend::Sqlite);
    const QString folder = QString::fromUtf8(c.serverFolder);
    ServerProcess server(db.url(), 2, folder.isEmpty() ? QStringList() : tlsOptions(folder));
    ASSERT_TRUE(server.started());
    auto net = connection(server.port(), certificate(QString::fromUtf8(c.ca)), 3000);
    const std::string where = "127.0.0.1:" + std::to_string(server.port());
    for (int attempt = 0; attempt < 2; ++attempt) {  // the next call is refused the same way
        try {
            getCompanhia(*net);
            ADD_FAILURE() << "the call went through";
        } catch (const host::ESocketError& e) {
            const std::string message = e.what();
            // rfind with position 0 can match only at the start, so this tests that the message
            // begins with the text and names the host and port.
            EXPECT_EQ(message.rfind("Não foi possível conectar com segurança ao servidor de "
                                    "aplicação " +
                                        where + ": ",
                                    0),
                      0u)
                << message;
            EXPECT_NE(message.find(c.says), std::string::npos) << message;
        }
        // A refused attempt must leave nothing open, so the second pass has to connect and be
        // checked anew.
        EXPECT_FALSE(net->Connected());
    }
    // A plain server reads the handshake as garbage lines; no request of the desk reaches it.
    EXPECT_FALSE(server.errorOutput().contains(QStringLiteral("call Ate01300.")))
        << server.errorOutput().toStdString();
    EXPECT_EQ(server.stop(), 0) << server.errorOutput().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Cases, TlsRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

// A desk without TLS against a server that serves only TLS: its request is not read, it gets no
// data, and it is told that the connection was lost.
TEST(TlsLink, APlainDeskGetsNothingFromATlsServer) {
    FixtureDatabase db(Backend::Sqlite);
    ServerProcess server(db.url(), 2, tlsOptions(QStringLiteral("good")));
    ASSERT_TRUE(server.started());
    auto net = connection(server.port(), QString());
    try {
        getCompanhia(*net);
        ADD_FAILURE() << "the call went through";
    } catch (const host::ESocketError& e) {
        // The TCP connection itself succeeds, so the failure shows during the call, unlike the
        // refusals above, which fail while connecting.
        EXPECT_NE(std::string(e.what()).find("foi perdida durante a chamada de GetCompanhia"),
                  std::string::npos)
            << e.what();
    }
    // Waiting for the failed handshake comes first: until it is logged, the absence of a call line
    // below would prove nothing.
    EXPECT_TRUE(logShows(server, QStringLiteral("TLS handshake failed from 127.0.0.1:")));
    EXPECT_FALSE(server.errorOutput().contains(QStringLiteral("call Ate01300.")));
    EXPECT_EQ(server.stop(), 0) << server.errorOutput().toStdString();
}

}  // namespace

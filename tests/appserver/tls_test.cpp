// The real delivery-appserver serving TLS only, spoken to by a TLS client of the test's own
// (OpenSSL over a raw socket, so that the test decides how the encrypted bytes are cut), with
// certificates made by tests/tls/make-certs for the run.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QVariant>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "harness.h"

namespace {

// Bounds one wait, not a whole exchange. Each poll in the client starts again from 20 seconds, so
// a long reply that keeps arriving in pieces may take longer in total without failing.
constexpr int kWaitMs = 20000;

// 46327 and 46356 are day numbers for 2026-11-01 and 2026-11-30. The first parameter goes out as
// an empty JSON string.
QJsonArray companhiaParams() {
    return QJsonArray{QString(), QStringLiteral("0001"), 46327, 46356};
}
// November 2026 of branch 0001: the fixture's rows and the 10,000 the suite adds.
QJsonArray bigListParams() {
    return QJsonArray{QString(), QStringLiteral("0001"), QString(), 46327, 46356};
}

// The run's certificates (made once) and a fixture database with a 10,000-row month.
class TlsFixture {
  public:
    // The fixture is built by the first caller and shared by the whole process, so the
    // certificates and the rows are paid for once. What one test writes to the database or the
    // folder stays there for the tests that run after it.
    static TlsFixture& get() {
        static TlsFixture fixture;
        return fixture;
    }
    QString file(const QString& name) const { return certs_.filePath(name); }
    QString databaseUrl() const { return database_.url(); }
    bool ready() const { return ready_; }

  private:
    TlsFixture() : database_(harness::Backend::Sqlite) {
        QProcess make;
        make.start(QStringLiteral(DELIVERY_MAKE_CERTS), {certs_.path()});
        // The order of the checks matters: the exit status and code mean something only once the
        // process has finished, and the code only after a normal exit. ready_ speaks for the
        // certificates alone; a failed insert is reported separately.
        ready_ = make.waitForFinished(60000) && make.exitStatus() == QProcess::NormalExit &&
                 make.exitCode() == 0;
        // ADD_FAILURE rather than ASSERT, because a fatal assertion returns from the function,
        // which gtest does not allow in a constructor.
        if (!ready_) ADD_FAILURE() << "make-certs failed: " << make.readAllStandardError().data();
        {
            // The braces end the life of db and insert before removeDatabase is called. Qt warns
            // that a connection is still in use when a handle to it survives, and queries on it
            // stop working.
            QSqlDatabase db =
                QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("tls-fill"));
            db.setDatabaseName(database_.url());
            db.open();
            // One transaction for all the rows: without it SQLite would commit each of the 10,000
            // inserts by itself, which is far slower.
            db.transaction();
            QSqlQuery insert(db);
            insert.prepare(QStringLiteral(
                "INSERT INTO DELIVERY (CDFILIAL, CDCIA, NRDELIVERY, NRVOO, SGTRECHO, DTEMISDEL, "
                "IDSITDEL) VALUES ('0001', '0001', ?, '1234', 'GRU-BSB', ?, '1')"));
            for (int i = 0; i < 10000; ++i) {
                insert.bindValue(0, QStringLiteral("BIG-%1").arg(i, 5, 10, QLatin1Char('0')));
                // Days run from 2 to 29, so each row falls inside the period of bigListParams. For
                // i = 100 the key is BIG-00100 and the time 2026-11-18 04:40:00 (100 % 28 = 16,
                // 100 % 24 = 4, 100 % 60 = 40).
                insert.bindValue(1, QStringLiteral("2026-11-%1 %2:%3:00")
                                        .arg(2 + i % 28, 2, 10, QLatin1Char('0'))
                                        .arg(i % 24, 2, 10, QLatin1Char('0'))
                                        .arg(i % 60, 2, 10, QLatin1Char('0')));
                // Stops at the first failure, since a broken statement would otherwise be reported
                // 10,000 times.
                if (!insert.exec()) {
                    ADD_FAILURE() << insert.lastError().text().toStdString();
                    break;
                }
            }
            db.commit();
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("tls-fill"));
    }

    // Deleted with its contents when the fixture is destroyed at the end of the process, including
    // the files that the command-line cases add.
    QTemporaryDir certs_;
    harness::FixtureDatabase database_;
    bool ready_ = false;
};

// Returns a fresh list, so a test can append more options to it with <<. The first call may also
// build the fixture.
QStringList tlsOptions(const QString& folder = QStringLiteral("good")) {
    const TlsFixture& f = TlsFixture::get();
    return {QStringLiteral("--tls-cert"), f.file(folder + QStringLiteral("/server.crt")),
            QStringLiteral("--tls-key"), f.file(folder + QStringLiteral("/server.key"))};
}

// Waits until the server's log holds TEXT.
bool logShows(const harness::ServerProcess& server, const QString& text) {
    QElapsedTimer clock;
    clock.start();
    // The log comes from another process and can lag behind what the client has already seen,
    // hence the polling. The text is looked for before the clock is read, so a line that arrives
    // during the last sleep still counts.
    while (!server.errorOutput().contains(text)) {
        if (clock.elapsed() > kWaitMs) return false;
        QThread::msleep(10);
    }
    return true;
}

// A TLS client over a raw socket. Encrypted bytes go out in pieces of the size asked for, each
// its own send, so that the server sees records cut anywhere.
class TlsClient {
  public:
    // Trusts CA; MAXVERSION, when set, caps the protocol the client offers.
    TlsClient(quint16 port, const QString& ca, int maxVersion = 0) {
        // The SSL object never touches the socket. It reads from in_ and writes to out_, both in
        // memory, while transmit() and receive() carry the bytes between them and fd_; that is
        // what lets a test choose where the stream is cut.
        ctx_ = SSL_CTX_new(TLS_client_method());
        SSL_CTX_load_verify_locations(ctx_, ca.toLocal8Bit().constData(), nullptr);
        if (maxVersion) {
            // An old protocol needs the old ciphers too, or the client offers nothing at all.
            SSL_CTX_set_security_level(ctx_, 0);
            SSL_CTX_set_cipher_list(ctx_, "DEFAULT:@SECLEVEL=0");
            // 0 stands for the lowest version the library supports. A higher minimum from the
            // system's OpenSSL configuration could otherwise lie above the cap and leave no
            // version to offer.
            SSL_CTX_set_min_proto_version(ctx_, 0);
            SSL_CTX_set_max_proto_version(ctx_, maxVersion);
        }
        ssl_ = SSL_new(ctx_);
        // With peer verification on, a wrong chain or a wrong address makes the handshake itself
        // fail, so each handshake() that returns true has also checked the server's certificate.
        SSL_set_verify(ssl_, SSL_VERIFY_PEER, nullptr);
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), "127.0.0.1");
        in_ = BIO_new(BIO_s_mem());
        out_ = BIO_new(BIO_s_mem());
        // An empty in_ must read as "try again later" and not as end of file. SSL_get_error then
        // gives SSL_ERROR_WANT_READ, the sign on which handshake() and readLine() fetch more
        // bytes.
        BIO_set_mem_eof_return(in_, -1);
        // Ownership of both BIOs passes to ssl_ here, so SSL_free releases them and the destructor
        // must not free them again.
        SSL_set_bio(ssl_, in_, out_);
        SSL_set_connect_state(ssl_);
        // The TCP connection is open from here on, but nothing has been sent; a test may still
        // choose between handshake(), firstFlight() and sendRaw().
        fd_ = harness::connectLoopback(port);
    }
    // Closes the socket without a TLS close_notify, so the server sees the connection simply end.
    ~TlsClient() {
        SSL_free(ssl_);
        SSL_CTX_free(ctx_);
        if (fd_ >= 0) ::close(fd_);
    }

    // The whole handshake; false (and failure()) when it does not complete.
    bool handshake(std::size_t piece = SIZE_MAX) {
        for (;;) {
            const int r = SSL_do_handshake(ssl_);
            // Sends before looking at the result, because the call that returns 1 may have just
            // produced the client's last message, and a call that fails may have produced an alert
            // the server should get.
            if (!transmit(piece)) return false;
            if (r == 1) return true;
            if (SSL_get_error(ssl_, r) != SSL_ERROR_WANT_READ) {
                failure_ = "handshake: " + errors();
                return false;
            }
            if (!receive()) return false;
        }
    }
    // The client's first flight alone (its ClientHello), to be sent or held by the caller.
    std::string firstFlight() {
        // The result is ignored: with nothing received yet the handshake can only stop and ask for
        // input. Reading out_ also empties it, so the caller holds the only copy of these bytes.
        SSL_do_handshake(ssl_);
        std::string bytes(BIO_ctrl_pending(out_), '\0');
        BIO_read(out_, bytes.data(), static_cast<int>(bytes.size()));
        return bytes;
    }
    bool sendRaw(const std::string& bytes) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error; the default SIGPIPE
        // would end the whole test program. A partial send counts as a failure and is not resumed.
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }

    // The whole text is encrypted into out_ first and only then cut, so piece counts encrypted
    // bytes and has no relation to record or request boundaries.
    bool send(const std::string& plain, std::size_t piece = SIZE_MAX) {
        if (SSL_write(ssl_, plain.data(), static_cast<int>(plain.size())) <= 0) return false;
        return transmit(piece);
    }
    // Gives one line without its newline. Bytes after it stay in plain_ for the next call, since
    // one record may hold several replies and one reply may span many records. A time-out, a
    // closed connection and a TLS error all give nullopt.
    std::optional<std::string> readLine() {
        for (;;) {
            const std::size_t newline = plain_.find('\n');
            if (newline != std::string::npos) {
                std::string line = plain_.substr(0, newline);
                plain_.erase(0, newline + 1);
                return line;
            }
            char chunk[16384];
            const int n = SSL_read(ssl_, chunk, sizeof chunk);
            if (n > 0) {
                plain_.append(chunk, static_cast<std::size_t>(n));
                continue;
            }
            // SSL_get_error has to follow its SSL_read directly. A close_notify gives another code
            // than WANT_READ, so the function then ends at once instead of waiting in receive().
            if (SSL_get_error(ssl_, n) != SSL_ERROR_WANT_READ || !receive()) return std::nullopt;
        }
    }
    // A failed send, a missing line and a line that is not a JSON object all come back as an empty
    // object, so callers test for a key such as "result". The reply is simply the next line; its
    // id is not compared.
    QJsonObject call(const QString& method, const QJsonArray& params, int id = 1) {
        if (!send(harness::request(method, params, id))) return {};
        const std::optional<std::string> line = readLine();
        return line ? QJsonDocument::fromJson(QByteArray::fromStdString(*line)).object()
                    : QJsonObject();
    }
    // Bytes the server sent before closing the connection; nullopt if it did not close.
    std::optional<std::string> rawUntilClosed() {
        std::string bytes;
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, kWaitMs) != 1) return std::nullopt;
            char chunk[4096];
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            // A reset counts as closed just like an orderly end: a server that closes with unread
            // input can cause one.
            if (n <= 0) return bytes;
            bytes.append(chunk, static_cast<std::size_t>(n));
        }
    }
    const std::string& failure() const { return failure_; }

  private:
    // Empties the thread's OpenSSL error queue, oldest entry first. Entries left there could make
    // SSL_get_error misjudge a later call.
    static std::string errors() {
        std::string text;
        while (const unsigned long e = ERR_get_error()) {
            char buffer[256];
            ERR_error_string_n(e, buffer, sizeof buffer);
            text += buffer;
            text += ' ';
        }
        return text;
    }
    bool transmit(std::size_t piece) {
        std::string bytes(BIO_ctrl_pending(out_), '\0');
        // Nothing to send is a success: handshake() calls this after every step, and some steps
        // produce no bytes.
        if (bytes.empty()) return true;
        BIO_read(out_, bytes.data(), static_cast<int>(bytes.size()));
        // With 20 bytes and a piece of 7 the sends are 7, 7 and 6 bytes long. SIZE_MAX gives a
        // single send, and at then becomes SIZE_MAX without wrapping. A piece of 0 would never
        // advance.
        for (std::size_t at = 0; at < bytes.size(); at += piece) {
            if (!sendRaw(bytes.substr(at, piece))) {
                failure_ = "send failed";
                return false;
            }
        }
        return true;
    }
    bool receive() {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, kWaitMs) != 1) {
            failure_ = "no answer";
            return false;
        }
        char chunk[65536];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) {
            failure_ = "closed by the server";
            return false;
        }
        // The bytes may end in the middle of a record; OpenSSL then asks for more, and the
        // caller's loop comes back here.
        BIO_write(in_, chunk, static_cast<int>(n));
        return true;
    }

    // Raw handles released by the destructor: a copy of the object would release them twice.
    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
    BIO* in_ = nullptr;
    BIO* out_ = nullptr;
    int fd_ = -1;
    std::string plain_;
    std::string failure_;
};

class TlsServerTest : public ::testing::Test {
  protected:
    // A fatal failure in SetUp keeps the test body from running, so no server is started without
    // its certificates.
    void SetUp() override { ASSERT_TRUE(TlsFixture::get().ready()); }
    QString ca() const { return TlsFixture::get().file(QStringLiteral("good/ca.crt")); }
};

TEST_F(TlsServerTest, RepliesAreThoseOfThePlainServerByteForByteHoweverTheRecordsAreCut) {
    const QString url = TlsFixture::get().databaseUrl();
    harness::ServerProcess plain(url);
    harness::ServerProcess tls(url, 2, tlsOptions());
    ASSERT_TRUE(plain.started() && tls.started());

    struct Request {
        QString method;
        QJsonArray params;
    };
    // The big list has to stay at index 1, where the size check below looks for it.
    const std::vector<Request> requests = {
        {harness::kGetCompanhia, companhiaParams()},
        {harness::kGetDelivery, bigListParams()},  // about 0.9 MB, many records
        {QStringLiteral("Ate01300.rdmEspDelivery.Nothing"), {}},
        {harness::kGetDelivery,
         QJsonArray{QStringLiteral("AB"), QStringLiteral("0001"), QString(), 46327, 46356}},
    };
    std::vector<std::string> expected;
    harness::Client reference(plain.port());
    // The ids are i + 1 here and in both TLS rounds, because whole lines are compared and a
    // different id could change them.
    for (std::size_t i = 0; i < requests.size(); ++i) {
        ASSERT_TRUE(reference.send(
            harness::request(requests[i].method, requests[i].params, static_cast<int>(i + 1))));
        const std::optional<std::string> line = reference.readLine();
        ASSERT_TRUE(line.has_value());
        expected.push_back(*line);
    }
    // A TLS record carries at most 16384 bytes of plain text, so a reply above 500,000 bytes needs
    // at least 31 of them.
    ASSERT_GT(expected[1].size(), 500000u);

    // One request after another, then all of them in one go cut into pieces of 7 bytes.
    for (const std::size_t piece : {std::size_t(SIZE_MAX), std::size_t(7)}) {
        TlsClient client(tls.port(), ca());
        ASSERT_TRUE(client.handshake(piece)) << client.failure();
        if (piece == SIZE_MAX) {
            for (std::size_t i = 0; i < requests.size(); ++i) {
                ASSERT_TRUE(client.send(harness::request(requests[i].method, requests[i].params,
                                                         static_cast<int>(i + 1))));
                EXPECT_EQ(client.readLine().value_or("(nothing)"), expected[i]) << i;
            }
        } else {
            std::string all;
            for (std::size_t i = 0; i < requests.size(); ++i)
                all += harness::request(requests[i].method, requests[i].params,
                                        static_cast<int>(i + 1));
            // All requests are sent before any reply is read, so the server also has to keep its
            // replies in the order of the requests.
            ASSERT_TRUE(client.send(all, piece));
            for (std::size_t i = 0; i < requests.size(); ++i)
                EXPECT_EQ(client.readLine().value_or("(nothing)"), expected[i]) << i;
        }
    }
    EXPECT_EQ(tls.stop(), 0) << tls.errorOutput().toStdString();
}

TEST_F(TlsServerTest, APlainClientGetsNoDataAndIsClosedAndTheFailureIsLogged) {
    harness::ServerProcess tls(TlsFixture::get().databaseUrl(), 1, tlsOptions());
    ASSERT_TRUE(tls.started());
    // Used only for its socket: without handshake(), sendRaw puts plain JSON where the server
    // expects a ClientHello.
    TlsClient raw(tls.port(), ca());
    ASSERT_TRUE(raw.sendRaw(harness::request(harness::kGetCompanhia, companhiaParams(), 1)));
    const std::optional<std::string> received = raw.rawUntilClosed();
    ASSERT_TRUE(received.has_value()) << "the server did not close the connection";
    // These are the raw bytes from the socket, so even a TLS alert would fail this check.
    EXPECT_EQ(*received, "");
    EXPECT_TRUE(logShows(tls, QStringLiteral("TLS handshake failed from 127.0.0.1:")))
        << tls.errorOutput().toStdString();
    EXPECT_FALSE(tls.errorOutput().contains(QStringLiteral("call "))) << "nothing was served";

    // The server goes on serving TLS clients.
    TlsClient client(tls.port(), ca());
    ASSERT_TRUE(client.handshake()) << client.failure();
    EXPECT_TRUE(
        client.call(harness::kGetCompanhia, companhiaParams()).contains(QStringLiteral("result")));
}

TEST_F(TlsServerTest, AClientThatOffersOnlyTls11IsRefused) {
    harness::ServerProcess tls(TlsFixture::get().databaseUrl(), 1, tlsOptions());
    ASSERT_TRUE(tls.started());
    TlsClient old(tls.port(), ca(), TLS1_1_VERSION);
    EXPECT_FALSE(old.handshake());
    // handshake() could also return false for a fault on the client's side. The log line shows
    // that the server read the offer and refused it for its version.
    EXPECT_TRUE(logShows(tls, QStringLiteral("unsupported protocol")))
        << tls.errorOutput().toStdString();
}

// With one I/O thread: a client stuck in the middle of its handshake does not hold up another
// one's handshake and calls, and the idle time-out counts the handshake, so it is closed.
TEST_F(TlsServerTest, AStalledHandshakeHoldsUpNobodyAndIsClosedWhenIdle) {
    // 3000 ms is well below kWaitMs, so rawUntilClosed below is still waiting when the server
    // closes the connection.
    harness::ServerProcess tls(TlsFixture::get().databaseUrl(), 1,
                               tlsOptions()
                                   << QStringLiteral("--idle-timeout") << QStringLiteral("3000"));
    ASSERT_TRUE(tls.started());
    TlsClient stalled(tls.port(), ca());
    const std::string hello = stalled.firstFlight();
    // More than 10 bytes means that the half sent is at least 5, the length of a record header.
    // The server then knows that a record has begun and waits for the rest.
    ASSERT_GT(hello.size(), 10u);
    ASSERT_TRUE(stalled.sendRaw(hello.substr(0, hello.size() / 2)));

    TlsClient other(tls.port(), ca());
    ASSERT_TRUE(other.handshake()) << other.failure();
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(other.call(harness::kGetCompanhia, companhiaParams())
                        .contains(QStringLiteral("result")));

    EXPECT_TRUE(stalled.rawUntilClosed().has_value()) << "the stalled client was not closed";
    EXPECT_TRUE(logShows(tls, QStringLiteral("no request from")))
        << tls.errorOutput().toStdString();
}

TEST_F(TlsServerTest, AClientOverTheLimitReadsWhyAfterItsHandshake) {
    harness::ServerProcess tls(TlsFixture::get().databaseUrl(), 1,
                               tlsOptions()
                                   << QStringLiteral("--max-connections") << QStringLiteral("1"));
    ASSERT_TRUE(tls.started());
    TlsClient first(tls.port(), ca());
    ASSERT_TRUE(first.handshake()) << first.failure();
    // The answered call proves that the first client already holds the only place before the
    // second one connects. first stays alive to the end of the test and so keeps it.
    ASSERT_TRUE(
        first.call(harness::kGetCompanhia, companhiaParams()).contains(QStringLiteral("result")));

    TlsClient refused(tls.port(), ca());
    // The handshake has to succeed even over the limit, since the reason can only reach a TLS
    // client encrypted. The line read next comes without any request.
    ASSERT_TRUE(refused.handshake()) << refused.failure();
    const std::optional<std::string> line = refused.readLine();
    ASSERT_TRUE(line.has_value()) << refused.failure();
    const QJsonObject reply = QJsonDocument::fromJson(QByteArray::fromStdString(*line)).object();
    EXPECT_EQ(reply.value(QStringLiteral("error")).toObject().value(QStringLiteral("code")).toInt(),
              -32003)
        << *line;
    EXPECT_FALSE(refused.readLine().has_value()) << "closed after its last word";
}

// Sign-in replies are written apart from the others (after the password check, maybe delayed):
// they too go out encrypted.
TEST_F(TlsServerTest, ASignInOverTlsIsAnsweredAndTheSessionServes) {
    const QString url = TlsFixture::get().databaseUrl();
    // Stored before the server starts, and left in the shared database. The other servers in these
    // tests run without --auth, so the extra user does not affect their calls.
    const harness::SetUserOutcome user = harness::setUser(
        url, QStringLiteral("ana"), QStringLiteral("0001"), QStringLiteral("senha-da-ana"));
    ASSERT_EQ(user.status, 0) << user.message.toStdString();
    harness::ServerProcess tls(
        url, 1, tlsOptions() << QStringLiteral("--auth") << QStringLiteral("password"));
    ASSERT_TRUE(tls.started());
    TlsClient client(tls.port(), ca());
    ASSERT_TRUE(client.handshake()) << client.failure();
    const QString login = QStringLiteral("Session.Login");
    // The wrong password goes first on the same connection, so the test also shows that a refused
    // sign-in leaves the connection usable.
    EXPECT_EQ(client.call(login, {QStringLiteral("ana"), QStringLiteral("errada")}, 1)
                  .value(QStringLiteral("error"))
                  .toObject()
                  .value(QStringLiteral("code"))
                  .toInt(),
              -32010);
    const QJsonObject signedIn =
        client.call(login, {QStringLiteral("ana"), QStringLiteral("senha-da-ana")}, 2);
    EXPECT_EQ(signedIn.value(QStringLiteral("result")).toObject().value(QStringLiteral("login")),
              QStringLiteral("ana"))
        << QJsonDocument(signedIn).toJson().toStdString();
    // This call passes no login or password: the sign-in made earlier on this connection is what
    // lets it through.
    EXPECT_TRUE(client.call(harness::kGetCompanhia, companhiaParams(), 3)
                    .contains(QStringLiteral("result")));
}

// --- The command line ---------------------------------------------------------------------

struct OptionCase {
    // Becomes the last part of the test's name, so it must be unique and hold only letters, digits
    // and underscores.
    const char* name;
    // Options after --database and --listen; FILE:x stands for the fixture's file x.
    std::vector<const char*> options;
    const char* says;  // a part of the message on standard error
};

// Each case breaks one thing and keeps the rest valid, so that the message can only be about that.
// The texts are matched as parts of the server's own messages, accents included, and must change
// together with them.
const OptionCase kOptionCases[] = {
    {"CertWithoutKey", {"--tls-cert", "FILE:good/server.crt"}, "--tls-cert e --tls-key vão juntos"},
    {"KeyWithoutCert", {"--tls-key", "FILE:good/server.key"}, "--tls-cert e --tls-key vão juntos"},
    {"MissingCert",
     {"--tls-cert", "FILE:none.crt", "--tls-key", "FILE:good/server.key"},
     "none.crt (--tls-cert): o arquivo não existe"},
    {"MissingKey",
     {"--tls-cert", "FILE:good/server.crt", "--tls-key", "FILE:none.key"},
     "none.key (--tls-key): o arquivo não existe"},
    {"CertNotPem",
     {"--tls-cert", "FILE:garbage.txt", "--tls-key", "FILE:good/server.key"},
     "garbage.txt (--tls-cert) não contém um certificado no formato PEM"},
    {"KeyNotPem",
     {"--tls-cert", "FILE:good/server.crt", "--tls-key", "FILE:garbage.txt"},
     "garbage.txt (--tls-key) não contém uma chave privada no formato PEM sem senha"},
    {"KeyWithAPassword",
     {"--tls-cert", "FILE:good/server.crt", "--tls-key", "FILE:encrypted.key"},
     "encrypted.key (--tls-key) não contém uma chave privada no formato PEM sem senha"},
    {"KeyOfAnotherCertificate",
     {"--tls-cert", "FILE:good/server.crt", "--tls-key", "FILE:other-name/server.key"},
     "não é a do certificado"},
};

// Not derived from TlsServerTest, so the test has to check ready() itself.
class TlsOptions : public ::testing::TestWithParam<OptionCase> {};

TEST_P(TlsOptions, ABadCommandLineExitsWith2AndAMessageAndNeverListens) {
    TlsFixture& fixture = TlsFixture::get();
    ASSERT_TRUE(fixture.ready());
    {
        // The inner scope closes the file, which flushes it, before the server is started to read
        // it.
        QFile garbage(fixture.file(QStringLiteral("garbage.txt")));
        ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
        garbage.write("not a certificate\n");
    }
    // Made once per run by the openssl command, which must be on the PATH; later cases find the
    // file already there.
    if (!QFile::exists(fixture.file(QStringLiteral("encrypted.key")))) {
        ASSERT_EQ(QProcess::execute(
                      QStringLiteral("openssl"),
                      {QStringLiteral("pkey"), QStringLiteral("-in"),
                       fixture.file(QStringLiteral("good/server.key")), QStringLiteral("-aes256"),
                       QStringLiteral("-passout"), QStringLiteral("pass:segredo"),
                       QStringLiteral("-out"), fixture.file(QStringLiteral("encrypted.key"))}),
                  0);
    }
    QStringList arguments{QStringLiteral("--database"), fixture.databaseUrl(),
                          QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")};
    for (const char* option : GetParam().options) {
        const QString text = QString::fromUtf8(option);
        // Cuts the 5 characters of "FILE:", so "FILE:none.crt" becomes the path of none.crt in the
        // certificates' folder. Other options pass unchanged.
        arguments << (text.startsWith(QLatin1String("FILE:")) ? fixture.file(text.mid(5)) : text);
    }
    QProcess server;
    server.start(QStringLiteral(DELIVERY_APPSERVER_BIN), arguments);
    // Closed: a key with a password must never make it ask on a terminal.
    server.closeWriteChannel();
    // A server that accepted the options would go on running, and this wait would then fail after
    // kWaitMs.
    ASSERT_TRUE(server.waitForFinished(kWaitMs));
    EXPECT_EQ(server.exitCode(), 2);
    const QString error = QString::fromUtf8(server.readAllStandardError());
    EXPECT_TRUE(error.contains(QString::fromUtf8(GetParam().says))) << error.toStdString();
    EXPECT_FALSE(server.readAllStandardOutput().contains("listening"));
}

INSTANTIATE_TEST_SUITE_P(Cases, TlsOptions, ::testing::ValuesIn(kOptionCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

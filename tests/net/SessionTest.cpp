// The host's session: asking the server whether it requires sign-in, signing in when the host
// starts (through the dialog service), the user context answering from the session, and every
// connection of the screen signing itself in again whenever it connects. Against a line server
// that requires sign-in per connection, as the application server does.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "LineServer.h"
#include "host/app/SignIn.h"
#include "host/lib/UserContext.h"
#include "host/net/NetConnection.h"
#include "host/net/Session.h"
#include "host/runtime/DialogService.h"
#include "host/runtime/Exceptions.h"
#include "host/runtime/Guard.h"
#include "host/runtime/Settings.h"
#include "host/runtime/Trace.h"

using namespace host;
using testsupport::ClosedPort;
using testsupport::LineServer;

namespace {

const QByteArray kOneAirline =
    R"({"fields":[{"name":"SGCIA","type":"string","size":5}],"rows":[["AB"]]})";
const char kRefused[] = "Usuário ou senha inválidos.";

// The application server's session as the desk sees it: Session.Info answers auth (or, with
// auth empty, the method is unknown, as on an older server); Session.Login takes ana/certa;
// every other method needs a signed-in connection.
class SignInServer {
  public:
    explicit SignInServer(QByteArray auth = "password", QByteArray user = kAna)
        : server([this, auth, user](QTcpSocket* peer, const QJsonObject& req) {
              const QString method = req.value("method").toString();
              const QJsonArray params = req.value("params").toArray();
              methods.push_back(method.toStdString());
              if (drop && drop(method)) {
                  peer->disconnectFromHost();  // read, never answered
              } else if (method == "Session.Info") {
                  LineServer::Send(peer,
                                   auth.isEmpty()
                                       ? LineServer::Error(req, -32601, "Método desconhecido")
                                       : LineServer::Result(req, R"({"auth":")" + auth + R"("})"));
              } else if (method == "Session.Login") {
                  if (!acceptLogin || params.at(0).toString() != "ana" ||
                      params.at(1).toString() != "certa") {
                      LineServer::Send(peer, LineServer::Error(req, -32010, kRefused));
                  } else {
                      signedIn.insert(peer);
                      LineServer::Send(peer, LineServer::Result(req, user));
                  }
              } else if (!signedIn.count(peer)) {
                  LineServer::Send(peer, LineServer::Error(req, -32011, "Sessão não iniciada."));
              } else {
                  LineServer::Send(peer, LineServer::Result(req, kOneAirline));
              }
          }) {}

    static constexpr const char* kAna =
        R"({"login":"ana","name":"Ana Souza","branch":"0003","locked":true})";

    bool acceptLogin = true;
    // Whether the server closes the connection on this request instead of answering it.
    std::function<bool(const QString& method)> drop;
    std::vector<std::string> methods;
    std::set<QTcpSocket*> signedIn;
    LineServer server;
};

// Answers the sign-in window from a list of login/password pairs (then cancels) and records
// what it was asked and told.
class ScriptedDialogs : public IDialogService {
  public:
    std::vector<std::pair<std::string, std::string>> answers;
    int retries = 0;                    // how many RetryConnection answers are "try again"
    std::vector<std::string> asked;     // the login each window was filled in with
    std::vector<std::string> outcomes;  // "ok LOGIN" / "refused LOGIN MESSAGE"
    std::vector<std::string> failures;  // what RetryConnection showed

    TModalResult MessageDlg(const std::string&, TMsgDlgType, const TMsgDlgButtons&, int) override {
        return mrOk;
    }
    int Lookup(const TLookupRequest&) override { return -1; }
    std::string SaveFileName(const TSaveRequest&) override { return {}; }
    void ShowException(const std::string&) override {}
    bool SignIn(const TSignInRequest& request, TSignInAnswer& answer) override {
        asked.push_back(request.Login);
        if (asked.size() > answers.size()) return false;
        answer.Login = answers[asked.size() - 1].first;
        answer.Password = answers[asked.size() - 1].second;
        return true;
    }
    void SignInOutcome(const std::string& login, const std::string& refusal) override {
        outcomes.push_back(refusal.empty() ? "ok " + login : "refused " + login + " " + refusal);
    }
    bool RetryConnection(const std::string& failure) override {
        failures.push_back(failure);
        return static_cast<int>(failures.size()) <= retries;
    }
};

class SessionTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { testsupport::EnsureCoreApplication(); }
    void SetUp() override {
        TSession::Instance().Forget();
        dialogs_ = std::make_shared<ScriptedDialogs>();
        previous_ = SetDialogService(dialogs_);
        SetTraceSink([this](const std::string& line) { trace_.push_back(line); });
    }
    void TearDown() override {
        SetTraceSink({});
        SetDialogService(previous_);
        TSession::Instance().Forget();
        TSettings::SetFile(previousSettings_);
    }

    // The desk's settings: its user says branch 0002, unlocked.
    void Settings(int port, const std::string& login = "") {
        const QString path = dir_.filePath("desk.ini");
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        std::string text = "[user]\nbranch=0002\nlocked=false\n";
        if (!login.empty()) text += "login=" + login + "\n";
        text += "[server]\nhost=127.0.0.1\nport=" + std::to_string(port) + "\n";
        f.write(text.c_str());
        f.close();
        previousSettings_ = TSettings::File();
        TSettings::SetFile(path.toStdString());
    }

    std::unique_ptr<TNetConnection> Screen(int port) {
        auto c = std::make_unique<TNetConnection>(nullptr);
        c->SetName("netEspDelivery");
        c->ServerName = "Ate01300.rdmEspDelivery";
        c->SetHost("127.0.0.1");
        c->SetPort(port);
        return c;
    }

    // What the screen's GetCompanhia call on NET fails with (a call that goes through fails the
    // test).
    static std::string FailedCall(TNetConnection& net) {
        try {
            net.AppServer().Call("GetCompanhia", {std::string("AB")});
            ADD_FAILURE() << "the call went on without a session";
        } catch (const ESocketError& e) {
            return e.what();
        }
        return {};
    }

    void SignInAsAna(int port) {
        ASSERT_EQ(TSession::Instance().Probe("127.0.0.1", port), TSession::TAuth::Password);
        ASSERT_EQ(TSession::Instance().Login("ana", "certa"), "");
        TSession::Instance().EndStart();
    }

    bool TraceHolds(const std::string& text) const {
        for (const auto& line : trace_)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }

    QTemporaryDir dir_;
    std::string previousSettings_;
    std::shared_ptr<ScriptedDialogs> dialogs_;
    std::shared_ptr<IDialogService> previous_;
    std::vector<std::string> trace_;
};

}  // namespace

TEST_F(SessionTest, ProbeReadsWhetherTheServerRequiresSignIn) {
    struct Case {
        QByteArray auth;
        TSession::TAuth expected;
    };
    for (const Case& c :
         {Case{"password", TSession::TAuth::Password}, Case{"none", TSession::TAuth::None},
          Case{"", TSession::TAuth::None}}) {  // an older server: -32601
        SCOPED_TRACE(c.auth.toStdString());
        SignInServer s(c.auth);
        EXPECT_EQ(TSession::Instance().Probe("127.0.0.1", s.server.Port()), c.expected);
        EXPECT_EQ(TSession::Instance().Auth(), c.expected);
        EXPECT_FALSE(signedIn());
        TSession::Instance().Forget();
    }
    SignInServer odd("kerberos");
    EXPECT_THROW(TSession::Instance().Probe("127.0.0.1", odd.server.Port()), Exception);
    EXPECT_THROW(TSession::Instance().Probe("127.0.0.1", ClosedPort()), ESocketError);
    // The host's own traffic is no part of the trace: no connect, call or disconnect.
    TSession::Instance().EndStart();
    EXPECT_TRUE(trace_.empty()) << trace_.front();
}

TEST_F(SessionTest, UserContextIsTheSessionsOnceSignedInAndTheSettingsBefore) {
    SignInServer s;
    Settings(s.server.Port());
    EXPECT_EQ(FiliProc(), "0002");
    EXPECT_FALSE(ModuFili());

    TSession::Instance().Probe("127.0.0.1", s.server.Port());
    EXPECT_EQ(TSession::Instance().Login("ana", "errada"), kRefused);
    EXPECT_FALSE(signedIn());
    EXPECT_EQ(FiliProc(), "0002");

    EXPECT_EQ(TSession::Instance().Login("ana", "certa"), "");
    EXPECT_TRUE(signedIn());
    EXPECT_EQ(TSession::Instance().User().Name, "Ana Souza");
    // The settings say 0002 and unlocked; the server said 0003, locked: the server wins.
    EXPECT_EQ(FiliProc(), "0003");
    EXPECT_TRUE(ModuFili());

    TSession::Instance().Forget();
    EXPECT_FALSE(signedIn());
    EXPECT_EQ(FiliProc(), "0002");
    EXPECT_TRUE(trace_.empty());
}

TEST_F(SessionTest, AnAcceptanceWithoutTheUsersBranchIsNoSignIn) {
    SignInServer s("password", R"({"login":"ana","name":"Ana Souza","locked":true})");
    TSession::Instance().Probe("127.0.0.1", s.server.Port());
    EXPECT_THROW(TSession::Instance().Login("ana", "certa"), Exception);
    EXPECT_FALSE(signedIn());
}

TEST_F(SessionTest, ScreenConnectionSignsInWheneverItConnects) {
    SignInServer s;
    SignInAsAna(s.server.Port());
    trace_.clear();
    s.methods.clear();

    auto net = Screen(s.server.Port());
    const std::vector<TVariant> args{std::string("AB")};
    ASSERT_TRUE(net->AppServer().Call("GetCompanhia", args).ok);
    // The server restarts: the next call connects and signs in again before it is sent.
    s.server.DropPeers();
    s.signedIn.clear();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !net->Connected(); }, 10000));
    ASSERT_TRUE(net->AppServer().Call("GetCompanhia", args).ok);
    net->Close();

    EXPECT_EQ(s.methods,
              (std::vector<std::string>{"Session.Login", "Ate01300.rdmEspDelivery.GetCompanhia",
                                        "Session.Login", "Ate01300.rdmEspDelivery.GetCompanhia"}));
    const std::string where = "127.0.0.1:" + std::to_string(s.server.Port());
    EXPECT_EQ(trace_,
              (std::vector<std::string>{"connect " + where, "signin \"ana\" ok",
                                        "call GetCompanhia(\"AB\") -> 1 rows", "disconnect",
                                        "connect " + where, "signin \"ana\" ok",
                                        "call GetCompanhia(\"AB\") -> 1 rows", "disconnect"}));
    EXPECT_FALSE(TraceHolds("certa"));
}

TEST_F(SessionTest, ARetriedReadSignsInAgainOnItsNewConnection) {
    SignInServer s;
    SignInAsAna(s.server.Port());
    int lost = 0;
    s.drop = [&lost](const QString& method) { return method.endsWith("GetCompanhia") && !lost++; };
    auto net = Screen(s.server.Port());
    net->Open();
    trace_.clear();
    s.methods.clear();

    const TServerReply reply = net->AppServer().Call("GetCompanhia", {std::string("AB")});
    EXPECT_TRUE(reply.ok) << reply.errorMessage;
    EXPECT_EQ(s.methods,
              (std::vector<std::string>{"Ate01300.rdmEspDelivery.GetCompanhia", "Session.Login",
                                        "Ate01300.rdmEspDelivery.GetCompanhia"}));
    const std::string where = "127.0.0.1:" + std::to_string(s.server.Port());
    EXPECT_EQ(trace_, (std::vector<std::string>{"disconnect", "retry GetCompanhia",
                                                "connect " + where, "signin \"ana\" ok",
                                                "call GetCompanhia(\"AB\") -> 1 rows"}));
}

// Signing in is the person's act: a connection lost during Session.Login is shown, never
// followed by a second Session.Login, neither at start-up nor when a connection signs in again.
TEST_F(SessionTest, SignInIsNeverSentTwice) {
    SignInServer s;
    s.drop = [](const QString& method) { return method == "Session.Login"; };
    ASSERT_EQ(TSession::Instance().Probe("127.0.0.1", s.server.Port()), TSession::TAuth::Password);
    s.methods.clear();
    EXPECT_THROW(TSession::Instance().Login("ana", "certa"), ESocketError);
    EXPECT_EQ(s.methods, std::vector<std::string>{"Session.Login"});
    EXPECT_FALSE(signedIn());

    s.drop = nullptr;
    SignInAsAna(s.server.Port());
    s.drop = [](const QString& method) { return method == "Session.Login"; };
    s.methods.clear();
    auto net = Screen(s.server.Port());
    const std::string lost = FailedCall(*net);
    EXPECT_NE(lost.find("perdida durante a chamada de Session.Login"), std::string::npos) << lost;
    EXPECT_EQ(s.methods, std::vector<std::string>{"Session.Login"});
    EXPECT_FALSE(net->Connected());
    EXPECT_FALSE(TraceHolds("retry"));
}

TEST_F(SessionTest, RefusedReSignInClosesTheConnectionAndSendsNoCall) {
    SignInServer s;
    SignInAsAna(s.server.Port());
    s.acceptLogin = false;  // the password was changed on the server meanwhile
    trace_.clear();
    s.methods.clear();

    auto net = Screen(s.server.Port());
    const std::string refused = FailedCall(*net);
    EXPECT_NE(refused.find(kRefused), std::string::npos) << refused;
    EXPECT_NE(refused.find("entre novamente"), std::string::npos) << refused;
    EXPECT_FALSE(net->Connected());
    EXPECT_EQ(s.methods, std::vector<std::string>{"Session.Login"});
    ASSERT_GE(trace_.size(), 4u);
    EXPECT_EQ(trace_[1], "signin \"ana\" refused \"Usuário ou senha inválidos.\"");
    EXPECT_EQ(trace_[2], "disconnect");
    EXPECT_EQ(trace_[3], "call GetCompanhia(\"AB\") -> failed");

    // Open() with ThrowException false shows it, as any failed connection attempt.
    std::vector<std::string> shown;
    SetExceptionHandler([&](std::exception_ptr e) {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& ex) {
            shown.push_back(ex.what());
        }
    });
    net->ThrowException = false;
    net->Open();
    SetExceptionHandler({});
    EXPECT_FALSE(net->Connected());
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].find(kRefused), std::string::npos);
}

TEST_F(SessionTest, WithoutSignInConnectionsSendNoLogin) {
    SignInServer s("none");
    ASSERT_EQ(TSession::Instance().Probe("127.0.0.1", s.server.Port()), TSession::TAuth::None);
    TSession::Instance().EndStart();
    s.methods.clear();
    s.acceptLogin = false;
    auto net = Screen(s.server.Port());
    net->Open();
    net->AppServer().Call("GetCompanhia", {std::string("AB")});  // -32011 from this server
    EXPECT_EQ(s.methods, std::vector<std::string>{"Ate01300.rdmEspDelivery.GetCompanhia"});
}

// ---- signing in when the host starts ---------------------------------------------------------

TEST_F(SessionTest, StartAsksUntilTheServerAcceptsAndPrefillsTheLogin) {
    SignInServer s;
    Settings(s.server.Port(), "ana");
    dialogs_->answers = {{"ana", "errada"}, {"ana", "certa"}};
    EXPECT_EQ(SignInAtStart(), 0);
    EXPECT_EQ(dialogs_->asked, (std::vector<std::string>{"ana", "ana"}));
    EXPECT_EQ(dialogs_->outcomes,
              (std::vector<std::string>{std::string("refused ana ") + kRefused, "ok ana"}));
    EXPECT_TRUE(signedIn());
    EXPECT_EQ(FiliProc(), "0003");
    EXPECT_TRUE(ModuFili());
    EXPECT_TRUE(trace_.empty()) << trace_.front();
    // No connection is held while the person types (the server closes one that has not signed
    // in within seconds): the question and each attempt come on a connection of their own.
    EXPECT_EQ(s.server.connections, 3);
}

TEST_F(SessionTest, StartEndsTheHostWhenCancelledOrGivenUp) {
    {
        SignInServer s;
        Settings(s.server.Port());
        dialogs_->answers = {{"ana", "errada"}};  // then the window is cancelled
        EXPECT_EQ(SignInAtStart(), kExitNotSignedIn);
        EXPECT_EQ(dialogs_->asked, (std::vector<std::string>{"", "ana"}));
        EXPECT_FALSE(signedIn());
    }
    // Nothing listens: the failure is shown, tried again once, then given up.
    Settings(ClosedPort());
    dialogs_->retries = 1;
    EXPECT_EQ(SignInAtStart(), kExitNotSignedIn);
    ASSERT_EQ(dialogs_->failures.size(), 2u);
    EXPECT_NE(dialogs_->failures[0].find("Não foi possível conectar"), std::string::npos);
    // A script that does not sign in goes on, so the screen shows its own failure.
    dialogs_->failures.clear();
    EXPECT_EQ(SignInForScript(false), 0);
    EXPECT_TRUE(dialogs_->failures.empty());
    EXPECT_TRUE(trace_.empty());
}

TEST_F(SessionTest, StartAgainstAServerWithoutSignInAsksNothing) {
    for (const QByteArray& auth : {QByteArray("none"), QByteArray()}) {
        SignInServer s(auth);
        Settings(s.server.Port(), "ana");
        EXPECT_EQ(SignInAtStart(), 0);
        EXPECT_TRUE(dialogs_->asked.empty());
        EXPECT_FALSE(signedIn());
        EXPECT_EQ(FiliProc(), "0002");
        EXPECT_EQ(s.methods, std::vector<std::string>{"Session.Info"});
    }
}

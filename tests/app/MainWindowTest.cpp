// The main window's account of who is signed in: the status bar, Arquivo → Trocar usuário and
// Ajuda → Sobre, against a line server that requires sign-in (or not), with the host's own
// start-up sign-in answered by a dialog service that records what it was asked.
#include <gtest/gtest.h>

#include <QAction>
#include <QFile>
#include <QJsonArray>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <deque>
#include <functional>
#include <memory>

#include "LineServer.h"
#include "RecordingDialogs.h"
#include "host/app/Application.h"
#include "host/app/MainWindow.h"
#include "host/app/SignIn.h"
#include "host/controls/Form.h"
#include "host/net/NetConnection.h"
#include "host/net/Session.h"
#include "host/report/StatementRows.h"
#include "host/runtime/Settings.h"

using testsupport::LineServer;

namespace {

// ana (locked to 0003) and carlos (free, 0001), each with a password of their own.
LineServer::Handler Users(const QByteArray& auth) {
    // auth is captured by value because the handler is called long after Users has returned. Any
    // method or password not matched below gets error -32010.
    return [auth](QTcpSocket* peer, const QJsonObject& req) {
        const QString method = req.value("method").toString();
        const QJsonArray params = req.value("params").toArray();
        // A request without parameters, such as Session.Info, gives empty strings here, since
        // QJsonArray::at past the end yields an undefined value.
        const QString login = params.at(0).toString(), password = params.at(1).toString();
        if (method == "Session.Info")
            LineServer::Send(peer, LineServer::Result(req, R"({"auth":")" + auth + R"("})"));
        else if (method == "Session.Login" && login == "ana" && password == "senha-da-ana")
            LineServer::Send(peer, LineServer::Result(req, R"({"login":"ana","name":"Ana Souza",)"
                                                           R"("branch":"0003","locked":true})"));
        else if (method == "Session.Login" && login == "carlos" && password == "senha-do-carlos")
            LineServer::Send(peer, LineServer::Result(req, R"({"login":"carlos","name":"",)"
                                                           R"("branch":"0001","locked":false})"));
        else
            LineServer::Send(peer, LineServer::Error(req, -32010, "Usuário ou senha inválidos."));
    };
}

// Answers each sign-in window with the next login and password given (none left: cancels),
// keeping what each window was filled in with.
class SignInDialogs : public testsupport::RecordingDialogs {
  public:
    std::deque<std::pair<std::string, std::string>> answers;
    // Copies, in the order asked: asked[0] is the sign-in at start, asked[1] the one after
    // switching user.
    std::vector<host::TSignInRequest> asked;
    // Runs while the host is waiting for the answer, so a test can look at the window in that
    // state. May be left unset.
    std::function<void()> onAsk;
    bool SignIn(const host::TSignInRequest& request, host::TSignInAnswer& answer) override {
        asked.push_back(request);
        if (onAsk) onAsk();
        if (answers.empty()) return false;
        answer.Login = answers.front().first;
        answer.Password = answers.front().second;
        answers.pop_front();
        return true;
    }
    // Does nothing, so the outcome of a sign-in leaves no record among the messages a test counts.
    void SignInOutcome(const std::string&, const std::string&) override {}
};

// Each test calls Settings before Start, because the sign-in at start needs the server's address.
// The dialog service, the session, the report connection and the settings file are shared by the
// whole process, so SetUp and TearDown keep one test from reaching into the next.
class MainWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        previous_ = host::SetDialogService(dialogs_);
    }
    void TearDown() override {
        // The window goes first, while the session and the connection it reports on are still as
        // the test left them.
        window_.reset();
        // Objects released with deleteLater are freed only when this event is delivered, and no
        // event loop runs between tests.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // An open connection or a remembered user would carry over to the next test, which has a
        // server of its own on another port.
        host::ReportConnection().Close();
        host::TSession::Instance().Forget();
        host::SetDialogService(previous_);
    }

    // The settings point at server; userSection is written under [user].
    void Settings(const LineServer& server, const std::string& userSection) {
        const QString path = dir_.filePath("settings.ini");
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // userSection may hold several lines. "branch=0007\nlocked=true" puts both keys under
        // [user], and the newline that follows keeps [server] on a line of its own.
        f.write(("[user]\n" + userSection + "\n[server]\nhost=127.0.0.1\nport=" +
                 std::to_string(server.Port()) + "\ntimeout=5\n")
                    .c_str());
        // Flushes the buffered text to disk before the host is pointed at the file.
        f.close();
        host::TSettings::SetFile(path.toStdString());
    }
    // Signs in at start as login (nothing asked when the server requires no sign-in) and opens
    // the main window.
    void Start(const std::string& login = {}, const std::string& password = {},
               host::THostFacts facts = {}) {
        // Queued beforehand because the dialog is asked inside SignInAtStart; with no answer
        // waiting, it would count as cancelled.
        if (!login.empty()) dialogs_->answers.push_back({login, password});
        ASSERT_EQ(host::SignInAtStart(), 0);
        window_ = std::make_unique<host::MainWindow>([] {}, facts);
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    }
    // A missing label gives a text that matches no expectation and names the label, so the test
    // fails readably rather than on a null pointer.
    QString Shown(const char* label) const {
        auto* l = window_->findChild<QLabel*>(QString::fromLatin1(label));
        return l ? l->text() : QStringLiteral("(no label %1)").arg(label);
    }
    QString TipOf(const char* label) const {
        auto* l = window_->findChild<QLabel*>(QString::fromLatin1(label));
        return l ? l->toolTip() : QString();
    }
    // Looks the action up by object name, so the menu's wording does not matter. Null when there
    // is none.
    QAction* Action(const char* name) const {
        return window_->findChild<QAction*>(QString::fromLatin1(name));
    }
    // A screen as the host's forms are: an MDI child that frees itself on close (or, with
    // refuse, does not close).
    QPointer<QWidget> OpenScreen(const std::string& caption, bool refuse = false) {
        // The form is not deleted here: caFree lets it free itself when closed, while with refuse
        // it outlives the close request and the test has to remove it.
        auto* form = new host::TForm(host::Application);
        form->SetFormStyle(host::TFormStyle::fsMDIChild);
        form->SetCaption(caption);
        // refuse is captured by value, since the handler runs after OpenScreen has returned.
        form->OnClose = [refuse](host::TObject*, host::TCloseAction& action) {
            action = refuse ? host::TCloseAction::caNone : host::TCloseAction::caFree;
        };
        form->Show();
        // The QPointer turns null once the widget is destroyed, which is how the tests tell a
        // freed screen from a hidden one.
        return QPointer<QWidget>(form->Window());
    }
    // Picks the raw request lines whose text holds the quoted method name. The result is a copy,
    // so its size can be kept and compared with a later count.
    std::vector<QByteArray> LoginsSent(const LineServer& server) const {
        std::vector<QByteArray> out;
        for (const QByteArray& line : server.lines)
            if (line.contains("\"Session.Login\"")) out.push_back(line);
        return out;
    }

    QTemporaryDir dir_;
    // Kept under its own type so tests can queue answers and read what was asked; the same object
    // is installed as the host's dialog service.
    std::shared_ptr<SignInDialogs> dialogs_ = std::make_shared<SignInDialogs>();
    std::shared_ptr<host::IDialogService> previous_;
    std::unique_ptr<host::MainWindow> window_;
};

// One row of input and the texts expected for it. An empty login means that no answer is queued
// for the sign-in window.
struct StatusCase {
    const char* name;
    QByteArray auth;
    std::string login, password, userSection;
    QString user, branch, lock;
    bool canSwitch;
};

class StatusBar : public MainWindowTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(StatusBar, SaysWhoIsSignedInTheBranchAndItsLock) {
    const StatusCase& c = GetParam();
    LineServer server(Users(c.auth));
    Settings(server, c.userSection);
    Start(c.login, c.password);
    EXPECT_EQ(Shown("lblUsuario"), c.user);
    EXPECT_EQ(Shown("lblFilial"), c.branch);
    EXPECT_EQ(Shown("lblTravaFilial"), c.lock);
    // Switching user makes sense only where the server requires a sign-in, so the action is
    // disabled in the "none" cases.
    EXPECT_EQ(Action("actTrocarUsuario")->isEnabled(), c.canSwitch);
}

// In the signed-in cases the settings contradict the session on purpose: branch 0009 against 0003
// or 0001, and the opposite lock. A label taken from the wrong source would show. The name of each
// case becomes part of the test's name, so it must be letters and digits only.
INSTANTIATE_TEST_SUITE_P(
    Cases, StatusBar,
    ::testing::Values(
        // Signed in, the session's branch and lock: the settings' say nothing.
        StatusCase{"LockedUser", "password", "ana", "senha-da-ana", "branch=0009\nlocked=false",
                   "Usuário: ana (Ana Souza)", "Filial: 0003", "Filial travada", true},
        StatusCase{"FreeUserWithoutName", "password", "carlos", "senha-do-carlos",
                   "branch=0009\nlocked=true", "Usuário: carlos", "Filial: 0001", "Filial livre",
                   true},
        // No sign-in: the settings' values, said to be theirs.
        StatusCase{"NoSignInLocked", "none", "", "", "branch=0007\nlocked=true",
                   "Sem entrada de usuário", "Filial: 0007 (da configuração)",
                   "Filial travada (da configuração)", false},
        StatusCase{"NoSignInFree", "none", "", "", "branch=0007\nlocked=false",
                   "Sem entrada de usuário", "Filial: 0007 (da configuração)",
                   "Filial livre (da configuração)", false},
        StatusCase{"NoSignInBadSettings", "none", "", "", "locked=talvez", "Sem entrada de usuário",
                   "Filial: erro na configuração", "Trava da filial: erro na configuração", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainWindowTest, ABadSettingsValueIsNamedInTheStatusBarsTooltip) {
    LineServer server(Users("none"));
    // Only locked is wrong here, so the tooltip has to name that key and the file it stands in.
    Settings(server, "branch=0001\nlocked=talvez");
    Start();
    EXPECT_TRUE(TipOf("lblTravaFilial").contains("locked"))
        << TipOf("lblTravaFilial").toStdString();
    EXPECT_TRUE(TipOf("lblTravaFilial").contains(dir_.filePath("settings.ini")));
}

TEST_F(MainWindowTest, SwitchingUserClosesTheScreensSignsOutAndSignsTheNextOneIn) {
    LineServer server(Users("password"));
    Settings(server, "login=ana");
    Start("ana", "senha-da-ana");
    // The host's own connection for reports, signed in as ana.
    host::ReportConnection().Open();
    ASSERT_TRUE(host::ReportConnection().Connected());
    QPointer<QWidget> screen = OpenScreen("Espelho do Delivery");
    // A plain MDI child that is no TForm: switching has to close these as well as the host's own
    // screens.
    QPointer<QMdiSubWindow> preview = window_->Area()->addSubWindow(new QWidget);
    preview->setAttribute(Qt::WA_DeleteOnClose);
    preview->show();
    const std::size_t anaLogins = LoginsSent(server).size();
    ASSERT_EQ(anaLogins, 2u);  // at start, and the report connection's

    dialogs_->answers.push_back({"carlos", "senha-do-carlos"});
    // While the window asks, nobody is signed in and the bar says so.
    QString whileAsked;
    // Starts as true so that the check below fails if onAsk never runs.
    bool branchShownWhileAsked = true;
    // Set after Start, so it sees only the second sign-in window, the one shown by the switch.
    dialogs_->onAsk = [&] {
        whileAsked = Shown("lblUsuario");
        branchShownWhileAsked = window_->findChild<QLabel*>("lblFilial")->isVisible();
        EXPECT_FALSE(host::signedIn());
    };
    Action("actTrocarUsuario")->trigger();
    // Runs the event loop until the bar names carlos, as the switch need not be complete when
    // trigger() returns; after 5 seconds it gives up.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Shown("lblUsuario") == "Usuário: carlos"; }, 5000));
    EXPECT_EQ(whileAsked, "Trocando de usuário...");
    EXPECT_FALSE(branchShownWhileAsked);
    EXPECT_TRUE(window_->findChild<QLabel*>("lblFilial")->isVisible());
    EXPECT_TRUE(screen.isNull()) << "the screen was not freed";
    EXPECT_TRUE(preview.isNull()) << "the preview was not closed";
    EXPECT_TRUE(window_->Area()->subWindowList().isEmpty());
    // Left open, it would still be signed in as ana and her rights would serve carlos's reports.
    EXPECT_FALSE(host::ReportConnection().Connected());
    EXPECT_EQ(host::TSession::Instance().User().Branch, "0001");
    EXPECT_EQ(Shown("lblTravaFilial"), "Filial livre");
    // The window asked again, filled in as at start.
    ASSERT_EQ(dialogs_->asked.size(), 2u);
    // The login offered comes from login=ana in the settings, even though carlos is the one who
    // then signs in.
    EXPECT_EQ(dialogs_->asked[1].Login, "ana");
    // Nothing went to the server with ana's password after she signed out: the next connection
    // signs in as carlos.
    host::ReportConnection().Open();
    const std::vector<QByteArray> logins = LoginsSent(server);
    // Two more than before: carlos's sign-in at the window and the report connection just opened,
    // 4 in all. The loop checks entries 2 and 3.
    ASSERT_EQ(logins.size(), anaLogins + 2);
    for (std::size_t i = anaLogins; i < logins.size(); ++i) {
        EXPECT_FALSE(logins[i].contains("senha-da-ana")) << logins[i].toStdString();
        EXPECT_TRUE(logins[i].contains("carlos")) << logins[i].toStdString();
    }
}

TEST_F(MainWindowTest, AScreenThatWillNotCloseKeepsTheUserSignedIn) {
    LineServer server(Users("password"));
    Settings(server, "");
    Start("ana", "senha-da-ana");
    QPointer<QWidget> screen = OpenScreen("Tela teimosa", true);
    // This answer should stay unused. If the switch went on regardless, carlos would be signed in
    // and the checks below would fail.
    dialogs_->answers.push_back({"carlos", "senha-do-carlos"});
    Action("actTrocarUsuario")->trigger();
    // Gives any postponed step time to run; checking at once could pass merely because nothing had
    // happened yet.
    QTest::qWait(50);
    EXPECT_FALSE(screen.isNull());
    EXPECT_EQ(dialogs_->asked.size(), 1u) << "the sign-in window was shown again";
    EXPECT_EQ(host::TSession::Instance().User().Login, "ana");
    EXPECT_EQ(Shown("lblUsuario"), "Usuário: ana (Ana Souza)");
    ASSERT_EQ(dialogs_->shown.size(), 1u);
    EXPECT_EQ(dialogs_->shown[0].kind, "information");
    // The message has to name the screen by its caption, so the user knows which one to deal with.
    EXPECT_NE(dialogs_->shown[0].text.find("\"Tela teimosa\" não foi fechada"), std::string::npos)
        << dialogs_->shown[0].text;
    // The screen refuses to close, so it is deleted directly. value(0) gives null for an empty
    // list, and deleting null does nothing.
    delete host::TForm::MdiArea()->subWindowList().value(0);
}

// Cancelling the window ends the host as at start: the event loop ends with the not-signed-in
// code, and nobody stays signed in.
TEST_F(MainWindowTest, CancellingTheSignInAfterSigningOutEndsTheHost) {
    LineServer server(Users("password"));
    Settings(server, "");
    Start("ana", "senha-da-ana");
    // No answer is queued after the one Start used, so the window that now asks is cancelled.
    Action("actTrocarUsuario")->trigger();
    // Ends the loop with -1 if the host does not end it, so a failure shows as a wrong code rather
    // than a hang.
    QTimer::singleShot(5000, qApp, [] { QCoreApplication::exit(-1); });
    EXPECT_EQ(QCoreApplication::exec(), host::kExitNotSignedIn);
    EXPECT_FALSE(host::signedIn());
    EXPECT_EQ(Shown("lblUsuario"), "Sem entrada de usuário");
}

struct AboutCase {
    const char* name;
    bool tls;
    const char* link;
};

class About : public MainWindowTest, public ::testing::WithParamInterface<AboutCase> {};

TEST_P(About, TellsTheVersionsTheServerAndWhetherTheLinkIsEncrypted) {
    LineServer server(Users("password"));
    Settings(server, "");
    // The version is invented so that it can only come from these facts. Tls likewise changes just
    // the text: both cases use the same kind of server.
    host::THostFacts facts;
    facts.Version = "9.8.7";
    facts.Tls = GetParam().tls;
    Start("ana", "senha-da-ana", facts);
    Action("actSobre")->trigger();
    ASSERT_EQ(dialogs_->shown.size(), 1u);
    const std::string& text = dialogs_->shown[0].text;
    EXPECT_EQ(dialogs_->shown[0].kind, "information");
    // Each part is searched for separately, so their order and the text between them are free. The
    // port is the one the server got for this run.
    for (const std::string& part :
         {std::string("Versão: 9.8.7"), "Qt: " + std::string(qVersion()),
          "Servidor de aplicação: 127.0.0.1:" + std::to_string(server.Port()),
          std::string("Conexão com o servidor: ") + GetParam().link})
        EXPECT_NE(text.find(part), std::string::npos) << part << "\nin:\n" << text;
}

// Neither link text contains the other, so a case cannot pass with the wording meant for the other
// one.
INSTANTIATE_TEST_SUITE_P(Cases, About,
                         ::testing::Values(AboutCase{"Plain", false, "sem criptografia"},
                                           AboutCase{"Tls", true, "criptografada (TLS)"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

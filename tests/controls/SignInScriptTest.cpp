// The script's signin line answering the host's sign-in window, against a line server that
// requires sign-in (or not), through the same start-up sign-in as delivery-host's.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <sstream>
#include <string>

#include "LineServer.h"
#include "host/app/SignIn.h"
#include "host/automation/ScriptRunner.h"
#include "host/net/Session.h"
#include "host/runtime/Settings.h"

using testsupport::ClosedPort;
using testsupport::LineServer;

namespace {

// Session.Info answers auth; Session.Login takes ana/certa.
LineServer::Handler Session(const QByteArray& auth) {
    // The handler runs after this function has returned, so it holds its own copy of auth. Login
    // and password are read by position, 0 and 1. A wrong pair, like an unknown method, gets the
    // refusal.
    return [auth](QTcpSocket* peer, const QJsonObject& req) {
        const QString method = req.value("method").toString();
        const QJsonArray params = req.value("params").toArray();
        if (method == "Session.Info")
            LineServer::Send(peer, LineServer::Result(req, R"({"auth":")" + auth + R"("})"));
        else if (method == "Session.Login" && params.at(0).toString() == "ana" &&
                 params.at(1).toString() == "certa")
            LineServer::Send(peer, LineServer::Result(req, R"({"login":"ana","name":"Ana Souza",)"
                                                           R"("branch":"0003","locked":true})"));
        else
            LineServer::Send(peer, LineServer::Error(req, -32010, "Usuário ou senha inválidos."));
    };
}

// A script with the kind of server it meets, and the exit code and complete output it must end
// with.
struct Case {
    const char* name;
    const char* auth;  // empty: nothing listens
    const char* script;
    int exit;
    std::string output;
};

// The lines expected from a sign-in as ana. The refused one quotes the text of the error that the
// server above sends, so the two have to change together.
const std::string kOk = "signin \"ana\" ok\n";
const std::string kRefused = "signin \"ana\" refused \"Usuário ou senha inválidos.\"\n";
// Its presence shows that the script went on past the sign-in to its next line.
const std::string kCursor = "Screen.Cursor = \"0\"\n";

std::string ScriptError(int line, const std::string& why) {
    return "script error at line " + std::to_string(line) + ": " + why + "\n";
}

// Expected when the first command is something else, and also when the script has no command at
// all.
const std::string kMustBegin =
    "the server requires sign-in: the script must begin with signin LOGIN PASSWORD";
const std::string kNextMustBe =
    "the sign-in was refused: the next line must be signin LOGIN PASSWORD";

// Gives each case a settings file that leads to its own server. Both the settings path and the
// session outlive a test, so TearDown resets them.
class SignInScript : public ::testing::TestWithParam<Case> {
  protected:
    void TearDown() override {
        // The session is shared by the process; without this a case that signed in would leave its
        // login to the next one.
        host::TSession::Instance().Forget();
        host::TSettings::SetFile(previous_);
    }
    // Writes a complete settings file, as the port is known only once the server is up.
    void Settings(int port) {
        const QString path = dir_.filePath("desk.ini");
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(("[user]\nbranch=0002\nlocked=false\n[server]\nhost=127.0.0.1\nport=" +
                 std::to_string(port) + "\n")
                    .c_str());
        // Closing writes out what is still buffered, so the host reads the whole file.
        f.close();
        // Kept before SetFile replaces it, for TearDown to put back.
        previous_ = host::TSettings::File();
        host::TSettings::SetFile(path.toStdString());
    }
    QTemporaryDir dir_;
    std::string previous_;
};

}  // namespace

// Runs the script against the case's server and compares everything printed, so an extra line
// fails as much as a missing one.
TEST_P(SignInScript, PrintsWhatTheSignInDidAndEndsAsItShould) {
    const Case& c = GetParam();
    std::unique_ptr<LineServer> server;
    // An empty auth starts no server, and the settings then name a port on which nothing answers.
    if (*c.auth) server = std::make_unique<LineServer>(Session(c.auth));
    const int port = server ? server->Port() : ClosedPort();
    Settings(port);
    std::ostringstream out;
    int code;
    {
        // The block ends the runner before the output is read.
        host::TScriptRunner::Hooks hooks;
        hooks.signIn = host::SignInForScript;
        host::TScriptRunner runner(out, hooks);
        runner.EnableTrace();
        code = runner.Run(c.script);
    }
    std::string printed = out.str();
    // The port differs from run to run, so ":" and its number become ":PORT", as the expected text
    // has it. The replacement no longer contains the number, so the loop comes to an end.
    for (const std::string at = ":" + std::to_string(port); printed.find(at) != std::string::npos;)
        printed.replace(printed.find(at), at.size(), ":PORT");
    EXPECT_EQ(code, c.exit);
    EXPECT_EQ(printed, c.output);
    // The right password must not show up in the output, whether it was accepted, refused or not
    // sent.
    EXPECT_EQ(printed.find("certa"), std::string::npos);
}

// A mistake in the script ends with 2, while a server that cannot be reached ends with
// host::kExitNotSignedIn if the script wants to sign in. A script without a signin line runs to
// the end with 0 even when nothing listens. After a sign-in that worked, a second signin line is
// an error, unlike after a refusal.
INSTANTIATE_TEST_SUITE_P(
    Cases, SignInScript,
    ::testing::Values(
        Case{"RightPassword", "password", "signin ana certa\nprint Screen.Cursor\n", 0,
             kOk + kCursor},
        Case{"WrongThenRight", "password",
             "# the first try is wrong\nsignin ana errada\nsignin ana certa\n", 0, kRefused + kOk},
        Case{"NoSignInLine", "password", "# a comment\nprint Screen.Cursor\n", 2,
             ScriptError(2, kMustBegin)},
        Case{"EmptyScript", "password", "", 2, ScriptError(1, kMustBegin)},
        Case{"RefusedThenOtherLine", "password", "signin ana errada\nprint Screen.Cursor\n", 2,
             kRefused + ScriptError(2, kNextMustBe)},
        Case{"RefusedAtTheEnd", "password", "signin ana errada\n", 2,
             kRefused + ScriptError(1, kNextMustBe)},
        Case{"WrongArguments", "password", "signin ana\n", 2,
             ScriptError(1, "signin takes 2 arguments")},
        Case{"SignInLater", "password", "signin ana certa\nsignin ana certa\n", 2,
             kOk + ScriptError(2,
                               "signin answers the sign-in window when the host starts: it "
                               "may only begin the script")},
        Case{"ServerWithoutSignIn", "none", "signin ana certa\n", 2,
             ScriptError(1,
                         "the server requires no sign-in (it serves with --auth none): "
                         "remove the signin line")},
        Case{"ServerWithoutSignInNoLine", "none", "print Screen.Cursor\n", 0, kCursor},
        Case{"NothingListensAndTheScriptSignsIn", "", "signin ana certa\n", host::kExitNotSignedIn,
             "message error \"Não foi possível conectar ao servidor de aplicação "
             "127.0.0.1:PORT: conexão recusada (nada atende nesse endereço e porta). Verifique "
             "se o servidor está no ar e tente novamente.\"\n"},
        Case{"NothingListensAndTheScriptDoesNot", "", "print Screen.Cursor\n", 0, kCursor}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// TNetConnection against a tiny JSON-RPC line server in the test (a QTcpServer on 127.0.0.1:0,
// served by the same event loop as the connection's waits).
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <any>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "LineServer.h"
#include "host/net/JsonRpc.h"
#include "host/net/NetConnection.h"
#include "host/runtime/ClassRegistry.h"
#include "host/runtime/Exceptions.h"
#include "host/runtime/Guard.h"
#include "host/runtime/Trace.h"

using namespace host;
using testsupport::ClosedPort;
using testsupport::LineServer;

namespace {

// A complete result with one row, used wherever a test needs a good answer. The row has three
// texts for three fields, as a row must match its field list in length.
const QByteArray kOneAirline =
    R"({"fields":[{"name":"SGCIA","type":"string","size":5},{"name":"NMCIA","type":"string","size":50},)"
    R"({"name":"CDCIA","type":"string","size":4}],"rows":[["AB","Aerolinhas Brasil","0001"]]})";

// The four parameters most calls here send: two texts and two day numbers. 46327 is 2026-11-01,
// and 46356, 29 days later, is 2026-11-30, which is how the trace tests expect them printed.
std::vector<TVariant> CompanhiaArgs() {
    return {std::string("AB"), std::string("0001"), TDateValue{46327}, TDateValue{46356}};
}

// Shared set-up for the connection tests. The connections that Make returns point back at this
// fixture through BeforeConnect, so they must not outlive it; each test keeps its connection in a
// local, which goes away before the fixture does.
class NetTest : public ::testing::Test {
  protected:
    // Sockets and timers need a running application object for their events, so it has to exist
    // before the first test of the suite.
    static void SetUpTestSuite() { testsupport::EnsureCoreApplication(); }
    void TearDown() override {
        // The trace sink and the exception handler are set for the whole process, and the lambdas
        // given to them hold this fixture or locals of a test. They are cleared here so that a
        // later test cannot call into objects that are gone.
        SetTraceSink({});
        SetExceptionHandler({});
    }

    // A connection as the screen sets it up: its BeforeConnect reads host and port anew.
    std::unique_ptr<TNetConnection> Make(int port) {
        // Only the first port to use. Since the handler reads port_ at each connect, a test can
        // assign port_ afterwards and send the next connect elsewhere.
        port_ = port;
        auto c = std::make_unique<TNetConnection>(nullptr);
        c->SetName("netEspDelivery");
        c->ServerName = "Ate01300.rdmEspDelivery";
        // A failed Open then raises in the test itself instead of going to the exception handler;
        // the tests of the other mode turn this off.
        c->ThrowException = true;
        c->BeforeConnect = [this](TObject* sender) {
            // Counting here tells a real attempt to connect from an Open or Call that found the
            // connection open.
            ++beforeConnect_;
            // The handler is given a plain TObject, so the cast also checks that the sender is the
            // connection and not some other object.
            auto* self = dynamic_cast<TNetConnection*>(sender);
            ASSERT_NE(self, nullptr);
            self->SetHost(host_);
            self->SetPort(port_);
        };
        return c;
    }

    // Lines are recorded from this call on. A test that opens the connection first therefore sees
    // no "connect" line for that Open, while one that captures first does.
    void CaptureTrace() {
        SetTraceSink([this](const std::string& line) { trace_.push_back(line); });
    }

    // What the next BeforeConnect will hand to the connection; changing it leaves a connection
    // that is already open as it is.
    std::string host_ = "127.0.0.1";
    int port_ = 0;
    int beforeConnect_ = 0;
    std::vector<std::string> trace_;
};

// The host:port text as error messages and trace lines show it. It assumes host_ was left at its
// default.
std::string Where(int port) {
    return "127.0.0.1:" + std::to_string(port);
}

}  // namespace

// One reply holds a value of each field type plus nulls, so both the decoding of the types and the
// request that went out are checked on a single exchange.
TEST_F(NetTest, GoodPacketIsDecodedWithTypesNullsTextAndDates) {
    LineServer server([](QTcpSocket* peer, const QJsonObject& req) {
        LineServer::Send(
            peer,
            LineServer::Result(
                req,
                R"({"fields":[{"name":"NRDELIVERY","type":"string","size":40},)"
                R"({"name":"DTEMISDEL","type":"datetime"},{"name":"QTITENS","type":"integer"},)"
                R"({"name":"VLTOTAL","type":"float"},{"name":"FLATIVO","type":"boolean"},)"
                R"({"name":"NMCIA","type":"string","size":50}],)"
                R"("rows":[["D-001",46327.5,12,1234.5,true,"Aviação São João"],)"
                R"(["D-002",null,null,null,false,null]]})"));
    });
    auto c = Make(server.Port());
    c->Open();
    ASSERT_TRUE(c->Connected());
    // The last date has a fraction, 46356.75 or six in the evening, to show that the time of day
    // goes out with the date. The empty text must travel as an empty text and not as null.
    const TServerReply r =
        c->AppServer().Call("GetDelivery", {std::string("AB"), std::string("0001"), std::string(""),
                                            TDateValue{46327}, TDateValue{46356.75}});
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.packet.fields.size(), 6u);
    EXPECT_EQ(r.packet.fields[0].name, "NRDELIVERY");
    EXPECT_EQ(r.packet.fields[0].type, TFieldType::ftString);
    EXPECT_EQ(r.packet.fields[0].size, 40);
    EXPECT_EQ(r.packet.fields[1].type, TFieldType::ftDateTime);
    EXPECT_EQ(r.packet.fields[2].type, TFieldType::ftInteger);
    EXPECT_EQ(r.packet.fields[3].type, TFieldType::ftFloat);
    EXPECT_EQ(r.packet.fields[4].type, TFieldType::ftBoolean);
    ASSERT_EQ(r.packet.rows.size(), 2u);
    const auto& row = r.packet.rows[0];
    EXPECT_EQ(std::get<std::string>(row[0]), "D-001");
    // 46327.5 is noon of 2026-11-01; the comparison is exact because a half has an exact binary
    // form.
    EXPECT_EQ(std::get<TDateValue>(row[1]).value, 46327.5);
    EXPECT_EQ(std::get<std::int64_t>(row[2]), 12);
    EXPECT_EQ(std::get<double>(row[3]), 1234.5);
    EXPECT_EQ(std::get<bool>(row[4]), true);
    EXPECT_EQ(std::get<std::string>(row[5]), "Aviação São João");
    // A null becomes the empty alternative of the variant whatever the field's type: here a
    // datetime and, below, a string. It is not turned into zero or an empty text.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(r.packet.rows[1][1]));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(r.packet.rows[1][5]));

    // What went on the wire: one line, the module's name before the method, dates as numbers.
    ASSERT_EQ(server.lines.size(), 1u);
    // The request is parsed again rather than compared as text, so the order of its keys does not
    // matter. Only params is compared as text, since there the order and the form of the numbers
    // count.
    const QJsonObject req = QJsonDocument::fromJson(server.lines[0]).object();
    EXPECT_EQ(req.value("jsonrpc").toString(), "2.0");
    EXPECT_EQ(req.value("method").toString(), "Ate01300.rdmEspDelivery.GetDelivery");
    EXPECT_TRUE(req.value("id").isDouble());
    EXPECT_EQ(QJsonDocument(req.value("params").toArray()).toJson(QJsonDocument::Compact),
              R"(["AB","0001","",46327,46356.75])");
    // Open raised the event once and the call on the open connection did not raise it again.
    EXPECT_EQ(beforeConnect_, 1);
}

// An error reported by the server is an answer, not a lost connection: Call returns it with ok
// false, code and message untouched, and raises nothing.
TEST_F(NetTest, ErrorReplyIsPassedThroughAndTheConnectionStays) {
    LineServer server([](QTcpSocket* peer, const QJsonObject& req) {
        LineServer::Send(peer, LineServer::Error(req, -32601, "Método desconhecido: Foo"));
    });
    auto c = Make(server.Port());
    c->Open();
    const TServerReply r = c->AppServer().Call("Foo", {});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.errorCode, -32601);
    EXPECT_EQ(r.errorMessage, "Método desconhecido: Foo");
    EXPECT_TRUE(c->Connected());
    // Still the connection made by Open, so the error caused no reconnect.
    EXPECT_EQ(server.connections, 1);
}

TEST_F(NetTest, CallOnAClosedConnectionConnectsWithTheAddressOfANewBeforeConnect) {
    auto reply = [](QTcpSocket* peer, const QJsonObject& req) {
        LineServer::Send(peer, LineServer::Result(req, kOneAirline));
    };
    // Two servers with the same answer, so only their counters tell which one was reached.
    LineServer first(reply), second(reply);
    auto c = Make(first.Port());
    c->Open();
    EXPECT_EQ(beforeConnect_, 1);
    c->Close();
    EXPECT_FALSE(c->Connected());

    // Changed while closed, so the old port is still in the connection itself. The call succeeds
    // on the second server only if BeforeConnect runs again before the address is used.
    port_ = second.Port();  // the settings changed meanwhile
    const TServerReply r = c->AppServer().Call("GetCompanhia", CompanhiaArgs());
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(beforeConnect_, 2);
    EXPECT_EQ(c->Port(), second.Port());
    EXPECT_EQ(second.lines.size(), 1u);
    // The first server was connected to by Open but got no request.
    EXPECT_EQ(first.lines.size(), 0u);

    // Connected: a further call neither raises BeforeConnect nor reconnects.
    c->AppServer().Call("GetCompanhia", CompanhiaArgs());
    EXPECT_EQ(beforeConnect_, 2);
    EXPECT_EQ(second.connections, 1);
}

// SetConnected(true) and Open are the same request, and both leave an open connection alone: three
// of them give one BeforeConnect.
TEST_F(NetTest, OpenWhenConnectedDoesNothing) {
    LineServer server(nullptr);
    auto c = Make(server.Port());
    c->SetConnected(true);
    c->SetConnected(true);
    c->Open();
    EXPECT_EQ(beforeConnect_, 1);
    EXPECT_TRUE(c->Connected());
    c->SetConnected(false);
    EXPECT_FALSE(c->Connected());
    c->Close();  // closed already: nothing
}

// The whole message is compared because it is shown to the user: it has to name the address, the
// cause and what to do next.
TEST_F(NetTest, RefusedConnectionRaisesNamingHostAndPort) {
    const int port = ClosedPort();
    auto c = Make(port);
    try {
        c->Open();
        FAIL() << "no exception";
    } catch (const ESocketError& e) {
        EXPECT_EQ(e.Message(), "Não foi possível conectar ao servidor de aplicação " + Where(port) +
                                   ": conexão recusada (nada atende nesse endereço e porta). "
                                   "Verifique se o servidor está no ar e "
                                   "tente novamente.");
    }
    EXPECT_FALSE(c->Connected());
    // The event is raised before the address is tried, so a refused attempt counts too.
    EXPECT_EQ(beforeConnect_, 1);
    // A call connects first, so it raises the same way, again after BeforeConnect.
    EXPECT_THROW(c->AppServer().Call("GetCompanhia", CompanhiaArgs()), ESocketError);
    EXPECT_EQ(beforeConnect_, 2);
}

// With an empty host and port 0 there is nothing to connect to, so the message names the settings
// section to fill in instead of a network failure.
TEST_F(NetTest, MissingAddressRaisesPointingAtTheSettings) {
    host_ = "";
    auto c = Make(0);
    try {
        c->Open();
        FAIL() << "no exception";
    } catch (const ESocketError& e) {
        EXPECT_NE(e.Message().find("[server]"), std::string::npos) << e.Message();
    }
}

TEST_F(NetTest, ThrowExceptionFalseHandsAFailedOpenToTheExceptionHandler) {
    std::vector<std::string> handled;
    // The handler gets the exception as a pointer without a visible type. Rethrowing it inside a
    // try is the way to learn the type, so an exception of another kind is noted as "other" and
    // fails the checks below.
    SetExceptionHandler([&handled](std::exception_ptr e) {
        try {
            std::rethrow_exception(e);
        } catch (const ESocketError& ex) {
            handled.push_back("ESocketError: " + ex.Message());
        } catch (...) {
            handled.push_back("other");
        }
    });
    const int port = ClosedPort();
    auto c = Make(port);
    c->ThrowException = false;
    EXPECT_NO_THROW(c->Open());
    EXPECT_NO_THROW(c->SetConnected(true));
    EXPECT_FALSE(c->Connected());
    // One for Open and one for SetConnected(true): each failed attempt is handed over once.
    ASSERT_EQ(handled.size(), 2u);
    EXPECT_NE(handled[0].find("ESocketError: "), std::string::npos);
    EXPECT_NE(
        handled[0].find(Where(port) + ": conexão recusada (nada atende nesse endereço e porta)"),
        std::string::npos)
        << handled[0];
    // Calls raise whatever ThrowException says: a handler must stop when its call fails.
    EXPECT_THROW(c->AppServer().Call("GetCompanhia", CompanhiaArgs()), ESocketError);
    // The failed call was raised to its caller and not reported to the handler as well, so the
    // count stays at two.
    EXPECT_EQ(handled.size(), 2u);
}

// ThrowException governs failures of the connection itself. What the event handler throws keeps
// its own type and reaches the caller of Open even when ThrowException is false, and the exception
// handler does not see it.
TEST_F(NetTest, AnExceptionFromBeforeConnectPassesOnUnchanged) {
    std::vector<std::string> handled;
    SetExceptionHandler([&handled](std::exception_ptr) { handled.push_back("handled"); });
    auto c = Make(ClosedPort());
    c->ThrowException = false;
    c->BeforeConnect = [](TObject*) { throw ESettingsError("configuração ruim"); };
    EXPECT_THROW(c->Open(), ESettingsError);
    EXPECT_TRUE(handled.empty());
}

// ---- A read lost before its reply is sent once more --------------------------------------

namespace {

// What the server does with a request: answers it, closes the connection having read it, resets
// it (as a killed process holding unread bytes does), sends part of the reply and closes, or
// never answers.
enum class Act { Answer, Close, Reset, PartThenClose, Silent };

// One way of losing a connection and what must come of it. The two outcomes exclude each other:
// with ok true shown is not looked at, and with ok false the call must raise an ESocketError that
// holds it.
struct LostCase {
    const char* name;
    const char* module;  // the connection's ServerName
    const char* method;
    std::vector<Act> acts;  // for the requests in the order they come; Answer after the last
    bool ok;                // whether the call returns
    int requests;           // how many the server read
    const char* shown;      // the failure's message holds this (with WHERE for host:port)
    std::vector<std::string> trace;  // WHERE for host:port, CALL for the call's trace text
};

// NetTest is a plain fixture, so the parameter is mixed in here; the tests written with TEST_F
// keep using NetTest without one.
class NetLost : public NetTest, public ::testing::WithParamInterface<LostCase> {};

// Drops the connection so that the client sees a reset instead of an orderly end of stream.
void Reset(QTcpSocket* peer) {
    const linger now{1, 0};  // closing with a zero linger sends a reset
    ::setsockopt(static_cast<int>(peer->socketDescriptor()), SOL_SOCKET, SO_LINGER, &now,
                 sizeof now);
    // Must come after the option is set: abort closes the descriptor, and the linger setting
    // decides how that close is done.
    peer->abort();
}

std::string Expand(std::string text, const std::string& where, const std::string& call) {
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"WHERE", where},
                                     std::pair<std::string, std::string>{"CALL", call}})
        for (std::size_t at; (at = text.find(key)) != std::string::npos;)
            text.replace(at, key.size(), value);
    return text;
}

}  // namespace

TEST_P(NetLost, AReadIsSentOnceMoreOnANewConnectionOnlyWhenNothingOfItsReplyCame) {
    const LostCase& p = GetParam();
    // Declared before the server, whose handler counts in it, so it outlives the server.
    int requests = 0;
    LineServer server([&](QTcpSocket* peer, const QJsonObject& req) {
        // The index of this request, from 0: the first request takes acts[0], and the first one
        // past the end of the list is answered normally.
        const std::size_t n = static_cast<std::size_t>(requests++);
        const QByteArray reply = LineServer::Result(req, kOneAirline);
        switch (n < p.acts.size() ? p.acts[n] : Act::Answer) {
            case Act::Answer:
                LineServer::Send(peer, reply);
                break;
            case Act::Close:
                // The request has been read in full and nothing was sent back, so the client sees
                // the stream end without a byte of the reply.
                peer->disconnectFromHost();
                break;
            case Act::Reset:
                Reset(peer);
                break;
            case Act::PartThenClose:
                // Half the reply arrives before the close. The client then knows that the server
                // had begun to answer, and this is what rules out sending the request again.
                LineServer::Send(peer, reply.left(reply.size() / 2));
                peer->disconnectFromHost();
                break;
            case Act::Silent:
                break;
        }
    });
    auto c = Make(server.Port());
    c->ServerName = p.module;
    // Only the case that waits for the time-out gets a short one, and its expected message names
    // these 300 ms. The other cases get ten seconds, so that a slow machine does not turn a lost
    // connection into a time-out.
    c->SetTimeoutMs(p.acts.size() == 1 && p.acts[0] == Act::Silent ? 300 : 10000);
    // Opened before the trace is captured, so the expected lines begin with the loss of this
    // connection.
    c->Open();
    CaptureTrace();
    const std::string where = Where(server.Port());
    try {
        const TServerReply r = c->AppServer().Call(p.method, CompanhiaArgs());
        EXPECT_TRUE(p.ok) << "the call returned";
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.packet.rows.size(), 1u);
        EXPECT_TRUE(c->Connected());
    } catch (const ESocketError& e) {
        EXPECT_FALSE(p.ok) << e.Message();
        // The expected text is only a part of the message, which leaves room for a cause worded by
        // the system, as after a reset. It never holds CALL, hence the empty third argument.
        EXPECT_NE(e.Message().find(Expand(p.shown, where, "")), std::string::npos) << e.Message();
        EXPECT_FALSE(c->Connected());
    }
    EXPECT_EQ(requests, p.requests);
    // One connection for each request: the first was made by Open, and a retry must come on a new
    // one. Equal counts also show that no further connection was tried after the last request.
    EXPECT_EQ(server.connections, p.requests);
    // Every case sends the same arguments, so only the method's name varies. Whole day numbers are
    // printed as dates without a time.
    const std::string call =
        std::string("call ") + p.method + R"(("AB", "0001", 2026-11-01, 2026-11-30))";
    std::vector<std::string> expected;
    for (const std::string& line : p.trace) expected.push_back(Expand(line, where, call));
    EXPECT_EQ(trace_, expected);
}

// A case's acts, requests and trace have to agree. In LostTwiceIsShown the first request is
// closed, giving "disconnect", "retry" and "connect"; the second is reset, giving "disconnect" and
// "failed". That makes two requests and no third try. The trace of a call comes last because its
// line carries the outcome.
INSTANTIATE_TEST_SUITE_P(
    Calls, NetLost,
    ::testing::Values(
        LostCase{"ClosedOnceHavingReadTheRequest",
                 "Ate01300.rdmEspDelivery",
                 "GetCompanhia",
                 {Act::Close},
                 true,
                 2,
                 "",
                 {"disconnect", "retry GetCompanhia", "connect WHERE", "CALL -> 1 rows"}},
        LostCase{"ResetOnce",
                 "Ate01300.rdmEspDelivery",
                 "GetDelivery",
                 {Act::Reset},
                 true,
                 2,
                 "",
                 {"disconnect", "retry GetDelivery", "connect WHERE", "CALL -> 1 rows"}},
        LostCase{"ReportRows",
                 "Report",
                 "GetRows",
                 {Act::Close},
                 true,
                 2,
                 "",
                 {"disconnect", "retry GetRows", "connect WHERE", "CALL -> 1 rows"}},
        LostCase{"ReportLookup",
                 "Report",
                 "GetLookup",
                 {Act::Reset},
                 true,
                 2,
                 "",
                 {"disconnect", "retry GetLookup", "connect WHERE", "CALL -> 1 rows"}},
        LostCase{"ReportOpenRows",
                 "Report",
                 "OpenRows",
                 {Act::Close},
                 true,
                 2,
                 "",
                 {"disconnect", "retry OpenRows", "connect WHERE", "CALL -> 1 rows"}},
        // The next page belongs to the connection that opened the result: never sent again.
        LostCase{"ReportNextRowsIsShown",
                 "Report",
                 "NextRows",
                 {Act::Close},
                 false,
                 1,
                 "foi perdida durante a chamada de NextRows",
                 {"disconnect", "CALL -> failed"}},
        LostCase{
            "LostTwiceIsShown",
            "Ate01300.rdmEspDelivery",
            "GetCompanhia",
            {Act::Close, Act::Reset},
            false,
            2,
            "A conexão com o servidor de aplicação WHERE foi perdida durante a chamada de "
            "GetCompanhia: ",
            {"disconnect", "retry GetCompanhia", "connect WHERE", "disconnect", "CALL -> failed"}},
        LostCase{"CutMidReplyIsShown",
                 "Ate01300.rdmEspDelivery",
                 "GetCompanhia",
                 {Act::PartThenClose},
                 false,
                 1,
                 "A conexão com o servidor de aplicação WHERE foi perdida durante a chamada de "
                 "GetCompanhia: o servidor fechou a conexão.",
                 {"disconnect", "CALL -> failed"}},
        LostCase{"ATimeOutIsShown",
                 "Ate01300.rdmEspDelivery",
                 "GetCompanhia",
                 {Act::Silent},
                 false,
                 1,
                 "O servidor de aplicação WHERE não respondeu à chamada de GetCompanhia em 300 ms.",
                 {"disconnect", "CALL -> failed"}},
        // Of the module's methods only the reads are sent twice; nor is the same name on
        // another module a read.
        LostCase{"AnotherMethodIsShown",
                 "Ate01300.rdmEspDelivery",
                 "GravaDelivery",
                 {Act::Close},
                 false,
                 1,
                 "foi perdida durante a chamada de GravaDelivery",
                 {"disconnect", "CALL -> failed"}},
        LostCase{"AReadsNameOnAnotherModuleIsShown",
                 "Report",
                 "GetCompanhia",
                 {Act::Close},
                 false,
                 1,
                 "foi perdida durante a chamada de GetCompanhia",
                 {"disconnect", "CALL -> failed"}}),
    [](const ::testing::TestParamInfo<LostCase>& info) { return std::string(info.param.name); });

// The loss allows a retry, but the retry cannot connect. The user must then be told about the call
// that was lost, and not about the refused second connect that followed from it.
TEST_F(NetTest, AReadLostWhenNothingListensAnyMoreShowsTheLostCall) {
    // The handler needs the server it is passed to, which does not exist yet while the lambda is
    // made. It goes through this pointer, set before the first request can arrive.
    LineServer* listening = nullptr;
    LineServer server([&listening](QTcpSocket* peer, const QJsonObject&) {
        // Stops listening before it drops the peer; the other way round, the retry might still
        // find the port open.
        listening->StopListening();  // the server went away for good
        peer->disconnectFromHost();
    });
    listening = &server;
    const std::string where = Where(server.Port());
    auto c = Make(server.Port());
    c->Open();
    CaptureTrace();
    try {
        c->AppServer().Call("GetCompanhia", CompanhiaArgs());
        FAIL() << "no exception";
    } catch (const ESocketError& e) {
        EXPECT_EQ(e.Message(), "A conexão com o servidor de aplicação " + where +
                                   " foi perdida durante a chamada de GetCompanhia: o servidor "
                                   "fechou a conexão. Tente novamente; se o problema continuar, "
                                   "verifique se o servidor está no ar.");
    }
    // The connect line is written for the attempt, even though it is refused, and no second
    // "disconnect" follows because that connection was never made.
    EXPECT_EQ(trace_, (std::vector<std::string>{
                          "disconnect", "retry GetCompanhia", "connect " + where,
                          R"(call GetCompanhia("AB", "0001", 2026-11-01, 2026-11-30) -> failed)"}));
    EXPECT_EQ(beforeConnect_, 2);  // the retry connects as any call does, after BeforeConnect
    // The next call connects anew and fails as any call to a server that is not there.
    try {
        c->AppServer().Call("GetCompanhia", CompanhiaArgs());
        FAIL() << "no exception";
    } catch (const ESocketError& e) {
        EXPECT_NE(e.Message().find("Não foi possível conectar"), std::string::npos) << e.Message();
    }
}

// The loss happens between two calls. The second call has to find out before it sends, so it
// simply connects anew: the trace shows "disconnect" and "connect" but no "retry", since no
// request was lost.
TEST_F(NetTest, ServerClosingAnIdleConnectionIsNoticedByTheNextCall) {
    // Becomes null by itself if the server deletes the socket, so the check before its use means
    // something.
    QPointer<QTcpSocket> serverSide;
    LineServer server([&serverSide](QTcpSocket* peer, const QJsonObject& req) {
        serverSide = peer;
        LineServer::Send(peer, LineServer::Result(req, kOneAirline));
    });
    auto c = Make(server.Port());
    // There is no Open here: the first call connects, and its "connect" line is part of the
    // expected trace.
    CaptureTrace();
    ASSERT_TRUE(c->AppServer().Call("GetCompanhia", CompanhiaArgs()).ok);
    ASSERT_TRUE(serverSide);
    serverSide->abort();  // as a restarted server would; the client's loop does not run meanwhile
    // Gives the close time to reach the client's side of the loopback. A sleep is used rather than
    // an event loop because the loop would let the client notice at once, which is not the case
    // under test.
    QThread::msleep(20);
    EXPECT_TRUE(c->AppServer().Call("GetCompanhia", CompanhiaArgs()).ok);
    EXPECT_EQ(server.connections, 2);
    const std::string w = Where(server.Port());
    const std::string call = R"(call GetCompanhia("AB", "0001", 2026-11-01, 2026-11-30) -> 1 rows)";
    EXPECT_EQ(trace_,
              (std::vector<std::string>{"connect " + w, call, "disconnect", "connect " + w, call}));
}

TEST_F(NetTest, AServerThatNeverAnswersTimesOutAndTheConnectionCloses) {
    LineServer server(nullptr);  // accepts, reads, never answers
    auto c = Make(server.Port());
    c->SetTimeoutMs(300);
    c->Open();
    // The wait does not freeze the loop: timers (a busy animation, paints) keep running.
    int ticks = 0;
    // Stands for whatever else the screen runs on the same loop; it ticks only if the call's wait
    // keeps handling events.
    QTimer animation;
    QObject::connect(&animation, &QTimer::timeout, [&ticks] { ++ticks; });
    animation.start(20);
    QElapsedTimer clock;
    clock.start();
    try {
        c->AppServer().Call("GetCompanhia", CompanhiaArgs());
        FAIL() << "no exception";
    } catch (const ESocketError& e) {
        EXPECT_EQ(e.Message(), "O servidor de aplicação " + Where(server.Port()) +
                                   " não respondeu à chamada de GetCompanhia em 300 ms. A conexão "
                                   "foi fechada; tente novamente e, se o problema continuar, "
                                   "verifique o servidor.");
    }
    const qint64 elapsed = clock.elapsed();
    // A little under 300 to allow for the accuracy of timers. The upper bound is far below the
    // default of 30000 ms, so it shows that the short time-out was the one used.
    EXPECT_GE(elapsed, 290);
    EXPECT_LT(elapsed, 3000);
    // 300 ms at 20 ms each would give about fifteen ticks; five is enough to prove that the loop
    // ran and still passes on a busy machine.
    EXPECT_GE(ticks, 5);
    EXPECT_FALSE(c->Connected());
    // A request that timed out is not sent again, although GetCompanhia is a read: the server may
    // still be working on it.
    EXPECT_EQ(server.lines.size(), 1u);
}

// Replies are matched to the call by id. A well-formed reply with another id and a blank line are
// both passed over, and the wait goes on to the right one on the same connection.
TEST_F(NetTest, ARepliedOtherIdIsSkipped) {
    LineServer server([](QTcpSocket* peer, const QJsonObject& req) {
        QJsonObject stale = req;
        // Far from any id in use here, so it cannot match the running call.
        stale["id"] = req.value("id").toInteger() + 1000;
        LineServer::Send(peer, LineServer::Result(stale, R"({"fields":[],"rows":[]})"));
        LineServer::Send(peer, "\n");
        LineServer::Send(peer, LineServer::Result(req, kOneAirline));
    });
    auto c = Make(server.Port());
    const TServerReply r = c->AppServer().Call("GetCompanhia", CompanhiaArgs());
    ASSERT_TRUE(r.ok);
    // The stale reply had no rows, so a count of one proves that the second reply was taken.
    EXPECT_EQ(r.packet.rows.size(), 1u);
}

TEST_F(NetTest, AReplyInPiecesIsJoined) {
    LineServer server([](QTcpSocket* peer, const QJsonObject& req) {
        const QByteArray line = LineServer::Result(req, kOneAirline);
        // Cuts the line every seven bytes and sends piece k after k milliseconds: bytes 0 to 6 at
        // once, 7 to 13 after 1 ms, 14 to 20 after 2 ms. The client thus gets many partial reads
        // with no line end until the last piece. The socket is the timers' context, so they die
        // with it.
        for (qsizetype i = 0; i < line.size(); i += 7) {
            QTimer::singleShot(int(i / 7), peer,
                               [peer, part = line.mid(i, 7)] { LineServer::Send(peer, part); });
        }
    });
    auto c = Make(server.Port());
    const TServerReply r = c->AppServer().Call("GetCompanhia", CompanhiaArgs());
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(std::get<std::string>(r.packet.rows[0][1]), "Aerolinhas Brasil");
}

// While a call waits, the event loop runs and can start another call on the same connection. That
// second call must be refused without disturbing the first.
TEST_F(NetTest, OneCallAtATime) {
    LineServer server([](QTcpSocket* peer, const QJsonObject& req) {
        const QByteArray reply = LineServer::Result(req, kOneAirline);
        // The reply is held for 150 ms so that the nested call at 30 ms falls inside the wait.
        QTimer::singleShot(150, peer, [peer, reply] { LineServer::Send(peer, reply); });
    });
    auto c = Make(server.Port());
    c->Open();
    std::string nested;
    QTimer::singleShot(30, [&] {
        // Runs from within the outer call's event loop, through which an exception must not
        // travel; it is caught here and its text checked afterwards.
        try {
            c->AppServer().Call("GetCompanhia", CompanhiaArgs());
            nested = "returned";
        } catch (const ESocketError& e) {
            nested = e.Message();
        }
    });
    const TServerReply r = c->AppServer().Call("GetCompanhia", CompanhiaArgs());
    EXPECT_TRUE(r.ok);
    EXPECT_NE(nested.find("em andamento"), std::string::npos) << nested;
    // The refused call sent nothing, and the outer one was not sent again.
    EXPECT_EQ(server.lines.size(), 1u);
    EXPECT_TRUE(c->Connected());
}

// The server never answers, so only Close can end the call early. With the default time-out of 30
// seconds, finishing within three shows that the wait noticed the close.
TEST_F(NetTest, CloseDuringACallEndsTheCall) {
    LineServer server(nullptr);
    auto c = Make(server.Port());
    c->Open();
    QTimer::singleShot(30, [&] { c->Close(); });
    QElapsedTimer clock;
    clock.start();
    EXPECT_THROW(c->AppServer().Call("GetCompanhia", CompanhiaArgs()), ESocketError);
    EXPECT_LT(clock.elapsed(), 3000);
    EXPECT_FALSE(c->Connected());
}

// The connection is deleted from a timer that runs inside its own call. The call must still unwind
// with an ESocketError rather than go on waiting or return a reply.
TEST_F(NetTest, DestroyingTheConnectionDuringACallEndsTheCall) {
    LineServer server(nullptr);
    auto c = Make(server.Port());
    c->Open();
    // Taken while c still holds the connection; the timer below empties c in the middle of the
    // call.
    TAppServer& appServer = c->AppServer();
    QTimer::singleShot(30, [&] { c.reset(); });
    EXPECT_THROW(appServer.Call("GetCompanhia", CompanhiaArgs()), ESocketError);
    EXPECT_EQ(c, nullptr);
    // Carries out deletions postponed with deleteLater now. The test runs no event loop of its own
    // after this point, so they would otherwise wait beyond the test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The event is raised in the middle of connecting, so a handler that opens or calls would start a
// second attempt inside the first. Open is ignored there and Call is refused, and the outer
// attempt then completes as usual.
TEST_F(NetTest, BeforeConnectMayNotReenter) {
    LineServer server([](QTcpSocket* peer, const QJsonObject& req) {
        LineServer::Send(peer, LineServer::Result(req, kOneAirline));
    });
    auto c = Make(server.Port());
    std::string nestedCall;
    // Replaces the handler that Make installed, so it has to count and to set the address itself.
    c->BeforeConnect = [&](TObject*) {
        ++beforeConnect_;
        c->SetHost(host_);
        c->SetPort(port_);
        c->Open();  // nothing: an attempt is under way
        // Caught inside the handler, because an exception that left it would end the outer Open
        // too.
        try {
            c->AppServer().Call("GetCompanhia", CompanhiaArgs());
        } catch (const ESocketError& e) {
            nestedCall = e.Message();
        }
    };
    c->Open();
    EXPECT_TRUE(c->Connected());
    EXPECT_EQ(beforeConnect_, 1);
    EXPECT_NE(nestedCall.find("em andamento"), std::string::npos) << nestedCall;
    EXPECT_EQ(server.connections, 1);
}

// The server drops each request, so the retry is lost as well. Both "disconnect" lines must stand
// before the line of the call, which is written once for the call as a whole and not once for each
// try.
TEST_F(NetTest, ALostServerTracesTheDisconnectBeforeTheFailedCall) {
    LineServer server([](QTcpSocket* peer, const QJsonObject&) { peer->abort(); });
    auto c = Make(server.Port());
    CaptureTrace();
    EXPECT_THROW(c->AppServer().Call("GetCompanhia", CompanhiaArgs()), ESocketError);
    const std::string w = Where(server.Port());
    EXPECT_EQ(trace_,
              (std::vector<std::string>{
                  "connect " + w, "disconnect", "retry GetCompanhia", "connect " + w, "disconnect",
                  R"(call GetCompanhia("AB", "0001", 2026-11-01, 2026-11-30) -> failed)"}));
}

TEST_F(NetTest, ALargeReplyArrivesInManyPieces) {
    constexpr int kRows = 20000;
    QByteArray rows;
    for (int i = 0; i < kRows; ++i) {
        // A comma before every row but the first, as JSON allows none at the end.
        if (i) rows += ',';
        // A row takes about 70 bytes, so 20000 of them make roughly 1.4 million, which is over the
        // 1048576 checked at the end. The accented name puts characters of more than one byte
        // throughout the text, where a cut between two reads may split them.
        rows += R"([")" + QByteArray::number(i) + R"(","Companhia Aérea Número )" +
                QByteArray::number(i) + R"(",46327.25,)" + QByteArray::number(i) +
                ",0.5,true,null]";
    }
    const QByteArray packet =
        R"({"fields":[{"name":"A","type":"string","size":10},{"name":"B","type":"string","size":50},)"
        R"({"name":"C","type":"datetime"},{"name":"D","type":"integer"},{"name":"E","type":"float"},)"
        R"({"name":"F","type":"boolean"},{"name":"G","type":"string"}],"rows":[)" +
        rows + "]}";
    LineServer server([&packet](QTcpSocket* peer, const QJsonObject& req) {
        LineServer::Send(peer, LineServer::Result(req, packet));
    });
    auto c = Make(server.Port());
    const TServerReply r = c->AppServer().Call("GetDelivery", {});
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.packet.rows.size(), static_cast<std::size_t>(kRows));
    // The last row is the one to check: it is right only if all the pieces before it were joined
    // in order.
    EXPECT_EQ(std::get<std::string>(r.packet.rows[kRows - 1][1]),
              "Companhia Aérea Número " + std::to_string(kRows - 1));
    EXPECT_EQ(std::get<std::int64_t>(r.packet.rows[kRows - 1][3]), kRows - 1);
    EXPECT_GT(packet.size(), 1 << 20);  // more than Qt's read buffer: it came in several reads
}

// No cap is set here. One byte more than 64 * 1024 * 1024 = 67108864 arrives without a line end,
// and the message must name the default cap.
TEST_F(NetTest, TheDefaultCapIs64MiB) {
    LineServer server([](QTcpSocket* peer, const QJsonObject&) {
        LineServer::Send(peer, QByteArray(64 * 1024 * 1024 + 1, ' '));
    });
    auto c = Make(server.Port());
    EXPECT_EQ(c->MaxReplyBytes(), 64LL * 1024 * 1024);
    try {
        c->AppServer().Call("GetCompanhia", CompanhiaArgs());
        FAIL() << "no exception";
    } catch (const ESocketError& e) {
        EXPECT_NE(e.Message().find("maior que o limite de 67108864 bytes"), std::string::npos)
            << e.Message();
    }
    EXPECT_FALSE(c->Connected());
}

// A valid reply within the line cap whose millions of short rows would take far more memory
// than the line: refused before a row is built, and the connection goes on.
TEST_F(NetTest, AReplyWhoseRowsWouldTakeTooMuchMemoryIsRefusedBeforeTheyAreBuilt) {
    QByteArray huge =
        R"({"fields":[{"name":"IDSITDEL","type":"string"},{"name":"NRDELIVERY","type":"string"},)"
        R"({"name":"SGCIA","type":"string"},{"name":"NRVOO","type":"string"},)"
        R"({"name":"SGTRECHO","type":"string"},{"name":"DTEMISDEL","type":"datetime"},)"
        R"({"name":"CIA_VOO","type":"string"}],"rows":[)";
    // 36 bytes: seven nulls of four, six commas and two brackets. Nulls are the shortest values,
    // which gives the most rows for the length of a line.
    const QByteArray row = "[null,null,null,null,null,null,null]";
    // As many rows as fit, at 37 bytes each with the comma, after 1024 bytes are set aside for the
    // field list and the rest of the reply. The line itself thus stays within the cap, and only
    // the memory for the rows can be the reason to refuse it.
    const qsizetype rows = (net::kMaxReplyLineBytes - 1024) / (row.size() + 1);
    huge.reserve(huge.size() + rows * (row.size() + 1) + 8);
    for (qsizetype r = 0; r < rows; ++r) {
        if (r) huge += ',';
        huge += row;
    }
    huge += "]}";
    LineServer server([&huge](QTcpSocket* peer, const QJsonObject& req) {
        // The first request of a connection object carries id 1. It gets the huge reply, and the
        // call after it a normal one.
        const bool first = req.value("id").toInteger() == 1;
        LineServer::Send(peer, LineServer::Result(req, first ? huge : kOneAirline));
    });
    auto c = Make(server.Port());
    try {
        c->AppServer().Call("GetDelivery", {});
        FAIL() << "no exception";
    } catch (const ESocketError& e) {
        // Searching backwards from position 0 can only match at the start, so this checks how the
        // message begins. The number of rows and the size in memory follow in the text and are
        // left out of the comparison.
        EXPECT_EQ(e.Message().rfind("O servidor de aplicação " + Where(server.Port()) +
                                        " enviou à chamada de GetDelivery uma resposta grande "
                                        "demais: a resposta traz ",
                                    0),
                  0u)
            << e.Message();
        EXPECT_NE(e.Message().find(" linhas de 7 campos, que ocupariam cerca de "),
                  std::string::npos)
            << e.Message();
        EXPECT_NE(e.Message().find("MiB de memória, mais que o limite de 256 MiB. Restrinja a "
                                   "consulta"),
                  std::string::npos)
            << e.Message();
    }
    // The line was read to its end, so the next reply starts in the right place and the connection
    // can stay open. A line over the cap is different: its rest is still on the way, and the
    // connection is closed.
    EXPECT_TRUE(c->Connected());
    const TServerReply next = c->AppServer().Call("GetCompanhia", CompanhiaArgs());
    ASSERT_TRUE(next.ok);
    EXPECT_EQ(next.packet.rows.size(), 1u);
    EXPECT_EQ(server.connections, 1);
    // Checks the premise of the test: by the same estimate the packet really is over the limit, so
    // a change of either constant that made it fit would show up here.
    EXPECT_GT(net::PacketRowsCost(static_cast<std::size_t>(rows), 7, huge.size()),
              static_cast<std::uint64_t>(net::kMaxReplyRowsBytes));
}

struct MalformedCase {
    const char* name;
    QByteArray line;  // "ID" stands for the request's id
};

// Adds the parameter to the plain fixture, as NetLost does.
class NetMalformed : public NetTest, public ::testing::WithParamInterface<MalformedCase> {};

// After a line that breaks the protocol nothing that follows can be relied on, so the call raises
// and the connection closes. This differs from a proper error reply, which is returned and leaves
// the connection open.
TEST_P(NetMalformed, RaisesAndClosesTheConnection) {
    LineServer server([](QTcpSocket* peer, const QJsonObject& req) {
        QByteArray line = GetParam().line;
        // The id is known only when the request comes. The search minds upper and lower case, so
        // the key "id" is left alone; a line without ID is sent as it stands.
        line.replace("ID", QByteArray::number(req.value("id").toInteger()));
        LineServer::Send(peer, line + "\n");
    });
    auto c = Make(server.Port());
    c->Open();
    try {
        c->AppServer().Call("GetCompanhia", CompanhiaArgs());
        FAIL() << "no exception";
    } catch (const ESocketError& e) {
        const std::string head = "O servidor de aplicação " + Where(server.Port()) +
                                 " enviou uma resposta inválida à chamada de GetCompanhia: ";
        // The beginning is the same for every case. The detail after the colon depends on what was
        // wrong and is not compared.
        EXPECT_EQ(e.Message().rfind(head, 0), 0u) << e.Message();
        EXPECT_NE(e.Message().find("A conexão foi fechada"), std::string::npos) << e.Message();
    }
    EXPECT_FALSE(c->Connected());
}

// From the outside in: lines that are no JSON object, wrong envelopes, wrong error objects, wrong
// packets, then values that do not fit their field. DuplicateField has "A" and "a", as names are
// compared without regard to case. In InvalidUtf8 the byte C3 needs a continuation byte and 28 is
// none. TooDeep puts 63 arrays inside result inside the reply, 65 levels in all.
INSTANTIATE_TEST_SUITE_P(
    Replies, NetMalformed,
    ::testing::Values(
        MalformedCase{"NotJson", "hello"},
        MalformedCase{"TrailingGarbage",
                      R"({"jsonrpc":"2.0","id":ID,"result":{"fields":[],"rows":[]}} x)"},
        MalformedCase{"TopLevelArray", "[1,2]"},
        MalformedCase{"NoId", R"({"jsonrpc":"2.0","result":{"fields":[],"rows":[]}})"},
        MalformedCase{"NoResultNorError", R"({"jsonrpc":"2.0","id":ID})"},
        MalformedCase{
            "ResultAndError",
            R"({"jsonrpc":"2.0","id":ID,"result":{"fields":[],"rows":[]},"error":{"code":1,"message":"x"}})"},
        MalformedCase{"WrongVersion",
                      R"({"jsonrpc":"1.0","id":ID,"result":{"fields":[],"rows":[]}})"},
        MalformedCase{"NullIdWithResult",
                      R"({"jsonrpc":"2.0","id":null,"result":{"fields":[],"rows":[]}})"},
        MalformedCase{"ErrorNotObject", R"({"jsonrpc":"2.0","id":ID,"error":"bad"})"},
        MalformedCase{"ErrorWithoutCode", R"({"jsonrpc":"2.0","id":ID,"error":{"message":"x"}})"},
        MalformedCase{"ErrorFractionalCode",
                      R"({"jsonrpc":"2.0","id":ID,"error":{"code":1.5,"message":"x"}})"},
        MalformedCase{"ErrorWithoutMessage",
                      R"({"jsonrpc":"2.0","id":ID,"error":{"code":-32000}})"},
        MalformedCase{"ResultNotPacket", R"({"jsonrpc":"2.0","id":ID,"result":42})"},
        MalformedCase{"NoFields", R"({"jsonrpc":"2.0","id":ID,"result":{"rows":[]}})"},
        MalformedCase{"NoRows", R"({"jsonrpc":"2.0","id":ID,"result":{"fields":[]}})"},
        MalformedCase{"FieldNotObject",
                      R"({"jsonrpc":"2.0","id":ID,"result":{"fields":["A"],"rows":[]}})"},
        MalformedCase{
            "FieldWithoutName",
            R"({"jsonrpc":"2.0","id":ID,"result":{"fields":[{"type":"string"}],"rows":[]}})"},
        MalformedCase{
            "UnknownType",
            R"({"jsonrpc":"2.0","id":ID,"result":{"fields":[{"name":"A","type":"blob"}],"rows":[]}})"},
        MalformedCase{
            "NegativeSize",
            R"({"jsonrpc":"2.0","id":ID,"result":{"fields":[{"name":"A","type":"string","size":-1}],"rows":[]}})"},
        MalformedCase{
            "DuplicateField",
            R"({"jsonrpc":"2.0","id":ID,"result":{"fields":[{"name":"A","type":"string"},{"name":"a","type":"string"}],"rows":[]}})"},
        MalformedCase{
            "RowNotArray",
            R"({"jsonrpc":"2.0","id":ID,"result":{"fields":[{"name":"A","type":"string"}],"rows":[{"A":"x"}]}})"},
        MalformedCase{
            "RowTooShort",
            R"({"jsonrpc":"2.0","id":ID,"result":{"fields":[{"name":"A","type":"string"},{"name":"B","type":"string"}],"rows":[["x"]]}})"},
        MalformedCase{
            "RowTooLong",
            R"({"jsonrpc":"2.0","id":ID,"result":{"fields":[{"name":"A","type":"string"}],"rows":[["x","y"]]}})"},
        MalformedCase{
            "NumberForString",
            R"({"jsonrpc":"2.0","id":ID,"result":{"fields":[{"name":"A","type":"string"}],"rows":[[1]]}})"},
        MalformedCase{
            "TextForDate",
            R"({"jsonrpc":"2.0","id":ID,"result":{"fields":[{"name":"D","type":"datetime"}],"rows":[["2026-11-01"]]}})"},
        MalformedCase{
            "FractionForInteger",
            R"({"jsonrpc":"2.0","id":ID,"result":{"fields":[{"name":"N","type":"integer"}],"rows":[[1.5]]}})"},
        MalformedCase{
            "NumberForBoolean",
            R"({"jsonrpc":"2.0","id":ID,"result":{"fields":[{"name":"B","type":"boolean"}],"rows":[[1]]}})"},
        MalformedCase{"InvalidUtf8",
                      "{\"jsonrpc\":\"2.0\",\"id\":ID,\"result\":{\"fields\":[{\"name\":\"A\","
                      "\"type\":\"string\"}],\"rows\":[[\"\xC3\x28\"]]}}"},
        MalformedCase{
            "LoneSurrogate",
            R"({"jsonrpc":"2.0","id":ID,"result":{"fields":[{"name":"A","type":"string"}],"rows":[["\ud800"]]}})"},
        MalformedCase{"TooDeep",
                      R"({"jsonrpc":"2.0","id":ID,"result":{"fields":[],"rows":[],"x":)" +
                          QByteArray(63, '[') + QByteArray(63, ']') + "}}"}),
    [](const ::testing::TestParamInfo<MalformedCase>& info) {
        // Becomes part of the test's name, for which googletest accepts only letters, digits and
        // underscores, so the names in the table must keep to these and differ from each other.
        return std::string(info.param.name);
    });

// The cap counts the bytes of the line without its line end: a reply of n bytes passes with a cap
// of n and is refused with n - 1.
TEST_F(NetTest, ReplyLineOverTheCapIsRefused) {
    // Written out by hand with id 1, the id of a connection's first request, so that its length is
    // known before the cap is set.
    const QByteArray reply = R"({"jsonrpc":"2.0","id":1,"result":)" + kOneAirline + "}";
    LineServer server(
        [&reply](QTcpSocket* peer, const QJsonObject&) { LineServer::Send(peer, reply + "\n"); });
    auto c = Make(server.Port());
    c->SetMaxReplyBytes(reply.size());  // exactly the cap: accepted
    EXPECT_TRUE(c->AppServer().Call("GetCompanhia", CompanhiaArgs()).ok);
    // Closed so that the second call connects anew and starts with nothing left over from the
    // first.
    c->Close();

    c->SetMaxReplyBytes(reply.size() - 1);  // one byte over: refused, even before its '\n'
    try {
        c->AppServer().Call("GetCompanhia", CompanhiaArgs());
        FAIL() << "no exception";
    } catch (const ESocketError& e) {
        EXPECT_NE(e.Message().find("maior que o limite de " + std::to_string(reply.size() - 1) +
                                   " bytes"),
                  std::string::npos)
            << e.Message();
    }
    EXPECT_FALSE(c->Connected());
}

TEST_F(NetTest, AnEndlessReplyIsRefusedAtTheCapWithoutWaitingForItsEnd) {
    LineServer server([](QTcpSocket* peer, const QJsonObject&) {
        // Twice the cap set below and no line end, so waiting for the line to finish would end
        // only with the time-out.
        LineServer::Send(peer, QByteArray(200000, ' '));  // no '\n' ever
    });
    auto c = Make(server.Port());
    c->SetMaxReplyBytes(100000);
    c->SetTimeoutMs(10000);
    QElapsedTimer clock;
    clock.start();
    EXPECT_THROW(c->AppServer().Call("GetCompanhia", CompanhiaArgs()), ESocketError);
    // Half the time-out of 10000 ms: a quicker end shows that the cap stopped the call and not the
    // clock.
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_EQ(c->MaxReplyBytes(), 100000);
    // Zero does not mean "no limit" or "nothing allowed"; it brings back the default cap.
    c->SetMaxReplyBytes(0);
    EXPECT_EQ(c->MaxReplyBytes(), 64LL * 1024 * 1024);
}

// Goes through each kind of trace line in one run: a connect, a call with rows, a call with an
// error, a disconnect, and a call that could not connect.
TEST_F(NetTest, TraceLinesAreExact) {
    LineServer server([](QTcpSocket* peer, const QJsonObject& req) {
        // Compared by its ending because the method on the wire has the module's name in front.
        if (req.value("method").toString().endsWith("GetCompanhia"))
            LineServer::Send(peer, LineServer::Result(req, kOneAirline));
        else
            LineServer::Send(peer, LineServer::Error(req, -32602, "Parâmetros inválidos"));
    });
    auto c = Make(server.Port());
    CaptureTrace();
    c->Open();
    c->AppServer().Call("GetCompanhia", CompanhiaArgs());
    // Quotes and backslashes must come out escaped, or the end of a text could not be told. The
    // first date has a fraction and is printed with its time, 12:00:00; the second is whole and is
    // printed as a date alone.
    c->AppServer().Call("GetDelivery", {std::string("a\"b\\c"), std::string("0001"),
                                        std::string(""), TDateValue{46327.5}, TDateValue{46356}});
    c->Close();
    // Closed already, so it adds no second "disconnect" to the trace.
    c->Close();
    const int refused = ClosedPort();
    port_ = refused;
    // The connect line names the new port although nothing answers there. The call line then ends
    // in "failed", where an error sent by the server would give its code.
    EXPECT_THROW(c->AppServer().Call("GetCompanhia", CompanhiaArgs()), ESocketError);
    const std::string w = Where(server.Port());
    EXPECT_EQ(
        trace_,
        (std::vector<std::string>{
            "connect " + w,
            R"(call GetCompanhia("AB", "0001", 2026-11-01, 2026-11-30) -> 1 rows)",
            R"(call GetDelivery("a\"b\\c", "0001", "", 2026-11-01 12:00:00, 2026-11-30) -> error -32602)",
            "disconnect",
            "connect " + Where(refused),
            R"(call GetCompanhia("AB", "0001", 2026-11-01, 2026-11-30) -> failed)",
        }));
}

TEST_F(NetTest, NoTraceWhenTraceIsOff) {
    LineServer server([](QTcpSocket* peer, const QJsonObject& req) {
        LineServer::Send(peer, LineServer::Result(req, kOneAirline));
    });
    auto c = Make(server.Port());
    c->AppServer().Call("GetCompanhia", CompanhiaArgs());
    c->Close();
    EXPECT_TRUE(trace_.empty());
}

// ---- Class registry and form descriptions -------------------------------------------------

namespace {

// Gives the property setters what they need from a form reader, without a form: handlers come from
// a map, and complaints become exceptions that a test can expect.
class FakeReader : public TFormReaderContext {
  public:
    // A setter counts on this call not coming back, so it has to throw; returning would let the
    // setter go on with a bad value.
    [[noreturn]] void Fail(const FormValue& at, const std::string& problem) override {
        throw std::runtime_error(at.word + ": " + problem);
    }
    const std::any& Handler(const FormValue& name) override {
        auto it = handlers.find(name.text);
        // Leaves the function, so the iterator is not used when the name was not found.
        if (it == handlers.end()) Fail(name, "no handler");
        return it->second;
    }
    void Reference(const FormValue&, std::function<void(TComponent*)>) override {}
    // The handlers a form could name, by identifier. A std::any gives its value back only as the
    // exact type put in, so entries must be stored as the std::function type of the event and not
    // as a bare lambda.
    std::map<std::string, std::any> handlers;
};

// This and the next three build a value as if read from a form: the kind, and the one member that
// goes with it. A setter has to look at the kind first, as the other members keep their defaults.
FormValue Str(const std::string& s) {
    FormValue v;
    v.kind = FormValue::Kind::String;
    v.text = s;
    return v;
}
FormValue Int(std::int64_t n) {
    FormValue v;
    v.kind = FormValue::Kind::Integer;
    v.integer = n;
    return v;
}
FormValue Bool(bool b) {
    FormValue v;
    v.kind = FormValue::Kind::Boolean;
    v.boolean = b;
    return v;
}
// Uses the same member as a string does, so only the kind tells a handler's name from a quoted
// text.
FormValue Ident(const std::string& s) {
    FormValue v;
    v.kind = FormValue::Kind::Identifier;
    v.text = s;
    return v;
}

}  // namespace

// Follows a class from the registry to a working object: its parents, its creation by name, its
// properties set from form values, and the same properties read back as text.
TEST_F(NetTest, ClassesAreRegisteredWithTheirProperties) {
    const TClassRegistry& r = TClassRegistry::Instance();
    ASSERT_NE(r.Find("TComponent"), nullptr);
    const TClassInfo* socket = r.Find("TSocketConnection");
    const TClassInfo* net = r.Find("TNetConnection");
    ASSERT_NE(socket, nullptr);
    ASSERT_NE(net, nullptr);
    EXPECT_EQ(socket->parent, "TComponent");
    EXPECT_EQ(net->parent, "TSocketConnection");
    const auto lineage = r.Lineage("TNetConnection");
    // Root first: TComponent, TSocketConnection, TNetConnection. Properties can so be applied from
    // the base class down.
    ASSERT_EQ(lineage.size(), 3u);
    EXPECT_EQ(lineage[0]->name, "TComponent");

    // Created without an owner, so the unique_ptr is the only one to delete it.
    std::unique_ptr<TComponent> made(net->create(nullptr));
    auto* c = dynamic_cast<TNetConnection*>(made.get());
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c->ClassName(), "TNetConnection");
    EXPECT_EQ(c->TimeoutMs(), TSocketConnection::DefaultTimeoutMs);

    int raised = 0;
    FakeReader reader;
    // Wrapped in std::function explicitly, for the map stores whatever type it is given.
    reader.handlers["netEspDeliveryBeforeConnect"] =
        std::function<void(TObject*)>([&raised](TObject*) { ++raised; });
    // Looks each property up under TNetConnection, including those that come from its parents. The
    // assertion inside leaves only this lambda, so after a name that is not found the test goes on
    // with the next property.
    auto apply = [&](const std::string& prop, const FormValue& v) {
        const TPropertyTable::Setter* s = r.FindProperty("TNetConnection", prop);
        ASSERT_NE(s, nullptr) << prop;
        (*s)(*c, v, reader);
    };
    apply("ServerName", Str("Ate01300.rdmEspDelivery"));
    apply("Host", Str("127.0.0.1"));
    // A port where nothing listens: if setting Connected did try to connect, the attempt would
    // fail instead of reaching some server by chance.
    apply("Port", Int(ClosedPort()));
    apply("Timeout", Int(1500));
    apply("ThrowException", Bool(false));
    apply("Connected", Bool(true));  // ignored: reading a form never connects
    apply("BeforeConnect", Ident("netEspDeliveryBeforeConnect"));
    EXPECT_EQ(c->ServerName, "Ate01300.rdmEspDelivery");
    EXPECT_EQ(c->Host(), "127.0.0.1");
    EXPECT_EQ(c->TimeoutMs(), 1500);
    EXPECT_FALSE(c->ThrowException);
    EXPECT_FALSE(c->Connected());
    // BeforeConnect had no handler yet when Connected was set, and storing the handler does not
    // call it. It runs for the first time below, when called directly.
    EXPECT_EQ(raised, 0);
    ASSERT_TRUE(c->BeforeConnect);
    c->BeforeConnect(c);
    EXPECT_EQ(raised, 1);

    // 70000 is above 65535, the highest port number. The complaint of the setter goes through
    // FakeReader::Fail, which is why a runtime_error is expected.
    EXPECT_THROW(apply("Port", Int(70000)), std::runtime_error);
    // Stricter than SetTimeoutMs, which takes 0 as a wish for the default: in a form a zero is
    // reported as a mistake.
    EXPECT_THROW(apply("Timeout", Int(0)), std::runtime_error);
    // Ignoring the value of Connected does not mean accepting any kind: a text where a boolean
    // belongs is still refused.
    EXPECT_THROW(apply("Connected", Str("yes")), std::runtime_error);

    std::string text;
    ASSERT_TRUE(c->GetPropertyText("ServerName", text));
    EXPECT_EQ(text, "Ate01300.rdmEspDelivery");
    ASSERT_TRUE(c->GetPropertyText("Connected", text));
    // Reads the real state of the connection, so it is "false" although the form said true.
    EXPECT_EQ(text, "false");
    ASSERT_TRUE(c->GetPropertyText("ThrowException", text));
    EXPECT_EQ(text, "false");
    ASSERT_TRUE(c->GetPropertyText("Timeout", text));
    EXPECT_EQ(text, "1500");
    // An unknown name is answered with false and not with an exception, so callers must look at
    // the result before they use the text.
    EXPECT_FALSE(c->GetPropertyText("Nonsense", text));
}

TEST_F(NetTest, TimeoutBelowOneRestoresTheDefault) {
    TNetConnection c(nullptr);
    c.SetTimeoutMs(250);
    EXPECT_EQ(c.TimeoutMs(), 250);
    c.SetTimeoutMs(0);
    // Back to the default and not to the 250 set before.
    EXPECT_EQ(c.TimeoutMs(), 30000);
    EXPECT_TRUE(c.ThrowException);
}

// Without a module name the method sent to the server could not be formed. The call raises before
// it connects, so the server sees no connection at all.
TEST_F(NetTest, ACallWithoutServerNameRaises) {
    LineServer server(nullptr);
    auto c = Make(server.Port());
    c->ServerName.clear();
    EXPECT_THROW(c->AppServer().Call("GetCompanhia", CompanhiaArgs()), ESocketError);
    EXPECT_EQ(server.connections, 0);
}

// TNetConnection against a line server on a thread of its own, with plain blocking sockets: its
// replies are in the kernel while the call still waits on the socket alone, so they are read
// straight from the descriptor. Whatever comes later goes through the event loop; the results
// and the failures must be the same either way.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/net/NetConnection.h"
#include "host/runtime/Exceptions.h"
#include "host/runtime/Trace.h"

using namespace host;

namespace {

// send may take only part of the bytes, so the loop goes on from where it stopped. MSG_NOSIGNAL
// turns a closed peer into an error return; otherwise SIGPIPE would end the whole test process.
void SendAll(int fd, const std::string& bytes) {
    for (std::size_t sent = 0; sent < bytes.size();) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;  // the client went away
        sent += static_cast<std::size_t>(n);
    }
}

// The request's id, as the reply must carry it.
std::string IdOf(const std::string& request) {
    // The key with its quotes and colon is 5 characters long, so the value starts at at + 5 and
    // runs up to the next comma: "id":7,"method" gives 7. The text is copied as it stands, so it
    // can go straight into a reply.
    const std::size_t at = request.find("\"id\":");
    if (at == std::string::npos) return "null";
    return request.substr(at + 5, request.find(',', at) - at - 5);
}

// Both arguments must already be JSON, as they are pasted in without quoting. The closing newline
// is what ends a reply on the wire.
std::string Result(const std::string& id, const std::string& result) {
    return R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":)" + result + "}\n";
}

// Serves its connections one after the other on its own thread; the handler gets each request
// line and the connection's number (from 0) and returns false to close that connection.
class ThreadServer {
  public:
    using Handler = std::function<bool(int fd, const std::string& request, int connection)>;

    // The thread starts last, once the socket listens and the port is known, so a client may
    // connect as soon as the constructor returns.
    explicit ThreadServer(Handler handler) : handler_(std::move(handler)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        // The zeroed address asks for port 0, which lets the kernel pick a free one; getsockname
        // then reads back which it was. Tests running side by side therefore do not fight over a
        // port.
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            ADD_FAILURE() << "cannot listen";
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    // The listener is closed only after the join, so the thread never calls accept on a closed
    // descriptor. The join also waits for the connection being served: the client must be gone, or
    // the handler must have closed it. That is why the tests declare the server before the client,
    // which is then destroyed first.
    ~ThreadServer() {
        ::shutdown(listener_, SHUT_RDWR);  // wakes the accept
        thread_.join();
        ::close(listener_);
    }
    int Port() const { return port_; }
    // The lock is needed because the server's thread changes the count while the test reads it.
    int Connections() {
        std::lock_guard<std::mutex> lock(mutex_);
        return connections_;
    }

  private:
    void Serve() {
        for (;;) {
            // While one connection is being served, a further one waits in the listen queue. A
            // client that reconnects is thus answered only after its previous connection has
            // ended.
            const int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0) return;
            int number = 0;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // The handler gets the count before the increase, so the first connection is
                // number 0.
                number = connections_++;
            }
            std::string pending;
            char chunk[4096];
            bool open = true;
            while (open) {
                const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
                // Zero means the client closed its side, a negative value an error; both end this
                // connection and lead back to accept.
                if (n <= 0) break;
                pending.append(chunk, static_cast<std::size_t>(n));
                // One recv may bring several lines or only part of one. Each complete line is
                // taken out and handled, and an unfinished rest stays in pending for the next
                // chunk. Once the handler returns false, the lines still waiting are dropped.
                for (std::size_t nl; open && (nl = pending.find('\n')) != std::string::npos;) {
                    const std::string line = pending.substr(0, nl);
                    pending.erase(0, nl + 1);
                    open = handler_(fd, line, number);
                }
            }
            ::close(fd);
        }
    }

    Handler handler_;
    int listener_ = -1;
    int port_ = 0;
    std::mutex mutex_;
    int connections_ = 0;
    std::thread thread_;
};

// Opened by the test's event loop: the first turn of a wait that went past the socket alone.
class Gate {
  public:
    void Open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    void Wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        // The flag is tested before sleeping and after each wake, so a gate opened before Wait
        // lets it through at once and a spurious wake does not. Nothing closes the gate again.
        changed_.wait(lock, [this] { return open_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

const std::string kOneAirline =
    R"({"fields":[{"name":"SGCIA","type":"string","size":5},{"name":"NMCIA","type":"string","size":50}],)"
    R"("rows":[["AB","Aerolinhas Brasil"]]})";

// A packet of N rows, over Qt's 1 MiB read buffer for N = 20,000.
std::string ManyRows(int n) {
    // Rows are numbered from 0, so the last of 20,000 reads "Companhia Aérea Número 19999".
    // Checking that last row shows that the end of a long reply arrived.
    std::string rows;
    for (int i = 0; i < n; ++i) {
        if (i) rows += ',';
        rows +=
            "[\"" + std::to_string(i) + "\",\"Companhia Aérea Número " + std::to_string(i) + "\"]";
    }
    return R"({"fields":[{"name":"SGCIA","type":"string","size":5},{"name":"NMCIA","type":"string","size":50}],"rows":[)" +
           rows + "]}";
}

class DirectReadTest : public ::testing::Test {
  protected:
    // QCoreApplication keeps a reference to argc and uses argv for its whole life, so they are
    // static like the object itself. An application that already exists is used as it is, since Qt
    // allows only one.
    static void SetUpTestSuite() {
        if (!QCoreApplication::instance()) {
            static int argc = 1;
            static char name[] = "net_tests";
            static char* argv[] = {name, nullptr};
            static QCoreApplication app(argc, argv);
        }
    }
    // A sink may refer to a test's local variables; clearing it here covers a test that ended
    // before doing so itself.
    void TearDown() override { SetTraceSink({}); }

    // The connection is only configured here. A test may call Open itself or leave it to the first
    // call.
    std::unique_ptr<TNetConnection> Make(int port) {
        auto c = std::make_unique<TNetConnection>(nullptr);
        c->SetName("netEspDelivery");
        c->ServerName = "Ate01300.rdmEspDelivery";
        c->SetHost("127.0.0.1");
        c->SetPort(port);
        return c;
    }
    static std::vector<TVariant> Args() { return {std::string("AB")}; }
};

struct AtOnceCase {
    const char* name;
    // What the server writes, in one send, for a request of that id.
    std::function<std::string(const std::string& id)> reply;
    std::size_t rows;
    std::string lastName;
};

// Without this operator GoogleTest would print the parameter as raw bytes.
std::ostream& operator<<(std::ostream& os, const AtOnceCase& c) {
    return os << c.name;
}

class DirectReadAtOnce : public DirectReadTest, public ::testing::WithParamInterface<AtOnceCase> {};

TEST_P(DirectReadAtOnce, IsDecodedAndTheNextCallOnTheSameConnectionToo) {
    const AtOnceCase& tc = GetParam();
    // The handler runs on the server's thread and captures by reference, so what it uses must
    // outlive the server. Returning true keeps the connection open for the second call.
    ThreadServer server([&](int fd, const std::string& request, int) {
        SendAll(fd, tc.reply(IdOf(request)));
        return true;
    });
    auto c = Make(server.Port());
    // The second call shows that the first left no stray bytes behind and did not cost the
    // connection: the server must still have counted just one.
    for (int call = 0; call < 2; ++call) {
        const TServerReply r = c->AppServer().Call("GetCompanhia", Args());
        ASSERT_TRUE(r.ok) << call;
        ASSERT_EQ(r.packet.rows.size(), tc.rows) << call;
        EXPECT_EQ(std::get<std::string>(r.packet.rows.back()[1]), tc.lastName) << call;
    }
    EXPECT_TRUE(c->Connected());
    EXPECT_EQ(server.Connections(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, DirectReadAtOnce,
    ::testing::Values(AtOnceCase{"OneLine",
                                 [](const std::string& id) { return Result(id, kOneAirline); }, 1,
                                 "Aerolinhas Brasil"},
                      AtOnceCase{"StaleAndBlankLinesFirst",
                                 [](const std::string& id) {
                                     // For request 1 the first line carries id 91, followed by a
                                     // line holding only a carriage return and one of two spaces.
                                     // All three must be passed over. Taking the stale packet by
                                     // mistake would show up as 3 rows instead of 1.
                                     return Result("9" + id, ManyRows(3)) + "\r\n  \n" +
                                            Result(id, kOneAirline);
                                 },
                                 1, "Aerolinhas Brasil"},
                      AtOnceCase{"CrLfLineEnd",
                                 [](const std::string& id) {
                                     std::string line = Result(id, kOneAirline);
                                     // Inserting at size - 1 puts the carriage return just before
                                     // the final newline.
                                     line.insert(line.size() - 1, "\r");
                                     return line;
                                 },
                                 1, "Aerolinhas Brasil"},
                      AtOnceCase{"OverQtsReadBuffer",
                                 [](const std::string& id) { return Result(id, ManyRows(20000)); },
                                 20000, "Companhia Aérea Número 19999"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DirectReadTest, AReplyWhoseRestComesOnlyOnceTheEventLoopRunsIsJoined) {
    Gate gate;
    // The reply is built before any request arrives, so it relies on the first call of a new
    // connection having id 1.
    const std::string whole = Result("1", ManyRows(2000));
    ThreadServer server([&](int fd, const std::string&, int) {
        // The first half contains no newline, so the client cannot take it for a complete reply
        // and has to go on waiting. The server then blocks until the test's event loop has run.
        SendAll(fd, whole.substr(0, whole.size() / 2));
        gate.Wait();
        SendAll(fd, whole.substr(whole.size() / 2));
        return true;
    });
    struct OpenAtEnd {
        Gate& gate;
        // Locals are destroyed in reverse order: first the client, then this guard, then the
        // server. The gate is therefore open before the server's destructor joins its thread, even
        // when an assertion ends the test early.
        ~OpenAtEnd() { gate.Open(); }  // so that the server's thread ends whatever happened
    } openAtEnd{gate};
    auto c = Make(server.Port());
    // Opened ahead of the timer, so that connecting cannot run the event loop and release the
    // second half before the call has begun.
    c->Open();
    // The timer fires on the wait's first turn of the event loop, after the direct read gave up.
    QTimer::singleShot(0, [&] { gate.Open(); });
    const TServerReply r = c->AppServer().Call("GetCompanhia", Args());
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.packet.rows.size(), 2000u);
    EXPECT_EQ(std::get<std::string>(r.packet.rows[1999][1]), "Companhia Aérea Número 1999");
}

struct FailureCase {
    const char* name;
    // What the server does on its first connection; false closes it.
    std::function<bool(int fd, const std::string& id)> first;
    const char* method;
    int connections;      // the second is the read sent once more
    // Only a part of the message is given, so the text before it is not compared.
    std::string message;  // what the raised message says; empty when the call succeeds
    bool connectedAfterwards;
};

std::ostream& operator<<(std::ostream& os, const FailureCase& c) {
    return os << c.name;
}

class DirectReadFailure : public DirectReadTest,
                          public ::testing::WithParamInterface<FailureCase> {};

TEST_P(DirectReadFailure, IsToldAsThroughTheEventLoop) {
    const FailureCase& tc = GetParam();
    ThreadServer server([&](int fd, const std::string& request, int connection) {
        // Only the first connection misbehaves. A later one gets a proper answer, so a call that
        // is sent again can succeed.
        if (connection == 0) return tc.first(fd, IdOf(request));
        SendAll(fd, Result(IdOf(request), kOneAirline));
        return true;
    });
    auto c = Make(server.Port());
    // The one-airline reply fits in 1000 bytes, so the cap affects only the case that sends 5000.
    c->SetMaxReplyBytes(1000);
    std::vector<std::string> trace;
    SetTraceSink([&](const std::string& line) { trace.push_back(line); });
    std::string raised;
    try {
        const TServerReply r = c->AppServer().Call(tc.method, Args());
        EXPECT_TRUE(r.ok);
    } catch (const ESocketError& e) {
        raised = e.Message();
    }
    // trace is destroyed before c, so the sink must be gone by then: a line traced while the
    // connection closes would otherwise reach a dead vector.
    SetTraceSink({});
    if (tc.message.empty())
        EXPECT_EQ(raised, "");
    else
        EXPECT_NE(raised.find(tc.message), std::string::npos) << raised;
    EXPECT_EQ(server.Connections(), tc.connections);
    EXPECT_EQ(c->Connected(), tc.connectedAfterwards);
    const bool retried =
        std::find(trace.begin(), trace.end(), std::string("retry ") + tc.method) != trace.end();
    // Checked both ways: a second connection needs a "retry" line in the trace, and a single one
    // must not have it.
    EXPECT_EQ(retried, tc.connections == 2);
}

// The first two cases differ only in the method. GetCompanhia is sent again on a new connection
// after the close, while Grava is reported as lost after one attempt.
INSTANTIATE_TEST_SUITE_P(
    Replies, DirectReadFailure,
    ::testing::Values(
        FailureCase{"ClosedAtOnceAReadIsSentOnceMore",
                    [](int, const std::string&) { return false; }, "GetCompanhia", 2, "", true},
        FailureCase{"ClosedAtOnceAnotherMethodIsLost",
                    [](int, const std::string&) { return false; }, "Grava", 1,
                    " foi perdida durante a chamada de Grava: o servidor fechou a conexão. ",
                    false},
        FailureCase{"CutAfterSomeBytesIsLostWithoutRetry",
                    [](int fd, const std::string& id) {
                        // The 20 bytes are {"jsonrpc":"2.0","id and stop inside a key, without a
                        // newline. Once part of a reply has arrived, even GetCompanhia is not sent
                        // again.
                        SendAll(fd, Result(id, kOneAirline).substr(0, 20));
                        return false;
                    },
                    "GetCompanhia", 1,
                    " foi perdida durante a chamada de GetCompanhia: o servidor fechou a conexão. ",
                    false},
        FailureCase{"NotJsonClosesTheConnection",
                    [](int fd, const std::string&) {
                        // The newline completes the line, so it is judged as a reply. The handler
                        // returns true, so it is the client that ends the connection.
                        SendAll(fd, "{nonsense\n");
                        return true;
                    },
                    "GetCompanhia", 1,
                    " enviou uma resposta inválida à chamada de GetCompanhia: o texto não é JSON",
                    false},
        FailureCase{"OverTheCapClosesTheConnection",
                    [](int fd, const std::string&) {
                        // No newline is sent, so the client has to refuse by size alone, without
                        // waiting for the end of the line.
                        SendAll(fd, std::string(5000, ' '));
                        return true;
                    },
                    "GetCompanhia", 1,
                    " enviou à chamada de GetCompanhia uma resposta maior que o limite de 1000 "
                    "bytes. A conexão foi fechada",
                    false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

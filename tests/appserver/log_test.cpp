// The server's log: what a client writes cannot forge a line, shift a field or grow it without
// bound.

#include "appserver/ops/log.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonDocument>
#include <QThread>

#include "appserver/ops/logbudget.h"
#include "harness.h"

using harness::Backend;
using harness::Client;

namespace {

struct ForgeCase {
    const char* name;
    QString method;
    const char* logged;  // how the method shows in its line
};

// Sends each name to a real server, then reads the whole log twice over: once for the escaped form
// each name must take, once for anything that got through raw.
TEST(Log, AMethodNameCannotForgeALineNorShiftTheFields) {
    // A blank becomes \x20, so "user=admin" stays inside the method's own field. A backslash is
    // doubled, so a name holding a backslash and an n cannot be mistaken for an escaped newline.
    // The %1 of the third case is what QString::arg() replaces, and must come out as it was sent.
    const ForgeCase cases[] = {
        {"Newline",
         QStringLiteral("X.Y\ncall Ate01300.rdmEspDelivery.GetDelivery args=5 rows=3 ms=0.10 "
                        "client=10.0.0.1:1"),
         "call "
         "X.Y\\ncall\\x20Ate01300.rdmEspDelivery.GetDelivery\\x20args=5\\x20rows=3\\x20ms=0.10"},
        {"Blanks", QStringLiteral("X user=admin"), "call X\\x20user=admin args=0 error=-32601"},
        {"Placeholders", QStringLiteral("A.%1%2%3"), "call A.%1%2%3 args=0 error=-32601 ms="},
        {"CarriageReturnAndEscape", QStringLiteral("A.B\r\x1b[2Kcall"),
         "call A.B\\r\\x1b[2Kcall args=0"},
        {"Backslash", QStringLiteral("A.\\n"), "call A.\\\\n args=0"},
    };
    harness::FixtureDatabase db(Backend::Sqlite);
    harness::ServerProcess server(db.url(), 1);
    ASSERT_TRUE(server.started());
    {
        Client client(server.port());
        for (const ForgeCase& c : cases) {
            // -32601 is JSON-RPC's "method not found". A reply without an error would read as 0
            // here and fail.
            EXPECT_EQ(client.call(c.method, {})
                          .value(QStringLiteral("error"))
                          .toObject()
                          .value(QStringLiteral("code"))
                          .toInt(),
                      -32601)
                << c.name;
        }
        // A long name is cut in the log (the reply still quotes the module whole).
        EXPECT_TRUE(client.call(QString(50000, u'M') + QStringLiteral(".X"), {})
                        .contains(QStringLiteral("error")));
    }
    // The log is read once the process has ended, so that the last calls' lines are in it.
    ASSERT_EQ(server.stop(), 0);
    const QString log = server.errorOutput();
    for (const ForgeCase& c : cases) {
        EXPECT_TRUE(log.contains(QString::fromUtf8(c.logged))) << c.name << "\n"
                                                               << log.toStdString();
    }
    for (const QString& line : log.split(u'\n')) {
        // No case calls GetDelivery, so a line that starts this way could come only from the text
        // after the newline in the first name.
        EXPECT_FALSE(line.startsWith(QStringLiteral("call Ate01300.rdmEspDelivery.GetDelivery")))
            << "forged: " << line.toStdString();
        // A raw escape or carriage return would let a name erase or overwrite lines on the
        // terminal of whoever reads the log.
        EXPECT_FALSE(line.contains(QChar(0x1b))) << line.toStdString();
        EXPECT_FALSE(line.contains(u'\r')) << line.toStdString();
        // The name of 50002 characters is what puts this bound to the test; uncut, its line would
        // be far over it.
        EXPECT_LT(line.size(), 600) << line.left(100).toStdString();
    }
}

TEST(Log, AConnectionsErrorLinesAreBudgetedAndWhatWasLeftOutIsCounted) {
    harness::FixtureDatabase db(Backend::Sqlite);
    harness::ServerProcess server(db.url(), 1);
    ASSERT_TRUE(server.started());
    constexpr int kRequests = 300;
    {
        Client client(server.port());
        std::string burst;
        for (int i = 0; i < kRequests; ++i)
            burst += harness::request(QStringLiteral("Nada.Nada"), {}, i);
        // All the requests go out together, so that the budget has little time to refill while
        // they are handled.
        ASSERT_TRUE(client.send(burst));
        // Every request must be answered: the budget holds back log lines, never replies.
        for (int i = 0; i < kRequests; ++i) ASSERT_TRUE(client.readLine()) << "reply " << i;
        // A successful call is still logged.
        EXPECT_TRUE(client
                        .call(QStringLiteral("Ate01300.rdmEspDelivery.GetCompanhia"),
                              QJsonArray{QString(), QStringLiteral("0001"), 46327, 46356})
                        .contains(QStringLiteral("result")));
    }
    // The count is said when the connection goes.
    bool counted = false;
    // Waits up to 10 seconds (400 times 25 ms) while the server is still running, so the count
    // seen is owed to the connection's end and not to the server's stopping.
    for (int i = 0; i < 400 && !counted; ++i) {
        counted = server.errorOutput().contains(QStringLiteral("lines not logged"));
        if (!counted) QThread::msleep(25);
    }
    ASSERT_EQ(server.stop(), 0);
    const QString log = server.errorOutput();
    EXPECT_TRUE(counted) << log.toStdString();
    const qsizetype logged = log.count(QStringLiteral("call Nada.Nada"));
    // A range and not an exact number, because the budget gives lines back as time passes: at
    // least the burst is written, and fewer than 150 of the 300.
    EXPECT_GE(logged, appserver::LogBudget::kBurst);
    EXPECT_LT(logged, kRequests / 2) << log.toStdString();
    // Four parameters were sent, and the two rows are the fixture's two branches. The line must be
    // there although the errors had used up the burst.
    EXPECT_TRUE(log.contains(QStringLiteral("GetCompanhia args=4 rows=2"))) << log.toStdString();
}

// Threads of the process PID, as /proc lists them.
int threadCount(qint64 pid) {
    // Linux keeps one directory per thread there; "." and ".." would add two to the count. A
    // process that is gone counts 0, so this is asked before stop().
    return static_cast<int>(QDir(QStringLiteral("/proc/%1/task").arg(pid))
                                .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                                .size());
}

// The buffered log has one thread that writes it, however many lines are logged: a thread per
// line would pile up, each waking every flush interval.
TEST(Log, LoggingManyCallsStartsNoThreadPerLine) {
    harness::FixtureDatabase db(Backend::Sqlite);
    harness::ServerProcess server(db.url(), 1);
    ASSERT_TRUE(server.started());
    Client client(server.port());
    const QJsonArray params{QString(), QStringLiteral("0001"), 46327, 46356};
    // Each call waits for its reply, so the calls run one after another and a failed one ends the
    // test where it is asserted.
    const auto call = [&] {
        return client.call(harness::kGetCompanhia, params).contains(QStringLiteral("result"));
    };
    // Past the first lines, the log's writer is running.
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(call());
    const int before = threadCount(server.pid());
    for (int i = 0; i < 300; ++i) ASSERT_TRUE(call());
    EXPECT_EQ(threadCount(server.pid()), before);
    ASSERT_EQ(server.stop(), 0);
    // The 5 calls before the first count and the 300 after it. This shows that the steady thread
    // count was not got by dropping lines.
    EXPECT_EQ(server.errorOutput().count(QStringLiteral("GetCompanhia args=4")), 305);
}

TEST(Log, FieldEscapesControlsAndCutsLongText) {
    // U+0085 and U+2028 are line breaks to some readers, though neither is an ASCII control.
    EXPECT_EQ(appserver::logField(u"a\tb\u0085c\u2028d"), QStringLiteral("a\\tb\\x85c\\u{2028}d"));
    // Accents, symbols and the blank are kept; the \x20 seen in the method names above is not what
    // a plain call gives.
    EXPECT_EQ(appserver::logField(u"ação ✈"), QStringLiteral("ação ✈"));
    // The limit counts the characters kept, not the result's length: 10 stay, the other 90 are
    // told in the suffix, and the text comes to 18.
    EXPECT_EQ(appserver::logField(QString(100, u'x'), 10),
              QString(10, u'x') + QStringLiteral("...(+90)"));
}

}  // namespace

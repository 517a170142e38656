// The journal's entries: each line's MESSAGE and PRIORITY, and a call's fields for journalctl to
// match (USER=ana finds ana's calls). The entries are checked as they are made, and, where a
// journal takes entries on this machine, as journalctl reads them back from a real server.

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <map>

#include "appserver/ops/log.h"
#include "harness.h"

using appserver::CallLog;
using appserver::LogField;
using appserver::LogLevel;

namespace {

// Gathers the fields by name so that a case can be compared without regard to their order. A map
// would silently keep only the last of two fields with one name, so a repeated name fails the test
// before it is stored.
std::map<std::string, std::string> byName(const std::vector<LogField>& fields) {
    std::map<std::string, std::string> out;
    for (const LogField& field : fields) {
        EXPECT_EQ(out.count(field.name), 0U) << field.name << " twice";
        out[field.name] = field.value;
    }
    return out;
}

TEST(JournalEntry, MessagePriorityAndIdentifierThenTheFields) {
    struct Case {
        LogLevel level;
        const char* priority;
    };
    // The numbers are syslog's: 6 is informational, 4 a warning, 3 an error.
    for (const Case& c : {Case{LogLevel::Info, "PRIORITY=6"}, Case{LogLevel::Warning, "PRIORITY=4"},
                          Case{LogLevel::Error, "PRIORITY=3"}}) {
        // The line's own newline is not the message's; one inside it stays (the journal keeps
        // any bytes in a field).
        const std::vector<std::string> entry =
            appserver::journalEntry(c.level, "call x\nmore\n", {{"USER", "ana"}});
        // Comparing whole vectors pins the order and the number of the items as well as their
        // text: the three fixed ones first, then those the caller passed.
        EXPECT_EQ(entry,
                  (std::vector<std::string>{"MESSAGE=call x\nmore", c.priority,
                                            "SYSLOG_IDENTIFIER=delivery-appserver", "USER=ana"}));
    }
}

TEST(JournalEntry, ACallsFields) {
    struct Case {
        const char* what;
        CallLog call;
        std::map<std::string, std::string> fields;
    };
    // Each call is filled in by position: peer, login, branch, method, milliseconds, error code,
    // rows. The time comes out in whole microseconds, cut and not rounded: 12.3456 ms is 12345.6
    // and gives 12345. An error code of 0 reads "ok"; another is written as its number.
    const Case cases[] = {
        {"signed in, rows",
         {QStringLiteral("10.0.0.5:40000"), "ana", "0001",
          QStringLiteral("Ate01300.rdmEspDelivery.GetDelivery"), 12.3456, 0, 8},
         {{"CLIENT_ADDRESS", "10.0.0.5"},
          {"CLIENT_PORT", "40000"},
          {"USER", "ana"},
          {"BRANCH", "0001"},
          {"METHOD", "Ate01300.rdmEspDelivery.GetDelivery"},
          {"DURATION_US", "12345"},
          {"RESULT", "ok"},
          {"ROWS", "8"}}},
        {"IPv6, before a sign-in, an error",
         {QStringLiteral("[::1]:5000"), "", "", QStringLiteral("Session.Login"), 0.5, -32010, -1},
         {{"CLIENT_ADDRESS", "::1"},
          {"CLIENT_PORT", "5000"},
          {"METHOD", "Session.Login"},
          {"DURATION_US", "500"},
          {"RESULT", "-32010"}}},
        {"a client's method name, kept as it came",
         {QStringLiteral("127.0.0.1:1"), "bia", "", QStringLiteral("x\ny=1"), 1, -32601, -1},
         {{"CLIENT_ADDRESS", "127.0.0.1"},
          {"CLIENT_PORT", "1"},
          {"USER", "bia"},
          {"METHOD", "x\ny=1"},
          {"DURATION_US", "1000"},
          {"RESULT", "-32601"}}},
    };
    // Equality of the maps also proves what is absent: an empty login or branch and a row count of
    // -1 must leave their field out, not write it empty. An IPv6 peer loses its brackets, so
    // "[::1]:5000" gives "::1" and "5000".
    for (const Case& c : cases)
        EXPECT_EQ(byName(appserver::journalFields(c.call)), c.fields) << c.what;
}

// A real server under the journal: its call's entry, as journalctl reads it.
TEST(JournalEntry, ACallsEntryReadBackWithJournalctl) {
    const QString journalctl = QStandardPaths::findExecutable(QStringLiteral("journalctl"));
    if (!QFile::exists(QStringLiteral("/run/systemd/journal/socket")) || journalctl.isEmpty())
        GTEST_SKIP() << "no journal takes entries on this machine";
    harness::FixtureDatabase db(harness::Backend::Sqlite);
    harness::ServerProcess server(harness::ServerProcess::AsJournal{}, db.url());
    ASSERT_TRUE(server.started());
    {
        harness::Client client(server.port());
        ASSERT_TRUE(client.connected());
        // The reply is not looked at here; the entry's RESULT below shows whether the call
        // succeeded.
        client.call(harness::kGetCompanhia,
                    {QString(), QStringLiteral("0001"), harness::kNov1, harness::kNov30});
    }
    // Taken while the process is still running, because the query after stop() needs it.
    const qint64 pid = server.pid();
    ASSERT_EQ(server.stop(), 0);
    QProcess read;
    // Matches on different fields must all hold. The journal itself sets _PID, so the pair picks
    // out this server's call and leaves aside what other runs logged for the same method.
    read.start(journalctl, {QStringLiteral("--output=json"), QStringLiteral("--no-pager"),
                            QStringLiteral("_PID=%1").arg(pid),
                            QStringLiteral("METHOD=") + harness::kGetCompanhia});
    ASSERT_TRUE(read.waitForFinished(30000));
    // Splitting empty output still gives one empty item, so the check below has to look at the
    // first item and not just at the list.
    const QList<QByteArray> lines = read.readAllStandardOutput().split('\n');
    ASSERT_FALSE(lines.isEmpty() || lines.first().isEmpty())
        << "journalctl found no entry of the call (is this user allowed to read the journal?)";
    // The JSON output has one object to a line, with these values as strings, hence "6" and not 6.
    // A missing field reads as an empty string and fails its comparison.
    const QJsonObject entry = QJsonDocument::fromJson(lines.first()).object();
    EXPECT_EQ(entry.value(QStringLiteral("PRIORITY")).toString(), QStringLiteral("6"));
    EXPECT_EQ(entry.value(QStringLiteral("RESULT")).toString(), QStringLiteral("ok"));
    EXPECT_EQ(entry.value(QStringLiteral("CLIENT_ADDRESS")).toString(),
              QStringLiteral("127.0.0.1"));
    // Just the start is compared, since a call's line goes on with its arguments, result and
    // timing.
    EXPECT_TRUE(entry.value(QStringLiteral("MESSAGE"))
                    .toString()
                    .startsWith(QStringLiteral("call ") + harness::kGetCompanhia));
}

}  // namespace

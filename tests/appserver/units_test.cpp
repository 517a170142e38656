// The server's pure pieces: database URLs, OLE dates, widths of texts.

#include <gtest/gtest.h>

#include "appserver/db/database.h"
#include "appserver/db/pgsession.h"
#include "appserver/methods/espdelivery.h"
#include "appserver/methods/oledate.h"
#include "appserver/net/peers.h"
#include "appserver/rpc/jsonout.h"
#include "appserver/rpc/text.h"
#include "wire/PeriodBounds.h"

namespace {

using appserver::DatabaseTarget;

// The URL itself is read by the wire library (tests/wire); here, what the server makes of it.
TEST(DatabaseUrl, TheServerTakesEveryPartAndAShortConnectTimeout) {
    // A port of -1 means that the URL names none. In the last row %2Ftmp%2Fpg is decoded for host
    // but stays encoded in printable, the URL's connect_timeout=2 replaces the default of 5, and
    // the options are joined by semicolons instead of &.
    const struct {
        const char* url;
        bool postgres;
        const char *path, *host;
        int port;
        const char *user, *dbname, *options, *printable;
    } cases[] = {
        {"/var/lib/delivery/demo.sqlite", false, "/var/lib/delivery/demo.sqlite", "", -1, "", "",
         "", "/var/lib/delivery/demo.sqlite"},
        {"sqlite:///var/lib/d.sqlite", false, "/var/lib/d.sqlite", "", -1, "", "", "",
         "/var/lib/d.sqlite"},
        {"postgresql://ana@db.local:5433/delivery", true, "", "db.local", 5433, "ana", "delivery",
         "connect_timeout=5", "postgresql://ana@db.local:5433/delivery"},
        {"postgresql://%2Ftmp%2Fpg/delivery?connect_timeout=2&sslmode=disable", true, "", "/tmp/pg",
         -1, "", "delivery", "connect_timeout=2;sslmode=disable",
         "postgresql://%2Ftmp%2Fpg/delivery?connect_timeout=2&sslmode=disable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        QString error;
        const auto t = appserver::parseDatabaseUrl(QString::fromUtf8(c.url), &error);
        ASSERT_TRUE(t.has_value()) << error.toStdString();
        EXPECT_EQ(t->kind == DatabaseTarget::Kind::Postgres, c.postgres);
        EXPECT_EQ(t->path.toStdString(), c.path);
        EXPECT_EQ(t->host.toStdString(), c.host);
        EXPECT_EQ(t->port, c.port);
        EXPECT_EQ(t->user.toStdString(), c.user);
        EXPECT_EQ(t->dbname.toStdString(), c.dbname);
        EXPECT_EQ(t->options.toStdString(), c.options);
        EXPECT_EQ(t->printable.toStdString(), c.printable);
    }
}

TEST(DatabaseUrl, RefusesWhatItCannotPassOnSafely) {
    // The cases are no URL, an unknown scheme, a port above 65535, a port that is no number, a
    // parameter that is not accepted, a value with a space, and two passwords with an unescaped
    // slash. That slash ends the authority part, so "u" reads as the host and "Kq7Z" as its port.
    for (const char* url : {"", "mysql://u@h/d", "postgresql://h:99999/d", "postgresql://h:x/d",
                            "postgresql://h/d?options=-c%20x", "postgresql://h/d?sslmode=a%20b",
                            "postgresql://u:Kq7Z/Vx9W@h/d", "postgresql://u:Kq7Z/d"}) {
        QString error;
        EXPECT_FALSE(appserver::parseDatabaseUrl(QString::fromUtf8(url), &error).has_value())
            << url;
        EXPECT_FALSE(error.isEmpty()) << url;
        // A message that quoted the bad port or the rest of the URL would show a piece of the
        // password.
        EXPECT_FALSE(error.contains(QStringLiteral("Kq7Z")) ||
                     error.contains(QStringLiteral("Vx9W")))
            << error.toStdString();
    }
}

// What a client reads of a driver's reason: nothing of where the database is or who connects.
TEST(DatabaseUrl, RepliesLeaveOutTheDatabasesHostPortAndUser) {
    DatabaseTarget t;
    t.kind = DatabaseTarget::Kind::Postgres;
    t.host = QStringLiteral("db.interno");
    t.port = 6432;
    t.user = QStringLiteral("appserver");
    // Differs from t only in its host, which is a directory: libpq takes a host that begins with a
    // slash as the place of a Unix socket.
    DatabaseTarget socket = t;
    socket.host = QStringLiteral("/run/pg");
    // Quoted details become an ellipsis, while the address in brackets and the port disappear. The
    // last two reasons hold no such detail and must come through unchanged. target is a reference,
    // so t and socket have to outlive the table.
    const struct {
        const DatabaseTarget& target;
        const char* reason;
        const char* shown;
    } cases[] = {
        {t,
         "connection to server at \"db.interno\" (10.1.2.3), port 6432 failed: FATAL:  password "
         "authentication failed for user \"appserver\"",
         "connection to server at \"…\" failed: FATAL:  password authentication failed for user "
         "\"…\""},
        {t, "connection to server at \"db.interno\" (::1), port 6432 failed: Connection refused",
         "connection to server at \"…\" failed: Connection refused"},
        {socket,
         "connection to server on socket \"/run/pg/.s.PGSQL.6432\" failed: No such file or "
         "directory",
         "connection to server on socket \"…\" failed: No such file or directory"},
        {t, "database is locked Unable to fetch row", "database is locked Unable to fetch row"},
        {t, "ERROR:  canceling statement due to lock timeout",
         "ERROR:  canceling statement due to lock timeout"},
    };
    for (const auto& c : cases) {
        const QString shown =
            appserver::withoutConnectionDetails(QString::fromUtf8(c.reason), c.target);
        EXPECT_EQ(shown.toStdString(), c.shown);
    }
}

TEST(OleDate, ConvertsStoredTimestamps) {
    // Whole days count from 1899-12-30 and the fraction is the time of day, so 23:59:59 adds 86399
    // / 86400. Before that date the fraction is taken away from the negative day: 1899-12-29 is
    // -1, and 06:00 makes it -1.25, not -0.75.
    const struct {
        const char* text;
        double ole;
    } cases[] = {
        {"2026-11-01 00:00:00", 46327},
        {"2026-11-01 12:00:00", 46327.5},
        {"2026-11-30T23:59:59", 46356 + 86399.0 / 86400},
        {"2026-11-01 06:00:00.500000", 46327.25 + 0.5 / 86400},
        {"2026-11-01", 46327},
        {"1899-12-30 00:00:00", 0},
        {"1899-12-29 06:00:00", -1.25},  // before the epoch the fraction still runs forward
    };
    for (const auto& c : cases) {
        const auto ole = appserver::oleFromTimestampText(QString::fromUtf8(c.text));
        ASSERT_TRUE(ole.has_value()) << c.text;
        // 1e-9 of a day is about 0.09 ms: wide enough for floating-point rounding, yet far below
        // the half second that one case checks.
        EXPECT_NEAR(*ole, c.ole, 1e-9) << c.text;
    }
    // Refused are an empty text, month 13, hour 24, a date in another order, and a time with a
    // zone offset.
    for (const char* bad : {"", "2026-13-01 00:00:00", "2026-11-01 24:00:00", "01/11/2026",
                            "2026-11-01 10:00:00+03"}) {
        EXPECT_FALSE(appserver::oleFromTimestampText(QString::fromUtf8(bad)).has_value()) << bad;
    }
}

TEST(OleDate, PeriodRunsFromTheFirstInstantToTheLastOfItsDays) {
    EXPECT_EQ(wire::periodStartText(46327.99), "2026-11-01 00:00:00");
    // The time of day is dropped toward zero: -1.25 belongs to day -1. Rounding down would give
    // -2, a day too early.
    EXPECT_EQ(wire::periodStartText(-1.25), "1899-12-29 00:00:00");
    // The end is the last microsecond of the day, so a row stamped within its final second still
    // belongs to the period.
    EXPECT_EQ(wire::periodEndText(46356), "2026-11-30 23:59:59.999999");
    EXPECT_TRUE(appserver::oleDateInRange(appserver::kMinOleDate));
    // The last day counts up to its end, hence a fraction above 2958465 is still in range, while
    // 2958466 would already be in the year 10000.
    EXPECT_TRUE(appserver::oleDateInRange(2958465.99));  // 9999-12-31
    EXPECT_FALSE(appserver::oleDateInRange(2958466));
    EXPECT_FALSE(appserver::oleDateInRange(appserver::kMinOleDate - 1));
}

TEST(JsonOut, WritesAPacketsHeadAsTheDeskReadsIt) {
    using wire::FieldType;
    // Only the string field writes its size. The 99 on the datetime and the 0 on the integer must
    // not appear in the output, and the quote inside a name has to come out escaped.
    const wire::PacketField fields[] = {{"CDCIA", FieldType::ftString, 4},
                                        {"DT\"EMIS", FieldType::ftDateTime, 99},
                                        {"QT", FieldType::ftInteger, 0}};
    appserver::JsonOut out;
    // packetHead leaves the rows array and the object open so that rows can follow; the caller
    // closes both, here with "]}".
    out.packetHead(fields, std::size(fields)).raw("]}");
    EXPECT_EQ(out.text(),
              R"({"fields":[{"name":"CDCIA","type":"string","size":4},)"
              R"({"name":"DT\"EMIS","type":"datetime"},{"name":"QT","type":"integer"}],)"
              R"("rows":[]})");
    appserver::JsonOut empty;
    // A null pointer is accepted when the count is 0, and the head still opens the rows array.
    empty.packetHead(nullptr, 0);
    EXPECT_EQ(empty.text(), R"({"fields":[],"rows":[)");
}

TEST(JsonOut, EscapesOnlyWhatAStringCannotHold) {
    // The case with a zero byte gives its length, 6, because a plain C string would end at that
    // byte. Control characters below 0x20 are escaped; 0x7f and the bytes of UTF-8 sequences pass
    // as they are.
    const struct {
        std::string_view text;
        const char* json;
    } cases[] = {
        {"", R"("")"},
        {"Vôo 1234", R"("Vôo 1234")"},
        {"\"a\\b\"", R"("\"a\\b\"")"},
        {"\n\r\tx", R"("\n\r\tx")"},
        {std::string_view("a\0b\x01\x1f\x7f", 6), R"("a\u0000b\u0001\u001f)"
                                                  "\x7f\""},
        {"\xF0\x9F\x9B\xAB\"", "\"\xF0\x9F\x9B\xAB\\\"\""},  // airplane, quote
    };
    for (const auto& c : cases) {
        appserver::JsonOut out;
        // The brackets show that string() writes its own quotes and nothing before or after them.
        out.raw("[").string(c.text).raw("]");
        EXPECT_EQ(out.text(), std::string("[") + c.json + "]");
    }
}

TEST(Text, CountsAndCutsCharactersNotBytes) {
    EXPECT_EQ(appserver::charCount(QStringLiteral("Vôo")), 3);
    // The literal is split before b because b is a hex digit and would be read as part of \xAB. In
    // UTF-16 the airplane takes two units, so the QString has size 4 but 3 characters.
    const QString emoji = QString::fromUtf8(
        "a\xF0\x9F\x9B\xAB"
        "b");  // a, airplane, b
    EXPECT_EQ(appserver::charCount(emoji), 3);
    // Cutting by UTF-16 units would keep only the first half of the airplane here.
    EXPECT_EQ(appserver::clipChars(emoji, 2), QString::fromUtf8("a\xF0\x9F\x9B\xAB"));
    EXPECT_EQ(appserver::clipChars(emoji, 1), QStringLiteral("a"));
}

TEST(FlightDescription, FitsIn38Characters) {
    // The flight is kept whole and the name gives way. " - Vôo 98765" takes 12 characters, which
    // leaves 26, exactly "Nordeste Aviação Comercial". " - Vôo 7" leaves 30, where the cut falls
    // just after a space; that space is dropped, and the result has 37 characters.
    const struct {
        const char* name;
        const char* flight;
        const char* expected;
    } cases[] = {
        {"Aerolinhas Brasil", "1234", "Aerolinhas Brasil - Vôo 1234"},
        {"Nordeste Aviação Comercial de Passageiros e Cargas", "98765",
         "Nordeste Aviação Comercial - Vôo 98765"},
        {"Viação Sul Transportes Aéreos Regionais", "7", "Viação Sul Transportes Aéreos - Vôo 7"},
        {"Aerolinhas Brasil", "", "Aerolinhas Brasil"},
        {"", "1234", "Vôo 1234"},
    };
    for (const auto& c : cases) {
        const QString d =
            appserver::describeFlight(QString::fromUtf8(c.name), QString::fromUtf8(c.flight));
        EXPECT_EQ(d.toStdString(), c.expected);
        EXPECT_LE(appserver::charCount(d), 38);
    }
}

}  // namespace

namespace {

TEST(PeerTable, HoldsAtMostTheLimitPerAddressAndCountsAddressesApart) {
    appserver::PeerTable peers(2);
    EXPECT_TRUE(peers.admit(QStringLiteral("10.0.0.1")));
    EXPECT_TRUE(peers.admit(QStringLiteral("10.0.0.1")));
    EXPECT_FALSE(peers.admit(QStringLiteral("10.0.0.1")));
    EXPECT_TRUE(peers.admit(QStringLiteral("10.0.0.2")));
    // Also shows that the refused attempt took no place: the count goes from 2 to 1 and one more
    // fits. Had the refusal been counted, it would go from 3 to 2 and the next call would fail.
    peers.release(QStringLiteral("10.0.0.1"));
    EXPECT_TRUE(peers.admit(QStringLiteral("10.0.0.1")));
    // An IPv4 client seen through an IPv6 socket is the same address.
    EXPECT_EQ(appserver::PeerTable::keyOf(QHostAddress(QStringLiteral("::ffff:10.0.0.1"))),
              QStringLiteral("10.0.0.1"));
}

using namespace Qt::StringLiterals;

// IPv6 addresses count by their /64, which one host is given whole.
TEST(PeerTable, KeysAnIpv6AddressByItsSlash64) {
    // The key keeps the first four groups, so the first two addresses share a count and the third,
    // with another fourth group, does not. An IPv4 address is its own key.
    const struct {
        const char *address, *key;
    } cases[] = {
        {"2001:db8:1:2::5", "2001:db8:1:2::/64"},
        {"2001:db8:1:2:ffff:eeee:dddd:cccc", "2001:db8:1:2::/64"},
        {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
        {"::1", "::/64"},
        {"10.0.0.7", "10.0.0.7"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(appserver::PeerTable::keyOf(QHostAddress(QString::fromLatin1(c.address))),
                  QString::fromLatin1(c.key))
            << c.address;
    }
}

// A failed sign-in slows the next attempt of that login from that address: each failure doubles
// the delay, which never passes the cap, whatever came before; other logins, other addresses,
// are not slowed.
TEST(PeerTable, FailuresSlowThatLoginFromThatAddressUpToTheCap) {
    // The delay is 250 ms times 2 to the power of failures - 1, up to 4000: the fifth failure
    // gives 250 * 16 = 4000. The row with 40 failures guards the doubling, which would long have
    // overflowed an int without the cap.
    const struct {
        int failures, heldMs;
    } cases[] = {{1, 250}, {2, 500}, {3, 1000}, {4, 2000}, {5, 4000}, {10, 4000}, {40, 4000}};
    const QString address = QStringLiteral("10.0.0.1");
    for (const auto& c : cases) {
        // A new table for each case, so that the failures of one row do not add to the next.
        appserver::PeerTable peers(64);
        int held = 0;
        for (int i = 0; i < c.failures; ++i) held = peers.failedSignIn(address, u"ana"_s, 0);
        EXPECT_EQ(held, c.heldMs) << c.failures;
        const int wait = peers.signInWaitMs(address, u"ana"_s);
        EXPECT_LE(wait, c.heldMs) << c.failures;
        // The wait is what remains of the delay, and time passes between the two calls; 100 ms is
        // allowed for that.
        EXPECT_GE(wait, c.heldMs - 100) << c.failures;
        EXPECT_LE(wait, appserver::PeerTable::kMaxDelayMs) << c.failures;
        EXPECT_EQ(peers.signInWaitMs(address, u"bia"_s), 0) << c.failures;
        EXPECT_EQ(peers.signInWaitMs(u"10.0.0.2"_s, u"ana"_s), 0) << c.failures;
        // The time the attempt already waited counts toward its delay.
        EXPECT_EQ(peers.failedSignIn(address, u"bia"_s, 1000), 0) << c.failures;
        // Signed in: its failures are forgotten.
        peers.signedIn(address, u"ana"_s);
        EXPECT_EQ(peers.signInWaitMs(address, u"ana"_s), 0) << c.failures;
    }
}

// Each address has its own failure rate: past its burst an attempt waits for its share, up to
// the cap; beyond the cap it is refused unchecked, and a success gives its share back.
TEST(PeerTable, AnAddressPastItsFailureRateIsRefusedUnchecked) {
    appserver::PeerTable peers(64);
    const QString address = QStringLiteral("10.0.0.1");
    // A different login each time, so no login has failures of its own and only the address's
    // allowance is used up.
    for (int i = 0; i < appserver::PeerTable::kAddressBurst; ++i)
        EXPECT_EQ(peers.signInWaitMs(address, u"u%1"_s.arg(i)), 0) << i;
    const int next = peers.signInWaitMs(address, u"other"_s);
    EXPECT_GT(next, 0);
    EXPECT_LE(next, appserver::PeerTable::kMaxDelayMs);
    // The attempt before this one has already taken the next share, so this one would have to wait
    // beyond the cap. -1 means refused, as opposed to a wait in milliseconds.
    EXPECT_EQ(peers.signInWaitMs(address, u"other"_s), -1);
    EXPECT_EQ(peers.signInWaitMs(u"10.0.0.2"_s, u"other"_s), 0);
    // Two successes give back two shares, after which the same attempt is no longer refused,
    // though it may still have to wait.
    peers.signedIn(address, u"other"_s);
    peers.signedIn(address, u"other"_s);
    EXPECT_GE(peers.signInWaitMs(address, u"other"_s), 0);
}

// What a PostgreSQL session starts with, as pg_settings gives it, against what each call needs.
TEST(PgSessionDefaults, OnlyDefaultsAsStrictAsTheCallsSettingsLeaveThemOut) {
    // An empty unit leaves the number as it is. -1 stands for a value that cannot be used: a
    // negative one, an empty one, a unit that is not a time, or a setting that carries its own
    // unit.
    const struct {
        const char *setting, *unit;
        long long ms;
    } units[] = {{"60000", "ms", 60000}, {"5", "s", 5000},    {"2", "min", 120000},
                 {"0", "ms", 0},         {"1", "h", 3600000}, {"1", "d", 86400000},
                 {"12", "", 12},         {"-1", "ms", -1},    {"5s", "ms", -1},
                 {"5", "kB", -1},        {"", "ms", -1}};
    for (const auto& u : units)
        EXPECT_EQ(appserver::pgMilliseconds(u.setting, u.unit), u.ms) << u.setting << u.unit;

    // In order: read-only, statement limit in ms, lock limit in ms, DateStyle. The cases below
    // change one of these, or the lock limit asked for.
    const appserver::PgSessionDefaults role{true, 60000, 5000, "ISO, MDY"};
    // Both limits must match exactly: 59999 and 60001 fail against 60000, and so does a lock limit
    // of 1 against 5000. 0 means no limit in PostgreSQL, so it is not covered either. DateStyle
    // must name ISO as a whole word, whatever the order of day and month.
    const struct {
        const char* name;
        appserver::PgSessionDefaults defaults;
        long long lockTimeoutMs;
        bool covers;
        const char* why;  // a piece of the reason when not
    } cases[] = {
        {"as the roles script sets it", role, 5000, true, ""},
        {"dates ISO, DMY", {true, 60000, 5000, "ISO, DMY"}, 5000, true, ""},
        {"a shorter statement limit",
         {true, 59999, 5000, "ISO, MDY"},
         5000,
         false,
         "statement_timeout"},
        {"a shorter lock limit", {true, 60000, 1, "ISO, MDY"}, 5000, false, "lock_timeout"},
        {"a longer --lock-timeout", role, 60000, false, "lock_timeout"},
        {"not read-only", {false, 60000, 5000, "ISO, MDY"}, 5000, false, "read_only"},
        {"no statement limit", {true, 0, 5000, "ISO, MDY"}, 5000, false, "statement_timeout"},
        {"a longer statement limit",
         {true, 60001, 5000, "ISO, MDY"},
         5000,
         false,
         "statement_timeout"},
        {"an unreadable statement limit",
         {true, -1, 5000, "ISO, MDY"},
         5000,
         false,
         "statement_timeout"},
        {"no lock limit", {true, 60000, 0, "ISO, MDY"}, 5000, false, "lock_timeout"},
        {"a shorter --lock-timeout", role, 4999, false, "lock_timeout"},
        {"dates as SQL", {true, 60000, 5000, "SQL, DMY"}, 5000, false, "DateStyle"},
        {"dates as Postgres", {true, 60000, 5000, "Postgres, MDY"}, 5000, false, "DateStyle"},
        {"a style that only starts like ISO",
         {true, 60000, 5000, "ISOX"},
         5000,
         false,
         "DateStyle"},
        {"no style read", {true, 60000, 5000, ""}, 5000, false, "DateStyle"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string why;
        EXPECT_EQ(appserver::pgDefaultsCoverCalls(c.defaults, c.lockTimeoutMs, &why), c.covers);
        // The reason is looked at only after a refusal, where it has to name the setting that did
        // not fit.
        if (!c.covers) {
            EXPECT_NE(why.find(c.why), std::string::npos) << why;
        }
    }
}

}  // namespace

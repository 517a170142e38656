// PostgreSQL URLs as desk and server read them: every part, what is refused, and a password
// that never shows, however it was written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wire/PgUrl.h"

namespace {

struct Read {
    const char* url;
    const char* host;
    int port;
    const char *user, *password, *dbname, *options, *printable;
};

TEST(PostgresUrl, ReadsEveryPartAndPrintsItWithoutThePassword) {
    const Read cases[] = {
        {"postgresql://ana:s%40nha@db.local:5433/delivery", "db.local", 5433, "ana", "s@nha",
         "delivery", "", "postgresql://ana@db.local:5433/delivery"},
        {"postgres://ana@127.0.0.1/delivery", "127.0.0.1", -1, "ana", "", "delivery", "",
         "postgres://ana@127.0.0.1/delivery"},
        {"postgresql://%2Ftmp%2Fpg:5432/delivery", "/tmp/pg", 5432, "", "", "delivery", "",
         "postgresql://%2Ftmp%2Fpg:5432/delivery"},
        {"postgresql://[::1]:6000/d?password=x&sslmode=disable", "::1", 6000, "", "x", "d",
         "sslmode=disable", "postgresql://[::1]:6000/d?sslmode=disable"},
        {"postgresql:///delivery?host=/run/pg", "/run/pg", -1, "", "", "delivery", "",
         "postgresql://%2Frun%2Fpg/delivery"},
        {"postgresql:///d?host=/run/pg&user=u&sslmode=require&connect_timeout=3", "/run/pg", -1,
         "u", "", "d", "connect_timeout=3;sslmode=require",
         "postgresql://u@%2Frun%2Fpg/d?connect_timeout=3&sslmode=require"},
        {"postgres://u:pw@h?sslmode=require", "h", -1, "u", "pw", "", "sslmode=require",
         "postgres://u@h?sslmode=require"},
        {"postgres://u@h/db?password=pw", "h", -1, "u", "pw", "db", "", "postgres://u@h/db"},
        {"postgresql://u:a%2Fb%3Fc%40d%25e@h/db", "h", -1, "u", "a/b?c@d%e", "db", "",
         "postgresql://u@h/db"},
        {"postgresql://u:a?b:c@h/db", "h", -1, "u", "a?b:c", "db", "", "postgresql://u@h/db"},
        {"postgresql://jos%C3%A9@h/caf%C3%A9", "h", -1, "josé", "", "café", "",
         "postgresql://jos%C3%A9@h/caf%C3%A9"},
        {"postgresql://", "", -1, "", "", "", "", "postgresql://"},
        // A primary and its standby: libpq's multi-host form, each host with its port.
        {"postgresql://u:pw@db1:5432,db2:5433/d?target_session_attrs=prefer-standby", "db1,db2", -1,
         "u", "pw", "d", "target_session_attrs=prefer-standby",
         "postgresql://u@db1:5432,db2:5433/d?target_session_attrs=prefer-standby"},
    };
    for (const Read& c : cases) {
        SCOPED_TRACE(c.url);
        wire::PostgresUrl u;
        std::string problem;
        ASSERT_TRUE(wire::parsePostgresUrl(c.url, u, problem)) << problem;
        EXPECT_EQ(u.host, c.host);
        EXPECT_EQ(u.port, c.port);
        EXPECT_EQ(u.ports, std::string(c.host).find(',') == std::string::npos ? "" : "5432,5433");
        EXPECT_EQ(u.user, c.user);
        EXPECT_EQ(u.password, c.password);
        EXPECT_EQ(u.dbname, c.dbname);
        EXPECT_EQ(u.driverOptions(), c.options);
        EXPECT_EQ(u.printable, c.printable);
    }
}

TEST(PostgresUrl, RefusesWhatItCannotPassOnSafelyAndSaysWhy) {
    const struct {
        const char *url, *problem, *printable;
    } cases[] = {
        {"mysql://u@h/d", "não começa por postgresql://", ""},
        {"/var/lib/d.sqlite", "não começa por postgresql://", ""},
        {"postgresql://h:0/d", "porta", "postgresql://h/d"},
        {"postgresql://h:x/d", "porta", "postgresql://h/d"},
        {"postgresql://h:5432,h2:x/d", "porta", "postgresql://h,h2/d"},
        {"postgresql://h/d?port=70000", "porta", "postgresql://h/d"},
        {"postgresql://[::1/d", "não pôde ser lido", "postgresql://…"},
        {"postgresql://h/d?nosuch=1", "não pôde ser lido", "postgresql://…"},
        {"postgresql://h/d?application_name=a@b", "não pôde ser lido", "postgresql://…"},
        {"postgresql://h/d?options=-c%20x", "a opção options não é aceita",
         "postgresql://h/d?options=-c%20x"},
        {"postgresql://h/d?service=x", "a opção service não é aceita",
         "postgresql://h/d?service=x"},
        {"postgresql://h/d?sslmode=a;b", "o valor da opção sslmode não é aceito",
         "postgresql://h/d?sslmode=a%3Bb"},
        {"postgresql://h/d?sslmode=disable%20host%3Devil", "o valor da opção sslmode",
         "postgresql://h/d?sslmode=disable%20host%3Devil"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        wire::PostgresUrl u;
        std::string problem;
        EXPECT_FALSE(wire::parsePostgresUrl(c.url, u, problem));
        EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
        EXPECT_EQ(u.printable, c.printable);
    }
}

// Every piece of the password between its special characters; none may show.
const std::vector<std::string> kPieces = {"Kq7Z", "Vx9W", "Jm4P"};

bool showsAPiece(const std::string& text) {
    for (const std::string& piece : kPieces)
        if (text.find(piece) != std::string::npos) return true;
    return false;
}

TEST(PostgresUrl, APasswordWithSpecialCharactersNeverShows) {
    // Written as it should be (escaped), and as people write it (raw), in the user's part and
    // in the query; the last one forgot the host, so that the password lands in the port.
    const struct {
        const char* url;
        const char* password;  // what is read, or nullptr when the URL is refused
    } cases[] = {
        {"postgresql://ana:Kq7Z%2FVx9W%3FJm4P@db:5432/delivery", "Kq7Z/Vx9W?Jm4P"},
        {"postgresql://ana:Kq7Z%40Vx9W%25Jm4P@db/delivery", "Kq7Z@Vx9W%Jm4P"},
        {"postgresql://ana@db/delivery?password=Kq7Z%2FVx9W%40Jm4P", "Kq7Z/Vx9W@Jm4P"},
        {"postgresql://ana@db/delivery?password=Kq7Z%26Vx9W%3DJm4P", "Kq7Z&Vx9W=Jm4P"},
        {"postgresql://ana@db/delivery?sslpassword=Kq7Z%2FVx9W%3FJm4P", nullptr},
        {"postgresql://ana:Kq7Z?Vx9W:Jm4P@db/delivery", "Kq7Z?Vx9W:Jm4P"},
        {"postgresql://ana:Kq7Z/Vx9W@db/delivery", nullptr},
        {"postgresql://ana:Kq7Z@Vx9W@db/delivery", nullptr},
        {"postgresql://ana:Kq7Z/Vx9W?Jm4P@db/delivery", nullptr},
        {"postgresql://ana:Kq7Z%Vx9W@db/delivery", nullptr},
        {"postgresql://ana:Kq7Z%zzVx9W@db/delivery", nullptr},
        {"postgresql://ana@db/delivery?password=Kq7Z@Vx9W", nullptr},
        {"postgresql://ana@db/delivery?password=Kq7Z%Vx9W", nullptr},
        {"postgresql://ana@db/delivery?password=Kq7Z&Vx9W", nullptr},
        {"postgresql://ana@db/delivery?password=Kq7Z=Vx9W", nullptr},
        {"postgresql://ana:Kq7Z/delivery", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        wire::PostgresUrl u;
        std::string problem;
        const bool read = wire::parsePostgresUrl(c.url, u, problem);
        EXPECT_EQ(read, c.password != nullptr) << problem;
        if (read) {
            EXPECT_EQ(u.password, c.password);
        }
        EXPECT_FALSE(showsAPiece(u.printable)) << u.printable;
        EXPECT_FALSE(showsAPiece(problem)) << problem;
        EXPECT_FALSE(showsAPiece(u.driverOptions())) << u.driverOptions();
        EXPECT_NE(u.printable.find("://"), std::string::npos) << u.printable;
    }
}

}  // namespace

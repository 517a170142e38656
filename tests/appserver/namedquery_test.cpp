// Data.OpenQuery through the real server: the screen's branch query run by name under the
// session's branch rule, and what it refuses before any row is read.

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <memory>

#include "harness.h"

using harness::Backend;
using harness::Client;
using harness::errorCode;
using harness::errorMessage;

namespace {

// Signs users in against a running server, asks for the branch query by name, and compares the
// rows or the error that comes back. The fixture builds a database, adds two users and then starts
// the server with password sign-in, in that order, once per test and backend. One test walks a
// table of user, branch and flag; the other walks malformed or unauthorised calls. Both open a new
// connection per case, so no session carries over from one case to the next.
const QString kOpenQuery = QStringLiteral("Data.OpenQuery");

// The call's parameters are one flat array: the query's name first, then name and value pairs. The
// refusal cases below break this shape in one place or another.
QJsonArray branchQuery(const char* branch, const char* every) {
    return QJsonArray{QStringLiteral("qryFilial"), QStringLiteral("P_CDFILIAL"),
                      QString::fromUtf8(branch), QStringLiteral("P_TCDFILIAL"),
                      QString::fromUtf8(every)};
}

// The branch codes of a reply's rows, in order, or the error's code.
QString codesOf(const QJsonObject& reply) {
    // An error gives text such as "-32602", so an expected empty string can only be met by a reply
    // without an error and without rows.
    if (reply.contains(QStringLiteral("error"))) return QString::number(errorCode(reply));
    QStringList codes;
    for (const QJsonValue& row :
         reply.value(QStringLiteral("result")).toObject().value(QStringLiteral("rows")).toArray())
        codes << row.toArray().at(0).toString();
    return codes.join(u',');
}

class NamedQueryTest : public ::testing::TestWithParam<Backend> {
  protected:
    void SetUp() override {
        SKIP_UNLESS_AVAILABLE(GetParam());
        db_ = std::make_unique<harness::FixtureDatabase>(GetParam());
        // Both users get branch 0001 and the same password; the --locked option is all that sets
        // ana apart, so a difference between their results comes from the lock.
        for (const auto& [login, extra] :
             {std::pair{"ana", QStringList{QStringLiteral("--locked")}},
              std::pair{"bia", QStringList{}}}) {
            const auto outcome =
                harness::setUser(db_->url(), QString::fromUtf8(login), QStringLiteral("0001"),
                                 QStringLiteral("senha-de-teste"), extra);
            ASSERT_EQ(outcome.status, 0) << outcome.message.toStdString();
        }
        server_ = std::make_unique<harness::ServerProcess>(
            db_->url(), 2, QStringList{QStringLiteral("--auth"), QStringLiteral("password")});
        ASSERT_TRUE(server_->started());
    }
    // Declared before the server, hence destroyed after it: the server process object goes while
    // its database still stands.
    std::unique_ptr<harness::FixtureDatabase> db_;
    std::unique_ptr<harness::ServerProcess> server_;
};

struct BranchCase {
    const char* login;  // ana is locked to 0001, bia free (her branch 0001 too)
    const char* branch;
    const char* every;
    const char* codes;  // the rows' branches, or the error's code
};
// The flag wins over the branch: with "T", ana asking for 0002 still gets 0001, while without it
// the same request gives no row and no error.
const BranchCase kBranchCases[] = {
    {"ana", "0001", "", "0001"},
    {"ana", "", "T", "0001"},  // every branch: a locked user's own
                               // alone
    {"ana", "0002", "", ""},   // another branch: none of its rows
    {"ana", "0002", "T", "0001"},
    {"bia", "0002", "", "0002"},
    {"bia", "", "T", "0001,0002"},
    {"bia", "' OR '1'='1", "", ""},  // a value is bound, never written into the SQL
};

TEST_P(NamedQueryTest, ALockedUserGetsOnlyTheRowsOfTheirOwnBranch) {
    for (const BranchCase& c : kBranchCases) {
        Client client(server_->port());
        ASSERT_TRUE(client.signIn(QString::fromUtf8(c.login), QStringLiteral("senha-de-teste")));
        const QJsonObject reply = client.call(kOpenQuery, branchQuery(c.branch, c.every));
        EXPECT_EQ(codesOf(reply).toStdString(), c.codes)
            << c.login << " " << c.branch << " " << c.every << ": "
            << QJsonDocument(reply).toJson().toStdString();
    }
    Client client(server_->port());
    ASSERT_TRUE(client.signIn(QStringLiteral("bia"), QStringLiteral("senha-de-teste")));
    const QJsonObject packet =
        client.call(kOpenQuery, branchQuery("0001", "")).value(QStringLiteral("result")).toObject();
    // The whole packet is compared as text. QJsonObject keeps its keys sorted, so "fields" comes
    // before "rows" and "name" before "size" whatever order the server wrote them in.
    EXPECT_EQ(QJsonDocument(packet).toJson(QJsonDocument::Compact).toStdString(),
              R"({"fields":[{"name":"CDFILIAL","size":4,"type":"string"},)"
              R"({"name":"NMFILIAL","size":30,"type":"string"}],"rows":[["0001","Guarulhos"]]})");
}

struct Refusal {
    const char* name;
    QJsonArray params;
    int code;
    const char* message;  // a part of it
};

TEST_P(NamedQueryTest, WhatIsNotTheQuerysOwnIsRefusedBeforeItRuns) {
    // UnknownParameter also leaves out P_TCDFILIAL, so its expected text shows that an unknown
    // name is reported before a missing one. Twice repeats the name in lower case, so names must
    // be matched without regard to case.
    const Refusal refusals[] = {
        {"NotSignedIn", branchQuery("0001", ""), -32011, "Sessão não iniciada"},
        {"NoName", QJsonArray{}, -32602, "nome da consulta"},
        {"SqlInsteadOfAName",
         QJsonArray{QStringLiteral("SELECT * FROM USUARIO"), QStringLiteral("P_CDFILIAL"),
                    QStringLiteral("0001")},
         -32602, "não tem a consulta"},
        {"UnknownParameter",
         QJsonArray{QStringLiteral("qryFilial"), QStringLiteral("P_CDFILIAL"),
                    QStringLiteral("0001"), QStringLiteral("P_OUTRO"), QString()},
         -32602, "não tem o parâmetro"},
        {"Missing",
         QJsonArray{QStringLiteral("qryFilial"), QStringLiteral("P_CDFILIAL"),
                    QStringLiteral("0001")},
         -32602, "Falta o parâmetro P_TCDFILIAL"},
        {"Twice",
         QJsonArray{QStringLiteral("qryFilial"), QStringLiteral("P_CDFILIAL"),
                    QStringLiteral("0001"), QStringLiteral("p_cdfilial"), QStringLiteral("0002"),
                    QStringLiteral("P_TCDFILIAL"), QString()},
         -32602, "mais de uma vez"},
        {"NotAText",
         QJsonArray{QStringLiteral("qryFilial"), QStringLiteral("P_CDFILIAL"), 1,
                    QStringLiteral("P_TCDFILIAL"), QString()},
         -32602, "deve ser texto"},
        {"PairCut", QJsonArray{QStringLiteral("qryFilial"), QStringLiteral("P_CDFILIAL")}, -32602,
         "pares de nome e valor"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        Client client(server_->port());
        // Compared as a string_view because two const char pointers would be compared by address,
        // not by their text.
        if (std::string_view(r.name) != "NotSignedIn") {
            ASSERT_TRUE(client.signIn(QStringLiteral("bia"), QStringLiteral("senha-de-teste")));
        }
        const QJsonObject reply = client.call(kOpenQuery, r.params);
        EXPECT_EQ(errorCode(reply), r.code) << QJsonDocument(reply).toJson().toStdString();
        // Seven of the eight cases share the code -32602, so the message is what shows which check
        // refused the call.
        EXPECT_TRUE(errorMessage(reply).contains(QString::fromUtf8(r.message)))
            << errorMessage(reply).toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, NamedQueryTest,
                         ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const auto& info) {
                             return std::string(info.param == Backend::Sqlite ? "SQLite"
                                                                              : "PostgreSQL");
                         });

}  // namespace

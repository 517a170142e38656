// The real delivery-appserver process, spoken to over loopback TCP.

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QSqlDatabase>
#include <QTemporaryDir>
#include <map>
#include <memory>
#include <vector>

#include "appserver/db/database.h"
#include "appserver/rpc/text.h"
#include "harness.h"

using harness::Backend;
using harness::Client;

namespace {

// One fixture database and one server per backend, shared by the tests.
class SharedServers : public ::testing::Environment {
  public:
    static harness::ServerProcess* get(Backend backend) {
        auto& slot = instances()[backend];
        if (!slot.server) {
            slot.database = std::make_unique<harness::FixtureDatabase>(backend);
            slot.server = std::make_unique<harness::ServerProcess>(slot.database->url());
        }
        return slot.server->started() ? slot.server.get() : nullptr;
    }
    void TearDown() override {
        for (auto& [backend, slot] : instances()) {
            // A clean stop after every case: status 0, so no sanitizer report either.
            if (slot.server && slot.server->started()) {
                EXPECT_EQ(slot.server->stop(), 0) << slot.server->errorOutput().toStdString();
            }
            slot.server.reset();  // before its database is dropped
            slot.database.reset();
        }
    }

  private:
    struct Slot {
        std::unique_ptr<harness::FixtureDatabase> database;
        std::unique_ptr<harness::ServerProcess> server;
    };
    static std::map<Backend, Slot>& instances() {
        static std::map<Backend, Slot> map;
        return map;
    }
};
[[maybe_unused]] ::testing::Environment* const kSharedServers =
    ::testing::AddGlobalTestEnvironment(new SharedServers);

QJsonArray jsonArray(const char* text) {
    return QJsonDocument::fromJson(QByteArray(text)).array();
}

struct FieldDecl {
    const char* name;
    const char* type;
    int size;
};
const std::vector<FieldDecl> kCompanhiaFields = {
    {"CDCIA", "string", 4}, {"SGCIA", "string", 5}, {"NMCIA", "string", 50}};
const std::vector<FieldDecl> kDeliveryFields = {
    {"IDSITDEL", "string", 1}, {"NRDELIVERY", "string", 40}, {"SGCIA", "string", 5},
    {"NRVOO", "string", 5},    {"SGTRECHO", "string", 11},   {"DTEMISDEL", "datetime", 0},
    {"CIA_VOO", "string", 38}};

// Checks that REPLY is a data packet with exactly the declared fields and
// that no value exceeds its field; returns the rows.
std::vector<QJsonArray> packetRows(const QJsonObject& reply, const QString& method) {
    const std::vector<FieldDecl>& fields =
        method == harness::kGetCompanhia ? kCompanhiaFields : kDeliveryFields;
    EXPECT_FALSE(reply.contains(QStringLiteral("error")))
        << QJsonDocument(reply).toJson().toStdString();
    const QJsonObject packet = reply.value(QStringLiteral("result")).toObject();
    const QJsonArray declared = packet.value(QStringLiteral("fields")).toArray();
    EXPECT_EQ(declared.size(), static_cast<qsizetype>(fields.size()));
    for (size_t i = 0; i < fields.size() && i < static_cast<size_t>(declared.size()); ++i) {
        const QJsonObject f = declared.at(static_cast<qsizetype>(i)).toObject();
        EXPECT_EQ(f.value(QStringLiteral("name")).toString().toStdString(), fields[i].name);
        EXPECT_EQ(f.value(QStringLiteral("type")).toString().toStdString(), fields[i].type);
        if (fields[i].size > 0) {
            EXPECT_EQ(f.value(QStringLiteral("size")).toInt(), fields[i].size) << fields[i].name;
        }
    }
    std::vector<QJsonArray> rows;
    for (const QJsonValue& value : packet.value(QStringLiteral("rows")).toArray()) {
        const QJsonArray row = value.toArray();
        EXPECT_EQ(row.size(), static_cast<qsizetype>(fields.size()));
        for (size_t i = 0; i < fields.size() && i < static_cast<size_t>(row.size()); ++i) {
            const QJsonValue cell = row.at(static_cast<qsizetype>(i));
            if (std::string(fields[i].type) == "string") {
                EXPECT_TRUE(cell.isString() || cell.isNull()) << fields[i].name;
                EXPECT_LE(appserver::charCount(cell.toString()), fields[i].size)
                    << fields[i].name << " = " << cell.toString().toStdString();
            } else {
                EXPECT_TRUE(cell.isDouble() || cell.isNull()) << fields[i].name;
            }
        }
        rows.push_back(row);
    }
    return rows;
}

// The same of a reply line as it came.
std::vector<QJsonArray> packetRows(const std::optional<std::string>& line, const QString& method) {
    EXPECT_TRUE(line.has_value()) << "no reply";
    return packetRows(
        line ? QJsonDocument::fromJson(QByteArray::fromStdString(*line)).object() : QJsonObject(),
        method);
}

// The rows of METHOD's reply to the JSON list PARAMS, checked as above.
std::vector<QJsonArray> rowsOf(Client& client, const QString& method, const char* params) {
    return packetRows(client.call(method, jsonArray(params)), method);
}

Backend backendOf(Backend backend) {
    return backend;
}
template <typename Case>
Backend backendOf(const std::tuple<Backend, Case>& param) {
    return std::get<0>(param);
}

// A test on the shared server of its backend (or of each row's backend), skipped where that
// backend is not available.
template <typename Param>
class OnSharedServer : public ::testing::TestWithParam<Param> {
  protected:
    void SetUp() override {
        const Backend backend = backendOf(this->GetParam());
        SKIP_UNLESS_AVAILABLE(backend);
        server_ = SharedServers::get(backend);
        ASSERT_NE(server_, nullptr) << "the server did not start";
    }
    harness::ServerProcess* server_ = nullptr;
};

class ServerTest : public OnSharedServer<Backend> {};

std::string backendLabel(Backend backend) {
    return harness::backendName(backend);
}

// Sqlite_Name: a row of a table run on each backend.
const auto backendAndCaseLabel = [](const auto& info) {
    return backendLabel(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
};

// --- Which rows come back ------------------------------------------------

struct QueryCase {
    const char* name;
    bool delivery;  // GetDelivery, else GetCompanhia
    const char* params;
    // SGCIA of each airline, NRDELIVERY of each delivery, in the reply's order.
    std::vector<std::string> keys;
};

const QueryCase kQueryCases[] = {
    {"EmptyCodeListsAirlinesOfBranchAndPeriod",
     false,
     R"(["", "0001", 46327, 46356])",
     {"AB", "VS"}},
    {"CodeNarrowsToThatAirline", false, R"(["VS", "0001", 46327, 46356])", {"VS"}},
    {"AirlineOfAnotherBranchOnly", false, R"(["TX", "0001", 46327, 46356])", {}},
    {"AirlineWithoutDeliveries", false, R"(["ZZ", "0001", 46327, 46356])", {}},
    {"OtherBranchHasItsOwnAirlines", false, R"(["", "0002", 46327, 46356])", {"AB", "TX"}},
    {"PeriodOfTheNextDayOnly", false, R"(["", "0001", 46357, 46357])", {"AB"}},
    {"TimesOfDayInArgumentsIgnored", false, R"(["", "0001", 46327.75, 46356.25])", {"AB", "VS"}},
    {"UnknownBranch", false, R"(["", "9999", 46327, 46356])", {}},
    {"EmptyBranch", false, R"(["", "", 46327, 46356])", {}},
    {"InitialAfterFinal", false, R"(["", "0001", 46356, 46327])", {}},
    {"AllDeliveriesByEmissionThenNumber",
     true,
     R"(["", "0001", "", 46327, 46356])",
     {"1000001", "2000001", "EXT-0001-2000002", "1000002"}},
    {"AirlineNarrowsDeliveries",
     true,
     R"(["AB", "0001", "", 46327, 46356])",
     {"1000001", "1000002"}},
    {"NumberNarrowsDeliveries", true, R"(["", "0001", "1000002", 46327, 46356])", {"1000002"}},
    {"IssuedOnFinalDayAt235959IsIn",
     true,
     R"(["AB", "0001", "1000002", 46356, 46356])",
     {"1000002"}},
    {"IssuedAtMidnightStartingInitialDayIsIn",
     true,
     R"(["AB", "0001", "1000001", 46327, 46327])",
     {"1000001"}},
    {"IssuedOnTheNextDayIsOut", true, R"(["AB", "0001", "1000003", 46327, 46356])", {}},
    {"IssuedOnTheDayBeforeIsOut", true, R"(["AB", "0001", "1000004", 46327, 46356])", {}},
    {"OtherBranchSeesOnlyItsOwn",
     true,
     R"(["", "0002", "", 46327, 46356])",
     {"3000001", "1000001"}},
    {"NumberOfAnotherAirline", true, R"(["VS", "0001", "1000001", 46327, 46356])", {}},
    {"UnknownAirline", true, R"(["QQ", "0001", "", 46327, 46356])", {}},
};

class QueryTest : public OnSharedServer<std::tuple<Backend, QueryCase>> {};

TEST_P(QueryTest, ReturnsTheMatchingRowsInOrder) {
    const auto& c = std::get<1>(GetParam());
    Client client(server_->port());
    ASSERT_TRUE(client.connected());
    const QString method = c.delivery ? harness::kGetDelivery : harness::kGetCompanhia;
    const std::vector<QJsonArray> rows =
        packetRows(client.call(method, jsonArray(c.params)), method);
    std::vector<std::string> keys;
    for (const QJsonArray& row : rows) keys.push_back(row.at(1).toString().toStdString());
    EXPECT_EQ(keys, c.keys);
}

INSTANTIATE_TEST_SUITE_P(Cases, QueryTest,
                         ::testing::Combine(::testing::Values(Backend::Sqlite, Backend::Postgres),
                                            ::testing::ValuesIn(kQueryCases)),
                         backendAndCaseLabel);

// --- What a row holds -----------------------------------------------------

TEST_P(ServerTest, AirlineRowHoldsCodeShortCodeAndName) {
    Client client(server_->port());
    const auto rows = rowsOf(client, harness::kGetCompanhia, R"(["AB", "0001", 46327, 46356])");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], jsonArray(R"(["0001", "AB", "Aerolinhas Brasil"])"));
}

TEST_P(ServerTest, DeliveryRowHoldsEveryColumnWithOleDate) {
    Client client(server_->port());
    const auto rows =
        rowsOf(client, harness::kGetDelivery, R"(["AB", "0001", "1000002", 46327, 46356])");
    ASSERT_EQ(rows.size(), 1u);
    const QJsonArray& row = rows[0];
    EXPECT_EQ(row.at(0).toString(), QStringLiteral("2"));
    EXPECT_EQ(row.at(1).toString(), QStringLiteral("1000002"));
    EXPECT_EQ(row.at(2).toString(), QStringLiteral("AB"));
    EXPECT_EQ(row.at(3).toString(), QStringLiteral("1234"));
    EXPECT_EQ(row.at(4).toString(), QStringLiteral("GRU-BSB-MAO"));
    EXPECT_NEAR(row.at(5).toDouble(), harness::kNov30 + 86399.0 / 86400.0, 1e-8);  // 23:59:59
    EXPECT_EQ(row.at(6).toString(), QStringLiteral("Aerolinhas Brasil - Vôo 1234"));
}

TEST_P(ServerTest, FlightDescriptionCutsALongNameToFit) {
    Client client(server_->port());
    const auto rows =
        rowsOf(client, harness::kGetDelivery, R"(["VS", "0001", "2000001", 46327, 46356])");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at(6).toString(), QStringLiteral("Viação Sul Transportes Aér - Vôo 98765"));
    EXPECT_NEAR(rows[0].at(5).toDouble(), 46341 + 14.0 / 24.0, 1e-8);
}

TEST_P(ServerTest, EmptyReplyIsAPacketWithItsFields) {
    Client client(server_->port());
    for (const QString& method : {harness::kGetCompanhia, harness::kGetDelivery}) {
        const QJsonArray params = method == harness::kGetCompanhia
                                      ? jsonArray(R"(["QQ", "0001", 46327, 46356])")
                                      : jsonArray(R"(["QQ", "0001", "", 46327, 46356])");
        const QJsonObject reply = client.call(method, params);
        EXPECT_TRUE(packetRows(reply, method).empty());
        EXPECT_TRUE(reply.value(QStringLiteral("result"))
                        .toObject()
                        .value(QStringLiteral("rows"))
                        .isArray());
    }
}

// --- Errors ---------------------------------------------------------------

struct ErrorCase {
    const char* name;
    const char* line;  // sent as it is, then a newline
    int code;
    bool idEchoed;  // the reply carries id 7, else null
};

const ErrorCase kErrorCases[] = {
    {"UnknownMethod",
     R"({"jsonrpc":"2.0","id":7,"method":"Ate01300.rdmEspDelivery.GetNada","params":[]})", -32601,
     true},
    {"UnknownModule",
     R"({"jsonrpc":"2.0","id":7,"method":"Ate99999.rdmOutro.GetCompanhia","params":["","0001",46327,46356]})",
     -32601, true},
    {"MethodWithoutModule",
     R"({"jsonrpc":"2.0","id":7,"method":"GetCompanhia","params":["","0001",46327,46356]})", -32601,
     true},
    {"TooFewParams",
     R"({"jsonrpc":"2.0","id":7,"method":"Ate01300.rdmEspDelivery.GetCompanhia","params":["","0001",46327]})",
     -32602, true},
    {"TooManyParams",
     R"({"jsonrpc":"2.0","id":7,"method":"Ate01300.rdmEspDelivery.GetDelivery","params":["","0001","",46327,46356,1]})",
     -32602, true},
    {"NoParams", R"({"jsonrpc":"2.0","id":7,"method":"Ate01300.rdmEspDelivery.GetDelivery"})",
     -32602, true},
    {"NumberForText",
     R"({"jsonrpc":"2.0","id":7,"method":"Ate01300.rdmEspDelivery.GetCompanhia","params":["",1,46327,46356]})",
     -32602, true},
    {"TextForDate",
     R"({"jsonrpc":"2.0","id":7,"method":"Ate01300.rdmEspDelivery.GetCompanhia","params":["","0001","2026-11-01",46356]})",
     -32602, true},
    {"NullDate",
     R"({"jsonrpc":"2.0","id":7,"method":"Ate01300.rdmEspDelivery.GetDelivery","params":["","0001","",null,46356]})",
     -32602, true},
    {"DateOutOfRange",
     R"({"jsonrpc":"2.0","id":7,"method":"Ate01300.rdmEspDelivery.GetCompanhia","params":["","0001",46327,1e300]})",
     -32602, true},
    {"NamedParams",
     R"({"jsonrpc":"2.0","id":7,"method":"Ate01300.rdmEspDelivery.GetCompanhia","params":{"SgCia":""}})",
     -32602, true},
    {"LoneSurrogateInText",
     R"({"jsonrpc":"2.0","id":7,"method":"Ate01300.rdmEspDelivery.GetCompanhia","params":["\ud800","0001",46327,46356]})",
     -32602, true},
    {"NestedAtTheLimit",
     R"({"jsonrpc":"2.0","id":7,"method":"Ate01300.rdmEspDelivery.GetCompanhia","params":[)"
     "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]"
     "]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]],\"0001\",46327,46356]}",
     -32602, true},
    {"NestedBeyondTheLimit",
     R"({"jsonrpc":"2.0","id":7,"method":"Ate01300.rdmEspDelivery.GetCompanhia","params":[)"
     "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]]]]]]]]]]]"
     "]"
     "]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]],\"0001\",46327,46356]}",
     -32600, false},
    {"MalformedJson", R"({"jsonrpc":"2.0","id":7,"method":)", -32700, false},
    {"NotUtf8", "{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"\xff\"}", -32700, false},
    {"NotAnObject", "42", -32600, false},
    {"Batch", R"([{"jsonrpc":"2.0","id":7,"method":"Ate01300.rdmEspDelivery.GetCompanhia"}])",
     -32600, false},
    {"WrongVersion",
     R"({"jsonrpc":"1.0","id":7,"method":"Ate01300.rdmEspDelivery.GetCompanhia","params":[]})",
     -32600, true},
    {"MethodNotText", R"({"jsonrpc":"2.0","id":7,"method":5,"params":[]})", -32600, true},
    {"ParamsNotAList",
     R"({"jsonrpc":"2.0","id":7,"method":"Ate01300.rdmEspDelivery.GetCompanhia","params":3})",
     -32600, true},
};

class ErrorTest : public OnSharedServer<std::tuple<Backend, ErrorCase>> {};

TEST_P(ErrorTest, AnswersWithTheErrorAndTheConnectionGoesOn) {
    const auto& c = std::get<1>(GetParam());
    Client client(server_->port());
    ASSERT_TRUE(client.send(std::string(c.line) + "\n"));
    const std::optional<std::string> line = client.readLine();
    ASSERT_TRUE(line.has_value()) << "no reply";
    const QJsonObject reply = QJsonDocument::fromJson(QByteArray::fromStdString(*line)).object();
    EXPECT_EQ(reply.value(QStringLiteral("jsonrpc")).toString(), QStringLiteral("2.0"));
    const QJsonObject error = reply.value(QStringLiteral("error")).toObject();
    EXPECT_EQ(error.value(QStringLiteral("code")).toInt(), c.code) << *line;
    EXPECT_FALSE(error.value(QStringLiteral("message")).toString().isEmpty());
    EXPECT_FALSE(reply.contains(QStringLiteral("result")));
    if (c.idEchoed) {
        EXPECT_EQ(reply.value(QStringLiteral("id")).toInt(), 7);
    } else {
        EXPECT_TRUE(reply.value(QStringLiteral("id")).isNull());
    }
    // The same connection serves the next request.
    EXPECT_EQ(rowsOf(client, harness::kGetCompanhia, R"(["AB", "0001", 46327, 46356])").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, ErrorTest,
                         ::testing::Combine(::testing::Values(Backend::Sqlite, Backend::Postgres),
                                            ::testing::ValuesIn(kErrorCases)),
                         backendAndCaseLabel);

// --- What JSON allows and a reply must keep ---------------------------------

// A request line and the reply it must get: its id exactly as written back (the bytes between
// "id": and the rest of the reply), and its error code, 0 for a result.
struct FaultCase {
    const char* name;
    std::string line;
    const char* idJson;
    int code;
};

std::string companhiaCall(const std::string& id,
                          const std::string& params = R"(["AB","0001",46327,46356])") {
    return R"({"jsonrpc":"2.0","id":)" + id +
           R"(,"method":"Ate01300.rdmEspDelivery.GetCompanhia","params":)" + params + "}";
}

const FaultCase kFaultCases[] = {
    // An id is written back byte for byte as it came, whatever a double would make of it.
    {"IdTwoToThe63", companhiaCall("9223372036854775808"), "9223372036854775808", 0},
    {"IdTenToThe29", companhiaCall("100000000000000000000000000000"),
     "100000000000000000000000000000", 0},
    {"IdHugeDouble", companhiaCall("1.5e300"), "1.5e300", 0},
    {"IdSpelledLong", companhiaCall("7.000E0"), "7.000E0", 0},
    {"IdNegativeZero", companhiaCall("-0"), "-0", 0},
    {"IdTextWithEscapes", companhiaCall(R"("a\u00e9\n\/\ud83d\udeeb")"),
     R"("a\u00e9\n\/\ud83d\udeeb")", 0},
    {"IdFollowedByBlanks", companhiaCall("7 \t"), "7", 0},
    // A lone surrogate is JSON but names no character: an id holding one is refused.
    {"IdLoneHighSurrogate", companhiaCall(R"("\ud800")"), "null", -32600},
    {"IdLoneLowSurrogate", companhiaCall(R"("x\udc00")"), "null", -32600},
    {"IdHighSurrogateThenLetter", companhiaCall(R"("\ud800\u0041")"), "null", -32600},
    {"IdObject", companhiaCall(R"({"n":7})"), "null", -32600},
    {"IdList", companhiaCall("[7]"), "null", -32600},
    {"MethodLoneSurrogate",
     R"({"jsonrpc":"2.0","id":7,"method":"Ate01300.rdmEspDelivery.Get\udbff","params":[]})", "7",
     -32600},
    // JSON forbids raw control characters inside texts.
    {"ControlCharacterInParam",
     companhiaCall("7",
                   "[\"A\x01"
                   "B\",\"0001\",46327,46356]"),
     "null", -32700},
    {"TabInParam", companhiaCall("7", "[\"A\tB\",\"0001\",46327,46356]"), "null", -32700},
    {"NewlineEscapedIsFine", companhiaCall("7", R"(["A\nB","0001",46327,46356])"), "7", 0},
    {"ControlCharacterInMethod",
     "{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"Ate01300.rdmEspDelivery.Get\x1f\"}", "null",
     -32700},
    {"ControlCharacterInIgnoredMember",
     "{\"jsonrpc\":\"2.0\",\"id\":7,\"x\":\"a\x02"
     "b\",\"method\":\"Ate01300.rdmEspDelivery."
     "GetCompanhia\",\"params\":[\"AB\",\"0001\",46327,46356]}",
     "null", -32700},
    {"DeleteCharacterIsText",
     companhiaCall("7",
                   "[\"A\x7f"
                   "B\",\"0001\",46327,46356]"),
     "7", 0},
    // The grammar, wherever the fault lies.
    {"BadEscape", companhiaCall("7", R"(["A\xB","0001",46327,46356])"), "null", -32700},
    {"ShortUnicodeEscape", companhiaCall("7", R"(["A\u00B","0001",46327,46356])"), "null", -32700},
    {"NumberOverflows", companhiaCall("7", R"(["","0001",46327,1e400])"), "null", -32700},
    {"LeadingZero", companhiaCall("7", R"(["","0001",046327,46356])"), "null", -32700},
    {"TrailingContent", companhiaCall("7") + " x", "null", -32700},
    {"SecondObject", companhiaCall("7") + "{}", "null", -32700},
    {"TrailingComma", companhiaCall("7", R"(["AB","0001",46327,46356,])"), "null", -32700},
    {"BadLiteralInIgnoredMember",
     R"({"jsonrpc":"2.0","id":7,"method":"Ate01300.rdmEspDelivery.GetCompanhia","x":[tru],"params":["AB","0001",46327,46356]})",
     "null", -32700},
    {"LoneNumberIsNotARequest", "7", "null", -32600},
    {"TwoNumbersAreNotJson", "1,2", "null", -32700},
    // Values the grammar allows, read as numbers and texts.
    {"HugeWholeNumberForADate",
     companhiaCall("7", R"(["","0001",46327,100000000000000000000000000000])"), "7", -32602},
    {"DateOnTheFirstDayAtNoon", companhiaCall("7", R"(["AB","0001",-657434.5,46356])"), "7", 0},
    {"DateOnTheDayBeforeTheFirst", companhiaCall("7", R"(["AB","0001",-657435,46356])"), "7",
     -32602},
    {"LoneSurrogateInIgnoredMember",
     R"({"jsonrpc":"2.0","id":7,"x":"\udc00","method":"Ate01300.rdmEspDelivery.GetCompanhia","params":["AB","0001",46327,46356]})",
     "7", 0},
    {"MemberGivenTwiceCountsAsTheLast",
     R"({"jsonrpc":"2.0","id":1,"method":"x","params":5,"id":7,"method":"Ate01300.rdmEspDelivery.GetCompanhia","params":["AB","0001",46327,46356]})",
     "7", 0},
    {"EscapedMemberName",
     R"({"jsonrpc":"2.0","\u0069d":7,"method":"Ate01300.rdmEspDelivery.GetCompanhia","params":["AB","0001",46327,46356]})",
     "7", 0},
};

class FaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultTest, RepliesWithTheIdAsItCame) {
    const FaultCase& c = GetParam();
    harness::ServerProcess* server = SharedServers::get(Backend::Sqlite);
    ASSERT_NE(server, nullptr);
    Client client(server->port());
    ASSERT_TRUE(client.send(c.line + "\n"));
    const std::optional<std::string> line = client.readLine();
    ASSERT_TRUE(line.has_value()) << "no reply";
    const std::string head = R"({"jsonrpc":"2.0","id":)";
    ASSERT_EQ(line->compare(0, head.size(), head), 0) << *line;
    const std::size_t end = line->find(c.code == 0 ? R"(,"result":)" : R"(,"error":)", head.size());
    ASSERT_NE(end, std::string::npos) << *line;
    EXPECT_EQ(line->substr(head.size(), end - head.size()), c.idJson) << *line;
    QJsonParseError parseError{};
    const QJsonObject reply =
        QJsonDocument::fromJson(QByteArray::fromStdString(*line), &parseError).object();
    ASSERT_EQ(parseError.error, QJsonParseError::NoError) << *line;
    if (c.code == 0) {
        packetRows(reply, harness::kGetCompanhia);
    } else {
        const QJsonObject error = reply.value(QStringLiteral("error")).toObject();
        EXPECT_EQ(error.value(QStringLiteral("code")).toInt(), c.code) << *line;
        EXPECT_FALSE(error.value(QStringLiteral("message")).toString().isEmpty());
    }
    // The connection goes on.
    EXPECT_EQ(rowsOf(client, harness::kGetCompanhia, R"(["AB", "0001", 46327, 46356])").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, FaultTest, ::testing::ValuesIn(kFaultCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- The connection -------------------------------------------------------

TEST_P(ServerTest, StalledHalfLineHoldsUpNobodyElse) {
    Client stalled(server_->port());
    const std::string full =
        harness::request(harness::kGetCompanhia, jsonArray(R"(["", "0001", 46327, 46356])"), 1);
    ASSERT_TRUE(stalled.send(full.substr(0, full.size() / 2)));

    Client other(server_->port());
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(rowsOf(other, harness::kGetCompanhia, R"(["", "0001", 46327, 46356])").size(),
                  2u);
    }
    // The stalled client is still served once its line is whole.
    ASSERT_TRUE(stalled.send(full.substr(full.size() / 2)));
    EXPECT_EQ(packetRows(stalled.readLine(), harness::kGetCompanhia).size(), 2u);
}

TEST_P(ServerTest, PipelinedRequestsAreAnsweredInOrder) {
    Client client(server_->port());
    std::string lines;
    for (int id = 1; id <= 5; ++id) {
        lines += harness::request(id % 2 ? harness::kGetCompanhia : harness::kGetDelivery,
                                  id % 2 ? jsonArray(R"(["", "0001", 46327, 46356])")
                                         : jsonArray(R"(["", "0001", "", 46327, 46356])"),
                                  id);
    }
    ASSERT_TRUE(client.send(lines));
    for (int id = 1; id <= 5; ++id) {
        const std::optional<std::string> line = client.readLine();
        ASSERT_TRUE(line.has_value());
        EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(*line))
                      .object()
                      .value(QStringLiteral("id"))
                      .toInt(),
                  id);
    }
}

TEST_P(ServerTest, NotificationGetsNoReply) {
    Client client(server_->port());
    std::string notification =
        harness::request(harness::kGetCompanhia, jsonArray(R"(["", "0001", 46327, 46356])"), 0);
    notification.replace(notification.find(R"("id":0,)"), 7, "");
    ASSERT_TRUE(client.send(notification));
    const QJsonObject reply =
        client.call(harness::kGetCompanhia, jsonArray(R"(["", "0001", 46327, 46356])"), 9);
    EXPECT_EQ(reply.value(QStringLiteral("id")).toInt(), 9)
        << "the first reply is the second request's";
}

TEST_P(ServerTest, LineAtTheLimitIsServed) {
    Client client(server_->port());
    std::string line =
        harness::request(harness::kGetCompanhia, jsonArray(R"(["AB", "0001", 46327, 46356])"), 1);
    line.pop_back();
    line.append(64 * 1024 - line.size(), ' ');  // JSON allows trailing blanks
    ASSERT_TRUE(client.send(line + "\n"));
    EXPECT_EQ(packetRows(client.readLine(), harness::kGetCompanhia).size(), 1u);
}

TEST_P(ServerTest, OversizedLineGetsAnErrorAndTheConnectionCloses) {
    for (const bool withNewline : {false, true}) {
        Client client(server_->port());
        std::string line = harness::request(harness::kGetCompanhia,
                                            jsonArray(R"(["AB", "0001", 46327, 46356])"), 1);
        line.pop_back();
        line.append(64 * 1024 + 1 - line.size(), ' ');
        if (withNewline) line += "\n";
        client.send(line);  // the server may stop reading part-way
        const std::optional<std::string> reply = client.readLine();
        ASSERT_TRUE(reply.has_value());
        const QJsonObject error = QJsonDocument::fromJson(QByteArray::fromStdString(*reply))
                                      .object()
                                      .value(QStringLiteral("error"))
                                      .toObject();
        EXPECT_EQ(error.value(QStringLiteral("code")).toInt(), -32600) << *reply;
        EXPECT_TRUE(client.closedByServer());
    }
    // The server itself goes on.
    Client client(server_->port());
    EXPECT_EQ(rowsOf(client, harness::kGetCompanhia, R"(["AB", "0001", 46327, 46356])").size(), 1u);
}

TEST_P(ServerTest, ClientVanishingMidRequestLeavesTheServerServing) {
    {
        Client gone(server_->port());
        ASSERT_TRUE(gone.send(harness::request(harness::kGetDelivery,
                                               jsonArray(R"(["", "0001", "", 46327, 46356])"), 1)));
    }
    Client client(server_->port());
    EXPECT_EQ(rowsOf(client, harness::kGetCompanhia, R"(["AB", "0001", 46327, 46356])").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Backends, ServerTest,
                         ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const auto& info) { return backendLabel(info.param); });

// --- Database failures ----------------------------------------------------

TEST(DatabaseFailure, ErrorRepliesUntilTheDatabaseIsThereThenServes) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("late.sqlite"));
    harness::ServerProcess server(path, 1);  // one worker: the same connection retries
    ASSERT_TRUE(server.started());
    Client client(server.port());
    const QJsonArray params = jsonArray(R"(["", "0001", 46327, 46356])");

    const auto expectError = [&](int code, const char* start) {
        const QJsonObject reply = client.call(harness::kGetCompanhia, params);
        EXPECT_EQ(harness::errorCode(reply), code);
        EXPECT_TRUE(harness::errorMessage(reply).startsWith(QString::fromUtf8(start)))
            << harness::errorMessage(reply).toStdString();
    };
    // Makes the file, as the operator does while the server runs; with DATA, the fixture in it.
    const auto makeFile = [&path](bool data) {
        QString failure;
        const auto target = appserver::parseDatabaseUrl(path, &failure);
        ASSERT_TRUE(harness::openDatabase(*target, QStringLiteral("late"), false, &failure));
        if (data) {
            harness::createSchema(QStringLiteral("late"));
            harness::insertFixtureRows(QStringLiteral("late"));
        }
        QSqlDatabase::database(QStringLiteral("late")).close();
        QSqlDatabase::removeDatabase(QStringLiteral("late"));
    };

    // No file yet: the connection cannot be opened.
    expectError(-32002, "Não foi possível conectar");
    // A file without the tables: the query fails.
    makeFile(false);
    expectError(-32001, "Erro no banco de dados");
    // Once the data is there the next call is served.
    makeFile(true);
    EXPECT_EQ(
        packetRows(client.call(harness::kGetCompanhia, params), harness::kGetCompanhia).size(), 2u);
    EXPECT_EQ(server.stop(), 0);
}

// A password file and the pieces of its password: none may show anywhere.
class PasswordFile {
  public:
    explicit PasswordFile(const QByteArray& content) {
        QFile file(path());
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    QString path() const { return dir_.filePath(QStringLiteral("db-password")); }

  private:
    QTemporaryDir dir_;
};

const QStringList kPieces = {QStringLiteral("Kq7Z"), QStringLiteral("Vx9W"),
                             QStringLiteral("Jm4P")};

bool showsAPiece(const QString& text) {
    for (const QString& piece : kPieces)
        if (text.contains(piece)) return true;
    return false;
}

TEST(DatabaseFailure, UnreachableServerIsAnErrorThatSaysNothingOfTheDatabase) {
    // Port 1 on loopback: nothing listens there.
    const PasswordFile password("Kq7Z/Vx9W?Jm4P@%25\n");
    harness::ServerProcess server(QStringLiteral("postgresql://appserver@127.0.0.1:1/delivery"), 1,
                                  {QStringLiteral("--database-password-file"), password.path()});
    ASSERT_TRUE(server.started());
    Client client(server.port());
    const QJsonObject error =
        client.call(harness::kGetCompanhia, jsonArray(R"(["", "0001", 46327, 46356])"))
            .value(QStringLiteral("error"))
            .toObject();
    EXPECT_EQ(error.value(QStringLiteral("code")).toInt(), -32002);
    const QString message = error.value(QStringLiteral("message")).toString();
    EXPECT_TRUE(message.startsWith(QStringLiteral("Não foi possível conectar ao banco de dados")))
        << message.toStdString();
    for (const char* hidden : {"127.0.0.1", "appserver", "port", ":1", "delivery"})
        EXPECT_FALSE(message.contains(QString::fromUtf8(hidden))) << message.toStdString();
    EXPECT_FALSE(showsAPiece(message)) << message.toStdString();
    // SIGTERM ends it cleanly.
    EXPECT_EQ(server.stop(), 0);

    // A sign-in that cannot reach the users' table says no more.
    harness::ServerProcess signing(QStringLiteral("postgresql://appserver@127.0.0.1:1/delivery"), 1,
                                   {QStringLiteral("--database-password-file"), password.path(),
                                    QStringLiteral("--auth"), QStringLiteral("password")});
    ASSERT_TRUE(signing.started());
    Client desk(signing.port());
    const QJsonObject refused =
        desk.call(QStringLiteral("Session.Login"), jsonArray(R"(["ana", "x"])"))
            .value(QStringLiteral("error"))
            .toObject();
    EXPECT_EQ(refused.value(QStringLiteral("code")).toInt(), -32002);
    EXPECT_EQ(refused.value(QStringLiteral("message")).toString(), message);
    EXPECT_EQ(signing.stop(), 0);
    EXPECT_FALSE(showsAPiece(signing.errorOutput())) << signing.errorOutput().toStdString();
    // The log names the database for its operator, never the password.
    const QString log = server.errorOutput();
    EXPECT_TRUE(
        log.contains(QStringLiteral("database postgresql://appserver@127.0.0.1:1/delivery")))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("GetCompanhia args=4"))) << log.toStdString();
    EXPECT_TRUE(log.contains(
        QStringLiteral("database postgresql://appserver@127.0.0.1:1/delivery unavailable: ")))
        << log.toStdString();
    EXPECT_FALSE(showsAPiece(log)) << log.toStdString();
}

struct Refusal {
    QStringList args;
    const char* said;  // part of the message on standard error
};

// The server refuses to start (exit 2) and says why, showing no password.
TEST(DatabasePassword, NeverOnTheCommandLineAndNeverShown) {
    const PasswordFile empty("\n");
    const QString missing = QStringLiteral("/nonexistent/db-password");
    QTemporaryDir dir;
    const QString sqlite = dir.filePath(QStringLiteral("d.sqlite"));
    const PasswordFile good("Kq7Z\n");
    const std::vector<Refusal> cases = {
        {{QStringLiteral("postgresql://ana:Kq7Z%2FVx9W%3FJm4P%40%25@127.0.0.1:1/delivery")},
         "--database-password-file"},
        {{QStringLiteral("postgresql://ana@127.0.0.1:1/delivery?password=Kq7Z%40Vx9W")},
         "--database-password-file"},
        {{QStringLiteral("postgresql://ana:Kq7Z?Vx9W@127.0.0.1:1/delivery")},
         "--database-password-file"},
        {{QStringLiteral("postgresql://ana:Kq7Z/Vx9W@127.0.0.1:1/delivery")}, "%2F"},
        {{QStringLiteral("postgresql://ana:Kq7Z@Vx9W@127.0.0.1:1/delivery")}, "%40"},
        {{QStringLiteral("postgresql://ana:Kq7Z%Vx9W@127.0.0.1:1/delivery")}, "%25"},
        {{QStringLiteral("postgresql://ana:Kq7Z/delivery")}, "porta"},
        {{QStringLiteral("postgresql://ana@127.0.0.1:1/delivery"),
          QStringLiteral("--database-password-file"), missing},
         "/nonexistent/db-password"},
        {{QStringLiteral("postgresql://ana@127.0.0.1:1/delivery"),
          QStringLiteral("--database-password-file"), empty.path()},
         "primeira linha"},
        {{sqlite, QStringLiteral("--database-password-file"), good.path()}, "PostgreSQL"},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.args.join(u' ').toStdString());
        QProcess process;
        process.start(QStringLiteral(DELIVERY_APPSERVER_BIN),
                      QStringList{QStringLiteral("--database")} + c.args +
                          QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")});
        ASSERT_TRUE(process.waitForFinished(20000));
        EXPECT_EQ(process.exitCode(), 2);
        const QString said =
            QString::fromUtf8(process.readAllStandardError() + process.readAllStandardOutput());
        EXPECT_TRUE(said.contains(QString::fromUtf8(c.said))) << said.toStdString();
        EXPECT_FALSE(showsAPiece(said)) << said.toStdString();
    }
    QProcess help;
    help.start(QStringLiteral(DELIVERY_APPSERVER_BIN), {QStringLiteral("--help")});
    ASSERT_TRUE(help.waitForFinished(20000));
    EXPECT_TRUE(help.readAllStandardOutput().contains("--database-password-file"));
}

// On the real server the password comes from the file alone (no password file of libpq's).
TEST(DatabasePassword, TheFileGivesThePassword) {
    SKIP_UNLESS_AVAILABLE(Backend::Postgres);
    const QByteArray passFile = qgetenv("PGPASSFILE");
    const QString url = harness::postgresUrl();
    QFile pgpass(QString::fromLocal8Bit(passFile));
    if (!pgpass.open(QIODevice::ReadOnly))
        GTEST_SKIP() << "the test server's password is not in a PGPASSFILE";
    const QByteArray password = pgpass.readLine().trimmed().split(':').value(4);
    ASSERT_FALSE(password.isEmpty());
    harness::FixtureDatabase db(Backend::Postgres);
    const PasswordFile file(password + '\n');
    const QJsonArray params = jsonArray(R"(["", "0001", 46327, 46356])");
    qputenv("PGPASSFILE", "/nonexistent/pgpass");
    {
        harness::ServerProcess without(db.url(), 1);
        harness::ServerProcess with(db.url(), 1,
                                    {QStringLiteral("--database-password-file"), file.path()});
        qputenv("PGPASSFILE", passFile);
        ASSERT_TRUE(without.started() && with.started());
        Client a(without.port());
        EXPECT_EQ(a.call(harness::kGetCompanhia, params)
                      .value(QStringLiteral("error"))
                      .toObject()
                      .value(QStringLiteral("code"))
                      .toInt(),
                  -32002);
        Client b(with.port());
        EXPECT_EQ(packetRows(b.call(harness::kGetCompanhia, params), harness::kGetCompanhia).size(),
                  2u);
        EXPECT_FALSE(with.errorOutput().contains(QString::fromUtf8(password)));
    }
    qputenv("PGPASSFILE", passFile);
}

}  // namespace

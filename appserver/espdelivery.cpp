/*
 * Answers two queries, airlines with deliveries in a period and the deliveries themselves, as JSON
 * packets of declared fields and rows. getCompanhia and getDelivery check the parameters, then the
 * session's right to the branch, and turn the dates into text bounds. They pick a statement by a
 * small key and leave the rest to runPacket, which leases a connection, runs the statement and
 * writes its rows. The key, the text it stands for and the order of the bound values must agree.
 */
#include "espdelivery.h"

#include <utility>

#include "jsonout.h"
#include "oledate.h"
#include "text.h"

namespace appserver {

namespace {

enum class ParamKind { Text, Date };

struct ParamSpec {
    const char* name;
    ParamKind kind;
};

// The order is the calling order: checkParams compares by position, and the methods read params by
// the same fixed indexes, so a change here has to be made there too.
constexpr ParamSpec kGetCompanhiaParams[] = {{"SgCia", ParamKind::Text},
                                             {"CdFilial", ParamKind::Text},
                                             {"DtIni", ParamKind::Date},
                                             {"DtFin", ParamKind::Date}};
constexpr ParamSpec kGetDeliveryParams[] = {{"SgCia", ParamKind::Text},
                                            {"CdFilial", ParamKind::Text},
                                            {"NrDelivery", ParamKind::Text},
                                            {"DtIni", ParamKind::Date},
                                            {"DtFin", ParamKind::Date}};

// Fields of the packets, as the screen's client data sets declare them.
struct FieldSpec {
    const char* name;
    bool datetime;
    // Greatest length in characters for text, applied by writeText; 0 for the date, which is
    // written as a number.
    int size;
};
constexpr FieldSpec kCompanhiaFields[] = {
    {"CDCIA", false, 4}, {"SGCIA", false, 5}, {"NMCIA", false, 50}};
// Rows carry values without names, so this order must match the order in which getDelivery writes
// them. The statement's columns differ: its seventh is the airline name, which goes into CIA_VOO
// together with the flight.
constexpr FieldSpec kDeliveryFields[] = {
    {"IDSITDEL", false, 1},  {"NRDELIVERY", false, 40}, {"SGCIA", false, 5},   {"NRVOO", false, 5},
    {"SGTRECHO", false, 11}, {"DTEMISDEL", true, 0},    {"CIA_VOO", false, 38}};
// describeFlight cuts to this length, so it must equal the size declared for CIA_VOO above.
constexpr int kCiaVooSize = 38;

// Stops at the first mismatch and fills *error. After true, the Text entries can be read as text
// and the Date entries as numbers in range without further checks. N comes from the spec array, so
// the expected count follows the table.
template <size_t N>
bool checkParams(const QString& method, const std::vector<Param>& params,
                 const ParamSpec (&spec)[N], RpcError* error) {
    if (static_cast<size_t>(params.size()) != N) {
        QStringList names;
        for (const ParamSpec& p : spec) names << QString::fromLatin1(p.name);
        *error = {rpc::kInvalidParams, QStringLiteral("%1 espera %2 parâmetros (%3); recebeu %4.")
                                           .arg(method)
                                           .arg(N)
                                           .arg(names.join(QStringLiteral(", ")))
                                           .arg(static_cast<qsizetype>(params.size()))};
        return false;
    }
    for (size_t i = 0; i < N; ++i) {
        const Param& v = params[i];
        // Written only for an error: a call that passes its checks formats nothing.
        const auto label = [&] {
            return QStringLiteral("Parâmetro %1 (%2)")
                .arg(i + 1)
                .arg(QString::fromLatin1(spec[i].name));
        };
        if (spec[i].kind == ParamKind::Text) {
            if (v.kind == Param::Kind::LoneSurrogateText) {
                *error = {rpc::kInvalidParams,
                          label() + QStringLiteral(" contém um caractere inválido.")};
                return false;
            }
            if (v.kind != Param::Kind::Text) {
                *error = {rpc::kInvalidParams, label() + QStringLiteral(" deve ser texto.")};
                return false;
            }
        } else {
            if (v.kind != Param::Kind::Number) {
                *error = {rpc::kInvalidParams,
                          label() + QStringLiteral(" deve ser uma data (número de dias desde "
                                                   "30/12/1899).")};
                return false;
            }
            if (!oleDateInRange(v.number)) {
                *error = {rpc::kInvalidParams,
                          label() + QStringLiteral(" está fora do intervalo de datas aceito.")};
                return false;
            }
        }
    }
    return true;
}

template <size_t N>
void writeFields(JsonOut& out, const FieldSpec (&fields)[N]) {
    wire::PacketField declared[N];
    for (size_t i = 0; i < N; ++i)
        declared[i] = {fields[i].name,
                       fields[i].datetime ? wire::FieldType::ftDateTime : wire::FieldType::ftString,
                       fields[i].size};
    out.packetHead(declared, N);
}

// Null stays null rather than becoming empty text. Longer text is cut to the given size, so that
// it fits what the packet's head declares.
void writeText(JsonOut& out, ResultRow& row, int column, int size) {
    if (row.isNull(column)) {
        out.null();
    } else {
        out.string(clipChars(row.text(column), static_cast<std::size_t>(size)));
    }
}

}  // namespace

// Appends to *out without clearing it. With both parts, "Aero" and "1234" give "Aero - Vôo 1234";
// without a flight the name stands alone, and without a name the result is "Vôo 1234".
void describeFlight(std::string_view airlineName, std::string_view flight, std::string* out) {
    static constexpr std::string_view kVoo = "Vôo ";
    static constexpr std::string_view kSeparator = " - Vôo ";
    const std::string_view name = trimmed(airlineName);
    const std::string_view voo = trimmed(flight);
    const auto size = static_cast<std::size_t>(kCiaVooSize);
    if (voo.empty()) {
        out->append(clipChars(name, size));
    } else if (name.empty()) {
        const std::string text = std::string(kVoo).append(voo);
        out->append(clipChars(text, size));
    } else {
        // The name gives way so that the flight stays whole: " - Vôo " has 7 characters and "1234"
        // has 4, which leaves 38 - 11 = 27 for the name. A suffix of 38 or more leaves it none
        // instead of wrapping below zero.
        const std::size_t suffix = charCount(kSeparator) + charCount(voo);
        const std::string text =
            std::string(trimRight(clipChars(name, suffix < size ? size - suffix : 0)))
                .append(kSeparator)
                .append(voo);
        out->append(clipChars(text, size));
    }
}

QString describeFlight(const QString& airlineName, const QString& flight) {
    std::string text;
    describeFlight(airlineName.toStdString(), flight.toStdString(), &text);
    return QString::fromStdString(text);
}

EspDeliveryModule::EspDeliveryModule(std::shared_ptr<DbPool> pool) : pool_(std::move(pool)) {}

EspDeliveryModule::~EspDeliveryModule() = default;

// Exact match, case included. call relies on it, since a name other than GetCompanhia ends in
// getDelivery there.
bool EspDeliveryModule::hasMethod(const QString& method) {
    return method == QLatin1String("GetCompanhia") || method == QLatin1String("GetDelivery");
}

EspDeliveryModule::Outcome EspDeliveryModule::call(const QString& method,
                                                   const std::vector<Param>& params,
                                                   const Session& session) {
    // The dispatcher has already refused what hasMethod() does not name.
    if (method == QLatin1String("GetCompanhia")) return getCompanhia(params, session);
    return getDelivery(params, session);
}

// Statement texts are fixed; an empty text argument drops its condition
// rather than matching "anything", so each variant keeps its index path.

namespace {

// Statement keys: one per method and set of conditions.
constexpr int kCompanhiaKey = 0;  // + 1 with SgCia
// Keys run without a gap, because statementText uses them as an index: 0 and 1 for companhiaSql, 2
// to 5 for deliverySql.
constexpr int kDeliveryKey = 2;   // + 1 with SgCia, + 2 with NrDelivery

std::string companhiaSql(int key) {
    std::string sql =
        "SELECT C.CDCIA, C.SGCIA, C.NMCIA FROM COMPANHIA C"
        " WHERE EXISTS (SELECT 1 FROM DELIVERY D"
        " WHERE D.CDFILIAL = ? AND D.CDCIA = C.CDCIA"
        " AND D.DTEMISDEL >= ? AND D.DTEMISDEL <= ?)";
    if (key & 1) sql += " AND C.SGCIA = ?";
    // Null codes are replaced for sorting because SQLite puts nulls first and PostgreSQL last by
    // default.
    sql += " ORDER BY COALESCE(C.SGCIA, ''), C.CDCIA";
    return sql;
}

// The timestamp comes back as text in both databases (PostgreSQL's is ISO
// through the session's DateStyle), free of any time-zone conversion.
std::string deliverySql(int key) {
    // Key 5 gives 3, both conditions; key 4 gives 2, the delivery number alone.
    const int conditions = key - kDeliveryKey;
    std::string sql =
        "SELECT D.IDSITDEL, D.NRDELIVERY, C.SGCIA, D.NRVOO, D.SGTRECHO,"
        " CAST(D.DTEMISDEL AS VARCHAR(32)), C.NMCIA"
        " FROM DELIVERY D JOIN COMPANHIA C ON C.CDCIA = D.CDCIA"
        " WHERE D.CDFILIAL = ? AND D.DTEMISDEL >= ? AND D.DTEMISDEL <= ?";
    if (conditions & 1) sql += " AND C.SGCIA = ?";
    if (conditions & 2) sql += " AND D.NRDELIVERY = ?";
    sql += " ORDER BY D.DTEMISDEL, D.NRDELIVERY, C.SGCIA";
    return sql;
}

// The texts of all statements, written once.
const std::string& statementText(int key) {
    // Built once at the first call, which C++ guards between threads, and not changed afterwards,
    // so the references returned stay valid. The pushes must keep key order.
    static const std::vector<std::string> texts = [] {
        std::vector<std::string> all;
        for (int k = 0; k < kDeliveryKey; ++k) all.push_back(companhiaSql(k));
        for (int k = kDeliveryKey; k < kDeliveryKey + 4; ++k) all.push_back(deliverySql(k));
        return all;
    }();
    return texts[static_cast<std::size_t>(key)];
}

// The period's bounds in the stored text form.
struct Period {
    std::string start;
    std::string end;
};

// Both methods filter by branch and period, and by airline when one is given; the statements
// hold these markers first, in this order.
SqlParams filterParams(const std::string& cdFilial, const Period& period,
                       const std::string& sgCia) {
    // At least three values. sgCia is added on the same test by which the callers choose a key
    // with the SgCia condition; if the two tests differed, the marker count would not match.
    SqlParams params{cdFilial, period.start, period.end};
    if (!sgCia.empty()) params.push_back(sgCia);
    return params;
}

// Runs statement KEY with PARAMS on a connection of POOL: the packet with FIELDS, each row
// written by WRITEROW.
template <size_t N, typename WriteRow>
EspDeliveryModule::Outcome runPacket(DbPool& pool, int key, const SqlParams& params,
                                     const FieldSpec (&fields)[N], WriteRow writeRow) {
    EspDeliveryModule::Outcome outcome;
    DbPool::Lease connection = pool.acquire(&outcome.error);
    if (!connection) return outcome;
    JsonOut out;
    // The head is written before the query, so a period without rows still gives a complete packet
    // with an empty list.
    writeFields(out, fields);
    QString detail;
    const bool ran = connection->query(
        key, statementText(key), params,
        [&](ResultRow& row) {
            // rows is still 0 for the first row, which gets no comma; the second sees 1 and starts
            // with ",[".
            out.raw(outcome.rows++ ? ",[" : "[");
            writeRow(out, row);
            out.raw("]");
            return true;
        },
        &detail);
    if (!ran) {
        // The lease would otherwise go back to the pool for the next caller. The half-written
        // packet in out is dropped, and rows returns to 0 to match.
        connection.discard();
        outcome.rows = 0;
        outcome.error = {rpc::kDatabaseError,
                         QStringLiteral("Erro no banco de dados: %1")
                             .arg(withoutConnectionDetails(detail, pool.target()))};
        return outcome;
    }
    out.raw("]}");
    outcome.result = out.take();
    outcome.ok = true;
    return outcome;
}

}  // namespace

EspDeliveryModule::Outcome EspDeliveryModule::getCompanhia(const std::vector<Param>& params,
                                                           const Session& session) {
    Outcome outcome;
    if (!checkParams(QStringLiteral("GetCompanhia"), params, kGetCompanhiaParams, &outcome.error)) {
        return outcome;
    }
    const QString& sgCia = params[0].text;
    const QString& cdFilial = params[1].text;
    // Decided before a connection is asked for, so a refused call costs the pool nothing.
    if (const auto refused = refuseBranch(session, cdFilial)) {
        outcome.error = *refused;
        return outcome;
    }
    const Period period{periodStartText(oleDay(params[2].number)).toStdString(),
                        periodEndText(oleDay(params[3].number)).toStdString()};
    const std::string branch = cdFilial.toStdString();
    const std::string airline = sgCia.toStdString();
    return runPacket(*pool_, kCompanhiaKey + (airline.empty() ? 0 : 1),
                     filterParams(branch, period, airline), kCompanhiaFields,
                     [](JsonOut& out, ResultRow& row) {
                         for (int i = 0; i < 3; ++i) {
                             if (i) out.raw(",");
                             writeText(out, row, i, kCompanhiaFields[i].size);
                         }
                     });
}

EspDeliveryModule::Outcome EspDeliveryModule::getDelivery(const std::vector<Param>& params,
                                                          const Session& session) {
    Outcome outcome;
    if (!checkParams(QStringLiteral("GetDelivery"), params, kGetDeliveryParams, &outcome.error)) {
        return outcome;
    }
    const QString& sgCia = params[0].text;
    const QString& cdFilial = params[1].text;
    if (const auto refused = refuseBranch(session, cdFilial)) {
        outcome.error = *refused;
        return outcome;
    }
    const std::string nrDelivery = params[2].text.toStdString();
    const Period period{periodStartText(oleDay(params[3].number)).toStdString(),
                        periodEndText(oleDay(params[4].number)).toStdString()};
    const std::string branch = cdFilial.toStdString();
    const std::string airline = sgCia.toStdString();
    SqlParams values = filterParams(branch, period, airline);
    // Last, as its condition is last in the statement: with airline and number the key is 2 + 1 +
    // 2 = 5 and the values are branch, start, end, airline, number.
    if (!nrDelivery.empty()) values.push_back(nrDelivery);
    std::string flight;
    return runPacket(
        *pool_, kDeliveryKey + (airline.empty() ? 0 : 1) + (nrDelivery.empty() ? 0 : 2), values,
        kDeliveryFields, [&flight](JsonOut& out, ResultRow& row) {
            for (int i = 0; i < 5; ++i) {
                writeText(out, row, i, kDeliveryFields[i].size);
                out.raw(",");
            }
            const std::optional<double> ole =
                row.isNull(5) ? std::nullopt : oleFromTimestampText(row.text(5));
            // Empty both for a null column and for text that oleFromTimestampText yields no value
            // for; the row is kept and its date goes out as null.
            if (ole) {
                out.number(*ole);
            } else {
                out.null();
            }
            out.raw(",");
            // describeFlight appends, so the text of the row before has to go; the string is kept
            // across rows to reuse its memory.
            flight.clear();
            describeFlight(
                row.text(6),
                clipChars(row.text(3), static_cast<std::size_t>(kDeliveryFields[3].size)), &flight);
            out.string(std::string_view(flight));
        });
}

}  // namespace appserver

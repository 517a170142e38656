#include "espdelivery.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QVariant>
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
    int size;
};
constexpr FieldSpec kCompanhiaFields[] = {
    {"CDCIA", false, 4}, {"SGCIA", false, 5}, {"NMCIA", false, 50}};
constexpr FieldSpec kDeliveryFields[] = {
    {"IDSITDEL", false, 1},  {"NRDELIVERY", false, 40}, {"SGCIA", false, 5},   {"NRVOO", false, 5},
    {"SGTRECHO", false, 11}, {"DTEMISDEL", true, 0},    {"CIA_VOO", false, 38}};
constexpr int kCiaVooSize = 38;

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
    out.raw(R"({"fields":[)");
    for (size_t i = 0; i < N; ++i) {
        if (i) out.raw(",");
        out.raw(R"({"name":)").string(std::string_view(fields[i].name));
        if (fields[i].datetime) {
            out.raw(R"(,"type":"datetime"})");
        } else {
            out.raw(R"(,"type":"string","size":)").integer(fields[i].size).raw("}");
        }
    }
    out.raw(R"(],"rows":[)");
}

void writeText(JsonOut& out, const QVariant& value, int size) {
    if (value.isNull()) {
        out.null();
    } else {
        out.string(clipChars(value.toString(), size));
    }
}

}  // namespace

QString describeFlight(const QString& airlineName, const QString& flight) {
    const QString name = airlineName.trimmed();
    const QString voo = flight.trimmed();
    if (voo.isEmpty()) return clipChars(name, kCiaVooSize);
    const QString suffix = QStringLiteral(" - Vôo ") + voo;
    if (name.isEmpty()) return clipChars(QStringLiteral("Vôo ") + voo, kCiaVooSize);
    return clipChars(trimRight(clipChars(name, kCiaVooSize - charCount(suffix))) + suffix,
                     kCiaVooSize);
}

struct EspDeliveryModule::Period {
    QString start;
    QString end;
};

EspDeliveryModule::EspDeliveryModule(DatabaseTarget target, QString connectionName)
    : target_(std::move(target)), connectionName_(std::move(connectionName)) {}

EspDeliveryModule::~EspDeliveryModule() {
    disconnect();
}

bool EspDeliveryModule::hasMethod(const QString& method) {
    return method == QLatin1String("GetCompanhia") || method == QLatin1String("GetDelivery");
}

void EspDeliveryModule::disconnect() {
    // Queries first: a connection is removed only once nothing refers to it.
    statements_.clear();
    if (QSqlDatabase::contains(connectionName_)) {
        QSqlDatabase::database(connectionName_, false).close();
        QSqlDatabase::removeDatabase(connectionName_);
    }
    connected_ = false;
}

RpcError EspDeliveryModule::databaseError(const QString& detail) {
    disconnect();
    return {rpc::kDatabaseError, QStringLiteral("Erro no banco de dados: %1")
                                     .arg(withoutConnectionDetails(detail, target_))};
}

QSqlQuery* EspDeliveryModule::prepared(int key, QString (*makeSql)(int key), RpcError* error) {
    if (!connected_) {
        QString detail;
        if (!openDatabase(target_, connectionName_, true, &detail)) {
            disconnect();
            *error = {rpc::kDatabaseUnavailable,
                      databaseUnavailableText(target_, detail, &unavailableLogged_)};
            return nullptr;
        }
        connected_ = true;
        unavailableLogged_.clear();
    }
    auto it = statements_.find(key);
    if (it == statements_.end()) {
        QSqlQuery query(QSqlDatabase::database(connectionName_, false));
        query.setForwardOnly(true);
        if (!query.prepare(makeSql(key))) {
            *error = databaseError(query.lastError().text());
            return nullptr;
        }
        it = statements_.emplace(key, std::move(query)).first;
    }
    return &it->second;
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
constexpr int kDeliveryKey = 2;   // + 1 with SgCia, + 2 with NrDelivery

QString companhiaSql(int key) {
    QString sql = QStringLiteral(
        "SELECT C.CDCIA, C.SGCIA, C.NMCIA FROM COMPANHIA C"
        " WHERE EXISTS (SELECT 1 FROM DELIVERY D"
        " WHERE D.CDFILIAL = ? AND D.CDCIA = C.CDCIA"
        " AND D.DTEMISDEL >= ? AND D.DTEMISDEL <= ?)");
    if (key & 1) sql += QStringLiteral(" AND C.SGCIA = ?");
    sql += QStringLiteral(" ORDER BY COALESCE(C.SGCIA, ''), C.CDCIA");
    return sql;
}

// The timestamp comes back as text in both databases (PostgreSQL's is ISO
// through the session's DateStyle), free of any time-zone conversion.
QString deliverySql(int key) {
    const int conditions = key - kDeliveryKey;
    QString sql = QStringLiteral(
        "SELECT D.IDSITDEL, D.NRDELIVERY, C.SGCIA, D.NRVOO, D.SGTRECHO,"
        " CAST(D.DTEMISDEL AS VARCHAR(32)), C.NMCIA"
        " FROM DELIVERY D JOIN COMPANHIA C ON C.CDCIA = D.CDCIA"
        " WHERE D.CDFILIAL = ? AND D.DTEMISDEL >= ? AND D.DTEMISDEL <= ?");
    if (conditions & 1) sql += QStringLiteral(" AND C.SGCIA = ?");
    if (conditions & 2) sql += QStringLiteral(" AND D.NRDELIVERY = ?");
    sql += QStringLiteral(" ORDER BY D.DTEMISDEL, D.NRDELIVERY, C.SGCIA");
    return sql;
}

}  // namespace

// Both methods filter by branch and period, and by airline when one is given; the statements
// hold these markers first, in this order. The next marker's place.
int EspDeliveryModule::bindFilter(QSqlQuery& query, const QString& cdFilial, const Period& period,
                                  const QString& sgCia) {
    int bind = 0;
    query.bindValue(bind++, cdFilial);
    query.bindValue(bind++, period.start);
    query.bindValue(bind++, period.end);
    if (!sgCia.isEmpty()) query.bindValue(bind++, sgCia);
    return bind;
}

EspDeliveryModule::Outcome& EspDeliveryModule::failed(const QSqlQuery& query, Outcome* outcome) {
    outcome->error = databaseError(query.lastError().text());
    return *outcome;
}

void EspDeliveryModule::finishRows(QSqlQuery& query, JsonOut& out, Outcome* outcome) {
    if (query.lastError().isValid()) {
        failed(query, outcome);
        return;
    }
    query.finish();
    out.raw("]}");
    outcome->result = out.take();
    outcome->ok = true;
}

EspDeliveryModule::Outcome EspDeliveryModule::getCompanhia(const std::vector<Param>& params,
                                                           const Session& session) {
    Outcome outcome;
    if (!checkParams(QStringLiteral("GetCompanhia"), params, kGetCompanhiaParams, &outcome.error)) {
        return outcome;
    }
    const QString& sgCia = params[0].text;
    const QString& cdFilial = params[1].text;
    if (const auto refused = refuseBranch(session, cdFilial)) {
        outcome.error = *refused;
        return outcome;
    }
    const Period period{periodStartText(oleDay(params[2].number)),
                        periodEndText(oleDay(params[3].number))};

    QSqlQuery* query =
        prepared(kCompanhiaKey + (sgCia.isEmpty() ? 0 : 1), companhiaSql, &outcome.error);
    if (!query) return outcome;
    bindFilter(*query, cdFilial, period, sgCia);
    if (!query->exec()) return failed(*query, &outcome);
    JsonOut out;
    writeFields(out, kCompanhiaFields);
    while (query->next()) {
        out.raw(outcome.rows++ ? ",[" : "[");
        for (int i = 0; i < 3; ++i) {
            if (i) out.raw(",");
            writeText(out, query->value(i), kCompanhiaFields[i].size);
        }
        out.raw("]");
    }
    finishRows(*query, out, &outcome);
    return outcome;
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
    const QString& nrDelivery = params[2].text;
    const Period period{periodStartText(oleDay(params[3].number)),
                        periodEndText(oleDay(params[4].number))};

    QSqlQuery* query =
        prepared(kDeliveryKey + (sgCia.isEmpty() ? 0 : 1) + (nrDelivery.isEmpty() ? 0 : 2),
                 deliverySql, &outcome.error);
    if (!query) return outcome;
    const int bind = bindFilter(*query, cdFilial, period, sgCia);
    if (!nrDelivery.isEmpty()) query->bindValue(bind, nrDelivery);
    if (!query->exec()) return failed(*query, &outcome);
    JsonOut out;
    writeFields(out, kDeliveryFields);
    while (query->next()) {
        out.raw(outcome.rows++ ? ",[" : "[");
        for (int i = 0; i < 5; ++i) {
            writeText(out, query->value(i), kDeliveryFields[i].size);
            out.raw(",");
        }
        const QVariant emitted = query->value(5);
        const std::optional<double> ole =
            emitted.isNull() ? std::nullopt : oleFromTimestampText(emitted.toString());
        if (ole) {
            out.number(*ole);
        } else {
            out.null();
        }
        out.raw(",");
        const QString voo = clipChars(query->value(3).toString(), kDeliveryFields[3].size);
        out.string(describeFlight(query->value(6).toString(), voo));
        out.raw("]");
    }
    finishRows(*query, out, &outcome);
    return outcome;
}

}  // namespace appserver

/*
 * Answers report calls by running SELECTs read from definition files and writing their rows as
 * JSON. A catalogue is loaded from a folder and installed once for the process; each call finds
 * its report there, checks the parameters and the session's branch, binds the values by position
 * and streams the rows into text. Everything that can be refused without the database is refused
 * before a connection is opened. The connection belongs to the module, is opened by the first call
 * that needs it and is dropped on a database error, so that a later call starts afresh.
 */
#include "reportrows.h"

#include <QDateTime>
#include <QDir>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>
#include <algorithm>
#include <optional>
#include <utility>

#include "jsonout.h"
#include "oledate.h"
#include "text.h"
#include "wire/SqlCheck.h"
#include "wire/SqlMarkers.h"

namespace appserver {

namespace {

// The one slot for the process's catalogue, null until installReportCatalog() fills it. Returning
// a reference lets the same function serve for reading and for replacing.
std::shared_ptr<const ReportCatalog>& installed() {
    static std::shared_ptr<const ReportCatalog> catalog;
    return catalog;
}

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

RpcError invalid(const QString& message) {
    return {rpc::kInvalidParams, message};
}

// Dates to the second, as the statement shows them: a fraction of a second would otherwise
// round the desk's text up to the next second, and an instant before midnight to the next day.
std::optional<double> oleOf(const QVariant& v) {
    // The integer division drops the milliseconds: 23:59:59.700 is 86399700 ms, which becomes
    // 86399000, still the same day.
    if (v.metaType() == QMetaType::fromType<QDateTime>()) {
        const QDateTime dt = v.toDateTime();
        return oleFromDateTime(dt.date(), dt.time().msecsSinceStartOfDay() / 1000 * 1000);
    }
    if (v.metaType() == QMetaType::fromType<QDate>()) return oleFromDateTime(v.toDate(), 0);
    QString text = v.toString();
    // "2024-05-01 10:20:30.456" has its point at index 19, right after the seconds, so the cut
    // leaves "2024-05-01 10:20:30".
    if (text.size() > 19 && text.at(19) == u'.') text.truncate(19);
    return oleFromTimestampText(text);
}

bool isDateType(const QVariant& v) {
    return v.metaType() == QMetaType::fromType<QDateTime>() ||
           v.metaType() == QMetaType::fromType<QDate>();
}

}  // namespace

// An unreadable definition or a repeated code ends the load with false, and the entries read
// before it stay in the catalogue. A query that is not a single SELECT does not end it: the report
// is kept with its refusal text, which is also appended to REFUSED, and run() answers calls with
// that text.
bool ReportCatalog::load(const QString& dir, QString* error, QStringList* refused) {
    entries_.clear();
    const QDir folder(dir);
    if (!folder.exists()) {
        *error = QStringLiteral("a pasta de relatórios %1 não existe").arg(dir);
        return false;
    }
    for (const QString& name :
         folder.entryList({QStringLiteral("*.report.json")}, QDir::Files, QDir::Name)) {
        std::string problem;
        std::optional<wire::ReportDefinition> d =
            wire::readReportDefinition(folder.filePath(name).toStdString(), &problem);
        if (!d) {
            *error = q(problem);
            return false;
        }
        Entry entry{std::move(*d), {}};
        const wire::ReportDefinition& def = entry.definition;
        std::string why = wire::singleSelectProblem(def.QueryText());
        std::string which = "a consulta";
        for (const wire::ReportFilterItem& item : def.Filter) {
            // The main query is checked first, then each look-up in order; stopping at the first
            // problem keeps WHICH naming the query that WHY is about.
            if (!why.empty()) break;
            if (item.Lookup.empty()) continue;
            why = wire::singleSelectProblem(wire::joinLines(item.Lookup));
            which = "a consulta de " + item.Label;
        }
        if (!why.empty()) {
            entry.refusal = "O relatório " + def.Code + " (" + def.File +
                            ") não é executado: " + which + " não é um único SELECT, e " + why +
                            ". Corrija a definição na pasta --reports do servidor.";
            refused->append(q(entry.refusal));
        }
        if (entries_.count(def.Code)) {
            *error = QStringLiteral("dois relatórios têm o código %1 (um deles é %2)")
                         .arg(q(def.Code), q(def.File));
            return false;
        }
        // DEF refers into ENTRY, so the code is copied out before ENTRY is moved into the map; the
        // move could otherwise empty the key.
        std::string code = def.Code;
        entries_.emplace(std::move(code), std::move(entry));
    }
    return true;
}

// Null for an unknown code. The pointer goes into the map, so it holds only while the catalogue
// lives and is not loaded again.
const ReportCatalog::Entry* ReportCatalog::find(const QString& code) const {
    const auto it = entries_.find(code.toStdString());
    return it == entries_.end() ? nullptr : &it->second;
}

// To be called before requests are served: run() keeps a plain pointer to the catalogue for the
// length of a call and does not share its ownership.
void installReportCatalog(std::shared_ptr<const ReportCatalog> catalog) {
    installed() = std::move(catalog);
}

// The names come without the "Report." prefix that run() puts before them in its messages.
bool ReportRowsModule::hasMethod(const QString& method) {
    return method == QLatin1String("GetRows") || method == QLatin1String("GetLookup");
}

ReportRowsModule::ReportRowsModule(DatabaseTarget target, QString connectionName)
    : target_(std::move(target)), connectionName_(std::move(connectionName)) {}

ReportRowsModule::~ReportRowsModule() {
    disconnect();
}

void ReportRowsModule::disconnect() {
    // The check allows repeated calls, such as one after an error and another from the destructor.
    // Passing false fetches the connection without opening it, and that temporary handle is gone
    // before removeDatabase() runs.
    if (QSqlDatabase::contains(connectionName_)) {
        QSqlDatabase::database(connectionName_, false).close();
        QSqlDatabase::removeDatabase(connectionName_);
    }
    connected_ = false;
}

ReportRowsModule::Outcome ReportRowsModule::call(const Session& session, const QString& method,
                                                 const std::vector<Param>& params) {
    // The dispatcher has already refused what hasMethod() does not name.
    return run(session, params, method == QLatin1String("GetLookup"));
}

// Works in stages: the shape of the parameter list, the report and its query, the values, the
// branch, then the database. GetRows and GetLookup differ only in the leading parameters, in the
// query chosen and in stopping after one row.
ReportRowsModule::Outcome ReportRowsModule::run(const Session& session,
                                                const std::vector<Param>& params, bool lookup) {
    Outcome outcome;
    const auto fail = [&outcome](RpcError error) {
        outcome.error = std::move(error);
        return outcome;
    };
    const ReportCatalog* catalog = installed().get();
    if (!catalog)
        return fail({rpc::kMethodNotFound,
                     QStringLiteral("Este servidor não executa relatórios: ele não foi iniciado "
                                    "com --reports.")});

    // [code, (label,) name, value, name, value, ...]
    const std::size_t head = lookup ? 2 : 1;
    const QString method =
        lookup ? QStringLiteral("Report.GetLookup") : QStringLiteral("Report.GetRows");
    // The size is compared first because the subtraction is unsigned and would wrap. GetRows with
    // a code and two pairs has 5 parameters, and (5 - 1) % 2 is 0; with 4 a name or value is
    // missing.
    if (params.size() < head || (params.size() - head) % 2 != 0)
        return fail(invalid(
            QStringLiteral("%1 espera o código do relatório%2 e pares de nome e valor dos "
                           "parâmetros; recebeu %3 parâmetros.")
                .arg(method, lookup ? QStringLiteral(", o rótulo da linha do filtro") : QString())
                .arg(static_cast<qsizetype>(params.size()))));
    for (std::size_t i = 0; i < head; ++i)
        if (params[i].kind != Param::Kind::Text)
            return fail(invalid(QStringLiteral("Parâmetro %1 (%2) deve ser texto.")
                                    .arg(i + 1)
                                    .arg(i == 0 ? QStringLiteral("código do relatório")
                                                : QStringLiteral("rótulo do filtro"))));
    const ReportCatalog::Entry* entry = catalog->find(params[0].text);
    if (!entry)
        return fail(
            invalid(QStringLiteral("O servidor não tem o relatório \"%1\".").arg(params[0].text)));
    const wire::ReportDefinition& report = entry->definition;
    const std::vector<std::string>* lines = &report.Query;
    if (lookup) {
        const std::string label = params[1].text.toStdString();
        // The label must match exactly, and a filter line without a query counts as not found.
        const auto item = std::find_if(
            report.Filter.begin(), report.Filter.end(),
            [&](const wire::ReportFilterItem& f) { return f.Label == label && !f.Lookup.empty(); });
        if (item == report.Filter.end())
            return fail(invalid(QStringLiteral("O relatório %1 não tem a linha de filtro \"%2\" "
                                               "com consulta.")
                                    .arg(q(report.Code), params[1].text)));
        lines = &item->Lookup;
    }
    // The refusal covers the whole report: one bad look-up query also stops GetRows and the
    // report's other look-ups.
    if (!entry->refusal.empty()) return fail({rpc::kReportRefused, q(entry->refusal)});

    // The values, by name: the declared parameters with their types, and any other marker of
    // the report's queries as a text.
    std::vector<std::string> markers = wire::markerNames(report.QueryText());
    // Markers are gathered from all of the report's queries, not just the one to run, so a client
    // may send the same values to GetRows and GetLookup.
    for (const wire::ReportFilterItem& item : report.Filter)
        for (const std::string& m : wire::markerNames(wire::joinLines(item.Lookup)))
            markers.push_back(m);
    std::vector<std::pair<std::string, QVariant>> values;
    // Compares with wire::sameName(), as the marker check does, so the duplicate test and the
    // binding agree on what one name is. The pointer is into VALUES and must not be kept across an
    // emplace_back().
    const auto valueOf = [&values](const std::string& name) -> const QVariant* {
        for (const auto& [n, v] : values)
            if (wire::sameName(n, name)) return &v;
        return nullptr;
    };
    for (std::size_t i = head; i < params.size(); i += 2) {
        const Param& nameParam = params[i];
        const Param& value = params[i + 1];
        if (nameParam.kind != Param::Kind::Text || nameParam.text.isEmpty())
            return fail(
                invalid(QStringLiteral("Parâmetro %1 deve ser o nome de um parâmetro do relatório.")
                            .arg(i + 1)));
        const std::string name = nameParam.text.toStdString();
        const wire::ReportParam* declared = report.FindParam(name);
        if (!declared && std::none_of(markers.begin(), markers.end(), [&](const std::string& m) {
                return wire::sameName(m, name);
            }))
            return fail(invalid(QStringLiteral("O relatório %1 não tem o parâmetro %2.")
                                    .arg(q(report.Code), nameParam.text)));
        if (valueOf(name))
            return fail(invalid(
                QStringLiteral("O parâmetro %1 veio mais de uma vez.").arg(nameParam.text)));
        // Positions in messages count from 1: in GetRows the first pair has i = 1, so its name is
        // parameter 2 and its value parameter 3.
        const QString label = QStringLiteral("Parâmetro %1 (%2)").arg(i + 2).arg(nameParam.text);
        if (declared && declared->Type == "date") {
            if (value.kind != Param::Kind::Number)
                return fail(invalid(label + QStringLiteral(" deve ser uma data (número de dias "
                                                           "desde 30/12/1899).")));
            // Checked before boundDateText() turns the day number into the text that is bound.
            if (!oleDateInRange(value.number))
                return fail(
                    invalid(label + QStringLiteral(" está fora do intervalo de datas aceito.")));
            values.emplace_back(name, q(wire::boundDateText(report, name, value.number)));
        } else {
            if (value.kind == Param::Kind::LoneSurrogateText)
                return fail(invalid(label + QStringLiteral(" contém um caractere inválido.")));
            if (value.kind != Param::Kind::Text)
                return fail(invalid(label + QStringLiteral(" deve ser texto.")));
            values.emplace_back(name, value.text);
        }
    }

    // The branch rule: a report that names no branch shows every branch's rows.
    const QVariant* branch = report.FindParam("CDFILIAL") ? valueOf("CDFILIAL") : nullptr;
    // An empty branch is passed both when the report does not declare CDFILIAL and when it does
    // but no value came; refuseBranch() decides what the session may see.
    if (auto refused = refuseBranch(session, branch ? branch->toString() : QString()))
        return fail(*refused);

    std::vector<std::string> names;
    // Fills NAMES along with the placeholders: names[i] is the value to bind at position i.
    const QString sql = q(wire::positionalText(wire::joinLines(*lines), names));
    // Only the query about to run needs all its values; one that serves just another query of the
    // report is accepted and left unbound.
    for (const std::string& n : names)
        if (!valueOf(n))
            return fail(invalid(
                QStringLiteral("Falta o parâmetro %1 do relatório %2.").arg(q(n), q(report.Code))));

    if (!connected_) {
        QString detail;
        if (!openDatabase(target_, connectionName_, true, &detail)) {
            disconnect();
            return fail(
                {rpc::kDatabaseUnavailable,
                 QStringLiteral("Não foi possível conectar ao banco de dados: %1").arg(detail)});
        }
        connected_ = true;
    }
    // Drops the connection and clears connected_, so the next call reconnects instead of reusing
    // one that may be broken. DETAIL is already a text of its own by then.
    const auto databaseError = [&](const QString& detail) {
        disconnect();
        return fail(
            {rpc::kDatabaseError, QStringLiteral("Erro no banco de dados: %1").arg(detail)});
    };
    JsonOut rows;
    std::vector<QString> fieldNames;
    std::vector<bool> datetime;
    std::vector<qsizetype> sizes;
    {
        QSqlQuery query(QSqlDatabase::database(connectionName_, false));
        // Rows are written out as they are read and never revisited, so the driver need not keep
        // them for going back.
        query.setForwardOnly(true);
        if (!query.prepare(sql)) return databaseError(query.lastError().text());
        for (std::size_t i = 0; i < names.size(); ++i)
            query.bindValue(static_cast<int>(i), *valueOf(names[i]));
        if (!query.exec()) return databaseError(query.lastError().text());
        const QSqlRecord record = query.record();
        for (int c = 0; c < record.count(); ++c) {
            // In upper case, as the definitions write them, whichever way the database folds
            // unquoted names (PostgreSQL to lower case).
            fieldNames.push_back(record.fieldName(c).toUpper());
            const wire::ReportColumn* shown = report.FindColumn(fieldNames.back().toStdString());
            // Decided once per column, as the reply gives one type for all its rows. A column the
            // definition formats as "datetime" counts even if the database returns text, which
            // oleOf() then parses.
            datetime.push_back((shown && shown->Format == "datetime") ||
                               record.field(c).metaType() == QMetaType::fromType<QDateTime>() ||
                               record.field(c).metaType() == QMetaType::fromType<QDate>());
            sizes.push_back(0);
        }
        while (query.next()) {
            // The old count picks the separator: the first row sees 0 and gets "[", later ones get
            // ",[".
            rows.raw(outcome.rows++ ? ",[" : "[");
            for (int c = 0; c < record.count(); ++c) {
                if (c) rows.raw(",");
                const QVariant v = query.value(c);
                const auto at = static_cast<std::size_t>(c);
                if (v.isNull()) {
                    rows.null();
                } else if (datetime[at]) {
                    const std::optional<double> ole = oleOf(v);
                    // One unreadable date fails the whole call, so no partial report is sent.
                    if (!ole)
                        return databaseError(QStringLiteral("a coluna %1 traz '%2', que não é "
                                                            "uma data")
                                                 .arg(fieldNames[at], v.toString()));
                    rows.number(*ole);
                } else {
                    // A value can be a date although its column's type is not; it then goes out as
                    // text in a fixed form.
                    const QString text =
                        isDateType(v)
                            ? v.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                            : v.toString();
                    // The size is that of the longest text in characters: "Ana" and "Mariana" give
                    // 7. Nulls do not count, so a column with nothing else keeps 0.
                    sizes[at] = std::max(sizes[at], charCount(text));
                    rows.string(text);
                }
            }
            rows.raw("]");
            // Tested after each complete row, so the buffer passes the limit by one row at most.
            // The connection stays open, since the database did nothing wrong.
            if (rows.text().size() > kMaxReportReplyBytes) {
                query.finish();
                return fail(
                    {rpc::kReportTooLarge,
                     QStringLiteral("O relatório %1 passa de %2 linhas, mais do que o servidor "
                                    "envia numa resposta (%3 MiB). Escolha um período menor ou "
                                    "restrinja o filtro.")
                         .arg(q(report.Code))
                         .arg(outcome.rows)
                         .arg(kMaxReportReplyBytes / (1024 * 1024))});
            }
            // A look-up shows its first row only.
            if (lookup) break;
        }
        // next() returns false at the end and on a failure alike; without this test a broken read
        // would pass for a short report.
        if (query.lastError().isValid()) return databaseError(query.lastError().text());
    }

    // The fields come first but their sizes are known only now: the rows are copied once behind
    // them, and freed before the reply is wrapped.
    std::string body = rows.take();
    JsonOut out;
    // One text column gives
    // {"fields":[{"name":"NOME","type":"string","size":7}],"rows":[["Mariana"]]}. BODY holds the
    // rows with their commas but not the outer brackets.
    out.raw(R"({"fields":[)");
    for (std::size_t c = 0; c < fieldNames.size(); ++c) {
        if (c) out.raw(",");
        out.raw(R"({"name":)").string(fieldNames[c]);
        if (datetime[c]) {
            out.raw(R"(,"type":"datetime"})");
        } else {
            out.raw(R"(,"type":"string","size":)").integer(sizes[c]).raw("}");
        }
    }
    out.raw(R"(],"rows":[)").raw(body).raw("]}");
    // Swapping with an empty string releases the memory, which clear() could keep.
    std::string().swap(body);
    outcome.result = out.take();
    outcome.ok = true;
    return outcome;
}

}  // namespace appserver

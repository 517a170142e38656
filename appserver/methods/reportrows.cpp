/*
 * Runs the reports described by a folder of definitions. ReportCatalog::load reads and checks the
 * definitions; plan finds the report in the installed catalog, checks the call's parameters and
 * the branch rule, and turns named markers into positional ones, all without asking the database.
 * The ReportWork it returns is then run: columns has to come first, then row for each row, and
 * finish builds the packet. Rows gather in one buffer for a whole reply, or go to a RowSpool for
 * OpenRows, whose first page finish writes. A work holds the catalog it was planned with, so
 * installing another does not disturb it.
 */
#include "reportrows.h"

#include <QDir>
#include <algorithm>
#include <optional>
#include <utility>

#include "appserver/rpc/jsonout.h"
#include "appserver/rpc/text.h"
#include "oledate.h"
#include "reportpages.h"
#include "wire/SqlCheck.h"
#include "wire/SqlMarkers.h"

namespace appserver {

namespace {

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
// A time zone's offset (a timestamptz column) is dropped: the time is shown as the database
// writes it.
std::optional<double> oleOf(std::string_view text) {
    // "2024-01-31 23:59:59.7" has '.' at index 19, so it is read as 23:59:59 of the same day. A
    // text of 19 characters or fewer passes unchanged.
    if (text.size() > 19 && (text[19] == '.' || text[19] == '+' || text[19] == '-'))
        text = text.substr(0, 19);
    return oleFromTimestampText(text);
}

}  // namespace

// False for a missing folder, a definition that cannot be read or a repeated code, and entries_
// may then be partly filled. A query that is not a single SELECT is no failure: the entry is kept
// with its refusal, which plan answers, and the other reports still run.
bool ReportCatalog::load(const QString& dir, QString* error, QStringList* refused) {
    entries_.clear();
    const QDir folder(dir);
    if (!folder.exists()) {
        *error = QStringLiteral("a pasta de relatórios %1 não existe").arg(dir);
        return false;
    }
    // Sorted by name, so of two files with the same code it is the later one that the error names.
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
        // An empty string means no problem. The first query that has one ends the checks, and
        // WHICH says which query it was; filter items without a look-up are skipped.
        std::string why = wire::singleSelectProblem(def.QueryText());
        std::string which = "a consulta";
        for (const wire::ReportFilterItem& item : def.Filter) {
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
        // Copied first: DEF refers into ENTRY, which the next call moves from.
        std::string code = def.Code;
        entries_.emplace(std::move(code), std::move(entry));
    }
    return true;
}

// Null when no report has CODE; otherwise the pointer is good as long as the catalog lives and is
// not loaded again.
const ReportCatalog::Entry* ReportCatalog::find(const QString& code) const {
    const auto it = entries_.find(code.toStdString());
    return it == entries_.end() ? nullptr : &it->second;
}

void installReportCatalog(std::shared_ptr<const ReportCatalog> catalog) {
    installed() = std::move(catalog);
}

ReportRowsModule::ReportRowsModule(std::shared_ptr<DbPool> pool) : pool_(std::move(pool)) {}

// A pool of its own with one connection, whatever number TARGET carried.
ReportRowsModule::ReportRowsModule(DatabaseTarget target, const QString&) {
    target.connections = 1;
    pool_ = std::make_shared<DbPool>(std::move(target));
}

ReportRowsModule::~ReportRowsModule() = default;

// Plans and runs in one step; a refused call comes back with plan's error and no statement run.
ReportRowsModule::Outcome ReportRowsModule::call(const Session& session, const wire::Method& method,
                                                 const std::vector<Param>& params) {
    Outcome refused;
    const std::unique_ptr<DbWork> work = plan(session, method, params, &refused);
    return work ? runInLine(*pool_, *work) : refused;
}

namespace {

// A report's statement: its rows written as they come, the fields' sizes known at the end.
class ReportWork final : public DbWork {
  public:
    ReportWork(std::shared_ptr<const ReportCatalog> catalog, const wire::ReportDefinition& report,
               bool lookup, bool paged, std::string text, std::vector<std::string> params,
               std::string owner)
        : catalog_(std::move(catalog)),
          report_(report),
          lookup_(lookup),
          spool_(paged ? std::make_unique<RowSpool>(std::move(owner)) : nullptr) {
        sql.text = std::move(text);
        sql.params = std::move(params);
        // The callbacks capture this, so the work must stay at the address where it was built.
        // plan makes it on the heap and passes on only the pointer.
        sql.onColumns = [this](const ResultRow& row) { columns(row); };
        sql.onRow = [this](ResultRow& row) { return this->row(row); };
        sql.manyRows = !lookup;
    }

    CallOutcome finish(const DatabaseTarget& target) override;

  private:
    void columns(const ResultRow& row);
    bool row(ResultRow& row);

    std::shared_ptr<const ReportCatalog> catalog_;  // holds REPORT_
    const wire::ReportDefinition& report_;
    const bool lookup_;
    // OpenRows: each row goes to the spool as soon as it is written, not into ROWS_.
    std::unique_ptr<RowSpool> spool_;
    JsonOut rows_;
    int count_ = 0;
    std::vector<std::string> fieldNames_;
    std::vector<bool> datetime_;
    // The longest text of each column, in characters; a date column, or one with only nulls, stays
    // at 0.
    std::vector<qsizetype> sizes_;
    std::optional<RpcError> stopped_;  // why reading stopped before the last row
    QString detail_;                   // the reason of a -32001 stop
};

using Values = std::vector<std::pair<std::string, std::string>>;

// Gives the first match, as a pointer into VALUES that holds only until VALUES grows.
const std::string* valueOf(const Values& values, const std::string& name) {
    for (const auto& [n, v] : values)
        if (wire::sameName(n, name)) return &v;
    return nullptr;
}

// The name and value pairs of PARAMS from FIRST on, into VALUES; the error of the first pair
// that is wrong, if one is.
std::optional<RpcError> readValues(const wire::ReportDefinition& report,
                                   const std::vector<Param>& params, std::size_t first,
                                   Values* values) {
    // The values, by name: the declared parameters with their types, and any other marker of
    // the report's queries as a text.
    std::vector<std::string> markers = wire::markerNames(report.QueryText());
    // The markers of every look-up count, whichever query is being run, so a call may carry a
    // value that only another query of the report uses.
    for (const wire::ReportFilterItem& item : report.Filter)
        for (const std::string& m : wire::markerNames(wire::joinLines(item.Lookup)))
            markers.push_back(m);
    // plan has checked that whole pairs remain, so i + 1 is in range. The messages count from 1:
    // with FIRST at 1, the first pair is reported as parameters 2 and 3.
    for (std::size_t i = first; i < params.size(); i += 2) {
        const Param& nameParam = params[i];
        const Param& value = params[i + 1];
        if (nameParam.kind != Param::Kind::Text || nameParam.text.isEmpty())
            return invalid(
                QStringLiteral("Parâmetro %1 deve ser o nome de um parâmetro do relatório.")
                    .arg(i + 1));
        const std::string name = nameParam.text.toStdString();
        const wire::ReportParam* declared = report.FindParam(name);
        if (!declared && std::none_of(markers.begin(), markers.end(), [&](const std::string& m) {
                return wire::sameName(m, name);
            }))
            return invalid(QStringLiteral("O relatório %1 não tem o parâmetro %2.")
                               .arg(q(report.Code), nameParam.text));
        // Compared as valueOf does it: it returns the first match, so a second value under the
        // same name would be dropped without a word.
        if (valueOf(*values, name))
            return invalid(
                QStringLiteral("O parâmetro %1 veio mais de uma vez.").arg(nameParam.text));
        const QString label = QStringLiteral("Parâmetro %1 (%2)").arg(i + 2).arg(nameParam.text);
        if (declared && declared->Type == "date") {
            if (value.kind != Param::Kind::Number)
                return invalid(label + QStringLiteral(" deve ser uma data (número de dias "
                                                      "desde 30/12/1899)."));
            // Tested before boundDateText turns the number into the text that is bound.
            if (!oleDateInRange(value.number))
                return invalid(label + QStringLiteral(" está fora do intervalo de datas aceito."));
            values->emplace_back(name, wire::boundDateText(report, name, value.number));
        } else {
            if (value.kind == Param::Kind::LoneSurrogateText)
                return invalid(label + QStringLiteral(" contém um caractere inválido."));
            if (value.kind != Param::Kind::Text)
                return invalid(label + QStringLiteral(" deve ser texto."));
            values->emplace_back(name, value.text.toStdString());
        }
    }
    return std::nullopt;
}

}  // namespace

std::unique_ptr<DbWork> ReportRowsModule::plan(const Session& session, const wire::Method& method,
                                               const std::vector<Param>& params, Outcome* refused) {
    const bool lookup = method.id == wire::MethodId::GetLookup;
    const bool paged = method.id == wire::MethodId::OpenRows;
    const auto fail = [refused](RpcError error) -> std::unique_ptr<DbWork> {
        refused->error = std::move(error);
        return nullptr;
    };
    const std::shared_ptr<const ReportCatalog> catalogHeld = installed();
    const ReportCatalog* catalog = catalogHeld.get();
    if (!catalog)
        return fail({rpc::kMethodNotFound,
                     QStringLiteral("Este servidor não executa relatórios: ele não foi iniciado "
                                    "com --reports.")});

    // [code, (label,) name, value, name, value, ...]
    const std::size_t head = method.paramCount;
    const QString fullName = fromUtf8(method.name);
    // The size is tested against HEAD first because the subtraction is unsigned and would wrap.
    // With HEAD at 1, sizes 1, 3 and 5 pass and 2 is refused.
    if (params.size() < head || (params.size() - head) % 2 != 0)
        return fail(invalid(
            QStringLiteral("%1 espera o código do relatório%2 e pares de nome e valor dos "
                           "parâmetros; recebeu %3 parâmetros.")
                .arg(fullName, lookup ? QStringLiteral(", o rótulo da linha do filtro") : QString())
                .arg(static_cast<qsizetype>(params.size()))));
    for (std::size_t i = 0; i < head; ++i)
        if (params[i].kind != Param::Kind::Text)
            return fail(invalid(QStringLiteral("Parâmetro %1 (%2) deve ser texto.")
                                    .arg(i + 1)
                                    .arg(fromUtf8(method.params[i].name))));
    const ReportCatalog::Entry* entry = catalog->find(params[0].text);
    if (!entry)
        return fail(
            invalid(QStringLiteral("O servidor não tem o relatório \"%1\".").arg(params[0].text)));
    const wire::ReportDefinition& report = entry->definition;
    const std::vector<std::string>* lines = &report.Query;
    if (lookup) {
        const std::string label = params[1].text.toStdString();
        // The label must match exactly, and an item without a look-up query does not count as
        // found.
        const auto item = std::find_if(
            report.Filter.begin(), report.Filter.end(),
            [&](const wire::ReportFilterItem& f) { return f.Label == label && !f.Lookup.empty(); });
        if (item == report.Filter.end())
            return fail(invalid(QStringLiteral("O relatório %1 não tem a linha de filtro \"%2\" "
                                               "com consulta.")
                                    .arg(q(report.Code), params[1].text)));
        lines = &item->Lookup;
    }
    // Tested after the names, so an unknown filter line is reported as such even for a refused
    // report. One bad look-up refuses the whole report, its main query included.
    if (!entry->refusal.empty()) return fail({rpc::kReportRefused, q(entry->refusal)});

    Values values;
    if (auto wrong = readValues(report, params, head, &values)) return fail(*wrong);

    // The branch rule: a report that names no branch shows every branch's rows.
    const std::string* branch =
        report.FindParam("CDFILIAL") ? valueOf(values, "CDFILIAL") : nullptr;
    // The branch goes in as an empty string both when the report declares no CDFILIAL and when the
    // call gives no value for it. In the second case the check of missing parameters below still
    // refuses a statement that uses it.
    if (auto refused = refuseBranch(session, branch ? q(*branch) : QString()))
        return fail(*refused);

    // positionalText lists in NAMES the markers behind the statement's positions, and BOUND must
    // follow that order. Each name is looked up here before any is bound, so valueOf cannot give
    // null further down. Values that this statement does not use are accepted and left out.
    std::vector<std::string> names;
    const std::string sql = wire::positionalText(wire::joinLines(*lines), names);
    for (const std::string& n : names)
        if (!valueOf(values, n))
            return fail(invalid(
                QStringLiteral("Falta o parâmetro %1 do relatório %2.").arg(q(n), q(report.Code))));

    std::vector<std::string> bound;
    for (const std::string& n : names) bound.push_back(*valueOf(values, n));
    return std::make_unique<ReportWork>(catalogHeld, report, lookup, paged, sql, std::move(bound),
                                        session.login.toStdString());
}

// Fills the three vectors that row indexes by column, so it must run before the first row.
void ReportWork::columns(const ResultRow& row) {
    for (int c = 0; c < row.columns(); ++c) {
        // In upper case, as the definitions write them, whichever way the database folds
        // unquoted names (PostgreSQL to lower case).
        fieldNames_.push_back(fromUtf8(row.name(c)).toUpper().toStdString());
        const wire::ReportColumn* shown = report_.FindColumn(fieldNames_.back());
        // Either side can make a column a date: the definition's "datetime" format covers one that
        // the database gives as text, and the database's own type covers one that the definition
        // does not list.
        datetime_.push_back((shown && shown->Format == "datetime") || row.dateType(c));
        sizes_.push_back(0);
    }
}

bool ReportWork::row(ResultRow& row) {
    const int columns = row.columns();
    // The count goes up on both paths. In the single buffer the rows are joined here, as in
    // "[1],[2]"; a spooled row gets no comma, since RowSpool::page puts them between the rows of a
    // page.
    rows_.raw(count_++ && !spool_ ? ",[" : "[");
    for (int c = 0; c < columns; ++c) {
        if (c) rows_.raw(",");
        const auto at = static_cast<std::size_t>(c);
        // A null is neither parsed as a date nor counted in the column's size.
        if (row.isNull(c)) {
            rows_.null();
            continue;
        }
        const std::string_view text = row.text(c);
        if (datetime_[at]) {
            const std::optional<double> ole = oleOf(text);
            if (!ole) {
                // Kept apart from stopped_, whose message stays empty: finish builds the final
                // text and takes the connection's details out of it.
                detail_ = QStringLiteral("a coluna %1 traz '%2', que não é uma data")
                              .arg(q(fieldNames_[at]), fromUtf8(text));
                stopped_ = RpcError{rpc::kDatabaseError, {}};
                return false;
            }
            rows_.number(*ole);
        } else {
            sizes_[at] = std::max(sizes_[at], static_cast<qsizetype>(charCount(text)));
            rows_.string(text);
        }
    }
    rows_.raw("]");
    if (spool_) {
        QString problem;
        const bool kept = spool_->add(rows_.text(), &problem);
        // Cleared after each row, so on this path the buffer holds one row at a time.
        rows_.clear();
        if (!kept)
            stopped_ =
                RpcError{spool_->overCap() ? rpc::kReportTooLarge : rpc::kInternalError, problem};
        return kept;
    }
    // Tested after the row is written, so the buffer may pass the limit by up to one row before
    // reading stops. Spooled rows have returned above and are bounded by the spool caps instead.
    if (rows_.text().size() > kMaxReportReplyBytes) {
        stopped_ =
            RpcError{rpc::kReportTooLarge,
                     QStringLiteral("O relatório %1 passa de %2 linhas, mais do que o servidor "
                                    "envia numa resposta (%3 MiB). Escolha um período menor ou "
                                    "restrinja o filtro.")
                         .arg(q(report_.Code))
                         .arg(count_)
                         .arg(kMaxReportReplyBytes / (1024 * 1024))};
        return false;
    }
    // A look-up shows its first row only.
    return !lookup_;
}

CallOutcome ReportWork::finish(const DatabaseTarget& target) {
    CallOutcome outcome;
    // Among the stops that row sets, only an unreadable date has kDatabaseError. The statement
    // itself may have gone well then, which is why the reason comes from detail_ when sql.ok is
    // true and from sql.error when it is not.
    const bool badDate = stopped_ && stopped_->code == rpc::kDatabaseError;
    if (!sql.ok || badDate) {
        outcome.error = {rpc::kDatabaseError,
                         QStringLiteral("Erro no banco de dados: %1")
                             .arg(withoutConnectionDetails(sql.ok ? detail_ : sql.error, target))};
        return outcome;
    }
    // A look-up that stopped after its first row left stopped_ unset, so it goes on as a success.
    if (stopped_) {
        outcome.error = *stopped_;
        return outcome;
    }

    // The fields come first but their sizes are known only now: the rows are copied once behind
    // them, and freed before the reply is wrapped.
    std::vector<wire::PacketField> declared;
    for (std::size_t c = 0; c < fieldNames_.size(); ++c)
        declared.push_back({fieldNames_[c],
                            datetime_[c] ? wire::FieldType::ftDateTime : wire::FieldType::ftString,
                            sizes_[c]});
    JsonOut out;
    if (spool_) {
        auto open = std::make_shared<OpenResult>();
        // Flushes and rewinds the file, which must happen before writePage reads from it.
        if (!spool_->endWriting(&outcome.error.message)) {
            outcome.error.code = rpc::kInternalError;
            return outcome;
        }
        // Made only after the last row, so every page carries sizes that cover the whole result
        // and not just its own rows.
        open->head = out.packetHead(declared.data(), declared.size()).take();
        // The rows move to the open result and so outlive this work.
        open->rows = std::move(spool_);
        // writePage sets the count of the first page, and this replaces it with the total: for
        // 10,000 short rows the packet holds 4,096 and outcome.rows is 10,000.
        if (writePage(open, &outcome)) outcome.rows = count_;
        return outcome;
    }
    // With no rows the body is empty and the packet still closes properly, as "rows":[]}.
    std::string body = rows_.take();
    out.packetHead(declared.data(), declared.size()).raw(body).raw("]}");
    std::string().swap(body);
    outcome.result = out.take();
    outcome.rows = count_;
    outcome.ok = true;
    return outcome;
}

}  // namespace appserver

/*
 * Answers a query that the client asks for by name, from a fixed list, with its rows as a data
 * packet. The client sends the name and pairs of parameter name and value; the SQL text comes from
 * the server's list, and the values are bound to its markers. At first use the list is turned into
 * prepared statements, marker orders and packet heads, against which plan checks the pairs before
 * it makes a NamedQueryWork. For a locked session that work also leaves out the rows of other
 * branches.
 */
#include "namedquery.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "appserver/db/database.h"
#include "appserver/rpc/jsonout.h"
#include "appserver/rpc/text.h"
#include "packetreply.h"
#include "wire/Methods.h"
#include "wire/PacketSchema.h"
#include "wire/ReportDefinition.h"
#include "wire/SqlMarkers.h"

namespace appserver {

// The entries must stay where they are, as prepared() keeps pointers to them. An entry's fields
// follow the order of its SELECT, since column i is cut to the size of field i; its last value is
// branchField, the column compared with a locked user's branch.
const std::vector<NamedQuery>& namedQueries() {
    // The screen's branch query (Cli_Ate01300/EspDelivery.form, qryFilial), line for line.
    static const std::vector<NamedQuery> queries{
        {"qryFilial",
         {"SELECT CDFILIAL, NMFILIAL", "FROM FILIAL",
          "WHERE (CDFILIAL = :P_CDFILIAL) OR (:P_TCDFILIAL = 'T')", "ORDER BY CDFILIAL ", ""},
         {"P_CDFILIAL", "P_TCDFILIAL"},
         {{"CDFILIAL", 4}, {"NMFILIAL", 30}},
         0},
    };
    return queries;
}

namespace {

RpcError invalid(const QString& message) {
    return {rpc::kInvalidParams, message};
}

// What the server keeps of a named query: its statement, prepared once for the process, and
// the order its markers take their values in.
struct Prepared {
    // Points into the static list of namedQueries(); not owned.
    const NamedQuery* query;
    // Filled by positionalText while it rewrites the SQL; plan binds one value for each entry, in
    // this order.
    std::vector<std::string> markers;
    // On the heap, so that its address stays the same when the Prepared is moved into the vector.
    std::unique_ptr<PreparedSql> statement;
    std::string head;  // the packet's fields
};

const std::vector<Prepared>& prepared() {
    static const std::vector<Prepared> all = [] {
        std::vector<Prepared> out;
        for (const NamedQuery& query : namedQueries()) {
            std::vector<std::string> lines(query.sql.begin(), query.sql.end());
            Prepared p{&query, {}, nullptr, {}};
            p.statement = std::make_unique<PreparedSql>(
                wire::positionalText(wire::joinLines(lines), p.markers));
            std::vector<wire::PacketField> fields;
            // Each field is declared as text, which NamedQueryWork matches by writing strings or
            // nulls only.
            for (const NamedQuery::Field& f : query.fields)
                fields.push_back({f.name, wire::FieldType::ftString, f.size});
            p.head = JsonOut().packetHead(fields.data(), fields.size()).take();
            out.push_back(std::move(p));
        }
        return out;
    }();
    return all;
}

class NamedQueryWork final : public PacketReply {
  public:
    NamedQueryWork(const Prepared& query, std::vector<std::string> values, const Session& session)
        : query_(query) {
        // Copied now, because the rows come later, when the session may no longer be at hand.
        // Without a lock this stays unset and no row is left out.
        if (session.locked) branch_ = session.branch.toStdString();
        sql.statement = query.statement.get();
        sql.params = std::move(values);
        out_.raw(query.head);
        sql.onRow = [this](ResultRow& row) {
            const auto own = static_cast<int>(query_.query->branchField);
            // Works on the rows themselves, whatever the parameters asked for: with P_TCDFILIAL
            // 'T' the statement yields all branches, yet a locked user gets only their own. A null
            // branch is left out too. Leaving before rows_ is raised keeps the commas right when
            // the first row is skipped.
            if (branch_ && (row.isNull(own) || row.text(own) != *branch_)) return true;
            out_.raw(rows_++ ? ",[" : "[");
            const std::vector<NamedQuery::Field>& fields = query_.query->fields;
            for (std::size_t i = 0; i < fields.size(); ++i) {
                const int c = static_cast<int>(i);
                if (i) out_.raw(",");
                // A row with fewer columns than declared fields is filled up with nulls, so its
                // array stays as long as the head says. The column count is tested first, before
                // isNull is asked about that column.
                if (c >= row.columns() || row.isNull(c)) {
                    out_.null();
                } else {
                    out_.string(clipChars(row.text(c), static_cast<std::size_t>(fields[i].size)));
                }
            }
            out_.raw("]");
            return true;
        };
    }

  private:
    const Prepared& query_;
    std::optional<std::string> branch_;  // a locked user's: the only branch whose rows go
};

}  // namespace

std::unique_ptr<DbWork> NamedQueryModule::plan(const std::vector<Param>& params,
                                               const Session& session, CallOutcome* refused) {
    // Each refusal goes through here: the error is left in REFUSED and the null result tells the
    // caller that there is nothing to run.
    const auto fail = [refused](RpcError error) -> std::unique_ptr<DbWork> {
        refused->error = std::move(error);
        return nullptr;
    };
    const wire::Method& method = wire::MethodOf(wire::MethodId::OpenQuery);
    // A name and its pairs make an odd count: 1, 3, 5. An even one would leave a name without its
    // value, and the loop below would read past the end at i + 1.
    if (params.empty() || params.size() % 2 == 0 || params[0].kind != Param::Kind::Text)
        return fail(invalid(QStringLiteral("%1 espera o nome da consulta e pares de nome e valor "
                                           "dos parâmetros; recebeu %2 parâmetros.")
                                .arg(fromUtf8(method.name))
                                .arg(static_cast<qsizetype>(params.size()))));
    const std::string name = params[0].text.toStdString();
    const auto& all = prepared();
    // The query's name must match exactly, while parameter names are compared by sameName.
    const auto found = std::find_if(all.begin(), all.end(),
                                    [&](const Prepared& p) { return p.query->name == name; });
    if (found == all.end())
        return fail(invalid(QStringLiteral("O servidor não tem a consulta \"%1\".")
                                .arg(clipChars(params[0].text, 80))));
    const NamedQuery& query = *found->query;

    std::vector<std::pair<std::string, std::string>> values;
    for (std::size_t i = 1; i < params.size(); i += 2) {
        const Param& nameParam = params[i];
        const Param& value = params[i + 1];
        if (nameParam.kind != Param::Kind::Text)
            return fail(invalid(QStringLiteral("Parâmetro %1 deve ser o nome de um parâmetro da "
                                               "consulta %2.")
                                    .arg(i + 1)
                                    .arg(fromUtf8(query.name))));
        const std::string given = nameParam.text.toStdString();
        const auto declared =
            std::find_if(query.params.begin(), query.params.end(),
                         [&](std::string_view p) { return wire::sameName(std::string(p), given); });
        if (declared == query.params.end())
            return fail(invalid(QStringLiteral("A consulta %1 não tem o parâmetro %2.")
                                    .arg(fromUtf8(query.name), clipChars(nameParam.text, 64))));
        // Kept in the declared spelling, so that two spellings which sameName holds equal are
        // caught below as the same parameter given twice.
        const std::string declaredName(*declared);
        if (std::any_of(values.begin(), values.end(),
                        [&](const auto& v) { return v.first == declaredName; }))
            return fail(invalid(QStringLiteral("O parâmetro %1 veio mais de uma vez.")
                                    .arg(fromUtf8(declaredName))));
        if (value.kind == Param::Kind::LoneSurrogateText)
            return fail(invalid(QStringLiteral("O parâmetro %1 contém um caractere inválido.")
                                    .arg(fromUtf8(declaredName))));
        if (value.kind != Param::Kind::Text)
            return fail(invalid(
                QStringLiteral("O parâmetro %1 deve ser texto.").arg(fromUtf8(declaredName))));
        values.emplace_back(declaredName, value.text.toStdString());
    }

    std::vector<std::string> bound;
    // Puts the values in the statement's order, whatever order the pairs came in. A parameter left
    // out shows up here, as a marker without a value.
    for (const std::string& marker : found->markers) {
        const auto v = std::find_if(values.begin(), values.end(), [&](const auto& given) {
            return wire::sameName(given.first, marker);
        });
        if (v == values.end())
            return fail(invalid(QStringLiteral("Falta o parâmetro %1 da consulta %2.")
                                    .arg(fromUtf8(marker), fromUtf8(query.name))));
        // Copied rather than moved, so the value is still there should another marker have the
        // same name.
        bound.push_back(v->second);
    }
    // The work keeps a reference to *found, which lives in the static list of prepared() and so
    // outlasts this call.
    return std::make_unique<NamedQueryWork>(*found, std::move(bound), session);
}

}  // namespace appserver

/*
 * Checks a call for airlines or deliveries against its row of the method table, picks the prepared
 * statement that fits the filters given, and returns work that writes each row into a data packet
 * as it arrives. Both getters run admitCall first, so a wrong parameter or a refused branch ends
 * the call before a statement is chosen. The bound values must follow the order of the statement's
 * markers: branch, start, end, then airline and delivery number when given. PacketWork writes the
 * packet's head when it is made and a bracketed array for each row when it runs.
 */
#include "espdelivery.h"

#include <QStringList>
#include <algorithm>
#include <iterator>
#include <utility>

#include "appserver/db/statements.h"
#include "appserver/rpc/jsonout.h"
#include "appserver/rpc/text.h"
#include "oledate.h"
#include "packetreply.h"
#include "wire/PeriodBounds.h"

namespace appserver {

namespace {

// Fields of the packets, as the screen's client data sets declare them.
struct FieldSpec {
    const char* name;
    bool datetime;
    // Greatest length in characters of a text field, where writeText cuts it; 0 for a date, which
    // is not cut.
    int size;
};
// Column i of the row is cut to the size of entry i, so the order here must be that of the
// statement's columns.
constexpr FieldSpec kCompanhiaFields[] = {
    {"CDCIA", false, 4}, {"SGCIA", false, 5}, {"NMCIA", false, 50}};
// The first five come from the columns of the same index; DTEMISDEL comes from column 5, and
// CIA_VOO is put together from columns 6 and 3. A new order here needs the same change in
// getDelivery's row writer.
constexpr FieldSpec kDeliveryFields[] = {
    {"IDSITDEL", false, 1},  {"NRDELIVERY", false, 40}, {"SGCIA", false, 5},   {"NRVOO", false, 5},
    {"SGTRECHO", false, 11}, {"DTEMISDEL", true, 0},    {"CIA_VOO", false, 38}};
// Must equal CIA_VOO's size above: describeFlight cuts to this number and the row writer does not
// cut that field again.
constexpr int kCiaVooSize = 38;

// The parameters against the method's row of the method table: their number and types.
bool checkParams(const wire::Method& method, const std::vector<Param>& params, RpcError* error) {
    const wire::MethodParam* declared = method.params;
    const std::size_t N = method.paramCount;
    // Tested before the types, since the loop below reads PARAMS at each index up to N.
    if (params.size() != N) {
        QStringList names;
        for (std::size_t i = 0; i < N; ++i) names << fromUtf8(declared[i].name);
        *error = {rpc::kInvalidParams, QStringLiteral("%1 espera %2 parâmetros (%3); recebeu %4.")
                                           .arg(fromUtf8(method.Short()))
                                           .arg(N)
                                           .arg(names.join(QStringLiteral(", ")))
                                           .arg(static_cast<qsizetype>(params.size()))};
        return false;
    }
    for (size_t i = 0; i < N; ++i) {
        const Param& v = params[i];
        // Written only for an error: a call that passes its checks formats nothing.
        const auto label = [&] {
            // Positions are counted from 1 for the reader: index 0 is "Parâmetro 1".
            return QStringLiteral("Parâmetro %1 (%2)").arg(i + 1).arg(fromUtf8(declared[i].name));
        };
        if (declared[i].type == wire::ParamType::Text) {
            // Has to come before the general test of the kind, which would otherwise answer that
            // this parameter must be text.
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
            // A declared type other than Text is taken as a date in days, where 1.5 is noon on
            // 31/12/1899. A new type in the table would need a branch of its own.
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

// A packet's head for FIELDS, written once: the field lists are fixed.
template <const auto& fields>
const std::string& packetHead() {
    // Each FIELDS array gets its own instance of this function and so its own head, built at the
    // first call; C++ runs the initialisation once even when several threads arrive together.
    static const std::string head = [] {
        constexpr size_t n = std::size(fields);
        wire::PacketField declared[n];
        for (size_t i = 0; i < n; ++i)
            declared[i] = {
                fields[i].name,
                fields[i].datetime ? wire::FieldType::ftDateTime : wire::FieldType::ftString,
                fields[i].size};
        return JsonOut().packetHead(declared, n).take();
    }();
    return head;
}

// Room a reply starts with: a validation's whole reply, so that it never grows.
constexpr std::size_t kFirstReplyRoom = 2048;

// A null column goes out as JSON null, not as empty text. Other values are cut to SIZE, so none is
// longer than the packet's head declares.
void writeText(JsonOut& out, ResultRow& row, int column, int size) {
    if (row.isNull(column)) {
        out.null();
    } else {
        out.string(clipChars(row.text(column), static_cast<std::size_t>(size)));
    }
}

}  // namespace

// Appends after whatever OUT already holds. The name gives up room so that the flight stays whole:
// " - Vôo " has 7 characters, so flight "1234" makes a suffix of 11 and leaves the name at most 27
// of the 38.
void describeFlight(std::string_view airlineName, std::string_view flight, std::string* out) {
    static constexpr std::string_view kVoo = "Vôo ";
    static constexpr std::string_view kSeparator = " - Vôo ";
    const std::string_view name = trimmed(airlineName);
    const std::string_view voo = trimmed(flight);
    const auto size = static_cast<std::size_t>(kCiaVooSize);
    // Without a flight the name stands alone, with no separator; when both are blank nothing is
    // appended.
    if (voo.empty()) {
        out->append(clipChars(name, size));
        return;
    }
    // Written in place, then cut to the field's size: no text of its own for each row.
    const std::size_t start = out->size();
    if (name.empty()) {
        out->append(kVoo);
    } else {
        // Counted in characters, not bytes, as "ô" takes two bytes in UTF-8. The comparison with
        // SIZE keeps the unsigned subtraction from wrapping when the flight alone fills the field.
        const std::size_t suffix = charCount(kSeparator) + charCount(voo);
        // The cut can fall just after a space inside the name; trimming again avoids a double
        // space before the dash.
        out->append(trimRight(clipChars(name, suffix < size ? size - suffix : 0)));
        out->append(kSeparator);
    }
    out->append(voo);
    // Matters when the flight itself is long: with no name, "Vôo " takes 4 characters and leaves
    // it 34. clipChars counts characters while resize wants bytes, hence the size of the clipped
    // text.
    out->resize(start + clipChars(std::string_view(*out).substr(start), size).size());
}

QString describeFlight(const QString& airlineName, const QString& flight) {
    std::string text;
    describeFlight(airlineName.toStdString(), flight.toStdString(), &text);
    return QString::fromStdString(text);
}

std::unique_ptr<DbWork> EspDeliveryModule::plan(const wire::Method& method,
                                                const std::vector<Param>& params,
                                                const Session& session, Outcome* refused) {
    // Whatever is not GetCompanhia is planned as a delivery call, so a further method of this
    // module needs its own case here.
    if (method.id == wire::MethodId::GetCompanhia) return getCompanhia(params, session, refused);
    return getDelivery(params, session, refused);
}

namespace {

// One statement per method and set of conditions, each kept prepared by every connection.
const PreparedSql& companhiaStatement(bool airline) {
    // Static, so the addresses last as long as the process; PacketWork keeps a pointer to the
    // statement it is given.
    static const PreparedSql statements[] = {PreparedSql(companhiaSql(false)),
                                             PreparedSql(companhiaSql(true))};
    return statements[airline ? 1 : 0];
}

const PreparedSql& deliveryStatement(bool airline, bool number) {
    static const PreparedSql statements[] = {
        PreparedSql(deliverySql(false, false)), PreparedSql(deliverySql(true, false)),
        PreparedSql(deliverySql(false, true)), PreparedSql(deliverySql(true, true))};
    // The airline adds 1 and the number 2, which fixes the order of the array: a number without an
    // airline gives 2, deliverySql(false, true).
    return statements[(airline ? 1 : 0) + (number ? 2 : 0)];
}

// The period's bounds in the stored text form.
struct Period {
    std::string start;
    std::string end;
};

// Both methods filter by branch and period, and by airline when one is given; the statements
// hold these markers first, in this order.
std::vector<std::string> filterParams(std::string cdFilial, const Period& period,
                                      std::string sgCia) {
    // An empty airline adds no value, in step with the statement chosen without that condition:
    // three values then, four otherwise.
    std::vector<std::string> params{std::move(cdFilial), period.start, period.end};
    if (!sgCia.empty()) params.push_back(std::move(sgCia));
    return params;
}

// A data packet with HEAD (its fields), each row written by WRITEROW as it comes.
template <typename WriteRow>
class PacketWork final : public PacketReply {
  public:
    PacketWork(const PreparedSql& statement, std::vector<std::string> params,
               const std::string& head, WriteRow writeRow)
        : writeRow_(std::move(writeRow)) {
        sql.statement = &statement;
        sql.params = std::move(params);
        out_.reserve(std::max(kFirstReplyRoom, head.size()));
        out_.raw(head);
        // The callback holds THIS, so the object must not move once made; packetWork creates it on
        // the heap and passes on only its pointer.
        sql.onRow = [this](ResultRow& row) {
            // The count is read before it is raised: while it is 0 the row opens with "[", later
            // ones with ",[".
            out_.raw(rows_++ ? ",[" : "[");
            writeRow_(out_, row);
            out_.raw("]");
            return true;
        };
    }

  private:
    WriteRow writeRow_;
};

// A call whose parameters pass is still refused a branch its user is locked out of (the table's
// branch parameter), before any row is read.
bool admitCall(wire::MethodId id, const std::vector<Param>& params, const Session& session,
               CallOutcome* refused) {
    const wire::Method& method = wire::MethodOf(id);
    if (!checkParams(method, params, &refused->error)) return false;
    // Comes after checkParams, which has made sure that there are as many parameters as the table
    // declares; before that, the index might lie past the end.
    if (const auto branchRefused = refuseBranch(session, params[method.branchParam].text)) {
        refused->error = *branchRefused;
        return false;
    }
    return true;
}

// Deduces WriteRow from the argument, as the getters pass lambdas, whose types have no name to
// write out.
template <typename WriteRow>
std::unique_ptr<DbWork> packetWork(const PreparedSql& statement, std::vector<std::string> params,
                                   const std::string& head, WriteRow writeRow) {
    return std::make_unique<PacketWork<WriteRow>>(statement, std::move(params), head,
                                                  std::move(writeRow));
}

}  // namespace

std::unique_ptr<DbWork> EspDeliveryModule::getCompanhia(const std::vector<Param>& params,
                                                        const Session& session, Outcome* refused) {
    if (!admitCall(wire::MethodId::GetCompanhia, params, session, refused)) return nullptr;
    const QString& sgCia = params[0].text;
    const QString& cdFilial = params[1].text;
    const Period period{wire::periodStartText(params[2].number),
                        wire::periodEndText(params[3].number)};
    std::string airline = sgCia.toStdString();
    // Chosen while AIRLINE still holds its text: it is moved into the values just below, and its
    // emptiness would then tell nothing.
    const PreparedSql& statement = companhiaStatement(!airline.empty());
    return packetWork(statement, filterParams(cdFilial.toStdString(), period, std::move(airline)),
                      packetHead<kCompanhiaFields>(), [](JsonOut& out, ResultRow& row) {
                          // The 3 is the number of entries in kCompanhiaFields; the two change
                          // together.
                          for (int i = 0; i < 3; ++i) {
                              if (i) out.raw(",");
                              writeText(out, row, i, kCompanhiaFields[i].size);
                          }
                      });
}

std::unique_ptr<DbWork> EspDeliveryModule::getDelivery(const std::vector<Param>& params,
                                                       const Session& session, Outcome* refused) {
    if (!admitCall(wire::MethodId::GetDelivery, params, session, refused)) return nullptr;
    // The order is getCompanhia's with the delivery number put in after the branch, which moves
    // the dates to 3 and 4.
    const QString& sgCia = params[0].text;
    const QString& cdFilial = params[1].text;
    std::string nrDelivery = params[2].text.toStdString();
    const Period period{wire::periodStartText(params[3].number),
                        wire::periodEndText(params[4].number)};
    std::string airline = sgCia.toStdString();
    const PreparedSql& statement = deliveryStatement(!airline.empty(), !nrDelivery.empty());
    std::vector<std::string> values =
        filterParams(cdFilial.toStdString(), period, std::move(airline));
    // The number's marker is the last one, after the optional airline's: both filters make five
    // values, the number alone four.
    if (!nrDelivery.empty()) values.push_back(std::move(nrDelivery));
    return packetWork(
        statement, std::move(values), packetHead<kDeliveryFields>(),
        [flight = std::string()](JsonOut& out, ResultRow& row) mutable {
            // A comma follows each of these five unconditionally, because the date and the
            // flight's description still come after them.
            for (int i = 0; i < 5; ++i) {
                writeText(out, row, i, kDeliveryFields[i].size);
                out.raw(",");
            }
            // A null date and a text that gives no OLE date both end as null, so the row keeps its
            // seven fields.
            const std::optional<double> ole =
                row.isNull(5) ? std::nullopt : oleFromTimestampText(row.text(5));
            if (ole) {
                out.number(*ole);
            } else {
                out.null();
            }
            out.raw(",");
            // FLIGHT is kept in the lambda from row to row to reuse its memory. describeFlight
            // appends, so without this each row would repeat the earlier ones.
            flight.clear();
            // The flight is first cut to NRVOO's 5 characters, so the description agrees with that
            // field. A full 5 makes a suffix of 12 and leaves 26 for the airline's name.
            describeFlight(
                row.text(6),
                clipChars(row.text(3), static_cast<std::size_t>(kDeliveryFields[3].size)), &flight);
            out.string(std::string_view(flight));
        });
}

}  // namespace appserver

#include "StatementRows.h"

#include <QDate>
#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>
#include <utility>

#include "Statement.h"
#include "host/data/ADOIBQuery.h"
#include "host/data/DBGeral.h"
#include "host/data/DateTimeText.h"
#include "host/lib/UserContext.h"
#include "host/net/NetConnection.h"
#include "host/runtime/Exceptions.h"
#include "wire/Methods.h"
#include "wire/Rpc.h"
#include "wire/SqlCheck.h"

namespace host {

namespace {

std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string What(const TReportDefinition& report, const TReportFilterItem* item) {
    const std::string of = "do relatório \"" + report.Title + "\"";
    return item ? "de " + item->Label + " " + of : of;
}

std::optional<std::string> Cell(const QVariant& v) {
    if (v.isNull()) return std::nullopt;
    if (v.metaType() == QMetaType::fromType<QDateTime>() ||
        v.metaType() == QMetaType::fromType<QDate>())
        return IsoToTheSecond(ColumnDateTime(v, std::string(), std::string()));
    return v.toString().toStdString();
}

// Like TADOIBQuery: the driver gets the same text with a "?" for each :NAME, values bound, the
// dates as the definition says.
class TBoundQuery {
  public:
    TBoundQuery(const TReportDefinition& report, const TParams& params,
                const std::vector<std::string>& lines, const std::string& what)
        : q_(dtmDBGeral().adcGeral->Database()), what_(what) {
        q_.setForwardOnly(true);
        PrepareBound(
            q_, wire::joinLines(lines),
            [&](const std::string& name) {
                const TParam* p = params.FindParam(name);
                if (!p)
                    throw EDatabaseError("A consulta " + what_ + " usa o parâmetro " + name +
                                         ", que o relatório não tem. Verifique a definição " +
                                         report.File + ".");
                return BoundValue(*p, BoundDateText(report, *p));
            },
            what_);
        if (!q_.exec()) Fail();
    }
    QSqlQuery& Query() { return q_; }
    [[noreturn]] void Fail() const { QueryFailed(q_.lastError(), what_); }

  private:
    QSqlQuery q_;
    std::string what_;
};

class TDatabaseRows : public IStatementRows {
  public:
    TDatabaseRows(const TReportDefinition& report, const TParams& params)
        : report_(report), params_(params) {
        // Every query of the report is checked before the first one runs.
        Check(report_.Query, nullptr);
        for (const TReportFilterItem& item : report_.Filter)
            if (!item.Lookup.empty()) Check(item.Lookup, &item);
    }

    std::map<std::string, std::string> Lookup(const TReportFilterItem& item) override {
        TBoundQuery lookup(report_, params_, item.Lookup, What(report_, &item));
        const QSqlRecord record = lookup.Query().record();
        const bool found = lookup.Query().next();
        std::map<std::string, std::string> values;
        for (int c = 0; c < record.count(); ++c)
            values[Upper(record.fieldName(c).toStdString())] =
                found ? lookup.Query().value(c).toString().toStdString() : std::string();
        return values;
    }

    std::vector<std::string> Open() override {
        query_ =
            std::make_unique<TBoundQuery>(report_, params_, report_.Query, What(report_, nullptr));
        const QSqlRecord record = query_->Query().record();
        std::vector<std::string> names;
        for (int c = 0; c < record.count(); ++c) names.push_back(record.fieldName(c).toStdString());
        return names;
    }

    bool Next(std::vector<std::optional<std::string>>& row) override {
        QSqlQuery& q = query_->Query();
        if (!q.next()) {
            if (q.lastError().isValid()) query_->Fail();
            return false;
        }
        const int n = q.record().count();
        row.resize(static_cast<std::size_t>(n));
        for (int c = 0; c < n; ++c) row[static_cast<std::size_t>(c)] = Cell(q.value(c));
        return true;
    }

  private:
    void Check(const std::vector<std::string>& lines, const TReportFilterItem* item) const {
        const std::string problem = wire::singleSelectProblem(wire::joinLines(lines));
        if (!problem.empty())
            throw EDatabaseError("A consulta " + What(report_, item) +
                                 " não foi executada: um relatório só pode ler, com um único "
                                 "SELECT, e " +
                                 problem + ". Verifique a definição " + report_.File + ".");
    }

    const TReportDefinition& report_;
    const TParams& params_;
    std::unique_ptr<TBoundQuery> query_;
};

std::optional<std::string> PacketCell(const TVariant& v) {
    if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
    if (auto* s = std::get_if<std::string>(&v)) return *s;
    if (auto* d = std::get_if<TDateValue>(&v)) return FormatIsoDateTime(d->value);
    if (auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
    if (auto* d = std::get_if<double>(&v)) return QString::number(*d, 'g', 17).toStdString();
    return std::get<bool>(v) ? "true" : "false";
}

// A signed-in desk's rows, a page at a time (Report.OpenRows, then Report.NextRows while the
// page says "more"), so that at most one page is held decoded; a server of an earlier version,
// which has no pages, gives them in one reply (Report.GetRows).
class TServerRows : public IStatementRows {
  public:
    TServerRows(TSocketConnection& connection, const TReportDefinition& report,
                const TParams& params)
        : connection_(connection), report_(report) {
        for (const TParam& p : params) {
            pairs_.emplace_back(p.Name());
            pairs_.push_back(p.Value());
        }
    }

    // A statement that ends before its last page (a cancel, an error) frees what the server
    // keeps for it; the server frees it anyway when the connection closes, so a failure here
    // changes nothing for the person.
    ~TServerRows() override {
        if (!more_ || !connection_.Connected()) return;
        look_ = nullptr;  // the freeing is not the person's to cancel
        try {
            Send(wire::MethodId::CloseRows, {*more_}, net::TResultShape::Done);
        } catch (...) {
        }
    }

    void WhileWaiting(std::function<bool()> look) override { look_ = std::move(look); }

    std::map<std::string, std::string> Lookup(const TReportFilterItem& item) override {
        std::vector<TVariant> args{report_.Code, item.Label};
        args.insert(args.end(), pairs_.begin(), pairs_.end());
        const TDataPacket packet = Call(wire::MethodId::GetLookup, args, &item);
        std::map<std::string, std::string> values;
        for (std::size_t c = 0; c < packet.fields.size(); ++c) {
            std::optional<std::string> v;
            if (!packet.rows.empty()) v = PacketCell(packet.rows.front()[c]);
            values[Upper(packet.fields[c].name)] = v.value_or(std::string());
        }
        return values;
    }

    std::vector<std::string> Open() override {
        std::vector<TVariant> args{report_.Code};
        args.insert(args.end(), pairs_.begin(), pairs_.end());
        TServerReply reply = Send(wire::MethodId::OpenRows, args);
        if (!reply.ok && reply.errorCode == wire::kMethodNotFound)
            reply = Send(wire::MethodId::GetRows, args);
        Take(std::move(reply));
        std::vector<std::string> names;
        for (const TPacketField& f : packet_.fields) names.push_back(f.name);
        return names;
    }

    bool Next(std::vector<std::optional<std::string>>& row) override {
        while (next_ >= packet_.rows.size()) {
            packet_.rows.clear();
            if (!more_) return false;
            NextPage();
        }
        std::vector<TVariant>& values = packet_.rows[next_++];
        row.resize(values.size());
        for (std::size_t c = 0; c < values.size(); ++c) row[c] = PacketCell(values[c]);
        // Each row is given back as soon as it is read: the statement keeps its own copy.
        std::vector<TVariant>().swap(values);
        return true;
    }

  private:
    TServerReply Send(wire::MethodId id, const std::vector<TVariant>& args,
                      net::TResultShape shape = net::TResultShape::Packet) {
        const wire::Method& method = wire::MethodOf(id);
        // The connection may be one that serves another module too (the screen's): it speaks
        // to the method's module for this call only.
        struct TModule {
            std::string& name;
            std::string was;
            ~TModule() { name = std::move(was); }
        } module{connection_.ServerName,
                 std::exchange(connection_.ServerName, std::string(method.Module()))};
        // Cancelar answers while the server runs the query, for this call only.
        struct TLook {
            TSocketConnection& connection;
            TSocketConnection::TWaitLook was;
            ~TLook() { connection.SetWaitLook(std::move(was)); }
        } look{connection_, connection_.WaitLook()};
        connection_.SetWaitLook(look_);
        return connection_.AppServer().Call(std::string(method.Short()), args, shape);
    }

    [[noreturn]] void Refused(const TServerReply& reply, const TReportFilterItem* item) const {
        throw EDatabaseError("O servidor de aplicação não executou a consulta " +
                             What(report_, item) + ": " + reply.errorMessage);
    }

    TDataPacket Call(wire::MethodId method, const std::vector<TVariant>& args,
                     const TReportFilterItem* item) {
        TServerReply reply = Send(method, args);
        if (!reply.ok) Refused(reply, item);
        return std::move(reply.packet);
    }

    // A page: its rows, and the result's number while the server keeps more.
    void Take(TServerReply reply) {
        if (!reply.ok) Refused(reply, nullptr);
        packet_ = std::move(reply.packet);
        next_ = 0;
        for (const auto& [name, value] : reply.members)
            if (name == "more")
                if (const auto* n = std::get_if<std::int64_t>(&value)) more_ = *n;
    }

    void NextPage() {
        // The server forgets the result after its last page and after a failure: nothing is
        // left to close either way.
        const std::int64_t number = *std::exchange(more_, std::nullopt);
        // Never sent again on a new connection: the result belongs to the one that opened it.
        const std::string lost = "A conexão com o servidor de aplicação caiu no meio da leitura " +
                                 What(report_, nullptr) + ". Execute o relatório de novo.";
        TServerReply reply;
        try {
            reply = Send(wire::MethodId::NextRows, {number});
        } catch (const ESocketError& e) {
            throw ESocketError(lost + " (" + e.Message() + ")");
        }
        // The result is not open on this connection: it was opened on one that was lost.
        if (!reply.ok && reply.errorCode == wire::kInvalidParams) throw ESocketError(lost);
        Take(std::move(reply));
    }

    TSocketConnection& connection_;
    const TReportDefinition& report_;
    std::vector<TVariant> pairs_;  // name, value, name, value ...
    TDataPacket packet_;
    std::size_t next_ = 0;
    std::optional<std::int64_t> more_;  // the server's result while it keeps a next page
    std::function<bool()> look_;        // while a call waits
};

TReportServerFn& ServerHook() {
    static TReportServerFn fn;
    return fn;
}

}  // namespace

std::unique_ptr<IStatementRows> DatabaseRows(const TReportDefinition& report,
                                             const TParams& params) {
    return std::make_unique<TDatabaseRows>(report, params);
}

std::unique_ptr<IStatementRows> ServerRows(TSocketConnection& connection,
                                           const TReportDefinition& report, const TParams& params) {
    return std::make_unique<TServerRows>(connection, report, params);
}

void SetReportServer(TReportServerFn fn) {
    ServerHook() = std::move(fn);
}

std::unique_ptr<IStatementRows> StatementRows(const TReportDefinition& report,
                                              const TParams& params) {
    if (ServerHook())
        if (TSocketConnection* c = ServerHook()()) return ServerRows(*c, report, params);
    return DatabaseRows(report, params);
}

TSocketConnection& ReportConnection() {
    // Never destroyed, as the shared database module: a statement may run until the very end.
    static TNetConnection* connection = [] {
        auto* c = new TNetConnection(nullptr);
        c->SetName("netRelatorio");
        c->ServerName = std::string(wire::MethodOf(wire::MethodId::GetRows).Module());
        c->SetTraced(false);
        c->BeforeConnect = [c](TObject*) {
            c->SetHost(WebURL());
            c->SetPort(WebPort());
        };
        return c;
    }();
    return *connection;
}

}  // namespace host

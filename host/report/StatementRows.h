#pragma once
// Where a statement's rows come from. A desk that has not signed in runs the report's query on
// the shared database, as its definition says; a signed-in desk asks the application server
// (Report.GetRows, Report.GetLookup), which runs its own copy of the definition under the
// user's branch rule, so the desk needs no credentials that read deliveries.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ReportDefinition.h"
#include "host/data/Params.h"

namespace host {

class TSocketConnection;

class IStatementRows {
  public:
    virtual ~IStatementRows() = default;
    // The first row of a filter line's look-up, by column name in upper case; when it finds no
    // row, its columns with empty values.
    virtual std::map<std::string, std::string> Lookup(const TReportFilterItem& item) = 0;
    // Runs the report's query; its column names, in order.
    virtual std::vector<std::string> Open() = 0;
    // The next row, one value a column: nullopt for null, a date or timestamp as
    // yyyy-mm-dd hh:mm:ss. False after the last row.
    virtual bool Next(std::vector<std::optional<std::string>>& row) = 0;
    // While the source waits on the application server (its query running there), LOOK is
    // called every few milliseconds; false gives the wait up with ECancelled. A source that
    // never waits on a server ignores it.
    virtual void WhileWaiting(std::function<bool()> look) { (void)look; }
};

// The report's queries run on dtmDBGeral, every value bound. A query that is not a single
// SELECT is refused before any runs; failures are EDatabaseError.
std::unique_ptr<IStatementRows> DatabaseRows(const TReportDefinition& report,
                                             const TParams& params);
// The rows as the server gives them through CONNECTION, which speaks to the module "Report" for
// these calls (its ServerName is put back after each).
// A refusal of the server is an EDatabaseError with the server's message; a lost server an
// ESocketError.
std::unique_ptr<IStatementRows> ServerRows(TSocketConnection& connection,
                                           const TReportDefinition& report, const TParams& params);

// The hook that chooses: it gives the connection of a signed-in desk, or null while the desk is
// not signed in (the default, and what a server without sign-in means). The desk's sign-in
// sets it, for instance to ReportConnection().
using TReportServerFn = std::function<TSocketConnection*()>;
void SetReportServer(TReportServerFn fn);
// The rows from the server when the hook gives a connection, else from the database.
std::unique_ptr<IStatementRows> StatementRows(const TReportDefinition& report,
                                              const TParams& params);

// A connection of the host's own for reports, to the server of the settings ([server] host and
// port, read at each connection attempt, as the screen's connection reads them) with the
// screen's time-out; made at first use, it lives until the process ends.
TSocketConnection& ReportConnection();

}  // namespace host

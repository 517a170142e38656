#pragma once

#include <QString>
#include <QStringList>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "appserver/db/database.h"
#include "appserver/db/dbpool.h"
#include "appserver/rpc/rpc.h"
#include "appserver/users/session.h"
#include "espdelivery.h"
#include "wire/ReportDefinition.h"

namespace appserver {

// The report definitions the server runs for signed-in desks (--reports DIR), by code; read
// once at start, then only read.
class ReportCatalog {
  public:
    struct Entry {
        wire::ReportDefinition definition;
        // Why its queries may not run (one of them is not a single SELECT); empty when they may.
        std::string refusal;
    };

    // Reads every *.report.json of DIR. False with ERROR when the folder cannot be read, a
    // file cannot be read or two share a code. A definition whose queries are not all single
    // SELECTs is kept, to be refused at every call, and said in REFUSED.
    bool load(const QString& dir, QString* error, QStringList* refused);
    const Entry* find(const QString& code) const;
    std::size_t size() const { return entries_.size(); }

  private:
    std::map<std::string, Entry> entries_;
};

// The catalog every I/O thread reads; installed once, before the threads start. None (the
// default) means the server runs no reports.
void installReportCatalog(std::shared_ptr<const ReportCatalog> catalog);

// Most a report's rows may take on the wire: 48 MiB of JSON, well under the desk's reply cap
// (64 MiB), about 900,000 rows of the delivery statement. A larger one is refused with
// kReportTooLarge before it is sent.
constexpr std::size_t kMaxReportReplyBytes = 48u * 1024 * 1024;

// The remote module "Report": a report definition's query (GetRows) or one of its filter's
// look-ups (GetLookup) run with the values the desk set, under the branch rule. One instance
// per I/O thread; each call's statement runs on a connection of the server's pool.
class ReportRowsModule {
  public:
    static QString name() { return QStringLiteral("Report"); }
    static bool hasMethod(const QString& method);

    explicit ReportRowsModule(std::shared_ptr<DbPool> pool);
    // With a pool of its own, of one connection.
    ReportRowsModule(DatabaseTarget target, const QString& name);
    ~ReportRowsModule();
    ReportRowsModule(const ReportRowsModule&) = delete;
    ReportRowsModule& operator=(const ReportRowsModule&) = delete;

    using Outcome = CallOutcome;
    // Runs on the calling thread.
    Outcome call(const Session& session, const QString& method, const std::vector<Param>& params);
    // The call's database part, to be run on any thread; null, with REFUSED's error, when the
    // call is refused before any row is read.
    std::unique_ptr<DbWork> plan(const Session& session, const QString& method,
                                 const std::vector<Param>& params, Outcome* refused);

  private:
    std::shared_ptr<DbPool> pool_;
};

}  // namespace appserver

#pragma once

#include <QString>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "appserver/db/database.h"
#include "appserver/db/dbcall.h"
#include "appserver/db/dbpool.h"
#include "appserver/rpc/rpc.h"
#include "appserver/users/session.h"

namespace appserver {

class JsonOut;

// The remote module "Ate01300.rdmEspDelivery": the airlines and deliveries of
// a branch and period, as data packets: each call checked on the I/O thread that read it, its
// statement run wherever the dispatcher sends it.
class EspDeliveryModule {
  public:
    static QString name() { return QStringLiteral("Ate01300.rdmEspDelivery"); }

    static bool hasMethod(const QString& method);

    using Outcome = CallOutcome;
    // The call's database part, to be run on any thread; null, with REFUSED's error, when the
    // call is refused before any row is read (its parameters, the branch rule). SESSION is the
    // caller's: a locked user gets only their own branch.
    std::unique_ptr<DbWork> plan(const QString& method, const std::vector<Param>& params,
                                 const Session& session, Outcome* refused);

  private:
    std::unique_ptr<DbWork> getCompanhia(const std::vector<Param>& params, const Session& session,
                                         Outcome* refused);
    std::unique_ptr<DbWork> getDelivery(const std::vector<Param>& params, const Session& session,
                                        Outcome* refused);
};

// The description of a delivery's flight that the screen shows, at most 38
// characters: the airline's name, cut to fit, then " - Vôo " and the flight.
QString describeFlight(const QString& airlineName, const QString& flight);
// The same, in UTF-8, appended to OUT.
void describeFlight(std::string_view airlineName, std::string_view flight, std::string* out);

}  // namespace appserver

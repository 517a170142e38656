#pragma once

#include <QString>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "database.h"
#include "dbpool.h"
#include "rpc.h"
#include "session.h"

namespace appserver {

class JsonOut;

// The remote module "Ate01300.rdmEspDelivery": the airlines and deliveries of
// a branch and period, as data packets. One instance per worker thread; each call takes a
// connection of the server's pool for the time of its statement.
class EspDeliveryModule {
  public:
    static QString name() { return QStringLiteral("Ate01300.rdmEspDelivery"); }

    explicit EspDeliveryModule(std::shared_ptr<DbPool> pool);
    ~EspDeliveryModule();
    EspDeliveryModule(const EspDeliveryModule&) = delete;
    EspDeliveryModule& operator=(const EspDeliveryModule&) = delete;

    static bool hasMethod(const QString& method);

    struct Outcome {
        bool ok = false;
        std::string result;  // the data packet, JSON
        RpcError error;
        int rows = 0;
    };
    // SESSION is the caller's: a locked user gets only their own branch.
    Outcome call(const QString& method, const std::vector<Param>& params, const Session& session);

  private:
    Outcome getCompanhia(const std::vector<Param>& params, const Session& session);
    Outcome getDelivery(const std::vector<Param>& params, const Session& session);

    std::shared_ptr<DbPool> pool_;
};

// The description of a delivery's flight that the screen shows, at most 38
// characters: the airline's name, cut to fit, then " - Vôo " and the flight.
QString describeFlight(const QString& airlineName, const QString& flight);
// The same, in UTF-8, appended to OUT.
void describeFlight(std::string_view airlineName, std::string_view flight, std::string* out);

}  // namespace appserver

#pragma once

#include <QSqlQuery>
#include <QString>
#include <map>
#include <string>
#include <vector>

#include "database.h"
#include "rpc.h"
#include "session.h"

namespace appserver {

class JsonOut;

// The remote module "Ate01300.rdmEspDelivery": the airlines and deliveries of
// a branch and period, as data packets. One instance per worker thread; it
// owns that thread's database connection, opened on first use and dropped
// after any failure so that the next call connects anew.
class EspDeliveryModule {
  public:
    static QString name() { return QStringLiteral("Ate01300.rdmEspDelivery"); }

    EspDeliveryModule(DatabaseTarget target, QString connectionName);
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
    struct Period;
    Outcome getCompanhia(const std::vector<Param>& params, const Session& session);
    Outcome getDelivery(const std::vector<Param>& params, const Session& session);
    // The prepared query for statement KEY, one of the fixed texts; MAKESQL writes its text the
    // first time it is needed on a connection. Null on failure.
    QSqlQuery* prepared(int key, QString (*makeSql)(int key), RpcError* error);
    RpcError databaseError(const QString& detail);
    static int bindFilter(QSqlQuery& query, const QString& cdFilial, const Period& period,
                          const QString& sgCia);
    // A query that failed: its error, in the outcome the caller returns.
    Outcome& failed(const QSqlQuery& query, Outcome* outcome);
    // After the last row: a failure met while reading, or the packet closed and handed over.
    void finishRows(QSqlQuery& query, JsonOut& out, Outcome* outcome);
    void disconnect();

    DatabaseTarget target_;
    QString connectionName_;
    bool connected_ = false;
    QString unavailableLogged_;  // the last reason logged for a failed connection
    // Prepared once per connection, by statement; cleared with the connection, so that a new
    // connection prepares them again.
    std::map<int, QSqlQuery> statements_;
};

// The description of a delivery's flight that the screen shows, at most 38
// characters: the airline's name, cut to fit, then " - Vôo " and the flight.
QString describeFlight(const QString& airlineName, const QString& flight);

}  // namespace appserver

#pragma once

#include <QJsonArray>
#include <QSqlQuery>
#include <QString>
#include <map>
#include <string>

#include "database.h"
#include "rpc.h"

namespace appserver {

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
    Outcome call(const QString& method, const QJsonArray& params);

  private:
    struct Period;
    Outcome getCompanhia(const QJsonArray& params);
    Outcome getDelivery(const QJsonArray& params);
    // The prepared query for one of the fixed statement texts; null on failure.
    QSqlQuery* prepared(const QString& sql, RpcError* error);
    RpcError databaseError(const QString& detail);
    void disconnect();

    DatabaseTarget target_;
    QString connectionName_;
    bool connected_ = false;
    std::map<QString, QSqlQuery> statements_;
};

// The description of a delivery's flight that the screen shows, at most 38
// characters: the airline's name, cut to fit, then " - Vôo " and the flight.
QString describeFlight(const QString& airlineName, const QString& flight);

}  // namespace appserver

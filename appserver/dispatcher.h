#pragma once

#include <QByteArray>
#include <QString>
#include <string>

#include "database.h"
#include "espdelivery.h"
#include "reportrows.h"

namespace appserver {

// Turns one request line into its reply line, on a worker thread. Each
// worker has its own dispatcher and so its own database connection.
class Dispatcher {
  public:
    Dispatcher(const DatabaseTarget& target, const QString& connectionName);

    // The reply with its newline, or nothing for a notification. Logs the call.
    std::string handle(const QByteArray& line, const QString& client);

  private:
    EspDeliveryModule module_;
    ReportRowsModule reports_;
};

}  // namespace appserver

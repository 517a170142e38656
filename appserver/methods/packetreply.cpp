/*
 * Turns a finished statement into its reply: the database's error alone when it failed, otherwise
 * the packet gathered in out_ with its row count.
 */
#include "packetreply.h"

#include "appserver/db/database.h"
#include "appserver/rpc/rpc.h"

namespace appserver {

CallOutcome PacketReply::finish(const DatabaseTarget& target) {
    CallOutcome outcome;
    if (!sql.ok) {
        outcome.error = {rpc::kDatabaseError,
                         QStringLiteral("Erro no banco de dados: %1")
                             .arg(withoutConnectionDetails(sql.error, target))};
        return outcome;
    }
    // Closes the rows array and the packet, which the derived class must have opened.
    out_.raw("]}");
    outcome.result = out_.take();
    outcome.rows = rows_;
    outcome.ok = true;
    return outcome;
}

}  // namespace appserver

#pragma once

#include <QString>
#include <chrono>

#include "appserver/rpc/rpc.h"
#include "sqldb.h"

namespace appserver {

// How long a read that lost its connection keeps trying again (a database restarting, a standby
// being promoted, a pooler reconnecting to its server), well inside the desk's own 30 s
// time-out; and the waits between tries, doubling from the first to the longest.
constexpr int kReconnectMs = 8000;
constexpr int kFirstRetryWaitMs = 25;
constexpr int kLongestRetryWaitMs = 400;

// The tries of one read: the clock starts at the first failure.
class Reconnecting {
  public:
    Reconnecting();
    // Sleeps the next wait (none before the first try again); false (without sleeping) once
    // kReconnectMs have passed.
    bool wait();
    int tries() const { return tries_; }

  private:
    std::chrono::steady_clock::time_point deadline_;
    int waitMs_ = kFirstRetryWaitMs;
    int tries_ = 0;
};

// Whether CALL may run again on another connection: it failed for its connection's sake and
// gave its sinks nothing yet.
inline bool mayRunAgain(const SqlCall& call) {
    return !call.ok && call.transient && !call.delivered;
}

// Clears what a run set, before the call runs again.
void resetForRetry(SqlCall& call);

// What the desk reads when the database stayed out of reach through every try; REASON, the
// driver's own text, goes to the log and never to the desk.
RpcError databaseLost(const DatabaseTarget& target, const QString& reason);

// Logs, at the first try again of a batch, that N calls lost their connection and why.
void logRetry(const DatabaseTarget& target, std::size_t calls, const QString& reason);

}  // namespace appserver

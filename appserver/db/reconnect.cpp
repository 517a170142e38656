/*
 * Paces the repeated tries of a read against a deadline fixed at construction, clears a call
 * between runs, and turns a lasting loss into a detailed log line plus a generic error for the
 * client.
 */
#include "reconnect.h"

#include <algorithm>
#include <thread>

#include "appserver/ops/log.h"

namespace appserver {

Reconnecting::Reconnecting()
    : deadline_(std::chrono::steady_clock::now() + std::chrono::milliseconds(kReconnectMs)) {}

bool Reconnecting::wait() {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline_) return false;
    // The first try again goes at once: a pooled connection found dead after a long idle
    // time is usually alone, and a new one works.
    if (tries_++ == 0) return true;
    // Cut to the time left, so the last sleep ends at the deadline and still allows one more try.
    // If the tries took no time, the sleeps would be 25, 50, 100, 200, then 400 ms each, the last
    // cut to 25.
    const auto pause = std::min<std::chrono::steady_clock::duration>(
        std::chrono::milliseconds(waitMs_), deadline_ - now);
    std::this_thread::sleep_for(pause);
    waitMs_ = std::min(waitMs_ * 2, kLongestRetryWaitMs);
    return true;
}

// Text, values and sinks stay, as the next run needs them.
void resetForRetry(SqlCall& call) {
    call.ok = false;
    call.transient = false;
    call.delivered = false;
    call.error.clear();
}

RpcError databaseLost(const DatabaseTarget& target, const QString& reason) {
    // simplified() folds the line breaks of a libpq message, keeping the entry on one line.
    logLine(LogLevel::Error, QStringLiteral("database %1 still lost after %2 ms of retries: %3")
                                 .arg(target.printable)
                                 .arg(kReconnectMs)
                                 .arg(reason.simplified()));
    return {rpc::kDatabaseUnavailable,
            QStringLiteral("O banco de dados está indisponível no momento. Tente de novo em "
                           "instantes; se continuar, avise o responsável pelo servidor.")};
}

void logRetry(const DatabaseTarget& target, std::size_t calls, const QString& reason) {
    logLine(LogLevel::Warning, QStringLiteral("database %1 connection lost (%2); running %3 "
                                              "read(s) again on another connection")
                                   .arg(target.printable, reason.simplified())
                                   .arg(calls));
}

}  // namespace appserver

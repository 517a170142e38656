#pragma once

#include <QString>
#include <QtGlobal>

namespace appserver {

// The log lines that what clients send may write beyond their successful calls. They are drawn
// from two budgets shared over all connections and threads: their address's (PeerTable::keyOf,
// IPv6 by its /64), a burst of kBurst then one a second, and the whole server's, a burst of
// kServerBurst then kServerPerSecond a second. Reconnecting thus buys no new lines, and no mix of
// addresses grows the log past kServerPerSecond lines a second (each line at most about
// kMaxLineBytes: some 10 KB a second in all). What was left out is counted per address and said
// in one line at most each kReportMs (reportLeftOutLines), naming the addresses that lost most.
class LogBudget {
  public:
    static constexpr int kBurst = 20;
    static constexpr int kRefillMs = 1000;
    static constexpr int kServerBurst = 100;
    static constexpr int kServerPerSecond = 20;
    static constexpr int kMaxLineBytes = 500;
    static constexpr int kReportMs = 60 * 1000;

    // The address this connection's lines are charged to; until set, the server's "-".
    void setAddress(const QString& key) { address_ = key; }
    // Whether a line may be written now; if so, SUPPRESSED gets (and resets) how many of this
    // connection's were not.
    bool take(qint64* suppressed);
    // This connection's lines left out and not said on a later line of its own.
    qint64 suppressed() const { return suppressed_; }

  private:
    QString address_;
    qint64 suppressed_ = 0;
};

// Writes the line saying what was left out, when something was and none was written in the
// last kReportMs; from any thread (the I/O loops call it each kReportMs and as clients go).
void reportLeftOutLines();
// Forgets every budget and count (tests).
void resetLogBudgets();

}  // namespace appserver

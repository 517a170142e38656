#pragma once

#include <QElapsedTimer>
#include <QtGlobal>

namespace appserver {

// The log lines one connection may write beyond its successful calls: a burst of kBurst, then
// one a second. What it could not write is counted and said on its next line.
class LogBudget {
  public:
    static constexpr int kBurst = 20;
    static constexpr int kRefillMs = 1000;

    // Whether a line may be written now; if so, SUPPRESSED gets (and resets) how many were not.
    bool take(qint64* suppressed);
    qint64 suppressed() const { return suppressed_; }

  private:
    int tokens_ = kBurst;
    qint64 suppressed_ = 0;
    QElapsedTimer refilled_;
};

}  // namespace appserver

/*
 * Rations log lines with token buckets, one per address and one for the whole process, and counts
 * the lines refused. A take refills both buckets, then draws one token from each or from neither.
 * A refusal is counted twice: in the shared table, which the report turns into one warning and
 * empties, and in the LogBudget object, which hands its count to its next granted line. The shared
 * state is guarded by one mutex; the object's own count is not, so one object must not be used by
 * two threads at once.
 */
#include "appserver/ops/logbudget.h"

#include <QElapsedTimer>
#include <QHash>
#include <QStringList>
#include <algorithm>
#include <mutex>
#include <vector>

#include "appserver/ops/log.h"

namespace appserver {

namespace {

// Addresses named in a report; the rest are summed.
constexpr int kNamedInReport = 6;
// Past this many addresses, the full buckets are swept out: an address forgotten has a full one.
constexpr qsizetype kSweepAt = 4096;

struct Bucket {
    double tokens;
    qint64 at;  // when tokens was last brought up to date, on Budgets::clock
    void refill(qint64 now, double burst, double perMs) {
        // Tokens are fractional so that short gaps add up: 500 ms at 0.001 per ms gives half a
        // token. The cap keeps a long silence from saving up more than one burst.
        tokens = std::min(burst, tokens + static_cast<double>(now - at) * perMs);
        at = now;
    }
};

struct Budgets {
    std::mutex mutex;
    QElapsedTimer clock;
    Bucket server{LogBudget::kServerBurst, 0};
    QHash<QString, Bucket> addresses;
    QHash<QString, qint64> leftOut;  // since the last report
    // One full period in the past, so the first report need not wait.
    qint64 reportedAt = -LogBudget::kReportMs;

    Budgets() { clock.start(); }
    void reset() {
        server = {LogBudget::kServerBurst, clock.elapsed()};
        addresses.clear();
        leftOut.clear();
        reportedAt = clock.elapsed() - LogBudget::kReportMs;
    }
};

Budgets& budgets() {
    static Budgets instance;
    return instance;
}

constexpr double kAddressPerMs = 1.0 / LogBudget::kRefillMs;
constexpr double kServerPerMs = LogBudget::kServerPerSecond / 1000.0;

// An emptied bucket is full again after 20 * 1000 ms, so addresses still losing lines stay in the
// map. The caller must hold the mutex.
void sweep(Budgets& b, qint64 now) {
    for (auto it = b.addresses.begin(); it != b.addresses.end();) {
        it->refill(now, LogBudget::kBurst, kAddressPerMs);
        it = it->tokens >= LogBudget::kBurst ? b.addresses.erase(it) : std::next(it);
    }
}

}  // namespace

bool LogBudget::take(qint64* suppressed) {
    Budgets& b = budgets();
    const QString key = address_.isEmpty() ? QStringLiteral("-") : address_;
    {
        const std::lock_guard<std::mutex> lock(b.mutex);
        const qint64 now = b.clock.elapsed();
        if (b.addresses.size() > kSweepAt) sweep(b, now);
        auto it = b.addresses.find(key);
        if (it == b.addresses.end()) it = b.addresses.insert(key, Bucket{kBurst, now});
        it->refill(now, kBurst, kAddressPerMs);
        b.server.refill(now, kServerBurst, kServerPerMs);
        // Both are tested before either is charged: an address that has used up its own burst
        // takes nothing from the server's.
        if (it->tokens >= 1 && b.server.tokens >= 1) {
            it->tokens -= 1;
            b.server.tokens -= 1;
            *suppressed = suppressed_;
            suppressed_ = 0;
            return true;
        }
        ++b.leftOut[key];
    }
    ++suppressed_;
    return false;
}

void reportLeftOutLines() {
    Budgets& b = budgets();
    QString line;
    {
        const std::lock_guard<std::mutex> lock(b.mutex);
        const qint64 now = b.clock.elapsed();
        if (b.leftOut.isEmpty() || now - b.reportedAt < LogBudget::kReportMs) return;
        std::vector<std::pair<qint64, QString>> counts;
        qint64 total = 0;
        for (auto it = b.leftOut.cbegin(); it != b.leftOut.cend(); ++it) {
            counts.emplace_back(it.value(), it.key());
            total += it.value();
        }
        std::sort(counts.begin(), counts.end(),
                  [](const auto& x, const auto& y) { return x.first > y.first; });
        QStringList named;
        qint64 rest = total;
        // With eight addresses the six largest counts are named and the last two end up in REST,
        // printed as "others".
        for (std::size_t i = 0; i < counts.size() && i < kNamedInReport; ++i) {
            named
                << QStringLiteral("%1=%2").arg(logToken(counts[i].second, 48)).arg(counts[i].first);
            rest -= counts[i].first;
        }
        line = QStringLiteral("%1 lines not logged (over the log budget) from %2 addresses: %3")
                   .arg(total)
                   .arg(counts.size())
                   .arg(named.join(u' '));
        if (rest > 0) line += QStringLiteral(" others=%1").arg(rest);
        // Cleared under the same lock that read the counts, so a refusal by another thread lands
        // either in this report or in the next.
        b.leftOut.clear();
        b.reportedAt = now;
    }
    // Logged once the mutex is released, so a slow write does not hold up threads in take.
    logLine(LogLevel::Warning, line);
}

void resetLogBudgets() {
    Budgets& b = budgets();
    const std::lock_guard<std::mutex> lock(b.mutex);
    b.reset();
}

}  // namespace appserver

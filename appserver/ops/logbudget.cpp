#include "appserver/ops/logbudget.h"

#include <algorithm>

namespace appserver {

bool LogBudget::take(qint64* suppressed) {
    if (!refilled_.isValid()) refilled_.start();
    const qint64 refills = refilled_.elapsed() / kRefillMs;
    if (refills > 0) {
        tokens_ = static_cast<int>(std::min<qint64>(kBurst, tokens_ + refills));
        refilled_.start();
    }
    if (tokens_ == 0) {
        ++suppressed_;
        return false;
    }
    --tokens_;
    *suppressed = suppressed_;
    suppressed_ = 0;
    return true;
}

}  // namespace appserver

#include "wire/OleDate.h"

#include <cmath>

namespace wire {

bool oleDateInRange(double ole) {
    // Before the epoch the day is the whole part toward zero: anything above the day before the
    // first one falls on or after it.
    return std::isfinite(ole) && ole > kMinOleDate - 1.0 && ole < kMaxOleDateExclusive;
}

std::optional<OleDayTime> splitOleDate(double ole) {
    if (!oleDateInRange(ole)) return std::nullopt;
    const double whole = std::trunc(ole);
    OleDayTime out;
    out.days = static_cast<std::int64_t>(whole);
    out.seconds = static_cast<int>(std::lround(std::fabs(ole - whole) * 86400.0));
    if (out.seconds >= 86400) {
        if (static_cast<double>(out.days + 1) < kMaxOleDateExclusive) {
            ++out.days;
            out.seconds = 0;
        } else {
            out.seconds = 86399;
        }
    }
    return out;
}

}  // namespace wire

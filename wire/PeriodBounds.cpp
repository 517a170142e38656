#include "PeriodBounds.h"

#include <cmath>
#include <cstdint>

#include "OleDate.h"

namespace wire {

namespace {

// The day of OLE followed by TIME, or empty outside the range.
std::string dayText(double ole, std::int64_t offset, const char* time) {
    if (!oleDateInRange(ole)) return {};
    return isoDayText(civilFromOleDays(static_cast<std::int64_t>(std::trunc(ole)) + offset)) + time;
}

}  // namespace

std::string periodStartText(double ole) {
    return dayText(ole, 0, " 00:00:00");
}

std::string periodEndText(double ole) {
    return dayText(ole, 0, " 23:59:59.999999");
}

std::string periodNextDayText(double ole) {
    if (oleDateInRange(std::trunc(ole) + 1)) return dayText(ole, 1, " 00:00:00");
    return dayText(ole, 0, " 24:00:00");
}

}  // namespace wire

#pragma once
// OLE Automation dates, as the wire carries them: days since 1899-12-30, the time of day as the
// fraction. Before the epoch the whole part counts back while the fraction still runs forward:
// -1.25 is 1899-12-29 06:00.
#include <cstdint>
#include <optional>
#include <string_view>

namespace wire {

// The dates desk and server exchange, by calendar day: 0100-01-01 (kMinOleDate, whose noon is
// -657434.5) to 9999-12-31 (up to, not including, kMaxOleDateExclusive).
constexpr double kMinOleDate = -657434.0;
constexpr double kMaxOleDateExclusive = 2958466.0;
// The same range as a person reads it in a message.
constexpr std::string_view kOleDateRangeText = "01/01/0100 a 31/12/9999";

// False for a date outside the range, and for NaN and the infinities.
bool oleDateInRange(double ole);

struct OleDayTime {
    std::int64_t days = 0;  // whole days from 1899-12-30, negative before it
    int seconds = 0;        // into that day, 0..86399
};

// The day and the time of day, rounded to the second, of a date in range; nullopt outside it.
// A time that rounds up to midnight is the next day's, except on 9999-12-31, which keeps
// 23:59:59.
std::optional<OleDayTime> splitOleDate(double ole);

}  // namespace wire

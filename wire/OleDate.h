#pragma once
// OLE Automation dates, as the wire carries them: days since 1899-12-30, the time of day as the
// fraction. Before the epoch the whole part counts back while the fraction still runs forward:
// -1.25 is 1899-12-29 06:00. Every conversion between these numbers, calendar dates and their
// ISO texts, on the desk and on the server, is this one.
#include <cstdint>
#include <optional>
#include <string>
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

// A day of the proleptic Gregorian calendar.
struct CivilDate {
    int year = 0;
    int month = 0;  // 1..12
    int day = 0;    // 1..31
    bool operator==(const CivilDate& o) const {
        return year == o.year && month == o.month && day == o.day;
    }
};

// The calendar day DAYS after 1899-12-30 (before it when negative).
CivilDate civilFromOleDays(std::int64_t days);
// The days from 1899-12-30 to a valid calendar day.
std::int64_t oleDaysFromCivil(const CivilDate& date);
// A day that exists, in the years 1 to 9999.
bool validCivilDate(const CivilDate& date);

// The OLE date of a day and a time into it (milliseconds, 0..86399999).
double oleFromDayTime(std::int64_t days, std::int64_t msecsOfDay);

// yyyy-mm-dd of a calendar day.
std::string isoDayText(const CivilDate& date);
// The texts of a date in range, empty for one outside it: yyyy-mm-dd; yyyy-mm-dd hh:mm:ss; and
// yyyy-mm-dd with " hh:mm:ss" only when the date has a time of day (to the second).
std::string isoDateText(double ole);
std::string isoDateTimeText(double ole);
std::string isoDateOptionalTimeText(double ole);

// Reads a stored timestamp, "yyyy-mm-dd hh:mm:ss" with an optional fraction of a second ('T' also
// accepted as the separator, the seconds and the whole time may be absent, blanks around it
// ignored); nullopt for anything else, impossible dates and times included.
std::optional<double> oleFromTimestampText(std::string_view text);

}  // namespace wire

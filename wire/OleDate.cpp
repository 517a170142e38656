/*
 * Converts between OLE day numbers, calendar days and ISO text. Text output splits a number into
 * day and seconds, turns the day into a calendar date and appends its digits; text input goes the
 * other way, checking the shape and the calendar before any day arithmetic. The two calendar
 * conversions are pure integer work and check nothing themselves, so the range test or
 * validCivilDate comes first. No state is kept between calls, and a refused date or text comes
 * back as an empty string or nullopt.
 */
#include "wire/OleDate.h"

#include <algorithm>
#include <cmath>

namespace wire {

namespace {

// 1899-12-30 is 25569 days before 1970-01-01, the day from which the calendar below counts.
constexpr std::int64_t kEpochFromUnixDays = 25569;

// Reads COUNT digits at POS; false unless all are digits.
bool digits(std::string_view s, std::size_t pos, int count, int* value) {
    // The bound is checked here, so callers may try a position past the end of a short text; VALUE
    // is left alone on failure.
    if (pos + static_cast<std::size_t>(count) > s.size()) return false;
    int v = 0;
    for (int i = 0; i < count; ++i) {
        const char c = s[pos + static_cast<std::size_t>(i)];
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    *value = v;
    return true;
}

bool blank(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

void appendDigits(std::string& out, long long n, int width) {
    char buf[24];
    int len = 0;
    const bool negative = n < 0;
    // Negating in unsigned arithmetic keeps the lowest long long from overflowing.
    unsigned long long u =
        negative ? 0ULL - static_cast<unsigned long long>(n) : static_cast<unsigned long long>(n);
    do {
        buf[len++] = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u != 0);
    while (len < width) buf[len++] = '0';
    if (negative) out.push_back('-');
    while (len > 0) out.push_back(buf[--len]);
}

void appendTime(std::string& out, int seconds) {
    out.push_back(' ');
    appendDigits(out, seconds / 3600, 2);
    out.push_back(':');
    appendDigits(out, seconds / 60 % 60, 2);
    out.push_back(':');
    appendDigits(out, seconds % 60, 2);
}

enum class TimePart { Never, Always, WhenSet };

std::string dateText(double ole, TimePart time) {
    const std::optional<OleDayTime> split = splitOleDate(ole);
    if (!split) return {};
    std::string out = isoDayText(civilFromOleDays(split->days));
    // Tests the rounded seconds: 2.000001 is under a tenth of a second past midnight, so WhenSet
    // prints 1900-01-01 alone.
    if (time == TimePart::Always || (time == TimePart::WhenSet && split->seconds != 0))
        appendTime(out, split->seconds);
    return out;
}

}  // namespace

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
    // The distance from the whole part is the time on both sides of the epoch: -1.25 gives day -1
    // and 0.25 * 86400 = 21600 seconds, 06:00.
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

// The two conversions below are H. Hinnant's days_from_civil and civil_from_days, on eras of
// 400 years (146097 days), counted from 1970-01-01.
CivilDate civilFromOleDays(std::int64_t days) {
    // Shifts the count to start at 0000-03-01, so that a leap day is the last of its year. Day 0
    // gives z 693899, era 4, doe 109511, yoe 299, doy 304 and mp 9: 1899-12-30.
    const std::int64_t z = days - kEpochFromUnixDays + 719468;
    // Division truncates toward zero, so a negative z is lowered first to land in the era below.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    CivilDate out;
    out.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    out.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // January and February close the year that began in March, so they belong to the next calendar
    // year.
    out.year = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (out.month <= 2));
    return out;
}

std::int64_t oleDaysFromCivil(const CivilDate& date) {
    // The same March-based year: 1900-01-01 is taken as day 306 of the year from March 1899, and
    // comes out as 2.
    const std::int64_t y = static_cast<std::int64_t>(date.year) - (date.month <= 2);
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const auto m = static_cast<unsigned>(date.month);
    const unsigned doy =
        (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + static_cast<unsigned>(date.day) - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468 + kEpochFromUnixDays;
}

bool validCivilDate(const CivilDate& date) {
    // The month must be checked before it indexes kDays.
    if (date.year < 1 || date.year > 9999 || date.month < 1 || date.month > 12 || date.day < 1)
        return false;
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = date.year % 4 == 0 && (date.year % 100 != 0 || date.year % 400 == 0);
    return date.day <= kDays[date.month - 1] + (date.month == 2 && leap);
}

double oleFromDayTime(std::int64_t days, std::int64_t msecsOfDay) {
    const auto whole = static_cast<double>(days);
    const double fraction = static_cast<double>(msecsOfDay) / 86400000.0;
    // Before the epoch the fraction moves away from zero: day -1 at 06:00 is -1.25, where adding
    // would give -0.75, a time on day 0.
    return whole >= 0 ? whole + fraction : whole - fraction;
}

std::string isoDayText(const CivilDate& date) {
    std::string out;
    out.reserve(10);
    appendDigits(out, date.year, 4);
    out.push_back('-');
    appendDigits(out, date.month, 2);
    out.push_back('-');
    appendDigits(out, date.day, 2);
    return out;
}

std::string isoDateText(double ole) {
    return dateText(ole, TimePart::Never);
}

std::string isoDateTimeText(double ole) {
    return dateText(ole, TimePart::Always);
}

std::string isoDateOptionalTimeText(double ole) {
    return dateText(ole, TimePart::WhenSet);
}

std::optional<double> oleFromTimestampText(std::string_view s) {
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    CivilDate day;
    // The size test must stand before s[4] and s[7], since a string_view's operator[] checks no
    // bounds; digits checks its own.
    if (!digits(s, 0, 4, &day.year) || s.size() < 10 || s[4] != '-' || s[7] != '-' ||
        !digits(s, 5, 2, &day.month) || !digits(s, 8, 2, &day.day) || !validCivilDate(day)) {
        return std::nullopt;
    }
    std::int64_t msecs = 0;
    if (s.size() > 10) {
        int hour = 0, minute = 0, second = 0;
        if ((s[10] != ' ' && s[10] != 'T') || !digits(s, 11, 2, &hour) || s.size() < 16 ||
            s[13] != ':' || !digits(s, 14, 2, &minute)) {
            return std::nullopt;
        }
        std::size_t pos = 16;
        if (pos < s.size() && s[pos] == ':') {
            if (!digits(s, pos + 1, 2, &second)) return std::nullopt;
            pos += 3;
        }
        // Digits past the third only affect the rounding: .9996 becomes 1000 ms, one more second,
        // which the cap below holds back at 23:59:59.
        double fraction = 0;
        if (pos < s.size() && s[pos] == '.') {
            double scale = 0.1;
            for (++pos; pos < s.size() && s[pos] >= '0' && s[pos] <= '9'; ++pos, scale /= 10) {
                fraction += scale * (s[pos] - '0');
            }
        }
        if (pos != s.size() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
        // Rounding to the millisecond never carries into the next day.
        msecs = std::min<std::int64_t>(
            (hour * 3600 + minute * 60 + second) * 1000LL + std::llround(fraction * 1000),
            86399999);
    }
    // "1900-01-01 06:00" gives day 2 and 21600000 ms, hence 2.25.
    return oleFromDayTime(oleDaysFromCivil(day), msecs);
}

}  // namespace wire

/*
 * Converts between calendar dates, stored timestamp text and OLE day numbers, and writes the text
 * bounds of a period. Text is parsed by fixed positions into a day and milliseconds, which
 * oleFromDateTime joins into one number; anything that doesn't fit the layout gives nullopt. The
 * functions share only the constant epoch, so they can be called in any order.
 */
#include "oledate.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace appserver {

namespace {

const QDate kEpoch(1899, 12, 30);

// Reads COUNT digits at POS; false unless all are digits.
bool digits(std::string_view s, std::size_t pos, int count, int* value) {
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

}  // namespace

QDate oleDay(double ole) {
    // Truncation goes toward zero, not down: -1.25 gives -1, hence 1899-12-29. Rounding down would
    // give -2, a day too early.
    return kEpoch.addDays(static_cast<qint64>(std::trunc(ole)));
}

double oleFromDateTime(const QDate& day, qint64 msecsOfDay) {
    const double days = static_cast<double>(kEpoch.daysTo(day));
    const double fraction = static_cast<double>(msecsOfDay) / 86400000.0;
    // Before the epoch the fraction is subtracted, so that it adds to the magnitude: 1899-12-29
    // 06:00 is day -1 with 21600000 ms, a fraction of 0.25, giving -1.25.
    return days >= 0 ? days + fraction : days - fraction;
}

std::optional<double> oleFromTimestampText(const QString& text) {
    // The temporary string lives until the end of the whole return expression, so the view stays
    // valid during the call.
    return oleFromTimestampText(std::string_view(text.trimmed().toStdString()));
}

std::optional<double> oleFromTimestampText(std::string_view s) {
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    int year = 0, month = 0, dayOfMonth = 0;
    // The order matters: the size is tested before s[4] and s[7] are read.
    if (!digits(s, 0, 4, &year) || s.size() < 10 || s[4] != '-' || s[7] != '-' ||
        !digits(s, 5, 2, &month) || !digits(s, 8, 2, &dayOfMonth)) {
        return std::nullopt;
    }
    const QDate day(year, month, dayOfMonth);
    if (!day.isValid()) return std::nullopt;
    qint64 msecs = 0;
    if (s.size() > 10) {
        int hour = 0, minute = 0, second = 0;
        // Hour and minute are both required once a separator follows the date: "2024-01-02 10" is
        // refused.
        if ((s[10] != ' ' && s[10] != 'T') || !digits(s, 11, 2, &hour) || s.size() < 16 ||
            s[13] != ':' || !digits(s, 14, 2, &minute)) {
            return std::nullopt;
        }
        std::size_t pos = 16;
        if (pos < s.size() && s[pos] == ':') {
            if (!digits(s, pos + 1, 2, &second)) return std::nullopt;
            pos += 3;
        }
        double fraction = 0;
        // Each digit weighs a tenth of the one before: ".25" adds 0.2 and 0.05, later rounded to
        // 250 ms. At 23:59:59.9996 the rounding gives 86400000, which the cap brings back to
        // 86399999.
        if (pos < s.size() && s[pos] == '.') {
            double scale = 0.1;
            for (++pos; pos < s.size() && s[pos] >= '0' && s[pos] <= '9'; ++pos, scale /= 10) {
                fraction += scale * (s[pos] - '0');
            }
        }
        // Leftover text, such as a time zone suffix, refuses the whole timestamp.
        if (pos != s.size() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
        // Rounding to the millisecond never carries into the next day.
        msecs = std::min<qint64>(
            (hour * 3600 + minute * 60 + second) * 1000LL + std::llround(fraction * 1000),
            86399999);
    }
    return oleFromDateTime(day, msecs);
}

namespace {

// DAY as "yyyy-MM-dd" followed by TIME, as QDate::toString writes it, without its format parser:
// the call's dates lie in 0100..9999, whose years have four digits.
QString dayText(const QDate& day, QLatin1String time) {
    int year = 0, month = 0, dayOfMonth = 0;
    day.getDate(&year, &month, &dayOfMonth);
    if (!day.isValid() || year < 1000 || year > 9999)
        return day.toString(QStringLiteral("yyyy-MM-dd")) + time;
    const auto digit = [](int n) { return QChar(u'0' + n); };
    // The date takes 10 characters; the buffer starts uninitialized, so the writes below must fill
    // it exactly.
    QString text(10 + time.size(), Qt::Uninitialized);
    QChar* out = text.data();
    *out++ = digit(year / 1000);
    *out++ = digit(year / 100 % 10);
    *out++ = digit(year / 10 % 10);
    *out++ = digit(year % 10);
    *out++ = u'-';
    *out++ = digit(month / 10);
    *out++ = digit(month % 10);
    *out++ = u'-';
    *out++ = digit(dayOfMonth / 10);
    *out++ = digit(dayOfMonth % 10);
    for (const char c : time) *out++ = QLatin1Char(c);
    return text;
}

}  // namespace

QString periodStartText(const QDate& first) {
    return dayText(first, QLatin1String(" 00:00:00"));
}

QString periodEndText(const QDate& last) {
    return dayText(last, QLatin1String(" 23:59:59.999999"));
}

}  // namespace appserver

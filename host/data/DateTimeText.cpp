/*
 * Converts between TDateTime, Qt values and text, leaving day arithmetic and range checks to the
 * wire helpers. Values going out are split into a day and seconds, and a failed split gives an
 * invalid or empty result. Values coming in from Qt meet in FromQDateTime, which ParseDateTime
 * also uses once its pattern and Qt have accepted the text.
 */
#include "DateTimeText.h"

#include <QDate>
#include <QDateTime>
#include <QRegularExpression>
#include <QString>
#include <QTime>
#include <QTimeZone>
#include <cstdio>

#include "wire/OleDate.h"

namespace host {

namespace {

wire::CivilDate Civil(const QDate& day) {
    // QDate has no year 0: its year -1 is the calendar's year 0.
    const int year = day.year();
    return {year < 0 ? year + 1 : year, day.month(), day.day()};
}

}  // namespace

QDateTime ToQDateTime(TDateTime value) {
    // Outside the wire's range (NaN included) there is no date: an invalid value, which formats
    // as an empty text.
    const std::optional<wire::OleDayTime> split = wire::splitOleDate(value);
    if (!split) return QDateTime();
    const wire::CivilDate day = wire::civilFromOleDays(split->days);
    return QDateTime(QDate(day.year, day.month, day.day), QTime(0, 0).addSecs(split->seconds),
                     QTimeZone::utc());
}

TDateTime FromQDateTime(const QDateTime& value) {
    // An invalid date gives 0, which is also the value of 30 December 1899, so a caller that must
    // tell them apart checks validity first, as ParseDateTime does.
    if (!value.date().isValid()) return 0;
    return wire::oleFromDayTime(wire::oleDaysFromCivil(Civil(value.date())),
                                value.time().msecsSinceStartOfDay());
}

QDate ToQDate(TDateTime value) {
    return ToQDateTime(value).date();
}

TDateTime FromQDate(const QDate& day) {
    return FromQDateTime(QDateTime(day, QTime(0, 0), QTimeZone::utc()));
}

std::string FormatDateTime(TDateTime value) {
    const std::optional<wire::OleDayTime> split = wire::splitOleDate(value);
    if (!split) return {};
    const wire::CivilDate day = wire::civilFromOleDays(split->days);
    char text[64];
    int n = std::snprintf(text, sizeof text, "%02d/%02d/%04d", day.day, day.month, day.year);
    // Midnight leaves the time off. With 3661 seconds the three divisions give 1, 61 % 60 = 1 and
    // 1, printed as " 01:01:01".
    if (split->seconds != 0)
        n += std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), " %02d:%02d:%02d",
                           split->seconds / 3600, split->seconds / 60 % 60, split->seconds % 60);
    return std::string(text, static_cast<std::size_t>(n));
}

std::string FormatIsoDate(TDateTime value) {
    return wire::isoDateText(value);
}

std::string FormatIsoDateTime(TDateTime value) {
    return wire::isoDateTimeText(value);
}

bool ParseDateTime(const std::string& text, TDateTime& out) {
    // Groups 1 to 3 hold day, month, year; groups 4 to 6 hold year, month, day; groups 7 to 9 hold
    // the time. An empty group 1 therefore means the ISO form matched.
    static const QRegularExpression pattern(QStringLiteral(
        R"(^\s*(?:(\d{1,2})/(\d{1,2})/(\d{4})|(\d{4})-(\d{2})-(\d{2}))(?:[ T](\d{1,2}):(\d{2})(?::(\d{2}))?)?\s*$)"));
    QRegularExpressionMatch m = pattern.match(QString::fromStdString(text));
    if (!m.hasMatch()) return false;
    QDate date = m.capturedLength(1) > 0
                     ? QDate(m.captured(3).toInt(), m.captured(2).toInt(), m.captured(1).toInt())
                     : QDate(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    QTime time(0, 0);
    if (m.capturedLength(7) > 0)
        time = QTime(m.captured(7).toInt(), m.captured(8).toInt(),
                     m.capturedLength(9) > 0 ? m.captured(9).toInt() : 0);
    // The pattern checks only digit counts, so 31/02/2026 or 25:00 gets this far and fails here.
    if (!date.isValid() || !time.isValid()) return false;
    const TDateTime value = FromQDateTime(QDateTime(date, time, QTimeZone::utc()));
    if (!wire::oleDateInRange(value)) return false;  // years before 0100
    // Written on success only: after a false return the caller's value is unchanged.
    out = value;
    return true;
}

}  // namespace host

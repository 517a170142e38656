#include "DateTimeText.h"

#include <QDate>
#include <QDateTime>
#include <QRegularExpression>
#include <QString>
#include <QTime>
#include <QTimeZone>
#include <cmath>

#include "wire/OleDate.h"

namespace host {

namespace {

const QDate& Epoch() {
    static const QDate epoch(1899, 12, 30);
    return epoch;
}

}  // namespace

QDateTime ToQDateTime(TDateTime value) {
    // The whole part counts days either side of the epoch; the fraction is always the time
    // forward from that day's midnight, also for dates before the epoch. Outside the wire's
    // range (NaN included) there is no date: an invalid value, which formats as an empty text.
    const std::optional<wire::OleDayTime> split = wire::splitOleDate(value);
    if (!split) return QDateTime();
    const QDateTime start(Epoch().addDays(split->days), QTime(0, 0), QTimeZone::utc());
    return start.addSecs(split->seconds);
}

TDateTime FromQDateTime(const QDateTime& value) {
    QDateTime v = value.timeSpec() == Qt::UTC
                      ? value
                      : QDateTime(value.date(), value.time(), QTimeZone::utc());
    double days = static_cast<double>(Epoch().daysTo(v.date()));
    double fraction = v.time().msecsSinceStartOfDay() / 86400000.0;
    return days >= 0 ? days + fraction : days - fraction;
}

std::string FormatDateTime(TDateTime value) {
    QDateTime dt = ToQDateTime(value);
    if (!dt.isValid()) return {};
    QString text = dt.date().toString(QStringLiteral("dd/MM/yyyy"));
    if (dt.time() != QTime(0, 0)) text += dt.time().toString(QStringLiteral(" HH:mm:ss"));
    return text.toStdString();
}

std::string FormatIsoDate(TDateTime value) {
    return ToQDateTime(value).date().toString(QStringLiteral("yyyy-MM-dd")).toStdString();
}

std::string FormatIsoDateTime(TDateTime value) {
    return ToQDateTime(value).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString();
}

bool ParseDateTime(const std::string& text, TDateTime& out) {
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
    if (!date.isValid() || !time.isValid()) return false;
    const TDateTime value = FromQDateTime(QDateTime(date, time, QTimeZone::utc()));
    if (!wire::oleDateInRange(value)) return false;  // years before 0100
    out = value;
    return true;
}

}  // namespace host

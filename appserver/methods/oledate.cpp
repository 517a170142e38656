#include "oledate.h"

#include <cmath>
#include <string>

namespace appserver {

namespace {

wire::CivilDate civil(const QDate& day) {
    int year = 0, month = 0, dayOfMonth = 0;
    day.getDate(&year, &month, &dayOfMonth);
    return {year, month, dayOfMonth};
}

// DAY as yyyy-MM-dd followed by TIME. A period's days lie in the wire's range (0100..9999); any
// other day is written as QDate writes it.
QString dayText(const QDate& day, std::string_view time) {
    const wire::CivilDate date = civil(day);
    if (!day.isValid() || !wire::validCivilDate(date))
        return day.toString(QStringLiteral("yyyy-MM-dd")) + QLatin1String(time.data(), time.size());
    std::string text = wire::isoDayText(date);
    text.append(time);
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

QDate oleDay(double ole) {
    const wire::CivilDate date = wire::civilFromOleDays(static_cast<qint64>(std::trunc(ole)));
    return QDate(date.year, date.month, date.day);
}

std::optional<double> oleFromTimestampText(const QString& text) {
    const QByteArray utf8 = text.trimmed().toUtf8();
    return wire::oleFromTimestampText(
        std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

QString periodStartText(const QDate& first) {
    return dayText(first, " 00:00:00");
}

QString periodEndText(const QDate& last) {
    return dayText(last, " 23:59:59.999999");
}

}  // namespace appserver

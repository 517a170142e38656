#pragma once

#include <QDate>
#include <QString>
#include <optional>
#include <string_view>

#include "wire/OleDate.h"

namespace appserver {

// OLE Automation dates: days since 1899-12-30, the time of day as the fraction.
// Before the epoch the integer part counts back while the fraction still runs
// forward: -1.25 is 1899-12-29 06:00.

// The range that the wire's dates cover: 0100-01-01 to 9999-12-31.
using wire::kMaxOleDateExclusive;
using wire::kMinOleDate;
using wire::oleDateInRange;

// The calendar day of an OLE date (its integer part).
QDate oleDay(double ole);

double oleFromDateTime(const QDate& day, qint64 msecsOfDay);

// Parses a stored timestamp, "YYYY-MM-DD HH:MM:SS" with optional fraction of
// a second ('T' also accepted as the separator, the time may be absent).
std::optional<double> oleFromTimestampText(const QString& text);
std::optional<double> oleFromTimestampText(std::string_view text);

// The bounds of a period in the stored text form, so that both SQLite (text
// comparison) and PostgreSQL (timestamp) select the same rows: from the first
// instant of FIRST to the last microsecond of LAST.
QString periodStartText(const QDate& first);
QString periodEndText(const QDate& last);

}  // namespace appserver

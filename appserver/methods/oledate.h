#pragma once
// The server's Qt side of the wire's dates (wire/OleDate.h): calendar days as QDate, texts as
// QString.
#include <QDate>
#include <QString>
#include <optional>

#include "wire/OleDate.h"

namespace appserver {

using wire::kMaxOleDateExclusive;
using wire::kMinOleDate;
using wire::oleDateInRange;
using wire::oleFromTimestampText;

// The calendar day of an OLE date (its integer part).
QDate oleDay(double ole);

std::optional<double> oleFromTimestampText(const QString& text);

// The bounds of a period in the stored text form, so that both SQLite (text
// comparison) and PostgreSQL (timestamp) select the same rows: from the first
// instant of FIRST to the last microsecond of LAST.
QString periodStartText(const QDate& first);
QString periodEndText(const QDate& last);

}  // namespace appserver

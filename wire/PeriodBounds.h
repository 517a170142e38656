#pragma once
// The bounds a period of days gives a query on the stored timestamps, the one place desk and
// server turn a period into them: the pre-check's statements, and the report definitions' date
// parameters on the desk's database and on the server alike. The texts mean the same on SQLite,
// where a timestamp is the ISO text "YYYY-MM-DD HH:MM:SS" and compares as text, and on
// PostgreSQL, where the text is read as a timestamp (microseconds).
#include <string>

namespace wire {

// "yyyy-mm-dd 00:00:00": the first instant of the day of OLE (its whole part, wire/OleDate.h;
// the time of day is ignored). Empty for a date outside the wire's range.
std::string periodStartText(double ole);

// "yyyy-mm-dd 23:59:59.999999": the last instant of the day of OLE, for "<=", so that every
// day of the range takes its whole day, 9999-12-31 included. Empty outside the range.
std::string periodEndText(double ole);

// The start of the day after OLE's, for "<": "yyyy-mm-dd 00:00:00" of the next day, and on
// 9999-12-31, which has no next day in four digits, "9999-12-31 24:00:00" (after every text of
// that day, and read by PostgreSQL as the next midnight). Empty outside the range. Kept for
// definitions written with "bind": "next-day".
std::string periodNextDayText(double ole);

}  // namespace wire

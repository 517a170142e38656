#pragma once
// Conversions between TDateTime (days since 30 December 1899) and the texts and Qt values the
// data sets read and write.
#include <string>

#include "host/runtime/Types.h"

class QDate;
class QDateTime;

namespace host {

// Dates outside the range the wire carries (0100-01-01 to 9999-12-31, wire/OleDate.h) and NaN
// have no text: they format as an empty one.

// dd/mm/yyyy, plus " hh:nn:ss" when the value has a time of day (to the second).
std::string FormatDateTime(TDateTime value);
// yyyy-mm-dd: the day alone (wire/OleDate.h writes these texts for both sides).
std::string FormatIsoDate(TDateTime value);
// yyyy-mm-dd hh:mm:ss: a date as the SQLite database stores it.
std::string FormatIsoDateTime(TDateTime value);
// Accepts dd/mm/yyyy and yyyy-mm-dd, each optionally followed (after a blank or a "T") by
// hh:mm or hh:mm:ss; false for anything else, including impossible dates and dates before
// 0100-01-01.
bool ParseDateTime(const std::string& text, TDateTime& out);

QDateTime ToQDateTime(TDateTime value);  // in UTC, so that no time zone shifts it
TDateTime FromQDateTime(const QDateTime& value);
// The calendar day of a date (invalid outside the wire's range), and the date of a day.
QDate ToQDate(TDateTime value);
TDateTime FromQDate(const QDate& day);

}  // namespace host

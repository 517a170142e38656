#pragma once
// The server's Qt side of the wire's dates (wire/OleDate.h): a stored timestamp's text as
// QString. A period's bounds are wire/PeriodBounds.h's.
#include <QString>
#include <optional>

#include "wire/OleDate.h"

namespace appserver {

using wire::kMaxOleDateExclusive;
using wire::kMinOleDate;
using wire::oleDateInRange;
using wire::oleFromTimestampText;

std::optional<double> oleFromTimestampText(const QString& text);

}  // namespace appserver

// The bounds a period's days give a query: every day of the wire's range, its first and last
// included, has a start, an end and a next-day bound that read as that day in the calendar.
#include <gtest/gtest.h>

#include <cmath>

#include "wire/OleDate.h"
#include "wire/PeriodBounds.h"

namespace {

struct DayCase {
    const char* name;
    wire::CivilDate day;
    const char *start, *end, *nextDay;
};

void PrintTo(const DayCase& c, std::ostream* os) {
    *os << c.name;
}

class PeriodBounds : public testing::TestWithParam<DayCase> {};

TEST_P(PeriodBounds, AreTheDaysOwnTexts) {
    const DayCase& c = GetParam();
    const auto ole = static_cast<double>(wire::oleDaysFromCivil(c.day));
    // Any time of the day gives the same bounds: 00:00, noon and 23:59:59.
    for (const double time : {0.0, 0.5, 86399.0 / 86400}) {
        const double at = ole >= 0 ? ole + time : ole - time;
        EXPECT_EQ(wire::periodStartText(at), c.start) << at;
        EXPECT_EQ(wire::periodEndText(at), c.end) << at;
        EXPECT_EQ(wire::periodNextDayText(at), c.nextDay) << at;
    }
}

INSTANTIATE_TEST_SUITE_P(Days, PeriodBounds,
                         testing::Values(DayCase{"FirstAcceptedDay",
                                                 {100, 1, 1},
                                                 "0100-01-01 00:00:00",
                                                 "0100-01-01 23:59:59.999999",
                                                 "0100-01-02 00:00:00"},
                                         DayCase{"LastAcceptedDay",
                                                 {9999, 12, 31},
                                                 "9999-12-31 00:00:00",
                                                 "9999-12-31 23:59:59.999999",
                                                 "9999-12-31 24:00:00"},
                                         DayCase{"DayBeforeTheLast",
                                                 {9999, 12, 30},
                                                 "9999-12-30 00:00:00",
                                                 "9999-12-30 23:59:59.999999",
                                                 "9999-12-31 00:00:00"},
                                         DayCase{"LeapDay",
                                                 {2024, 2, 29},
                                                 "2024-02-29 00:00:00",
                                                 "2024-02-29 23:59:59.999999",
                                                 "2024-03-01 00:00:00"},
                                         DayCase{"FebruaryEndOfACommonYear",
                                                 {2026, 2, 28},
                                                 "2026-02-28 00:00:00",
                                                 "2026-02-28 23:59:59.999999",
                                                 "2026-03-01 00:00:00"},
                                         DayCase{"ThirtyDayMonthEnd",
                                                 {2026, 11, 30},
                                                 "2026-11-30 00:00:00",
                                                 "2026-11-30 23:59:59.999999",
                                                 "2026-12-01 00:00:00"},
                                         DayCase{"YearEnd",
                                                 {2026, 12, 31},
                                                 "2026-12-31 00:00:00",
                                                 "2026-12-31 23:59:59.999999",
                                                 "2027-01-01 00:00:00"},
                                         DayCase{"BeforeTheEpoch",
                                                 {1899, 12, 29},
                                                 "1899-12-29 00:00:00",
                                                 "1899-12-29 23:59:59.999999",
                                                 "1899-12-30 00:00:00"}),
                         [](const testing::TestParamInfo<DayCase>& i) {
                             return std::string(i.param.name);
                         });

TEST(PeriodBoundsOutside, AreEmpty) {
    for (const double outside : {wire::kMaxOleDateExclusive, wire::kMinOleDate - 1.0, 1e300, -1e300,
                                 std::nan(""), HUGE_VAL}) {
        EXPECT_EQ(wire::periodStartText(outside), "") << outside;
        EXPECT_EQ(wire::periodEndText(outside), "") << outside;
        EXPECT_EQ(wire::periodNextDayText(outside), "") << outside;
    }
}

}  // namespace

// The range of dates desk and server exchange, the split of a date into day and time, calendar
// days and the ISO texts both sides write and read.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "wire/OleDate.h"

namespace {

using wire::CivilDate;

struct SplitCase {
    double ole;
    std::optional<wire::OleDayTime> split;  // nullopt: outside the range
};

TEST(OleDate, SplitsDatesInTheRangeByCalendarDayAndRefusesTheRest) {
    const SplitCase cases[] = {
        {0, wire::OleDayTime{0, 0}},
        {46327.5, wire::OleDayTime{46327, 43200}},
        {46327.99999999, wire::OleDayTime{46328, 0}},  // rounds into the next day
        {-1.25, wire::OleDayTime{-1, 21600}},          // the fraction runs forward
        {-0.5, wire::OleDayTime{0, 43200}},
        {wire::kMinOleDate, wire::OleDayTime{-657434, 0}},
        {-657434.5, wire::OleDayTime{-657434, 43200}},  // 0100-01-01 at noon
        {-657434.999999999, wire::OleDayTime{-657433, 0}},
        {2958465.9999999, wire::OleDayTime{2958465, 86399}},  // never the year 10000
        {-657435, std::nullopt},
        {-657435.5, std::nullopt},  // 0099-12-31 at noon
        {wire::kMaxOleDateExclusive, std::nullopt},
        {-700000, std::nullopt},
        {1e300, std::nullopt},
        {-1e300, std::nullopt},
        {std::nan(""), std::nullopt},
        {HUGE_VAL, std::nullopt},
        {-HUGE_VAL, std::nullopt},
    };
    for (const SplitCase& c : cases) {
        const std::optional<wire::OleDayTime> split = wire::splitOleDate(c.ole);
        EXPECT_EQ(wire::oleDateInRange(c.ole), c.split.has_value()) << c.ole;
        ASSERT_EQ(split.has_value(), c.split.has_value()) << c.ole;
        if (!split) continue;
        EXPECT_EQ(split->days, c.split->days) << c.ole;
        EXPECT_EQ(split->seconds, c.split->seconds) << c.ole;
    }
}

TEST(OleDate, CountsCalendarDaysBothWaysOverTheWholeRange) {
    const std::pair<std::int64_t, CivilDate> known[] = {
        {0, {1899, 12, 30}},    {-1, {1899, 12, 29}},   {2, {1900, 1, 1}},
        {60, {1900, 2, 28}},    {61, {1900, 3, 1}},     {36585, {2000, 2, 29}},
        {46327, {2026, 11, 1}}, {-657434, {100, 1, 1}}, {2958465, {9999, 12, 31}},
        {-693593, {1, 1, 1}},   {25569, {1970, 1, 1}},  {-109512, {1600, 2, 29}}};
    for (const auto& [days, date] : known) {
        EXPECT_EQ(wire::civilFromOleDays(days), date) << days;
        EXPECT_EQ(wire::oleDaysFromCivil(date), days) << days;
    }
    // Day after day, each is the calendar's next one, and valid: no day skipped or repeated.
    CivilDate expected = wire::civilFromOleDays(static_cast<std::int64_t>(wire::kMinOleDate));
    for (auto d = static_cast<std::int64_t>(wire::kMinOleDate);
         d < static_cast<std::int64_t>(wire::kMaxOleDateExclusive); ++d) {
        const CivilDate date = wire::civilFromOleDays(d);
        ASSERT_EQ(date, expected) << d;
        ASSERT_TRUE(wire::validCivilDate(date)) << d;
        ASSERT_EQ(wire::oleDaysFromCivil(date), d);
        expected.day += 1;
        if (!wire::validCivilDate(expected)) expected = {expected.year, expected.month + 1, 1};
        if (!wire::validCivilDate(expected)) expected = {expected.year + 1, 1, 1};
    }
}

TEST(OleDate, KnowsWhichDaysExist) {
    const std::pair<CivilDate, bool> cases[] = {
        {{2026, 2, 28}, true},  {{2026, 2, 29}, false}, {{2024, 2, 29}, true},
        {{1900, 2, 29}, false}, {{2000, 2, 29}, true},  {{2026, 4, 31}, false},
        {{2026, 12, 31}, true}, {{2026, 13, 1}, false}, {{2026, 0, 1}, false},
        {{2026, 1, 0}, false},  {{0, 1, 1}, false},     {{1, 1, 1}, true},
        {{9999, 12, 31}, true}, {{10000, 1, 1}, false}};
    for (const auto& [date, valid] : cases)
        EXPECT_EQ(wire::validCivilDate(date), valid)
            << date.year << '-' << date.month << '-' << date.day;
}

TEST(OleDate, WritesIsoTextsOfDatesInTheRangeOnly) {
    const struct {
        double ole;
        const char* date;
        const char* dateTime;
        const char* optionalTime;
    } cases[] = {
        {46327, "2026-11-01", "2026-11-01 00:00:00", "2026-11-01"},
        {46327.5, "2026-11-01", "2026-11-01 12:00:00", "2026-11-01 12:00:00"},
        {46327.99999999, "2026-11-02", "2026-11-02 00:00:00", "2026-11-02"},
        {-1.25, "1899-12-29", "1899-12-29 06:00:00", "1899-12-29 06:00:00"},
        {46327 + 3723.0 / 86400, "2026-11-01", "2026-11-01 01:02:03", "2026-11-01 01:02:03"},
        {-657434.5, "0100-01-01", "0100-01-01 12:00:00", "0100-01-01 12:00:00"},
        {2958465.9999999, "9999-12-31", "9999-12-31 23:59:59", "9999-12-31 23:59:59"},
        {-657435, "", "", ""},
        {2958466, "", "", ""},
        {std::nan(""), "", "", ""},
        {1e300, "", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wire::isoDateText(c.ole), c.date) << c.ole;
        EXPECT_EQ(wire::isoDateTimeText(c.ole), c.dateTime) << c.ole;
        EXPECT_EQ(wire::isoDateOptionalTimeText(c.ole), c.optionalTime) << c.ole;
    }
    EXPECT_EQ(wire::isoDayText({100, 1, 1}), "0100-01-01");
}

TEST(OleDate, ReadsStoredTimestampsAndRefusesWhatIsNotOne) {
    const std::pair<const char*, double> read[] = {
        {"2026-11-01", 46327},
        {"  2026-11-01 12:00:00\t", 46327.5},
        {"2026-11-01T12:00", 46327.5},
        {"2026-11-01 06:00:00.5", 46327.25 + 0.5 / 86400},
        {"2026-11-01 23:59:59.9999", 46327 + 86399.999 / 86400},  // never the next day
        {"1899-12-29 06:00:00", -1.25},
        {"0001-01-01", -693593},
    };
    for (const auto& [text, ole] : read) {
        const std::optional<double> got = wire::oleFromTimestampText(text);
        ASSERT_TRUE(got.has_value()) << text;
        EXPECT_NEAR(*got, ole, 1e-9) << text;
    }
    for (const char* bad : {"", "2026-11-1", "2026-02-29", "0000-01-01", "2026-11-01 24:00:00",
                            "2026-11-01 12:60", "2026-11-01 12", "2026-11-01x12:00",
                            "2026-11-01 12:00:00+03", "01/11/2026", "2026-11-01 12:00:0"})
        EXPECT_FALSE(wire::oleFromTimestampText(bad).has_value()) << bad;
}

}  // namespace

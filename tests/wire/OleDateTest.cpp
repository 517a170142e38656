// The range of dates desk and server exchange, and the split of a date into day and time.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "wire/OleDate.h"

namespace {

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

}  // namespace

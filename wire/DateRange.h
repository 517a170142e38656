#pragma once
// The dates that desk and server accept, as OLE Automation dates (days since 1899-12-30):
// 0100-01-01 to 9999-12-31. A date edit refuses a date outside where it is typed, so that no
// call carries one the server would refuse.
namespace wire {

constexpr double kMinOleDate = -657434.0;           // 0100-01-01
constexpr double kMaxOleDateExclusive = 2958466.0;  // 10000-01-01
constexpr const char* kMinDateText = "01/01/0100";
constexpr const char* kMaxDateText = "31/12/9999";

// False for a value outside the range, and for NaN and the infinities.
constexpr bool oleDateInRange(double ole) {
    return ole >= kMinOleDate && ole < kMaxOleDateExclusive;
}

}  // namespace wire

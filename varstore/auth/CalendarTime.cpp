/*
 * Converts a date and time to seconds by counting whole days since the start of 1970 and adding
 * the time of day. The range check comes first because the month indexes a table.
 */
#include "varstore/auth/CalendarTime.h"

namespace {

constexpr UINT64 SECONDS_PER_DAY = 86400;
constexpr UINT32 EPOCH_YEAR = 1970;

bool IsLeapYear(UINT64 Year) { return Year % 4 == 0 && (Year % 100 != 0 || Year % 400 == 0); }

// Leap years from year 1 up to and including Year.
UINT64 LeapYearsThrough(UINT64 Year) { return Year / 4 - Year / 100 + Year / 400; }

constexpr UINT32 DAYS_BEFORE_MONTH[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

} // namespace

bool CalendarToSeconds(UINT32 Year, UINT32 Month, UINT32 Day, UINT32 Hour, UINT32 Minute, UINT32 Second,
                       UINT64* Seconds)
{
    *Seconds = 0;
    if (Year < EPOCH_YEAR || Month < 1 || Month > 12 || Day < 1 || Day > 31 || Hour > 23 || Minute > 59 ||
        Second > 60) {
        return false;
    }
    UINT64 wholeYears = UINT64(Year) - EPOCH_YEAR;
    // Counts leap days only through the year before; the current year's is added below once
    // February is past. For 2000: 365 * 30 + 484 - 477 = 10957 days.
    UINT64 days = 365 * wholeYears + LeapYearsThrough(Year - 1) - LeapYearsThrough(EPOCH_YEAR - 1);
    days += DAYS_BEFORE_MONTH[Month - 1];
    if (Month > 2 && IsLeapYear(Year)) {
        days += 1;
    }
    days += Day - 1;
    *Seconds = days * SECONDS_PER_DAY + 3600ull * Hour + 60ull * Minute + Second;
    return true;
}

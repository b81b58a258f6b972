// Calendar dates as seconds since 1970-01-01 00:00:00 UTC, with the ranges
// firmware time stamps and certificate times share.
#pragma once

#include "platform/BaseTypes.h"

// Year from 1970, Month 1-12, Day 1-31, Hour to 23, Minute to 59, Second to 60
// (a leap second). Day is not held against the month's length, so 31 February
// counts as 3 March (2 March in a leap year). Out of range: false, Seconds 0.
bool CalendarToSeconds(UINT32 Year, UINT32 Month, UINT32 Day, UINT32 Hour, UINT32 Minute, UINT32 Second,
                       UINT64* Seconds);

/*
 * Answers the UEFI time calls from a clock that stands still at the time it was given and
 * remembers one alarm. The table entries carry no object, so they reach the clock through
 * CurrentRtc; the clock installed last therefore serves the tables filled by earlier ones too.
 * Once that clock is destroyed, the entries stay in the tables and answer EFI_DEVICE_ERROR.
 */
#include "host/board/Rtc.h"

namespace host {

namespace {

Rtc* CurrentRtc = nullptr;

EFI_STATUS EFIAPI GetTimeEntry(EFI_TIME* Time, EFI_TIME_CAPABILITIES* Capabilities)
{
    return CurrentRtc != nullptr ? CurrentRtc->GetTime(Time, Capabilities) : EFI_DEVICE_ERROR;
}

EFI_STATUS EFIAPI SetWakeupTimeEntry(BOOLEAN Enable, EFI_TIME* Time)
{
    return CurrentRtc != nullptr ? CurrentRtc->SetWakeupTime(Enable, Time) : EFI_DEVICE_ERROR;
}

} // namespace

Rtc::Rtc()
{
    // A plausible default: 2026-12-23 20:00:00, local time unspecified.
    now_ = EFI_TIME{2026, 12, 23, 20, 0, 0, 0, 0, EFI_UNSPECIFIED_TIMEZONE, 0, 0};
}

Rtc::~Rtc()
{
    if (CurrentRtc == this) {
        CurrentRtc = nullptr;
    }
}

void Rtc::InstallInto(EFI_RUNTIME_SERVICES& table)
{
    CurrentRtc = this;
    table.GetTime = GetTimeEntry;
    table.SetWakeupTime = SetWakeupTimeEntry;
}

bool Rtc::IsValid(const EFI_TIME& t)
{
    // EFI_UNSPECIFIED_TIMEZONE (2047) lies outside -1440..1440 minutes, so it needs its own test.
    return t.Year >= 1900 && t.Year <= 9999 && t.Month >= 1 && t.Month <= 12 && t.Day >= 1 && t.Day <= 31 &&
           t.Hour <= 23 && t.Minute <= 59 && t.Second <= 59 && t.Nanosecond <= 999999999 &&
           (t.TimeZone == EFI_UNSPECIFIED_TIMEZONE || (t.TimeZone >= -1440 && t.TimeZone <= 1440));
}

EFI_STATUS Rtc::GetTime(EFI_TIME* time, EFI_TIME_CAPABILITIES* capabilities)
{
    ++getTimeCalls_;
    if (time == nullptr) {
        return EFI_INVALID_PARAMETER;
    }
    if (getTimeFailure_ != EFI_SUCCESS) {
        return getTimeFailure_;
    }
    *time = now_;
    // Capabilities are optional: a resolution of 1 Hz and an accuracy of 50000000 in units of 1e-6
    // ppm, which is 50 ppm.
    if (capabilities != nullptr) {
        *capabilities = EFI_TIME_CAPABILITIES{1, 50000000, FALSE};
    }
    return EFI_SUCCESS;
}

EFI_STATUS Rtc::SetWakeupTime(BOOLEAN enable, EFI_TIME* time)
{
    ++setWakeupCalls_;
    // Recorded ahead of the checks, so refused requests show up too; a null time keeps the earlier
    // record.
    if (time != nullptr) {
        lastRequest_ = *time;
    }
    if (setWakeupFailure_ != EFI_SUCCESS) {
        return setWakeupFailure_;
    }
    if (!enable) {
        alarmEnabled_ = false;
        return EFI_SUCCESS;
    }
    // A refused enable leaves the previous alarm and its enabled state untouched.
    if (time == nullptr || !IsValid(*time)) {
        return EFI_INVALID_PARAMETER;
    }
    alarm_ = *time;
    alarmEnabled_ = true;
    return EFI_SUCCESS;
}

} // namespace host

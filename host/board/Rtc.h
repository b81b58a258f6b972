// The board's real-time clock as the runtime services show it: GetTime and
// SetWakeupTime (UEFI specification 8.3) over a clock that keeps the time
// the board set and an alarm. Failures can be injected to test callers.
//
// Runtime-service entries carry no context, so the clock whose entries are
// installed is reached through a process-wide pointer, one clock at a time.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/BootServices.h"

namespace host {

class Rtc {
public:
    Rtc();
    ~Rtc();
    Rtc(const Rtc&) = delete;
    Rtc& operator=(const Rtc&) = delete;

    // Puts GetTime and SetWakeupTime of this clock into Table.
    void InstallInto(EFI_RUNTIME_SERVICES& table);

    void SetTime(const EFI_TIME& time) { now_ = time; }
    const EFI_TIME& Time() const { return now_; }

    // Failures the next calls answer with (EFI_SUCCESS = none).
    void FailGetTime(EFI_STATUS status) { getTimeFailure_ = status; }
    void FailSetWakeupTime(EFI_STATUS status) { setWakeupFailure_ = status; }

    bool AlarmEnabled() const { return alarmEnabled_; }
    const EFI_TIME& Alarm() const { return alarm_; }
    unsigned GetTimeCalls() const { return getTimeCalls_; }
    unsigned SetWakeupTimeCalls() const { return setWakeupCalls_; }
    // The record the last SetWakeupTime call passed, valid or not.
    const std::optional<EFI_TIME>& LastWakeupRequest() const { return lastRequest_; }

    EFI_STATUS GetTime(EFI_TIME* time, EFI_TIME_CAPABILITIES* capabilities);
    EFI_STATUS SetWakeupTime(BOOLEAN enable, EFI_TIME* time);

    // The UEFI ranges of every field.
    static bool IsValid(const EFI_TIME& time);

private:
    EFI_TIME now_{};
    EFI_TIME alarm_{};
    bool alarmEnabled_ = false;
    EFI_STATUS getTimeFailure_ = EFI_SUCCESS;
    EFI_STATUS setWakeupFailure_ = EFI_SUCCESS;
    unsigned getTimeCalls_ = 0;
    unsigned setWakeupCalls_ = 0;
    std::optional<EFI_TIME> lastRequest_;
};

} // namespace host

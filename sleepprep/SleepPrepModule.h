// The state of one SleepPrepSmm instance, reached through one pointer like
// VarStoreSmm's, so that the host can power the board off and on. Written by
// the entry only; the handlers read it.
#pragma once

#include "platform/BoardIo.h"
#include "platform/Platform.h"

// Sizes of the setup variables as the setup forms define them.
inline constexpr UINTN SETUP_IMAGE_SIZE = 3392;
inline constexpr UINTN PCH_SETUP_IMAGE_SIZE = 2065;
inline constexpr UINTN LED_SETUP_IMAGE_SIZE = 12;

// Bytes of "Setup" that the handlers decide on.
inline constexpr UINTN SETUP_GPE22_WAKE_A = 1980;
inline constexpr UINTN SETUP_GPE22_WAKE_B = 1985;
inline constexpr UINTN SETUP_GPE22_WAKE_C = 3201;
inline constexpr UINTN SETUP_STANDBY_POWER_MODE = 3298;
inline constexpr UINTN SETUP_WAKE_ON_PCIE_PME = 3299;
inline constexpr UINTN SETUP_WAKE_ON_RTC_ALARM = 3300;
inline constexpr UINTN SETUP_RTC_ALARM_DAY = 3301;
inline constexpr UINTN SETUP_RTC_ALARM_HOUR = 3302;
inline constexpr UINTN SETUP_RTC_ALARM_MINUTE = 3303;
inline constexpr UINTN SETUP_RTC_ALARM_SECOND = 3304;
inline constexpr UINTN SETUP_KEYBOARD_WAKE_KEY = 3305;
inline constexpr UINTN SETUP_WAKE_ON_PS2_MOUSE = 3306;
// Byte of "SetupLedData": the sleep LED's behaviour in S3.
inline constexpr UINTN LED_SETUP_S3_LED_MODE = 5;

// Vendor GUID of "PchSetup".
inline constexpr EFI_GUID PCH_SETUP_VARIABLE_GUID = {
    0x4570B7F1, 0xADE8, 0x4943, {0x8D, 0xC3, 0x40, 0x64, 0x72, 0x84, 0x23, 0x84}};

// Reported once at load for each setup image that could not be read: the
// handlers then leave the hardware that image decides on as it is.
inline constexpr EFI_STATUS_CODE_TYPE SLEEP_PREP_SETUP_ERROR_TYPE = EFI_ERROR_CODE;
inline constexpr EFI_STATUS_CODE_VALUE SLEEP_PREP_ERROR_SETUP_UNREADABLE = 0x0310A001;
inline constexpr EFI_STATUS_CODE_VALUE SLEEP_PREP_ERROR_LED_SETUP_UNREADABLE = 0x0310A002;

struct SleepPrepModule {
    PlatformContext Platform;
    // The table used for GetVariable, GetTime and SetWakeupTime: the SMM
    // runtime-services table when the SMM core publishes one.
    EFI_RUNTIME_SERVICES* RuntimeTable;
    const BOARD_IO* Io; // null when the platform offers no board I/O: the handlers do nothing

    UINT8 SetupImage[SETUP_IMAGE_SIZE];
    UINT8 PchSetupImage[PCH_SETUP_IMAGE_SIZE];
    UINT8 LedSetupImage[LED_SETUP_IMAGE_SIZE];
    BOOLEAN SetupValid;
    BOOLEAN LedSetupValid;
};

extern SleepPrepModule* gSleepPrep;

inline SleepPrepModule& SleepPrep() { return *gSleepPrep; }

// A byte of "Setup"; callers check SetupValid first.
inline UINT8 SetupByte(const SleepPrepModule& Module, UINTN Offset) { return Module.SetupImage[Offset]; }

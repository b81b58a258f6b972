// The reference board's firmware as it leaves the factory: its SPI flash with
// the variable store copies, the store-location HOB its pre-memory phase
// leaves, and the firmware's defaults image with the board's setup defaults.
//
// The defaults image is a bare store image (no header) holding two
// variables under NVRAM_DEFAULTS_GUID, "StdDefaults" and "MfgDefaults", each
// of whose data is again a bare store image of default variables: the setup
// variables the board's SMM code reads and a few UEFI globals.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "host/board/PeiHobs.h"
#include "host/flash/SpiFlash.h"
#include "platform/Guid.h"

namespace host {

// The firmware file whose raw section holds the defaults image.
inline constexpr EFI_GUID kFirmwareDefaultsFileGuid = {
    0x9221315B, 0x30BB, 0x46B5, {0x81, 0x3E, 0x1B, 0x1B, 0xF4, 0x71, 0x2B, 0xD3}};
// Vendor GUID of "PchSetup", the chipset (platform controller hub) settings.
inline constexpr EFI_GUID kPchSetupVariableGuid = {
    0x4570B7F1, 0xADE8, 0x4943, {0x8D, 0xC3, 0x40, 0x64, 0x72, 0x84, 0x23, 0x84}};

namespace reference_board {

// Sizes of the setup variables as the setup forms define them.
inline constexpr size_t kSetupSize = 3392;
inline constexpr size_t kPchSetupSize = 2065;
inline constexpr size_t kSetupLedDataSize = 12;

// One byte of a setup variable that firmware code reads, and the value the
// board ships with.
struct SetupByte {
    size_t Offset;
    uint8_t Value;
};

// "Setup" (SETUP_VARIABLE_GUID). All other bytes default to 0.
// General-purpose event 22 (the board's wake header) can wake the machine
// when both A and B are set, or when C alone is set; shipped off.
inline constexpr SetupByte kGpe22WakeA = {1980, 0};
inline constexpr SetupByte kGpe22WakeB = {1985, 0};
inline constexpr SetupByte kGpe22WakeC = {3201, 0};
// Setup passwords supported (the browser's password fields start empty).
inline constexpr SetupByte kPasswordFeature = {3218, 1};
// Standby power: 0 = normal standby, the board's usual choice; 1/2 and 3+
// select the two low-power (ErP-style) behaviours.
inline constexpr SetupByte kStandbyPowerMode = {3298, 0};
// Wake on PCI Express PME (wake-on-LAN through the on-board NIC): on.
inline constexpr SetupByte kWakeOnPciePme = {3299, 1};
// RTC alarm wake off; the alarm, if enabled, fires on day 1 at 06:30:00.
inline constexpr SetupByte kWakeOnRtcAlarm = {3300, 0};
inline constexpr SetupByte kRtcAlarmDay = {3301, 1};
inline constexpr SetupByte kRtcAlarmHour = {3302, 6};
inline constexpr SetupByte kRtcAlarmMinute = {3303, 30};
inline constexpr SetupByte kRtcAlarmSecond = {3304, 0};
// PS/2 keyboard wake off (1..3 pick the wake key); PS/2 mouse wake off.
inline constexpr SetupByte kKeyboardWakeKey = {3305, 0};
inline constexpr SetupByte kWakeOnPs2Mouse = {3306, 0};

inline constexpr SetupByte kSetupBytes[] = {
    kGpe22WakeA,     kGpe22WakeB,    kGpe22WakeC,     kPasswordFeature, kStandbyPowerMode,
    kWakeOnPciePme,  kWakeOnRtcAlarm, kRtcAlarmDay,   kRtcAlarmHour,    kRtcAlarmMinute,
    kRtcAlarmSecond, kKeyboardWakeKey, kWakeOnPs2Mouse,
};

// "SetupLedData" (SETUP_VARIABLE_GUID): byte 5 is the sleep LED in S3;
// 1 or 2 keep the LED in mode 0 (blinking), other values mode 1 (steady).
inline constexpr SetupByte kS3LedMode = {5, 1};

// "Timeout" (EFI_GLOBAL_VARIABLE), seconds the boot menu waits.
inline constexpr uint16_t kStdBootTimeout = 5;
inline constexpr uint16_t kMfgBootTimeout = 0; // the factory line boots at once

// "SecureBootSetup" (SECURE_BOOT_SETUP_GUID, BS, 7 bytes); byte 1 = 1 lets
// the platform owner manage keys in setup (with setup access granted).
inline constexpr uint8_t kSecureBootSetupDefaults[7] = {0x00, 0x01, 0x01, 0x01, 0x04, 0x04, 0x04};
// "DeploymentModeNv": the factory leaves the board in Setup mode (1), no PK.
inline constexpr uint8_t kFactorySecureBootMode = 1;

// Size of each inner defaults image and of the firmware's defaults image.
inline constexpr size_t kDefaultsStoreSize = 0x2000;
inline constexpr size_t kFirmwareDefaultsImageSize = 0x5000;

} // namespace reference_board

// The data of the setup variables as the board ships them.
std::vector<uint8_t> ReferenceSetupDefaults();
std::vector<uint8_t> ReferencePchSetupDefaults();
std::vector<uint8_t> ReferenceSetupLedDefaults();

// The data of "Setup" and "SetupLedData" a board ships with.
struct ShippedSetup {
    std::vector<uint8_t> Setup = ReferenceSetupDefaults();
    std::vector<uint8_t> SetupLedData = ReferenceSetupLedDefaults();
};

// The inner image held in "StdDefaults" (manufacturing false) or
// "MfgDefaults" (true).
std::vector<uint8_t> ReferenceDefaultsStore(bool manufacturing, const ShippedSetup& setup = {});

// The raw section of the firmware file kFirmwareDefaultsFileGuid.
std::vector<uint8_t> ReferenceFirmwareDefaultsImage(const ShippedSetup& setup = {});

// What the board's pre-memory phase reports: both copies of FlashLayout.h.
StoreLocation ReferenceStoreLocation(uint32_t modeFlags = 0);

struct ReferenceFlashOptions {
    // A board that has booted once carries "StdDefaults" and "MfgDefaults"
    // in its main store; factory-fresh it holds no variables at all.
    bool DefaultsInMainStore = false;
};

// The main copy of the store as the flash holds it (header included).
std::vector<uint8_t> ReferenceMainStoreCopy(const ReferenceFlashOptions& options = {});

// The whole 16 MiB part: main copy formatted (see above), backup erased, the
// rest of the part erased.
std::unique_ptr<SpiFlash> BuildReferenceBoardFlash(const ReferenceFlashOptions& options = {});

} // namespace host

// Resetting variables to their defaults. The defaults of the platform's
// variables are whole store images kept in the variables "StdDefaults" and
// "MfgDefaults"; a variable absent from the main store reads as its default,
// so a reset rebuilds the main store with fresh defaults images and only the
// variables that must keep their current values.
#pragma once

#include "varstore/store/NvramStore.h"

// Reset flags.
inline constexpr UINT32 DEFAULTS_KEEP_WITHOUT_DEFAULT = 0x01; // keep variables that have no default
inline constexpr UINT32 DEFAULTS_KEEP_ESSENTIAL = 0x02;       // keep essential variables, run the preservation hooks
inline constexpr UINT32 DEFAULTS_RESET_AT_STARTUP = DEFAULTS_KEEP_WITHOUT_DEFAULT | DEFAULTS_KEEP_ESSENTIAL;

// The firmware file whose raw section holds the factory defaults image.
inline constexpr EFI_GUID FIRMWARE_DEFAULTS_FILE_GUID = {
    0x9221315B, 0x30BB, 0x46B5, {0x81, 0x3E, 0x1B, 0x1B, 0xF4, 0x71, 0x2B, 0xD3}};

struct DefaultsResetContext {
    const NvramStore* Defaults; // "StdDefaults" opened from the source of the defaults, or null
    UINT32 Flags;               // DEFAULTS_*
};

// Rebuilds Store with the defaults images of the main store itself or, with
// FromFirmware, of the firmware's defaults image. The store is committed only
// after every copy succeeded; otherwise it is left as it was.
[[nodiscard]] EFI_STATUS RebuildWithDefaults(NvramStore* Store, BOOLEAN FromFirmware, UINT32 Flags);

// Whether a variable keeps its current value through the reset.
bool DefaultsResetFilter(const DefaultsResetContext* Context, const CHAR16* Name, const EFI_GUID* Guid);

// The firmware's defaults image, read from the firmware volumes through boot
// services into a boot-pool buffer that the caller frees.
[[nodiscard]] EFI_STATUS ReadFirmwareDefaults(VOID** Image, UINTN* Size);

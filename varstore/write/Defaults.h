// Defaults images and resetting variables to their defaults. The defaults of
// the platform's variables are whole store images kept in the variables
// "StdDefaults" and "MfgDefaults"; a variable absent from the main store
// reads as its default, so a reset rebuilds the main store with fresh
// defaults images and only the variables that must keep their current
// values. A write of a defaults image is checked here against the image it
// replaces.
#pragma once

#include "platform/Platform.h"
#include "varstore/store/NvramStore.h"
#include "varstore/store/PhaseFlags.h"

struct StoreContext;
struct FlashContext;
struct WriteContext;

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

// "StdDefaults" or "MfgDefaults" under NVRAM_DEFAULTS_GUID.
bool IsDefaultsVariable(const CHAR16* Name, const EFI_GUID* VendorGuid);

// A new defaults image may replace the current one only if it describes the
// same variables (with the one size change "PlatformLang" may make).
[[nodiscard]] EFI_STATUS CheckDefaultsReplacement(StoreContext& Store, FlashContext& Flash, const WriteContext& Write,
                                                  const PhaseFlags& Phase, const PlatformContext* Platform,
                                                  const CHAR16* Name, UINTN NewSize, const VOID* NewImage);

// The same check for a defaults image that is not stored yet, against the
// image of that name in the firmware's defaults (while boot services last);
// without one, no protected variable may be in the new image.
[[nodiscard]] EFI_STATUS CheckDefaultsCreation(StoreContext& Store, FlashContext& Flash, const WriteContext& Write,
                                               const PhaseFlags& Phase, const PlatformContext* Platform,
                                               const CHAR16* Name, UINTN NewSize, const VOID* NewImage);

// Rebuilds Target with the defaults images of the main store itself or, with
// FromFirmware, of the firmware's defaults image. The store is committed only
// after every copy succeeded; otherwise it is left as it was.
[[nodiscard]] EFI_STATUS RebuildWithDefaults(StoreContext& Store, FlashContext& Flash, WriteContext& Write,
                                             const PlatformContext* Platform, NvramStore* Target, BOOLEAN FromFirmware,
                                             UINT32 Flags);

// Whether a variable keeps its current value through the reset.
bool DefaultsResetFilter(const WriteContext& Write, const DefaultsResetContext* Context, const CHAR16* Name,
                         const EFI_GUID* Guid);

// The firmware's defaults image, read from the firmware volumes through boot
// services into a boot-pool buffer that the caller frees.
[[nodiscard]] EFI_STATUS ReadFirmwareDefaults(const PlatformContext* Platform, VOID** Image, UINTN* Size);

// Setup and board variables that the firmware fills during boot and the
// operating system must not change: once boot services have ended they are
// read-only for the rest of the boot.
#include "platform/Guids.h"
#include "platform/RefusalReason.h"
#include "platform/Ucs2String.h"
#include "varstore/policy/CheckRegistry.h"

namespace {

// {1E785E1A-8EC4-49E4-8275-FBBDEDED18E7}
constexpr EFI_GUID BOARD_INFO_SETUP_GUID = {0x1E785E1A, 0x8EC4, 0x49E4, {0x82, 0x75, 0xFB, 0xBD, 0xED, 0xED, 0x18, 0xE7}};
// {B08F97FF-E6E8-4193-A997-5E9E9B0ADB32}
constexpr EFI_GUID CPU_SETUP_GUID = {0xB08F97FF, 0xE6E8, 0x4193, {0xA9, 0x97, 0x5E, 0x9E, 0x9B, 0x0A, 0xDB, 0x32}};
// {F0A30BC7-AF08-4556-99C4-001009C93A44}
constexpr EFI_GUID SECURE_BOOT_ENABLE_GUID = {0xF0A30BC7, 0xAF08, 0x4556, {0x99, 0xC4, 0x00, 0x10, 0x09, 0xC9, 0x3A, 0x44}};

struct ReadOnlyVariable {
    const CHAR16* Name;
    const EFI_GUID* VendorGuid;
};

constexpr ReadOnlyVariable EndOfBootReadOnlyList[] = {
    {u"SetupVolatileData", &SETUP_VARIABLE_GUID},
    {u"InitSetupVariable", &SETUP_VARIABLE_GUID},
    {u"SetupCpuFeatures", &SETUP_VARIABLE_GUID},
    {u"BoardInfoSetup", &BOARD_INFO_SETUP_GUID},
    {u"CpuSetupVolatileData", &CPU_SETUP_GUID},
    {u"SecureBootEnable", &SECURE_BOOT_ENABLE_GUID},
};

} // namespace

EFI_STATUS RefuseAfterEndOfBoot(const PhaseFlags& Phase, const PlatformContext* Platform, const CHAR16* Name,
                                const EFI_GUID* VendorGuid)
{
    if (!Phase.ExitBootServicesSeen) {
        return EFI_SUCCESS;
    }
    for (const ReadOnlyVariable& variable : EndOfBootReadOnlyList) {
        if (CompareGuid(variable.VendorGuid, VendorGuid) && Ucs2Equal(variable.Name, Name)) {
            ReportRefusal(Platform, REFUSAL_AFTER_END_OF_BOOT, Name, VendorGuid, 0);
            return EFI_WRITE_PROTECTED;
        }
    }
    return EFI_SUCCESS;
}

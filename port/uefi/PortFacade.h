// The facade's tables (platform/) filled from the tables a real UEFI/PI
// firmware hands to an SMM driver image: what each image entry does before
// it calls its driver's entry, and after it.
//
// Boot services, the boot-time runtime services, the SMM system table's
// services, the DXE services and SMM Access2 are copied member by member
// (their signatures match) or wrapped where the real member needs its own
// `This`. SMM Base2 hands out the facade's SMM system table. The system
// configuration table is copied with the HOB list passed through and the
// DXE services replaced by the facade's; the SMM configuration table is
// looked up in the real table at each call, the SMM runtime-services table
// replaced by the facade's, whose members forward to the real table's at the
// time of the call.
//
// What the drivers read only during their entry, a snapshot serves: the
// boot-time runtime services (the hand-over record), the system
// configuration table (HOB list, DXE services) and the boot services, which
// the firmware does not change while boot services last.
#pragma once

#include "platform/DxeServices.h"
#include "platform/SmmServices.h"
#include "port/uefi/UefiProtocols.h"
#include "port/uefi/UefiSmmTables.h"

// How many firmware volumes HandleProtocol can hand out at once.
inline constexpr UINTN PORT_MAX_VOLUMES = 16;
// The system configuration tables the drivers read.
inline constexpr UINTN PORT_SYSTEM_TABLES = 2;

struct PortVolume {
    EFI_FIRMWARE_VOLUME2_PROTOCOL Facade; // first: ReadSection gets &Facade back
    uefi::EFI_FIRMWARE_VOLUME2_PROTOCOL* Real;
};

struct PortFacade {
    EFI_SYSTEM_TABLE System;
    EFI_BOOT_SERVICES Boot;
    EFI_RUNTIME_SERVICES BootRuntime;
    EFI_RUNTIME_SERVICES SmmRuntime;
    EFI_SMM_SYSTEM_TABLE2 Smst;
    DXE_SERVICES Dxe;
    EFI_SMM_BASE2_PROTOCOL Base2;
    EFI_SMM_ACCESS2_PROTOCOL Access2;
    EFI_CONFIGURATION_TABLE SystemTables[PORT_SYSTEM_TABLES];
    PortVolume Volumes[PORT_MAX_VOLUMES];

    uefi::EFI_SYSTEM_TABLE* RealSystem;
    uefi::EFI_SMM_BASE2_PROTOCOL* RealBase2;
    uefi::EFI_SMM_SYSTEM_TABLE2* RealSmst; // null outside SMM
    uefi::EFI_SMM_ACCESS2_PROTOCOL* RealAccess2;
    // The four variable services of both facade runtime tables as the port
    // filled them, to find what the driver replaced.
    EFI_RUNTIME_SERVICES BootRuntimeBefore;
    EFI_RUNTIME_SERVICES SmmRuntimeBefore;
};

// The one instance of this image.
extern PortFacade gPort;

// Checks the real tables (signatures, revisions, sizes) and fills gPort.
// EFI_INCOMPATIBLE_VERSION for a table that is not what it claims to be,
// EFI_INVALID_PARAMETER without a system table or boot services.
[[nodiscard]] EFI_STATUS OpenPortFacade(uefi::EFI_SYSTEM_TABLE* SystemTable);

// Copies what the driver's entry wrote into the facade's runtime-services
// tables (VarStoreSmm's four variable services) into the real tables.
void ClosePortFacade();

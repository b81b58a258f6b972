// Start-up of VarStoreSmm: the library constructors that run before the
// driver entry, the driver entry that takes the variable services over from
// the boot-time variable driver, and the runtime-access switch other SMM
// drivers reach through a configuration table. The image entry the SMM loader
// calls is at the root (varstore/ImageEntry.h); it allocates the instance and
// runs these steps on its contexts.
#pragma once

#include "platform/BootServices.h"
#include "platform/SmmServices.h"
#include "varstore/store/PhaseFlags.h"

struct DriverContexts;
struct StartupEntryPoints;

// The SMM configuration table whose 8-byte body is the address of
// RuntimeAccessSwitch.
inline constexpr EFI_GUID NVRAM_RUNTIME_ACCESS_TABLE_GUID = {
    0xF7CA7568, 0x5A09, 0x4D2C, {0x8B, 0x09, 0x75, 0x84, 0x68, 0x59, 0x2A, 0xE2}};

// Installed (as a bare marker) by the pre-memory phase when the power-management
// timer has already settled; without it the constructors wait for it.
inline constexpr EFI_GUID PM_TIMER_SETTLED_HOB_GUID = {
    0x3FCA54F6, 0xE1A2, 0x4B20, {0xBE, 0x76, 0x92, 0x6B, 0x4B, 0x48, 0xBF, 0xAA}};

// The SMM core installs this protocol when boot services end.
inline constexpr EFI_GUID SMM_EXIT_BOOT_SERVICES_PROTOCOL_GUID = {
    0x296EB418, 0xC4C8, 0x4E05, {0xAB, 0x59, 0x39, 0xE8, 0xAF, 0x56, 0xF0, 0x0A}};

// Power-management timer ticks (at 3.579545 MHz) the constructors let pass
// before start-up goes on: the wait ends once more than this many have passed.
inline constexpr UINT32 PM_TIMER_SETTLE_TICKS = 363;

// "NvramMailBox": the boot-time variable driver's 32-byte hand-over record.
inline constexpr UINTN NVRAM_MAILBOX_SIZE = 32;
inline constexpr UINTN MAILBOX_BOOT_CONTEXT = 0x00;        // u64 address of its context
inline constexpr UINTN MAILBOX_BOOT_READY = 0x08;          // u64 address of BootReady
inline constexpr UINTN MAILBOX_MIRROR_STATUS = 0x10;       // u64 address of the two MirrorStatus bytes
inline constexpr UINTN MAILBOX_FLUSH_NV_IMAGE = 0x18;      // u8 non-zero: NV image not yet in flash
// Offsets inside the boot-time driver's context of its descriptor addresses.
inline constexpr UINTN BOOT_CONTEXT_NV_DESCRIPTOR = 0x2E0;
inline constexpr UINTN BOOT_CONTEXT_VOLATILE_DESCRIPTOR = 0x2E8;

using BOOT_READY_FUNCTION = EFI_STATUS(EFIAPI*)();
using RUNTIME_ACCESS_SWITCH = EFI_STATUS(EFIAPI*)(BOOLEAN Allow);

// The interface installed under NVRAM_MAILBOX_GUID.
struct NVRAM_VARIABLE_PROTOCOL {
    EFI_GET_VARIABLE GetVariable;
    EFI_GET_NEXT_VARIABLE_NAME GetNextVariableName;
    EFI_SET_VARIABLE SetVariable;
    EFI_QUERY_VARIABLE_INFO QueryVariableInfo;
};
static_assert(sizeof(NVRAM_VARIABLE_PROTOCOL) == 4 * sizeof(VOID*));

// Body of the NVRAM_RUNTIME_ACCESS_TABLE_GUID configuration table.
struct NVRAM_RUNTIME_ACCESS_TABLE {
    RUNTIME_ACCESS_SWITCH Switch;
};
static_assert(sizeof(NVRAM_RUNTIME_ACCESS_TABLE) == 8);

// What SMM Base2 answers: whether the image runs in SMM, and the SMM system
// table.
struct SmmCore {
    BOOLEAN InSmm;
    EFI_SMM_SYSTEM_TABLE2* Smst;
};

// Asks SMM Base2, the one time start-up does; EFI_NOT_FOUND without Base2 or
// without an SMM system table, which everything after needs.
[[nodiscard]] EFI_STATUS LocateSmmCore(const EFI_BOOT_SERVICES* BootServices, SmmCore* Core);

// The library constructors, in order, on a freshly initialised instance
// (allocated by the caller in the pool of Core's SMM system table). They keep
// the tables and Core in the platform context for the whole driver. Errors
// only when the SMRAM ranges cannot be had or the write-check lists cannot
// grow.
[[nodiscard]] EFI_STATUS RunLibraryConstructors(DriverContexts& Driver, const StartupEntryPoints& Entries,
                                                EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable,
                                                const SmmCore& Core);

// Gives back what the constructors and a partial start-up took from SMRAM
// (SMRAM range list, certificate scratch block, write-policy and check
// registry memory, store pages). The instance itself stays.
void ReleaseStartupResources(DriverContexts& Driver);

// The driver entry proper, after the library constructors (whose platform
// context it works with): reads the hand-over, builds the stores, takes the
// boot-time images over and publishes the services in Entries.
// HandlersRegistered is set once late initialisation begins to register
// handlers that use the instance.
[[nodiscard]] EFI_STATUS VarStoreDriverEntry(DriverContexts& Driver, const StartupEntryPoints& Entries,
                                             BOOLEAN* HandlersRegistered);

// The runtime-access switch: EnforceRuntimeAccess = !Allow.
void SwitchRuntimeAccess(PhaseFlags& Phase, BOOLEAN Allow);

// Boot services have ended (the SMM core's protocol or the event group).
void NoteExitBootServices(PhaseFlags& Phase);

// The Secure Boot mode at run time: the pre-boot key-management privilege,
// PK enrolment, the mode variables and the three write hooks that guard the
// setup options, perform key-variable writes with their mode changes, and
// keep the published read-only variables read-only.
#pragma once

#include "platform/BoardIo.h"
#include "platform/Guid.h"
#include "platform/Platform.h"
#include "platform/Status.h"
#include "varstore/auth/AuthContext.h"
#include "varstore/flash/FlashContext.h"
#include "varstore/store/PhaseFlags.h"
#include "varstore/store/StoreContext.h"
#include "varstore/write/WriteContext.h"

// {40312829-7891-4ABD-B200-0C541B061939}: "QorSecureBootAccess" (exactly BS) grants key management.
inline constexpr EFI_GUID SECURE_BOOT_ACCESS_GUID = {
    0x40312829, 0x7891, 0x4ABD, {0xB2, 0x00, 0x0C, 0x54, 0x1B, 0x06, 0x19, 0x39}};
// {E770BB69-BCB4-4D04-9E97-23FF9456FEAC}: "SystemAccess" (exactly BS) = 0 grants it too.
inline constexpr EFI_GUID SYSTEM_ACCESS_GUID = {
    0xE770BB69, 0xBCB4, 0x4D04, {0x9E, 0x97, 0x23, 0xFF, 0x94, 0x56, 0xFE, 0xAC}};

// CMOS register whose bit 2 lifts the write protection of "SecureBootSetup".
inline constexpr UINT16 CMOS_INDEX_PORT = 0x70;
inline constexpr UINT16 CMOS_DATA_PORT = 0x71;
inline constexpr UINT8 CMOS_SECURE_BOOT_OPTIONS = 0x78;
inline constexpr UINT8 CMOS_SECURE_BOOT_OPTIONS_UNLOCKED = 0x04;

// Keys may be changed in firmware setup without signatures: before
// ready-to-boot, with access granted and the setup switch on. Refreshes the
// setup-options cache in Auth.
bool KeyManagementAllowed(StoreContext& Store, AuthContext& Auth, const PhaseFlags& Phase,
                          const PlatformContext* Platform);
// "PK" exists in EFI_GLOBAL_VARIABLE, its record is authenticated and it
// holds data, or data that cannot be read as written.
bool IsPlatformKeyEnrolled(StoreContext& Store);
// Sets a one-byte variable of EFI_GLOBAL_VARIABLE (BS+RT): in place when it
// holds exactly one byte, else by a write without hooks.
[[nodiscard]] EFI_STATUS SetModeVariable(StoreContext& Store, FlashContext& Flash, WriteContext& Write,
                                         const PhaseFlags& Phase, const PlatformContext* Platform, const CHAR16* Name,
                                         UINT8 Value);
// Moves the mode out of User or Setup; EFI_INVALID_PARAMETER out of the others.
[[nodiscard]] EFI_STATUS ChangeSecureBootMode(StoreContext& Store, FlashContext& Flash, WriteContext& Write,
                                              AuthContext& Auth, const PhaseFlags& Phase,
                                              const PlatformContext* Platform, UINT32 NewMode);
// Writes the persistent mode, "DeploymentModeNv" (NV+BS+RT, one byte).
[[nodiscard]] EFI_STATUS StoreSecureBootMode(StoreContext& Store, FlashContext& Flash, WriteContext& Write,
                                             const PhaseFlags& Phase, const PlatformContext* Platform, UINT32 Mode);
// The mode that agrees with PK. PK and the mode are two writes, so a power
// cut between them leaves the stored mode behind the key: the mode a PK
// write would have moved to is the one in step. Without a PK: Setup, or
// Audit when the mode is Audit. With one: User, or Deployed when the mode is
// Deployed or Audit (enrolling a PK in Audit mode deploys it).
UINT32 ModeInStepWithPlatformKey(UINT32 Mode, bool PlatformKeyEnrolled);

// The three SetVariable hooks (their rows are in varstore/AuthHookRows.h);
// EFI_UNSUPPORTED lets the write go on to the next hook.
//
// GuardSecureBootOptions keeps "SecureBootSetup" to key management in the
// pre-boot phase unless the board's CMOS flag (read through Io, when there
// is one) lifts the protection, and keeps the two access variables from
// callers outside SMM once SMM is locked (CallerKind: WriteCallerKind of
// the request).
[[nodiscard]] EFI_STATUS GuardSecureBootOptions(StoreContext& Store, const AuthContext& Auth, const PhaseFlags& Phase,
                                                const PlatformContext* Platform, const BOARD_IO* Io, UINT8 CallerKind,
                                                const CHAR16* Name, const EFI_GUID* Guid, UINTN DataSize);
// WriteKeyVariable performs the write of a Secure Boot key variable with the
// mode change and the end of the vendor's keys it brings.
[[nodiscard]] EFI_STATUS WriteKeyVariable(StoreContext& Store, FlashContext& Flash, WriteContext& Write,
                                          AuthContext& Auth, PhaseFlags& Phase, const PlatformContext* Platform,
                                          const CHAR16* Name, const EFI_GUID* Guid, UINT32 Attributes, UINTN DataSize,
                                          VOID* Data);
// GuardReadOnlyVariable refuses writes of the published read-only variables
// but their creation before ready-to-boot.
[[nodiscard]] EFI_STATUS GuardReadOnlyVariable(StoreContext& Store, const AuthContext& Auth,
                                               const PlatformContext* Platform, const CHAR16* Name,
                                               const EFI_GUID* Guid);

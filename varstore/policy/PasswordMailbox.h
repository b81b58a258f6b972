// The lock mailbox and the setup passwords.
//
// The setup browser keeps the user and the administrator password, encoded,
// in "QORBISSetup". A caller proves a password, or sets a new one, by writing
// one of four request variables that are never stored; the answer is the
// status of that SetVariable. The lock state is the variable
// "NvLockMailbox" (1 locked, 0 unlocked): a wrong or missing password locks
// it, a correct one unlocks it. Once the variable SMI has armed the write
// lock, a locked mailbox refuses writes of the essential variables unless
// they are time-based authenticated with a signer that is checked: the
// Secure Boot keys', or the one an existing private variable is bound to.
//
// Everything runs in ServePasswordMailbox, behind PasswordMailboxHook, the
// first row of the pre-write hooks. Passwords, their encoded forms and the request data are secrets:
// each copy the driver makes is wiped before it goes out of scope, and none
// is ever reported.
#pragma once

#include "platform/BoardIo.h"
#include "platform/Guid.h"
#include "platform/Platform.h"
#include "platform/Status.h"
#include "varstore/store/PhaseFlags.h"
#include "varstore/write/Mirror.h"

struct StoreContext;
struct FlashContext;
struct WriteContext;
struct PolicyContext;

// {504AF431-3025-4D32-9FBF-E9F31855551D}: "NvLockMailbox".
inline constexpr EFI_GUID NV_LOCK_MAILBOX_GUID = {
    0x504AF431, 0x3025, 0x4D32, {0x9F, 0xBF, 0xE9, 0xF3, 0x18, 0x55, 0x55, 0x1D}};
// {C811FA38-42C8-4579-A9BB-60E94EDDFB34}: "QORBISSetup", the setup browser's variable.
inline constexpr EFI_GUID BROWSER_SETUP_GUID = {
    0xC811FA38, 0x42C8, 0x4579, {0xA9, 0xBB, 0x60, 0xE9, 0x4E, 0xDD, 0xFB, 0x34}};
// {5855CE1B-FB8E-47E4-BC1A-39ECAA0C96CF}: the four password request names.
inline constexpr EFI_GUID PASSWORD_REQUEST_GUID = {
    0x5855CE1B, 0xFB8E, 0x47E4, {0xBC, 0x1A, 0x39, 0xEC, 0xAA, 0x0C, 0x96, 0xCF}};

// SMM configuration tables for other SMM drivers: the address of
// SetMailboxEnforcement (8 bytes), and the lock policy enable byte.
inline constexpr EFI_GUID MAILBOX_ENFORCEMENT_TABLE_GUID = {
    0x1BD378D6, 0xD2D6, 0x417F, {0x87, 0xF6, 0x9E, 0x52, 0xF2, 0x8D, 0xCB, 0x2F}};
inline constexpr EFI_GUID MAILBOX_POLICY_TABLE_GUID = {
    0x2441822E, 0x7E0C, 0x4D66, {0x8F, 0x32, 0xC9, 0xB2, 0xEA, 0xCE, 0x40, 0x03}};

// Boot-time protocols of the setup browser whose installation locks the
// mailbox, unlocks it when no password is set, and unlocks it.
inline constexpr EFI_GUID SETUP_LOCK_PROTOCOL_GUID = {
    0x3677770F, 0xEFB2, 0x43B2, {0xB8, 0xAE, 0xB3, 0x02, 0xE9, 0x60, 0x48, 0x82}};
inline constexpr EFI_GUID SETUP_UNLOCK_IF_NO_PASSWORD_PROTOCOL_GUID = {
    0x8C12A959, 0x70BC, 0x4362, {0xB4, 0x37, 0xB8, 0x05, 0x14, 0xA1, 0x91, 0x6E}};
inline constexpr EFI_GUID SETUP_UNLOCK_PROTOCOL_GUID = {
    0x71202EEE, 0x5F53, 0x40D9, {0xAB, 0x3D, 0x9E, 0x0C, 0x26, 0xD9, 0x66, 0x57}};

// "QORBISSetup": 81 bytes, the user password field, then the administrator's.
inline constexpr UINTN BROWSER_SETUP_SIZE = 81;
inline constexpr UINTN USER_PASSWORD_OFFSET = 0;
inline constexpr UINTN ADMIN_PASSWORD_OFFSET = 40;
// A field: 20 UCS-2 code units; all zero when that password is not set.
inline constexpr UINTN PASSWORD_FIELD_SIZE = 40;
inline constexpr UINTN PASSWORD_FIELD_UNITS = PASSWORD_FIELD_SIZE / 2;
// Passwords are 3 to 20 characters.
inline constexpr UINTN PASSWORD_MIN_SIZE = 6;

// Code unit i - 1 of a field is XORed with the low 16 bits of i x this
// multiplier; the setup browser encodes with the same one. It is part of the
// stored format, not a secret.
inline constexpr UINT16 PASSWORD_ENCODING_MULTIPLIER = 0x2B9D;

// Byte 3218 of "Setup" (read in a 3392-byte buffer) switches the feature; 0 is off.
inline constexpr UINTN SETUP_READ_SIZE = 3392;
inline constexpr UINTN SETUP_PASSWORD_FEATURE_OFFSET = 3218;

// CheckPassword's answers.
inline constexpr UINT8 PASSWORD_NOT_SET = 0;
inline constexpr UINT8 PASSWORD_USER = 1;
inline constexpr UINT8 PASSWORD_ADMIN = 2;
inline constexpr UINT8 PASSWORD_NO_MATCH = 3;

inline constexpr UINT8 PASSWORD_FEATURE_UNKNOWN = 0xFF;
// Wrong requests made while locked after which verification is refused.
inline constexpr UINT16 PASSWORD_MAX_FAILED_ATTEMPTS = 3;

// SMRAM state of the mailbox (the write-lock arming flag is a phase flag).
struct PasswordMailboxState {
    UINT8 PasswordFeature;          // PASSWORD_FEATURE_UNKNOWN until "Setup" was read
    UINT8 SetupUnreadable;          // the last read of "Setup" failed, and nothing has changed it since
    UINT8 MailboxLocked;            // mirror of "NvLockMailbox" = 1
    UINT64 MailboxValue;            // the 8 bytes written to and read from "NvLockMailbox"
    UINT8 LockedAtRuntime;          // locked by the first write after AtRuntime
    UINT8 MailboxPolicyEnable;      // published; other SMM drivers may clear it
    UINT8 MailboxEnforcementSuspended;
    UINT16 FailedAttempts;          // wrong passwords given while locked
    UINT8 BootTimeSetupDone;        // the boot-services registrations are made
    UINT8 EnforcementTableInstalled;
    UINT8 PolicyTableInstalled;
    UINT64 EnforcementTable;        // the published address of SetMailboxEnforcement
};

void InitPasswordMailboxState(PasswordMailboxState* State);

// Until "Setup" has been read, every write looks it up. A lookup that fails
// (no "Setup", or one larger than the read) is remembered, so that each write
// need not walk the stores again for a variable that is not there, until
// something could change the answer: a write or delete of "Setup" itself
// (NoteSetupWrite, called for every write with its name) or a change of
// whole store images, such as a reclaim, a reload or a new defaults image
// (ForgetSetupLookup).
void NoteSetupWrite(PasswordMailboxState* State, const CHAR16* Name, const EFI_GUID* Guid);
void ForgetSetupLookup(PasswordMailboxState* State);

// The pre-write hook's work: the password requests, the lock state, and the
// rule of a locked, armed mailbox. EFI_UNSUPPORTED lets the write go on.
[[nodiscard]] EFI_STATUS ServePasswordMailbox(StoreContext& Store, FlashContext& Flash, WriteContext& Write,
                                              PolicyContext& Policy, const PhaseFlags& Phase, MirrorState& Mirror,
                                              const PlatformContext* Platform, const BOARD_IO* Io,
                                              const CHAR16* VariableName, const EFI_GUID* VendorGuid, UINT32 Attributes,
                                              UINTN DataSize, const VOID* Data);

// "$SETUPPASSWD" and "$SETUPPASSWDANY": verify either password.
[[nodiscard]] EFI_STATUS VerifyPasswordRequest(StoreContext& Store, FlashContext& Flash, WriteContext& Write,
                                               PolicyContext& Policy, const PhaseFlags& Phase, MirrorState& Mirror,
                                               const PlatformContext* Platform, const BOARD_IO* Io,
                                               const CHAR16* VariableName, const EFI_GUID* VendorGuid,
                                               UINT32 Attributes, UINTN DataSize, const VOID* Data);

// PASSWORD_NOT_SET, PASSWORD_USER, PASSWORD_ADMIN or PASSWORD_NO_MATCH.
UINT8 CheckPassword(StoreContext& Store, const PhaseFlags& Phase, const PlatformContext* Platform, const VOID* Data,
                    UINTN Size);

// Stores the encoded password (Size of 6 to 40 bytes) in the administrator
// field for "$SETADMINPASSWD", else in the user field.
[[nodiscard]] EFI_STATUS SetPassword(StoreContext& Store, FlashContext& Flash, WriteContext& Write,
                                     const PhaseFlags& Phase, const PlatformContext* Platform,
                                     const CHAR16* VariableName, const VOID* Data, UINTN Size);

// Encodes a 40-byte field in place.
void EncodePassword(UINT8* Field);

// Each writes "NvLockMailbox" through the whole write path, the boot-time
// images (Mirror) brought up to date as after any caller's write.
[[nodiscard]] EFI_STATUS LockMailbox(StoreContext& Store, FlashContext& Flash, WriteContext& Write,
                                     PolicyContext& Policy, const PhaseFlags& Phase, MirrorState& Mirror,
                                     const PlatformContext* Platform, const BOARD_IO* Io);
[[nodiscard]] EFI_STATUS UnlockMailbox(StoreContext& Store, FlashContext& Flash, WriteContext& Write,
                                       PolicyContext& Policy, const PhaseFlags& Phase, MirrorState& Mirror,
                                       const PlatformContext* Platform, const BOARD_IO* Io);
// The setup browser's two unlocks; both hand the lock state back to the
// stores' copy first.
void UnlockIfNoPassword(StoreContext& Store, FlashContext& Flash, WriteContext& Write, PolicyContext& Policy,
                        const PhaseFlags& Phase, MirrorState& Mirror, const PlatformContext* Platform,
                        const BOARD_IO* Io);
void UnlockMailboxForSetup(StoreContext& Store, FlashContext& Flash, WriteContext& Write, PolicyContext& Policy,
                           const PhaseFlags& Phase, MirrorState& Mirror, const PlatformContext* Platform,
                           const BOARD_IO* Io);

// The rule of a locked, armed mailbox: EFI_SUCCESS lets the write pass.
[[nodiscard]] EFI_STATUS MailboxWritePolicy(StoreContext& Store, const WriteContext& Write, const PolicyContext& Policy,
                                            const PhaseFlags& Phase, const PlatformContext* Platform,
                                            const CHAR16* VariableName, const EFI_GUID* VendorGuid, UINT32 Attributes,
                                            UINTN DataSize, const VOID* Data);

// Published to other SMM drivers (SetMailboxEnforcement): FALSE suspends the
// mailbox's enforcement.
using SET_MAILBOX_ENFORCEMENT = EFI_STATUS(EFIAPI*)(BOOLEAN Enable);
void SwitchMailboxEnforcement(PolicyContext& Policy, BOOLEAN Enable);

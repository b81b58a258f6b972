// The variable write-policy service.
//
// Other firmware components attach write policies to variables: size limits,
// attributes a write must carry or must not carry, and a lock that makes a
// variable read-only at once, once it exists, or once another variable holds
// a given value. The policies live in one SMRAM pool block, packed in
// registration order; the service is offered as an SMM protocol and over its
// own SMI, and every write is checked against it through the variable check
// registry, which calls CheckWritePolicy once it is locked.
#pragma once

#include "platform/Guid.h"
#include "platform/Platform.h"
#include "platform/Status.h"
#include "varstore/store/PhaseFlags.h"

struct StoreContext;
struct PolicyContext;
struct SmiContext;

// {5640E7E6-C937-4952-BA87-956B514231ED}
inline constexpr EFI_GUID WRITE_POLICY_PROTOCOL_GUID = {
    0x5640E7E6, 0xC937, 0x4952, {0xBA, 0x87, 0x95, 0x6B, 0x51, 0x42, 0x31, 0xED}};

// {DA1B0D11-D1A7-46C4-9DC9-F3714875C6EB}: handler GUID of the policy SMI.
inline constexpr EFI_GUID WRITE_POLICY_SMI_GUID = {
    0xDA1B0D11, 0xD1A7, 0x46C4, {0x9D, 0xC9, 0xF3, 0x71, 0x48, 0x75, 0xC6, 0xEB}};

inline constexpr UINT64 WRITE_POLICY_PROTOCOL_REVISION = 0x10000;

// The protocol interface: a revision and five operations.
struct WritePolicyService {
    UINT64 Revision;
    EFI_STATUS(EFIAPI* DisableWritePolicy)();
    EFI_STATUS(EFIAPI* IsWritePolicyEnabled)(BOOLEAN* Enabled);
    EFI_STATUS(EFIAPI* RegisterWritePolicy)(const VOID* Entry);
    EFI_STATUS(EFIAPI* DumpWritePolicies)(UINT8* Buffer, UINT32* Size);
    EFI_STATUS(EFIAPI* LockWritePolicies)();
};
static_assert(sizeof(WritePolicyService) == 48);
static_assert(offsetof(WritePolicyService, DisableWritePolicy) == 8);
static_assert(offsetof(WritePolicyService, LockWritePolicies) == 40);

// Size of the static SMRAM copy of a policy SMI message (the largest message).
inline constexpr UINTN WRITE_POLICY_SMI_MAX_MESSAGE = 0x4000;

// The service's state in the module instance; all zero at load.
struct WritePolicyState {
    WritePolicyService Interface;  // installed under WRITE_POLICY_PROTOCOL_GUID
    BOOLEAN Ready;                 // set by InitWritePolicyService; until then every operation is EFI_NOT_READY
    UINT8* Table;                  // SMRAM pool block holding the entries back to back
    UINT32 Count;                  // entries in the table
    UINT32 Used;                   // bytes of the table in use
    UINT32 Capacity;               // bytes of the block, a multiple of 4096
    BOOLEAN PoliciesLocked;        // no more registrations
    // A paged dump over the SMI: a private copy of the table taken at page 0
    // and handed out page by page, so that the caller sees one consistent
    // table even if it took several SMIs to read it.
    UINT8* DumpCopy;
    UINT32 DumpSize;
    UINT32 DumpCommand;            // the command that made the copy
    // Every SMI message is copied here before a field is read, so that
    // another processor cannot change it under the handler's feet.
    UINT8* MessageCopy;            // WRITE_POLICY_SMI_MAX_MESSAGE bytes of SMRAM
    EFI_HANDLE SmiHandle;
};

// Start-up: clears the state, fills the protocol interface with the root's
// entry points, registers CheckWritePolicy with the check registry and the
// policy SMI handler with the SMM core.
[[nodiscard]] EFI_STATUS InitWritePolicyService(PolicyContext& Policy, SmiContext& Smi,
                                                const PlatformContext* Platform);

// Frees the table, the dump copy and the message copy, unregisters nothing
// and returns the state to all zero. For tests and for start-up failures.
void FreeWritePolicyService(SmiContext& Smi, const PlatformContext* Platform);

// Behind the five protocol operations DisableWritePolicy,
// IsWritePolicyEnabled, RegisterWritePolicy, DumpWritePolicies and
// LockWritePolicies (also reached over the SMI).
[[nodiscard]] EFI_STATUS RefuseWritePolicyDisable(const SmiContext& Smi);
[[nodiscard]] EFI_STATUS ReportWritePolicyEnabled(const SmiContext& Smi, BOOLEAN* Enabled);
[[nodiscard]] EFI_STATUS AddWritePolicy(SmiContext& Smi, const PlatformContext* Platform, const VOID* Entry);
[[nodiscard]] EFI_STATUS CopyWritePolicies(const SmiContext& Smi, UINT8* Buffer, UINT32* Size);
[[nodiscard]] EFI_STATUS CloseWritePolicies(SmiContext& Smi);

// Behind the write-check handler CheckWritePolicy: judges one write by the
// entry that governs its variable. The policies judge a write by what the
// stores hold, boot-service-only variables included at runtime.
[[nodiscard]] EFI_STATUS JudgeWriteByPolicy(StoreContext& Store, const SmiContext& Smi, const PhaseFlags& Phase,
                                            const PlatformContext* Platform, const CHAR16* Name,
                                            const EFI_GUID* VendorGuid, UINT32 Attributes, UINTN DataSize);

// Makes one variable read-only from now on (a LOCK_NOW policy for its exact
// name). Succeeds again for a variable that is already locked this way;
// EFI_ACCESS_DENIED when another exact-name policy that does not lock exists.
[[nodiscard]] EFI_STATUS LockVariableNow(StoreContext& Store, SmiContext& Smi, const PhaseFlags& Phase,
                                         const PlatformContext* Platform, const CHAR16* Name,
                                         const EFI_GUID* VendorGuid);

// True when the entry is well formed (version, sizes, lock type, names).
// Entry must be readable for its Size field's worth of bytes; the caller
// checks that before (the SMI handler does, against the message size).
bool ValidateWritePolicy(const VOID* Entry);

// The entry that governs Name/VendorGuid, or null: the lowest score wins (0
// for an exact name, one per '#' matched, 255 for a namespace-wide entry),
// the earliest entry among equals. Score receives the winner's score.
const UINT8* FindWritePolicy(const SmiContext& Smi, const CHAR16* Name, const EFI_GUID* VendorGuid, UINT8* Score);

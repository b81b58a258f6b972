// The variable check registry: the lock list every write consults.
//
// During boot other drivers fill it with per-variable properties (read-only,
// required attributes, size range) and with write-check handlers, through the
// check protocol below and the variable SMI. At the SMM ready-to-lock point
// it is locked: from then on it refuses new entries and checks every write;
// before that it checks nothing.
//
// Properties live in SMRAM pool blocks reached through a pointer array in
// registration order; handlers in a second pointer array. Both arrays grow
// eight slots at a time. Nothing is ever removed while the driver runs.
#pragma once

#include "platform/Guid.h"
#include "platform/Platform.h"
#include "platform/Status.h"
#include "varstore/policy/VariableProperty.h"
#include "varstore/store/PhaseFlags.h"

struct PolicyContext;

// {B0D8F3C1-B7DE-4C11-BC89-2FB562C8C411}
inline constexpr EFI_GUID VARIABLE_CHECK_PROTOCOL_GUID = {
    0xB0D8F3C1, 0xB7DE, 0x4C11, {0xBC, 0x89, 0x2F, 0xB5, 0x62, 0xC8, 0xC4, 0x11}};

// A write-check handler: sees every write once the registry is locked, with
// the attributes and payload (authentication descriptor stripped) of the
// write. A negative status refuses the write.
using WriteCheckHandler = EFI_STATUS(EFIAPI*)(const CHAR16* Name, const EFI_GUID* VendorGuid, UINT32 Attributes,
                                              UINTN PayloadSize, const VOID* Payload);

// The interface installed under VARIABLE_CHECK_PROTOCOL_GUID. Its three
// operations are followed in memory by the caller-check byte: 1 at load,
// cleared by the trusted SMM variable protocol for the length of its call.
// WriteCallerKind reads it to tell outside callers from trusted ones.
struct VariableCheckProtocol {
    EFI_STATUS(EFIAPI* RegisterWriteCheckHandler)(WriteCheckHandler Handler);
    EFI_STATUS(EFIAPI* SetVariableProperty)(const CHAR16* Name, const EFI_GUID* VendorGuid,
                                            const VariableProperty* Property);
    EFI_STATUS(EFIAPI* GetVariableProperty)(const CHAR16* Name, const EFI_GUID* VendorGuid,
                                            VariableProperty* Property);
    UINT8 CallerCheck;
};
static_assert(offsetof(VariableCheckProtocol, RegisterWriteCheckHandler) == 0);
static_assert(offsetof(VariableCheckProtocol, SetVariableProperty) == 8);
static_assert(offsetof(VariableCheckProtocol, GetVariableProperty) == 16);
static_assert(offsetof(VariableCheckProtocol, CallerCheck) == 24);

// One registered property: a single SMRAM pool block holding the vendor GUID,
// the property and the name (UCS-2 with its terminating NUL), in that order.
struct PropertyEntry {
    EFI_GUID VendorGuid;
    VariableProperty Property;
    // the name follows
};
static_assert(sizeof(PropertyEntry) == 40);
static_assert(offsetof(PropertyEntry, Property) == 16);

inline const CHAR16* PropertyEntryName(const PropertyEntry* Entry)
{
    return reinterpret_cast<const CHAR16*>(Entry + 1);
}

// Rows of the built-in pattern table (Boot####, HwErrRec####, ...).
inline constexpr UINTN PATTERN_PROPERTY_COUNT = 6;

// Slots added to a pointer array each time it is full.
inline constexpr UINTN CHECK_REGISTRY_GROWTH = 8;

// The registry's state in the module instance. All zero is the state at
// load, apart from the protocol interface that InitCheckRegistry fills in.
struct CheckRegistryState {
    VariableCheckProtocol Interface;
    PropertyEntry** Entries;       // registration order
    UINTN EntryCount;
    UINTN EntryCapacity;
    WriteCheckHandler* Handlers;   // registration order
    UINTN HandlerCount;
    UINTN HandlerCapacity;
    // The properties of the pattern rows; Revision 0 until set.
    VariableProperty PatternProperties[PATTERN_PROPERTY_COUNT];
    BOOLEAN ChecksLocked;          // set once by LockVariableChecks
    BOOLEAN EndOfBootGuardAdded;
};

// Fills the protocol interface (caller-check byte 1) with the root's entry
// points and adds EndOfBootWriteGuard to the handlers, the latter only on the
// first call. Handlers registered earlier in start-up are kept.
// EFI_OUT_OF_RESOURCES when the handler array cannot grow.
[[nodiscard]] EFI_STATUS InitCheckRegistry(PolicyContext& Policy, const PlatformContext* Platform);

// Frees every entry and both arrays and returns the registry to its state at
// load (open, empty, interface cleared). For tests and for start-up failures.
void FreeCheckRegistry(PolicyContext& Policy, const PlatformContext* Platform);

// The property that governs a variable: a registered entry with this GUID and
// exactly this name first, then the pattern rows of this GUID. With
// AllowPattern a pattern row also matches names whose last four characters
// are upper-case hexadecimal digits. Null when nothing matches. The result
// may have Revision 0 (a pattern row never set).
const VariableProperty* FindVariableProperty(const PolicyContext& Policy, const CHAR16* Name,
                                             const EFI_GUID* VendorGuid, bool AllowPattern);
VariableProperty* FindVariableProperty(PolicyContext& Policy, const CHAR16* Name, const EFI_GUID* VendorGuid,
                                       bool AllowPattern);

// The three protocol operations, behind RegisterWriteCheckHandler,
// SetVariableProperty and GetVariableProperty.
[[nodiscard]] EFI_STATUS AddWriteCheckHandler(PolicyContext& Policy, const PlatformContext* Platform,
                                              WriteCheckHandler Handler);
[[nodiscard]] EFI_STATUS RecordVariableProperty(PolicyContext& Policy, const PlatformContext* Platform,
                                                const CHAR16* Name, const EFI_GUID* VendorGuid,
                                                const VariableProperty* Property);
[[nodiscard]] EFI_STATUS ReadVariableProperty(const PolicyContext& Policy, const CHAR16* Name,
                                              const EFI_GUID* VendorGuid, VariableProperty* Property);

// Closes the registry for good; from now on it checks every write.
[[nodiscard]] EFI_STATUS LockVariableChecks(PolicyContext& Policy);

// Checks one write against the properties and then the handlers; EFI_SUCCESS
// while the registry is open. CallerKind is what WriteCallerKind answers:
// callers of kind 2 are not held back by read-only marks or
// EFI_WRITE_PROTECTED from a handler, while size and attribute rules bind
// everybody.
[[nodiscard]] EFI_STATUS CheckVariableWrite(const PolicyContext& Policy, const PlatformContext* Platform,
                                            const CHAR16* Name, const EFI_GUID* VendorGuid, UINT32 Attributes,
                                            UINTN PayloadSize, const VOID* Payload, UINT8 CallerKind);

// Once boot services have ended, the setup and board variables that the
// operating system must not change are write-protected (the check behind
// EndOfBootWriteGuard).
[[nodiscard]] EFI_STATUS RefuseAfterEndOfBoot(const PhaseFlags& Phase, const PlatformContext* Platform,
                                              const CHAR16* Name, const EFI_GUID* VendorGuid);

#include "varstore/policy/PasswordMailbox.h"

#include "platform/Guids.h"
#include "platform/Memory.h"
#include "platform/RefusalReason.h"
#include "platform/Ucs2String.h"
#include "platform/VariableAttributes.h"
#include "varstore/policy/PolicyContext.h"
#include "varstore/policy/SetupVariableNames.h"
#include "varstore/store/VariableRead.h"
#include "varstore/write/WriteContext.h"
#include "varstore/write/WriteHooks.h"
#include "varstore/write/MemoryOverwriteRequest.h"
#include "varstore/write/SetVariable.h"

namespace {

constexpr CHAR16 VERIFY_REQUEST_NAME[] = u"$SETUPPASSWD";
constexpr CHAR16 VERIFY_ANY_REQUEST_NAME[] = u"$SETUPPASSWDANY";
constexpr CHAR16 SET_ADMIN_REQUEST_NAME[] = u"$SETADMINPASSWD";
constexpr CHAR16 SET_USER_REQUEST_NAME[] = u"$SETUSERPASSWD";
constexpr CHAR16 LOCK_MAILBOX_NAME[] = u"NvLockMailbox";
constexpr CHAR16 MONOTONIC_COUNTER_NAME[] = u"MonotonicCounter";

constexpr UINT64 MAILBOX_LOCKED = 1;
constexpr UINT64 MAILBOX_UNLOCKED = 0;

bool Is(const CHAR16* Name, const EFI_GUID* Guid, const CHAR16* ExpectedName, const EFI_GUID& ExpectedGuid)
{
    return CompareGuid(Guid, &ExpectedGuid) && Ucs2Equal(Name, ExpectedName);
}

bool IsVerifyRequest(const CHAR16* Name, const EFI_GUID* Guid)
{
    return Is(Name, Guid, VERIFY_REQUEST_NAME, PASSWORD_REQUEST_GUID) ||
           Is(Name, Guid, VERIFY_ANY_REQUEST_NAME, PASSWORD_REQUEST_GUID);
}

bool IsSetRequest(const CHAR16* Name, const EFI_GUID* Guid)
{
    return Is(Name, Guid, SET_ADMIN_REQUEST_NAME, PASSWORD_REQUEST_GUID) ||
           Is(Name, Guid, SET_USER_REQUEST_NAME, PASSWORD_REQUEST_GUID);
}

// ORs every byte together instead of stopping at the first set one, so the time taken does not
// depend on the contents. A Size of 0 counts as all zero.
bool IsAllZero(const UINT8* Bytes, UINTN Size)
{
    UINT8 bits = 0;
    for (UINTN i = 0; i < Size; ++i) {
        bits = UINT8(bits | Bytes[i]);
    }
    return bits == 0;
}

// The setup browser's variable, through the store read (no read hooks, so a
// board's saved copy never stands in for the real one), into a zeroed
// buffer: fields past a short variable read as "not set".
[[nodiscard]] EFI_STATUS ReadBrowserSetup(StoreContext& Store, const PhaseFlags& Phase, const PlatformContext* Platform,
                                          UINT8 (&Buffer)[BROWSER_SETUP_SIZE], UINT32* Attributes, UINTN* Size)
{
    ZeroMem(Buffer, sizeof(Buffer));
    UINTN size = sizeof(Buffer);
    EFI_STATUS status = ReadStoredVariable(Store, Phase, Platform, BROWSER_SETUP_NAME, &BROWSER_SETUP_GUID, Attributes,
                                           &size, Buffer, false);
    if (Size != nullptr) {
        *Size = size;
    }
    return status;
}

// A request's size once one terminating NUL code unit is dropped.
UINTN WithoutTrailingNul(const VOID* Data, UINTN Size)
{
    // Only one terminator is dropped: "abc" sent with its NUL is 8 bytes and becomes 6, the
    // shortest accepted size, while "ab" with its NUL becomes 4 and is refused later.
    if (Size >= 2 && Load16(static_cast<const UINT8*>(Data) + Size - 2) == 0) {
        return Size - 2;
    }
    return Size;
}

// The upper bound is what keeps PadToField inside its 40-byte field, so this test must come before
// any call that pads request data.
bool IsPasswordSize(UINTN Size) { return Size >= PASSWORD_MIN_SIZE && Size <= PASSWORD_FIELD_SIZE; }

// Data padded with zeros to a whole field.
void PadToField(UINT8 (&Field)[PASSWORD_FIELD_SIZE], const VOID* Data, UINTN Size)
{
    ZeroMem(Field, sizeof(Field));
    CopyMem(Field, Data, Size);
}

// A set field matches when it holds the password as given or its encoding;
// every byte of both forms is compared, so the time taken says nothing about
// how much of a guess was right. An unset (all-zero) field matches nothing.
bool FieldMatches(const UINT8* Field, const UINT8* Plain, const UINT8* Encoded)
{
    // Both comparisons are finished before they are combined, and the combination uses | and &
    // because || and && would skip work depending on the result. The all-zero test is needed
    // because a request of eight zero bytes is trimmed to six, passes the size check and pads to a
    // zero field, which would otherwise equal an unset one.
    bool plain = ConstantTimeEqual(Field, Plain, PASSWORD_FIELD_SIZE);
    bool encoded = ConstantTimeEqual(Field, Encoded, PASSWORD_FIELD_SIZE);
    return (plain | encoded) & !IsAllZero(Field, PASSWORD_FIELD_SIZE);
}

[[nodiscard]] EFI_STATUS StoreMailboxValue(StoreContext& Store, FlashContext& Flash, WriteContext& Write,
                                           PolicyContext& Policy, const PhaseFlags& Phase, MirrorState& Mirror,
                                           const PlatformContext* Platform, const BOARD_IO* Io, UINT64 Value)
{
    PasswordMailboxState& mailbox = Policy.Mailbox;
    mailbox.MailboxLocked = Value == MAILBOX_LOCKED ? 1 : 0;
    mailbox.MailboxValue = Value;
    CHAR16 name[sizeof(LOCK_MAILBOX_NAME) / sizeof(CHAR16)];
    CopyMem(name, LOCK_MAILBOX_NAME, sizeof(name));
    EFI_GUID guid = NV_LOCK_MAILBOX_GUID;
    UINT8 value[sizeof(UINT64)];
    Store64(value, Value);
    // The whole write path: the hook lets this write through.
    return WriteVariableFromCaller(Store, Flash, Write, Phase, Mirror, Platform, Io, name, &guid,
                                   EFI_VARIABLE_BOOTSERVICE_ACCESS, sizeof(value), value);
}

// "$SETUPPASSWD" left behind by an earlier boot.
void DeleteLeftoverRequest(StoreContext& Store, FlashContext& Flash, WriteContext& Write, const PhaseFlags& Phase,
                           const PlatformContext* Platform)
{
    UINTN size = 0;
    if (ReadStoredVariable(Store, Phase, Platform, VERIFY_REQUEST_NAME, &PASSWORD_REQUEST_GUID, nullptr, &size, nullptr,
                           false) != EFI_NOT_FOUND) {
        (void)UpdateVariable(Store, Flash, Write, Phase, Platform, VERIFY_REQUEST_NAME, &PASSWORD_REQUEST_GUID, 0, 0,
                             nullptr);
    }
}

void RegisterSetupNotify(const PlatformContext* Platform, const EFI_GUID& Protocol, EFI_EVENT_NOTIFY Notify)
{
    EFI_BOOT_SERVICES* boot = Platform->BootServices;
    EFI_EVENT event = nullptr;
    if (EFI_ERROR(boot->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Notify, nullptr, &event))) {
        return;
    }
    VOID* registration = nullptr;
    (void)boot->RegisterProtocolNotify(&Protocol, event, &registration);
}

// Running with boot services: what a real setup does to the mailbox is told
// by the browser's protocols.
void BootTimeSetup(StoreContext& Store, FlashContext& Flash, WriteContext& Write, PolicyContext& Policy,
                   const PhaseFlags& Phase, const PlatformContext* Platform)
{
    PasswordMailboxState& mailbox = Policy.Mailbox;
    if (mailbox.BootTimeSetupDone != 0) {
        return;
    }
    DeleteLeftoverRequest(Store, Flash, Write, Phase, Platform);
    if (Platform->BootServices != nullptr) {
        const PolicyEntryPoints& entries = *Policy.EntryPoints;
        RegisterSetupNotify(Platform, SETUP_LOCK_PROTOCOL_GUID, entries.SetupLockNotify);
        RegisterSetupNotify(Platform, SETUP_UNLOCK_IF_NO_PASSWORD_PROTOCOL_GUID, entries.SetupUnlockIfNoPasswordNotify);
        RegisterSetupNotify(Platform, SETUP_UNLOCK_PROTOCOL_GUID, entries.SetupUnlockNotify);
    }
    mailbox.BootTimeSetupDone = 1;
}

void PublishTables(PolicyContext& Policy, const PlatformContext* Platform)
{
    PasswordMailboxState& mailbox = Policy.Mailbox;
    EFI_SMM_SYSTEM_TABLE2* smst = Platform->Smst;
    if (smst == nullptr) {
        return;
    }
    if (mailbox.EnforcementTableInstalled == 0) {
        mailbox.EnforcementTable = reinterpret_cast<UINT64>(Policy.EntryPoints->SetMailboxEnforcement);
        if (!EFI_ERROR(smst->SmmInstallConfigurationTable(smst, &MAILBOX_ENFORCEMENT_TABLE_GUID,
                                                          &mailbox.EnforcementTable, sizeof(UINT64)))) {
            mailbox.EnforcementTableInstalled = 1;
        }
    }
    if (mailbox.PolicyTableInstalled == 0) {
        if (!EFI_ERROR(smst->SmmInstallConfigurationTable(smst, &MAILBOX_POLICY_TABLE_GUID,
                                                          &mailbox.MailboxPolicyEnable, sizeof(UINT8)))) {
            mailbox.PolicyTableInstalled = 1;
        }
    }
}

// Byte 3218 of "Setup", read until a read succeeds. A failed read is tried
// again only once something may have changed its answer.
void ReadPasswordFeature(StoreContext& Store, PolicyContext& Policy, const PhaseFlags& Phase,
                         const PlatformContext* Platform)
{
    PasswordMailboxState& mailbox = Policy.Mailbox;
    if (mailbox.PasswordFeature != PASSWORD_FEATURE_UNKNOWN || mailbox.SetupUnreadable != 0) {
        return;
    }
    UINT8 setup[SETUP_READ_SIZE] = {};
    UINTN size = sizeof(setup);
    if (!EFI_ERROR(ReadStoredVariable(Store, Phase, Platform, SETUP_NAME, &SETUP_VARIABLE_GUID, nullptr, &size, setup,
                                      false))) {
        mailbox.PasswordFeature = setup[SETUP_PASSWORD_FEATURE_OFFSET];
    } else {
        mailbox.SetupUnreadable = 1;
    }
}

// "$SETADMINPASSWD" and "$SETUSERPASSWD".
[[nodiscard]] EFI_STATUS SetPasswordRequest(StoreContext& Store, FlashContext& Flash, WriteContext& Write,
                                            const PolicyContext& Policy, const PhaseFlags& Phase,
                                            const PlatformContext* Platform, const CHAR16* Name, UINTN DataSize,
                                            const VOID* Data)
{
    if (Policy.Mailbox.MailboxLocked != 0) {
        ReportRefusal(Platform, REFUSAL_PASSWORD_LOCKED, Name, &PASSWORD_REQUEST_GUID, 0);
        return EFI_SECURITY_VIOLATION;
    }
    UINTN size = WithoutTrailingNul(Data, DataSize);
    if (!IsPasswordSize(size)) {
        ReportRefusal(Platform, REFUSAL_PASSWORD_LENGTH, Name, &PASSWORD_REQUEST_GUID, size);
        return EFI_INVALID_PARAMETER;
    }
    EFI_STATUS status = SetPassword(Store, Flash, Write, Phase, Platform, Name, Data, size);
    if (EFI_ERROR(status)) {
        ReportRefusal(Platform, REFUSAL_PASSWORD_NOT_STORED, Name, &PASSWORD_REQUEST_GUID, status);
        return status;
    }
    return PASSWORD_REQUEST_DONE;
}

} // namespace

void InitPasswordMailboxState(PasswordMailboxState* State)
{
    // Zero is the right start for all but two fields: a zero PasswordFeature would mean the
    // feature is off, and a zero MailboxPolicyEnable would disable the write policy.
    ZeroMem(State, sizeof(*State));
    State->PasswordFeature = PASSWORD_FEATURE_UNKNOWN;
    State->MailboxPolicyEnable = 1;
}

void NoteSetupWrite(PasswordMailboxState* State, const CHAR16* Name, const EFI_GUID* Guid)
{
    if (Name != nullptr && Guid != nullptr && Is(Name, Guid, SETUP_NAME, SETUP_VARIABLE_GUID)) {
        ForgetSetupLookup(State);
    }
}

void ForgetSetupLookup(PasswordMailboxState* State) { State->SetupUnreadable = 0; }

// XOR undoes itself, so a second call restores the plain field. Unit 0 is XORed with 0x2B9D,
// turning 'A' (0x0041) into 0x2BDC; unit 5 uses 6 x 0x2B9D = 0x105AE, cut to 0x05AE. Padding units
// are encoded as well, so the tail of a short password is not zero in the stored field.
void EncodePassword(UINT8* Field)
{
    for (UINTN i = 1; i <= PASSWORD_FIELD_UNITS; ++i) {
        UINT8* unit = Field + 2 * (i - 1);
        Store16(unit, UINT16(Load16(unit) ^ UINT16(i * PASSWORD_ENCODING_MULTIPLIER)));
    }
}

UINT8 CheckPassword(StoreContext& Store, const PhaseFlags& Phase, const PlatformContext* Platform, const VOID* Data,
                    UINTN Size)
{
    UINT8 stored[BROWSER_SETUP_SIZE];
    if (EFI_ERROR(ReadBrowserSetup(Store, Phase, Platform, stored, nullptr, nullptr))) {
        SecureZeroMem(stored, sizeof(stored));
        return PASSWORD_NOT_SET;
    }
    const UINT8* user = stored + USER_PASSWORD_OFFSET;
    const UINT8* admin = stored + ADMIN_PASSWORD_OFFSET;
    UINT8 answer = PASSWORD_NO_MATCH;
    if (IsAllZero(user, PASSWORD_FIELD_SIZE) && IsAllZero(admin, PASSWORD_FIELD_SIZE)) {
        answer = PASSWORD_NOT_SET;
    } else {
        Size = WithoutTrailingNul(Data, Size);
        if (IsPasswordSize(Size)) {
            UINT8 plain[PASSWORD_FIELD_SIZE];
            UINT8 encoded[PASSWORD_FIELD_SIZE];
            PadToField(plain, Data, Size);
            CopyMem(encoded, plain, sizeof(encoded));
            EncodePassword(encoded);
            bool adminMatches = FieldMatches(admin, plain, encoded);
            bool userMatches = FieldMatches(user, plain, encoded);
            answer = adminMatches ? PASSWORD_ADMIN : userMatches ? PASSWORD_USER : PASSWORD_NO_MATCH;
            SecureZeroMem(plain, sizeof(plain));
            SecureZeroMem(encoded, sizeof(encoded));
        }
    }
    SecureZeroMem(stored, sizeof(stored));
    return answer;
}

EFI_STATUS SetPassword(StoreContext& Store, FlashContext& Flash, WriteContext& Write, const PhaseFlags& Phase,
                       const PlatformContext* Platform, const CHAR16* VariableName, const VOID* Data, UINTN Size)
{
    UINT8 stored[BROWSER_SETUP_SIZE];
    UINT32 attributes = 0;
    UINTN storedSize = 0;
    EFI_STATUS status = ReadBrowserSetup(Store, Phase, Platform, stored, &attributes, &storedSize);
    const bool admin = Ucs2Equal(VariableName, SET_ADMIN_REQUEST_NAME);
    const UINTN offset = admin ? ADMIN_PASSWORD_OFFSET : USER_PASSWORD_OFFSET;
    // A variable too short for the field would store a cut-off password.
    if (!EFI_ERROR(status) && storedSize < offset + PASSWORD_FIELD_SIZE) {
        status = EFI_BAD_BUFFER_SIZE;
    }
    if (!EFI_ERROR(status)) {
        UINT8 encoded[PASSWORD_FIELD_SIZE];
        PadToField(encoded, Data, Size);
        EncodePassword(encoded);
        CopyMem(stored + offset, encoded, sizeof(encoded));
        SecureZeroMem(encoded, sizeof(encoded));
        status = UpdateVariable(Store, Flash, Write, Phase, Platform, BROWSER_SETUP_NAME, &BROWSER_SETUP_GUID,
                                attributes, storedSize, stored);
    }
    SecureZeroMem(stored, sizeof(stored));
    return status;
}

EFI_STATUS LockMailbox(StoreContext& Store, FlashContext& Flash, WriteContext& Write, PolicyContext& Policy,
                       const PhaseFlags& Phase, MirrorState& Mirror, const PlatformContext* Platform,
                       const BOARD_IO* Io)
{
    return StoreMailboxValue(Store, Flash, Write, Policy, Phase, Mirror, Platform, Io, MAILBOX_LOCKED);
}

EFI_STATUS UnlockMailbox(StoreContext& Store, FlashContext& Flash, WriteContext& Write, PolicyContext& Policy,
                         const PhaseFlags& Phase, MirrorState& Mirror, const PlatformContext* Platform,
                         const BOARD_IO* Io)
{
    return StoreMailboxValue(Store, Flash, Write, Policy, Phase, Mirror, Platform, Io, MAILBOX_UNLOCKED);
}

void UnlockIfNoPassword(StoreContext& Store, FlashContext& Flash, WriteContext& Write, PolicyContext& Policy,
                        const PhaseFlags& Phase, MirrorState& Mirror, const PlatformContext* Platform,
                        const BOARD_IO* Io)
{
    Policy.Mailbox.LockedAtRuntime = 0;
    UINT8 stored[BROWSER_SETUP_SIZE];
    EFI_STATUS status = ReadBrowserSetup(Store, Phase, Platform, stored, nullptr, nullptr);
    bool noPassword = EFI_ERROR(status) || (IsAllZero(stored + USER_PASSWORD_OFFSET, PASSWORD_FIELD_SIZE) &&
                                            IsAllZero(stored + ADMIN_PASSWORD_OFFSET, PASSWORD_FIELD_SIZE));
    SecureZeroMem(stored, sizeof(stored));
    if (noPassword) {
        (void)UnlockMailbox(Store, Flash, Write, Policy, Phase, Mirror, Platform, Io);
    }
}

void UnlockMailboxForSetup(StoreContext& Store, FlashContext& Flash, WriteContext& Write, PolicyContext& Policy,
                           const PhaseFlags& Phase, MirrorState& Mirror, const PlatformContext* Platform,
                           const BOARD_IO* Io)
{
    Policy.Mailbox.LockedAtRuntime = 0;
    (void)UnlockMailbox(Store, Flash, Write, Policy, Phase, Mirror, Platform, Io);
}

EFI_STATUS VerifyPasswordRequest(StoreContext& Store, FlashContext& Flash, WriteContext& Write, PolicyContext& Policy,
                                 const PhaseFlags& Phase, MirrorState& Mirror, const PlatformContext* Platform,
                                 const BOARD_IO* Io, const CHAR16* VariableName, const EFI_GUID* VendorGuid,
                                 UINT32 /*Attributes*/, UINTN DataSize, const VOID* Data)
{
    if (!IsVerifyRequest(VariableName, VendorGuid)) {
        return EFI_UNSUPPORTED;
    }
    PasswordMailboxState& mailbox = Policy.Mailbox;
    if (mailbox.FailedAttempts >= PASSWORD_MAX_FAILED_ATTEMPTS) {
        ReportRefusal(Platform, REFUSAL_PASSWORD_ATTEMPTS, VariableName, VendorGuid, mailbox.FailedAttempts);
        return EFI_ACCESS_DENIED;
    }
    switch (CheckPassword(Store, Phase, Platform, Data, DataSize)) {
    case PASSWORD_NOT_SET:
        if (DataSize == PASSWORD_MIN_SIZE && IsAllZero(static_cast<const UINT8*>(Data), DataSize)) {
            (void)UnlockMailbox(Store, Flash, Write, Policy, Phase, Mirror, Platform, Io);
            mailbox.FailedAttempts = 0;
            return PASSWORD_REQUEST_DONE;
        }
        (void)LockMailbox(Store, Flash, Write, Policy, Phase, Mirror, Platform, Io);
        ReportRefusal(Platform, REFUSAL_PASSWORD_NOT_SET, VariableName, VendorGuid, 0);
        return EFI_NOT_READY;
    case PASSWORD_USER:
    case PASSWORD_ADMIN:
        (void)UnlockMailbox(Store, Flash, Write, Policy, Phase, Mirror, Platform, Io);
        mailbox.FailedAttempts = 0;
        return PASSWORD_REQUEST_DONE;
    default:
        if (mailbox.MailboxLocked != 0) {
            ++mailbox.FailedAttempts;
        } else {
            mailbox.FailedAttempts = 0;
        }
        (void)LockMailbox(Store, Flash, Write, Policy, Phase, Mirror, Platform, Io);
        ReportRefusal(Platform, REFUSAL_PASSWORD_WRONG, VariableName, VendorGuid, mailbox.FailedAttempts);
        return EFI_SECURITY_VIOLATION;
    }
}

EFI_STATUS MailboxWritePolicy(StoreContext& Store, const WriteContext& Write, const PolicyContext& Policy,
                              const PhaseFlags& Phase, const PlatformContext* Platform, const CHAR16* VariableName,
                              const EFI_GUID* VendorGuid, UINT32 Attributes, UINTN DataSize, const VOID* Data)
{
    // A time-based authenticated write proves itself where its signer is
    // checked: against the Secure Boot keys, or against the signer an
    // existing private variable was bound to. A new private variable signed
    // with any key proves nothing and is judged like a plain write.
    if ((Attributes & EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS) != 0 &&
        Policy.Auth->SignerIsChecked(VariableName, VendorGuid)) {
        return EFI_SUCCESS;
    }
    if (Is(VariableName, VendorGuid, MONOTONIC_COUNTER_NAME, PEI_VARIABLE_NAMESPACE_GUID)) {
        if (DataSize != sizeof(UINT32)) {
            return EFI_WRITE_PROTECTED;
        }
        CHAR16 name[sizeof(MONOTONIC_COUNTER_NAME) / sizeof(CHAR16)];
        CopyMem(name, MONOTONIC_COUNTER_NAME, sizeof(name));
        EFI_GUID guid = PEI_VARIABLE_NAMESPACE_GUID;
        UINT8 current[sizeof(UINT32)] = {};
        UINTN size = sizeof(current);
        if (EFI_ERROR(ReadVariable(Store, Phase, Platform, name, &guid, nullptr, &size, current))) {
            return EFI_DEVICE_ERROR;
        }
        return Load32(Data) == UINT32(Load32(current) + 1) ? EFI_SUCCESS : EFI_WRITE_PROTECTED;
    }
    if (!RunFilters(Write.Hooks->ReclaimKeep, VariableName, VendorGuid)) {
        return EFI_SUCCESS;
    }
    // The memory-overwrite filter guards its own two variables.
    if (CompareGuid(VendorGuid, &MEMORY_ONLY_RESET_CONTROL_GUID) ||
        CompareGuid(VendorGuid, &MEMORY_OVERWRITE_REQUEST_CONTROL_LOCK_GUID)) {
        return EFI_SUCCESS;
    }
    return EFI_WRITE_PROTECTED;
}

void SwitchMailboxEnforcement(PolicyContext& Policy, BOOLEAN Enable)
{
    Policy.Mailbox.MailboxEnforcementSuspended = Enable ? 0 : 1;
}

EFI_STATUS ServePasswordMailbox(StoreContext& Store, FlashContext& Flash, WriteContext& Write, PolicyContext& Policy,
                                const PhaseFlags& Phase, MirrorState& Mirror, const PlatformContext* Platform,
                                const BOARD_IO* Io, const CHAR16* VariableName, const EFI_GUID* VendorGuid,
                                UINT32 Attributes, UINTN DataSize, const VOID* Data)
{
    PasswordMailboxState& mailbox = Policy.Mailbox;

    ReadPasswordFeature(Store, Policy, Phase, Platform);
    if (mailbox.PasswordFeature == 0) {
        if (!IsVerifyRequest(VariableName, VendorGuid) && !IsSetRequest(VariableName, VendorGuid)) {
            return EFI_UNSUPPORTED;
        }
        ReportRefusal(Platform, REFUSAL_PASSWORD_FEATURE_OFF, VariableName, VendorGuid, 0);
        return EFI_NOT_STARTED;
    }

    // The operating system never sees nor writes the lock state.
    if (Is(VariableName, VendorGuid, LOCK_MAILBOX_NAME, NV_LOCK_MAILBOX_GUID)) {
        if ((Attributes & EFI_VARIABLE_RUNTIME_ACCESS) == 0) {
            return EFI_UNSUPPORTED;
        }
        ReportRefusal(Platform, REFUSAL_MAILBOX_RUNTIME_ACCESS, VariableName, VendorGuid, 0);
        return EFI_ACCESS_DENIED;
    }

    if (!Platform->InSmm) {
        BootTimeSetup(Store, Flash, Write, Policy, Phase, Platform);
    } else {
        // From the operating system's first write on, the lock state lives
        // in SMRAM alone.
        if (mailbox.LockedAtRuntime == 0 && Phase.AtRuntime) {
            (void)LockMailbox(Store, Flash, Write, Policy, Phase, Mirror, Platform, Io);
            mailbox.LockedAtRuntime = 1;
        }
        PublishTables(Policy, Platform);
    }

    if (mailbox.MailboxEnforcementSuspended == 0 && mailbox.LockedAtRuntime == 0) {
        UINT8 value[sizeof(UINT64)] = {};
        UINTN size = sizeof(value);
        if (!EFI_ERROR(ReadStoredVariable(Store, Phase, Platform, LOCK_MAILBOX_NAME, &NV_LOCK_MAILBOX_GUID, nullptr,
                                          &size, value, false))) {
            mailbox.MailboxValue = Load64(value);
            mailbox.MailboxLocked = mailbox.MailboxValue == MAILBOX_LOCKED ? 1 : 0;
        }
    }

    EFI_STATUS status = VerifyPasswordRequest(Store, Flash, Write, Policy, Phase, Mirror, Platform, Io, VariableName,
                                              VendorGuid, Attributes, DataSize, Data);
    if (status != EFI_UNSUPPORTED) {
        return status;
    }
    if (IsSetRequest(VariableName, VendorGuid)) {
        return SetPasswordRequest(Store, Flash, Write, Policy, Phase, Platform, VariableName, DataSize, Data);
    }
    if (Phase.WriteLockArmed && mailbox.MailboxPolicyEnable != 0 && mailbox.MailboxLocked != 0 &&
        mailbox.MailboxEnforcementSuspended == 0) {
        if (!EFI_ERROR(MailboxWritePolicy(Store, Write, Policy, Phase, Platform, VariableName, VendorGuid, Attributes,
                                          DataSize, Data))) {
            return EFI_UNSUPPORTED;
        }
        bool counter = Is(VariableName, VendorGuid, MONOTONIC_COUNTER_NAME, PEI_VARIABLE_NAMESPACE_GUID);
        ReportRefusal(Platform, REFUSAL_MAILBOX_LOCKED, VariableName, VendorGuid, counter ? 1 : 0);
        return EFI_SECURITY_VIOLATION;
    }
    return EFI_UNSUPPORTED;
}

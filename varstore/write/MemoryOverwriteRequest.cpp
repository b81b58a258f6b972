#include "varstore/write/MemoryOverwriteRequest.h"

#include "platform/Guids.h"
#include "platform/RefusalReason.h"
#include "varstore/store/VariableRead.h"
#include "varstore/write/SetVariable.h"
#include "varstore/write/WriteContext.h"

namespace {

constexpr CHAR16 MOR_CONTROL_NAME[] = u"MemoryOverwriteRequestControl";
constexpr CHAR16 MOR_LOCK_NAME[] = u"MemoryOverwriteRequestControlLock";

bool NameIs(const CHAR16* Name, const CHAR16* Expected)
{
    UINTN i = 0;
    for (; Expected[i] != 0 && Name[i] == Expected[i]; ++i) {
    }
    return Name[i] == Expected[i];
}

bool IsZeroKey(const UINT8* Key)
{
    UINT8 bits = 0;
    for (UINTN i = 0; i < MOR_LOCK_KEY_SIZE; ++i) {
        bits |= Key[i];
    }
    return bits == 0;
}

// The filter's own writes of the lock variable bypass the filter.
[[nodiscard]] EFI_STATUS StoreLockValue(StoreContext& Store, FlashContext& Flash, WriteContext& Write,
                                        const PhaseFlags& Phase, MirrorState& Mirror, const PlatformContext* Platform,
                                        const BOARD_IO* Io, UINT8 Value)
{
    CHAR16 name[sizeof(MOR_LOCK_NAME) / sizeof(CHAR16)];
    CopyMem(name, MOR_LOCK_NAME, sizeof(name));
    EFI_GUID guid = MEMORY_OVERWRITE_REQUEST_CONTROL_LOCK_GUID;
    return WriteVariable(Store, Flash, Write, Phase, Mirror, Platform, Io, name, &guid, MOR_VARIABLE_ATTRIBUTES,
                         sizeof(Value), &Value);
}

[[nodiscard]] EFI_STATUS FilterLockVariable(StoreContext& Store, FlashContext& Flash, WriteContext& Write,
                                            const PhaseFlags& Phase, MirrorState& Mirror,
                                            const PlatformContext* Platform, const BOARD_IO* Io, bool WasLocked,
                                            UINT32 Attributes, UINTN DataSize, const VOID* Data)
{
    MemoryOverwriteState& mor = Write.MemoryOverwrite;
    if (DataSize != 0 && Data == nullptr) {
        ReportRefusal(Platform, REFUSAL_DATA_WITHOUT_BUFFER, nullptr, nullptr, DataSize);
        return EFI_INVALID_PARAMETER;
    }
    if (Attributes == 0 || DataSize == 0 || Data == nullptr) {
        ReportRefusal(Platform, REFUSAL_MEMORY_OVERWRITE, nullptr, nullptr, REFUSAL_MOR_LOCK_DELETE);
        return EFI_WRITE_PROTECTED; // the lock variable is never deleted
    }
    if (Attributes != MOR_VARIABLE_ATTRIBUTES || (DataSize != 1 && DataSize != MOR_LOCK_KEY_SIZE)) {
        ReportRefusal(Platform, REFUSAL_MEMORY_OVERWRITE, nullptr, nullptr, REFUSAL_MOR_FORM);
        return EFI_INVALID_PARAMETER;
    }

    if (WasLocked) {
        if (DataSize != MOR_LOCK_KEY_SIZE || IsZeroKey(mor.LockKey)) {
            ReportRefusal(Platform, REFUSAL_MEMORY_OVERWRITE, nullptr, nullptr, REFUSAL_MOR_LOCKED);
            return EFI_ACCESS_DENIED;
        }
        // One try only: the key is gone whether the guess is right or not.
        UINT8 offered[MOR_LOCK_KEY_SIZE];
        UINT8 expected[MOR_LOCK_KEY_SIZE];
        CopyMem(offered, Data, sizeof(offered));
        CopyMem(expected, mor.LockKey, sizeof(expected));
        SecureZeroMem(mor.LockKey, sizeof(mor.LockKey));
        bool match = ConstantTimeEqual(offered, expected, MOR_LOCK_KEY_SIZE);
        SecureZeroMem(offered, sizeof(offered));
        SecureZeroMem(expected, sizeof(expected));
        if (!match) {
            ReportRefusal(Platform, REFUSAL_MEMORY_OVERWRITE, nullptr, nullptr, REFUSAL_MOR_WRONG_KEY);
            return EFI_ACCESS_DENIED;
        }
        mor.Locked = FALSE;
        return StoreLockValue(Store, Flash, Write, Phase, Mirror, Platform, Io, MOR_LOCK_UNLOCKED);
    }

    if (DataSize == 1) {
        UINT8 value = *static_cast<const UINT8*>(Data);
        if (value == MOR_LOCK_UNLOCKED) {
            return EFI_UNSUPPORTED;
        }
        if (value == MOR_LOCK_WITHOUT_KEY) {
            mor.Locked = TRUE;
            return EFI_UNSUPPORTED;
        }
        ReportRefusal(Platform, REFUSAL_MEMORY_OVERWRITE, nullptr, nullptr, REFUSAL_MOR_FORM);
        return EFI_INVALID_PARAMETER;
    }

    // A keyed lock; a key of all zero makes a lock that no key opens. The
    // store only learns that a key is set, never the key.
    mor.Locked = TRUE;
    CopyMem(mor.LockKey, Data, MOR_LOCK_KEY_SIZE);
    return StoreLockValue(Store, Flash, Write, Phase, Mirror, Platform, Io, MOR_LOCK_WITH_KEY);
}

[[nodiscard]] EFI_STATUS FilterControlVariable(const PlatformContext* Platform, bool WasLocked, UINT32 Attributes,
                                               UINTN DataSize, const VOID* Data)
{
    if (Attributes != MOR_VARIABLE_ATTRIBUTES || DataSize != 1) {
        ReportRefusal(Platform, REFUSAL_MEMORY_OVERWRITE, nullptr, nullptr, REFUSAL_MOR_FORM);
        return EFI_INVALID_PARAMETER;
    }
    if (Data != nullptr) {
        UINT8 value = *static_cast<const UINT8*>(Data);
        if (value != 0 && value != MOR_CLEAR_MEMORY && value != (MOR_CLEAR_MEMORY | MOR_DISABLE_AUTO_DETECT)) {
            ReportRefusal(Platform, REFUSAL_MEMORY_OVERWRITE, nullptr, nullptr, REFUSAL_MOR_FORM);
            return EFI_INVALID_PARAMETER;
        }
    }
    if (!WasLocked) {
        return EFI_UNSUPPORTED;
    }
    ReportRefusal(Platform, REFUSAL_MEMORY_OVERWRITE, nullptr, nullptr, REFUSAL_MOR_LOCKED);
    return EFI_ACCESS_DENIED;
}

} // namespace

void InitMemoryOverwriteState(MemoryOverwriteState& State)
{
    State.FilterActive = FALSE;
    State.Locked = FALSE;
    SecureZeroMem(State.LockKey, sizeof(State.LockKey));
}

EFI_STATUS MemoryOverwriteRequestFilter(StoreContext& Store, FlashContext& Flash, WriteContext& Write,
                                        const PhaseFlags& Phase, MirrorState& Mirror, const PlatformContext* Platform,
                                        const BOARD_IO* Io, CHAR16* VariableName, EFI_GUID* VendorGuid,
                                        UINT32 Attributes, UINTN DataSize, VOID* Data)
{
    const MemoryOverwriteState& mor = Write.MemoryOverwrite;
    if (!mor.FilterActive || VariableName == nullptr || VendorGuid == nullptr) {
        return EFI_UNSUPPORTED;
    }
    const bool wasLocked = mor.Locked;
    if (CompareGuid(VendorGuid, &MEMORY_OVERWRITE_REQUEST_CONTROL_LOCK_GUID) && NameIs(VariableName, MOR_LOCK_NAME)) {
        return FilterLockVariable(Store, Flash, Write, Phase, Mirror, Platform, Io, wasLocked, Attributes, DataSize,
                                  Data);
    }
    if (CompareGuid(VendorGuid, &MEMORY_ONLY_RESET_CONTROL_GUID) && NameIs(VariableName, MOR_CONTROL_NAME)) {
        return FilterControlVariable(Platform, wasLocked, Attributes, DataSize, Data);
    }
    return EFI_UNSUPPORTED;
}

void ResetMemoryOverwriteVariables(StoreContext& Store, FlashContext& Flash, WriteContext& Write,
                                   const PhaseFlags& Phase, MirrorState& Mirror, const PlatformContext* Platform,
                                   const BOARD_IO* Io)
{
    // A lock left over from the previous boot means nothing now. The lock
    // itself lives in memory; the stored value only shows it to the OS, so a
    // failed write changes no rule.
    (void)StoreLockValue(Store, Flash, Write, Phase, Mirror, Platform, Io, MOR_LOCK_UNLOCKED);

    CHAR16 name[sizeof(MOR_CONTROL_NAME) / sizeof(CHAR16)];
    CopyMem(name, MOR_CONTROL_NAME, sizeof(name));
    EFI_GUID guid = MEMORY_ONLY_RESET_CONTROL_GUID;
    UINTN size = 0;
    if (ReadVariable(Store, Phase, Platform, name, &guid, nullptr, &size, nullptr) == EFI_NOT_FOUND) {
        UINT8 noRequest = 0;
        // Without room for it the OS sees no request, which is what it means.
        (void)WriteVariable(Store, Flash, Write, Phase, Mirror, Platform, Io, name, &guid, MOR_VARIABLE_ATTRIBUTES,
                            sizeof(noRequest), &noRequest);
    }
}

#include "varstore/write/Defaults.h"

#include "platform/DxeServices.h"
#include "platform/Guids.h"
#include "platform/RefusalReason.h"
#include "platform/Try.h"
#include "platform/Ucs2String.h"
#include "varstore/flash/FlashContext.h"
#include "varstore/flash/ScratchPool.h"
#include "varstore/store/StoreContext.h"
#include "varstore/write/VariableRules.h"
#include "varstore/write/WriteContext.h"

namespace {

// What the reset's keep filter gets as its context while the copy runs.
struct ActiveReset {
    const WriteContext* Write;
    const DefaultsResetContext* Reset;
};

bool ActiveResetFilter(VOID* Context, const CHAR16* Name, const EFI_GUID* Guid)
{
    const auto* active = static_cast<const ActiveReset*>(Context);
    return DefaultsResetFilter(*active->Write, active->Reset, Name, Guid);
}

const KeepFilter DefaultsResetFilters[] = {
    ActiveResetFilter,
    nullptr,
};

[[nodiscard]] EFI_STATUS CopyDefaultsImage(FlashContext& Flash, const WriteContext& Write,
                                           const PlatformContext* Platform, const CHAR16* Name, NvramStore* Source,
                                           NvramStore* Destination)
{
    EFI_STATUS status = CopyVariable(Flash, Write, Platform, Name, &NVRAM_DEFAULTS_GUID, Source, Destination);
    return status == EFI_NOT_FOUND ? EFI_SUCCESS : status;
}

// Whether every live variable of Current is also in Incoming.
bool HoldsEveryVariableOf(NvramStore* Incoming, NvramStore* Current, CHAR16* Name, UINTN NameRoom)
{
    for (NvarRecord* r = FirstLiveRecord(Current); r != nullptr; r = NextLiveRecord(r, Current)) {
        const UINT8* guidBytes = RecordGuid(r, Current);
        if (guidBytes == nullptr || !RecordNameToUcs2(r, Name, NameRoom)) {
            continue; // not a variable anyone can read
        }
        EFI_GUID guid;
        CopyMem(&guid, guidBytes, sizeof(guid));
        UINTN nameSize = 0;
        if (FindInStore(Name, &guid, Incoming, &nameSize) == nullptr) {
            return false;
        }
    }
    return true;
}

// A new defaults image may take the place of Current (null: there is none to
// compare with) only if it describes the same variables: the same set, the
// same attributes and sizes, and the same data for protected ones. Without a
// current image a protected variable cannot be shown unchanged and is refused.
[[nodiscard]] EFI_STATUS CheckDefaultsImage(StoreContext& Store, FlashContext& Flash, const WriteContext& Write,
                                            const PhaseFlags& Phase, const PlatformContext* Platform, UINTN NewSize,
                                            const VOID* NewImage, NvramStore* Current)
{
    NvramStore incoming{};
    incoming.Base = static_cast<UINT8*>(const_cast<VOID*>(NewImage));
    incoming.Size = NewSize;
    incoming.Flags = NVRAM_STORE_DEFAULTS_FLAGS;
    ResetStore(&incoming);
    INT64 delta = Current != nullptr ? INT64(NewSize) - INT64(Current->Size) : 0;
    UINTN nameRoom = Current != nullptr && Current->Size > NewSize ? UINTN(Current->Size) : NewSize;
    CHAR16* name = static_cast<CHAR16*>(AllocScratch(Flash.Scratch, nameRoom));
    if (name == nullptr) {
        return EFI_OUT_OF_RESOURCES;
    }
    bool deny = false;
    for (NvarRecord* r = FirstLiveRecord(&incoming); r != nullptr && !deny; r = NextLiveRecord(r, &incoming)) {
        const UINT8* guidBytes = RecordGuid(r, &incoming);
        if (guidBytes == nullptr || !RecordNameToUcs2(r, name, nameRoom)) {
            deny = true;
            break;
        }
        EFI_GUID guid;
        CopyMem(&guid, guidBytes, sizeof(guid));
        UINTN newNameSize = 0;
        NvarRecord* newRecord = FindInStore(name, &guid, &incoming, &newNameSize);
        UINT32 newAttributes = 0;
        UINTN newDataSize = 0;
        const UINT8* newData =
            newRecord != nullptr ? RecordDataPointer(newRecord, newNameSize, &incoming, &newDataSize) : nullptr;
        if (newData == nullptr || EFI_ERROR(RecordAttributes(newRecord, &incoming, &newAttributes))) {
            deny = true;
            break;
        }
        EFI_STATUS rules = CheckSetVariableArguments(Store, Flash, Write, Phase, Platform, name, &guid, newAttributes,
                                                     newDataSize, newData);
        if (EFI_ERROR(rules) && rules != EFI_WRITE_PROTECTED) {
            deny = true;
            break;
        }
        bool protectedVariable = rules == EFI_WRITE_PROTECTED;
        if (Current == nullptr) {
            deny = protectedVariable;
            continue;
        }
        UINTN oldNameSize = 0;
        NvarRecord* oldRecord = FindInStore(name, &guid, Current, &oldNameSize);
        UINT32 oldAttributes = 0;
        UINTN oldDataSize = 0;
        const UINT8* oldData =
            oldRecord != nullptr ? RecordDataPointer(oldRecord, oldNameSize, Current, &oldDataSize) : nullptr;
        if (oldData == nullptr || EFI_ERROR(RecordAttributes(oldRecord, Current, &oldAttributes))) {
            deny = true;
            break;
        }
        if (newDataSize != oldDataSize) {
            // Only the language list may change length, by exactly the images' difference.
            INT64 change = INT64(newDataSize) - INT64(oldDataSize);
            if (Ucs2Equal(name, u"PlatformLang") && CompareGuid(&guid, &EFI_GLOBAL_VARIABLE) && delta == change) {
                delta = 0;
            } else {
                deny = true;
                break;
            }
        }
        if (newAttributes != oldAttributes ||
            (protectedVariable && (newDataSize != oldDataSize || CompareMem(newData, oldData, newDataSize) != 0))) {
            deny = true;
        }
    }
    // A smaller set padded to the same size must not pass: nothing of the
    // current image may go missing.
    if (!deny && Current != nullptr && !HoldsEveryVariableOf(&incoming, Current, name, nameRoom)) {
        deny = true;
    }
    FreeScratch(Flash.Scratch, name);
    if (deny || delta != 0) {
        ReportRefusal(Platform, REFUSAL_DEFAULTS_REPLACEMENT, nullptr, nullptr, 0);
        return EFI_ACCESS_DENIED;
    }
    return EFI_SUCCESS;
}

} // namespace

bool IsDefaultsVariable(const CHAR16* Name, const EFI_GUID* VendorGuid)
{
    return Name != nullptr && VendorGuid != nullptr && CompareGuid(VendorGuid, &NVRAM_DEFAULTS_GUID) &&
           (Ucs2Equal(Name, STD_DEFAULTS_NAME) || Ucs2Equal(Name, MFG_DEFAULTS_NAME));
}

EFI_STATUS CheckDefaultsReplacement(StoreContext& Store, FlashContext& Flash, const WriteContext& Write,
                                    const PhaseFlags& Phase, const PlatformContext* Platform, const CHAR16* Name,
                                    UINTN NewSize, const VOID* NewImage)
{
    NvramStore current;
    if (OpenDefaultsStore(Name, Store.Stores.MainNvStore, &current) == nullptr) {
        return EFI_NOT_FOUND;
    }
    return CheckDefaultsImage(Store, Flash, Write, Phase, Platform, NewSize, NewImage, &current);
}

EFI_STATUS CheckDefaultsCreation(StoreContext& Store, FlashContext& Flash, const WriteContext& Write,
                                 const PhaseFlags& Phase, const PlatformContext* Platform, const CHAR16* Name,
                                 UINTN NewSize, const VOID* NewImage)
{
    // The firmware's defaults image is read through boot services, which
    // exist only until the operating system takes over.
    VOID* firmwareImage = nullptr;
    UINTN firmwareSize = 0;
    NvramStore firmware{};
    NvramStore current{};
    NvramStore* reference = nullptr;
    if (!Phase.ExitBootServicesSeen && !EFI_ERROR(ReadFirmwareDefaults(Platform, &firmwareImage, &firmwareSize)) &&
        firmwareSize != 0) {
        firmware.Base = static_cast<UINT8*>(firmwareImage);
        firmware.Size = firmwareSize;
        firmware.Flags = NVRAM_STORE_DEFAULTS_FLAGS;
        ResetStore(&firmware);
        ScanStore(&firmware);
        reference = OpenDefaultsStore(Name, &firmware, &current);
    }
    EFI_STATUS status = CheckDefaultsImage(Store, Flash, Write, Phase, Platform, NewSize, NewImage, reference);
    if (firmwareImage != nullptr) {
        FreePoolAnywhere(Platform, firmwareImage);
    }
    return status;
}

bool DefaultsResetFilter(const WriteContext& Write, const DefaultsResetContext* Context, const CHAR16* Name,
                         const EFI_GUID* Guid)
{
    if (IsDefaultsVariable(Name, Guid)) {
        return false; // fresh images were copied ahead of the variables
    }
    if (Context == nullptr) {
        return true;
    }
    if ((Context->Flags & DEFAULTS_KEEP_WITHOUT_DEFAULT) != 0) {
        UINTN nameSize = 0;
        if (Context->Defaults == nullptr || FindInStore(Name, Guid, Context->Defaults, &nameSize) == nullptr) {
            return true;
        }
    }
    if ((Context->Flags & DEFAULTS_KEEP_ESSENTIAL) != 0 && RunFilters(Write.Hooks->RecoveryKeep, Name, Guid)) {
        return true;
    }
    return false;
}

EFI_STATUS ReadFirmwareDefaults(const PlatformContext* Platform, VOID** Image, UINTN* Size)
{
    if (Size == nullptr || Image == nullptr) {
        return EFI_INVALID_PARAMETER;
    }
    EFI_BOOT_SERVICES* boot = Platform->BootServices;
    if (boot == nullptr) {
        return EFI_NOT_FOUND;
    }
    UINTN count = 0;
    EFI_HANDLE* handles = nullptr;
    if (EFI_ERROR(boot->LocateHandleBuffer(ByProtocol, &EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, nullptr, &count,
                                           &handles)) ||
        handles == nullptr) {
        return EFI_NOT_FOUND;
    }
    EFI_STATUS result = EFI_NOT_FOUND;
    for (UINTN i = 0; i < count; ++i) {
        VOID* interface = nullptr;
        if (EFI_ERROR(boot->HandleProtocol(handles[i], &EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, &interface)) ||
            interface == nullptr) {
            continue;
        }
        const auto* volume = static_cast<const EFI_FIRMWARE_VOLUME2_PROTOCOL*>(interface);
        VOID* buffer = nullptr; // null: the volume allocates the buffer
        UINTN size = 0;
        UINT32 authentication = 0;
        if (!EFI_ERROR(volume->ReadSection(volume, &FIRMWARE_DEFAULTS_FILE_GUID, EFI_SECTION_RAW, 0, &buffer, &size,
                                           &authentication)) &&
            buffer != nullptr) {
            *Image = buffer;
            *Size = size;
            result = EFI_SUCCESS;
            break;
        }
    }
    (void)boot->FreePool(handles); // our own block; a refusal leaves nothing to undo
    return result;
}

EFI_STATUS RebuildWithDefaults(StoreContext& Store, FlashContext& Flash, WriteContext& Write,
                               const PlatformContext* Platform, NvramStore* Target, BOOLEAN FromFirmware, UINT32 Flags)
{
    ReportStatusCode(Platform, EFI_PROGRESS_CODE, NVRAM_PROGRESS_DEFAULTS_REBUILT);

    NvramStore fresh{};
    EFI_TRY(InitScratchStore(Flash, Write, &fresh, Target->Size, Target->HeaderSize, Target->Flags));
    CopyMem(fresh.Base, Target->Base, Target->HeaderSize);

    NvramStore firmware{};
    VOID* firmwareImage = nullptr;
    NvramStore* source = Target;
    if (FromFirmware) {
        UINTN size = 0;
        if (EFI_ERROR(ReadFirmwareDefaults(Platform, &firmwareImage, &size)) || size == 0) {
            // No image to reset from: the store stays as it is.
            FreeScratch(Flash.Scratch, fresh.Base);
            return EFI_SUCCESS;
        }
        firmware.Base = static_cast<UINT8*>(firmwareImage);
        firmware.Size = size;
        firmware.HeaderSize = 0;
        firmware.Flags = NVRAM_STORE_DEFAULTS_FLAGS;
        ResetStore(&firmware);
        ScanStore(&firmware);
        source = &firmware;
    }

    EFI_STATUS status = CopyDefaultsImage(Flash, Write, Platform, STD_DEFAULTS_NAME, source, &fresh);
    if (!EFI_ERROR(status)) {
        status = CopyDefaultsImage(Flash, Write, Platform, MFG_DEFAULTS_NAME, source, &fresh);
    }
    if (!EFI_ERROR(status)) {
        NvramStore defaults{};
        const DefaultsResetContext context{OpenDefaultsStore(STD_DEFAULTS_NAME, source, &defaults), Flags};
        ActiveReset active{&Write, &context};
        status =
            CopyStoreVariables(Flash, Write, Platform, Target, &fresh, DefaultsResetFilters,
                               (Flags & DEFAULTS_KEEP_ESSENTIAL) != 0 ? Write.Hooks->Preservation : nullptr, &active);
    }
    if (firmwareImage != nullptr) {
        FreePoolAnywhere(Platform, firmwareImage);
    }

    if (!EFI_ERROR(status) && FirstLiveRecord(&fresh) != nullptr) {
        bool changed = BytesBetween(fresh.Base, fresh.FreeSpace) != BytesBetween(Target->Base, Target->FreeSpace);
        if (FromFirmware || changed) {
            status = CommitStoreImage(Store, Flash, Write, Platform, Target, &fresh);
        }
    }
    FreeScratch(Flash.Scratch, fresh.Base);
    return status;
}

#include "varstore/write/Defaults.h"

#include "platform/DxeServices.h"
#include "platform/Guids.h"
#include "platform/Try.h"
#include "varstore/VarStoreModule.h"
#include "varstore/flash/ScratchPool.h"
#include "varstore/write/WriteHooks.h"
#include "varstore/write/SetVariable.h"

namespace {

// The store copy runs the keep filters without a context of their own; the
// reset's context is reached through the module while the copy runs.
bool ActiveResetFilter(VOID*, const CHAR16* Name, const EFI_GUID* Guid)
{
    return DefaultsResetFilter(VarStore().Write.DefaultsReset, Name, Guid);
}

const KeepFilter DefaultsResetFilters[] = {
    ActiveResetFilter,
    nullptr,
};

[[nodiscard]] EFI_STATUS CopyDefaultsImage(const CHAR16* Name, NvramStore* Source, NvramStore* Destination)
{
    EFI_STATUS status = CopyVariable(Name, &NVRAM_DEFAULTS_GUID, Source, Destination);
    return status == EFI_NOT_FOUND ? EFI_SUCCESS : status;
}

} // namespace

bool DefaultsResetFilter(const DefaultsResetContext* Context, const CHAR16* Name, const EFI_GUID* Guid)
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
    if ((Context->Flags & DEFAULTS_KEEP_ESSENTIAL) != 0 && RunFilters(VarStore().Write.Hooks->RecoveryKeep, Name, Guid)) {
        return true;
    }
    return false;
}

EFI_STATUS ReadFirmwareDefaults(VOID** Image, UINTN* Size)
{
    if (Size == nullptr || Image == nullptr) {
        return EFI_INVALID_PARAMETER;
    }
    EFI_BOOT_SERVICES* boot = VarStore().Platform.BootServices;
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

EFI_STATUS RebuildWithDefaults(NvramStore* Store, BOOLEAN FromFirmware, UINT32 Flags)
{
    VarStoreModule& module = VarStore();
    ReportStatusCode(&module.Platform, EFI_PROGRESS_CODE, NVRAM_PROGRESS_DEFAULTS_REBUILT);

    NvramStore fresh{};
    EFI_TRY(InitScratchStore(&fresh, Store->Size, Store->HeaderSize, Store->Flags));
    CopyMem(fresh.Base, Store->Base, Store->HeaderSize);

    NvramStore firmware{};
    VOID* firmwareImage = nullptr;
    NvramStore* source = Store;
    if (FromFirmware) {
        UINTN size = 0;
        if (EFI_ERROR(ReadFirmwareDefaults(&firmwareImage, &size)) || size == 0) {
            // No image to reset from: the store stays as it is.
            FreeScratch(fresh.Base);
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

    EFI_STATUS status = CopyDefaultsImage(STD_DEFAULTS_NAME, source, &fresh);
    if (!EFI_ERROR(status)) {
        status = CopyDefaultsImage(MFG_DEFAULTS_NAME, source, &fresh);
    }
    if (!EFI_ERROR(status)) {
        NvramStore defaults{};
        DefaultsResetContext context{OpenDefaultsStore(STD_DEFAULTS_NAME, source, &defaults), Flags};
        module.Write.DefaultsReset = &context;
        status = CopyStoreVariables(Store, &fresh, DefaultsResetFilters,
                                    (Flags & DEFAULTS_KEEP_ESSENTIAL) != 0 ? VarStore().Write.Hooks->Preservation : nullptr);
        module.Write.DefaultsReset = nullptr;
    }
    if (firmwareImage != nullptr) {
        FreePoolAnywhere(&module.Platform, firmwareImage);
    }

    if (!EFI_ERROR(status) && FirstLiveRecord(&fresh) != nullptr) {
        bool changed = BytesBetween(fresh.Base, fresh.FreeSpace) != BytesBetween(Store->Base, Store->FreeSpace);
        if (FromFirmware || changed) {
            status = CommitStoreImage(Store, &fresh);
        }
    }
    FreeScratch(fresh.Base);
    return status;
}

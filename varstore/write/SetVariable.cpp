#include "varstore/write/SetVariable.h"

#include "platform/VariableAttributes.h"
#include "varstore/write/SuperIoSequences.h"
#include "varstore/write/VariableRules.h"
#include "varstore/write/WriteContext.h"

EFI_STATUS WriteVariableFromCaller(StoreContext& Store, FlashContext& Flash, WriteContext& Write,
                                   const PhaseFlags& Phase, MirrorState& Mirror, const PlatformContext* Platform,
                                   const BOARD_IO* Io, CHAR16* VariableName, EFI_GUID* VendorGuid, UINT32 Attributes,
                                   UINTN DataSize, VOID* Data)
{
    EFI_STATUS status = MemoryOverwriteRequestFilter(Store, Flash, Write, Phase, Mirror, Platform, Io, VariableName,
                                                     VendorGuid, Attributes, DataSize, Data);
    if (status != EFI_UNSUPPORTED) {
        return status;
    }
    return WriteVariable(Store, Flash, Write, Phase, Mirror, Platform, Io, VariableName, VendorGuid, Attributes,
                         DataSize, Data);
}

EFI_STATUS WriteVariable(StoreContext& Store, FlashContext& Flash, WriteContext& Write, const PhaseFlags& Phase,
                         MirrorState& Mirror, const PlatformContext* Platform, const BOARD_IO* Io, CHAR16* VariableName,
                         EFI_GUID* VendorGuid, UINT32 Attributes, UINTN DataSize, VOID* Data)
{
    EFI_STATUS status = SetVariableWithHooks(Store, Flash, Write, Phase, Platform, Io, VariableName, VendorGuid,
                                             Attributes, DataSize, Data);
    if (EFI_ERROR(status) || Mirror.MirrorStopped || Mirror.MirrorStatus == nullptr) {
        return status;
    }
    if (Mirror.MirrorStatus[0] != 0) {
        Mirror.MirrorStopped = TRUE; // the boot-time driver asked to stop
        return status;
    }
    // A real write changed only the store its attributes select; a delete
    // may have changed either.
    bool realWrite = ((Attributes & EFI_VARIABLE_APPEND_WRITE) != 0 || DataSize != 0) &&
                     (Attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS) != 0;
    UINT8 images = MIRROR_NV_IMAGE | MIRROR_VOLATILE_IMAGE;
    if (realWrite) {
        images = (Attributes & EFI_VARIABLE_NON_VOLATILE) != 0 ? MIRROR_NV_IMAGE : MIRROR_VOLATILE_IMAGE;
    }
    MirrorStoreImages(Store, Mirror, images);
    return status;
}

EFI_STATUS SetVariableWithHooks(StoreContext& Store, FlashContext& Flash, WriteContext& Write, const PhaseFlags& Phase,
                                const PlatformContext* Platform, const BOARD_IO* Io, CHAR16* VariableName,
                                EFI_GUID* VendorGuid, UINT32 Attributes, UINTN DataSize, VOID* Data)
{
    SuperIoWritePrologue(Io);
    EFI_STATUS status = CheckSetVariableArguments(Store, Flash, Write, Phase, Platform, VariableName, VendorGuid,
                                                  Attributes, DataSize, Data);
    if (!EFI_ERROR(status)) {
        status = EFI_UNSUPPORTED;
        for (const SetVariableHook* hook = Write.Hooks->SetVariable; *hook != nullptr && status == EFI_UNSUPPORTED;
             ++hook) {
            status = (*hook)(VariableName, VendorGuid, Attributes, DataSize, Data);
        }
    }
    if (status == EFI_UNSUPPORTED) {
        status =
            UpdateVariable(Store, Flash, Write, Phase, Platform, VariableName, VendorGuid, Attributes, DataSize, Data);
    }
    for (const SetVariableDoneHook* hook = Write.Hooks->SetVariableDone; *hook != nullptr; ++hook) {
        if ((*hook)(VariableName, VendorGuid, Attributes, DataSize, Data, status) != EFI_UNSUPPORTED) {
            break;
        }
    }
    SuperIoWriteEpilogue(Io);
    return status;
}

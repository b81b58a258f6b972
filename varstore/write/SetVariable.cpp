#include "varstore/write/SetVariable.h"

#include "platform/VariableAttributes.h"
#include "varstore/VarStoreModule.h"
#include "varstore/write/WriteHooks.h"
#include "varstore/write/SuperIoSequences.h"
#include "varstore/write/VariableRules.h"

EFI_STATUS EFIAPI SetVariable(CHAR16* VariableName, EFI_GUID* VendorGuid, UINT32 Attributes, UINTN DataSize,
                              VOID* Data)
{
    EFI_STATUS status = MemoryOverwriteRequestFilter(VariableName, VendorGuid, Attributes, DataSize, Data);
    if (status != EFI_UNSUPPORTED) {
        return status;
    }
    return WriteVariable(VariableName, VendorGuid, Attributes, DataSize, Data);
}

EFI_STATUS EFIAPI SmmSetVariable(CHAR16* VariableName, EFI_GUID* VendorGuid, UINT32 Attributes, UINTN DataSize,
                                 VOID* Data)
{
    UINT8& callerCheck = VarStore().Policy.CheckRegistry.Interface.CallerCheck;
    callerCheck = 0;
    EFI_STATUS status = SetVariable(VariableName, VendorGuid, Attributes, DataSize, Data);
    callerCheck = 1;
    return status;
}

EFI_STATUS WriteVariable(CHAR16* VariableName, EFI_GUID* VendorGuid, UINT32 Attributes, UINTN DataSize, VOID* Data)
{
    EFI_STATUS status = SetVariableWithHooks(VariableName, VendorGuid, Attributes, DataSize, Data);
    MirrorState& mirror = VarStore().Startup.Mirror;
    if (EFI_ERROR(status) || mirror.MirrorStopped || mirror.MirrorStatus == nullptr) {
        return status;
    }
    if (mirror.MirrorStatus[0] != 0) {
        mirror.MirrorStopped = TRUE; // the boot-time driver asked to stop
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
    MirrorStoreImages(images);
    return status;
}

EFI_STATUS SetVariableWithHooks(CHAR16* VariableName, EFI_GUID* VendorGuid, UINT32 Attributes, UINTN DataSize,
                                VOID* Data)
{
    SuperIoWritePrologue();
    EFI_STATUS status = CheckSetVariableArguments(VariableName, VendorGuid, Attributes, DataSize, Data);
    if (!EFI_ERROR(status)) {
        status = EFI_UNSUPPORTED;
        for (const SetVariableHook* hook = VarStore().Write.Hooks->SetVariable; *hook != nullptr && status == EFI_UNSUPPORTED; ++hook) {
            status = (*hook)(VariableName, VendorGuid, Attributes, DataSize, Data);
        }
    }
    if (status == EFI_UNSUPPORTED) {
        status = UpdateVariable(VariableName, VendorGuid, Attributes, DataSize, Data);
    }
    for (const SetVariableDoneHook* hook = VarStore().Write.Hooks->SetVariableDone; *hook != nullptr; ++hook) {
        if ((*hook)(VariableName, VendorGuid, Attributes, DataSize, Data, status) != EFI_UNSUPPORTED) {
            break;
        }
    }
    SuperIoWriteEpilogue();
    return status;
}

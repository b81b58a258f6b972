// The write path's functions in the form callers outside write/ still use:
// each reaches the instance and calls the form that takes the contexts.
#include "varstore/VarStoreModule.h"
#include "varstore/write/Defaults.h"
#include "varstore/write/SetVariable.h"
#include "varstore/write/WriteCaller.h"

EFI_STATUS SetVariableWithHooks(CHAR16* VariableName, EFI_GUID* VendorGuid, UINT32 Attributes, UINTN DataSize,
                                VOID* Data)
{
    VarStoreModule& module = VarStore();
    return SetVariableWithHooks(module.Store, module.Flash, module.Write, module.Startup.Phase, &module.Platform,
                                module.Io, VariableName, VendorGuid, Attributes, DataSize, Data);
}

EFI_STATUS UpdateVariable(const CHAR16* VariableName, const EFI_GUID* VendorGuid, UINT32 Attributes, UINTN DataSize,
                          VOID* Data)
{
    VarStoreModule& module = VarStore();
    return UpdateVariable(module.Store, module.Flash, module.Write, module.Startup.Phase, &module.Platform,
                          VariableName, VendorGuid, Attributes, DataSize, Data);
}

EFI_STATUS MemoryOverwriteRequestFilter(CHAR16* VariableName, EFI_GUID* VendorGuid, UINT32 Attributes, UINTN DataSize,
                                        VOID* Data)
{
    VarStoreModule& module = VarStore();
    return MemoryOverwriteRequestFilter(module.Store, module.Flash, module.Write, module.Startup.Phase,
                                        module.Startup.Mirror, &module.Platform, module.Io, VariableName, VendorGuid,
                                        Attributes, DataSize, Data);
}

void InitMemoryOverwriteState() { InitMemoryOverwriteState(VarStore().Write.MemoryOverwrite); }

void ResetMemoryOverwriteVariables()
{
    VarStoreModule& module = VarStore();
    ResetMemoryOverwriteVariables(module.Store, module.Flash, module.Write, module.Startup.Phase, module.Startup.Mirror,
                                  &module.Platform, module.Io);
}

void TakeMirrorRecords(const NvramStore* BootNv, const NvramStore* BootVolatile, UINT8* MirrorStatus)
{
    VarStoreModule& module = VarStore();
    TakeMirrorRecords(module.Startup.Mirror, &module.Platform, BootNv, BootVolatile, MirrorStatus);
}

void MirrorStoreImages(UINT8 Images)
{
    VarStoreModule& module = VarStore();
    MirrorStoreImages(module.Store, module.Startup.Mirror, Images);
}

void AfterStoreChange(NvramStore* Store, StoreChange Change)
{
    VarStoreModule& module = VarStore();
    AfterStoreChange(module.Store, module.Write, Store, Change);
}

void RecountStoreUsage(NvramStore* Store)
{
    VarStoreModule& module = VarStore();
    RecountStoreUsage(module.Store, module.Flash, module.Write, Store);
}

EFI_STATUS InitScratchStore(NvramStore* Descriptor, UINTN Size, UINT32 HeaderSize, UINT8 Flags)
{
    VarStoreModule& module = VarStore();
    return InitScratchStore(module.Flash, module.Write, Descriptor, Size, HeaderSize, Flags);
}

EFI_STATUS CopyStoreVariables(NvramStore* Source, NvramStore* Destination, const KeepFilter* Filters,
                              const PreservationHook* Preservation, VOID* FilterContext)
{
    VarStoreModule& module = VarStore();
    return CopyStoreVariables(module.Flash, module.Write, &module.Platform, Source, Destination, Filters, Preservation,
                              FilterContext);
}

EFI_STATUS BuildCompactedStore(NvramStore* Source, const KeepFilter* Filters, NvramStore* New,
                               const PreservationHook* Preservation, VOID* FilterContext)
{
    VarStoreModule& module = VarStore();
    return BuildCompactedStore(module.Flash, module.Write, &module.Platform, Source, Filters, New, Preservation,
                               FilterContext);
}

EFI_STATUS CommitStoreImage(NvramStore* Store, NvramStore* New)
{
    VarStoreModule& module = VarStore();
    return CommitStoreImage(module.Store, module.Flash, module.Write, &module.Platform, Store, New);
}

EFI_STATUS RebuildWithDefaults(NvramStore* Store, BOOLEAN FromFirmware, UINT32 Flags)
{
    VarStoreModule& module = VarStore();
    return RebuildWithDefaults(module.Store, module.Flash, module.Write, &module.Platform, Store, FromFirmware, Flags);
}

bool DefaultsResetFilter(const DefaultsResetContext* Context, const CHAR16* Name, const EFI_GUID* Guid)
{
    return DefaultsResetFilter(VarStore().Write, Context, Name, Guid);
}

UINT8 WriteCallerKind()
{
    const VarStoreModule& module = VarStore();
    return WriteCallerKind(module.Startup.Phase, module.Policy.CheckRegistry.Interface.CallerCheck);
}

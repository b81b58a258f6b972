#include "varstore/ServiceTables.h"

#include "varstore/InstanceContexts.h"
#include "varstore/ReadServices.h"
#include "varstore/WriteServices.h"

const NVRAM_VARIABLE_PROTOCOL NvramVariableProtocol = {GetVariable, GetNextVariableName, SetVariable,
                                                       QueryVariableInfo};
const NVRAM_RUNTIME_ACCESS_TABLE NvramRuntimeAccessTable = {RuntimeAccessSwitch};
const TRUSTED_SMM_VARIABLE_PROTOCOL TrustedSmmVariableProtocol = {GetVariable, GetNextVariableName, SmmSetVariable,
                                                                  QueryVariableInfo};
const NVRAM_IMAGE_UPDATE_PROTOCOL NvramImageUpdateProtocol = {
    ImportStoreImage,
    RelocateMainStore,
};

EFI_STATUS EFIAPI RuntimeAccessSwitch(BOOLEAN Allow)
{
    SwitchRuntimeAccess(VarStore().Startup.Phase, Allow);
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ImportStoreImage(const NVRAM_IMAGE_UPDATE_PROTOCOL*, VOID* Image, UINT64 ImageSize, BOOLEAN Replace)
{
    DriverContexts driver = ContextsOf(VarStore());
    return MergeIntoStoreImage(driver, Image, ImageSize, Replace);
}

EFI_STATUS EFIAPI RelocateMainStore(const NVRAM_IMAGE_UPDATE_PROTOCOL*, UINT64 NewNvAddress, UINT64 NewBackupAddress,
                                    UINT64 NewSize)
{
    DriverContexts driver = ContextsOf(VarStore());
    return MoveMainStore(driver, NewNvAddress, NewBackupAddress, NewSize);
}

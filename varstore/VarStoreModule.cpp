#include "varstore/VarStoreModule.h"

VarStoreModule* gVarStore = nullptr;

void InitVarStoreModule(VarStoreModule* Module)
{
    ZeroMem(Module, sizeof(*Module));
    // Boot-service-only variables are hidden at runtime until a driver allows them.
    Module->Phase.EnforceRuntimeAccess = TRUE;
    Module->Window.Length = FLASH_WINDOW_NOT_QUERIED;
    InitSecureBootState(&Module->SecureBoot);
    InitPasswordMailboxState(&Module->Mailbox);
}

#include "varstore/VarStoreModule.h"

#include "varstore/HookTables.h"
#include "varstore/PolicyEntries.h"
#include "varstore/SmiEntries.h"
#include "varstore/WriteCheckRows.h"

VarStoreModule* gVarStore = nullptr;

void InitVarStoreModule(VarStoreModule* Module)
{
    ZeroMem(Module, sizeof(*Module));
    // Boot-service-only variables are hidden at runtime until a driver allows them.
    Module->Startup.Phase.EnforceRuntimeAccess = TRUE;
    Module->Startup.Window.Length = FLASH_WINDOW_NOT_QUERIED;
    InitSecureBootState(&Module->Auth.SecureBoot);
    InitPasswordMailboxState(&Module->Policy.Mailbox);
    Module->Store.Hooks = &ReadHooks;
    Module->Write.Hooks = &WriteHooks;
    InitMemoryInterface(&Module->Flash.Memory, &Module->Startup.Phase, &Module->Platform);

    Module->Policy.EntryPoints = &PolicyEntryPointTable;
    Module->Policy.Auth = &PolicyAuthCallTable;
    Module->Smi.EntryPoints = &SmiEntryPointTable;
    Module->Write.Checks = &WriteCheckRows;
}

// The authenticated-variable layer's functions in the form their callers
// outside auth/ still use: each reaches the instance and calls the form that
// takes what it uses. They go once those callers pass the contexts.
#include "varstore/VarStoreModule.h"
#include "varstore/auth/AuthenticatedWrite.h"
#include "varstore/auth/CertScratchPool.h"
#include "varstore/auth/KeyVerification.h"
#include "varstore/auth/SecureBootState.h"
#include "varstore/auth/SignatureList.h"
#include "varstore/auth/X509Certificate.h"

void ResetCertScratchPool()
{
    ResetCertScratchPool(VarStore().Auth.CertScratchPool);
}

ParsedCertificate* ParseCertificate(const VOID* Data, UINTN Length)
{
    return ParseCertificate(VarStore().Auth.CertScratchPool, Data, Length);
}

ParsedCertificate* ParseCertificateWithRefusal(const VOID* Data, UINTN Length, CertRefusal* Refusal)
{
    return ParseCertificateWithRefusal(VarStore().Auth.CertScratchPool, Data, Length, Refusal);
}

EFI_STATUS ValidateSignatureLists(const VOID* Data, UINTN DataSize, UINTN* ListCount)
{
    return ValidateSignatureLists(VarStore().Auth.CertScratchPool, Data, DataSize, ListCount);
}

bool IsStoredAuthenticated(const CHAR16* Name, const EFI_GUID* Guid, UINT32 Kinds)
{
    return IsStoredAuthenticated(VarStore().Store, Name, Guid, Kinds);
}

EFI_STATUS CheckAuthenticatedWrite(const CHAR16* Name, const EFI_GUID* VendorGuid, UINT32* Attributes, VOID** Data,
                                   UINTN* DataSize, const VOID* ExistingData, UINTN ExistingDataSize,
                                   AuthState* State)
{
    VarStoreModule& module = VarStore();
    return CheckAuthenticatedWrite(module.Store, module.Auth, module.Startup.Phase, &module.Platform, Name, VendorGuid,
                                   Attributes, Data, DataSize, ExistingData, ExistingDataSize, State);
}

const NvarRecord* FindUnreadableAuthRecord(NvarRecord* Header, const NvramStore* Store, UINT8* Reason)
{
    return FindUnreadableAuthRecord(VarStore().Auth, Header, Store, Reason);
}

EFI_STATUS LoadSecureBootState()
{
    VarStoreModule& module = VarStore();
    return LoadSecureBootState(module.Store, module.Flash, module.Write, module.Auth, module.Startup.Phase,
                               &module.Platform);
}

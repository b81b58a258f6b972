#include "varstore/store/StoredAuthState.h"

#include "platform/Memory.h"
#include "platform/VariableAttributes.h"

bool HasOneAuthenticationKind(const NvarRecord* Header)
{
    UINT8 kind = RecordExtAttributes(Header) & AUTH_STATE_KIND_MASK;
    return kind == EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS || kind == EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;
}

void AuthStateFromRecord(const NvarRecord* Header, const NvarRecord* Newest, const NvramStore* Store,
                         AuthState* Out)
{
    ZeroMem(Out, sizeof(*Out));
    if ((Store->Flags & NVRAM_STORE_NON_VOLATILE) != 0) {
        Out->Flags |= AUTH_STATE_NON_VOLATILE;
    }
    if ((RecordFlags(Header) & NVAR_AUTH_WRITE) == 0) {
        return;
    }
    // The kind and the bound key belong to the variable and sit in its
    // header record; the counter moves on with every update record.
    Out->Flags |= RecordExtAttributes(Header) & AUTH_STATE_KIND_MASK;
    const UINT8* headerExt = RecordAuthExtension(Header);
    const UINT8* newestExt = RecordAuthExtension(Newest != nullptr ? Newest : Header);
    if (headerExt == nullptr || newestExt == nullptr || !HasOneAuthenticationKind(Header)) {
        // A protection the record no longer shows is not to be dropped.
        Out->Flags |= AUTH_STATE_UNREADABLE;
    }
    if (headerExt != nullptr) {
        CopyMem(Out->AuthKeyDigest, headerExt + NVAR_AUTH_EXT_DIGEST_OFFSET, AUTH_KEY_DIGEST_SIZE);
    }
    Out->AuthCounter = newestExt != nullptr ? Load64(newestExt + NVAR_AUTH_EXT_COUNTER_OFFSET) : AUTH_COUNTER_UNREADABLE;
}

UINT32 CopiedAuthAttributes(UINT32 Attributes, const AuthState* State)
{
    if ((State->Flags & AUTH_STATE_UNREADABLE) != 0 && (Attributes & EFI_VARIABLE_AUTHENTICATION_MASK) == 0) {
        return Attributes | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;
    }
    return Attributes;
}

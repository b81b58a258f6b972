#include "varstore/auth/AuthenticatedWrite.h"

#include "platform/VariableAttributes.h"

namespace {

// Extended headers of authenticated records:
//   header record  ExtAttributes (1), AuthCounter (u64), AuthKeyDigest (32), ExtSize (u16)
//   update record  ExtAttributes (1), AuthCounter (u64), ExtSize (u16)
constexpr UINTN AUTH_HEADER_EXT_SIZE = 43;
constexpr UINTN AUTH_UPDATE_EXT_SIZE = 11;
constexpr UINTN EXT_COUNTER_OFFSET = 1;
constexpr UINTN EXT_DIGEST_OFFSET = EXT_COUNTER_OFFSET + sizeof(UINT64);

// The extended header of an authenticated record when it has the size the
// format gives it for this kind of record, else null.
const UINT8* AuthExtendedHeader(const NvarRecord* Record)
{
    bool update = (RecordFlags(Record) & NVAR_DATA_ONLY) != 0;
    UINTN expected = update ? AUTH_UPDATE_EXT_SIZE : AUTH_HEADER_EXT_SIZE;
    UINTN extSize = RecordExtSize(Record);
    if (extSize != expected) {
        return nullptr;
    }
    return RecordBytes(Record) + RecordSize(Record) - extSize;
}

} // namespace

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
    if (const UINT8* ext = AuthExtendedHeader(Header)) {
        CopyMem(Out->AuthKeyDigest, ext + EXT_DIGEST_OFFSET, AUTH_KEY_DIGEST_SIZE);
    }
    if (const UINT8* ext = AuthExtendedHeader(Newest != nullptr ? Newest : Header)) {
        Out->AuthCounter = Load64(ext + EXT_COUNTER_OFFSET);
    }
}

EFI_STATUS CheckAuthenticatedWrite(const CHAR16*, const EFI_GUID*, UINT32* Attributes, VOID** Data,
                                   UINTN* DataSize, const VOID*, UINTN, AuthState* State)
{
    // Counter-based authentication is retired: nothing may be written with it.
    if ((*Attributes & EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS) != 0) {
        return EFI_UNSUPPORTED;
    }
    UINT32 existingKind = State->Flags & AUTH_STATE_KIND_MASK;
    UINT32 requestedKind = *Attributes & EFI_VARIABLE_AUTHENTICATION_MASK;
    if (existingKind == 0 && requestedKind == 0) {
        return EFI_SUCCESS; // a plain variable
    }
    // An authenticated variable cannot be rewritten as a plain one or as the
    // other kind; a delete request (attributes 0) goes on to prove itself.
    if (existingKind != 0 && *Attributes != 0 && (existingKind & *Attributes) == 0) {
        return EFI_SECURITY_VIOLATION;
    }
    // Neither creating nor deleting an authenticated variable works without
    // a descriptor.
    if (*DataSize == 0 || *Data == nullptr) {
        return EFI_SECURITY_VIOLATION;
    }
    // The descriptor checks need the signature service. Until it is located
    // every authenticated write is refused here; once it is, the time-based
    // or counter-based check of the combined kind (existing | requested)
    // takes over at this point.
    return EFI_UNSUPPORTED;
}

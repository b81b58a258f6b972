#include "varstore/store/VariableHash.h"

namespace {

constexpr UINT32 FNV_OFFSET = 2166136261u;
constexpr UINT32 FNV_PRIME = 16777619u;

// FNV-1a over 16-bit characters and the GUID's four 32-bit words, then a
// final mix: the indexes take the low bits.
UINT32 MixChar(UINT32 hash, CHAR16 c) { return (hash ^ c) * FNV_PRIME; }

UINT32 Finish(UINT32 hash, const UINT8* Guid)
{
    for (UINTN i = 0; i < NVAR_GUID_SIZE; i += 4) {
        hash = (hash ^ Load32(Guid + i)) * FNV_PRIME;
    }
    hash ^= hash >> 16;
    hash *= 0x85EBCA6Bu;
    hash ^= hash >> 13;
    return hash;
}

} // namespace

UINT32 VariableHash(const CHAR16* Name, const EFI_GUID* Guid)
{
    UINT32 hash = FNV_OFFSET;
    for (; *Name != 0; ++Name) {
        hash = MixChar(hash, *Name);
    }
    return Finish(hash, reinterpret_cast<const UINT8*>(Guid));
}

bool RecordVariableHash(const NvarRecord* Record, const NvramStore* Store, UINT32* Hash, UINTN* NameSize)
{
    const UINT8* guid = RecordGuid(Record, Store);
    if (guid == nullptr) {
        return false;
    }
    const UINTN width = (RecordFlags(Record) & NVAR_ASCII_NAME) != 0 ? 1 : 2;
    const UINTN start = RecordNameOffset(Record);
    const UINTN size = RecordSize(Record);
    const UINT8* bytes = RecordBytes(Record);
    UINT32 hash = FNV_OFFSET;
    for (UINTN offset = start; offset + width <= size; offset += width) {
        CHAR16 c = width == 1 ? CHAR16(bytes[offset]) : CHAR16(Load16(bytes + offset));
        if (c == 0) {
            *Hash = Finish(hash, guid);
            if (NameSize != nullptr) {
                *NameSize = offset + width - start;
            }
            return true;
        }
        hash = MixChar(hash, c);
    }
    return false;
}

#include "varstore/store/VariableHash.h"

namespace {

constexpr UINT32 FNV_OFFSET = 2166136261u;
constexpr UINT32 FNV_PRIME = 16777619u;

// FNV-1a over the characters two at a time (a lone last one by itself) and
// the GUID's four 32-bit words, then a final mix: the indexes take the low
// bits. Pairing the characters halves the chain of multiplications.
UINT32 Mix(UINT32 hash, UINT32 value) { return (hash ^ value) * FNV_PRIME; }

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
    UINTN i = 0;
    for (; Name[i] != 0 && Name[i + 1] != 0; i += 2) {
        hash = Mix(hash, UINT32(Name[i]) | UINT32(Name[i + 1]) << 16);
    }
    if (Name[i] != 0) {
        hash = Mix(hash, Name[i]);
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
    auto charAt = [&](UINTN offset) { return width == 1 ? CHAR16(bytes[offset]) : CHAR16(Load16(bytes + offset)); };
    UINT32 hash = FNV_OFFSET;
    UINT32 pending = 0; // a first character waiting for its pair, + 0x10000 to mark it
    for (UINTN offset = start; offset + width <= size; offset += width) {
        CHAR16 c = charAt(offset);
        if (c == 0) {
            if (pending != 0) {
                hash = Mix(hash, pending - 0x10000u);
            }
            *Hash = Finish(hash, guid);
            if (NameSize != nullptr) {
                *NameSize = offset + width - start;
            }
            return true;
        }
        if (pending == 0) {
            pending = 0x10000u + c;
        } else {
            hash = Mix(hash, (pending - 0x10000u) | UINT32(c) << 16);
            pending = 0;
        }
    }
    return false;
}

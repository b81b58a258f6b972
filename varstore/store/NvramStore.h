// NvramStore: the descriptor of one store image, and the operations on one
// image: reset and scan, the record walks, search by name and read.
//
// An image of Size bytes at Base is laid out as
//   [store header][records ...][erased 0xFF ...][GUID table, growing down]
// GUID-table entry i is the 16 bytes at Base + Size - 16 * (i + 1).
//
// The boot-time variable driver describes its images with this same layout,
// so the field offsets are fixed.
#pragma once

#include "varstore/store/NvarRecord.h"

struct StoreInterface;

inline constexpr UINT8 NVRAM_STORE_NON_VOLATILE = 0x01;
inline constexpr UINT8 NVRAM_STORE_READ_ONLY = 0x02;
inline constexpr UINT8 NVRAM_STORE_SKIP_DUPLICATES = 0x04;
inline constexpr UINT8 NVRAM_STORE_DEFAULTS_FLAGS =
    NVRAM_STORE_NON_VOLATILE | NVRAM_STORE_READ_ONLY | NVRAM_STORE_SKIP_DUPLICATES;

struct NvramStore {
    UINT8* Base;
    UINT64 Size;
    UINT8* GuidTableTop;          // GUID-table entry 0: Base + Size - 16
    UINT8* FreeSpace;             // first byte after the last record; bound of every walk
    NvarRecord* FirstRecord;      // first live record, or Base + HeaderSize
    INT16 GuidCount;
    UINT16 LastRecordSize;        // size of the record region ending at FreeSpace, 0 = unknown
    UINT32 VerifiedEnd;           // offset of FreeSpace when the records below it were verified
    NvarRecord* EnumCursor;       // record last returned by name enumeration
    UINT8 Flags;                  // NVRAM_STORE_*
    UINT8 Verified;               // VerifiedEnd is set (VerifyStoreRecords)
    UINT8 Reserved1[2];
    UINT32 HeaderSize;
    const StoreInterface* Interface; // null for default images
};
static_assert(sizeof(NvramStore) == 0x48);
static_assert(offsetof(NvramStore, Base) == 0x00);
static_assert(offsetof(NvramStore, Size) == 0x08);
static_assert(offsetof(NvramStore, GuidTableTop) == 0x10);
static_assert(offsetof(NvramStore, FreeSpace) == 0x18);
static_assert(offsetof(NvramStore, FirstRecord) == 0x20);
static_assert(offsetof(NvramStore, GuidCount) == 0x28);
static_assert(offsetof(NvramStore, LastRecordSize) == 0x2A);
static_assert(offsetof(NvramStore, EnumCursor) == 0x30);
static_assert(offsetof(NvramStore, Flags) == 0x38);
static_assert(offsetof(NvramStore, HeaderSize) == 0x3C);
static_assert(offsetof(NvramStore, Interface) == 0x40);

// Entries in the GUID table; a negative count read from a damaged image is none.
inline UINTN StoreGuidCount(const NvramStore* store) { return store->GuidCount < 0 ? 0 : UINTN(store->GuidCount); }

// Address of GUID-table entry Index, null when it does not lie wholly inside
// the image.
const UINT8* StoreGuidEntry(const NvramStore* store, UINTN Index);

// Derives GuidTableTop, FreeSpace and FirstRecord from Base, Size, HeaderSize.
void ResetStore(NvramStore* store);

// Walks the image to set GuidCount, FreeSpace and LastRecordSize.
void ScanStore(NvramStore* store);

// Only for an image in SMRAM, which nothing outside SMRAM can change (the
// stores of the table and the scratch slots): checks every record below
// FreeSpace once. When they are all well-formed and follow one another
// without a gap from the start of the record area to FreeSpace, and only
// erased space lies between FreeSpace and the GUID table, the walks
// step from record to record afterwards, checking only that each lies inside
// the used area, instead of checking every record again on every pass. The
// image stays verified while FreeSpace only moves by the records the driver
// appends (MarkRecordAppended); a reset, a rescan that moves FreeSpace or a
// failed write (ForgetVerification) ends it.
void VerifyStoreRecords(NvramStore* store);
// The same for an image the caller has just erased (after ResetStore):
// nothing to check.
void VerifyErasedStore(NvramStore* store);
inline bool StoreRecordsVerified(const NvramStore* store)
{
    return store->Verified != 0 && store->FreeSpace == store->Base + store->VerifiedEnd;
}
// FreeSpace moves past a record the driver composed in SMRAM and wrote.
void MarkRecordAppended(NvramStore* store, UINTN Size);
// The image's bytes now follow what flash holds, or changed in a way no walk checked.
inline void ForgetVerification(NvramStore* store) { store->Verified = 0; }
// The records of store were copied, as they are, from a verified image.
void TakeVerification(NvramStore* store, const NvramStore* from);

// After ScanStore: whether the bytes behind the last well-formed record are
// neither erased space nor a cut append (a record whose size ends the walk
// hides everything behind it), and their offset from Base.
bool FindDamagedRecord(const NvramStore* store, UINTN* Offset);

// The walk of a rebuild that follows damage. The view is the store with
// FreeSpace moved to the end of the record area (the bottom of the GUID table
// as far as it is written); its walk steps over cut appends and damaged
// records whose size still leads on, and behind a size that leads nowhere (or
// over other records) resynchronises on the next well-formed record's
// signature, so only the damaged records are lost. Walk counts them.
struct SalvageWalk {
    UINT32 Damaged;
    UINTN FirstDamage; // offset from Base of the first one
};
UINT8* RecordAreaEnd(const NvramStore* store);
void OpenSalvageView(const NvramStore* store, NvramStore* View);
// The first well-formed record at or behind p. Without Walk (a defaults
// image's own walk) erased space ends the records; with it, records behind an
// erased gap are found too.
NvarRecord* SalvageRecordFrom(UINT8* p, const NvramStore* store, SalvageWalk* Walk);
NvarRecord* NextSalvagedRecord(NvarRecord* record, const NvramStore* View, SalvageWalk* Walk);

// What a store holds that its own walk does not serve: damaged records, the
// live records behind them that the walk does not reach, and reached ones
// that cannot be served (a name without terminator, a GUID index without an
// entry). Count is all of them; Offset and Reason (an NVRAM_DETAIL_* value)
// are those of the first in store order.
struct UnservedRecords {
    UINT32 Count;
    UINTN Offset;
    UINT8 Reason;
};
void FindUnservedRecords(const NvramStore* store, UnservedRecords* Found);

NvarRecord* NextWellFormedRecord(NvarRecord* record, const NvramStore* store);
NvarRecord* NextLiveRecord(NvarRecord* record, const NvramStore* store);
NvarRecord* FirstLiveRecord(const NvramStore* store);

// A record a walk found (or a writer placed): checked in full, or in a
// verified image only whether it lies inside the used area.
bool IsWalkableRecord(const NvarRecord* record, const NvramStore* store);

// A live header record: well-formed, NVAR_VALID, not an update record.
bool IsLiveHeaderRecord(const NvarRecord* record, const NvramStore* store);

// Name and GUID comparison of a header record with a UCS-2 name.
bool MatchRecordName(const NvarRecord* record, const CHAR16* Name, const EFI_GUID* Guid,
                     const NvramStore* store, UINTN* NameSize);

// The stored name of a header record as UCS-2 into Buffer (Room bytes);
// false when it has no terminator inside the record or does not fit.
bool RecordNameToUcs2(const NvarRecord* record, CHAR16* Buffer, UINTN Room);

// Whether two header records (in their stores) are the same variable.
bool IsSameVariable(const NvarRecord* a, const NvramStore* storeA, const NvarRecord* b, const NvramStore* storeB);

// The live header record of Name/Guid, or null.
NvarRecord* FindInStore(const CHAR16* Name, const EFI_GUID* Guid, const NvramStore* store, UINTN* NameSize);

// Reads the data of the variable whose header record is given (its newest
// record supplies the data).
[[nodiscard]] EFI_STATUS ReadVariableFromStore(NvarRecord* record, UINTN NameSize, UINT32* Attributes, UINTN* DataSize,
                                               VOID* Data, const NvramStore* store);

// Looks the variable up in the store first, checking the caller's arguments.
[[nodiscard]] EFI_STATUS ReadVariableFromStore(const CHAR16* Name, const EFI_GUID* Guid, UINT32* Attributes,
                                               UINTN* DataSize, VOID* Data, const NvramStore* store);

// Opens the defaults image held in the data of variable Name (NVRAM_DEFAULTS_GUID)
// of the main store into Descriptor; null when the variable is absent.
NvramStore* OpenDefaultsStore(const CHAR16* Name, const NvramStore* main, NvramStore* Descriptor);

/*
 * Turns one store image into a StoreMap that shows what lies at which offset and what the driver
 * makes of it. MapStore clamps the store's header size and pointers to the image, then runs four
 * passes over one shared map. WalkRecords steps by the Size field and fills Records; LinkChains
 * and MarkDriverWalk then look those entries up by offset and refine them, so they must run after
 * it. The GUID table is read last and depends on the count alone. Classification is left to the
 * driver's own checks, while the decoding here just reads fields.
 */
#include "tools/varsim/RecordMap.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "platform/Guids.h"
#include "varstore/store/FlashStoreHeader.h"

namespace varsim {

namespace {

// All bits set, as erased flash reads, so a field still holding this value has not been
// programmed.
constexpr uint32_t kErasedSignature = 0xFFFFFFFF;
constexpr uint16_t kErasedSize = 0xFFFF;

// The image of a store and the bounds every read is checked against.
struct Image {
    // Reference and pointer are borrowed: an Image must not outlive the store it was made from.
    const NvramStore& Store;
    const uint8_t* Base;
    uint64_t Size;

    // Does no bounds check itself. WalkRecords tests the offset against its limit first, and
    // LinkChains passes offsets that walk has recorded.
    const NvarRecord* RecordAt(uint64_t offset) const { return AsRecord(Base + offset); }
    // Expects a pointer at or behind Base; one before it would wrap to a huge unsigned offset,
    // which the lookups by offset would not find.
    uint64_t OffsetOf(const void* p) const { return static_cast<const uint8_t*>(p) - Base; }
};

std::array<uint8_t, 16> GuidAt(const uint8_t* p)
{
    std::array<uint8_t, 16> guid;
    std::memcpy(guid.data(), p, guid.size());
    return guid;
}

// Why the driver rejects a record, in the order it checks. Only for the
// reader: whether a record is well-formed is the driver's own verdict.
std::string WhyNotWellFormed(const Image& image, const NvarRecord* record)
{
    // Room is measured to FreeSpace, not to the image end, so a record that fits the image can
    // still be reported as running past free space.
    UINTN room = BytesBetween(record, image.Store.FreeSpace);
    if (room < NVAR_HEADER_SIZE) {
        return "beyond free space";
    }
    uint32_t signature = RecordSignature(record);
    if (signature != NVAR_SIGNATURE) {
        return signature == kErasedSignature ? "signature not written" : "bad signature";
    }
    if (RecordFlags(record) == NVAR_FLAGS_ERASED) {
        return "flags erased";
    }
    UINTN size = RecordSize(record);
    if (size < NVAR_MIN_SIZE || size > NVAR_MAX_SIZE) {
        return "size out of range";
    }
    // Tested before the checksum, so a size reaching beyond free space is reported as such and not
    // as a checksum mismatch.
    if (size > room) {
        return "runs past free space";
    }
    if (RecordChecksum(record) != 0) {
        return "checksum mismatch";
    }
    if (RecordSwallowsOthers(record, size, &image.Store)) {
        return "size runs over the records behind it";
    }
    // Reached when the driver rejected the record although none of the checks above found a cause.
    return "rejected";
}

// Name, GUID and data size of a header record, as far as its own bytes reach.
// The caller guarantees that Size bytes from the record lie inside the image.
void DecodeHeaderRecord(const Image& image, const NvarRecord* record, RecordEntry& entry)
{
    entry.IsHeader = true;
    const uint8_t* bytes = RecordBytes(record);
    const uint64_t size = entry.Size;
    const uint64_t nameOffset = RecordNameOffset(record);
    if ((entry.Flags & NVAR_GUID) != 0) {
        // The name offset serves as the bound for the GUID in front of it: a record too short to
        // reach its name leaves Guid absent.
        if (size >= nameOffset) {
            entry.Guid = GuidAt(bytes + NVAR_OFFSET_GUID);
        }
    } else {
        entry.GuidIndex = bytes[NVAR_OFFSET_GUID];
        // An index without a table entry leaves Guid absent, but GuidIndex stays set so the reader
        // still sees what the record refers to.
        if (const UINT8* tableEntry = StoreGuidEntry(&image.Store, *entry.GuidIndex)) {
            entry.Guid = GuidAt(tableEntry);
        }
    }

    const uint64_t width = (entry.Flags & NVAR_ASCII_NAME) != 0 ? 1 : 2;
    std::u16string name;
    // Reads whole characters only, so an odd last byte of a two-byte name is left alone. The name
    // is collected in a local and stored at the terminator, which keeps an unterminated name out
    // of the entry. A terminator right at nameOffset gives a present but empty Name.
    for (uint64_t at = nameOffset; at + width <= size; at += width) {
        char16_t c = width == 1 ? char16_t(bytes[at]) : char16_t(Load16(bytes + at));
        if (c == 0) {
            entry.Name = name;
            break;
        }
        name += c;
    }
    if (!entry.Name) {
        return; // without a terminator the data cannot be located
    }
    // With two-byte characters and a name offset of 12, "AB" takes 12 and 14 and its terminator
    // 16, so data start at 12 + (2 + 1) * 2 = 18. If Size is 30 and ExtSize 4, DataSize becomes 30
    // - 4 - 18 = 8.
    const uint64_t dataOffset = nameOffset + (entry.Name->size() + 1) * width;
    // The flag promises an extended header but its size came back as 0, so where the data end is
    // unknown and DataSize stays absent.
    if (entry.ExtSize == 0 && (entry.Flags & NVAR_EXT_HEADER) != 0) {
        return;
    }
    // Compared as a sum because the subtraction below is unsigned and would wrap if name and
    // extended header overlapped. Equality is allowed and gives a DataSize of 0.
    if (dataOffset + entry.ExtSize <= size) {
        entry.DataSize = size - entry.ExtSize - dataOffset;
    }
}

void DecodeRecord(const Image& image, const NvarRecord* record, RecordEntry& entry)
{
    if (entry.Flags == NVAR_FLAGS_ERASED) {
        return; // nothing says what kind of record it was meant to be
    }
    // The extended header comes first because both ways of computing DataSize below subtract
    // ExtSize.
    if ((entry.Flags & NVAR_EXT_HEADER) != 0) {
        entry.ExtSize = static_cast<uint16_t>(RecordExtSize(record));
        entry.ExtAttributes = RecordExtAttributes(record);
        // Without this attribute ChecksumOk stays absent, which is different from false: there is
        // no checksum to judge.
        if ((entry.ExtAttributes & NVAR_EXT_CHECKSUM) != 0) {
            entry.ChecksumOk = RecordChecksum(record) == 0;
        }
    }
    if ((entry.Flags & NVAR_DATA_ONLY) == 0) {
        // Update records carry neither GUID nor name, so their data start right behind the fixed
        // header. As with header records, an extended header of size 0 leaves DataSize absent.
        DecodeHeaderRecord(image, record, entry);
    } else if (entry.ExtSize != 0 || (entry.Flags & NVAR_EXT_HEADER) == 0) {
        if (NVAR_HEADER_SIZE + entry.ExtSize <= entry.Size) {
            entry.DataSize = entry.Size - entry.ExtSize - NVAR_HEADER_SIZE;
        }
    }
}

// Records are looked for up to the GUID table the store has in use, and at
// least up to FreeSpace so that every record the driver sees is shown.
uint64_t RecordAreaLimit(const Image& image)
{
    // A negative count is taken as 0; cast straight to unsigned it would become an enormous table
    // size.
    uint64_t guidBytes = 16ull * uint64_t(std::max<INT16>(image.Store.GuidCount, 0));
    // The table sits at the image end, 16 bytes per GUID: an image of 0x10000 bytes with 3 GUIDs
    // has its table at 0xFFD0. A count too large for the image gives 0 instead of wrapping, and
    // FreeSpace then decides the limit.
    uint64_t tableStart = guidBytes <= image.Size ? image.Size - guidBytes : 0;
    uint64_t freeSpace = std::min<uint64_t>(BytesBetween(image.Base, image.Store.FreeSpace), image.Size);
    return std::max(tableStart, freeSpace);
}

void WalkRecords(const Image& image, StoreMap& map)
{
    const uint64_t limit = RecordAreaLimit(image);
    uint64_t offset = std::min<uint64_t>(map.HeaderSize, image.Size);
    for (;;) {
        // Ensures the fixed header can be read before any field is touched. The offset may lie
        // beyond the limit, because a record's size is checked against the image and not against
        // this limit.
        if (offset + NVAR_HEADER_SIZE > limit) {
            map.WalkEndOffset = offset;
            map.WalkEnd = offset >= limit ? "end of the record area" : "too few bytes left for a record header";
            return;
        }
        const NvarRecord* record = image.RecordAt(offset);
        RecordEntry entry;
        entry.Offset = offset;
        entry.Size = RecordSize(record);
        entry.Next = RecordNext(record);
        entry.Flags = RecordFlags(record);
        // Both fields must be erased to end the walk. A record whose size was programmed but whose
        // signature was not is stepped over by that size and shown as torn.
        if (RecordSignature(record) == kErasedSignature && entry.Size == kErasedSize) {
            map.WalkEndOffset = offset;
            map.WalkEnd = "erased space";
            return;
        }
        // The raw sum, not checked against the image; whether the link is usable is settled in
        // LinkChains.
        if (entry.Next != NVAR_NO_NEXT) {
            entry.NextTarget = offset + entry.Next;
        }
        // Must come before DecodeRecord, which relies on Size bytes lying inside the image. The
        // lower bound also keeps the walk moving forward, since the offset advances by Size.
        if (entry.Size < NVAR_MIN_SIZE || entry.Size > NVAR_MAX_SIZE || offset + entry.Size > image.Size) {
            // Nothing tells where the next record would start.
            entry.State = RecordState::Malformed;
            entry.Problem = offset + entry.Size > image.Size ? "size runs past the image" : "size out of range";
            map.Records.push_back(entry);
            map.WalkEndOffset = offset;
            map.WalkEnd = "impossible record size";
            return;
        }
        DecodeRecord(image, record, entry);
        // Decoding has already run, so rejected records show whatever name, GUID and data size
        // their bytes yield.
        if (IsRecordWellFormed(record, &image.Store)) {
            if ((entry.Flags & NVAR_DATA_ONLY) != 0) {
                entry.State = RecordState::UnlinkedUpdate; // until a chain reaches it
            } else {
                entry.State = IsLiveHeaderRecord(record, &image.Store) ? RecordState::Live : RecordState::Deleted;
            }
        } else {
            // State follows the signature alone, while Problem names the first check that failed.
            // A torn record behind FreeSpace therefore reads "beyond free space".
            entry.State = RecordSignature(record) == kErasedSignature ? RecordState::Torn : RecordState::Malformed;
            entry.Problem = WhyNotWellFormed(image, record);
        }
        map.Records.push_back(entry);
        offset += entry.Size;
    }
}

// Maps offsets to indexes into Records. Offsets are distinct because the walk moves forward with
// each record, and the indexes hold as long as no entry is added or removed, which the passes
// using them respect.
std::map<uint64_t, size_t> IndexByOffset(const StoreMap& map)
{
    std::map<uint64_t, size_t> byOffset;
    for (size_t i = 0; i < map.Records.size(); ++i) {
        byOffset[map.Records[i].Offset] = i;
    }
    return byOffset;
}

// Follows the chain of every header record the way the driver does: forward
// through Next while the record reached is well-formed.
void LinkChains(const Image& image, StoreMap& map)
{
    const std::map<uint64_t, size_t> byOffset = IndexByOffset(map);
    for (RecordEntry& head : map.Records) {
        // Chains of deleted headers are followed too, so their updates count as linked and not as
        // left over from a reset.
        if (head.State != RecordState::Live && head.State != RecordState::Deleted) {
            continue;
        }
        // The driver's own link rule: a usable Next only moves forward.
        NvarRecord* current = const_cast<NvarRecord*>(image.RecordAt(head.Offset));
        for (;;) {
            NvarRecord* target = NextInChain(current, &image.Store);
            if (target == nullptr) {
                // A Next that was not programmed is the normal end of a chain. One that is
                // programmed but leads nowhere marks the record holding it, which may be an update
                // and not the head.
                if (RecordNext(current) != NVAR_NO_NEXT) {
                    auto self = byOffset.find(image.OffsetOf(current));
                    if (self != byOffset.end()) {
                        map.Records[self->second].TornLink = true;
                    }
                }
                break;
            }
            auto found = byOffset.find(image.OffsetOf(target));
            if (found != byOffset.end()) {
                RecordEntry& reached = map.Records[found->second];
                // The first head to reach a record keeps it. Heads are visited in ascending
                // offset, so where two chains meet, the one with the lower head is recorded.
                if (!reached.ChainHead) {
                    reached.ChainHead = head.Offset;
                }
                // Only updates change state here; a header record reached through a link stays
                // live or deleted.
                if (reached.State == RecordState::UnlinkedUpdate) {
                    reached.State = RecordState::Update;
                }
            }
            current = target;
        }
        // A deleted variable has no current data, so none of its records is marked newest.
        if (head.State == RecordState::Live) {
            NvarRecord* headRecord = const_cast<NvarRecord*>(image.RecordAt(head.Offset));
            if (const NvarRecord* newest = NewestRecord(headRecord, &image.Store)) {
                auto found = byOffset.find(image.OffsetOf(newest));
                if (found != byOffset.end()) {
                    map.Records[found->second].Newest = true;
                }
            }
        }
    }
}

// The records the driver itself visits: from FirstRecord through
// NextWellFormedRecord, as ScanStore walks. A well-formed record it never
// reaches (one before FirstRecord, say) is invisible to every lookup.
void MarkDriverWalk(const Image& image, StoreMap& map)
{
    const std::map<uint64_t, size_t> byOffset = IndexByOffset(map);
    NvarRecord* record = image.Store.FirstRecord;
    // The loop below marks its starting record unconditionally, so the first one has to be checked
    // here.
    if (!IsRecordWellFormed(record, &image.Store)) {
        return; // the driver sees an empty store
    }
    for (; record != nullptr; record = NextWellFormedRecord(record, &image.Store)) {
        auto found = byOffset.find(image.OffsetOf(record));
        // The driver may reach an offset at which the walk by Size recorded nothing; such a record
        // is passed over and the walk goes on.
        if (found != byOffset.end()) {
            map.Records[found->second].Walked = true;
        }
    }
}

void ReadGuidTable(const Image& image, StoreMap& map)
{
    // Stops at the first index without an entry, so Guids can hold fewer entries than GuidCount
    // says.
    for (unsigned i = 0; i < map.GuidCount; ++i) {
        const UINT8* entry = StoreGuidEntry(&image.Store, i);
        if (entry == nullptr) {
            break;
        }
        GuidTableEntry guid;
        guid.Index = i;
        guid.Offset = image.OffsetOf(entry);
        guid.Bytes = GuidAt(entry);
        guid.Erased = std::all_of(guid.Bytes.begin(), guid.Bytes.end(), [](uint8_t b) { return b == 0xFF; });
        map.Guids.push_back(guid);
    }
}

std::optional<FlashHeaderInfo> ReadFlashHeader(const Image& image)
{
    uint32_t fileOffset = FirstFileOffset(image.Base, image.Size);
    // An offset of 0 stands for no file found. The sum keeps the file header fields read below
    // inside the image.
    if (fileOffset == 0 || fileOffset + FFS_FILE_HEADER_SIZE > image.Size) {
        return std::nullopt;
    }
    FlashHeaderInfo info;
    info.FileOffset = fileOffset;
    info.FvLength = Load64(image.Base + FV_OFFSET_LENGTH);
    // Mismatches of length and file name are recorded, not treated as errors, so a damaged header
    // can still be displayed.
    info.FvLengthMatches = info.FvLength == image.Size;
    const uint8_t* file = image.Base + fileOffset;
    info.FileName = GuidAt(file + FFS_OFFSET_NAME);
    info.FileNameMatches = CompareGuidBytes(file + FFS_OFFSET_NAME, &NVRAM_STORE_FILE_GUID);
    info.FileType = file[FFS_OFFSET_TYPE];
    info.FileSize = Load24(file + FFS_OFFSET_SIZE);
    info.FileStateStored = file[FFS_OFFSET_STATE];
    return info;
}

} // namespace

const char* RecordStateName(RecordState state)
{
    switch (state) {
    case RecordState::Live: return "live";
    case RecordState::Deleted: return "deleted";
    case RecordState::Update: return "update";
    case RecordState::UnlinkedUpdate: return "unlinked update";
    case RecordState::Torn: return "torn";
    case RecordState::Malformed: return "not well-formed";
    }
    // No default in the switch, so a compiler can warn when a new state lacks a name; this return
    // covers values outside the enumeration.
    return "?";
}

// Decodes without classifying: State keeps its default of Malformed, and NextTarget, ChainHead and
// the walk flags stay unset. Use MapStore when those matter.
RecordEntry DecodeRecordAt(const NvramStore& store, uint64_t offset)
{
    Image image{store, store.Base, store.Size};
    const NvarRecord* record = image.RecordAt(offset);
    RecordEntry entry;
    entry.Offset = offset;
    entry.Size = RecordSize(record);
    entry.Next = RecordNext(record);
    entry.Flags = RecordFlags(record);
    DecodeRecord(image, record, entry);
    return entry;
}

StoreMap MapStore(const NvramStore& store, std::string name, uint64_t imageOffset)
{
    Image image{store, store.Base, store.Size};
    StoreMap map;
    map.Name = std::move(name);
    map.ImageOffset = imageOffset;
    map.Size = store.Size;
    map.HeaderSize = static_cast<uint32_t>(std::min<uint64_t>(store.HeaderSize, store.Size));
    // A store whose records start at offset 0 has no flash header to read.
    if (map.HeaderSize != 0) {
        map.Flash = ReadFlashHeader(image);
    }
    // Stored as offsets and clamped to the image, so a pointer behind the end shows as Size.
    map.FirstRecord = std::min<uint64_t>(BytesBetween(image.Base, store.FirstRecord), image.Size);
    map.FreeSpace = std::min<uint64_t>(BytesBetween(image.Base, store.FreeSpace), image.Size);
    map.GuidCount = unsigned(std::max<INT16>(store.GuidCount, 0));
    uint64_t guidBytes = 16ull * map.GuidCount;
    uint64_t tableStart = guidBytes <= image.Size ? image.Size - guidBytes : 0;
    // Free space ends where the GUID table begins: with the table at 0xFFD0 and FreeSpace at
    // 0xF000, 0xFD0 bytes remain. If the two meet or overlap the result is 0, not a wrapped
    // difference.
    map.FreeBytes = tableStart > map.FreeSpace ? tableStart - map.FreeSpace : 0;

    // The order matters: LinkChains reads the states set here and promotes unlinked updates, and
    // both it and MarkDriverWalk look up entries that must already exist.
    WalkRecords(image, map);
    LinkChains(image, map);
    MarkDriverWalk(image, map);
    ReadGuidTable(image, map);
    return map;
}

} // namespace varsim

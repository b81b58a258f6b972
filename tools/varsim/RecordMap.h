// The record map of one store image: every record as it lies in the image,
// including those the driver's walks step over (torn records, unlinked
// updates, damaged records), classified with the driver's own checks.
//
// The walk goes record by record by the Size field, the way a reader steps
// over damaged records, with every read bounded by the image: a hostile image
// ends the walk, it never makes it read outside.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "varstore/store/NvramStore.h"

namespace varsim {

enum class RecordState {
    Live,           // header record with NVAR_VALID
    Deleted,        // header record with NVAR_VALID cleared
    Update,         // update record reached through a chain's Next links
    UnlinkedUpdate, // complete update record no chain points to (reset before Next was programmed)
    Torn,           // signature never written: the append was cut short
    Malformed,      // anything else the driver rejects
};

const char* RecordStateName(RecordState state);

struct RecordEntry {
    uint64_t Offset = 0;       // from the start of the store image
    uint16_t Size = 0;         // the Size field as stored
    uint32_t Next = 0;         // the Next field as stored
    uint8_t Flags = 0;
    RecordState State = RecordState::Malformed;
    std::string Problem;       // why the driver rejects it
    std::optional<uint64_t> NextTarget;   // Offset + Next, when programmed
    std::optional<uint64_t> ChainHead;    // header record whose chain reaches this one
    bool Newest = false;       // supplies the current data of its variable
    bool Walked = false;       // reached by the driver's own walk (NextWellFormedRecord)
    bool TornLink = false;     // Next is programmed but links nowhere usable: the chain ends here

    // Header records (NVAR_DATA_ONLY clear), decoded as far as the record allows.
    bool IsHeader = false;
    std::optional<std::u16string> Name;   // present when terminated inside the record
    std::optional<uint8_t> GuidIndex;     // absent with a full GUID
    std::optional<std::array<uint8_t, 16>> Guid; // own or from the GUID table
    std::optional<uint64_t> DataSize;

    // Extended header, when NVAR_EXT_HEADER and its size fits.
    uint16_t ExtSize = 0;
    uint8_t ExtAttributes = 0;
    std::optional<bool> ChecksumOk;       // only with NVAR_EXT_CHECKSUM
};

struct GuidTableEntry {
    unsigned Index = 0;
    uint64_t Offset = 0;
    std::array<uint8_t, 16> Bytes{};
    bool Erased = false;
};

// What the flash header of a main store says (only when it has one).
struct FlashHeaderInfo {
    uint32_t FileOffset = 0;     // FirstFileOffset
    uint64_t FvLength = 0;
    bool FvLengthMatches = false;
    std::array<uint8_t, 16> FileName{};
    bool FileNameMatches = false;
    uint8_t FileType = 0;
    uint32_t FileSize = 0;
    uint8_t FileStateStored = 0; // as flash holds it (inverted)
};

struct StoreMap {
    std::string Name;            // "main", "StdDefaults", "MfgDefaults"
    uint64_t ImageOffset = 0;    // where the image starts inside the main image
    uint64_t Size = 0;
    uint32_t HeaderSize = 0;
    std::optional<FlashHeaderInfo> Flash;
    uint64_t FirstRecord = 0;
    uint64_t FreeSpace = 0;
    uint64_t FreeBytes = 0;      // between FreeSpace and the GUID table in use
    unsigned GuidCount = 0;
    std::vector<RecordEntry> Records;
    std::vector<GuidTableEntry> Guids;
    std::string WalkEnd;         // why the walk stopped
    uint64_t WalkEndOffset = 0;  // where it stopped
};

// One record at offset, decoded as far as its own bytes reach (name, GUID,
// data size); the caller guarantees that its Size bytes lie in the image.
RecordEntry DecodeRecordAt(const NvramStore& store, uint64_t offset);

// Maps the image of a descriptor after ResetStore and ScanStore.
StoreMap MapStore(const NvramStore& store, std::string name, uint64_t imageOffset);

} // namespace varsim

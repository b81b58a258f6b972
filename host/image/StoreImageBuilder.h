// StoreImageBuilder: writes NVAR store images byte by byte, for tests, fuzzer
// seeds, benchmarks and the simulator's sample images.
//
// It is a second, independent encoder of the store format and shares no code
// with the driver: tests use it to build the bytes they expect the driver to
// read or write. It can also build what the driver never writes itself
// (checksummed records, torn records, unlinked updates, raw garbage) so that
// the read path's handling of damaged images can be exercised.
//
// An image of Size bytes is laid out as
//   [store header][records ...][erased 0xFF ...][GUID table, growing down]
// GUID-table entry i is the 16 bytes at Size - 16 * (i + 1).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "host/image/FlashStoreHeader.h"
#include "platform/Guid.h"

namespace host {

using Bytes = std::vector<uint8_t>;

// NVRAM_DEFAULTS_GUID: the vendor GUID of "StdDefaults" and "MfgDefaults".
inline constexpr EFI_GUID kNvramDefaultsGuid = {
    0x4599D26F, 0x1A11, 0x49B8, {0xB9, 0x1F, 0x85, 0x87, 0x45, 0xCF, 0xF8, 0x24}};

struct VariableSpec {
    std::u16string Name;
    EFI_GUID Guid{};
    Bytes Data;
    // UEFI attributes. RT, HR and the authentication bits (AW 0x10, AT 0x20)
    // become record flags; NV and BS are properties of the store.
    uint32_t Attributes = 0x07;
    bool FullGuid = false;  // store the 16-byte GUID instead of a table index
    bool ForceUcs2 = false; // UCS-2 name even when every character is below 0x100
    bool Deleted = false;   // NVAR_VALID cleared after the record was complete
    bool Torn = false;      // signature left erased: the write was cut short
    bool Checksum = false;  // extended header with NVAR_EXT_CHECKSUM, summing to 0
    // Authenticated variables (either authentication bit set).
    uint64_t AuthCounter = 0;
    std::array<uint8_t, 32> AuthKeyDigest{};
};

struct UpdateSpec {
    bool Link = true;       // program Next of the chain's newest record
    bool Torn = false;      // signature left erased
    bool Checksum = false;  // extended header with NVAR_EXT_CHECKSUM
    uint64_t AuthCounter = 0; // used when the header record is authenticated
};

class StoreImageBuilder {
public:
    // An erased image; records start at headerSize.
    explicit StoreImageBuilder(size_t imageSize, size_t headerSize = 0);

    // A main flash store: firmware volume and file header, then the records.
    static StoreImageBuilder MainStore(size_t imageSize, const FlashStoreHeader& header = {});

    // Appends a header record; returns its offset. GUID index or full GUID
    // and name form follow the writer's rules; a new GUID is entered into the
    // table, unless the table already holds 256 entries (full GUID then).
    size_t AddVariable(const VariableSpec& spec);

    // Appends a data-only update to the chain that starts at headerOffset and,
    // unless asked not to, programs Next of the chain's current last record
    // (found by following Next as far as it is programmed). The update is
    // authenticated when the header record is. Returns the update's offset.
    size_t AddUpdate(size_t headerOffset, const Bytes& data, const UpdateSpec& spec = {});

    // Arbitrary bytes at the end of the record area; returns their offset.
    size_t AppendRaw(std::span<const uint8_t> bytes);

    // A record torn right after its Size was programmed: all else erased.
    // The record area grows by size. Returns its offset.
    size_t AppendTorn(uint16_t size);

    // Clears NVAR_VALID of the record at offset.
    void Delete(size_t offset);

    // Direct overwrites (not flash semantics).
    void Patch(size_t offset, std::span<const uint8_t> bytes);
    void Patch8(size_t offset, uint8_t value);
    void Patch16(size_t offset, uint16_t value);
    void Patch24(size_t offset, uint32_t value);
    void Patch32(size_t offset, uint32_t value);

    // Enters a GUID into the table (if absent); returns its index.
    size_t AddGuid(const EFI_GUID& guid);
    size_t GuidCount() const { return guids_.size(); }

    size_t Size() const { return image_.size(); }
    size_t HeaderSize() const { return headerSize_; }
    // First byte after the last record.
    size_t End() const { return end_; }
    // Bytes still free between the records and the GUID table.
    size_t Room() const;

    const Bytes& Image() const { return image_; }
    Bytes& Image() { return image_; }
    Bytes Take() { return std::move(image_); }

private:
    size_t Append(const Bytes& record);
    size_t GuidIndexFor(const EFI_GUID& guid, bool* full);
    Bytes ExtendedHeader(uint8_t extAttributes, bool auth, uint64_t counter, const uint8_t* digest,
                         bool checksum) const;
    static void FinishRecord(Bytes& record, uint8_t flags, bool checksum);

    Bytes image_;
    size_t headerSize_;
    size_t end_;
    std::vector<EFI_GUID> guids_;
};

// The 8-bit sum the read path checks on records with NVAR_EXT_CHECKSUM:
// bytes 10..Size-1, both Size bytes and Flags, negated. 0 when correct.
uint8_t NvarChecksum(std::span<const uint8_t> record);

// Name encodings as they are stored: one byte per character with a 0x00
// terminator, or UCS-2 with 0x0000.
Bytes EncodeAsciiName(const std::u16string& name);
Bytes EncodeUcs2Name(const std::u16string& name);

} // namespace host

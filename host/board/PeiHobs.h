// The hand-off blocks the board's pre-memory phase leaves for the variable
// driver: where the store lives in flash (and in which mode to start), the
// list of variables the pre-memory code asked about, and the small variable
// store the pre-memory phase kept before the real store was reachable.
//
// The encoders here are written from the layouts alone and share no code
// with the driver that parses them. All fields are little-endian.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/platform/HobListBuilder.h"
#include "platform/Guid.h"

namespace host {

// NVRAM_HOB_GUID: the store-location HOB.
inline constexpr EFI_GUID kNvramHobGuid = {
    0xC0EC00FD, 0xC2F8, 0x4E47, {0x90, 0xEF, 0x9C, 0x81, 0x55, 0x28, 0x5B, 0xEC}};
// One HOB of this name per variable the pre-memory phase looked up.
inline constexpr EFI_GUID kPeiVariableListHobGuid = {
    0x9F7D5E81, 0x252A, 0x40E3, {0x91, 0x06, 0xD3, 0x45, 0x25, 0x50, 0x08, 0xBC}};
// PEI_VARIABLE_STORE_GUID: pre-memory variable store, plain variable headers.
inline constexpr EFI_GUID kPeiVariableStoreGuid = {
    0xDDCF3616, 0x3275, 0x4164, {0x98, 0xB6, 0xFE, 0x85, 0x70, 0x7F, 0xFE, 0x7D}};
// PEI_AUTH_VARIABLE_STORE_GUID: the same store with authenticated headers.
inline constexpr EFI_GUID kPeiAuthVariableStoreGuid = {
    0xAAF32C78, 0x947B, 0x439A, {0xA1, 0x80, 0x2E, 0x14, 0x4E, 0xC3, 0x77, 0x92}};

// Start-up mode bits carried by the store-location HOB.
inline constexpr uint32_t kModeManufacturing = 0x01;   // manufacturing defaults take precedence
inline constexpr uint32_t kModeRebuildDefaults = 0x02; // rebuild the defaults images once
inline constexpr uint32_t kModeDefaultsFirst = 0x04;   // standard defaults before the main store
inline constexpr uint32_t kModeMemoryOnly = 0x08;      // never write the store to flash

// Store-location HOB data: NvAddress u64 at 0, BackupAddress u64 at 8
// (0 = no backup copy), NvSize u32 at 0x10, a u32 nobody reads at 0x14,
// mode flags u32 at 0x18.
struct StoreLocation {
    uint64_t NvAddress = 0;
    uint64_t BackupAddress = 0;
    uint32_t NvSize = 0;
    uint32_t ModeFlags = 0;
};
inline constexpr size_t kStoreLocationSize = 0x1C;

std::vector<uint8_t> EncodeStoreLocation(const StoreLocation& location);
HobListBuilder& AddStoreLocationHob(HobListBuilder& hobs, const StoreLocation& location);

// One variable-list entry: u16 EntrySize, vendor GUID, then EntrySize bytes
// that start with the NUL-terminated UCS-2 name (Extra follows the name).
struct PeiVariableListEntry {
    EFI_GUID Guid{};
    std::u16string Name;
    std::vector<uint8_t> Extra;
};

std::vector<uint8_t> EncodePeiVariableListEntry(const PeiVariableListEntry& entry);
HobListBuilder& AddPeiVariableListHob(HobListBuilder& hobs, const PeiVariableListEntry& entry);

// The pre-memory variable store. Header (28 bytes): signature GUID (the HOB's
// name), u32 store size, format 0x5A, state 0xFE, 6 reserved bytes. Each
// variable starts on a 4-byte boundary with the start mark 0x55AA, a state
// byte (0x3F = added), attributes and the name and data sizes; the
// authenticated form adds a monotonic count, a time stamp and a key index
// before the sizes.
enum class PeiStoreLayout { Plain, Authenticated };

inline constexpr size_t kPeiStoreHeaderSize = 28;
inline constexpr uint8_t kPeiStoreFormatted = 0x5A;
inline constexpr uint8_t kPeiStoreHealthy = 0xFE;
inline constexpr uint16_t kPeiVariableStartMark = 0x55AA;
inline constexpr uint8_t kPeiVariableAdded = 0x3F;
inline constexpr uint8_t kPeiVariableDeleted = 0x3C; // added, then marked for and deleted

inline constexpr size_t PeiVariableHeaderSize(PeiStoreLayout layout)
{
    return layout == PeiStoreLayout::Plain ? 32 : 60;
}
inline constexpr const EFI_GUID& PeiStoreGuid(PeiStoreLayout layout)
{
    return layout == PeiStoreLayout::Plain ? kPeiVariableStoreGuid : kPeiAuthVariableStoreGuid;
}

struct PeiVariable {
    std::u16string Name; // stored with its terminator
    EFI_GUID Guid{};
    uint32_t Attributes = 0x07;
    std::vector<uint8_t> Data;
    uint8_t State = kPeiVariableAdded;
    // Authenticated layout only.
    uint64_t MonotonicCount = 0;
    std::array<uint8_t, 16> TimeStamp{};
    uint32_t PublicKeyIndex = 0;
};

class PeiVariableStoreBuilder {
public:
    explicit PeiVariableStoreBuilder(PeiStoreLayout layout) : layout_(layout) {}

    // Appends a variable; returns its offset from the start of the store.
    size_t Add(const PeiVariable& variable);

    // Header plus variables; the store size field covers exactly these bytes.
    std::vector<uint8_t> Build() const;
    PeiStoreLayout Layout() const { return layout_; }

private:
    PeiStoreLayout layout_;
    std::vector<uint8_t> body_; // variables, each padded to 4 bytes
};

// The store as the data of a GUID HOB named after its layout.
HobListBuilder& AddPeiVariableStoreHob(HobListBuilder& hobs, const PeiVariableStoreBuilder& store);

} // namespace host

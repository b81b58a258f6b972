// The pre-memory HOB encoders against hand-written bytes, and the HOBs found
// again in a built list by the platform's HOB walk.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "host/board/PeiHobs.h"
#include "platform/Hob.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Encodes small structures with the board's HOB builders and compares the results byte for byte
// with arrays written out by hand, so a wrong offset, width or byte order shows. The last test
// adds such payloads to one HOB list and looks each up by GUID. It compares mostly with the
// encoders' own output, so it leans on the earlier tests for the bytes themselves. This shared
// GUID is stored with its first three fields low byte first and its last eight bytes in order.
constexpr EFI_GUID kVendor = {0x11223344, 0x5566, 0x7788, {0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x01}};
// kVendor as stored.
#define VENDOR_BYTES 0x44, 0x33, 0x22, 0x11, 0x66, 0x55, 0x88, 0x77, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x01

// The encoding is 28 bytes: two 8-byte addresses, then three 4-byte words. The backup address lies
// above 4 GiB, so keeping only its low 32 bits would lose the 0x01 in its fifth byte.
TEST(StoreLocationHob, FieldsAtTheirOffsets)
{
    const host::StoreLocation location = {.NvAddress = 0xFFE80000,
                                          .BackupAddress = 0x00000001FFEC0000,
                                          .NvSize = 0x40000,
                                          .ModeFlags = host::kModeManufacturing | host::kModeRebuildDefaults};
    // clang-format off
    const Bytes expected = {
        0x00, 0x00, 0xE8, 0xFF, 0x00, 0x00, 0x00, 0x00, // NvAddress
        0x00, 0x00, 0xEC, 0xFF, 0x01, 0x00, 0x00, 0x00, // BackupAddress
        0x00, 0x00, 0x04, 0x00,                         // NvSize
        0x00, 0x00, 0x00, 0x00,                         // not read
        0x03, 0x00, 0x00, 0x00,                         // mode flags
    };
    // clang-format on
    EXPECT_EQ(host::EncodeStoreLocation(location), expected);
}

// EntrySize leaves out its own two bytes and the 16-byte GUID: the whole entry here is 2 + 16 + 8
// = 26 bytes.
TEST(PeiVariableListHob, EntrySizeCountsNameAndExtraBytes)
{
    const host::PeiVariableListEntry entry = {.Guid = kVendor, .Name = u"Ab", .Extra = {0xE1, 0xE2}};
    // clang-format off
    const Bytes expected = {
        0x08, 0x00,                         // EntrySize: 6 name bytes + 2 extra
        VENDOR_BYTES,
        'A', 0x00, 'b', 0x00, 0x00, 0x00,   // "Ab" and its terminator
        0xE1, 0xE2,
    };
    // clang-format on
    EXPECT_EQ(host::EncodePeiVariableListEntry(entry), expected);
}

TEST(PeiVariableStore, PlainLayoutTwoVariables)
{
    host::PeiVariableStoreBuilder store(host::PeiStoreLayout::Plain);
    // Add returns the record's offset in the store. This one follows the 28-byte store header; its
    // 32-byte record header, 4 name bytes and 1 data byte end at 65, so the next starts at 68.
    EXPECT_EQ(store.Add({.Name = u"A", .Guid = kVendor, .Attributes = 0x07, .Data = {0xD1}}), 28u);
    // Without data this record ends at 68 + 32 + 4 = 104, already on a 4-byte boundary, so no fill
    // follows. The explicit state replaces the default 0x3F seen in "A".
    EXPECT_EQ(store.Add({.Name = u"B", .Guid = kVendor, .Attributes = 0x03, .Data = {}, .State = 0x3C}), 68u);
    // clang-format off
    const Bytes expected = {
        // Header: PEI_VARIABLE_STORE_GUID, size 104, format, state, reserved.
        0x16, 0x36, 0xCF, 0xDD, 0x75, 0x32, 0x64, 0x41, 0x98, 0xB6, 0xFE, 0x85, 0x70, 0x7F, 0xFE, 0x7D,
        0x68, 0x00, 0x00, 0x00, 0x5A, 0xFE, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        // "A": mark, state added, reserved, attributes, name size 4, data size 1, GUID, name, data.
        0xAA, 0x55, 0x3F, 0x00, 0x07, 0x00, 0x00, 0x00,
        0x04, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
        VENDOR_BYTES,
        'A', 0x00, 0x00, 0x00, 0xD1,
        0xFF, 0xFF, 0xFF,                   // up to the next 4-byte boundary (offset 68)
        // "B": deleted, no data.
        0xAA, 0x55, 0x3C, 0x00, 0x03, 0x00, 0x00, 0x00,
        0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        VENDOR_BYTES,
        'B', 0x00, 0x00, 0x00,
    };
    // clang-format on
    EXPECT_EQ(store.Build(), expected);
}

TEST(PeiVariableStore, AuthenticatedLayoutCarriesCountTimeAndKeyIndex)
{
    host::PeiVariableStoreBuilder store(host::PeiStoreLayout::Authenticated);
    host::PeiVariable v = {.Name = u"K", .Guid = kVendor, .Attributes = 0x27, .Data = {0xD1, 0xD2}};
    v.MonotonicCount = 0x0102030405060708;
    // Sixteen different bytes show that the time stamp is copied in order, while the count and key
    // index around it are stored low byte first.
    for (uint8_t i = 0; i < 16; ++i) {
        v.TimeStamp[i] = static_cast<uint8_t>(0xA0 + i);
    }
    v.PublicKeyIndex = 0x11121314;
    store.Add(v);
    // clang-format off
    const Bytes expected = {
        // Header: PEI_AUTH_VARIABLE_STORE_GUID, size 28 + 60 + 4 + 2 = 94 rounded to 96.
        0x78, 0x2C, 0xF3, 0xAA, 0x7B, 0x94, 0x9A, 0x43, 0xA1, 0x80, 0x2E, 0x14, 0x4E, 0xC3, 0x77, 0x92,
        0x60, 0x00, 0x00, 0x00, 0x5A, 0xFE, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0xAA, 0x55, 0x3F, 0x00, 0x27, 0x00, 0x00, 0x00,
        0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,            // monotonic count at 8
        0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,            // time stamp at 16
        0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF,
        0x14, 0x13, 0x12, 0x11,                                    // key index at 32
        0x04, 0x00, 0x00, 0x00,                                    // name size at 36
        0x02, 0x00, 0x00, 0x00,                                    // data size at 40
        VENDOR_BYTES,                                              // GUID at 44
        'K', 0x00, 0x00, 0x00, 0xD1, 0xD2,                         // name at 60, data
        0xFF, 0xFF,
    };
    // clang-format on
    EXPECT_EQ(store.Build(), expected);
}

TEST(PeiHobList, EachHobFoundUnderItsNameWithItsData)
{
    host::HobListBuilder hobs;
    const host::StoreLocation location = {.NvAddress = 0x1000, .NvSize = 0x10000, .ModeFlags = host::kModeMemoryOnly};
    host::AddStoreLocationHob(hobs, location);
    host::AddPeiVariableListHob(hobs, {.Guid = kVendor, .Name = u"X"});
    host::AddPeiVariableListHob(hobs, {.Guid = kVendor, .Name = u"Y"});
    host::PeiVariableStoreBuilder plain(host::PeiStoreLayout::Plain);
    plain.Add({.Name = u"P", .Guid = kVendor, .Data = {1}});
    host::AddPeiVariableStoreHob(hobs, plain);
    // Left without variables, so its Build gives the store header alone.
    host::PeiVariableStoreBuilder auth(host::PeiStoreLayout::Authenticated);
    host::AddPeiVariableStoreHob(hobs, auth);

    const Bytes list = hobs.Build(0x1000);
    // Copies the payload out; the caller must have ruled out a null HOB. HOB lengths are multiples
    // of 8, so a 28-byte payload comes back with padding behind it.
    const auto data = [](const EFI_HOB_GUID_TYPE* hob) {
        const auto* p = static_cast<const uint8_t*>(GetGuidHobData(hob));
        return Bytes(p, p + GetGuidHobDataSize(hob));
    };
    // Cuts that padding off before a comparison.
    const auto prefix = [](Bytes bytes, size_t size) { bytes.resize(size); return bytes; };

    const EFI_HOB_GUID_TYPE* hob = GetNextGuidHob(&host::kNvramHobGuid, list.data());
    ASSERT_NE(hob, nullptr);
    EXPECT_EQ(prefix(data(hob), host::kStoreLocationSize), host::EncodeStoreLocation(location));

    hob = GetNextGuidHob(&host::kPeiVariableListHobGuid, list.data());
    ASSERT_NE(hob, nullptr);
    // Offset 18 is the low byte of the first name character, after the 2-byte EntrySize and the
    // 16-byte GUID.
    EXPECT_EQ(data(hob)[18], 'X');
    // The search examines the HOB it starts from, so it must begin one past the match or it would
    // return "X" again.
    hob = GetNextGuidHob(&host::kPeiVariableListHobGuid, GetNextHob(hob));
    ASSERT_NE(hob, nullptr);
    EXPECT_EQ(data(hob)[18], 'Y');

    hob = GetNextGuidHob(&host::kPeiVariableStoreGuid, list.data());
    ASSERT_NE(hob, nullptr);
    EXPECT_EQ(prefix(data(hob), plain.Build().size()), plain.Build());
    hob = GetNextGuidHob(&host::kPeiAuthVariableStoreGuid, list.data());
    ASSERT_NE(hob, nullptr);
    EXPECT_EQ(prefix(data(hob), host::kPeiStoreHeaderSize), auth.Build());
}

} // namespace

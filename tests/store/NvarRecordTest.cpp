// Single records: structural validity, the checksum, update chains and their
// data, names and GUIDs, attributes, and where the file header of a flash
// store starts. Descriptors are filled in by hand so that these tests rest on
// the record functions alone.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "tests/store/StoreTestSupport.h"
#include "varstore/store/FlashStoreHeader.h"

namespace storetest {
namespace {

// --- Well-formedness -------------------------------------------------------

struct WellFormedCase {
    const char* What;
    std::function<void(StoreImageBuilder&)> Damage; // applied to the record at 0
    size_t Used;                                    // FreeSpace offset
    bool WellFormed;
};

// Two 23-byte records ("One" at 0, "Two" at 23), FreeSpace behind the second
// unless a case moves it. Next is no part of the test: a reset while the link
// is programmed leaves any value there, and the record must stay readable.
TEST(NvarRecord, WellFormedRulesInOrder)
{
    auto none = [](StoreImageBuilder&) {};
    auto size = [](uint16_t v) { return [v](StoreImageBuilder& b) { b.Patch16(4, v); }; };
    auto next = [](uint32_t v) { return [v](StoreImageBuilder& b) { b.Patch24(6, v); }; };
    const WellFormedCase cases[] = {
        {"intact", none, 46, true},
        {"signature NVAX", [](StoreImageBuilder& b) { b.Patch8(3, 'X'); }, 46, false},
        {"signature still erased", [](StoreImageBuilder& b) { b.Patch32(0, 0xFFFFFFFF); }, 46, false},
        {"flags 0xFF", [](StoreImageBuilder& b) { b.Patch8(9, 0xFF); }, 46, false},
        {"flags 0x7F (deleted, every other bit set)", [](StoreImageBuilder& b) { b.Patch8(9, 0x7F); }, 46, true},
        {"size 10", size(10), 46, false},
        {"size 11", size(11), 46, true},
        {"size 0xFFFF", size(0xFFFF), 0x18000, false},
        {"size 0xFFFE", size(0xFFFE), 0x18000, true},
        {"size 0", size(0), 46, false},
        {"size equals the distance to FreeSpace", none, 23, true},
        {"size one past FreeSpace", none, 22, false},
        {"header beyond FreeSpace", none, 5, false},
        {"next 0 (points at itself)", next(0), 46, true},
        {"next below size", next(22), 46, true},
        {"next equals size", next(23), 46, true},
        {"next reaches FreeSpace exactly", next(46), 46, true},
        {"next past FreeSpace", next(47), 46, true},
        {"next erased", next(0xFFFFFF), 46, true},
        {"next 0xFFFFFE", next(0xFFFFFE), 46, true},
    };
    for (const WellFormedCase& c : cases) {
        StoreImageBuilder b(0x20000);
        b.AddVariable(Var(u"One", kVendorA, Bytes(8, 0x11)));
        b.AddVariable(Var(u"Two", kVendorA, Bytes(8, 0x22)));
        ASSERT_EQ(b.End(), 46u);
        c.Damage(b);
        NvramStore store = Describe(b.Image(), c.Used);
        EXPECT_EQ(IsRecordWellFormed(RecordAt(b.Image(), 0), &store), c.WellFormed) << c.What;
    }
}

// A link that was torn while it was programmed (any value that cannot be a
// forward offset to a record inside the used area) ends the chain at the
// record that holds it: the variable keeps the data it had before.
TEST(NvarRecord, TornLinkEndsTheChain)
{
    for (uint32_t torn : {0x000000u, 0x000005u, 0xFFFF00u, 0x00FFFFu, 0xFFFFFEu}) {
        StoreImageBuilder b(0x1000);
        size_t head = b.AddVariable(Var(u"Var", kVendorA, Bytes(4, 0x11)));
        b.AddUpdate(head, Bytes(4, 0x22));
        size_t unlinked = b.AddUpdate(head, Bytes(4, 0x33), UpdateSpec{.Link = false});
        size_t newestBefore = unlinked - 14;
        b.Patch24(newestBefore + 6, torn);
        NvramStore store = Describe(b.Image(), b.End());
        NvarRecord* header = RecordAt(b.Image(), head);
        ASSERT_TRUE(IsRecordWellFormed(RecordAt(b.Image(), newestBefore), &store)) << std::hex << torn;
        EXPECT_EQ(NextInChain(RecordAt(b.Image(), newestBefore), &store), nullptr) << std::hex << torn;
        EXPECT_EQ(NewestRecord(header, &store), RecordAt(b.Image(), newestBefore)) << std::hex << torn;
        UINTN size = 0;
        const UINT8* data = RecordDataPointer(header, 4, &store, &size);
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(Bytes(data, data + size), Bytes(4, 0x22)) << std::hex << torn;
    }
}

// The 28-byte record of the format description, written out by hand: an
// 11-character ASCII name, GUID index 0 and five data bytes.
TEST(NvarRecord, HandWrittenRecordAndItsData)
{
    const Bytes record = {0x4E, 0x56, 0x41, 0x52, 0x1C, 0x00, 0xFF, 0xFF, 0xFF, 0x83, 0x00, 'S', 'e', 't', 'u',
                          'p', 'V', 'a', 'l', 'u', 'e', 's', 0x00, 0xD0, 0xD1, 0xD2, 0xD3, 0xD4};
    Bytes image(0x100, 0xFF);
    std::copy(record.begin(), record.end(), image.begin());
    const auto guid = host::GuidBytes(kVendorA);
    std::copy(guid.begin(), guid.end(), image.end() - 16);
    NvramStore store = Describe(image, record.size());
    NvarRecord* r = RecordAt(image, 0);

    ASSERT_TRUE(IsRecordWellFormed(r, &store));
    EXPECT_EQ(RecordChecksum(r), 0);
    UINTN nameSize = 0;
    EXPECT_TRUE(MatchRecordName(r, u"SetupValues", &kVendorA, &store, &nameSize));
    EXPECT_EQ(nameSize, 12u);
    UINTN dataSize = 0;
    UINT8* data = RecordDataPointer(r, nameSize, &store, &dataSize);
    EXPECT_EQ(data, image.data() + 23);
    EXPECT_EQ(dataSize, 5u);
    UINT32 attributes = 0;
    EXPECT_STATUS(RecordAttributes(r, &store, &attributes), EFI_SUCCESS);
    EXPECT_EQ(attributes, kNvBsRt);

    // The builder writes the very same bytes.
    StoreImageBuilder b(0x100);
    b.AddVariable(Var(u"SetupValues", kVendorA, {0xD0, 0xD1, 0xD2, 0xD3, 0xD4}));
    EXPECT_EQ(b.Image(), image);
}

// --- Checksum ----------------------------------------------------------------

TEST(NvarRecord, ChecksumIsCheckedOnlyWhileLive)
{
    StoreImageBuilder b(0x1000);
    VariableSpec v = Var(u"Checked", kVendorA, {1, 2, 3, 4});
    v.Checksum = true;
    const size_t at = b.AddVariable(v);
    const size_t dataAt = at + 10 + 1 + 8;
    Bytes& img = b.Image();
    NvramStore store = Describe(img, b.End());
    NvarRecord* r = RecordAt(img, at);

    EXPECT_EQ(RecordChecksum(r), 0);
    EXPECT_TRUE(IsRecordWellFormed(r, &store));

    // Signature and Next are outside the sum: linking an update keeps it.
    b.AddUpdate(at, {9});
    store = Describe(img, b.End());
    EXPECT_EQ(RecordChecksum(r), 0);
    EXPECT_TRUE(IsRecordWellFormed(r, &store));

    // One data byte off by one: the sum is off by one.
    img[dataAt] += 1;
    EXPECT_EQ(RecordChecksum(r), 0xFF);
    EXPECT_FALSE(IsRecordWellFormed(r, &store));
    img[dataAt] -= 1;

    // Deleting clears NVAR_VALID, which is covered as well: the sum no
    // longer holds, and it no longer matters.
    b.Delete(at);
    EXPECT_EQ(RecordChecksum(r), 0x80);
    EXPECT_TRUE(IsRecordWellFormed(r, &store));
    img[dataAt] += 1;
    EXPECT_TRUE(IsRecordWellFormed(r, &store)) << "deleted record with a wrong sum";
}

TEST(NvarRecord, NoChecksumWithoutTheExtendedAttributeBit)
{
    StoreImageBuilder b(0x1000);
    // An authenticated record has an extended header, but ExtAttributes 0x10
    // does not ask for a checksum.
    const size_t at = b.AddVariable(Var(u"Auth", kVendorA, {1, 2}, kNvBsRt | EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS));
    b.Image()[at + 10 + 1 + 5] ^= 0x5A;
    NvramStore store = Describe(b.Image(), b.End());
    EXPECT_EQ(RecordChecksum(RecordAt(b.Image(), at)), 0);
    EXPECT_TRUE(IsRecordWellFormed(RecordAt(b.Image(), at), &store));
}

// --- Update chains and data ------------------------------------------------

struct ChainCase {
    const char* What;
    // Builds the chain; returns {header offset, offset of the newest record}.
    std::function<std::pair<size_t, size_t>(StoreImageBuilder&)> Build;
    UINTN NameSize;
    Bytes Data;
};

TEST(NvarRecord, NewestRecordAndDataAlongTheChain)
{
    auto torn = [] {
        UpdateSpec s;
        s.Torn = true;
        return s;
    };
    auto unlinked = [] {
        UpdateSpec s;
        s.Link = false;
        return s;
    };
    const ChainCase cases[] = {
        {"header only",
         [](StoreImageBuilder& b) {
             size_t h = b.AddVariable(Var(u"Var", kVendorA, {1, 1}));
             return std::pair{h, h};
         },
         4, {1, 1}},
        {"two updates",
         [](StoreImageBuilder& b) {
             size_t h = b.AddVariable(Var(u"Var", kVendorA, {1}));
             b.AddUpdate(h, {2, 2});
             size_t u2 = b.AddUpdate(h, {3, 3, 3});
             return std::pair{h, u2};
         },
         4, {3, 3, 3}},
        {"second update torn: the first update holds the data",
         [torn](StoreImageBuilder& b) {
             size_t h = b.AddVariable(Var(u"Var", kVendorA, {1}));
             size_t u1 = b.AddUpdate(h, {2, 2});
             b.AddUpdate(h, {3, 3, 3}, torn());
             return std::pair{h, u1};
         },
         4, {2, 2}},
        {"complete update never linked",
         [unlinked](StoreImageBuilder& b) {
             size_t h = b.AddVariable(Var(u"Var", kVendorA, {1}));
             b.AddUpdate(h, {2, 2}, unlinked());
             return std::pair{h, h};
         },
         4, {1}},
        {"update with a wrong checksum ends the chain before it",
         [](StoreImageBuilder& b) {
             size_t h = b.AddVariable(Var(u"Var", kVendorA, {1}));
             UpdateSpec s;
             s.Checksum = true;
             size_t u1 = b.AddUpdate(h, {2, 2}, s);
             size_t u2 = b.AddUpdate(h, {3}, s);
             b.Image()[u2 + 10] ^= 1;
             return std::pair{h, u1};
         },
         4, {2, 2}},
        {"full GUID and UCS-2 name: data behind offset 26 + name",
         [](StoreImageBuilder& b) {
             VariableSpec v = Var(u"W\u0100", kVendorB, {7, 8, 9});
             v.FullGuid = true;
             size_t h = b.AddVariable(v);
             return std::pair{h, h};
         },
         6, {7, 8, 9}},
        {"authenticated: extended headers are not data",
         [](StoreImageBuilder& b) {
             size_t h = b.AddVariable(
                 Var(u"Var", kVendorA, {1, 1, 1}, kNvBsRt | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS));
             size_t u1 = b.AddUpdate(h, {4, 5});
             return std::pair{h, u1};
         },
         4, {4, 5}},
        {"authenticated header alone",
         [](StoreImageBuilder& b) {
             size_t h = b.AddVariable(
                 Var(u"Var", kVendorA, {1, 1, 1}, kNvBsRt | EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS));
             return std::pair{h, h};
         },
         4, {1, 1, 1}},
        {"checksummed authenticated header",
         [](StoreImageBuilder& b) {
             VariableSpec v = Var(u"Var", kVendorA, {6}, kNvBsRt | EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS);
             v.Checksum = true;
             size_t h = b.AddVariable(v);
             return std::pair{h, h};
         },
         4, {6}},
        {"empty data",
         [](StoreImageBuilder& b) {
             size_t h = b.AddVariable(Var(u"Var", kVendorA, {}));
             return std::pair{h, h};
         },
         4, {}},
    };
    for (const ChainCase& c : cases) {
        StoreImageBuilder b(0x1000);
        b.AddVariable(Var(u"Before", kVendorC, {0}));
        const auto [header, newest] = c.Build(b);
        NvramStore store = Describe(b.Image(), b.End());
        NvarRecord* h = RecordAt(b.Image(), header);
        EXPECT_EQ(NewestRecord(h, &store), RecordAt(b.Image(), newest)) << c.What;
        UINTN size = 12345;
        UINT8* data = RecordDataPointer(h, c.NameSize, &store, &size);
        ASSERT_NE(data, nullptr) << c.What;
        EXPECT_EQ(Bytes(data, data + size), c.Data) << c.What;
    }
}

TEST(NvarRecord, DamagedHeaderHasNoNewestRecordOrData)
{
    StoreImageBuilder b(0x1000);
    const size_t h = b.AddVariable(Var(u"Var", kVendorA, {1}));
    b.AddUpdate(h, {2});
    b.Patch32(h, 0xFFFFFFFF);
    NvramStore store = Describe(b.Image(), b.End());
    UINTN size = 0;
    EXPECT_EQ(NewestRecord(RecordAt(b.Image(), h), &store), nullptr);
    EXPECT_EQ(RecordDataPointer(RecordAt(b.Image(), h), 4, &store, &size), nullptr);
}

// A header record too small for its own name must not yield data that
// reaches outside the record.
TEST(NvarRecord, RecordTooSmallForItsNameGivesNoData)
{
    // Size 11: header and GUID index only; the claimed name lies outside.
    const Bytes image = [] {
        Bytes img(0x100, 0xFF);
        const Bytes r = {0x4E, 0x56, 0x41, 0x52, 0x0B, 0x00, 0xFF, 0xFF, 0xFF, 0x82, 0x00};
        std::copy(r.begin(), r.end(), img.begin());
        return img;
    }();
    Bytes img = image;
    NvramStore store = Describe(img, 11);
    ASSERT_TRUE(IsRecordWellFormed(RecordAt(img, 0), &store));
    UINTN size = 0;
    UINT8* data = RecordDataPointer(RecordAt(img, 0), 4, &store, &size);
    if (data != nullptr) {
        EXPECT_LE(static_cast<size_t>(data - img.data()) + size, 11u);
    }
}

// Sizes inside a record that point at or past its edges, by hand:
// "NVAR", Size 20, Next, Flags 0x92 (valid, extended header, ASCII name),
// GUID index 0, "V\0", 4 data bytes, ExtAttributes 0, ExtSize.
TEST(NvarRecord, HostileSizesInsideARecordStayInsideIt)
{
    struct Case {
        const char* What;
        uint16_t ExtSize;
        uint32_t Next;
        bool HasData; // the four data bytes are served
    };
    const Case cases[] = {
        {"extended header of 3 bytes", 3, 0xFFFFFF, true},
        {"extended header as large as the record", 20, 0xFFFFFF, false},
        {"extended header larger than the record", 0x30, 0xFFFFFF, false},
        {"Next pointing into the record's own data", 3, 14, true},
    };
    for (const Case& c : cases) {
        Bytes image(0x100, 0xFF);
        const Bytes record = {0x4E, 0x56, 0x41, 0x52, 0x14, 0x00, uint8_t(c.Next), uint8_t(c.Next >> 8),
                              uint8_t(c.Next >> 16), 0x92, 0x00, 'V', 0x00, 1, 2, 3, 4, 0x00,
                              uint8_t(c.ExtSize), uint8_t(c.ExtSize >> 8)};
        std::copy(record.begin(), record.end(), image.begin());
        std::memcpy(image.data() + image.size() - 16, &kVendorA, 16);
        NvramStore store = Describe(image, record.size());
        ASSERT_TRUE(IsRecordWellFormed(RecordAt(image, 0), &store)) << c.What;
        EXPECT_EQ(NewestRecord(RecordAt(image, 0), &store), RecordAt(image, 0)) << c.What;
        UINTN size = 0;
        UINT8* data = RecordDataPointer(RecordAt(image, 0), 2, &store, &size);
        if (c.HasData) {
            ASSERT_EQ(data, image.data() + 13) << c.What;
            EXPECT_EQ(size, 4u) << c.What;
        } else {
            EXPECT_EQ(data, nullptr) << c.What;
        }
    }
}

// ExtSize counts itself and the attribute byte, and the extended header may
// reach back to the end of the record header but not into it: for a record
// of 20 bytes, 10 is the largest ExtSize (the record minus its header).
TEST(NvarRecord, ExtSizeStaysBehindTheRecordHeader)
{
    const std::pair<uint16_t, UINTN> cases[] = {{2, 0}, {3, 3}, {10, 10}, {11, 0}, {20, 0}};
    for (const auto& [extSize, expected] : cases) {
        Bytes record = {0x4E, 0x56, 0x41, 0x52, 0x14, 0x00, 0xFF, 0xFF, 0xFF, 0x92,
                        0x00, 'V', 0x00, 1, 2, 3, 4, 0x00, uint8_t(extSize), uint8_t(extSize >> 8)};
        EXPECT_EQ(RecordExtSize(RecordAt(record, 0)), expected) << "ExtSize " << extSize;
    }
}

// --- Names and GUIDs ---------------------------------------------------------

TEST(NvarRecord, NameAndGuidMatching)
{
    StoreImageBuilder b(0x1000);
    const size_t cafe = b.AddVariable(Var(u"Caf\u00e9", kVendorA, {1}));   // ASCII, index 0
    const size_t wide = b.AddVariable(Var(u"Wide\u0100", kVendorB, {1}));  // UCS-2, index 1
    VariableSpec full = Var(u"Full", kVendorC, {1});
    full.FullGuid = true;
    const size_t fullAt = b.AddVariable(full);
    VariableSpec forced = Var(u"AZ", kVendorA, {1});
    forced.ForceUcs2 = true;
    const size_t az = b.AddVariable(forced);
    // A one-byte name with no terminator inside its record.
    const size_t open = b.AppendRaw(Bytes{0x4E, 0x56, 0x41, 0x52, 0x0E, 0x00, 0xFF, 0xFF, 0xFF, 0x82, 0x00, 'A', 'b', 'c'});
    // A UCS-2 name whose terminator is cut in half by the record's end.
    const size_t half =
        b.AppendRaw(Bytes{0x4E, 0x56, 0x41, 0x52, 0x10, 0x00, 0xFF, 0xFF, 0xFF, 0x80, 0x00, 'Q', 0x00, 'r', 0x00, 0x00});
    NvramStore store = Describe(b.Image(), b.End());

    struct Case {
        size_t At;
        std::u16string Name;
        EFI_GUID Guid;
        bool Match;
        UINTN NameSize;
    };
    const Case cases[] = {
        {cafe, u"Caf\u00e9", kVendorA, true, 5},
        {cafe, u"Caf\u00e9", kVendorB, false, 0},
        {cafe, u"caf\u00e9", kVendorA, false, 0},      // case-sensitive
        {cafe, u"Caf\u01e9", kVendorA, false, 0},      // stored byte is widened, never the caller's char cut
        {cafe, u"Caf", kVendorA, false, 0},
        {cafe, u"Caf\u00e9s", kVendorA, false, 0},
        {wide, u"Wide\u0100", kVendorB, true, 12},
        {wide, u"Wide", kVendorB, false, 0},
        {fullAt, u"Full", kVendorC, true, 5},
        {fullAt, u"Full", kVendorA, false, 0},         // entry 0 of the table is not its GUID
        {az, u"AZ", kVendorA, true, 6},
        {open, u"Abc", kVendorA, false, 0},
        {half, u"Qr", kVendorA, false, 0},
    };
    for (const Case& c : cases) {
        UINTN nameSize = 999;
        const bool match = MatchRecordName(RecordAt(b.Image(), c.At), c.Name.c_str(), &c.Guid, &store, &nameSize);
        EXPECT_EQ(match, c.Match) << "record at " << c.At << ", name length " << c.Name.size();
        if (c.Match) {
            EXPECT_EQ(nameSize, c.NameSize) << "record at " << c.At;
        }
    }
}

TEST(NvarRecord, GuidIndexOutsideTheImageMatchesNothing)
{
    StoreImageBuilder b(0x100);
    const size_t at = b.AddVariable(Var(u"X", kVendorA, {1}));
    b.Patch8(at + 10, 200); // entry 200 would lie 3 KiB before the image
    NvramStore store = Describe(b.Image(), b.End());
    EXPECT_FALSE(MatchRecordName(RecordAt(b.Image(), at), u"X", &kVendorA, &store, nullptr));
    EXPECT_EQ(FindInStore(u"X", &kVendorA, &store, nullptr), nullptr);
}

// --- Attributes ----------------------------------------------------------------

TEST(NvarRecord, RecordAttributes)
{
    struct Case {
        UINT32 Stored;
        UINT8 StoreFlags;
        UINT32 Reported;
    };
    const Case cases[] = {
        {EFI_VARIABLE_BOOTSERVICE_ACCESS, NVRAM_STORE_NON_VOLATILE, kNvBs},
        {kNvBsRt, NVRAM_STORE_NON_VOLATILE, kNvBsRt},
        {kNvBsRt, 0, EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS},
        {kNvBs, NVRAM_STORE_DEFAULTS_FLAGS, kNvBs},
        {kNvBsRt | EFI_VARIABLE_HARDWARE_ERROR_RECORD, NVRAM_STORE_NON_VOLATILE,
         kNvBsRt | EFI_VARIABLE_HARDWARE_ERROR_RECORD},
        {kNvBsRt | EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS, NVRAM_STORE_NON_VOLATILE,
         kNvBsRt | EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS},
        {kNvBs | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS, NVRAM_STORE_NON_VOLATILE,
         kNvBs | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS},
        // Append and enhanced-authentication bits are never stored.
        {kNvBsRt | EFI_VARIABLE_APPEND_WRITE, NVRAM_STORE_NON_VOLATILE, kNvBsRt},
    };
    for (const Case& c : cases) {
        StoreImageBuilder b(0x1000);
        b.AddVariable(Var(u"V", kVendorA, {1}, c.Stored));
        NvramStore store = Describe(b.Image(), b.End(), 0, c.StoreFlags);
        UINT32 attributes = 0xDEAD;
        EXPECT_STATUS(RecordAttributes(RecordAt(b.Image(), 0), &store, &attributes), EFI_SUCCESS);
        EXPECT_EQ(attributes, c.Reported) << "stored 0x" << std::hex << c.Stored;
    }

    // A checksummed authenticated record: ExtAttributes holds 0x11, only the
    // authentication bit is an attribute (a volatile store shows a stray 0x01).
    StoreImageBuilder b(0x1000);
    VariableSpec v = Var(u"V", kVendorA, {1}, kNvBsRt | EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS);
    v.Checksum = true;
    const size_t h = b.AddVariable(v);
    const size_t u = b.AddUpdate(h, {2});
    NvramStore store = Describe(b.Image(), b.End(), 0, 0);
    UINT32 attributes = 0xDEAD;
    EXPECT_STATUS(RecordAttributes(RecordAt(b.Image(), h), &store, &attributes), EFI_SUCCESS);
    EXPECT_EQ(attributes, EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS |
                              EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS);

    EXPECT_STATUS(RecordAttributes(RecordAt(b.Image(), u), &store, &attributes), EFI_INVALID_PARAMETER);
    EXPECT_STATUS(RecordAttributes(RecordAt(b.Image(), h), nullptr, &attributes), EFI_INVALID_PARAMETER);
    EXPECT_STATUS(RecordAttributes(RecordAt(b.Image(), h), &store, nullptr), EFI_INVALID_PARAMETER);
}

// --- Flash store header ----------------------------------------------------------

TEST(NvarRecord, FirstFileOffset)
{
    auto withExt = [](uint16_t offset, uint32_t size) {
        host::FlashStoreHeader h;
        h.ExtHeaderOffset = offset;
        h.ExtHeaderSize = size;
        return h;
    };
    struct Case {
        const char* What;
        host::FlashStoreHeader Header;
        std::function<void(Bytes&)> Damage;
        size_t ImageSize; // bytes handed to FirstFileOffset
        UINT32 Offset;
    };
    auto none = [](Bytes&) {};
    const Case cases[] = {
        {"no extension", {}, none, 0x1000, 0x48},
        {"extension 0x48 + 0x14 rounds up to 0x60", withExt(0x48, 0x14), none, 0x1000, 0x60},
        {"extension 0x48 + 0x18 ends on 0x60", withExt(0x48, 0x18), none, 0x1000, 0x60},
        {"extension 0x50 + 0x1C", withExt(0x50, 0x1C), none, 0x1000, 0x70},
        {"largest extension 0xD4 + 0xA0", withExt(0xD4, 0xA0), none, 0x1000, 0x178},
        {"signature", {}, [](Bytes& i) { i[0x28] = 'x'; }, 0x1000, 0},
        {"header length 0x50", {}, [](Bytes& i) { i[0x30] = 0x50; }, 0x1000, 0},
        {"header length 0x47", {}, [](Bytes& i) { i[0x30] = 0x47; }, 0x1000, 0},
        {"extension offset 0x40", withExt(0x48, 0x14), [](Bytes& i) { i[0x34] = 0x40; }, 0x1000, 0},
        {"extension offset 0xD5", withExt(0xD5, 0x14), none, 0x1000, 0},
        {"extension size 0x13", withExt(0x48, 0x14), [](Bytes& i) { i[0x58] = 0x13; }, 0x1000, 0},
        {"extension size 0xA1", withExt(0x48, 0xA0), [](Bytes& i) { i[0x58] = 0xA1; }, 0x1000, 0},
        {"extension size beyond 16 bits", withExt(0x48, 0x14), [](Bytes& i) { i[0x5A] = 0x01; }, 0x1000, 0},
        {"image shorter than the volume header", {}, none, 0x40, 0},
        {"extension size field outside the image", withExt(0x48, 0x14), none, 0x50, 0},
    };
    for (const Case& c : cases) {
        StoreImageBuilder b = StoreImageBuilder::MainStore(0x1000, c.Header);
        Bytes image = b.Take();
        c.Damage(image);
        EXPECT_EQ(FirstFileOffset(image.data(), c.ImageSize), c.Offset) << c.What;
    }
}

// A main image with an extension header: the records start behind the file
// header, and the defaults GUID of the builder is the driver's.
TEST(NvarRecord, MainStoreBehindAnExtendedVolumeHeader)
{
    host::FlashStoreHeader header;
    header.ExtHeaderOffset = 0x48;
    header.ExtHeaderSize = 0x14;
    StoreImageBuilder b = StoreImageBuilder::MainStore(0x4000, header);
    const size_t at = b.AddVariable(Var(u"Boot", kVendorA, {1, 2, 3}));
    EXPECT_EQ(at, 0x78u);
    StoreSession session(b.Take());
    EXPECT_EQ(session.MainHeaderSize(), 0x78u);
    EXPECT_EQ(Read(u"Boot", kVendorA).Data, (Bytes{1, 2, 3}));
    EXPECT_TRUE(SameGuid(host::kNvramDefaultsGuid, NVRAM_DEFAULTS_GUID));
}

} // namespace
} // namespace storetest

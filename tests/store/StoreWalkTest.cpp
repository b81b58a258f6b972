// One store image: ResetStore and ScanStore, the record walks, FindInStore,
// IsSameVariable and ReadVariableFromStore.
#include <gtest/gtest.h>

#include <functional>

#include "tests/store/StoreTestSupport.h"

namespace storetest {
namespace {

struct Walked {
    size_t FirstRecord;
    size_t FreeSpace;
    int GuidCount;
    size_t LastRecordSize;
    std::vector<size_t> Live;
    long Damage = -1; // offset of bytes the walk could not pass, -1 for none
    bool Verified = false; // every record below FreeSpace well-formed, none after a gap
};

Walked ResetAndScan(Bytes& image, UINT32 headerSize)
{
    NvramStore s{};
    s.Base = image.data();
    s.Size = image.size();
    s.HeaderSize = headerSize;
    s.Flags = NVRAM_STORE_NON_VOLATILE;
    ResetStore(&s);
    EXPECT_EQ(s.GuidTableTop, image.data() + image.size() - 16);
    ScanStore(&s);
    Walked w{OffsetOf(&s, s.FirstRecord), OffsetOf(&s, s.FreeSpace), s.GuidCount, s.LastRecordSize, {}};
    for (NvarRecord* r = FirstLiveRecord(&s); r != nullptr; r = NextLiveRecord(r, &s))
        w.Live.push_back(OffsetOf(&s, r));
    UINTN damage = 0;
    if (FindDamagedRecord(&s, &damage))
        w.Damage = long(damage);
    // Verified, the walk steps from record to record and must find the same.
    VerifyStoreRecords(&s);
    w.Verified = StoreRecordsVerified(&s);
    std::vector<size_t> live;
    for (NvarRecord* r = FirstLiveRecord(&s); r != nullptr; r = NextLiveRecord(r, &s))
        live.push_back(OffsetOf(&s, r));
    EXPECT_EQ(live, w.Live) << "the walk of the verified image";
    return w;
}

// Build writes records into the builder it is given and derives the expected offsets from what the
// builder returns, so no case spells out record sizes by hand.
struct ScanCase {
    const char* What;
    size_t HeaderSize;
    // Builds the image and returns what the walk must find.
    std::function<Walked(StoreImageBuilder&)> Build;
};

TEST(StoreWalk, ResetAndScan)
{
    constexpr size_t kFlashHeader = 0x78; // volume header with an extension, then the file header
    auto record = [](StoreImageBuilder& b, const char16_t* name, const EFI_GUID& g) {
        return b.AddVariable(Var(name, g, {1, 2, 3}));
    };
    const ScanCase cases[] = {
        {"erased image", 0,
         [](StoreImageBuilder&) { return Walked{0, 0, 0, 0, {}, -1, true}; }},
        {"erased image behind a flash header", kFlashHeader,
         [](StoreImageBuilder&) { return Walked{kFlashHeader, kFlashHeader, 0, 0, {}, -1, true}; }},
        {"three live records, two GUIDs", 0,
         [&](StoreImageBuilder& b) {
             size_t a = record(b, u"A", kVendorA), c = record(b, u"C", kVendorB), d = record(b, u"D", kVendorA);
             return Walked{0, b.End(), 2, b.End() - d, {a, c, d}, -1, true};
         }},
        {"every record deleted", kFlashHeader,
         [&](StoreImageBuilder& b) {
             size_t a = record(b, u"A", kVendorA), c = record(b, u"C", kVendorB);
             b.Delete(a);
             b.Delete(c);
             return Walked{kFlashHeader, b.End(), 2, b.End() - c, {}, -1, true};
         }},
        {"first record deleted: FirstRecord is the first live one", 0,
         [&](StoreImageBuilder& b) {
             size_t a = record(b, u"A", kVendorA), c = record(b, u"C", kVendorA);
             b.Delete(a);
             return Walked{c, b.End(), 1, b.End() - c, {c}, -1, true};
         }},
        {"update records are walked but never live", 0,
         [&](StoreImageBuilder& b) {
             size_t a = record(b, u"A", kVendorA);
             size_t u = b.AddUpdate(a, {9, 9});
             return Walked{0, b.End(), 1, b.End() - u, {a}, -1, true};
         }},
        {"torn record at the end counts as used space", 0,
         [&](StoreImageBuilder& b) {
             size_t a = record(b, u"A", kVendorA), c = record(b, u"C", kVendorA);
             (void)a;
             size_t last = b.End() - c;
             b.AppendTorn(40);
             return Walked{0, b.End(), 1, last + 40, {a, c}};
         }},
        {"damaged record with a plausible size is stepped over", 0,
         [&](StoreImageBuilder& b) {
             size_t a = record(b, u"A", kVendorA), c = record(b, u"C", kVendorA), d = record(b, u"D", kVendorA);
             b.Patch32(c, 0x12345678);
             return Walked{0, b.End(), 1, b.End() - d, {a, d}};
         }},
        {"damaged first record with a plausible size is stepped over too", kFlashHeader,
         [&](StoreImageBuilder& b) {
             size_t a = record(b, u"A", kVendorA), c = record(b, u"C", kVendorA), d = record(b, u"D", kVendorA);
             b.Patch32(a, 0x12345678);
             return Walked{c, b.End(), 1, b.End() - d, {c, d}};
         }},
        {"impossible size ends the walk", 0,
         [&](StoreImageBuilder& b) {
             size_t a = record(b, u"A", kVendorA), c = record(b, u"C", kVendorA);
             record(b, u"D", kVendorA);
             b.Patch32(c, 0x12345678);
             b.Patch16(c + 4, 0);
             return Walked{0, c, 1, c - a, {a}, long(c)};
         }},
        {"an impossible size in the first record: an empty store with damage", 0,
         [&](StoreImageBuilder& b) {
             size_t a = record(b, u"A", kVendorA);
             b.Patch16(a + 4, 5);
             return Walked{0, 0, 0, 0, {}, 0};
         }},
        {"a deleted record in front of the first live one keeps its GUID index", 0,
         [&](StoreImageBuilder& b) {
             b.AddGuid(kVendorA);
             b.AddGuid(kVendorB);
             VariableSpec gone = Var(u"G", kVendorB, {1}); // index 1
             gone.Deleted = true;
             b.AddVariable(gone);
             size_t a = record(b, u"A", kVendorA); // index 0
             return Walked{a, b.End(), 2, b.End() - a, {a}, -1, true};
         }},
        {"only full GUIDs: GuidCount 1", 0,
         [&](StoreImageBuilder& b) {
             VariableSpec v = Var(u"F", kVendorA, {1});
             v.FullGuid = true;
             size_t f = b.AddVariable(v);
             return Walked{0, b.End(), 1, b.End() - f, {f}, -1, true};
         }},
        {"GuidCount is one more than the highest index, deleted records included", 0,
         [&](StoreImageBuilder& b) {
             b.AddGuid(kVendorA);
             b.AddGuid(kVendorB);
             b.AddGuid(kVendorC);
             EFI_GUID fourth = kVendorC;
             fourth.Data1 ^= 1;
             size_t a = record(b, u"A", kVendorA);
             VariableSpec gone = Var(u"G", fourth, {1}); // index 3
             gone.Deleted = true;
             size_t g = b.AddVariable(gone);
             return Walked{0, b.End(), 4, b.End() - g, {a}, -1, true};
         }},
    };
    for (const ScanCase& c : cases) {
        StoreImageBuilder b = c.HeaderSize == 0 ? StoreImageBuilder(0x1000)
                                                : StoreImageBuilder::MainStore(0x1000, [] {
                                                      host::FlashStoreHeader h;
                                                      h.ExtHeaderOffset = 0x48;
                                                      return h;
                                                  }());
        ASSERT_EQ(b.HeaderSize(), c.HeaderSize);
        const Walked want = c.Build(b);
        Bytes image = b.Take();
        const Walked got = ResetAndScan(image, static_cast<UINT32>(c.HeaderSize));
        EXPECT_EQ(got.FirstRecord, want.FirstRecord) << c.What;
        EXPECT_EQ(got.FreeSpace, want.FreeSpace) << c.What;
        EXPECT_EQ(got.GuidCount, want.GuidCount) << c.What;
        EXPECT_EQ(got.LastRecordSize, want.LastRecordSize) << c.What;
        EXPECT_EQ(got.Live, want.Live) << c.What;
        EXPECT_EQ(got.Damage, want.Damage) << c.What;
        EXPECT_EQ(got.Verified, want.Verified) << c.What;
    }
}

// A torn record counts only when it fits below the first free GUID slot.
TEST(StoreWalk, TornRecordMustFitBelowTheGuidTable)
{
    for (const bool fits : {true, false}) {
        StoreImageBuilder b(0x100);
        const size_t a = b.AddVariable(Var(u"A", kVendorA, {1}));
        const size_t end = b.End();
        // One GUID entry in use: the first free slot starts at 0x100 - 32.
        const size_t room = 0x100 - 32 - end;
        // Writes just a size into the erased bytes behind the record. With a 14-byte first record,
        // room is 256 - 32 - 14 = 210: a size of 210 ends exactly at the free slot and moves
        // FreeSpace to 224, while 211 would reach into the slot and is ignored, leaving FreeSpace
        // at 14.
        b.Patch16(end + 4, static_cast<uint16_t>(fits ? room : room + 1));
        Bytes image = b.Take();
        const Walked w = ResetAndScan(image, 0);
        EXPECT_EQ(w.FreeSpace, fits ? 0x100 - 32 : end) << fits;
        EXPECT_EQ(w.LastRecordSize, fits ? end - a + room : end - a) << fits;
        EXPECT_EQ(w.Live, std::vector<size_t>{a});
    }
}

TEST(StoreWalk, FindInStoreSeesOnlyLiveHeaderRecords)
{
    StoreImageBuilder b(0x1000);
    // A deleted copy with the same name and GUID comes first, so the search has to pass over it to
    // reach the live one.
    VariableSpec old = Var(u"X", kVendorA, {1});
    old.Deleted = true;
    b.AddVariable(old);
    const size_t live = b.AddVariable(Var(u"X", kVendorA, {2}));
    VariableSpec gone = Var(u"Y", kVendorA, {3});
    gone.Deleted = true;
    b.AddVariable(gone);
    // An update whose data spell a header body (index 0, "Z") is still data.
    b.AddUpdate(live, {0x00, 'Z', 0x00});
    Bytes image = b.Take();
    NvramStore s{};
    s.Base = image.data();
    s.Size = image.size();
    s.Flags = NVRAM_STORE_NON_VOLATILE;
    ResetStore(&s);
    ScanStore(&s);

    UINTN nameSize = 0;
    EXPECT_EQ(FindInStore(u"X", &kVendorA, &s, &nameSize), RecordAt(image, live));
    // The size is that of the name as stored, one byte each for "X" and its terminator, not the 4
    // bytes it would take in UCS-2.
    EXPECT_EQ(nameSize, 2u);
    EXPECT_EQ(FindInStore(u"Y", &kVendorA, &s, nullptr), nullptr);
    EXPECT_EQ(FindInStore(u"Z", &kVendorA, &s, nullptr), nullptr);
    EXPECT_EQ(FindInStore(u"X", &kVendorB, &s, nullptr), nullptr);

    // The checked variant of ReadVariableFromStore.
    UINT8 buffer[8] = {};
    UINTN size = sizeof buffer;
    UINT32 attributes = 0;
    // The data come from the update, replacing the original {2}, while the attributes are those of
    // the variable itself.
    EXPECT_STATUS(ReadVariableFromStore(u"X", &kVendorA, &attributes, &size, buffer, &s), EFI_SUCCESS);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(Bytes(buffer, buffer + 3), (Bytes{0x00, 'Z', 0x00}));
    EXPECT_EQ(attributes, kNvBsRt);
    size = 2;
    EXPECT_STATUS(ReadVariableFromStore(u"X", &kVendorA, nullptr, &size, buffer, &s), EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 3u);
    // Size 0 without a buffer is a valid way to ask for the size; the same null buffer with a
    // nonzero size is rejected at the end of this test.
    size = 0;
    EXPECT_STATUS(ReadVariableFromStore(u"X", &kVendorA, nullptr, &size, nullptr, &s), EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 3u);
    // 8 bytes are more than enough for the data, so the failures below come from the name or the
    // arguments and not from the size.
    size = 8;
    EXPECT_STATUS(ReadVariableFromStore(u"Y", &kVendorA, nullptr, &size, buffer, &s), EFI_NOT_FOUND);
    EXPECT_STATUS(ReadVariableFromStore(u"X", nullptr, nullptr, &size, buffer, &s), EFI_INVALID_PARAMETER);
    EXPECT_STATUS(ReadVariableFromStore(u"X", &kVendorA, nullptr, nullptr, buffer, &s), EFI_INVALID_PARAMETER);
    EXPECT_STATUS(ReadVariableFromStore(u"X", &kVendorA, nullptr, &size, nullptr, &s), EFI_INVALID_PARAMETER);
}

TEST(StoreWalk, IsSameVariable)
{
    // Store 1 enters kVendorB first, so the same GUID has other indices there.
    StoreImageBuilder one(0x1000), two(0x1000);
    // In this store kVendorA gets index 1, against 0 in the other. Comparing bare indices would
    // fail the first case, and would wrongly match the "other GUID" case, where kVendorA and
    // kVendorB both have index 0 in their own stores.
    two.AddGuid(kVendorB);
    struct Case {
        const char* What;
        VariableSpec A;
        VariableSpec B;
        // Only the second store's flags vary; the first is always non-volatile through Describe's
        // default. A value of 0 stands for a volatile store.
        UINT8 FlagsB;
        bool Same;
    };
    // The stored form of a name is part of its identity: the same text in ASCII and in UCS-2 names
    // two variables.
    auto ucs = [](VariableSpec v) {
        v.ForceUcs2 = true;
        return v;
    };
    auto full = [](VariableSpec v) {
        v.FullGuid = true;
        return v;
    };
    const Case cases[] = {
        {"same name and GUID, other index", Var(u"Boot", kVendorA, {1}), Var(u"Boot", kVendorA, {2}),
         NVRAM_STORE_NON_VOLATILE, true},
        {"full GUID against an index", full(Var(u"Boot", kVendorA, {1})), Var(u"Boot", kVendorA, {2}),
         NVRAM_STORE_NON_VOLATILE, true},
        {"defaults store against the main store", Var(u"Boot", kVendorA, {1}), Var(u"Boot", kVendorA, {2}),
         NVRAM_STORE_DEFAULTS_FLAGS, true},
        {"both UCS-2", ucs(Var(u"Boot", kVendorA, {1})), ucs(Var(u"Boot", kVendorA, {2})),
         NVRAM_STORE_NON_VOLATILE, true},
        {"ASCII against UCS-2", Var(u"Boot", kVendorA, {1}), ucs(Var(u"Boot", kVendorA, {2})),
         NVRAM_STORE_NON_VOLATILE, false},
        {"non-volatile against volatile", Var(u"Boot", kVendorA, {1}), Var(u"Boot", kVendorA, {2}), 0, false},
        {"other GUID", Var(u"Boot", kVendorA, {1}), Var(u"Boot", kVendorB, {2}), NVRAM_STORE_NON_VOLATILE, false},
        {"prefix", Var(u"Boot", kVendorA, {1}), Var(u"BootOrder", kVendorA, {2}), NVRAM_STORE_NON_VOLATILE, false},
        {"case", Var(u"Boot", kVendorA, {1}), Var(u"boot", kVendorA, {2}), NVRAM_STORE_NON_VOLATILE, false},
    };
    for (const Case& c : cases) {
        // Fresh copies for each case keep the GUID indices independent of the cases before it.
        StoreImageBuilder a = one, b = two;
        const size_t ra = a.AddVariable(c.A);
        const size_t rb = b.AddVariable(c.B);
        // Describe takes pointers into the image and the current End, so both records must be in
        // place first.
        NvramStore sa = Describe(a.Image(), a.End());
        NvramStore sb = Describe(b.Image(), b.End(), 0, c.FlagsB);
        EXPECT_EQ(IsSameVariable(RecordAt(a.Image(), ra), &sa, RecordAt(b.Image(), rb), &sb), c.Same) << c.What;
        // The answer must not depend on which record is passed first.
        EXPECT_EQ(IsSameVariable(RecordAt(b.Image(), rb), &sb, RecordAt(a.Image(), ra), &sa), c.Same) << c.What;
    }

    // Names whose terminator lies outside the record are never the same.
    StoreImageBuilder a = one;
    // The size 0x0E is 14 bytes: 11 up to and including the GUID index, then "Abc", which fills
    // the record and leaves no room for a terminator.
    const Bytes open = {0x4E, 0x56, 0x41, 0x52, 0x0E, 0x00, 0xFF, 0xFF, 0xFF, 0x82, 0x00, 'A', 'b', 'c'};
    const size_t r1 = a.AppendRaw(open);
    const size_t r2 = a.AppendRaw(open);
    // The raw records refer to index 0, but AppendRaw is given only their bytes. Entering the GUID
    // makes that index valid, so the mismatch is due to the open names and not to a missing GUID.
    a.AddGuid(kVendorA);
    NvramStore sa = Describe(a.Image(), a.End());
    EXPECT_FALSE(IsSameVariable(RecordAt(a.Image(), r1), &sa, RecordAt(a.Image(), r2), &sa));
}

} // namespace
} // namespace storetest

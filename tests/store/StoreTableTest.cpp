// The StoreTable: order of the stores in each start-up mode, which copy of a
// variable supplies its value and which one a writer gets, and the defaults
// descriptors after the main image was rewritten.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "host/image/Ucs2.h"
#include "tests/store/StoreTestSupport.h"

namespace storetest {
namespace {

// "Shared" lives in every store with a different first byte; "Both" in the
// two defaults images; the others in one store each.
struct Layout {
    Bytes Image;
    // An empty optional means the image was built without that defaults variable. Offsets are kept
    // instead of pointers, so that a test can add them to the base of whatever buffer the session
    // holds.
    std::optional<size_t> StdData, MfgData; // offsets of the defaults images in the main image
    // MainShared is the header record of "Shared", which a lookup by name finds; MainSharedNewest
    // is the update linked behind it, which holds the current data.
    size_t MainShared = 0, MainSharedNewest = 0, MainOnly = 0;
};

// Builds the main image in a fixed order: padding, "Shared" with its update, "MainOnly", then the
// defaults variables. Anything added earlier shifts all that follows, so padding moves the
// defaults images without changing their content, while stdMark changes the content of StdDefaults
// without changing its size.
Layout MainImage(bool withStd, bool withMfg, size_t padding = 0, uint8_t stdMark = 'S')
{
    Layout l;
    StoreImageBuilder b = StoreImageBuilder::MainStore(0x8000);
    // The record is larger than its data: with padding 40 it takes 10 bytes of header, 1 of GUID
    // index, 8 of name and 40 of data, 59 in all.
    if (padding != 0)
        b.AddVariable(Var(u"Padding", kVendorC, Bytes(padding, 0)));
    // Both records of "Shared" start with 'N', so the first byte identifies the store, and the
    // second tells the header's data (0) from the update's (1).
    l.MainShared = b.AddVariable(Var(u"Shared", kVendorA, {'N', 0}));
    l.MainSharedNewest = b.AddUpdate(l.MainShared, {'N', 1});
    l.MainOnly = b.AddVariable(Var(u"MainOnly", kVendorA, {'n'}));
    // The data of a defaults variable starts behind its 10-byte header, the
    // GUID index and the 12-byte name.
    if (withStd) {
        const Bytes img = DefaultsImage({Var(u"Shared", kVendorA, {stdMark}), Var(u"StdOnly", kVendorA, {stdMark}),
                                         Var(u"Both", kVendorA, {stdMark})});
        l.StdData = b.AddVariable(DefaultsVariable(u"StdDefaults", img)) + 23;
    }
    if (withMfg) {
        const Bytes img = DefaultsImage({Var(u"Shared", kVendorA, {'M'}), Var(u"MfgOnly", kVendorA, {'m'}),
                                         Var(u"Both", kVendorA, {'M'})});
        l.MfgData = b.AddVariable(DefaultsVariable(u"MfgDefaults", img)) + 23;
    }
    l.Image = b.Take();
    return l;
}

// "Vol" is stored without the non-volatile attribute and under a GUID that no variable of the main
// image uses, so only the volatile store can answer for it.
Bytes VolatileImage()
{
    StoreImageBuilder v(0x10000);
    v.AddVariable(Var(u"Vol", kVendorB, {'v'}, EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS));
    return v.Take();
}

StoreSessionOptions Options(UINT32 mode, bool cache)
{
    StoreSessionOptions o;
    o.ModeFlags = mode;
    o.Cache = cache;
    o.VolatileImage = VolatileImage();
    return o;
}

// Names a store by its role, since its index in the table changes with the mode.
enum Kind { Main, Std, Mfg, Vol };

// Order and Flags run in parallel: element i of each describes table entry i, so both need the
// same length.
struct OrderCase {
    UINT32 Mode;
    bool WithStd, WithMfg;
    std::vector<Kind> Order;
    std::vector<UINT8> Flags;
    uint8_t Shared, Both; // first byte GetVariable returns, 0 = not found
};

// The parameter switches the cache on or off; every expectation has to hold either way.
class StoreTableModes : public ::testing::TestWithParam<bool> {};

TEST_P(StoreTableModes, OrderAndTheCopyThatAnswers)
{
    const bool cache = GetParam();
    constexpr UINT32 M = NVRAM_MODE_MANUFACTURING, F = NVRAM_MODE_DEFAULTS_FIRST;
    const OrderCase cases[] = {
        {0, true, true, {Main, Std, Vol}, {0x01, 0x07, 0x00}, 'N', 'S'},
        {M, true, true, {Mfg, Main, Std, Vol}, {0x07, 0x05, 0x07, 0x00}, 'M', 'M'},
        {F, true, true, {Std, Main, Vol}, {0x07, 0x05, 0x00}, 'S', 'S'},
        {M | F, true, true, {Mfg, Std, Main, Vol}, {0x07, 0x07, 0x05, 0x00}, 'M', 'M'},
        // Absent defaults images are left out.
        {M | F, false, false, {Main, Vol}, {0x05, 0x00}, 'N', 0},
        {M, false, true, {Mfg, Main, Vol}, {0x07, 0x05, 0x00}, 'M', 'M'},
        {0, false, true, {Main, Vol}, {0x01, 0x00}, 'N', 0},
    };
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.Mode << " std " << c.WithStd << " mfg " << c.WithMfg);
        Layout l = MainImage(c.WithStd, c.WithMfg);
        StoreSession s(l.Image, Options(c.Mode, cache));
        const StoreTable& t = s.Module().Store.Stores;
        ASSERT_EQ(t.Count, c.Order.size());
        for (size_t i = 0; i < c.Order.size(); ++i) {
            const NvramStore& e = t.Entries[i];
            EXPECT_EQ(e.Flags, c.Flags[i]) << "entry " << i;
            const UINT8* base = s.MainImage().data();
            switch (c.Order[i]) {
            case Main:
                EXPECT_EQ(t.MainNvStore, &e);
                EXPECT_EQ(e.Base, base);
                EXPECT_EQ(e.HeaderSize, 0x48u + 24);
                break;
            case Std:
                EXPECT_EQ(e.Base, base + *l.StdData) << "StdDefaults over its variable's data";
                EXPECT_EQ(e.Interface, nullptr);
                break;
            case Mfg:
                EXPECT_EQ(e.Base, base + *l.MfgData) << "MfgDefaults over its variable's data";
                EXPECT_EQ(e.Interface, nullptr);
                break;
            case Vol:
                EXPECT_EQ(t.VolatileStore, &e);
                EXPECT_EQ(e.Base, s.VolatileImage().data());
                break;
            }
            if (c.Order[i] == Std || c.Order[i] == Mfg) {
                EXPECT_EQ(e.Size, 0x800u);
                EXPECT_EQ(e.HeaderSize, 0u);
            }
        }
        const ReadResult shared = Read(u"Shared", kVendorA);
        EXPECT_EQ(shared.Data.empty() ? 0 : shared.Data[0], c.Shared);
        const ReadResult both = Read(u"Both", kVendorA);
        EXPECT_EQ(both.Status, c.Both == 0 ? EFI_NOT_FOUND : EFI_SUCCESS);
        if (c.Both != 0 && !both.Data.empty()) {
            EXPECT_EQ(both.Data[0], c.Both);
        }
        EXPECT_EQ(Read(u"Vol", kVendorB).Data, Bytes{'v'});
        EXPECT_EQ(Read(u"MainOnly", kVendorA).Data, Bytes{'n'});
    }
}

// The writer's copy: the first store that is not read-only, searched past
// the defaults that supply the value.
TEST_P(StoreTableModes, FindVariableWritableCopy)
{
    const bool cache = GetParam();
    struct Case {
        UINT32 Mode;
        const char16_t* Name;
        EFI_GUID Guid;
        Kind Supplier;
        std::optional<Kind> Writer; // nullopt: found, no writable copy
    };
    const Case cases[] = {
        {NVRAM_MODE_DEFAULTS_FIRST, u"Shared", kVendorA, Std, Main},
        {NVRAM_MODE_DEFAULTS_FIRST, u"StdOnly", kVendorA, Std, std::nullopt},
        {NVRAM_MODE_DEFAULTS_FIRST, u"MainOnly", kVendorA, Main, Main},
        {NVRAM_MODE_DEFAULTS_FIRST, u"Vol", kVendorB, Vol, Vol},
        {NVRAM_MODE_MANUFACTURING | NVRAM_MODE_DEFAULTS_FIRST, u"Shared", kVendorA, Mfg, Main},
        {NVRAM_MODE_MANUFACTURING | NVRAM_MODE_DEFAULTS_FIRST, u"Both", kVendorA, Mfg, std::nullopt},
        {0, u"Shared", kVendorA, Main, Main},
        {0, u"StdOnly", kVendorA, Std, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.Mode << " " << host::Ucs2ToUtf8(c.Name));
        Layout l = MainImage(true, true);
        StoreSession s(l.Image, Options(c.Mode, cache));
        const StoreTable& t = s.Module().Store.Stores;
        auto storeOf = [&](Kind k) -> const NvramStore* {
            for (UINT32 i = 0; i < t.Count; ++i) {
                const NvramStore* e = &t.Entries[i];
                if ((k == Main && e == t.MainNvStore) || (k == Vol && e == t.VolatileStore) ||
                    (k == Std && t.Defaults[i] == DefaultsStd) || (k == Mfg && t.Defaults[i] == DefaultsMfg))
                    return e;
            }
            return nullptr;
        };

        const VariableLookup found = FindVariable(s.Module().Store, c.Name, &c.Guid, LookupScope::WithWritableCopy);
        ASSERT_TRUE(found.Found);
        const UINTN nameSize = found.NameSize;
        NvarRecord *record = found.Value.Record, *newest = found.Value.Newest;
        NvarRecord *wRecord = found.Writable.Record, *wNewest = found.Writable.Newest;
        NvramStore *store = found.Value.Store, *wStore = found.Writable.Store;
        EXPECT_EQ(store, storeOf(c.Supplier));
        EXPECT_EQ(nameSize, std::char_traits<char16_t>::length(c.Name) + 1);
        ASSERT_NE(store, nullptr);
        EXPECT_EQ(record, FindInStore(c.Name, &c.Guid, store, nullptr));
        EXPECT_EQ(newest, NewestRecord(record, store));
        if (c.Writer) {
            EXPECT_EQ(wStore, storeOf(*c.Writer));
            ASSERT_NE(wStore, nullptr);
            EXPECT_EQ(wRecord, FindInStore(c.Name, &c.Guid, wStore, nullptr));
            EXPECT_EQ(wNewest, NewestRecord(wRecord, wStore));
        } else {
            EXPECT_EQ(wRecord, nullptr);
        }
        if (c.Writer == Main && std::u16string(c.Name) == u"Shared") {
            EXPECT_EQ(wRecord, RecordAt(s.MainImage(), l.MainShared));
            EXPECT_EQ(wNewest, RecordAt(s.MainImage(), l.MainSharedNewest));
        }

        // Without the writable copy asked for, the supplier alone is reported.
        const VariableLookup only = FindVariable(s.Module().Store, c.Name, &c.Guid);
        EXPECT_TRUE(only.Found);
        EXPECT_EQ(only.Value.Store, storeOf(c.Supplier));
        EXPECT_EQ(only.Writable.Record, nullptr);
    }
    StoreSession s(MainImage(true, true).Image, Options(0, cache));
    EXPECT_FALSE(FindVariable(s.Module().Store, u"Nowhere", &kVendorA).Found);
    EXPECT_FALSE(FindVariable(s.Module().Store, u"Shared", &kVendorB).Found);
    EXPECT_FALSE(FindVariable(s.Module().Store, u"StdDefault", &host::kNvramDefaultsGuid).Found);
}

// Ends the test names in Cache or NoCache instead of an index.
INSTANTIATE_TEST_SUITE_P(CacheOnAndOff, StoreTableModes, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Cache" : "NoCache"; });

// After the main image was rewritten in place (a reclaim, a reload), each
// defaults entry is reopened over its own variable's new data.
TEST(StoreTable, ReopenDefaultsStoresAfterTheMainImageChanged)
{
    Layout before = MainImage(true, true);
    StoreSession s(before.Image, Options(NVRAM_MODE_MANUFACTURING, true));
    ASSERT_EQ(Read(u"StdOnly", kVendorA).Data, Bytes{'S'});

    auto rewrite = [&](const Layout& l) {
        ASSERT_EQ(l.Image.size(), s.MainImage().size());
        std::memcpy(s.MainImage().data(), l.Image.data(), l.Image.size());
        ResetStore(s.Main());
        ScanStore(s.Main());
        ReopenDefaultsStores(s.Module().Store.Stores);
        CacheRebuild(s.Module().Store);
    };

    // The defaults variables move by 40 bytes, and StdDefaults changes.
    const Layout moved = MainImage(true, true, 40, 's');
    ASSERT_NE(moved.StdData, before.StdData);
    rewrite(moved);
    const StoreTable& t = s.Module().Store.Stores;
    ASSERT_EQ(t.Count, 4u);
    int mfgEntries = 0, stdEntries = 0;
    for (UINT32 i = 0; i < t.Count; ++i) {
        if (t.Defaults[i] == DefaultsMfg) {
            ++mfgEntries;
            EXPECT_EQ(t.Entries[i].Base, s.MainImage().data() + *moved.MfgData);
        }
        if (t.Defaults[i] == DefaultsStd) {
            ++stdEntries;
            EXPECT_EQ(t.Entries[i].Base, s.MainImage().data() + *moved.StdData);
        }
        if (t.Defaults[i] != DefaultsNone) {
            EXPECT_EQ(t.Entries[i].Flags, 0x07);
            EXPECT_EQ(t.Entries[i].Size, 0x800u);
        }
    }
    EXPECT_EQ(mfgEntries, 1);
    EXPECT_EQ(stdEntries, 1);
    EXPECT_EQ(t.MainNvStore, &t.Entries[1]);
    EXPECT_EQ(Read(u"StdOnly", kVendorA).Data, Bytes{'s'});
    EXPECT_EQ(Read(u"MfgOnly", kVendorA).Data, Bytes{'m'});
    EXPECT_EQ(Read(u"Shared", kVendorA).Data, Bytes{'M'});

    // StdDefaults gone: its entry stays, as an empty store.
    rewrite(MainImage(false, true));
    ASSERT_EQ(t.Count, 4u);
    const NvramStore& empty = t.Entries[2];
    EXPECT_EQ(t.Defaults[2], DefaultsStd);
    EXPECT_EQ(empty.Size, 0u);
    EXPECT_EQ(empty.Base, s.MainImage().data());
    EXPECT_EQ(FirstLiveRecord(&empty), nullptr);
    EXPECT_STATUS(Read(u"StdOnly", kVendorA).Status, EFI_NOT_FOUND);
    EXPECT_EQ(Read(u"MfgOnly", kVendorA).Data, Bytes{'m'});
    EXPECT_EQ(Read(u"MainOnly", kVendorA).Data, Bytes{'n'});
}

} // namespace
} // namespace storetest

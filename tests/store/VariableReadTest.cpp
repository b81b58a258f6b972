// GetVariable and GetNextVariableName over the StoreTable: arguments, sizes,
// the enumeration order across stores, retries after EFI_BUFFER_TOO_SMALL,
// duplicates, and the runtime view.
#include <gtest/gtest.h>

#include "tests/store/StoreTestSupport.h"

namespace storetest {
namespace {

constexpr UINT32 kBsOnly = kNvBs;

// Main:      Boot, Shared, (Gone, deleted), Wide\u0100/B, Café (updated), BsOnly, StdDefaults, X
// StdDefaults: Shared (hidden: main has it), StdOnly, Boot in UCS-2 (another variable), BsLast
// Volatile:  Volatile1/B, Shared (volatile: another variable)
struct Stores {
    Bytes Main, Volatile;
};

Stores ThreeStores()
{
    StoreImageBuilder std(0x800);
    std.AddVariable(Var(u"Shared", kVendorA, {'S'}));
    std.AddVariable(Var(u"StdOnly", kVendorA, {'s'}));
    VariableSpec ucsBoot = Var(u"Boot", kVendorA, {'U'});
    ucsBoot.ForceUcs2 = true;
    std.AddVariable(ucsBoot);
    std.AddVariable(Var(u"BsLast", kVendorA, {'b'}, kBsOnly));

    StoreImageBuilder main = StoreImageBuilder::MainStore(0x8000);
    main.AddVariable(Var(u"Boot", kVendorA, {1, 2, 3, 4}));
    main.AddVariable(Var(u"Shared", kVendorA, {'N'}));
    VariableSpec gone = Var(u"Gone", kVendorA, {0});
    gone.Deleted = true;
    main.AddVariable(gone);
    main.AddVariable(Var(u"Wide\u0100", kVendorB, {'w'}));
    const size_t cafe = main.AddVariable(Var(u"Caf\u00e9", kVendorA, {'c'}));
    main.AddUpdate(cafe, {'C', 'C'});
    main.AddVariable(Var(u"BsOnly", kVendorA, {'x'}, kBsOnly));
    main.AddVariable(DefaultsVariable(u"StdDefaults", std.Take()));
    main.AddVariable(Var(u"X", kVendorA, {9, 8, 7, 6}));

    StoreImageBuilder vol(0x10000);
    vol.AddVariable(Var(u"Volatile1", kVendorB, {'v'}, EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS));
    vol.AddVariable(Var(u"Shared", kVendorA, {'V'}, EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS));
    return {main.Take(), vol.Take()};
}

StoreSessionOptions WithVolatile(Bytes volatileImage, UINT32 mode = 0)
{
    StoreSessionOptions o;
    o.ModeFlags = mode;
    o.VolatileImage = std::move(volatileImage);
    return o;
}

const std::vector<VariableName> kAllNames = {
    {u"Boot", kVendorA},     {u"Shared", kVendorA},  {u"Wide\u0100", kVendorB},
    {u"Caf\u00e9", kVendorA}, {u"BsOnly", kVendorA},  {u"StdDefaults", host::kNvramDefaultsGuid},
    {u"X", kVendorA},        {u"StdOnly", kVendorA}, {u"Boot", kVendorA},
    {u"BsLast", kVendorA},   {u"Volatile1", kVendorB}, {u"Shared", kVendorA},
};

class VariableRead : public ::testing::Test {
protected:
    VariableRead() : stores_(ThreeStores()), session_(stores_.Main, WithVolatile(stores_.Volatile)) {}
    Stores stores_;
    StoreSession session_;
};

TEST_F(VariableRead, GetVariable)
{
    struct Case {
        std::u16string Name;
        EFI_GUID Guid;
        EFI_STATUS Status;
        UINT32 Attributes;
        Bytes Data;
    };
    const Case cases[] = {
        {u"Boot", kVendorA, EFI_SUCCESS, kNvBsRt, {1, 2, 3, 4}},
        {u"Caf\u00e9", kVendorA, EFI_SUCCESS, kNvBsRt, {'C', 'C'}},
        {u"Wide\u0100", kVendorB, EFI_SUCCESS, kNvBsRt, {'w'}},
        {u"BsOnly", kVendorA, EFI_SUCCESS, kNvBs, {'x'}},
        {u"StdOnly", kVendorA, EFI_SUCCESS, kNvBsRt, {'s'}},           // from the defaults image
        {u"BsLast", kVendorA, EFI_SUCCESS, kNvBs, {'b'}},
        {u"Volatile1", kVendorB, EFI_SUCCESS, EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, {'v'}},
        {u"Shared", kVendorA, EFI_SUCCESS, kNvBsRt, {'N'}},            // the main store comes first
        {u"Gone", kVendorA, EFI_NOT_FOUND, 0, {}},
        {u"Boot", kVendorB, EFI_NOT_FOUND, 0, {}},
        {u"boot", kVendorA, EFI_NOT_FOUND, 0, {}},
        {u"", kVendorA, EFI_NOT_FOUND, 0, {}},
    };
    for (const Case& c : cases) {
        const ReadResult r = Read(c.Name, c.Guid);
        EXPECT_STATUS(r.Status, c.Status) << host::FormatGuid(c.Guid);
        if (c.Status != EFI_SUCCESS)
            continue;
        EXPECT_EQ(r.Data, c.Data);
        EXPECT_EQ(r.Attributes, c.Attributes);
    }
}

TEST_F(VariableRead, GetVariableSizesAndArguments)
{
    CHAR16 name[] = u"X";
    EFI_GUID guid = kVendorA;
    UINT32 attributes = 0;
    UINT8 buffer[8];
    std::fill(std::begin(buffer), std::end(buffer), 0xEE);

    // Size 0 and no buffer: the size and the attributes come back.
    UINTN size = 0;
    EXPECT_STATUS(GetVariable(name, &guid, &attributes, &size, nullptr), EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(attributes, kNvBsRt);

    // One byte short: nothing is copied.
    size = 3;
    attributes = 0;
    EXPECT_STATUS(GetVariable(name, &guid, &attributes, &size, buffer), EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(attributes, kNvBsRt);
    EXPECT_EQ(buffer[0], 0xEE);

    // Exactly large enough, attributes not asked for.
    size = 4;
    EXPECT_STATUS(GetVariable(name, &guid, nullptr, &size, buffer), EFI_SUCCESS);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(Bytes(buffer, buffer + 5), (Bytes{9, 8, 7, 6, 0xEE}));

    size = 4;
    EXPECT_STATUS(GetVariable(nullptr, &guid, nullptr, &size, buffer), EFI_INVALID_PARAMETER);
    EXPECT_STATUS(GetVariable(name, nullptr, nullptr, &size, buffer), EFI_INVALID_PARAMETER);
    EXPECT_STATUS(GetVariable(name, &guid, nullptr, nullptr, buffer), EFI_INVALID_PARAMETER);
    EXPECT_STATUS(GetVariable(name, &guid, nullptr, &size, nullptr), EFI_INVALID_PARAMETER);
    EXPECT_EQ(size, 4u);
}

TEST_F(VariableRead, EnumerationAcrossStores)
{
    // Duplicates in StdDefaults are left out; the UCS-2 "Boot" there and the
    // volatile "Shared" are other variables; one-byte names come back as
    // UCS-2 with twice their stored size (checked by EnumerateAll).
    EXPECT_EQ(EnumerateAll(), kAllNames);

    // After the end a new round starts with the zeroed name.
    std::vector<CHAR16> buffer(64, 0);
    EFI_GUID guid{};
    UINTN size = 128;
    ASSERT_STATUS(GetNextVariableName(&size, buffer.data(), &guid), EFI_SUCCESS);
    EXPECT_EQ(std::u16string(buffer.data()), u"Boot");
    EXPECT_EQ(size, 10u);
}

TEST_F(VariableRead, EnumerationWithTheCacheOff)
{
    CacheStop(session_.Module().Store.Cache);
    EXPECT_EQ(EnumerateAll(), kAllNames);
}

// Each call gets a buffer that just holds the previous name. When the next
// name is longer the call fails with EFI_BUFFER_TOO_SMALL, leaves the buffer
// and GUID exactly as they were, and a retry with the size it asked for
// continues from the same place, also across the end of a store.
TEST_F(VariableRead, BufferTooSmallRetriesContinueInPlace)
{
    int retries = 0;
    EXPECT_EQ(EnumerateWithTightBuffers(&retries), kAllNames);
    // Longer than the name before: Boot, Shared, BsOnly, StdDefaults, StdOnly
    // (first of StdDefaults), BsLast, Volatile1 (first of the volatile store).
    EXPECT_EQ(retries, 7);
}

// A write cut between adding a variable's new record and retiring the old one
// leaves two live copies of it. A retry after EFI_BUFFER_TOO_SMALL in the next
// store must still continue behind the second copy, not loop back to it.
TEST(VariableReadDamagedStores, RetryBehindTwoLiveCopiesOfOneName)
{
    StoreImageBuilder main(0x1000);
    main.AddVariable(Var(u"Ab", kVendorA, {1}));
    main.AddVariable(Var(u"Ab", kVendorA, {2}));
    StoreImageBuilder volatileStore(0x1000);
    volatileStore.AddVariable(Var(u"LongerName", kVendorB, {3}, EFI_VARIABLE_BOOTSERVICE_ACCESS));
    StoreSessionOptions options;
    options.VolatileImage = volatileStore.Take();
    StoreSession session(main.Take(), options);

    int retries = 0;
    std::vector<VariableName> expected = {{u"Ab", kVendorA}, {u"Ab", kVendorA}, {u"LongerName", kVendorB}};
    EXPECT_EQ(EnumerateWithTightBuffers(&retries), expected);
    EXPECT_EQ(retries, 2);
}

// A GUID index whose table entry was never written names no GUID: the
// record is neither served nor enumerated (erased flash is no GUID
// ffffffff-ffff-ffff-ffff-ffffffffffff).
TEST(VariableReadDamagedStores, AnIndexToAnErasedGuidEntryIsNotServed)
{
    StoreImageBuilder main(0x1000);
    main.AddVariable(Var(u"First", kVendorA, {1}));
    size_t orphan = main.AddVariable(Var(u"Orphan", kVendorA, {2}));
    main.AddVariable(Var(u"Last", kVendorA, {3}));
    main.Patch8(orphan + 10, 1); // index 1: the table holds only entry 0
    StoreSession session(main.Take());
    std::vector<VariableName> expected = {{u"First", kVendorA}, {u"Last", kVendorA}};
    EXPECT_EQ(EnumerateAll(), expected);
    const EFI_GUID erased = {0xFFFFFFFF, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
    EXPECT_EQ(Read(u"Orphan", erased).Status, EFI_NOT_FOUND);
}

// No write creates a variable with an empty name, and handing one out would
// restart the enumeration: such a record is passed over like a malformed name.
TEST(VariableReadDamagedStores, EmptyNamesAreNotEnumerated)
{
    StoreImageBuilder main(0x1000);
    main.AddVariable(Var(u"First", kVendorA, {1}));
    main.AddVariable(Var(u"", kVendorA, {2}));
    main.AddVariable(Var(u"Last", kVendorA, {3}));
    StoreSession session(main.Take());
    std::vector<VariableName> expected = {{u"First", kVendorA}, {u"Last", kVendorA}};
    EXPECT_EQ(EnumerateAll(), expected);
}

TEST_F(VariableRead, GetNextVariableNameArguments)
{
    std::vector<CHAR16> buffer = {u'B', u'o', u'o', u't', 0, 0x5A5A, 0x5A5A, 0x5A5A};
    EFI_GUID guid = kVendorA;
    UINTN size = 16;
    EXPECT_STATUS(GetNextVariableName(nullptr, buffer.data(), &guid), EFI_INVALID_PARAMETER);
    EXPECT_STATUS(GetNextVariableName(&size, nullptr, &guid), EFI_INVALID_PARAMETER);
    EXPECT_STATUS(GetNextVariableName(&size, buffer.data(), nullptr), EFI_INVALID_PARAMETER);

    // The terminator must end within the size given: "Boot" + 0 needs 10 bytes.
    for (UINTN tooShort : {UINTN{0}, UINTN{1}, UINTN{8}, UINTN{9}}) {
        size = tooShort;
        EXPECT_STATUS(GetNextVariableName(&size, buffer.data(), &guid), EFI_INVALID_PARAMETER) << tooShort;
    }
    // "Shared" + 0 needs 14 bytes: 13 is too small, 14 is enough.
    size = 13;
    EXPECT_STATUS(GetNextVariableName(&size, buffer.data(), &guid), EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 14u);
    EXPECT_EQ(std::u16string(buffer.data()), u"Boot");
    ASSERT_STATUS(GetNextVariableName(&size, buffer.data(), &guid), EFI_SUCCESS);
    EXPECT_EQ(std::u16string(buffer.data()), u"Shared");
    EXPECT_EQ(size, 14u);

    struct Unknown {
        std::u16string Name;
        EFI_GUID Guid;
    };
    for (const Unknown& u : {Unknown{u"Nowhere", kVendorA}, Unknown{u"Boot", kVendorC}, Unknown{u"Gone", kVendorA},
                             Unknown{u"boot", kVendorA}}) {
        std::vector<CHAR16> name(u.Name.begin(), u.Name.end());
        name.resize(32, 0);
        EFI_GUID g = u.Guid;
        size = 64;
        EXPECT_STATUS(GetNextVariableName(&size, name.data(), &g), EFI_INVALID_PARAMETER);
        EXPECT_EQ(std::u16string(name.data()), u.Name) << "unknown names are left alone";
    }

    // A name from the middle of a later store continues there.
    std::vector<CHAR16> later = {u'S', u't', u'd', u'O', u'n', u'l', u'y', 0, 0, 0, 0, 0};
    guid = kVendorA;
    size = later.size() * 2;
    ASSERT_STATUS(GetNextVariableName(&size, later.data(), &guid), EFI_SUCCESS);
    EXPECT_EQ(std::u16string(later.data()), u"Boot");
    EXPECT_EQ(size, 10u);
}

// With NVRAM_MODE_MANUFACTURING the main store hides what MfgDefaults showed.
TEST(VariableReadModes, ManufacturingModeSkipsDuplicatesInTheMainStore)
{
    StoreImageBuilder mfg(0x800);
    mfg.AddVariable(Var(u"Boot", kVendorA, {'M'}));
    mfg.AddVariable(Var(u"MfgOnly", kVendorA, {'m'}));
    StoreImageBuilder main = StoreImageBuilder::MainStore(0x8000);
    main.AddVariable(Var(u"Boot", kVendorA, {'N'}));
    main.AddVariable(DefaultsVariable(u"MfgDefaults", mfg.Take()));
    main.AddVariable(Var(u"Last", kVendorA, {'l'}));
    StoreSession s(main.Take(), WithVolatile({}, NVRAM_MODE_MANUFACTURING));
    const std::vector<VariableName> expected = {
        {u"Boot", kVendorA}, {u"MfgOnly", kVendorA}, {u"MfgDefaults", host::kNvramDefaultsGuid}, {u"Last", kVendorA}};
    EXPECT_EQ(EnumerateAll(), expected);
    EXPECT_EQ(Read(u"Boot", kVendorA).Data, Bytes{'M'});
}

// At runtime with EnforceRuntimeAccess set, boot-service-only variables are
// invisible: not readable, not enumerated, not usable as a starting name.
TEST_F(VariableRead, RuntimeHidesBootServiceOnlyVariables)
{
    PhaseFlags& phase = session_.Module().Startup.Phase;
    phase.AtRuntime = TRUE;
    phase.EnforceRuntimeAccess = TRUE;
    CacheStop(session_.Module().Store.Cache); // the runtime phase switches the cache off

    EXPECT_STATUS(Read(u"BsOnly", kVendorA).Status, EFI_NOT_FOUND);
    EXPECT_STATUS(Read(u"BsLast", kVendorA).Status, EFI_NOT_FOUND);
    EXPECT_STATUS(Read(u"StdDefaults", host::kNvramDefaultsGuid).Status, EFI_NOT_FOUND);
    EXPECT_EQ(Read(u"Boot", kVendorA).Data, (Bytes{1, 2, 3, 4}));
    UINT32 attributes = 0;
    UINTN size = 0;
    CHAR16 boot[] = u"Boot";
    EFI_GUID a = kVendorA;
    EXPECT_STATUS(GetVariable(boot, &a, &attributes, &size, nullptr), EFI_BUFFER_TOO_SMALL);

    std::vector<VariableName> visible;
    for (const VariableName& v : kAllNames)
        if (v.Name != u"BsOnly" && v.Name != u"BsLast" && v.Name != u"StdDefaults")
            visible.push_back(v);
    EXPECT_EQ(EnumerateAll(), visible);

    std::vector<CHAR16> name = {u'B', u's', u'O', u'n', u'l', u'y', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    size = name.size() * 2;
    EXPECT_STATUS(GetNextVariableName(&size, name.data(), &a), EFI_INVALID_PARAMETER);

    // The switch turned off: everything shows again.
    phase.EnforceRuntimeAccess = FALSE;
    EXPECT_EQ(Read(u"BsOnly", kVendorA).Data, Bytes{'x'});
    EXPECT_EQ(EnumerateAll(), kAllNames);
    size = name.size() * 2;
    a = kVendorA;
    EXPECT_STATUS(GetNextVariableName(&size, name.data(), &a), EFI_SUCCESS);
    EXPECT_EQ(std::u16string(name.data()), u"StdDefaults");

    // Before the runtime phase the switch alone hides nothing.
    phase.AtRuntime = FALSE;
    phase.EnforceRuntimeAccess = TRUE;
    EXPECT_EQ(Read(u"BsLast", kVendorA).Data, Bytes{'b'});
    EXPECT_EQ(EnumerateAll(), kAllNames);
}

} // namespace
} // namespace storetest

// The variable check registry: properties, pattern rows, handlers, the lock,
// the end-of-boot guard, growth of its arrays and its use of SMRAM pool.
#include "tests/write_rules/RulesTestSupport.h"

#include <optional>

#include "varstore/PolicyEntries.h"
#include "varstore/write/WriteCaller.h"

// Properties compare and print field by field in the test's messages.
static bool operator==(const VariableProperty& a, const VariableProperty& b)
{
    // Comparing raw bytes works because the struct has no padding: two 16-bit fields, one 32-bit
    // and two 64-bit fields fill exactly 24 bytes. A new field that introduced a gap would make
    // equal properties compare unequal.
    return std::memcmp(&a, &b, sizeof a) == 0;
}
// This printer and the comparison above stay outside the test namespaces, because GoogleTest and
// std::optional find them by argument-dependent lookup on VariableProperty. Moved inside
// rulestest, they would no longer be found from there.
static void PrintTo(const VariableProperty& p, std::ostream* os)
{
    *os << "{rev " << p.Revision << ", prop " << p.Property << ", attr " << p.Attributes << ", size " << p.MinSize
        << ".." << p.MaxSize << "}";
}

namespace rulestest {
namespace {

// The two caller kinds differ in how write protection treats them: a trusted caller passes it, an
// outside caller does not. Attribute and size rules stop both.
constexpr UINT8 kTrusted = WRITE_CALLER_TRUSTED;
constexpr UINT8 kOutside = WRITE_CALLER_LOCKED;

// Flags come before attributes, the reverse of what a reader may expect, and both are plain
// integers, so swapped arguments still compile. Revision 1 is the default because the registry
// refuses 0 and 2.
VariableProperty Property(UINT16 flags, UINT32 attributes, UINT64 minSize, UINT64 maxSize, UINT16 revision = 1)
{
    return VariableProperty{revision, flags, attributes, minSize, maxSize};
}

// No required attributes and the widest size range, so the read-only flag is the one thing in this
// property that can refuse a write.
const VariableProperty kReadOnly = Property(VARIABLE_PROPERTY_READ_ONLY, 0, 0, UINT64(-1));

class CheckRegistryTest : public DriverFixture {
protected:
    EFI_STATUS Write(const std::u16string& name, const EFI_GUID& guid, UINT32 attributes, UINTN size,
                     UINT8 callerKind = kOutside)
    {
        const Bytes data(size, 0x5A);
        return CheckVariableWrite(Module().Policy, &Module().Platform, name.c_str(), &guid, attributes, size,
                                  size == 0 ? nullptr : data.data(), callerKind);
    }

    // GetVariableProperty's answer, or nullopt when it finds nothing.
    std::optional<VariableProperty> Get(const std::u16string& name, const EFI_GUID& guid)
    {
        VariableProperty p;
        // The fill pattern makes a field that the call forgot to write differ from the expected
        // value, where zeros could pass by accident.
        std::memset(&p, 0xCC, sizeof p);
        EFI_STATUS status = GetVariableProperty(name.c_str(), &guid, &p);
        // Not found is an ordinary answer here. Another failure is recorded against the test, but
        // the function still returns the property, which then holds the fill pattern.
        if (status == EFI_NOT_FOUND)
            return std::nullopt;
        EXPECT_STATUS(status, EFI_SUCCESS);
        return p;
    }
};

TEST_F(CheckRegistryTest, ProtocolInterfaceIsThreeOperationsThenTheCallerCheckByte)
{
    const VariableCheckProtocol& protocol = Registry().Interface;
    // Offset 24 follows from three 8-byte function pointers in front of the byte. Reading it
    // through raw memory pins the layout that protocol users depend on, not just the field name.
    EXPECT_EQ(reinterpret_cast<const UINT8*>(&protocol)[24], 1) << "caller-check byte, 1 at load";
    VariableProperty p = Property(0, 0x07, 1, 8);
    EXPECT_STATUS(protocol.SetVariableProperty(u"Var", &kVendorA, &p), EFI_SUCCESS);
    VariableProperty out{};
    EXPECT_STATUS(protocol.GetVariableProperty(u"Var", &kVendorA, &out), EFI_SUCCESS);
    EXPECT_EQ(out, p);
    EXPECT_STATUS(protocol.RegisterWriteCheckHandler(EndOfBootWriteGuard), EFI_SUCCESS);
}

TEST_F(CheckRegistryTest, ReadOnlyBindsOnlyOnceLockedAndOnlyOutsideCallers)
{
    ASSERT_STATUS(SetVariableProperty(u"Locked", &kVendorA, &kReadOnly), EFI_SUCCESS);
    EXPECT_STATUS(Write(u"Locked", kVendorA, kNvBsRt, 4), EFI_SUCCESS) << "open registry checks nothing";

    (void)LockVariableChecks(Module().Policy); // only sets the lock flag; cannot fail
    EXPECT_STATUS(Write(u"Locked", kVendorA, kNvBsRt, 4), EFI_WRITE_PROTECTED);
    EXPECT_STATUS(Write(u"Locked", kVendorA, 0, 0), EFI_WRITE_PROTECTED) << "deletes too";
    EXPECT_STATUS(Write(u"Locked", kVendorA, kNvBsRt, 4, kTrusted), EFI_SUCCESS);
    EXPECT_STATUS(Write(u"Locked", kVendorB, kNvBsRt, 4), EFI_SUCCESS) << "another namespace";
    EXPECT_STATUS(Write(u"Locked2", kVendorA, kNvBsRt, 4), EFI_SUCCESS);
}

TEST_F(CheckRegistryTest, AttributeAndSizeRulesBindEveryCaller)
{
    const VariableProperty fourBytes = Property(0, 0x07, 4, 4);
    ASSERT_STATUS(SetVariableProperty(u"Sized", &kVendorA, &fourBytes), EFI_SUCCESS);
    (void)LockVariableChecks(Module().Policy); // only sets the lock flag; cannot fail
    const struct {
        UINT32 Attributes;
        UINTN Size;
        EFI_STATUS Expected;
    } cases[] = {
        {0x07, 4, EFI_SUCCESS},
        {0x07, 5, EFI_INVALID_PARAMETER},
        {0x07, 3, EFI_INVALID_PARAMETER},
        {0x03, 4, EFI_INVALID_PARAMETER},
        {0x47, 4, EFI_SUCCESS},           // append is not part of the comparison
        {0x47, 0, EFI_SUCCESS},           // append without data: attributes checked, size not
        {0x43, 0, EFI_INVALID_PARAMETER}, // ... and they must match
        {0x03, 0, EFI_SUCCESS},           // no data, no append: nothing to compare
        {0x00, 0, EFI_SUCCESS},           // a delete
        {0x00, 10, EFI_SUCCESS},          // attributes 0: a delete whatever the size
    };
    for (UINT8 kind : {kOutside, kTrusted}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << "attributes " << c.Attributes << " size " << c.Size << " kind "
                                            << int(kind));
            EXPECT_STATUS(Write(u"Sized", kVendorA, c.Attributes, c.Size, kind), c.Expected);
        }
    }
}

TEST_F(CheckRegistryTest, PropertyWithoutRequiredAttributesChecksSizeOnly)
{
    const VariableProperty twoToEight = Property(0, 0, 2, 8);
    ASSERT_STATUS(SetVariableProperty(u"Any", &kVendorA, &twoToEight), EFI_SUCCESS);
    (void)LockVariableChecks(Module().Policy); // only sets the lock flag; cannot fail
    EXPECT_STATUS(Write(u"Any", kVendorA, 0x03, 2), EFI_SUCCESS);
    EXPECT_STATUS(Write(u"Any", kVendorA, 0x27, 8), EFI_SUCCESS);
    EXPECT_STATUS(Write(u"Any", kVendorA, 0x07, 9), EFI_INVALID_PARAMETER);
    EXPECT_STATUS(Write(u"Any", kVendorA, 0x07, 1), EFI_INVALID_PARAMETER);
}

TEST_F(CheckRegistryTest, SetAndGetRefuseBadArguments)
{
    VariableProperty good = Property(0, 0, 0, 1);
    // Both neighbours of the accepted revision are refused. Revision 0 matters most, because it
    // marks a pattern row that has not been set.
    VariableProperty revision2 = Property(0, 0, 0, 1, 2);
    VariableProperty revision0 = Property(0, 0, 0, 1, 0);
    VariableProperty out{};
    EXPECT_STATUS(SetVariableProperty(nullptr, &kVendorA, &good), EFI_INVALID_PARAMETER);
    EXPECT_STATUS(SetVariableProperty(u"", &kVendorA, &good), EFI_INVALID_PARAMETER);
    EXPECT_STATUS(SetVariableProperty(u"Var", nullptr, &good), EFI_INVALID_PARAMETER);
    EXPECT_STATUS(SetVariableProperty(u"Var", &kVendorA, nullptr), EFI_INVALID_PARAMETER);
    EXPECT_STATUS(SetVariableProperty(u"Var", &kVendorA, &revision2), EFI_INVALID_PARAMETER);
    EXPECT_STATUS(SetVariableProperty(u"Var", &kVendorA, &revision0), EFI_INVALID_PARAMETER);
    EXPECT_STATUS(GetVariableProperty(nullptr, &kVendorA, &out), EFI_INVALID_PARAMETER);
    EXPECT_STATUS(GetVariableProperty(u"", &kVendorA, &out), EFI_INVALID_PARAMETER);
    EXPECT_STATUS(GetVariableProperty(u"Var", nullptr, &out), EFI_INVALID_PARAMETER);
    EXPECT_STATUS(GetVariableProperty(u"Var", &kVendorA, nullptr), EFI_INVALID_PARAMETER);
    // These arguments are well formed, so the answer changes from invalid to not found. It also
    // shows that none of the refused calls above left a property behind.
    EXPECT_STATUS(GetVariableProperty(u"Var", &kVendorA, &out), EFI_NOT_FOUND);
    EXPECT_EQ(Registry().EntryCount, 0u);
}

TEST_F(CheckRegistryTest, SettingAgainOverwritesTheEntryInPlace)
{
    ASSERT_STATUS(SetVariableProperty(u"Var", &kVendorA, &kReadOnly), EFI_SUCCESS);
    // Taken after the first set, so that an overwrite which allocated a second block, or replaced
    // the block by one of another size, would show as a change in pool use.
    const size_t inUse = Platform().Smram().BytesInUse();
    const VariableProperty sized = Property(0, 0x07, 1, 2);
    ASSERT_STATUS(SetVariableProperty(u"Var", &kVendorA, &sized), EFI_SUCCESS);
    EXPECT_EQ(Registry().EntryCount, 1u);
    EXPECT_EQ(Platform().Smram().BytesInUse(), inUse);
    EXPECT_EQ(Get(u"Var", kVendorA), sized);
    EXPECT_EQ(Get(u"Var", kVendorB), std::nullopt);
    // A shorter and a longer name than the stored one, to show that lookup compares whole names in
    // both directions.
    EXPECT_EQ(Get(u"Va", kVendorA), std::nullopt);
    EXPECT_EQ(Get(u"VarX", kVendorA), std::nullopt);
}

// The block is 46 bytes: 16 for the GUID, 24 for the property and 6 for the two characters and the
// terminator. Code that walks entries relies on the name following directly at offset 40.
TEST_F(CheckRegistryTest, EntryIsOneSmramBlockOfGuidPropertyAndName)
{
    const VariableProperty p = Property(VARIABLE_PROPERTY_READ_ONLY, 0x07, 3, 9);
    ASSERT_STATUS(SetVariableProperty(u"Ab", &kVendorB, &p), EFI_SUCCESS);
    ASSERT_EQ(Registry().EntryCount, 1u);
    const auto* block = reinterpret_cast<const UINT8*>(Registry().Entries[0]);
    EXPECT_TRUE(Platform().Smram().Contains(block));
    // Numbers are little-endian, so the first three GUID fields appear byte-reversed while its
    // last eight bytes keep their order.
    const UINT8 expected[] = {
        // vendor GUID
        0x8F, 0x7E, 0x6D, 0x5C, 0x12, 0x90, 0x45, 0x43, 0xA6, 0xB7, 0xC8, 0xD9, 0xEA, 0xFB, 0x0C, 0x1D,
        // Revision, Property, Attributes
        0x01, 0x00, 0x01, 0x00, 0x07, 0x00, 0x00, 0x00,
        // MinSize, MaxSize
        0x03, 0, 0, 0, 0, 0, 0, 0, 0x09, 0, 0, 0, 0, 0, 0, 0,
        // "Ab" and its terminator
        'A', 0, 'b', 0, 0, 0,
    };
    // Both sides are copied into byte vectors so that a mismatch prints the bytes; comparing the
    // pointers would only compare addresses.
    EXPECT_EQ(Bytes(block, block + sizeof expected), Bytes(expected, expected + sizeof expected));
}

TEST_F(CheckRegistryTest, PatternRowsMatchUpperCaseNumbersOnly)
{
    EXPECT_EQ(Get(u"Boot000A", EFI_GLOBAL_VARIABLE), std::nullopt) << "rows start with revision 0";
    const VariableProperty boot = Property(VARIABLE_PROPERTY_READ_ONLY, 0x07, 0, 100);
    ASSERT_STATUS(SetVariableProperty(u"Boot####", &EFI_GLOBAL_VARIABLE, &boot), EFI_SUCCESS);
    EXPECT_EQ(Registry().EntryCount, 0u) << "the pattern text sets the row";

    const struct {
        const char16_t* Name;
        bool Found;
    } cases[] = {
        {u"Boot000A", true}, {u"BootFFFF", true}, {u"Boot####", true}, {u"Boot000a", false},
        {u"Boot00G0", false}, {u"Boot001", false}, {u"Boot00001", false}, {u"boot000A", false},
        {u"Driver0001", false}, // its own row, still unset
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Name, c.Name + std::char_traits<char16_t>::length(c.Name)));
        EXPECT_EQ(Get(c.Name, EFI_GLOBAL_VARIABLE).has_value(), c.Found);
    }
    EXPECT_EQ(Get(u"Boot000A", kVendorA), std::nullopt) << "rows are bound to their namespace";

    // Without patterns only the pattern text names the row.
    EXPECT_EQ(FindVariableProperty(Module().Policy, u"Boot000A", &EFI_GLOBAL_VARIABLE, false), nullptr);
    EXPECT_NE(FindVariableProperty(Module().Policy, u"Boot####", &EFI_GLOBAL_VARIABLE, false), nullptr);
}

TEST_F(CheckRegistryTest, EveryPatternRowHasItsNamespace)
{
    const struct {
        const char16_t* Pattern;
        const char16_t* Example;
        const EFI_GUID* Guid;
    } rows[] = {
        {u"Boot####", u"Boot12AB", &EFI_GLOBAL_VARIABLE},
        {u"Driver####", u"Driver0000", &EFI_GLOBAL_VARIABLE},
        {u"SysPrep####", u"SysPrep0009", &EFI_GLOBAL_VARIABLE},
        {u"Key####", u"KeyBEEF", &EFI_GLOBAL_VARIABLE},
        {u"PlatformRecovery####", u"PlatformRecovery0001", &EFI_GLOBAL_VARIABLE},
        {u"HwErrRec####", u"HwErrRec0C0A", &EFI_HARDWARE_ERROR_VARIABLE},
    };
    // Each row gets its own size, 1 to 6, so a lookup that landed on a neighbouring row would
    // return a property that compares unequal.
    UINT64 size = 1;
    for (const auto& row : rows) {
        const VariableProperty p = Property(0, 0, size, size);
        ASSERT_STATUS(SetVariableProperty(row.Pattern, row.Guid, &p), EFI_SUCCESS);
        EXPECT_EQ(Get(row.Example, *row.Guid), p);
        EXPECT_EQ(Get(row.Example, kVendorA), std::nullopt);
        ++size;
    }
    EXPECT_EQ(Registry().EntryCount, 0u);
    // The row was set under the hardware error namespace, so the same name under the global
    // namespace must not find it.
    EXPECT_EQ(Get(u"HwErrRec0001", EFI_GLOBAL_VARIABLE), std::nullopt);
}

TEST_F(CheckRegistryTest, NamedEntryTakesPrecedenceOverThePattern)
{
    const VariableProperty pattern = Property(VARIABLE_PROPERTY_READ_ONLY, 0, 0, 100);
    const VariableProperty boot1 = Property(0, 0x07, 1, 10);
    ASSERT_STATUS(SetVariableProperty(u"Boot####", &EFI_GLOBAL_VARIABLE, &pattern), EFI_SUCCESS);
    ASSERT_STATUS(SetVariableProperty(u"Boot0001", &EFI_GLOBAL_VARIABLE, &boot1), EFI_SUCCESS);
    EXPECT_EQ(Registry().EntryCount, 1u);
    EXPECT_EQ(Get(u"Boot0001", EFI_GLOBAL_VARIABLE), boot1);
    EXPECT_EQ(Get(u"Boot0002", EFI_GLOBAL_VARIABLE), pattern);

    (void)LockVariableChecks(Module().Policy); // only sets the lock flag; cannot fail
    EXPECT_STATUS(Write(u"Boot0001", EFI_GLOBAL_VARIABLE, 0x07, 4), EFI_SUCCESS);
    EXPECT_STATUS(Write(u"Boot0001", EFI_GLOBAL_VARIABLE, 0x07, 11), EFI_INVALID_PARAMETER);
    EXPECT_STATUS(Write(u"Boot0002", EFI_GLOBAL_VARIABLE, 0x07, 4), EFI_WRITE_PROTECTED);
}

TEST_F(CheckRegistryTest, LockRefusesNewEntriesButKeepsReading)
{
    ASSERT_STATUS(SetVariableProperty(u"Var", &kVendorA, &kReadOnly), EFI_SUCCESS);
    EXPECT_STATUS(RegisterWriteCheckHandler(nullptr), EFI_INVALID_PARAMETER);
    EXPECT_STATUS(LockVariableChecks(Module().Policy), EFI_SUCCESS);
    const VariableProperty other = Property(0, 0, 0, 1);
    EXPECT_STATUS(SetVariableProperty(u"Var", &kVendorA, &other), EFI_ACCESS_DENIED);
    EXPECT_STATUS(SetVariableProperty(u"New", &kVendorA, &other), EFI_ACCESS_DENIED);
    EXPECT_STATUS(RegisterWriteCheckHandler(EndOfBootWriteGuard), EFI_ACCESS_DENIED);
    EXPECT_STATUS(RegisterWriteCheckHandler(nullptr), EFI_INVALID_PARAMETER);
    EXPECT_EQ(Get(u"Var", kVendorA), kReadOnly);
    EXPECT_EQ(Registry().EntryCount, 1u);
    EXPECT_EQ(Registry().HandlerCount, 1u);
}

// Handlers that log their calls in order and answer from a table.
std::vector<int> gCalls;
// Indexed by the handler's own number, so a test can make one handler refuse while the others
// agree.
EFI_STATUS gAnswers[3];
// The registry takes plain function pointers without a context argument. The template parameter
// gives each handler a distinct address and number, and the log and answers have to be globals.
template <int N>
EFI_STATUS EFIAPI LoggingHandler(const CHAR16*, const EFI_GUID*, UINT32, UINTN, const VOID*)
{
    gCalls.push_back(N);
    return gAnswers[N];
}

class HandlerWalkTest : public CheckRegistryTest {
protected:
    // The base set-up has already put the end-of-boot guard in the first slot, so the three
    // logging handlers run behind it, in the order they are registered here.
    void SetUp() override
    {
        CheckRegistryTest::SetUp();
        // The log and the answers are globals that outlive a test, so they are reset before each
        // one.
        gCalls.clear();
        for (EFI_STATUS& a : gAnswers)
            a = EFI_SUCCESS;
        ASSERT_STATUS(RegisterWriteCheckHandler(LoggingHandler<0>), EFI_SUCCESS);
        ASSERT_STATUS(RegisterWriteCheckHandler(LoggingHandler<1>), EFI_SUCCESS);
        ASSERT_STATUS(RegisterWriteCheckHandler(LoggingHandler<2>), EFI_SUCCESS);
    }
};

// The first handler is set to refuse, so the write could not succeed if the open registry
// consulted it.
TEST_F(HandlerWalkTest, OpenRegistryCallsNoHandler)
{
    gAnswers[0] = EFI_SECURITY_VIOLATION;
    EXPECT_STATUS(Write(u"Var", kVendorA, kNvBsRt, 1), EFI_SUCCESS);
    EXPECT_TRUE(gCalls.empty());
}

TEST_F(HandlerWalkTest, HandlersRunInOrderUntilOneRefuses)
{
    (void)LockVariableChecks(Module().Policy); // only sets the lock flag; cannot fail
    const struct {
        EFI_STATUS Answer1;
        UINT8 Kind;
        EFI_STATUS Expected;
        std::vector<int> Calls;
    } cases[] = {
        {EFI_SUCCESS, kOutside, EFI_SUCCESS, {0, 1, 2}},
        {EFI_WARN_STALE_DATA, kOutside, EFI_SUCCESS, {0, 1, 2}}, // warnings do not stop the walk
        {EFI_SECURITY_VIOLATION, kOutside, EFI_SECURITY_VIOLATION, {0, 1}},
        {EFI_SECURITY_VIOLATION, kTrusted, EFI_SECURITY_VIOLATION, {0, 1}},
        {EFI_NOT_READY, kOutside, EFI_NOT_READY, {0, 1}},
        {EFI_WRITE_PROTECTED, kOutside, EFI_WRITE_PROTECTED, {0, 1}},
        {EFI_WRITE_PROTECTED, kTrusted, EFI_SUCCESS, {0, 1, 2}}, // trusted callers pass locks
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(StatusText(c.Answer1) + " kind " + std::to_string(c.Kind));
        gCalls.clear();
        gAnswers[1] = c.Answer1;
        EXPECT_STATUS(Write(u"Var", kVendorA, kNvBsRt, 1, c.Kind), c.Expected);
        EXPECT_EQ(gCalls, c.Calls);
    }
}

TEST_F(HandlerWalkTest, PropertyRefusalComesBeforeTheHandlers)
{
    ASSERT_STATUS(SetVariableProperty(u"Var", &kVendorA, &kReadOnly), EFI_SUCCESS);
    (void)LockVariableChecks(Module().Policy); // only sets the lock flag; cannot fail
    EXPECT_STATUS(Write(u"Var", kVendorA, kNvBsRt, 1), EFI_WRITE_PROTECTED);
    EXPECT_TRUE(gCalls.empty());
    EXPECT_STATUS(Write(u"Var", kVendorA, kNvBsRt, 1, kTrusted), EFI_SUCCESS);
    EXPECT_EQ(gCalls, (std::vector<int>{0, 1, 2}));
}

TEST_F(CheckRegistryTest, BothArraysGrowEightSlotsAtATime)
{
    // The handler array allocated at start-up is already part of this count; the entry array is
    // not, as there are no entries yet.
    const size_t allocations = Platform().Smram().AllocationCount();
    std::vector<std::u16string> names;
    for (int i = 0; i < 20; ++i)
        names.push_back(u"Var" + std::u16string(1, char16_t(u'A' + i)));
    for (size_t i = 0; i < names.size(); ++i) {
        const VariableProperty p = Property(0, 0, i, i);
        ASSERT_STATUS(SetVariableProperty(names[i].c_str(), &kVendorA, &p), EFI_SUCCESS);
        // The capacity rounds up to the next multiple of eight: index 7 still fits 8 slots, index
        // 8 raises it to 16, and index 19 ends at 24.
        EXPECT_EQ(Registry().EntryCapacity, (i / 8 + 1) * 8);
    }
    // Read back after two rounds of growth, so an entry pointer lost while the array was copied
    // would show up here.
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(Get(names[i], kVendorA), Property(0, 0, i, i));
    // 20 entries and one live array: each outgrown array was freed.
    EXPECT_EQ(Platform().Smram().AllocationCount(), allocations + 21);

    // The guard already holds the first handler slot.
    for (int i = 0; i < 16; ++i)
        ASSERT_STATUS(RegisterWriteCheckHandler(EndOfBootWriteGuard), EFI_SUCCESS);
    EXPECT_EQ(Registry().HandlerCount, 17u);
    // Seventeen handlers pass the limits of 8 and 16, which takes two growth steps to reach 24
    // slots.
    EXPECT_EQ(Registry().HandlerCapacity, 24u);
    // The handler array was replaced twice and each old one freed, so the number of live blocks
    // has not moved.
    EXPECT_EQ(Platform().Smram().AllocationCount(), allocations + 21);
}

TEST_F(CheckRegistryTest, InitAddsTheGuardOnceAndKeepsEarlierHandlers)
{
    FreeCheckRegistry(Module().Policy, &Module().Platform);
    ASSERT_STATUS(RegisterWriteCheckHandler(LoggingHandler<0>), EFI_SUCCESS); // registered earlier in start-up
    ASSERT_STATUS(InitCheckRegistry(Module().Policy, &Module().Platform), EFI_SUCCESS);
    ASSERT_STATUS(InitCheckRegistry(Module().Policy, &Module().Platform), EFI_SUCCESS);
    ASSERT_EQ(Registry().HandlerCount, 2u);
    EXPECT_EQ(Registry().Handlers[0], &LoggingHandler<0>);
    EXPECT_EQ(Registry().Handlers[1], &EndOfBootWriteGuard);
    EXPECT_EQ(Registry().Interface.CallerCheck, 1);
}

// The guard needs two conditions, a locked registry and boot services ended. The list is written
// once before the second holds and once after it.
TEST_F(CheckRegistryTest, EndOfBootGuardProtectsItsListOnceBootServicesEnded)
{
    const EFI_GUID boardInfo = {0x1E785E1A, 0x8EC4, 0x49E4, {0x82, 0x75, 0xFB, 0xBD, 0xED, 0xED, 0x18, 0xE7}};
    const EFI_GUID cpuSetup = {0xB08F97FF, 0xE6E8, 0x4193, {0xA9, 0x97, 0x5E, 0x9E, 0x9B, 0x0A, 0xDB, 0x32}};
    const EFI_GUID secureBootEnable = {0xF0A30BC7, 0xAF08, 0x4556, {0x99, 0xC4, 0x00, 0x10, 0x09, 0xC9, 0x3A, 0x44}};
    const std::pair<std::u16string, EFI_GUID> list[] = {
        {u"SetupVolatileData", SETUP_VARIABLE_GUID}, {u"InitSetupVariable", SETUP_VARIABLE_GUID},
        {u"SetupCpuFeatures", SETUP_VARIABLE_GUID},  {u"BoardInfoSetup", boardInfo},
        {u"CpuSetupVolatileData", cpuSetup},         {u"SecureBootEnable", secureBootEnable},
    };
    // The lock has to come first: handlers run only in a locked registry, so without it the writes
    // below would succeed whatever the guard says.
    LockAsAfterReadyToLock();
    for (const auto& [name, guid] : list)
        EXPECT_STATUS(Write(name, guid, kNvBsRt, 4), EFI_SUCCESS) << "boot services still run";

    Phase().ExitBootServicesSeen = TRUE;
    for (const auto& [name, guid] : list) {
        SCOPED_TRACE(std::string(name.begin(), name.end()));
        EXPECT_STATUS(Write(name, guid, kNvBsRt, 4), EFI_WRITE_PROTECTED);
        EXPECT_STATUS(Write(name, guid, 0, 0), EFI_WRITE_PROTECTED);
        EXPECT_STATUS(Write(name, guid, kNvBsRt, 4, kTrusted), EFI_SUCCESS);
        EXPECT_STATUS(Write(name, kVendorA, kNvBsRt, 4), EFI_SUCCESS);
    }
    // Name and GUID both occur in the list, but not together, so the guard must compare them as a
    // pair.
    EXPECT_STATUS(Write(u"SetupCpuFeatures", cpuSetup, kNvBsRt, 4), EFI_SUCCESS);
    EXPECT_STATUS(Write(u"SetupCpuFeaturesX", SETUP_VARIABLE_GUID, kNvBsRt, 4), EFI_SUCCESS);
    EXPECT_STATUS(Write(u"Setup", SETUP_VARIABLE_GUID, kNvBsRt, 4), EFI_SUCCESS);
}

// The mirror image of the previous test: boot services have ended, but the open registry does not
// call its handlers, so the guard cannot refuse.
TEST_F(CheckRegistryTest, EndOfBootGuardBindsOnlyALockedRegistry)
{
    Phase().ExitBootServicesSeen = TRUE;
    EXPECT_STATUS(Write(u"SetupCpuFeatures", SETUP_VARIABLE_GUID, kNvBsRt, 4), EFI_SUCCESS);
}

TEST_F(CheckRegistryTest, FreeingGivesBackEveryBlock)
{
    // Twelve rounds take both arrays past their first eight slots, and names of 5 to 16 characters
    // give entry blocks of different sizes. The final pool comparison thus covers outgrown arrays
    // as well as entries.
    for (int i = 0; i < 12; ++i) {
        std::u16string name = u"Name" + std::u16string(i + 1, u'x');
        ASSERT_STATUS(SetVariableProperty(name.c_str(), &kVendorA, &kReadOnly), EFI_SUCCESS);
        ASSERT_STATUS(RegisterWriteCheckHandler(EndOfBootWriteGuard), EFI_SUCCESS);
    }
    // TearDown frees and compares the pool with its use before start-up.
}

// A platform with little SMRAM, so that the pool can be filled up.
class CheckRegistryPoolTest : public CheckRegistryTest {
protected:
    void SetUp() override
    {
        CheckRegistryTest::SetUp();
        smst_ = Platform().Smst();
    }
    void TearDown() override
    {
        // The filler blocks must go before the base class compares pool use with its baseline, or
        // they would count as memory the registry failed to return.
        ReleaseFill();
        CheckRegistryTest::TearDown();
    }

    // Takes every free byte of SMRAM in 16-byte blocks, except for a hole of
    // holeSize bytes left free at the end.
    void FillPool(size_t holeSize)
    {
        // The hole is reserved before filling and given back afterwards, so it is the one piece of
        // free memory left and its size is known.
        VOID* hole = nullptr;
        if (holeSize != 0)
            ASSERT_STATUS(smst_->SmmAllocatePool(EfiRuntimeServicesData, holeSize, &hole), EFI_SUCCESS);
        // Large blocks come first to keep the number of allocations low; the smaller grains then
        // take up what the larger ones could not fit.
        for (size_t grain : {size_t(1) << 20, size_t(4096), size_t(16)}) {
            VOID* p = nullptr;
            while (smst_->SmmAllocatePool(EfiRuntimeServicesData, grain, &p) == EFI_SUCCESS)
                fill_.push_back(p);
        }
        if (hole != nullptr)
            smst_->SmmFreePool(hole);
    }
    void ReleaseFill()
    {
        for (VOID* p : fill_)
            smst_->SmmFreePool(p);
        // Clearing the list makes a second call harmless, so a test may release the blocks early
        // and TearDown can still run.
        fill_.clear();
    }

    EFI_SMM_SYSTEM_TABLE2* smst_ = nullptr;
    std::vector<VOID*> fill_;
};

// After a failed allocation the count, the pool use and the lookup must all look as if the call
// had not been made.
TEST_F(CheckRegistryPoolTest, NoPoolForAnEntryLeavesTheRegistryAsItWas)
{
    FillPool(0);
    const size_t inUse = Platform().Smram().BytesInUse();
    EXPECT_STATUS(SetVariableProperty(u"Var", &kVendorA, &kReadOnly), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(Registry().EntryCount, 0u);
    EXPECT_EQ(Platform().Smram().BytesInUse(), inUse);
    EXPECT_EQ(Get(u"Var", kVendorA), std::nullopt);
    // A pattern row needs no pool.
    EXPECT_STATUS(SetVariableProperty(u"Key####", &EFI_GLOBAL_VARIABLE, &kReadOnly), EFI_SUCCESS);
}

// Eight entries fill the first array exactly, so the ninth needs both a new entry block and a
// larger array. The first allocation succeeds and the second fails, which exercises the path that
// has to undo the first.
TEST_F(CheckRegistryPoolTest, NoPoolToGrowAnArrayFreesTheNewEntry)
{
    for (int i = 0; i < 8; ++i) {
        std::u16string name = u"Var" + std::u16string(1, char16_t(u'0' + i));
        ASSERT_STATUS(SetVariableProperty(name.c_str(), &kVendorA, &kReadOnly), EFI_SUCCESS);
    }
    // Room for one 64-byte entry block ("Var8" needs 40 + 10 bytes), not for
    // the 16-slot array.
    FillPool(64);
    const size_t inUse = Platform().Smram().BytesInUse();
    EXPECT_STATUS(SetVariableProperty(u"Var8", &kVendorA, &kReadOnly), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(Registry().EntryCount, 8u);
    EXPECT_EQ(Registry().EntryCapacity, 8u);
    // Equal pool use proves that the entry block allocated just before the failure was freed
    // again.
    EXPECT_EQ(Platform().Smram().BytesInUse(), inUse);
    EXPECT_EQ(Get(u"Var8", kVendorA), std::nullopt);
    // The old array must stay in use when its replacement cannot be allocated, so earlier entries
    // remain reachable.
    EXPECT_EQ(Get(u"Var7", kVendorA), kReadOnly);

    // The handler array (one slot taken by the guard) still has room.
    EXPECT_STATUS(RegisterWriteCheckHandler(EndOfBootWriteGuard), EFI_SUCCESS);
}

} // namespace
} // namespace rulestest

// The argument, attribute, name and data rules that every write passes first,
// and what they hand to the check registry.
#include "tests/write_rules/RulesTestSupport.h"

#include "varstore/PolicyEntries.h"
#include "varstore/flash/ScratchPool.h"
#include "varstore/write/VariableRules.h"
#include "varstore/write/WriteCaller.h"
#include "varstore/write/WriteContext.h"

namespace rulestest {
namespace {

class VariableRulesTest : public DriverFixture {
protected:
    // The rules with the instance's contexts, as the write path hands them down.
    EFI_STATUS Rules(const CHAR16* name, const EFI_GUID* guid, UINT32 attributes, UINTN dataSize, const VOID* data)
    {
        return CheckSetVariableArguments(Module().Store, Module().Flash, Module().Write, Phase(), &Module().Platform,
                                         name, guid, attributes, dataSize, data);
    }
    EFI_STATUS Check(const std::u16string& name, const EFI_GUID& guid, UINT32 attributes, const Bytes& data)
    {
        return Rules(name.c_str(), &guid, attributes, data.size(), data.empty() ? nullptr : data.data());
    }
};

// One call to the checked function together with the phase it runs in. Null pointers have their
// own flags, so that a case can combine a missing pointer with otherwise valid arguments.
struct ArgumentCase {
    const char* What;
    const char16_t* Name; // null: no name
    bool NullGuid;
    UINT32 Attributes;
    UINTN DataSize;
    // Independent of DataSize, because a null pointer is an error with size 4 but acceptable with
    // size 0.
    bool NullData;
    bool AtRuntime;
    // Matters at runtime: a variable without runtime access is refused while this is set and
    // accepted when it is clear.
    bool EnforceRuntimeAccess;
    EFI_STATUS Expected;
};

TEST_F(VariableRulesTest, GenericArgumentAndPhaseRules)
{
    const ArgumentCase cases[] = {
        {"no name", nullptr, false, kNvBsRt, 4, false, false, true, EFI_INVALID_PARAMETER},
        {"empty name", u"", false, kNvBsRt, 4, false, false, true, EFI_INVALID_PARAMETER},
        {"no vendor GUID", u"Var", true, kNvBsRt, 4, false, false, true, EFI_INVALID_PARAMETER},
        {"bit 0x80", u"Var", false, kNvBsRt | 0x80, 4, false, false, true, EFI_INVALID_PARAMETER},
        {"bit 0x100", u"Var", false, kNvBsRt | 0x100, 4, false, false, true, EFI_INVALID_PARAMETER},
        {"append is a known bit", u"Var", false, kNvBsRt | EFI_VARIABLE_APPEND_WRITE, 4, false, false, true,
         EFI_SUCCESS},
        {"runtime without boot access", u"Var", false, 0x05, 4, false, false, true, EFI_INVALID_PARAMETER},
        {"size without data", u"Var", false, kNvBsRt, 4, true, false, true, EFI_INVALID_PARAMETER},
        {"delete without data", u"Var", false, kNvBsRt, 0, true, false, true, EFI_SUCCESS},
        {"plain write", u"Var", false, kNvBs, 4, false, false, true, EFI_SUCCESS},
        {"volatile write", u"Var", false, kBs, 4, false, false, true, EFI_SUCCESS},
        {"runtime: volatile", u"Var", false, kBsRt, 4, false, true, true, EFI_INVALID_PARAMETER},
        {"runtime: volatile delete with attributes", u"Var", false, kBsRt, 0, false, true, true,
         EFI_INVALID_PARAMETER},
        {"runtime: no RT while enforced", u"Var", false, kNvBs, 4, false, true, true, EFI_INVALID_PARAMETER},
        {"runtime: no RT, not enforced", u"Var", false, kNvBs, 4, false, true, false, EFI_SUCCESS},
        {"runtime: NV+RT", u"Var", false, kNvBsRt, 4, false, true, true, EFI_SUCCESS},
        {"runtime: attributes 0", u"Var", false, 0, 4, false, true, true, EFI_SUCCESS},
    };
    const Bytes data = {1, 2, 3, 4};
    for (const ArgumentCase& c : cases) {
        SCOPED_TRACE(c.What);
        Phase().AtRuntime = c.AtRuntime;
        Phase().EnforceRuntimeAccess = c.EnforceRuntimeAccess;
        EXPECT_STATUS(Rules(c.Name, c.NullGuid ? nullptr : &kVendorA, c.Attributes, c.DataSize,
                            c.NullData ? nullptr : data.data()),
                      c.Expected);
    }
}

// Every name of the global namespace with the attributes it must carry
// (written out here from the UEFI list, not taken from the driver's table).
TEST_F(VariableRulesTest, GlobalVariableNamesTakeExactlyTheirAttributes)
{
    // Three attribute sets occur: 0x06 is boot and runtime access, 0x07 adds non-volatile, and
    // 0x27 adds time-based authentication to that.
    const std::pair<std::u16string, UINT32> names[] = {
        {u"LangCodes", 0x06}, {u"Lang", 0x07}, {u"Timeout", 0x07}, {u"PlatformLangCodes", 0x06},
        {u"PlatformLang", 0x07}, {u"ConIn", 0x07}, {u"ConOut", 0x07}, {u"ErrOut", 0x07},
        {u"ConInDev", 0x06}, {u"ConOutDev", 0x06}, {u"ErrOutDev", 0x06}, {u"BootOrder", 0x07},
        {u"BootNext", 0x07}, {u"BootCurrent", 0x06}, {u"BootOptionSupport", 0x06}, {u"DriverOrder", 0x07},
        {u"SysPrepOrder", 0x07}, {u"HwErrRecSupport", 0x07}, {u"OsIndicationsSupported", 0x06},
        {u"OsIndications", 0x07}, {u"SetupMode", 0x06}, {u"KEK", 0x27}, {u"PK", 0x27},
        {u"SignatureSupport", 0x06}, {u"SecureBoot", 0x06}, {u"KEKDefault", 0x06}, {u"PKDefault", 0x06},
        {u"dbDefault", 0x06}, {u"dbxDefault", 0x06}, {u"dbtDefault", 0x06}, {u"VendorKeys", 0x06},
        {u"dbrDefault", 0x06}, {u"OsRecoveryOrder", 0x27}, {u"AuditMode", 0x06}, {u"DeployedMode", 0x06},
    };
    for (const auto& [name, attributes] : names) {
        SCOPED_TRACE(std::string(name.begin(), name.end()));
        EXPECT_TRUE(CheckGlobalVariableName(name.c_str(), attributes));
        // Flipping the non-volatile bit gives a near miss in both directions: 0x07 becomes 0x06
        // and 0x06 becomes 0x07. The comparison must therefore be exact, not a test for required
        // bits.
        EXPECT_FALSE(CheckGlobalVariableName(name.c_str(), attributes ^ EFI_VARIABLE_NON_VOLATILE));
        // No listed name carries the hardware error bit, so adding it makes an otherwise correct
        // set wrong.
        EXPECT_FALSE(CheckGlobalVariableName(name.c_str(), attributes | EFI_VARIABLE_HARDWARE_ERROR_RECORD));
    }
}

TEST_F(VariableRulesTest, GlobalVariableNamePatternsAndUnknownNames)
{
    // The bad digits are the direct neighbours of the valid ranges: '/' and ':' around 0-9, '@'
    // and 'G' around A-F, '`' and 'g' around a-f. An off-by-one range check would accept one of
    // them. Unlike the registry's pattern rows, this check takes lower-case digits and refuses the
    // literal '#' text.
    const struct {
        const char16_t* Name;
        UINT32 Attributes;
        bool Valid;
    } cases[] = {
        {u"Boot0001", 0x07, true},
        {u"Boot00aF", 0x07, true}, // either case of hexadecimal digits
        {u"Boot0001", 0x03, false},
        {u"Boot001G", 0x07, false},
        // A character that is no hexadecimal digit, in each of the four places.
        {u"BootG001", 0x07, false},
        {u"Boot0G01", 0x07, false},
        {u"Boot00G1", 0x07, false},
        {u"Boot000/", 0x07, false},
        {u"Boot:000", 0x07, false},
        {u"Boot00@0", 0x07, false},
        {u"Boot0`00", 0x07, false},
        {u"Boot000g", 0x07, false},
        {u"Boot001", 0x07, false},
        {u"Boot00001", 0x07, false},
        {u"Boot####", 0x07, false},
        {u"Driver1234", 0x07, true},
        {u"Key0000", 0x07, true},
        {u"SysPrepFFFF", 0x07, true},
        {u"PlatformRecovery0001", 0x06, true},
        {u"PlatformRecovery0001", 0x07, false},
        {u"boot0001", 0x07, false},
        {u"Lang", 0x07, true}, // four characters, listed
        {u"Boot", 0x07, false},
        {u"Vendor", 0x07, false},
        {u"bootorder", 0x07, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Name, c.Name + std::char_traits<char16_t>::length(c.Name)));
        EXPECT_EQ(CheckGlobalVariableName(c.Name, c.Attributes), c.Valid);
    }
}

// A real write has boot-service access and either data or the append bit. Anything else, such as a
// delete, skips the namespace rules, so an unknown global name can still be deleted.
TEST_F(VariableRulesTest, NamespaceRulesApplyToRealWritesOnly)
{
    const Bytes data = {1, 2};
    // The append bit is removed before attributes are compared: 0x47 is checked as 0x07 and passes
    // for BootOrder, while 0x46 is checked as 0x06 and fails. A hardware error record is
    // recognised by attribute bit 0x08, not by its name, and then needs its own GUID, the fixed
    // prefix and four hexadecimal digits, 12 characters in total.
    const struct {
        const char* What;
        std::u16string Name;
        const EFI_GUID* Guid;
        UINT32 Attributes;
        Bytes Data;
        EFI_STATUS Expected;
    } cases[] = {
        {"listed global name", u"BootOrder", &EFI_GLOBAL_VARIABLE, 0x07, data, EFI_SUCCESS},
        {"listed global name, other attributes", u"BootOrder", &EFI_GLOBAL_VARIABLE, 0x06, data,
         EFI_INVALID_PARAMETER},
        {"append is removed before the name check", u"BootOrder", &EFI_GLOBAL_VARIABLE, 0x47, data, EFI_SUCCESS},
        {"append with no data is a real write", u"BootOrder", &EFI_GLOBAL_VARIABLE, 0x46, {},
         EFI_INVALID_PARAMETER},
        {"unknown global name", u"MyVariable", &EFI_GLOBAL_VARIABLE, 0x07, data, EFI_INVALID_PARAMETER},
        {"unknown global name, delete", u"MyVariable", &EFI_GLOBAL_VARIABLE, 0x07, {}, EFI_SUCCESS},
        {"unknown global name, no boot access", u"MyVariable", &EFI_GLOBAL_VARIABLE, 0x01, data, EFI_SUCCESS},
        {"db", u"db", &EFI_IMAGE_SECURITY_DATABASE_GUID, 0x27, data, EFI_SUCCESS},
        {"dbx", u"dbx", &EFI_IMAGE_SECURITY_DATABASE_GUID, 0x27, data, EFI_SUCCESS},
        {"dbt", u"dbt", &EFI_IMAGE_SECURITY_DATABASE_GUID, 0x27, data, EFI_SUCCESS},
        {"dbr appended", u"dbr", &EFI_IMAGE_SECURITY_DATABASE_GUID, 0x67, data, EFI_SUCCESS},
        {"db without time-based", u"db", &EFI_IMAGE_SECURITY_DATABASE_GUID, 0x07, data, EFI_INVALID_PARAMETER},
        {"unknown image-security name", u"dbDefault", &EFI_IMAGE_SECURITY_DATABASE_GUID, 0x27, data,
         EFI_INVALID_PARAMETER},
        {"image-security name is case-sensitive", u"DB", &EFI_IMAGE_SECURITY_DATABASE_GUID, 0x27, data,
         EFI_INVALID_PARAMETER},
        {"image-security delete", u"anything", &EFI_IMAGE_SECURITY_DATABASE_GUID, 0x27, {}, EFI_SUCCESS},
        {"hardware error record", u"HwErrRec00aF", &EFI_HARDWARE_ERROR_VARIABLE, 0x0F, data, EFI_SUCCESS},
        {"hardware error record, other GUID", u"HwErrRec0001", &kVendorA, 0x0F, data, EFI_INVALID_PARAMETER},
        {"hardware error record, 11 characters", u"HwErrRec001", &EFI_HARDWARE_ERROR_VARIABLE, 0x0F, data,
         EFI_INVALID_PARAMETER},
        {"hardware error record, 13 characters", u"HwErrRec00011", &EFI_HARDWARE_ERROR_VARIABLE, 0x0F, data,
         EFI_INVALID_PARAMETER},
        {"hardware error record, not hexadecimal", u"HwErrRec000G", &EFI_HARDWARE_ERROR_VARIABLE, 0x0F, data,
         EFI_INVALID_PARAMETER},
        {"hardware error record, first digit", u"HwErrRecG000", &EFI_HARDWARE_ERROR_VARIABLE, 0x0F, data,
         EFI_INVALID_PARAMETER},
        {"hardware error record, second digit", u"HwErrRec0:00", &EFI_HARDWARE_ERROR_VARIABLE, 0x0F, data,
         EFI_INVALID_PARAMETER},
        {"hardware error record, third digit", u"HwErrRec00g0", &EFI_HARDWARE_ERROR_VARIABLE, 0x0F, data,
         EFI_INVALID_PARAMETER},
        {"hardware error record, fourth digit", u"HwErrRec000@", &EFI_HARDWARE_ERROR_VARIABLE, 0x0F, data,
         EFI_INVALID_PARAMETER},
        {"hardware error record, other prefix", u"HwErrRex0001", &EFI_HARDWARE_ERROR_VARIABLE, 0x0F, data,
         EFI_INVALID_PARAMETER},
        {"hardware error namespace without the bit", u"Anything", &EFI_HARDWARE_ERROR_VARIABLE, 0x07, data,
         EFI_SUCCESS},
        {"record name without the bit", u"HwErrRec0001", &kVendorA, 0x07, data, EFI_SUCCESS},
        {"hardware error bit under the global namespace", u"HwErrRec0001", &EFI_GLOBAL_VARIABLE, 0x0F, data,
         EFI_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        EXPECT_STATUS(Check(c.Name, *c.Guid, c.Attributes, c.Data), c.Expected);
    }
}

TEST_F(VariableRulesTest, TimeoutHoldsTwoBytes)
{
    EXPECT_STATUS(Check(u"Timeout", EFI_GLOBAL_VARIABLE, 0x07, {5}), EFI_INVALID_PARAMETER);
    EXPECT_STATUS(Check(u"Timeout", EFI_GLOBAL_VARIABLE, 0x07, {5, 0}), EFI_SUCCESS);
    EXPECT_STATUS(Check(u"Timeout", EFI_GLOBAL_VARIABLE, 0x07, {5, 0, 0}), EFI_INVALID_PARAMETER);
    EXPECT_STATUS(CheckGlobalVariableData(Module().Store, Module().Flash, Phase(), &Module().Platform, u"Lang", 1, "e"),
                  EFI_SUCCESS);
}

class PlatformLangTest : public VariableRulesTest {
protected:
    // Starts a fresh instance with the list already in its store image, so the list itself does
    // not pass through the write rules. Earlier state of the driver is gone after this call.
    void WithLanguageList(const Bytes& codes)
    {
        Boot({Var(u"PlatformLangCodes", EFI_GLOBAL_VARIABLE, codes, kNvBsRt)});
    }
    EFI_STATUS Lang(const Bytes& code) { return Check(u"PlatformLang", EFI_GLOBAL_VARIABLE, 0x07, code); }

    // The check returns its scratch slot: all three can be taken afterwards.
    void ExpectScratchFree()
    {
        ScratchPool& pool = Module().Flash.Scratch;
        VOID* slots[3] = {AllocScratch(pool, 1), AllocScratch(pool, 1), AllocScratch(pool, 1)};
        for (VOID* slot : slots) {
            EXPECT_NE(slot, nullptr);
            FreeScratch(pool, slot);
        }
    }
};

// No language list exists in this store, so these refusals come from the form of the code alone.
TEST_F(PlatformLangTest, CodeMustBeOneTerminatedAsciiCode)
{
    // The size includes the terminator: "e" is two bytes and too short, while "en" with three is
    // accepted below. The NUL has to be the last byte and the first one, and a ';' is refused
    // wherever it stands because it separates list entries.
    const struct {
        const char* What;
        Bytes Code;
    } refused[] = {
        {"two bytes", Ascii("e")},
        {"not terminated", Ascii("en-US", false)},
        {"inner NUL", {'e', 'n', 0, 'U', 'S', 0}},
        {"a list", Ascii("en;fr")},
        {"trailing ';'", Ascii("en-US;")},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.What);
        EXPECT_STATUS(Lang(c.Code), EFI_INVALID_PARAMETER);
    }
    // Without "PlatformLangCodes" any well-formed code is accepted.
    EXPECT_STATUS(Lang(Ascii("xx-YY")), EFI_SUCCESS);
    EXPECT_STATUS(Lang(Ascii("en")), EFI_SUCCESS);
}

TEST_F(PlatformLangTest, CodeMustBeOneOfTheListedCodes)
{
    // The list takes 12 bytes with its terminator. The last case below needs 17, so it can be
    // refused by length without reading the list.
    WithLanguageList(Ascii("en-US;fr-FR"));
    const struct {
        const char* Code;
        EFI_STATUS Expected;
    } cases[] = {
        {"en-US", EFI_SUCCESS},
        {"fr-FR", EFI_SUCCESS},   // followed by the list's NUL
        {"fr", EFI_INVALID_PARAMETER}, // followed by '-'
        {"de-DE", EFI_INVALID_PARAMETER},
        {"en;fr", EFI_INVALID_PARAMETER},
        {"en-US;fr-FR", EFI_INVALID_PARAMETER}, // ';' is never part of a code
        {"en-US;fr-FR-long", EFI_INVALID_PARAMETER}, // longer than the whole list
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Code);
        EXPECT_STATUS(Lang(Ascii(c.Code)), c.Expected);
    }
    // The cases above ended in a match, a mismatch and an early refusal. With more cases than
    // slots, a leak on one of these paths would have used up the supply.
    ExpectScratchFree();
}

// The code must be one of the listed codes as a whole, wherever it stands
// in the list, and a part of a listed code is none.
TEST_F(PlatformLangTest, OnlyWholeEntriesOfTheListMatch)
{
    // In "fr-CA;fr" the first "fr" is followed by '-', so the search must go on to the one at
    // offset 6. "US" ends correctly at a ';' but starts in the middle of an entry, so the start
    // has to be checked too. The doubled ';' gives an empty entry that must not end the search.
    const struct {
        const char* List;
        const char* Code;
        EFI_STATUS Expected;
    } cases[] = {
        {"fr-CA;fr", "fr", EFI_SUCCESS},
        {"fr-CA;fr", "fr-CA", EFI_SUCCESS},
        {"fr-CA;fr", "CA", EFI_INVALID_PARAMETER},
        {"en-US;fr", "US", EFI_INVALID_PARAMETER},
        {"en-US;fr", "n-US", EFI_INVALID_PARAMETER},
        {"en-US;fr", "fr", EFI_SUCCESS},
        {"en-US;fr;de", "fr", EFI_SUCCESS},
        {"en-US;;fr", "fr", EFI_SUCCESS},
        {"en-US;fr", "en-U", EFI_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.List) + " / " + c.Code);
        // The list lives in the store image, so a different list needs a new instance for each
        // case.
        WithLanguageList(Ascii(c.List));
        EXPECT_STATUS(Lang(Ascii(c.Code)), c.Expected);
    }
}

// The stored list is 11 bytes and has no NUL. The end of the data must count as the end of the
// last code, and reading must not go past it; "fr-F" stops one byte short and is no match.
TEST_F(PlatformLangTest, ListWithoutTerminatorEndsAtItsSize)
{
    WithLanguageList(Ascii("en-US;fr-FR", false));
    EXPECT_STATUS(Lang(Ascii("fr-FR")), EFI_SUCCESS);
    EXPECT_STATUS(Lang(Ascii("fr-F")), EFI_INVALID_PARAMETER);
}

TEST_F(PlatformLangTest, NoScratchSlotMeansNothingToCheckAgainst)
{
    WithLanguageList(Ascii("en-US;fr-FR"));
    ScratchPool& pool = Module().Flash.Scratch;
    VOID* busy[3] = {AllocScratch(pool, 1), AllocScratch(pool, 1), AllocScratch(pool, 1)};
    EXPECT_STATUS(Lang(Ascii("de-DE")), EFI_SUCCESS);
    // The length rule needs no slot.
    EXPECT_STATUS(Lang(Ascii("en-US;fr-FR-long")), EFI_INVALID_PARAMETER);
    for (VOID* slot : busy)
        FreeScratch(pool, slot);
}

// What the registry's handlers saw of one write.
struct SeenWrite {
    int Calls = 0;
    // A copy of the text, so it can be compared after the call has returned.
    std::u16string Name;
    UINT32 Attributes = 0;
    UINTN PayloadSize = 0;
    // Kept as an address and compared as one. The tests use it to show that the handler received a
    // pointer into the caller's own buffer.
    const VOID* Payload = nullptr;
};
SeenWrite gSeen;
// What the recording handler returns next; a test sets it to see how the caller treats that
// status.
EFI_STATUS gAnswer = EFI_SUCCESS;

// The handler type has no context argument, so what it sees goes into a global. The call counter
// tells a write with empty values from no call at all.
EFI_STATUS EFIAPI RecordingHandler(const CHAR16* Name, const EFI_GUID*, UINT32 Attributes, UINTN PayloadSize,
                                   const VOID* Payload)
{
    ++gSeen.Calls;
    gSeen.Name = Name;
    gSeen.Attributes = Attributes;
    gSeen.PayloadSize = PayloadSize;
    gSeen.Payload = Payload;
    return gAnswer;
}

class RegistryHandOverTest : public VariableRulesTest {
protected:
    void SetUp() override
    {
        VariableRulesTest::SetUp();
        gSeen = {};
        gAnswer = EFI_SUCCESS;
        // Registration must come before the lock, because a locked registry answers
        // EFI_ACCESS_DENIED to new handlers. The lock must still follow, or the handler would not
        // be called.
        ASSERT_STATUS(RegisterWriteCheckHandler(RecordingHandler), EFI_SUCCESS);
        LockAsAfterReadyToLock();
    }

    // An EFI_VARIABLE_AUTHENTICATION_2 descriptor (a zero time stamp, then
    // the certificate part whose first u32 is its length, at least 24),
    // followed by payload.
    static Bytes TimeBasedData(UINT32 certificateLength, const Bytes& payload)
    {
        // The time stamp takes 16 bytes and the certificate length counts its own four bytes, so
        // the payload starts at 16 plus that length.
        Bytes data(16 + certificateLength, 0);
        // The length is stored little-endian, byte by byte, so the helper does not depend on the
        // alignment of the vector's memory.
        data[16] = UINT8(certificateLength);
        data[17] = UINT8(certificateLength >> 8);
        data[18] = UINT8(certificateLength >> 16);
        data[19] = UINT8(certificateLength >> 24);
        data.insert(data.end(), payload.begin(), payload.end());
        return data;
    }
};

TEST_F(RegistryHandOverTest, PlainWriteHandsOverDataAndAttributesWithoutAppend)
{
    const Bytes data = {1, 2, 3};
    EXPECT_STATUS(Rules(u"Var", &kVendorA, kNvBsRt | EFI_VARIABLE_APPEND_WRITE, data.size(), data.data()), EFI_SUCCESS);
    ASSERT_EQ(gSeen.Calls, 1);
    EXPECT_EQ(gSeen.Name, u"Var");
    EXPECT_EQ(gSeen.Attributes, kNvBsRt);
    EXPECT_EQ(gSeen.PayloadSize, 3u);
    EXPECT_EQ(gSeen.Payload, data.data());
}

TEST_F(RegistryHandOverTest, DeleteKeepsItsAttributes)
{
    // Not a real write (no boot access): append is not removed.
    EXPECT_STATUS(Rules(u"Var", &kVendorA, 0x41, 0, nullptr), EFI_SUCCESS);
    EXPECT_EQ(gSeen.Attributes, 0x41u);
    EXPECT_EQ(gSeen.PayloadSize, 0u);
}

TEST_F(RegistryHandOverTest, TimeBasedWriteHandsOverTheDataBehindTheDescriptor)
{
    const Bytes data = TimeBasedData(24 + 5, {0xA1, 0xA2, 0xA3});
    ASSERT_EQ(data.size(), 16u + 29u + 3u);
    EXPECT_STATUS(Rules(u"MyAuthVar", &kVendorA, kNvBsRtAt, data.size(), data.data()), EFI_SUCCESS);
    EXPECT_EQ(gSeen.Attributes, kNvBsRtAt);
    EXPECT_EQ(gSeen.PayloadSize, 3u);
    EXPECT_EQ(gSeen.Payload, data.data() + 45);
}

TEST_F(RegistryHandOverTest, DescriptorThatDoesNotFitGivesAnEmptyPayload)
{
    Bytes lengthPastTheData = TimeBasedData(24, {1, 2});
    lengthPastTheData[16] = 27; // one byte more than follows the time stamp
    const struct {
        const char* What;
        Bytes Data;
    } cases[] = {
        {"shorter than time stamp and length", Bytes(19, 0)},
        {"length past the data", lengthPastTheData},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        gSeen = {};
        EXPECT_STATUS(Rules(u"MyAuthVar", &kVendorA, kNvBsRtAt, c.Data.size(), c.Data.data()), EFI_SUCCESS);
        EXPECT_EQ(gSeen.Calls, 1);
        EXPECT_EQ(gSeen.PayloadSize, 0u);
    }
    // A descriptor that takes all the data leaves an empty payload too.
    const Bytes whole = TimeBasedData(24, {});
    gSeen = {};
    EXPECT_STATUS(Rules(u"MyAuthVar", &kVendorA, kNvBsRtAt, whole.size(), whole.data()), EFI_SUCCESS);
    EXPECT_EQ(gSeen.PayloadSize, 0u);
    EXPECT_EQ(gSeen.Payload, whole.data() + whole.size());
}

TEST_F(RegistryHandOverTest, RegistryAnswersAreMappedOrPassedOn)
{
    const Bytes data = {1};
    const struct {
        EFI_STATUS Answer;
        UINT8 CallerCheck;
        EFI_STATUS Expected;
    } cases[] = {
        {EFI_NOT_READY, 1, EFI_SUCCESS},
        {EFI_SECURITY_VIOLATION, 1, EFI_SECURITY_VIOLATION},
        {EFI_WRITE_PROTECTED, 1, EFI_WRITE_PROTECTED},
        {EFI_WRITE_PROTECTED, 0, EFI_SUCCESS}, // trusted SMM caller
        {EFI_INVALID_PARAMETER, 0, EFI_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(StatusText(c.Answer));
        gAnswer = c.Answer;
        Registry().Interface.CallerCheck = c.CallerCheck;
        EXPECT_STATUS(Rules(u"Var", &kVendorA, kNvBsRt, data.size(), data.data()), c.Expected);
    }
}

// The first call has the wrong attributes for its name, the second asks for runtime access without
// boot access. Both end before the hand-over, so handlers may rely on arguments that passed these
// rules.
TEST_F(RegistryHandOverTest, RefusedArgumentsNeverReachTheRegistry)
{
    const Bytes data = {1, 2};
    EXPECT_STATUS(Check(u"BootOrder", EFI_GLOBAL_VARIABLE, 0x06, data), EFI_INVALID_PARAMETER);
    EXPECT_STATUS(Check(u"Var", kVendorA, 0x05, data), EFI_INVALID_PARAMETER);
    EXPECT_EQ(gSeen.Calls, 0);
}

TEST_F(VariableRulesTest, WriteCallerKindFollowsLockAndCallerCheckByte)
{
    EXPECT_EQ(Registry().Interface.CallerCheck, 1) << "set at load";
    const struct {
        bool SmmLocked;
        UINT8 CallerCheck;
        UINT8 Kind;
    } cases[] = {
        {false, 1, 2},
        {false, 0, 2},
        {true, 1, 3},
        {true, 0, 2},
    };
    for (const auto& c : cases) {
        PhaseFlags phase{};
        phase.SmmLocked = c.SmmLocked;
        EXPECT_EQ(WriteCallerKind(phase, c.CallerCheck), c.Kind)
            << "locked " << c.SmmLocked << ", caller check " << int(c.CallerCheck);
    }
}

} // namespace
} // namespace rulestest

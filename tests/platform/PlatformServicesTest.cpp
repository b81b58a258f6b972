// The facade's platform helpers over the simulated platform: the GUID HOB
// walk, status names, SMRAM membership, pool routing, status-code routing and
// the refusal report.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "host/platform/HostPlatform.h"
#include "host/platform/PlatformContextSetup.h"
#include "host/platform/RefusalReports.h"
#include "platform/Hob.h"
#include "platform/Platform.h"
#include "platform/RefusalReason.h"
#include "platform/Status.h"

namespace {

using host::HobListBuilder;
using host::HostPlatform;
using host::StatusCodeReport;
using host::StatusCodeSource;
using ::testing::ElementsAre;

// GuidA goes into the lists twice and GuidB once. GuidC is never added, so a search for it has to
// walk the whole list and come back empty.
constexpr EFI_GUID GuidA = {0xAAAA0001, 0x0001, 0x0001, {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8}};
constexpr EFI_GUID GuidB = {0xBBBB0002, 0x0002, 0x0002, {0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8}};
constexpr EFI_GUID GuidC = {0xCCCC0003, 0x0003, 0x0003, {0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8}};

std::vector<std::uint8_t> Bytes(std::initializer_list<std::uint8_t> list) { return list; }

// Copies the payload that follows the name, with its size taken from the HOB's own length, so any
// padding is part of the result. The HOB must not be null; callers assert that first.
std::vector<std::uint8_t> DataOf(const EFI_HOB_GUID_TYPE* hob)
{
    const auto* data = static_cast<const std::uint8_t*>(GetGuidHobData(hob));
    return {data, data + GetGuidHobDataSize(hob)};
}

TEST(GuidHobWalk, FindsMatchingHobsInOrderAndStopsAtTheEnd)
{
    HostPlatform platform;
    HobListBuilder builder;
    // GuidB sits between the two GuidA HOBs, so reaching the second match means stepping over a
    // HOB of another name and length.
    builder.AddGuidHob(GuidA, Bytes({1, 2, 3}))
        .AddGuidHob(GuidB, Bytes({4}))
        .AddGuidHob(GuidA, Bytes({5, 6, 7, 8, 9, 10, 11, 12}));
    platform.InstallHobList(builder);
    VOID* list = nullptr;
    ASSERT_EQ(GetSystemConfigurationTable(platform.SystemTable(), &EFI_HOB_LIST_GUID, &list), EFI_SUCCESS);

    const EFI_HOB_GUID_TYPE* first = GetNextGuidHob(&GuidA, list);
    ASSERT_NE(first, nullptr);
    // Header and name take 24 bytes. With 3 data bytes that makes 27, rounded up to 32, so the
    // data size reads as 32 - 24 = 8 and the real count of 3 is lost.
    EXPECT_EQ(DataOf(first), Bytes({1, 2, 3, 0, 0, 0, 0, 0})); // padded to 8
    // The search has to restart one HOB further on. Started at the match itself, it would return
    // the same HOB again.
    const EFI_HOB_GUID_TYPE* second = GetNextGuidHob(&GuidA, GetNextHob(first));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(DataOf(second), Bytes({5, 6, 7, 8, 9, 10, 11, 12}));
    EXPECT_EQ(GetNextGuidHob(&GuidA, GetNextHob(second)), nullptr);
    // The search includes its starting HOB.
    EXPECT_EQ(GetNextGuidHob(&GuidA, second), second);

    const EFI_HOB_GUID_TYPE* b = GetNextGuidHob(&GuidB, list);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(DataOf(b), Bytes({4, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(GetNextGuidHob(&GuidC, list), nullptr);
}

// Hand-made HOBs for damaged lists: a header of Type and Length, then the
// first NameBytes of Name; Size bytes in all (Length when 0).
void PutHob(std::vector<std::uint8_t>& list, UINT16 type, UINT16 length, const EFI_GUID* name = nullptr,
            std::size_t size = 0, std::size_t nameBytes = sizeof(EFI_GUID))
{
    // The offset is taken before the resize and used as an index, because growing the vector may
    // move its storage and leave an earlier pointer dangling.
    std::size_t at = list.size();
    // A size apart from the length lets a HOB claim one length and occupy another, such as length
    // 0 over 24 real bytes. The zero fill also clears the reserved header bytes 4 to 7.
    list.resize(at + (size != 0 ? size : length), 0);
    Store16(&list[at], type);
    Store16(&list[at + 2], length);
    if (name != nullptr) {
        std::memcpy(&list[at + 8], name, nameBytes);
    }
}

// Its last eight bytes read like the header of a 24-byte GUID HOB.
constexpr EFI_GUID HeaderTail = {0x7E1C0001, 0x0004, 0x0004, {0x04, 0x00, 0x18, 0x00, 0x00, 0x00, 0x00, 0x00}};

TEST(GuidHobWalk, DamagedListsEndTheWalkWithoutReadingPastAHob)
{
    struct Case {
        const char* Name;
        std::vector<std::uint8_t> List;
        // The defaults fit the first three cases: search for GuidA and expect no match. The last
        // case replaces both.
        const EFI_GUID* Search = &GuidA;
        int FoundAt = -1; // offset of the HOB found, -1 for none
    };
    std::vector<Case> cases(4);
    cases[0].Name = "zero-length HOB before the match";
    PutHob(cases[0].List, EFI_HOB_TYPE_GUID_EXTENSION, 32, &GuidB);
    // The walk advances by Length, so a length of 0 would keep it on this HOB forever. The HOB
    // also carries GuidA, so comparing the name before checking the length would wrongly return
    // it. The sound GuidA HOB after it, at offset 32 + 24 = 56, must not be reached either.
    PutHob(cases[0].List, EFI_HOB_TYPE_GUID_EXTENSION, 0, &GuidA, 24);
    PutHob(cases[0].List, EFI_HOB_TYPE_GUID_EXTENSION, 24, &GuidA);
    PutHob(cases[0].List, EFI_HOB_TYPE_END_OF_HOB_LIST, 8);

    cases[1].Name = "length below the generic header";
    // A length of 4 cannot cover even the 8-byte generic header. The bytes behind it still hold
    // GuidA, so a walk that ignored the length would report a match.
    PutHob(cases[1].List, EFI_HOB_TYPE_GUID_EXTENSION, 4, &GuidA, 24);
    PutHob(cases[1].List, EFI_HOB_TYPE_END_OF_HOB_LIST, 8);

    cases[2].Name = "end HOB before the match";
    PutHob(cases[2].List, EFI_HOB_TYPE_HANDOFF, 56);
    PutHob(cases[2].List, EFI_HOB_TYPE_END_OF_HOB_LIST, 8);
    // This HOB lies behind the end HOB, at offset 56 + 8 = 64. It is well formed and has the right
    // name, so only stopping at the end HOB gives the expected null.
    PutHob(cases[2].List, EFI_HOB_TYPE_GUID_EXTENSION, 24, &GuidA);

    // A GUID HOB of 16 bytes has room for half a name only. Its eight name
    // bytes and the next HOB's header together spell HeaderTail, so a walk
    // that compared names past a HOB's length would stop here.
    cases[3].Name = "GUID HOB too short for its name";
    // The name field would span offsets 8 to 23. Offsets 8 to 15 hold the first half of
    // HeaderTail, and offsets 16 to 23 are the next header: type 4, length 0x18, four zero bytes.
    // The true match therefore starts at 16, not 0.
    PutHob(cases[3].List, EFI_HOB_TYPE_GUID_EXTENSION, 16, &HeaderTail, 16, 8);
    PutHob(cases[3].List, EFI_HOB_TYPE_GUID_EXTENSION, 24, &HeaderTail);
    PutHob(cases[3].List, EFI_HOB_TYPE_END_OF_HOB_LIST, 8);
    cases[3].Search = &HeaderTail;
    cases[3].FoundAt = 16;

    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const auto* found = reinterpret_cast<const std::uint8_t*>(GetNextGuidHob(c.Search, c.List.data()));
        if (c.FoundAt < 0) {
            EXPECT_EQ(found, nullptr);
        } else {
            EXPECT_EQ(found, c.List.data() + c.FoundAt);
        }
    }
}

TEST(StatusNames, NamesAndValuesRoundTrip)
{
    // The values are spelled out as numbers, so a changed constant shows up here. They cover
    // success, errors with the top bit set, a warning with no high bit, and one value with bit 62
    // set instead.
    const struct {
        EFI_STATUS Status;
        const char* Name;
    } cases[] = {
        {0, "EFI_SUCCESS"},
        {0x8000000000000002ull, "EFI_INVALID_PARAMETER"},
        {0x8000000000000005ull, "EFI_BUFFER_TOO_SMALL"},
        {0x800000000000000Eull, "EFI_NOT_FOUND"},
        {0x800000000000001Aull, "EFI_SECURITY_VIOLATION"},
        {0x0000000000000004ull, "EFI_WARN_BUFFER_TOO_SMALL"},
        {0x4000000000000001ull, "STORE_RESET_IN_PLACE"},
        {0x800000000000005Full, "PASSWORD_REQUEST_DONE"},
    };
    for (const auto& c : cases) {
        ASSERT_NE(StatusName(c.Status), nullptr) << c.Name;
        EXPECT_STREQ(StatusName(c.Status), c.Name);
        // The preset differs from every status in the table. Without it, a lookup that returned
        // TRUE but wrote nothing could pass for EFI_SUCCESS, which is 0.
        EFI_STATUS status = 0x1234;
        EXPECT_TRUE(StatusFromName(c.Name, &status)) << c.Name;
        EXPECT_EQ(status, c.Status) << c.Name;
    }
    EXPECT_EQ(StatusName(0x8000000000000063ull), nullptr);
    EFI_STATUS status = 0x1234;
    // A prefix, a longer name, another letter case and an empty string: a name has to match whole
    // and in its exact case.
    for (const char* unknown : {"EFI_NOT", "EFI_NOT_FOUNDX", "efi_not_found", ""}) {
        EXPECT_FALSE(StatusFromName(unknown, &status)) << unknown;
    }
    EXPECT_FALSE(StatusFromName(nullptr, &status));
    // The variable is not reset between the failing lookups, so this one check shows that none of
    // them wrote to it.
    EXPECT_EQ(status, 0x1234u);
}

// Gives each test a context filled from a fresh simulated platform, and checks afterwards that the
// context and the test gave back all SMRAM and freed nothing through the wrong pool.
class PlatformContextTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Taken before the context is filled, because filling it places the SMRAM range list in
        // SMRAM and would raise the count.
        smramBaseline = platform.Smram().BytesInUse();
        ASSERT_EQ(platform.FillPlatformContext(&context), EFI_SUCCESS);
    }
    void TearDown() override
    {
        // The release has to come before the checks, since the context's own range list still
        // counts as SMRAM in use.
        host::ReleasePlatformContext(&context);
        EXPECT_EQ(platform.Smram().BytesInUse(), smramBaseline);
        EXPECT_EQ(platform.Smram().BadFrees(), 0u);
        EXPECT_EQ(platform.Pool().BadFrees(), 0u);
    }
    HostPlatform platform;
    PlatformContext context{};
    std::size_t smramBaseline = 0;
};

TEST_F(PlatformContextTest, StartUpReadsOneSmramRangeIntoSmram)
{
    EXPECT_EQ(context.InSmm, TRUE);
    EXPECT_EQ(context.Smst, platform.Smst());
    EXPECT_EQ(context.SystemTable, platform.SystemTable());
    // Fatal on a mismatch, because the lines below read element 0.
    ASSERT_EQ(context.SmramRangeCount, 1u);
    EXPECT_TRUE(platform.Smram().Contains(context.SmramRanges));
    EXPECT_EQ(context.SmramRanges[0].PhysicalStart, platform.Smram().Base());
    EXPECT_EQ(context.SmramRanges[0].PhysicalSize, platform.Smram().Size());
    EXPECT_EQ(context.SmmStatusCode, platform.StatusCodes().SmmProtocol());
    EXPECT_EQ(context.RuntimeStatusCode, platform.StatusCodes().RuntimeProtocol());
}

TEST_F(PlatformContextTest, IsInSmramIsExactAtBothEnds)
{
    const EFI_PHYSICAL_ADDRESS first = platform.Smram().Base();
    // The last byte is base + size - 1; base + size is already outside. The highest possible
    // address is probed below as well, where careless end arithmetic could wrap around.
    const EFI_PHYSICAL_ADDRESS last = first + platform.Smram().Size() - 1;
    EXPECT_TRUE(IsInSmram(&context, first));
    EXPECT_TRUE(IsInSmram(&context, last));
    EXPECT_FALSE(IsInSmram(&context, first - 1));
    EXPECT_FALSE(IsInSmram(&context, last + 1));
    EXPECT_FALSE(IsInSmram(&context, 0));
    EXPECT_FALSE(IsInSmram(&context, ~EFI_PHYSICAL_ADDRESS(0)));
    // The OS memory touching SMRAM is not SMRAM.
    auto below = platform.Smram().LowMargin();
    // The margins are real buffers that end at the first SMRAM byte and begin right after the last
    // one, so the boundary addresses tested above belong to actual neighbouring memory.
    auto above = platform.Smram().HighMargin();
    EXPECT_EQ(reinterpret_cast<EFI_PHYSICAL_ADDRESS>(below.data() + below.size()), first);
    EXPECT_EQ(reinterpret_cast<EFI_PHYSICAL_ADDRESS>(above.data()), last + 1);
    EXPECT_FALSE(IsInSmram(&context, reinterpret_cast<EFI_PHYSICAL_ADDRESS>(below.data())));
}

TEST_F(PlatformContextTest, FreePoolAnywhereFreesWithThePoolThatOwnsTheBuffer)
{
    const std::size_t bootBaseline = platform.Pool().BytesInUse();
    const std::size_t smramBefore = platform.Smram().BytesInUse();
    VOID* smm = nullptr;
    VOID* boot = nullptr;
    ASSERT_EQ(context.Smst->SmmAllocatePool(EfiRuntimeServicesData, 40, &smm), EFI_SUCCESS);
    ASSERT_EQ(context.BootServices->AllocatePool(EfiBootServicesData, 40, &boot), EFI_SUCCESS);

    // Both buffers go through the same call. Each pool returning to its own baseline shows the
    // routing, and TearDown's bad-free counts would catch a buffer handed to the other pool. The
    // null call must leave both counts alone.
    FreePoolAnywhere(&context, smm);
    FreePoolAnywhere(&context, boot);
    FreePoolAnywhere(&context, nullptr);
    EXPECT_EQ(platform.Smram().BytesInUse(), smramBefore);
    EXPECT_EQ(platform.Pool().BytesInUse(), bootBaseline);
}

TEST_F(PlatformContextTest, ReportStatusCodeGoesThroughTheProtocolOfTheMode)
{
    ReportStatusCode(&context, EFI_PROGRESS_CODE, NVRAM_PROGRESS_STORE_RESET);
    ReportStatusCode(&context, EFI_ERROR_CODE | EFI_ERROR_MAJOR, NVRAM_ERROR_FLASH_FAILURE);

    // Outside SMM the runtime protocol answers.
    PlatformContext outside{};
    // The mode has to change before the fill, because the context records InSmm and the matching
    // protocols at that moment.
    platform.Base2().SetInSmm(false);
    ASSERT_EQ(platform.FillPlatformContext(&outside), EFI_SUCCESS);
    EXPECT_EQ(outside.InSmm, FALSE);
    EXPECT_EQ(outside.Smst, nullptr);
    ReportStatusCode(&outside, EFI_PROGRESS_CODE, NVRAM_PROGRESS_DEFAULTS_REBUILT);

    // Without a protocol the report is dropped.
    PlatformContext none = context;
    // The copy is still in SMM mode and still has its runtime protocol, so this shows that a
    // missing SMM protocol does not fall back to the other one. The copy shares its range list
    // with the fixture's context and must not be released itself.
    none.SmmStatusCode = nullptr;
    ReportStatusCode(&none, EFI_PROGRESS_CODE, NVRAM_PROGRESS_STORE_RESET);
    none.InSmm = FALSE;
    none.RuntimeStatusCode = nullptr;
    ReportStatusCode(&none, EFI_PROGRESS_CODE, NVRAM_PROGRESS_STORE_RESET);

    // Five calls leave three reports, in call order. The second type is the error code and the
    // major severity combined: 0x80000002.
    EXPECT_THAT(platform.StatusCodes().Reports(),
                ElementsAre(StatusCodeReport{StatusCodeSource::Smm, 0x00000001, 0x03108001, 0},
                            StatusCodeReport{StatusCodeSource::Smm, 0x80000002, 0x00051008, 0},
                            StatusCodeReport{StatusCodeSource::Runtime, 0x00000001, 0x03108002, 0}));
}

// A refusal is a debug code whose extended data carry the reason, the
// detail and the variable, byte for byte; the host decodes it back.
TEST_F(PlatformContextTest, ARefusalIsADebugCodeWithReasonDetailAndVariable)
{
    const EFI_GUID vendor = {0x1C0FFEE0, 0x1234, 0x4321, {0x80, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}};
    ReportRefusal(&context, REFUSAL_AUTH_REPLAYED, u"PK", &vendor, 0x0000000065928A60ull);
    ReportRefusal(&context, REFUSAL_STORE_FULL, nullptr, nullptr, 0);

    const auto& reports = platform.StatusCodes().Reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].Source, StatusCodeSource::Smm);
    EXPECT_EQ(reports[0].Type, 0x00000003u);
    EXPECT_EQ(reports[0].Value, 0x03108003u);
    EXPECT_EQ(reports[0].Data, Bytes({
                                   0x42, 0x00, 0x00, 0x00,                         // reason 66, reserved
                                   0x60, 0x8A, 0x92, 0x65, 0x00, 0x00, 0x00, 0x00, // detail
                                   0xE0, 0xFE, 0x0F, 0x1C, 0x34, 0x12, 0x21, 0x43, // vendor GUID
                                   0x80, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                                   'P', 0x00, 'K', 0x00, 0x00, 0x00,               // "PK" and its NUL
                               }));
    // Without a variable: a zero GUID and an empty name.
    std::vector<std::uint8_t> unnamed(12 + 16 + 2, 0);
    unnamed[0] = 23;
    EXPECT_EQ(reports[1].Data, unnamed);

    std::optional<host::RefusalReport> decoded = host::DecodeRefusal(reports[0]);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->Reason, REFUSAL_AUTH_REPLAYED);
    EXPECT_EQ(decoded->Detail, 0x65928A60u);
    EXPECT_EQ(decoded->Name, u"PK");
    EXPECT_TRUE(CompareGuid(&decoded->Guid, &vendor));
    // Any other code, or a payload cut short, is no refusal.
    StatusCodeReport cut = reports[0];
    cut.Data.resize(29);
    EXPECT_FALSE(host::DecodeRefusal(cut).has_value());
    EXPECT_FALSE(host::DecodeRefusal({StatusCodeSource::Smm, 0x00000001, 0x03108001, 0}).has_value());
}

} // namespace

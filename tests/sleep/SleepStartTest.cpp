// SleepPrepSmm's entry: where it runs, what it registers, what it reads.
#include <gtest/gtest.h>

#include "sleepprep/SleepHandlers.h"
#include "tests/sleep/SleepRig.h"

namespace {

using namespace sleeptest;

// The four handlers are three sleep-state registrations plus one for the power button. The rig
// logs every GetVariable call on arrival, before it looks for the variable, so the order and count
// of reads can be checked after the entry returns.
TEST(SleepPrepStart, RegistersFourHandlersThenReadsTheSetupOnce)
{
    SleepRig rig;
    // Must be set before Start(), since the driver copies the variable there. The same byte is
    // looked for in SetupImage below.
    rig.setup.Setup.at(3299) = 0x5A;
    ASSERT_EQ(rig.Start(), EFI_SUCCESS);

    const auto& sx = rig.Board().Dispatch().SxRegistrations();
    ASSERT_EQ(sx.size(), 3u);
    const EFI_SMM_HANDLER_ENTRY_POINT2 handlers[] = {S3EntryHandler, S4EntryHandler, S5EntryHandler};
    const EFI_SLEEP_TYPE types[] = {SxS3, SxS4, SxS5};
    // The index pairs handler, type and registration, so the order S3, S4, S5 is part of what is
    // checked.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(sx[i].Handler, handlers[i]);
        EXPECT_EQ(sx[i].Context.Type, types[i]);
        EXPECT_EQ(sx[i].Context.Phase, SxEntry);
    }
    const auto& button = rig.Board().Dispatch().ButtonRegistrations();
    ASSERT_EQ(button.size(), 1u);
    EXPECT_EQ(button[0].Handler, PowerButtonHandler);
    EXPECT_EQ(button[0].Context.Phase, EfiPowerButtonEntry);

    // Size is DataSize as passed in, that is, the room the driver offers, not the length of the
    // variable.
    ASSERT_EQ(rig.calls.size(), 3u);
    EXPECT_EQ(rig.calls[0].Name, u"Setup");
    EXPECT_EQ(rig.calls[0].Size, 3392u);
    EXPECT_EQ(rig.calls[1].Name, u"PchSetup");
    EXPECT_EQ(rig.calls[1].Size, 2065u);
    EXPECT_EQ(rig.calls[2].Name, u"SetupLedData");
    EXPECT_EQ(rig.calls[2].Size, 12u);

    ASSERT_NE(gSleepPrep, nullptr);
    EXPECT_TRUE(gSleepPrep->SetupValid);
    EXPECT_TRUE(gSleepPrep->LedSetupValid);
    EXPECT_EQ(gSleepPrep->SetupImage[3299], 0x5A);
    EXPECT_EQ(gSleepPrep->PchSetupImage[0], 0x5A);
    EXPECT_EQ(rig.Trace().Size(), 0u);
    EXPECT_TRUE(rig.Platform().StatusCodes().Reports().empty());

    // Later changes of the variables are not seen: the images were read once.
    rig.setup.Setup.at(3299) = 0;
    rig.Board().Dispatch().EnterSleepState(SxS5);
    EXPECT_EQ(rig.calls.size(), 3u);
}

TEST(SleepPrepStart, OutsideSmmNothingIsRegisteredOrRead)
{
    SleepRig rig;
    // Has to precede Start(). The entry then still returns EFI_SUCCESS, so only the missing side
    // effects tell this case from a normal start.
    rig.Platform().Base2().SetInSmm(false);
    EXPECT_EQ(rig.Start(), EFI_SUCCESS);
    EXPECT_TRUE(rig.calls.empty());
    EXPECT_TRUE(rig.Board().Dispatch().SxRegistrations().empty());
    EXPECT_TRUE(rig.Board().Dispatch().ButtonRegistrations().empty());
    // Null here relies on the rig's destructor, which resets the global after each test that
    // started the driver.
    EXPECT_EQ(gSleepPrep, nullptr);
    // A chipset SMI now reaches no handler of this driver.
    EXPECT_EQ(rig.Board().Dispatch().EnterSleepState(SxS5), 0u);
}

TEST(SleepPrepStart, MissingDispatchProtocolsOnlySkipTheirRegistrations)
{
    const struct {
        const char* Name;
        bool Sx, Button;
        std::size_t SxCount, ButtonCount;
    } cases[] = {{"no Sx dispatch", false, true, 0, 1}, {"no power-button dispatch", true, false, 3, 0},
                 {"neither", false, false, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        host::SleepBoardOptions options = SleepRig::SmallBoard();
        options.SxDispatch = c.Sx;
        options.PowerButtonDispatch = c.Button;
        // The board takes its options at construction, so each case needs its own rig. The rig is
        // also reached through one static pointer, so only one may be alive at a time.
        SleepRig rig(options);
        EXPECT_EQ(rig.Start(), EFI_SUCCESS);
        EXPECT_EQ(rig.Board().Dispatch().SxRegistrations().size(), c.SxCount);
        EXPECT_EQ(rig.Board().Dispatch().ButtonRegistrations().size(), c.ButtonCount);
        EXPECT_EQ(rig.calls.size(), 3u) << "the setup variables are read all the same";
    }
}

TEST(SleepPrepStart, WithoutAnSmmRuntimeTableTheSystemTablesServicesServe)
{
    SleepRig rig(SleepRig::SmallBoard(), /*publishSmmRuntime=*/false);
    ASSERT_EQ(rig.Start(), EFI_SUCCESS);
    EXPECT_EQ(rig.calls.size(), 3u);
    // The rig put its GetVariable into both runtime tables, so three calls alone don't show which
    // one was used; the kept pointer does.
    EXPECT_EQ(gSleepPrep->RuntimeTable, rig.Platform().BootRuntimeServices());
}

TEST(SleepPrepStart, WithoutSmmBase2ItsStatusIsReturned)
{
    SleepRig rig;
    // Patched copies leave the platform's own tables intact. The entry is called directly because
    // Start() would pass the platform's table.
    EFI_SYSTEM_TABLE table = *rig.Platform().SystemTable();
    EFI_BOOT_SERVICES boot = *rig.Platform().BootServices();
    boot.LocateProtocol = [](const EFI_GUID*, VOID*, VOID**) EFIAPI -> EFI_STATUS { return EFI_NOT_FOUND; };
    table.BootServices = &boot;
    EXPECT_EQ(SleepPrepEntry(rig.Platform().ImageHandle(), &table), EFI_NOT_FOUND);
    EXPECT_TRUE(rig.calls.empty());
    EXPECT_TRUE(rig.Board().Dispatch().SxRegistrations().empty());
}

TEST(SleepPrepStart, UnreadableSetupImagesAreReportedOnceEach)
{
    const struct {
        const char* Name;
        bool Setup, Led, Pch;
        // Expected codes in report order: with both variables missing, Setup's 0x0310A001 comes
        // before SetupLedData's 0x0310A002.
        std::vector<EFI_STATUS_CODE_VALUE> Codes;
    } cases[] = {
        {"all readable", true, true, true, {}},
        {"no Setup", false, true, true, {0x0310A001}},
        {"no SetupLedData", true, false, true, {0x0310A002}},
        {"neither", false, false, true, {0x0310A001, 0x0310A002}},
        {"no PchSetup: nobody reads it", true, true, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        SleepRig rig;
        rig.setup.SetupPresent = c.Setup;
        rig.setup.LedSetupPresent = c.Led;
        rig.setup.PchSetupPresent = c.Pch;
        // A missing variable doesn't fail the entry; it shows only in the valid flags and the
        // reported codes.
        ASSERT_EQ(rig.Start(), EFI_SUCCESS);
        EXPECT_EQ(gSleepPrep->SetupValid, c.Setup);
        EXPECT_EQ(gSleepPrep->LedSetupValid, c.Led);
        std::vector<EFI_STATUS_CODE_VALUE> codes;
        for (const auto& report : rig.Platform().StatusCodes().Reports()) {
            EXPECT_EQ(report.Type, EFI_ERROR_CODE);
            EXPECT_EQ(report.Source, host::StatusCodeSource::Smm);
            codes.push_back(report.Value);
        }
        EXPECT_EQ(codes, c.Codes);
        // Handlers report nothing more.
        rig.Board().Dispatch().EnterSleepState(SxS3);
        EXPECT_EQ(rig.Platform().StatusCodes().Reports().size(), c.Codes.size());
    }
}

TEST(SleepPrepStart, ASetupOfTheWrongSizeCountsAsUnreadable)
{
    SleepRig rig;
    // 4000 bytes exceed the 3392 the driver offers, so the rig answers EFI_BUFFER_TOO_SMALL and
    // copies nothing.
    rig.setup.Setup.resize(4000, 0x11);
    ASSERT_EQ(rig.Start(), EFI_SUCCESS);
    EXPECT_FALSE(gSleepPrep->SetupValid);
    EXPECT_EQ(gSleepPrep->SetupImage[0], 0) << "no partial copy is kept";
}

} // namespace

// The reference board as a whole: SleepPrepSmm started after VarStoreSmm
// reads its setup from the variable store, and the board's shipped settings
// decide what S5 does to its PCI Express topology.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "host/board/Board.h"
#include "host/board/ReferenceBoard.h"
#include "sleepprep/SleepPrepModule.h"

namespace {

struct TempFlash {
    TempFlash()
    {
        path = std::filesystem::temp_directory_path() /
               ("sleep-board-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".bin");
        std::filesystem::remove(path);
    }
    ~TempFlash() { std::filesystem::remove(path); }
    std::filesystem::path path;
};

TEST(ReferenceBoardSleep, SetupComesFromTheVariableStore)
{
    TempFlash flash;
    host::Board board(flash.path);
    ASSERT_EQ(board.BootTo(host::BoardPhase::DriverStarted), EFI_SUCCESS);
    EXPECT_EQ(board.SleepDriverStatus(), EFI_SUCCESS);
    ASSERT_NE(gSleepPrep, nullptr);
    EXPECT_TRUE(gSleepPrep->SetupValid);
    EXPECT_TRUE(gSleepPrep->LedSetupValid);
    std::vector<uint8_t> setup = host::ReferenceSetupDefaults();
    EXPECT_TRUE(std::equal(setup.begin(), setup.end(), gSleepPrep->SetupImage));
    EXPECT_EQ(gSleepPrep->LedSetupImage[5], host::reference_board::kS3LedMode.Value);
    EXPECT_EQ(board.Sleep().Dispatch().SxRegistrations().size(), 3u);
    EXPECT_EQ(board.Sleep().Dispatch().ButtonRegistrations().size(), 1u);
}

TEST(ReferenceBoardSleep, S5WithShippedSettingsArmsPcieWakeAcrossTheTopology)
{
    TempFlash flash;
    host::Board board(flash.path);
    ASSERT_EQ(board.BootToOs(), EFI_SUCCESS);
    host::SleepBoard& sleep = board.Sleep();
    ASSERT_EQ(sleep.Dispatch().EnterSleepState(SxS5), 1u);

    // Wake on PCI Express is on (Setup byte 3299 = 1): every endpoint that can
    // signal PME from D3cold has PME enabled and its status cleared; the NVMe
    // disk, which cannot, keeps its enable clear; bridges are not touched.
    const struct {
        host::PciLocation At;
        std::uint32_t Capability;
        std::uint16_t Pmcsr;
    } expected[] = {
        {{0x02, 0x00, 0}, 0x80, 0x0100}, // add-in USB card behind the switch
        {{0x02, 0x01, 0}, 0x80, 0x0000}, // NVMe disk
        {{0x03, 0x00, 0}, 0x40, 0x0100}, // network controller
        {{0x00, 0x1F, 3}, 0x50, 0x0100}, // audio, function 3 of the multi-function device
        {{0x00, 0x14, 0}, 0x70, 0x0000}, // USB controller: S5 turns its PME enable off again
        {{0x00, 0x01, 0}, 0x40, 0x0000}, // root port
        {{0x01, 0x00, 0}, 0x80, 0x0000}, // switch port
    };
    for (const auto& e : expected) {
        host::PciFunction* f = sleep.Pci().Find(e.At);
        ASSERT_NE(f, nullptr) << e.At.Text();
        EXPECT_EQ(f->Word(e.Capability + 4), e.Pmcsr) << e.At.Text();
    }
    // The root ports of device 1 got their wake byte.
    for (std::uint8_t fn = 0; fn < 3; ++fn) {
        EXPECT_EQ(sleep.Pci().Find({0, 1, fn})->Byte(0xC2), 0x01);
    }
    EXPECT_EQ(sleep.AcpiPm().GpeEnable(3) & 0x2A00, 0x0A00u);
    EXPECT_EQ(sleep.AcpiPm().Pm1Enable() & 0x4000, 0) << "PCIEXP_WAKE_DIS clear";
    EXPECT_EQ(sleep.ChipsetPm().Register(1) & 0x2000, 0x2000u) << "standby mode 0 keeps the PCIe wake path";
}

} // namespace

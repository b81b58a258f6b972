// The flash-access service as the variable driver finds and calls it.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "host/flash/FlashAccessService.h"
#include "platform/Guids.h"

namespace {

using host::SpiFlash;

// Exercises the flash-access service against a simulated SPI part that is made current before the
// calls. The tests set up contents directly on the part, act through the service table, and then
// read bytes, wear and counters back from the part. Between them they cover write protection, the
// choice of erase commands, a power cut during an erase, calls with no current part, and the
// installation of the protocol.
constexpr uint64_t kSize = 0x10000;
// The part ends at 4 GiB: with 0x10000 bytes it starts at 0xFFFF0000.
constexpr uint64_t kBase = 0x100000000ull - kSize;

FLASH_ACCESS_SERVICE* ServiceFromProtocol()
{
    FLASH_ACCESS_SERVICE* service = nullptr;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one. If the call fails, the caller may get null.
    EXPECT_EQ(host::FlashAccessProtocol()->GetService(&service), EFI_SUCCESS);
    return service;
}

TEST(FlashAccessService, ReachesTheCurrentPartThroughTheTable)
{
    SpiFlash flash(kSize, kBase);
    // Sectors 1 and 2 are filled with zeros so that the erase below has something to clear; sector
    // 0 stays blank for the write.
    flash.WriteDirect(kBase + 0x1000, std::vector<uint8_t>(0x2000, 0x00));
    host::ScopedCurrentFlash current(flash);
    FLASH_ACCESS_SERVICE* service = ServiceFromProtocol();
    ASSERT_EQ(service, host::FlashAccessService());
    EXPECT_EQ(service->Reserved, nullptr);

    uint8_t data[4] = {0x12, 0x34, 0x56, 0x78};
    EXPECT_EQ(service->FlashWrite(kBase, sizeof data, data), EFI_WRITE_PROTECTED);
    ASSERT_EQ(service->FlashWriteEnable(kBase, 0x4000), EFI_SUCCESS);
    EXPECT_EQ(service->FlashWrite(kBase, sizeof data, data), EFI_SUCCESS);
    // One byte at the end of sector 1 and one at the start of sector 2: both go.
    EXPECT_EQ(service->FlashErase(kBase + 0x1FFF, 2), EFI_SUCCESS);
    ASSERT_EQ(service->FlashWriteDisable(kBase, 0x4000), EFI_SUCCESS);
    EXPECT_FALSE(flash.WriteEnabled());

    uint8_t back[4] = {};
    ASSERT_EQ(service->FlashRead(kBase, sizeof back, back), EFI_SUCCESS);
    EXPECT_TRUE(std::equal(back, back + 4, data));
    const auto erased = flash.Bytes(kBase + 0x1000, 0x2000);
    EXPECT_TRUE(std::all_of(erased.begin(), erased.end(), [](uint8_t b) { return b == 0xFF; }));
    EXPECT_EQ(flash.Counters().BlocksErased, 2u);
    // One byte below the part is outside its range, even though the part is current and readable.
    EXPECT_EQ(service->FlashRead(kBase - 1, 1, back), EFI_INVALID_PARAMETER);
}

using host::EraseCommand;

struct ServiceErase {
    EraseCommand Command;
    // Number of the first 4 KiB sector the command covers, so 64 KiB blocks start at 0, 16, 32 and
    // so on.
    uint64_t Sector;
};

struct ServiceEraseCase {
    const char* Name;
    uint64_t Offset; // of the range, from the start of the part
    uint64_t Size;
    std::vector<uint64_t> Used; // sectors that hold data before; empty: all of them
    // The order is not checked: the test compares wear per sector, totals per command and busy
    // time.
    std::vector<ServiceErase> Commands;
};

constexpr EraseCommand k4K = EraseCommand::Sector4K;
constexpr EraseCommand k32K = EraseCommand::Block32K;
constexpr EraseCommand k64K = EraseCommand::Block64K;

// Both ends are included: SectorsOf(0, 15, {3}) gives 15 numbers, 0 to 15 without 3.
std::vector<uint64_t> SectorsOf(uint64_t first, uint64_t last, std::vector<uint64_t> but = {})
{
    std::vector<uint64_t> sectors;
    for (uint64_t s = first; s <= last; ++s) {
        if (std::count(but.begin(), but.end(), s) == 0) {
            sectors.push_back(s);
        }
    }
    return sectors;
}

// The service erases a range in the least busy time at typical datasheet
// figures (sector 45 ms, 32 KiB block 120 ms, 64 KiB block 150 ms), with
// aligned block commands inside the range, and leaves alone what reads blank.
TEST(FlashAccessService, EraseTakesTheFastestAlignedCommandsAndLeavesBlankSectorsAlone)
{
    // In the unaligned case the range covers sectors 1 to 17. A block command at sector 0 would
    // also erase sector 0, which lies outside, so sectors 1 to 7 go singly, 8 to 15 as one 32 KiB
    // block, and 16 and 17 singly: 9 x 45 + 120 = 525 ms. In the last case sectors 0 and 31 are
    // blank but are erased with their blocks, as two 64 KiB commands take 300 ms and four 32 KiB
    // ones 480 ms.
    const ServiceEraseCase cases[] = {
        {"two store copies", 0, 0x40000, {}, {{k64K, 0}, {k64K, 16}, {k64K, 32}, {k64K, 48}}},
        {"a blank 64 KiB block", 0, 0x40000, SectorsOf(16, 63), {{k64K, 16}, {k64K, 32}, {k64K, 48}}},
        // 150 ms for the block against 7 sectors and a 32 KiB block.
        {"one blank sector in a used block", 0, 0x10000, SectorsOf(0, 15, {3}), {{k64K, 0}}},
        {"two used sectors", 0, 0x10000, {0, 9}, {{k4K, 0}, {k4K, 9}}},
        // Three sectors take 135 ms, the 32 KiB block 120 ms.
        {"three used sectors", 0, 0x10000, {0, 1, 2}, {{k32K, 0}}},
        {"range not aligned to a block",
         0x1000,
         0x11000,
         {},
         {{k4K, 1}, {k4K, 2}, {k4K, 3}, {k4K, 4}, {k4K, 5}, {k4K, 6}, {k4K, 7}, {k32K, 8}, {k4K, 16}, {k4K, 17}}},
        {"bytes inside one sector", 0x2005, 10, {}, {{k4K, 2}}},
        {"bytes inside one blank sector", 0x2005, 10, {0, 1, 3}, {}},
        {"blank ends of a used area", 0, 0x20000, SectorsOf(1, 30), {{k64K, 0}, {k64K, 16}}},
    };
    constexpr uint64_t size = 0x40000;
    constexpr uint64_t base = 0x100000000ull - size;
    constexpr uint64_t sector = SpiFlash::kBlockSize;
    for (const ServiceEraseCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // A new part for each case, so wear and counters start from zero.
        SpiFlash flash(size, base);
        const std::vector<uint64_t> used = c.Used.empty() ? SectorsOf(0, size / sector - 1) : c.Used;
        for (uint64_t s : used) {
            flash.WriteDirect(base + s * sector, std::vector<uint8_t>(sector, 0x3C));
        }
        host::ScopedCurrentFlash current(flash);
        FLASH_ACCESS_SERVICE* service = host::FlashAccessService();
        ASSERT_EQ(service->FlashWriteEnable(base, size), EFI_SUCCESS);
        ASSERT_EQ(service->FlashErase(base + c.Offset, c.Size), EFI_SUCCESS);

        // Expected erase count of each sector, built from the listed commands: a 64 KiB block adds
        // one to 16 sectors.
        std::vector<uint32_t> wear(size / sector, 0);
        uint64_t busy = 0;
        host::SpiFlashCounters expected;
        for (const ServiceErase& e : c.Commands) {
            const uint64_t sectors = host::EraseCommandSize(e.Command) / sector;
            for (uint64_t s = e.Sector; s < e.Sector + sectors; ++s) {
                wear[s]++;
            }
            expected.SectorEraseOps += e.Command == k4K ? 1 : 0;
            expected.Block32EraseOps += e.Command == k32K ? 1 : 0;
            expected.Block64EraseOps += e.Command == k64K ? 1 : 0;
            // In microseconds, to match BusyTypicalUs.
            busy += e.Command == k4K ? 45000 : e.Command == k32K ? 120000 : 150000;
        }
        const uint64_t first = c.Offset / sector;
        // Last sector touched, inclusive: offset 0x2005 with size 10 ends at 0x200E, still sector
        // 2. The size must not be zero, or the subtraction would go wrong.
        const uint64_t last = (c.Offset + c.Size - 1) / sector;
        for (uint64_t s = 0; s < size / sector; ++s) {
            // Data survives only in sectors that were used and lie outside the range. The loop
            // covers the whole part, so an erase that spills over either end is caught.
            const bool kept = std::count(used.begin(), used.end(), s) != 0 && (s < first || s > last);
            const auto bytes = flash.Bytes(base + s * sector, sector);
            EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [&](uint8_t b) { return b == (kept ? 0x3C : 0xFF); }))
                << "sector " << s;
            EXPECT_EQ(flash.Wear()[s], wear[s]) << "sector " << s;
        }
        const host::SpiFlashCounters& counted = flash.Counters();
        EXPECT_EQ(counted.SectorEraseOps, expected.SectorEraseOps);
        EXPECT_EQ(counted.Block32EraseOps, expected.Block32EraseOps);
        EXPECT_EQ(counted.Block64EraseOps, expected.Block64EraseOps);
        EXPECT_EQ(counted.BusyTypicalUs, busy);
    }
}

TEST(FlashAccessService, EraseOfBlankSectorsStillNeedsWriteEnable)
{
    SpiFlash flash(kSize, kBase);
    host::ScopedCurrentFlash current(flash);
    EXPECT_EQ(host::FlashAccessService()->FlashErase(kBase, kSize), EFI_WRITE_PROTECTED);
    // One fault for the whole call, not one for each of the 16 sectors.
    EXPECT_EQ(flash.Counters().WriteProtectFaults, 1u);
}

// A cut in the middle of a block erase: the service reports the failure and
// the part is off; what came before the cut stays erased.
TEST(FlashAccessService, EraseStopsAtTheCommandThePowerCutTears)
{
    constexpr uint64_t size = 0x40000;
    constexpr uint64_t base = 0x100000000ull - size;
    SpiFlash flash(size, base);
    flash.WriteDirect(base, std::vector<uint8_t>(size, 0x00));
    host::ScopedCurrentFlash current(flash);
    ASSERT_EQ(host::FlashAccessService()->FlashWriteEnable(base, size), EFI_SUCCESS);
    // One operation completes and the next is torn before any of its bytes change. The range is
    // fully used, so the operations are 64 KiB block erases: the first block is cleared, the
    // second is where power is lost, and the last two are never reached.
    flash.SchedulePowerCut({.AfterOperations = 1, .BytesDone = 0});
    EXPECT_EQ(host::FlashAccessService()->FlashErase(base, size), EFI_DEVICE_ERROR);
    const auto firstBlock = flash.Bytes(base, 0x10000);
    EXPECT_TRUE(std::all_of(firstBlock.begin(), firstBlock.end(), [](uint8_t b) { return b == 0xFF; }));
    const auto rest = flash.Bytes(base + 0x10000, size - 0x10000);
    EXPECT_TRUE(std::all_of(rest.begin(), rest.end(), [](uint8_t b) { return b == 0x00; }));
    EXPECT_EQ(flash.LossPoint()->Address, base + 0x10000);
    EXPECT_EQ(flash.LossPoint()->Size, 0x10000u);
}

TEST(FlashAccessService, WithoutACurrentPartNothingIsReady)
{
    // Clears the process-wide current part. The service table can still be fetched, and the
    // address would be valid for a part of kSize, so the status comes from the missing part alone.
    host::SetCurrentFlash(nullptr);
    FLASH_ACCESS_SERVICE* service = host::FlashAccessService();
    uint8_t byte = 0;
    EXPECT_EQ(service->FlashRead(kBase, 1, &byte), EFI_NOT_READY);
    EXPECT_EQ(service->FlashErase(kBase, 1), EFI_NOT_READY);
    EXPECT_EQ(service->FlashWrite(kBase, 1, &byte), EFI_NOT_READY);
    EXPECT_EQ(service->FlashWriteEnable(kBase, 1), EFI_NOT_READY);
    EXPECT_EQ(service->FlashWriteDisable(kBase, 1), EFI_NOT_READY);
}

// What the install helper handed to the SMM core.
struct Installed {
    // The caller's pointer itself, kept so that the test can compare addresses.
    EFI_HANDLE* Handle = nullptr;
    // A copy of the GUID, so it does not depend on how long the caller's GUID lives.
    EFI_GUID Protocol{};
    EFI_INTERFACE_TYPE Type{};
    VOID* Interface = nullptr;
};
// Global because the system table holds a plain function pointer, which cannot carry a test's
// local state.
Installed installed;

EFI_STATUS EFIAPI RecordInstall(EFI_HANDLE* Handle, const EFI_GUID* Protocol, EFI_INTERFACE_TYPE Type, VOID* Interface)
{
    installed = {Handle, *Protocol, Type, Interface};
    return EFI_SUCCESS;
}

TEST(FlashAccessService, InstallsItsProtocolThroughTheSmmSystemTable)
{
    // Every other service in the table stays null, so the install helper can rely on
    // SmmInstallProtocolInterface only.
    EFI_SMM_SYSTEM_TABLE2 smst{};
    smst.SmmInstallProtocolInterface = RecordInstall;
    EFI_HANDLE handle = nullptr;
    ASSERT_EQ(host::InstallFlashAccessProtocol(smst, &handle), EFI_SUCCESS);
    EXPECT_EQ(installed.Handle, &handle);
    EXPECT_TRUE(CompareGuid(&installed.Protocol, &FLASH_ACCESS_PROTOCOL_GUID));
    EXPECT_EQ(installed.Type, EFI_NATIVE_INTERFACE);
    EXPECT_EQ(installed.Interface, host::FlashAccessProtocol());
}

} // namespace

/*
 * Fills a freshly created board's variable store to about half, starts a second board from the
 * same file and measures flash busy time, first for its boot and then for each runtime update. No
 * clock is read: the figures come from the simulated part's running counters, split into erase
 * time and the total. The update with the largest total supplies the longest-SMI figures. A failed
 * boot or write ends the run before any figure is printed.
 */
#include "bench/SmiReclaimBusy.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchData.h"
#include "bench/BenchReport.h"
#include "host/board/Board.h"
#include "host/flash/FlashLayout.h"
#include "host/smm/VariableSmiWire.h"
#include "platform/VariableAttributes.h"

namespace bench {
namespace {

constexpr UINT32 kNvBsRt = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
const EFI_GUID kVendor = {0x6D1E0B52, 0x2C47, 0x4F38, {0x9A, 0x61, 0x0B, 0x1C, 0x2D, 0x3E, 0x4F, 0x50}};
constexpr size_t kVariables = 100;
// Comes off each variable's share of the store: 262144 / 2 / 100 = 1310 bytes, less 24, leaves
// 1286 bytes of data.
constexpr size_t kRecordOverhead = 10 + 1 + 13; // header, GUID index, "ReclaimNNNN" and its NUL

// The part's busy time so far, and the part of it its erase commands took.
struct Busy {
    uint64_t TotalUs = 0;
    uint64_t EraseUs = 0;
};

// The total is read directly, but the erase part is rebuilt as command counts times typical times,
// so an erase size left out of this sum would pass for programming time.
Busy BusyOf(const host::SpiFlash& flash)
{
    const host::SpiFlashCounters& c = flash.Counters();
    const host::SpiFlashTiming& t = flash.Timing();
    return {c.BusyTypicalUs, c.SectorEraseOps * t.SectorEraseTypicalUs + c.Block32EraseOps * t.Block32EraseTypicalUs +
                                 c.Block64EraseOps * t.Block64EraseTypicalUs};
}

// Both snapshots must come from the same counting run, the older one first; a counter reset in
// between would wrap the unsigned differences.
Busy Since(const Busy& before, const Busy& now) { return {now.TotalUs - before.TotalUs, now.EraseUs - before.EraseUs}; }

} // namespace

bool PrintReclaimBusy(const std::filesystem::path& flashFile, size_t updates)
{
    std::filesystem::remove(flashFile);
    std::vector<std::u16string> names;
    for (size_t i = 0; i < kVariables; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "Reclaim%04zu", i);
        names.emplace_back(name, name + std::string(name).size());
    }
    // Half the store in records, an equal share each.
    const size_t dataSize = host::kMainStore.Size / 2 / kVariables - kRecordOverhead;
    {
        host::Board board(flashFile);
        if (EFI_ERROR(board.BootToOs())) {
            std::printf("reclaim_busy: error (the factory board does not boot)\n");
            return false;
        }
        for (const std::u16string& n : names) {
            if (board.Client().SetVariable(n, kVendor, kNvBsRt, GenerationData(dataSize, 0)) != EFI_SUCCESS) {
                std::printf("reclaim_busy: error (filling the store failed)\n");
                return false;
            }
        }
        board.PowerOff();
    }

    // The boot phase: everything from power-on to the operating system's
    // runtime notice, then the operating system's updates.
    host::Board board(flashFile);
    // Counting restarts here so that the boot snapshot needs no subtraction.
    board.Flash().ResetCounters();
    if (EFI_ERROR(board.BootToOs())) {
        std::printf("reclaim_busy: error (the board does not boot)\n");
        return false;
    }
    const Busy boot = BusyOf(board.Flash());
    // Fixed seed and plain modulo below: every run updates the same variables in the same order.
    std::mt19937_64 random(0x5EED2027);
    Busy longest;
    size_t reclaims = 0;
    for (size_t u = 0; u < updates; ++u) {
        const std::u16string& name = names[random() % names.size()];
        const host::varsmi::Bytes request =
            host::varsmi::SetVariableRequest(name, kVendor, kNvBsRt, GenerationData(dataSize, u + 1));
        const Busy before = BusyOf(board.Flash());
        if (board.Client().Send(request).Status() != EFI_SUCCESS) {
            std::printf("reclaim_busy: error (an update failed)\n");
            return false;
        }
        const Busy call = Since(before, BusyOf(board.Flash()));
        // Any erase time marks the update as one reclaim, however many blocks it erased.
        reclaims += call.EraseUs != 0 ? 1 : 0;
        // Total and erase time are kept from the same call, so their difference below describes
        // one SMI. With zero updates both stay 0.
        if (call.TotalUs > longest.TotalUs) {
            longest = call;
        }
    }
    PrintFigure("reclaim_busy_runtime_reclaims", double(reclaims), "count", 0);
    PrintFigure("reclaim_busy_longest_runtime_smi", double(longest.TotalUs) / 1000.0, "ms", 1);
    PrintFigure("reclaim_busy_longest_runtime_smi_erase", double(longest.EraseUs) / 1000.0, "ms", 1);
    // Its floor: programming the live records alone, as with the copy erased ahead.
    PrintFigure("reclaim_busy_longest_runtime_smi_programming", double(longest.TotalUs - longest.EraseUs) / 1000.0,
                "ms", 1);
    PrintFigure("reclaim_busy_boot_phase", double(boot.TotalUs) / 1000.0, "ms", 1);
    PrintFigure("reclaim_busy_boot_phase_erase", double(boot.EraseUs) / 1000.0, "ms", 1);
    return true;
}

} // namespace bench

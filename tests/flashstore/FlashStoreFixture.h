// A VarStoreSmm instance whose main store sits on the simulated SPI part:
// module state, scratch pool, status-code recorder and the flash interface
// over the board's two store copies.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "host/flash/FlashAccessService.h"
#include "host/flash/FlashLayout.h"
#include "host/flash/SpiFlash.h"
#include "host/flash/StoreCopyFormat.h"
#include "host/platform/StatusCodeRecorder.h"
#include "varstore/VarStoreModule.h"
#include "varstore/store/FlashStoreHeader.h"

namespace flashtest {

// A 2 MiB part at the top of 4 GiB covers both store copies and the boot block.
inline constexpr uint64_t kPartSize = host::kTestPart.Size;
inline constexpr uint64_t kPartBase = host::kTestPart.Base;
inline constexpr uint64_t kStoreSize = host::kMainStore.Size;
inline constexpr size_t kHeaderSize = host::kStoreCopyHeaderSize;
inline constexpr size_t kStateOffset = host::kStoreCopyStateOffset;

// Raw State bytes of the copy states the driver programs and reads.
inline constexpr uint8_t kRawNewCopy = 0xFC;   // 0x03
inline constexpr uint8_t kRawUnmarked = 0xF8;  // 0x07
inline constexpr uint8_t kRawCurrent = 0xF0;   // 0x0F
inline constexpr uint8_t kRawRetired = 0xE0;   // 0x1F

struct Driver {
    std::unique_ptr<VarStoreModule> Module = std::make_unique<VarStoreModule>();
    std::vector<uint8_t> ScratchMemory = std::vector<uint8_t>(3 * 0x10000);
    std::vector<uint8_t> Image = std::vector<uint8_t>(kStoreSize, 0xA5);
    host::StatusCodeRecorder StatusCodes;

    Driver(bool withBackup = true)
    {
        InitVarStoreModule(Module.get());
        Module->Platform.InSmm = TRUE;
        Module->Platform.SmmStatusCode = StatusCodes.SmmProtocol();
        InitScratchPool(Module->Flash.Scratch, ScratchMemory.data(), ScratchMemory.size());
        InitFlashStoreInterface(&Module->Flash.Interface, &Module->Flash.Scratch, &Module->Startup.Phase,
                                &Module->Platform, host::FlashAccessService(), host::kMainStore.Base,
                                withBackup ? host::kBackupStore.Base : 0);
    }

    const StoreInterface* Ops() { return &Module->Flash.Interface.Ops; }
    FlashStoreInterface& Flash() { return Module->Flash.Interface; }
    EFI_STATUS Reload(BOOLEAN noRepair = FALSE, UINT32* headerSize = nullptr)
    {
        return Ops()->Reload(Ops(), Image.data(), Image.size(), noRepair, headerSize);
    }
    std::vector<host::StatusCodeReport> Reports(EFI_STATUS_CODE_VALUE value) const
    {
        std::vector<host::StatusCodeReport> found;
        for (const auto& r : StatusCodes.Reports()) {
            if (r.Value == value)
                found.push_back(r);
        }
        return found;
    }
    size_t FlashFailureReports() const
    {
        size_t n = 0;
        for (const auto& r : StatusCodes.Reports()) {
            n += r.Type == (EFI_ERROR_CODE | EFI_ERROR_MAJOR) && r.Value == NVRAM_ERROR_FLASH_FAILURE;
        }
        return n;
    }
};

class FlashStoreTest : public ::testing::Test {
protected:
    host::SpiFlash Part{kPartSize, kPartBase};
    host::ScopedCurrentFlash Current{Part};

    // A formatted copy with the given raw State byte and a content marker
    // behind its header, so tests can tell the copies apart.
    void PutCopy(const host::FlashRegion& region, uint8_t rawState, uint8_t marker)
    {
        std::vector<uint8_t> copy = host::FreshStoreCopy(region.Size);
        copy[kStateOffset] = rawState;
        copy[kHeaderSize] = marker;
        Part.WriteDirect(region.Base, copy);
    }
    uint8_t RawState(const host::FlashRegion& region) { return Part.Bytes(region.Base + kStateOffset, 1)[0]; }
    uint64_t FlashOperations() { return Part.Counters().EraseOps + Part.Counters().ProgramOps; }
};

} // namespace flashtest

#include "host/flash/FlashAccessService.h"

#include <algorithm>
#include <vector>
#include <utility>

#include "platform/Guids.h"

namespace host {
namespace {

SpiFlash* currentFlash = nullptr;

EFI_STATUS EFIAPI ServiceRead(UINTN Address, UINTN Size, VOID* Buffer)
{
    return currentFlash == nullptr ? EFI_NOT_READY : currentFlash->Read(Address, Buffer, Size);
}

// One erase command of the plan: what it is and its first sector.
struct PlannedErase {
    EraseCommand Command;
    uint64_t Sector;
};

// How the sectors [first, last] of the part are erased in the least busy
// time. A sector that already reads blank needs no erase (a read costs a
// fraction of an erase and no wear cycle). An aligned 32 KiB or 64 KiB block
// that lies inside the range is erased with one command when that is faster
// than erasing only its sectors that need it: a 64 KiB block erase takes
// about as long as three or four sector erases, so a blank sector or two in
// the middle of a used block is erased with it rather than split around.
// A block whose sectors all read blank is never erased.
class ErasePlanner {
public:
    ErasePlanner(const SpiFlash& flash, uint64_t first, uint64_t last, std::vector<bool> blank)
        : timing_(flash.Timing()), first_(first), last_(last), blank_(std::move(blank))
    {
    }

    std::vector<PlannedErase> Plan()
    {
        std::vector<PlannedErase> plan;
        const uint64_t perBlock = EraseCommandSize(EraseCommand::Block64K) / SpiFlash::kBlockSize;
        for (uint64_t block = first_ / perBlock * perBlock; block <= last_; block += perBlock) {
            Unit(EraseCommand::Block64K, block, plan);
        }
        return plan;
    }

private:
    // Plans the unit of the given command size at sector start; returns its
    // busy time.
    uint64_t Unit(EraseCommand command, uint64_t start, std::vector<PlannedErase>& plan)
    {
        const uint64_t sectors = EraseCommandSize(command) / SpiFlash::kBlockSize;
        if (command == EraseCommand::Sector4K) {
            if (start < first_ || start > last_ || blank_[start - first_]) {
                return 0;
            }
            plan.push_back({command, start});
            return timing_.SectorEraseTypicalUs;
        }
        const EraseCommand smaller = command == EraseCommand::Block64K ? EraseCommand::Block32K : EraseCommand::Sector4K;
        const uint64_t step = EraseCommandSize(smaller) / SpiFlash::kBlockSize;
        const size_t mark = plan.size();
        uint64_t split = 0;
        for (uint64_t s = start; s < start + sectors; s += step) {
            split += Unit(smaller, s, plan);
        }
        const uint64_t whole =
            command == EraseCommand::Block64K ? timing_.Block64EraseTypicalUs : timing_.Block32EraseTypicalUs;
        const bool inside = start >= first_ && start + sectors - 1 <= last_;
        if (inside && split > whole) {
            plan.resize(mark);
            plan.push_back({command, start});
            return whole;
        }
        return split;
    }

    const SpiFlashTiming& timing_;
    uint64_t first_;
    uint64_t last_;
    std::vector<bool> blank_; // of the sectors first .. last
};

// Every sector that intersects the range ends up erased, by the plan above.
EFI_STATUS EFIAPI ServiceErase(UINTN Address, UINTN Size)
{
    if (currentFlash == nullptr) {
        return EFI_NOT_READY;
    }
    SpiFlash& flash = *currentFlash;
    if (Size == 0 || !flash.Contains(Address, Size) || !flash.WriteEnabled()) {
        return flash.Erase(Address, Size); // the part's own answer (and fault count)
    }
    constexpr uint64_t sector = SpiFlash::kBlockSize;
    const uint64_t first = (Address - flash.Base()) / sector;
    const uint64_t last = (Address - flash.Base() + Size - 1) / sector;

    std::vector<bool> blank(last - first + 1);
    std::vector<uint8_t> bytes(sector);
    for (uint64_t s = first; s <= last; ++s) {
        const EFI_STATUS read = flash.Read(flash.Base() + s * sector, bytes.data(), sector);
        if (EFI_ERROR(read)) {
            return read;
        }
        blank[s - first] = std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0xFF; });
    }
    for (const PlannedErase& erase : ErasePlanner(flash, first, last, std::move(blank)).Plan()) {
        const EFI_STATUS erased = flash.Erase(erase.Command, flash.Base() + erase.Sector * sector);
        if (EFI_ERROR(erased)) {
            return erased;
        }
    }
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ServiceWrite(UINTN Address, UINTN Size, VOID* Buffer)
{
    return currentFlash == nullptr ? EFI_NOT_READY : currentFlash->Program(Address, Buffer, Size);
}

// The range says which part of the flash the caller means to change; the
// part has one write enable for all of it.
EFI_STATUS EFIAPI ServiceWriteEnable(UINTN /*Address*/, UINTN /*Size*/)
{
    return currentFlash == nullptr ? EFI_NOT_READY : currentFlash->WriteEnable();
}

EFI_STATUS EFIAPI ServiceWriteDisable(UINTN /*Address*/, UINTN /*Size*/)
{
    return currentFlash == nullptr ? EFI_NOT_READY : currentFlash->WriteDisable();
}

FLASH_ACCESS_SERVICE serviceTable = {
    ServiceRead, ServiceErase, ServiceWrite, nullptr, ServiceWriteEnable, ServiceWriteDisable,
};

EFI_STATUS EFIAPI GetService(FLASH_ACCESS_SERVICE** Service)
{
    if (Service == nullptr)
        return EFI_INVALID_PARAMETER;
    *Service = &serviceTable;
    return EFI_SUCCESS;
}

FLASH_ACCESS_PROTOCOL protocol = {GetService};

} // namespace

void SetCurrentFlash(SpiFlash* flash) { currentFlash = flash; }
SpiFlash* CurrentFlash() { return currentFlash; }

FLASH_ACCESS_SERVICE* FlashAccessService() { return &serviceTable; }
FLASH_ACCESS_PROTOCOL* FlashAccessProtocol() { return &protocol; }

EFI_STATUS InstallFlashAccessProtocol(const EFI_SMM_SYSTEM_TABLE2& smst, EFI_HANDLE* handle)
{
    if (smst.SmmInstallProtocolInterface == nullptr)
        return EFI_UNSUPPORTED;
    return smst.SmmInstallProtocolInterface(handle, &FLASH_ACCESS_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &protocol);
}

} // namespace host

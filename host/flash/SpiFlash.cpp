/*
 * Simulates a NOR flash part in memory and serves it through two paths. Commands check power, then
 * range, then write enable, and a refused one leaves the array alone. An accepted erase or program
 * is counted, asks CutsHere whether power fails on it, then runs down its one-shot failure
 * countdown, and only then changes the array. A cut ends in NoteLoss, which keeps the part off
 * until PowerOn. Direct access skips all of this and touches array_ alone.
 */
#include "host/flash/SpiFlash.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

namespace host {

uint64_t EraseCommandSize(EraseCommand command)
{
    switch (command) {
    case EraseCommand::Block32K: return 32 * 1024;
    case EraseCommand::Block64K: return 64 * 1024;
    case EraseCommand::Sector4K: break;
    }
    return SpiFlash::kBlockSize;
}

SpiFlash::SpiFlash(uint64_t size, uint64_t base, const SpiFlashTiming& timing)
    : base_(base), timing_(timing)
{
    // The limit is compared by subtraction: for a 16 MiB part the highest base that passes is
    // 0xFF000000, which puts the last byte at 0xFFFFFFFF.
    if (size == 0 || size % kBlockSize != 0 || base % kBlockSize != 0 || base > 0x100000000ull - size)
        throw std::invalid_argument("SPI flash: size and base must be sector-aligned and end at or below 4 GiB");
    array_.assign(size, 0xFF);
    wear_.assign(size / kBlockSize, 0);
}

bool SpiFlash::Contains(uint64_t address, uint64_t size) const
{
    // The order of the tests matters: the first two keep both subtractions from wrapping. In a
    // 4096-byte part, offset 4090 with size 10 fails because 4090 > 4086. An empty range right at
    // the end still counts as inside.
    return address >= base_ && size <= Size() && address - base_ <= Size() - size;
}

std::span<const uint8_t> SpiFlash::Bytes(uint64_t address, uint64_t size) const
{
    if (!Contains(address, size))
        throw std::out_of_range("SPI flash: range outside the part");
    // The span is a live view of array_, so later commands show through it.
    return std::span<const uint8_t>(array_).subspan(Offset(address), size);
}

void SpiFlash::WriteDirect(uint64_t address, std::span<const uint8_t> data)
{
    if (!Contains(address, data.size()))
        throw std::out_of_range("SPI flash: range outside the part");
    // Plain replacement, so bits can go from 0 to 1 here, and it works while the power is off too.
    std::copy(data.begin(), data.end(), array_.begin() + static_cast<std::ptrdiff_t>(Offset(address)));
}

void SpiFlash::EraseAll() { std::fill(array_.begin(), array_.end(), 0xFF); }

uint32_t SpiFlash::WearAt(uint64_t address) const
{
    if (!Contains(address, 1))
        throw std::out_of_range("SPI flash: address outside the part");
    return wear_[Offset(address) / kBlockSize];
}

void SpiFlash::ResetCounters()
{
    // The number of operations since power-on, the armed faults and a scheduled cut are separate
    // state and stay as they are.
    counters_ = {};
    std::fill(wear_.begin(), wear_.end(), 0);
}

// ---------------------------------------------------------------------------
// Commands

EFI_STATUS SpiFlash::Read(uint64_t address, void* buffer, uint64_t size)
{
    if (powerLost_)
        return EFI_DEVICE_ERROR;
    if (!Contains(address, size) || (buffer == nullptr && size != 0))
        return EFI_INVALID_PARAMETER;
    // A null buffer is accepted for an empty read, and memcpy must not be given a null pointer
    // even for zero bytes. The read is still counted.
    if (size != 0)
        std::memcpy(buffer, array_.data() + Offset(address), size);
    counters_.ReadOps++;
    counters_.BytesRead += size;
    return EFI_SUCCESS;
}

EFI_STATUS SpiFlash::WriteEnable()
{
    if (powerLost_)
        return EFI_DEVICE_ERROR;
    writeEnabled_ = true;
    return EFI_SUCCESS;
}

EFI_STATUS SpiFlash::WriteDisable()
{
    if (powerLost_)
        return EFI_DEVICE_ERROR;
    writeEnabled_ = false;
    return EFI_SUCCESS;
}

EFI_STATUS SpiFlash::Program(uint64_t address, const void* data, uint64_t size)
{
    if (powerLost_)
        return EFI_DEVICE_ERROR;
    if (!Contains(address, size) || (data == nullptr && size != 0))
        return EFI_INVALID_PARAMETER;
    // An empty program leaves before the write-enable test, so it is neither an operation nor a
    // write-protect fault.
    if (size == 0)
        return EFI_SUCCESS;
    if (!writeEnabled_) {
        counters_.WriteProtectFaults++;
        return EFI_WRITE_PROTECTED;
    }

    const auto* bytes = static_cast<const uint8_t*>(data);
    const uint64_t offset = Offset(address);
    counters_.ProgramOps++;
    operationsSincePowerOn_++;

    // A driver asking for a 0 -> 1 change is at fault whatever happens next.
    for (uint64_t i = 0; i < size; ++i)
        if ((bytes[i] & ~array_[offset + i]) != 0)
            counters_.RaisedBitBytes++;

    // CutsHere runs down the countdown as a side effect, so it must be called exactly once per
    // accepted operation. It comes before the failure countdown, which a torn program therefore
    // does not advance.
    if (CutsHere()) {
        const PowerCut cut = *cut_;
        const uint64_t done = std::min(cut.BytesDone, size);
        for (uint64_t i = 0; i < done; ++i)
            ProgramByte(offset + i, bytes[i]);
        counters_.BytesProgrammed += done;
        if (cut.PartialByte && done < size) {
            // The cells of the next byte were part way through programming.
            std::mt19937_64 random(cut.Seed);
            // Each random 1 ORed in leaves a bit uncleared. Programming 0x0F over 0xFF with a
            // random byte of 0xAA gives 0x0F | 0x55 = 0x5F: of the four bits to clear, only 7 and
            // 5 went.
            const uint8_t partial = static_cast<uint8_t>(bytes[done] | ~static_cast<uint8_t>(random()));
            ProgramByte(offset + done, partial);
        }
        NoteLoss(PowerLossPoint::Kind::Program, address, size, done);
        return EFI_DEVICE_ERROR;
    }
    // Zero means no failure is armed. With n = 3, two programs pass (3 to 2, 2 to 1) and the third
    // reaches 0 and fails, which also disarms it.
    if (programFailCountdown_ != 0 && --programFailCountdown_ == 0)
        return EFI_DEVICE_ERROR;

    // Without stuck cells StuckMask would be 0 for each byte, so a plain AND gives the same result
    // as ProgramByte.
    if (stuckBits_.empty() && stuckRanges_.empty()) {
        // The common case in one tight loop: what the simulator costs is not
        // the driver's CPU time, which the benchmarks measure around it.
        uint8_t* cells = array_.data() + offset;
        for (uint64_t i = 0; i < size; ++i)
            cells[i] &= bytes[i];
    } else {
        for (uint64_t i = 0; i < size; ++i)
            ProgramByte(offset + i, bytes[i]);
    }
    // Counts the pages touched, not size / 256: 10 bytes at offset 250 end at 259, so 1 - 0 + 1 =
    // 2 pages. It relies on size being non-zero.
    const uint64_t pages = (offset + size - 1) / kPageSize - offset / kPageSize + 1;
    counters_.PagesProgrammed += pages;
    counters_.BytesProgrammed += size;
    counters_.BusyTypicalUs += pages * timing_.PageProgramTypicalUs;
    counters_.BusyMaximumUs += pages * timing_.PageProgramMaximumUs;
    return EFI_SUCCESS;
}

EFI_STATUS SpiFlash::Erase(uint64_t address, uint64_t size)
{
    if (powerLost_)
        return EFI_DEVICE_ERROR;
    if (!Contains(address, size))
        return EFI_INVALID_PARAMETER;
    if (size == 0)
        return EFI_SUCCESS;
    if (!writeEnabled_) {
        counters_.WriteProtectFaults++;
        return EFI_WRITE_PROTECTED;
    }
    // The range widens to whole sectors: 200 bytes at offset 4000 reach offset 4199, so sectors 0
    // and 1 are both erased in full.
    const uint64_t first = Offset(address) / kBlockSize;
    const uint64_t last = (Offset(address) + size - 1) / kBlockSize;
    for (uint64_t block = first; block <= last; ++block) {
        // Each sector is an operation of its own, so a cut or an armed failure can strike in the
        // middle of the range.
        const EFI_STATUS status = EraseAt(EraseCommand::Sector4K, block * kBlockSize);
        if (EFI_ERROR(status))
            return status;
    }
    return EFI_SUCCESS;
}

EFI_STATUS SpiFlash::Erase(EraseCommand command, uint64_t address)
{
    if (powerLost_)
        return EFI_DEVICE_ERROR;
    const uint64_t size = EraseCommandSize(command);
    // Alignment is measured from the start of the part: with a base of 0x1000, a 32 KiB erase at
    // 0x9000 is accepted and one at 0x8000 is not.
    if (!Contains(address, size) || Offset(address) % size != 0)
        return EFI_INVALID_PARAMETER;
    if (!writeEnabled_) {
        counters_.WriteProtectFaults++;
        return EFI_WRITE_PROTECTED;
    }
    return EraseAt(command, Offset(address));
}

// Takes an offset, not a flash address, and repeats none of the checks: both Erase overloads must
// have verified power, range, alignment and write enable first.
EFI_STATUS SpiFlash::EraseAt(EraseCommand command, uint64_t offset)
{
    const uint64_t size = EraseCommandSize(command);
    const uint64_t firstSector = offset / kBlockSize;
    const uint64_t sectors = size / kBlockSize;
    counters_.EraseOps++;
    switch (command) {
    case EraseCommand::Sector4K: counters_.SectorEraseOps++; break;
    case EraseCommand::Block32K: counters_.Block32EraseOps++; break;
    case EraseCommand::Block64K: counters_.Block64EraseOps++; break;
    }
    operationsSincePowerOn_++;

    if (CutsHere()) {
        // TearErase receives a reference into cut_, which NoteLoss resets, so it must call
        // NoteLoss last.
        TearErase(command, offset, *cut_);
        return EFI_DEVICE_ERROR;
    }
    // A failed erase returns before the wear table is raised, whereas a torn one does add wear.
    if (eraseFailCountdown_ != 0 && --eraseFailCountdown_ == 0)
        return EFI_DEVICE_ERROR;

    std::memset(array_.data() + offset, 0xFF, size);
    for (uint64_t s = 0; s < sectors; ++s)
        wear_[firstSector + s]++;
    counters_.BlocksErased += sectors;
    uint64_t typical = timing_.SectorEraseTypicalUs;
    uint64_t maximum = timing_.SectorEraseMaximumUs;
    if (command == EraseCommand::Block32K) {
        typical = timing_.Block32EraseTypicalUs;
        maximum = timing_.Block32EraseMaximumUs;
    } else if (command == EraseCommand::Block64K) {
        typical = timing_.Block64EraseTypicalUs;
        maximum = timing_.Block64EraseMaximumUs;
    }
    counters_.BusyTypicalUs += typical;
    counters_.BusyMaximumUs += maximum;
    return EFI_SUCCESS;
}

// What a cut leaves of an erase. The part erases a block sector by sector
// internally, in no order the outside can see, and each sector's cells do
// not all reach 1 at the same moment.
void SpiFlash::TearErase(EraseCommand command, uint64_t offset, const PowerCut& cut)
{
    const uint64_t size = EraseCommandSize(command);
    uint8_t* range = array_.data() + offset;
    uint64_t done = std::min(cut.BytesDone, size);
    if (cut.RandomErase) {
        std::mt19937_64 random(cut.Seed);
        for (uint64_t sector = 0; sector < size; sector += kBlockSize) {
            // A lone sector is always caught part way; a block's sectors may
            // also be done or not yet begun.
            const uint64_t fate = command == EraseCommand::Sector4K ? 2 : random() % 3;
            if (fate == 1) {
                std::memset(range + sector, 0xFF, kBlockSize);
            } else if (fate == 2) {
                for (uint64_t i = 0; i < kBlockSize; ++i)
                    range[sector + i] |= static_cast<uint8_t>(random());
            }
        }
        // A random tear has no erased prefix, so the loss point reports 0 bytes done.
        done = 0;
    } else {
        std::memset(range, 0xFF, done);
    }
    // The cells went through part of a cycle.
    for (uint64_t sector = 0; sector < size; sector += kBlockSize)
        wear_[(offset + sector) / kBlockSize]++;
    NoteLoss(PowerLossPoint::Kind::Erase, base_ + offset, size, done);
}

// Stuck bits keep reading 1 after an erase set them; only clearing them fails.
void SpiFlash::ProgramByte(uint64_t offset, uint8_t value)
{
    // Stuck bits are forced to 1 in the operand, so the AND cannot clear them: with bit 0 stuck,
    // programming 0x00 over 0xFF leaves 0x01. A stuck bit that already reads 0 stays 0 until an
    // erase.
    array_[offset] &= static_cast<uint8_t>(value | StuckMask(offset));
}

// ---------------------------------------------------------------------------
// Faults

uint8_t SpiFlash::StuckMask(uint64_t offset) const
{
    uint8_t mask = 0;
    for (const auto& [at, bits] : stuckBits_)
        if (at == offset)
            mask |= bits;
    for (const auto& [at, size] : stuckRanges_)
        if (offset >= at && offset - at < size)
            mask = 0xFF;
    return mask;
}

void SpiFlash::StickBit(uint64_t address, unsigned bit)
{
    if (!Contains(address, 1) || bit > 7)
        throw std::out_of_range("SPI flash: no such bit");
    stuckBits_.emplace_back(Offset(address), static_cast<uint8_t>(1u << bit));
}

void SpiFlash::StickRange(uint64_t address, uint64_t size)
{
    if (!Contains(address, size))
        throw std::out_of_range("SPI flash: range outside the part");
    stuckRanges_.emplace_back(Offset(address), size);
}

void SpiFlash::ClearStuckBits()
{
    // Cells keep their present contents; only later programs behave normally again.
    stuckBits_.clear();
    stuckRanges_.clear();
}

void SpiFlash::SchedulePowerCut(const PowerCut& cut)
{
    cut_ = cut;
    // Dropping the old record means that a loss point seen later belongs to this cut.
    lossPoint_.reset();
}

bool SpiFlash::CutsHere()
{
    if (!cut_)
        return false;
    // With AfterOperations = 2, two calls return false and the third returns true. The cut stays
    // armed here; NoteLoss disarms it.
    if (cut_->AfterOperations != 0) {
        cut_->AfterOperations--;
        return false;
    }
    return true;
}

void SpiFlash::NoteLoss(PowerLossPoint::Kind kind, uint64_t address, uint64_t size, uint64_t done)
{
    // The operation number already includes the torn operation, because callers raise it before
    // asking CutsHere.
    lossPoint_ = PowerLossPoint{kind, operationsSincePowerOn_, address, size, done};
    powerLost_ = true;
    writeEnabled_ = false;
    cut_.reset();
}

void SpiFlash::PowerOn()
{
    // Armed failures, stuck cells, counters and wear survive the reboot, as does a cut that has
    // not struck yet.
    powerLost_ = false;
    writeEnabled_ = false;
    operationsSincePowerOn_ = 0;
}

// ---------------------------------------------------------------------------
// Backing file

void SpiFlash::LoadFile(const std::filesystem::path& path)
{
    std::error_code error;
    if (!std::filesystem::exists(path, error)) {
        EraseAll();
        SaveFile(path);
        return;
    }
    const uintmax_t size = std::filesystem::file_size(path, error);
    // A wrong length is refused before array_ is touched.
    if (error || size != Size())
        throw std::runtime_error("flash file " + path.string() + " is " + std::to_string(size) +
                                 " bytes; the part holds " + std::to_string(Size()));
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(array_.data()), static_cast<std::streamsize>(array_.size()));
    if (!in || in.gcount() != static_cast<std::streamsize>(array_.size()))
        throw std::runtime_error("cannot read flash file " + path.string());
}

void SpiFlash::SaveFile(const std::filesystem::path& path) const
{
    std::filesystem::path temporary = path;
    // The temporary file sits beside the target, so the rename stays within one directory and the
    // old file is replaced only after a complete write.
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(array_.data()), static_cast<std::streamsize>(array_.size()));
        // Closing flushes the buffer, so a late write error shows in the stream state tested next.
        out.close();
        if (!out)
            throw std::runtime_error("cannot write flash file " + temporary.string());
    }
    std::filesystem::rename(temporary, path);
}

} // namespace host

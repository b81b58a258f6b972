// SpiFlash: the board's SPI NOR flash part, simulated the way a flash-backed
// store needs to be tested against it.
//
// What it models:
//  * The array: Size bytes, mapped at Base (the default 16 MiB part at
//    0xFF000000 ends at 4 GiB, where the reset vector lives).
//  * Erase works on whole 4 KiB sectors and leaves them reading 0xFF. The
//    part has three erase commands: a 4 KiB sector, a 32 KiB block and a
//    64 KiB block, each on an address aligned to its size (EraseCommand).
//    A block erase takes far less time than as many sector erases.
//    Erase(address, size) issues one sector-erase command per sector that
//    intersects the range, in address order.
//  * Programming only clears bits: the array becomes old AND new. A program
//    that asks for a 1 where the array holds a 0 keeps the 0 (as the silicon
//    does) and is counted in Counters().RaisedBitBytes: that is a driver
//    fault, tests assert it stays zero. Program(address, data) is one
//    command of any length; the controller feeds it to the part page by page
//    (256-byte pages), so its busy time is one page-program time per page
//    touched.
//  * Write enable: erase and program need it. It models the platform's write
//    enable (the chipset's BIOS write-enable together with the part's WEL
//    latch, which the service raises before every command): it is set by
//    WriteEnable(), stays set until WriteDisable() or a power cycle. An erase
//    or program without it does nothing, returns EFI_WRITE_PROTECTED (the
//    part ignores the command, as a write-protected device would) and is
//    counted in Counters().WriteProtectFaults.
//  * Addresses outside the part: EFI_INVALID_PARAMETER, nothing happens.
//
// Operations: the erase and program commands that the part accepts
// (powered, in range, write enabled). They are what the fault injection and
// the power-cut countdown count.
//
// Faults:
//  * FailNthErase / FailNthProgram: the Nth such operation from now returns
//    EFI_DEVICE_ERROR and leaves the array unchanged (one shot).
//  * Stuck bits: bits that cannot be cleared any more (worn cells). A
//    program over them succeeds silently and the bits read 1, as on a real
//    part, which reports nothing: only reading back shows it.
//  * Power cut: after a given number of operations the next one is torn
//    (see PowerCut; a torn block erase leaves any mix of its sectors erased,
//    untouched or part way), and the machine is off from then on: every later
//    command, reads included, has no effect and returns EFI_DEVICE_ERROR.
//    Nothing a driver does after the cut matters. PowerOn() is the reboot: the
//    array stays as the cut left it and a fresh driver is built over it.
//
// Direct access (Bytes, WriteDirect, EraseAll, files) is the view of a test
// or of an external programmer: no counters, no faults, no write enable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "platform/Status.h"

namespace host {

// Busy times of the part, in microseconds.
struct SpiFlashTiming {
    uint64_t PageProgramTypicalUs;
    uint64_t PageProgramMaximumUs;
    uint64_t SectorEraseTypicalUs;
    uint64_t SectorEraseMaximumUs;
    uint64_t Block32EraseTypicalUs;
    uint64_t Block32EraseMaximumUs;
    uint64_t Block64EraseTypicalUs;
    uint64_t Block64EraseMaximumUs;
};

// Datasheet figures of a common 128 Mbit (16 MiB) 3 V SPI NOR part of the
// Winbond W25Q128JV class: page program (tPP, 256 bytes) 0.4 ms typical,
// 3 ms maximum; 4 KiB sector erase (tSE) 45 ms typical, 400 ms maximum;
// 32 KiB block erase (tBE1) 120 ms typical, 1.6 s maximum; 64 KiB block
// erase (tBE2) 150 ms typical, 2 s maximum.
inline constexpr SpiFlashTiming kW25Q128JVTiming = {400, 3000, 45000, 400000, 120000, 1600000, 150000, 2000000};

// The part's erase commands.
enum class EraseCommand { Sector4K, Block32K, Block64K };
// Bytes one command erases (and the alignment of its address).
uint64_t EraseCommandSize(EraseCommand command);

struct SpiFlashCounters {
    uint64_t ReadOps = 0;
    uint64_t BytesRead = 0;
    uint64_t ProgramOps = 0;      // program commands accepted (failed and torn ones included)
    uint64_t PagesProgrammed = 0; // pages touched by completed programs
    uint64_t BytesProgrammed = 0; // bytes that reached the array
    uint64_t EraseOps = 0;        // erase commands accepted, any size (failed and torn ones included)
    uint64_t SectorEraseOps = 0;  // of which 4 KiB sector erases
    uint64_t Block32EraseOps = 0; // 32 KiB block erases
    uint64_t Block64EraseOps = 0; // 64 KiB block erases
    uint64_t BlocksErased = 0;    // 4 KiB sectors erased completely, by any command
    uint64_t RaisedBitBytes = 0;  // bytes whose program asked to turn a 0 into a 1 (driver fault)
    uint64_t WriteProtectFaults = 0; // erase or program without write enable (driver fault)
    uint64_t BusyTypicalUs = 0;   // busy time of completed programs and erases, typical figures
    uint64_t BusyMaximumUs = 0;   // the same with the maximum figures

    // What a power-cut sweep counts: every accepted erase and program command.
    uint64_t Operations() const { return ProgramOps + EraseOps; }
};

// Where the power is cut and how the interrupted operation is torn.
struct PowerCut {
    // Operations that complete before the cut; the next one is interrupted.
    uint64_t AfterOperations = 0;
    // Program: bytes of the interrupted program that reach the array, from its
    // start. Erase: bytes of the erased range, from its start, that read 0xFF. At or
    // beyond the operation's size the whole operation lands, yet the driver
    // still sees the failure (power went as it finished).
    uint64_t BytesDone = 0;
    // Program: the byte after the prefix has a pseudo-random subset of the
    // bits it was to clear cleared.
    bool PartialByte = false;
    // Erase: instead of a 0xFF prefix, a pseudo-random subset of the sector's
    // 0 bits become 1 (cells erase unevenly); in a block erase each sector is
    // at random erased, untouched or left uneven so.
    bool RandomErase = false;
    uint64_t Seed = 1;
};

struct PowerLossPoint {
    enum class Kind { Erase, Program };
    Kind Operation;
    uint64_t OperationNumber; // 1-based, counting every operation since power-on
    uint64_t Address;         // program start, or the erased range's first byte
    uint64_t Size;            // program length, or the erase command's size
    uint64_t BytesDone;       // as in PowerCut, clamped to Size
};

class SpiFlash {
public:
    static constexpr uint64_t kDefaultSize = 16ull << 20;
    static constexpr uint64_t kDefaultBase = 0x100000000ull - kDefaultSize; // 0xFF000000
    static constexpr uint64_t kBlockSize = 4096;
    static constexpr uint64_t kPageSize = 256;

    // size must be a non-zero multiple of the block size, and base
    // block-aligned with base + size at most 4 GiB.
    explicit SpiFlash(uint64_t size = kDefaultSize, uint64_t base = kDefaultBase,
                      const SpiFlashTiming& timing = kW25Q128JVTiming);

    uint64_t Base() const { return base_; }
    const SpiFlashTiming& Timing() const { return timing_; }
    uint64_t Size() const { return array_.size(); }
    // True when [address, address + size) lies inside the part.
    bool Contains(uint64_t address, uint64_t size) const;

    // --- Commands (what the flash-access service issues) ---
    EFI_STATUS Read(uint64_t address, void* buffer, uint64_t size);
    EFI_STATUS Program(uint64_t address, const void* data, uint64_t size);
    // Erases every sector that intersects the range, one sector command
    // each. Stops at the first sector that fails; sectors before it stay erased.
    EFI_STATUS Erase(uint64_t address, uint64_t size);
    // One erase command; address must be aligned to the command's size.
    EFI_STATUS Erase(EraseCommand command, uint64_t address);
    EFI_STATUS WriteEnable();
    EFI_STATUS WriteDisable();
    bool WriteEnabled() const { return writeEnabled_; }

    EFI_STATUS Read(uint64_t address, std::span<uint8_t> out) { return Read(address, out.data(), out.size()); }
    EFI_STATUS Program(uint64_t address, std::span<const uint8_t> data)
    {
        return Program(address, data.data(), data.size());
    }

    // --- Direct access ---
    // The whole array, offset 0 at Base().
    std::span<const uint8_t> Array() const { return array_; }
    // size bytes at a flash address; the range must lie inside the part.
    std::span<const uint8_t> Bytes(uint64_t address, uint64_t size) const;
    // Replaces bytes as an external programmer would (no AND, no counters).
    void WriteDirect(uint64_t address, std::span<const uint8_t> data);
    void EraseAll();

    // --- Counters ---
    const SpiFlashCounters& Counters() const { return counters_; }
    // Erase cycles of each sector (wear), index 0 at Base().
    std::span<const uint32_t> Wear() const { return wear_; }
    uint32_t WearAt(uint64_t address) const;
    // Zeroes the counters and the wear table.
    void ResetCounters();

    // --- Backing file ---
    // Loads the whole part from path. A missing file leaves the part erased
    // and creates the file. A file of another size throws std::runtime_error.
    void LoadFile(const std::filesystem::path& path);
    // Writes the whole array to path (through a temporary file and a rename).
    void SaveFile(const std::filesystem::path& path) const;

    // --- Faults ---
    // n >= 1: the nth erase-sector (program) operation from now fails.
    void FailNthErase(uint64_t n) { eraseFailCountdown_ = n; }
    void FailNthProgram(uint64_t n) { programFailCountdown_ = n; }
    // Bit `bit` (0..7) of the byte at address can no longer be cleared.
    void StickBit(uint64_t address, unsigned bit);
    // No bit of the range can be cleared: programs there have no effect.
    void StickRange(uint64_t address, uint64_t size);
    void ClearStuckBits();

    void SchedulePowerCut(const PowerCut& cut);
    void CancelPowerCut() { cut_.reset(); }
    bool PowerLost() const { return powerLost_; }
    // The operation the last cut interrupted, kept after PowerOn().
    const std::optional<PowerLossPoint>& LossPoint() const { return lossPoint_; }
    // Power comes back: write enable is off, the array is as the cut left it.
    void PowerOn();

private:
    uint64_t Offset(uint64_t address) const { return address - base_; }
    uint8_t StuckMask(uint64_t offset) const;
    // Advances the power-cut countdown for an accepted operation; true when
    // this operation is the one that is cut.
    bool CutsHere();
    void NoteLoss(PowerLossPoint::Kind kind, uint64_t address, uint64_t size, uint64_t done);
    EFI_STATUS EraseAt(EraseCommand command, uint64_t offset);
    void TearErase(EraseCommand command, uint64_t offset, const PowerCut& cut);
    void ProgramByte(uint64_t offset, uint8_t value);

    uint64_t base_;
    SpiFlashTiming timing_;
    std::vector<uint8_t> array_;
    std::vector<uint32_t> wear_;
    SpiFlashCounters counters_;
    bool writeEnabled_ = false;

    uint64_t eraseFailCountdown_ = 0;
    uint64_t programFailCountdown_ = 0;
    std::vector<std::pair<uint64_t, uint8_t>> stuckBits_;   // (offset, mask)
    std::vector<std::pair<uint64_t, uint64_t>> stuckRanges_; // (offset, size)

    std::optional<PowerCut> cut_;
    uint64_t operationsSincePowerOn_ = 0;
    bool powerLost_ = false;
    std::optional<PowerLossPoint> lossPoint_;
};

} // namespace host

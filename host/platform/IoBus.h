// The board's I/O bus: implements BOARD_IO, routes every port and memory
// access to the device model that claims its address, and records every
// access in order. Tests assert on that trace, since the drivers' hardware
// behaviour is defined as sequences of accesses. The bus also counts port
// and memory accesses, also when the trace is told not to keep them.
//
// An access nobody claims reads all-ones of its width (a floating bus) and
// writes go nowhere; both are recorded like any other. CpuPause is not a bus
// access: it is counted, and each trace entry carries the count reached so
// far. The interrupt flag that SaveAndDisableInterrupts/SetInterruptState
// work on is kept here too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/platform/ProtocolBinding.h"
#include "platform/BoardIo.h"

namespace host {

enum class IoSpace : std::uint8_t { Port, Memory };
enum class IoKind : std::uint8_t { Read, Write };

struct IoAccess {
    IoKind Kind;
    IoSpace Space;
    std::uint8_t Width; // bits: 8, 16 or 32
    std::uint64_t Address;
    std::uint32_t Value;
    bool InterruptsEnabled;     // the interrupt flag at the time of the access
    std::uint64_t PausesBefore; // CpuPause calls made before this access

    // "out8 0x2E 0x87", "in32 0x1808 0x00000010" for ports;
    // "read32 0xC00A0074 0x00000100", "write8 0xFE001020 0x01" for memory.
    // Addresses in upper-case hex without padding, values padded to their width.
    std::string Text() const;
};

class IoTrace {
public:
    // Keeps the access unless keeping is switched off.
    void Add(const IoAccess& access)
    {
        if (keeping_) {
            entries_.push_back(access);
        }
    }
    // A program that needs only the bus's counts (a benchmark running
    // thousands of requests) switches keeping off, so that the trace's growth
    // does not show in what it measures.
    void SetKeeping(bool keeping) { keeping_ = keeping; }
    void Clear() { entries_.clear(); }
    const std::vector<IoAccess>& Entries() const { return entries_; }
    std::size_t Size() const { return entries_.size(); }
    const IoAccess& operator[](std::size_t i) const { return entries_[i]; }

    IoTrace Filter(const std::function<bool(const IoAccess&)>& keep) const;
    // Port accesses of any width whose address is Port.
    IoTrace OnPort(std::uint16_t port) const;
    // Accesses of Space starting inside [Base, Base + Size).
    IoTrace InRange(IoSpace space, std::uint64_t base, std::uint64_t size) const;

    std::vector<std::string> Lines() const;
    // The lines joined, each ended by '\n'.
    std::string Text() const;

private:
    std::vector<IoAccess> entries_;
    bool keeping_ = true;
};

// A device model behind the bus. Addresses are absolute (port number or
// physical address); Width is 8, 16 or 32 and a read's result is cut to it.
class IoDevice {
public:
    virtual ~IoDevice() = default;
    virtual std::uint32_t Read(IoSpace space, std::uint64_t address, unsigned width) = 0;
    virtual void Write(IoSpace space, std::uint64_t address, unsigned width, std::uint32_t value) = 0;
};

// Devices on an 8-bit bus take a wider access as byte accesses at
// consecutive addresses, lowest first.
template <typename ReadByte>
std::uint32_t ReadBytewise(std::uint64_t address, unsigned width, ReadByte readByte)
{
    std::uint32_t value = 0;
    for (unsigned byte = 0; byte < width / 8; ++byte) {
        value |= std::uint32_t(readByte(address + byte)) << (8 * byte);
    }
    return value;
}

template <typename WriteByte>
void WriteBytewise(std::uint64_t address, unsigned width, std::uint32_t value, WriteByte writeByte)
{
    for (unsigned byte = 0; byte < width / 8; ++byte) {
        writeByte(address + byte, std::uint8_t(value >> (8 * byte)));
    }
}

class IoBus {
public:
    IoBus();
    IoBus(const IoBus&) = delete;
    IoBus& operator=(const IoBus&) = delete;

    const BOARD_IO* Protocol() const { return &binding_.Table; }
    BOARD_IO* Protocol() { return &binding_.Table; }
    static IoBus& FromProtocol(const BOARD_IO* io);

    // Claims [Base, Base + Size) of Space for Device, which must outlive the
    // claim. Throws std::invalid_argument when the range is empty or overlaps
    // an existing claim.
    void Attach(IoSpace space, std::uint64_t base, std::uint64_t size, IoDevice& device);
    void Detach(IoDevice& device);

    // One recorded access, as the BOARD_IO entries make them.
    std::uint32_t Read(IoSpace space, std::uint64_t address, unsigned width);
    void Write(IoSpace space, std::uint64_t address, unsigned width, std::uint32_t value);

    IoTrace& Trace() { return trace_; }
    const IoTrace& Trace() const { return trace_; }
    // Accesses made since power-on, whether the trace keeps them or not.
    std::uint64_t PortAccessCount() const { return portAccesses_; }
    std::uint64_t MemoryAccessCount() const { return memoryAccesses_; }

    void Pause() { ++pauses_; }
    std::uint64_t PauseCount() const { return pauses_; }

    bool InterruptsEnabled() const { return interruptsEnabled_; }
    void SetInterruptsEnabled(bool enabled) { interruptsEnabled_ = enabled; }

private:
    struct Claim {
        IoSpace Space;
        std::uint64_t Base;
        std::uint64_t Size;
        IoDevice* Device;
    };
    IoDevice* DeviceAt(IoSpace space, std::uint64_t address) const;
    void Count(IoSpace space) { ++(space == IoSpace::Port ? portAccesses_ : memoryAccesses_); }

    ProtocolBinding<BOARD_IO, IoBus> binding_;
    std::vector<Claim> claims_;
    IoTrace trace_;
    std::uint64_t portAccesses_ = 0;
    std::uint64_t memoryAccesses_ = 0;
    std::uint64_t pauses_ = 0;
    bool interruptsEnabled_ = true;
};

} // namespace host

// PCI Express configuration space (ECAM) at 0xC0000000: 256 buses of 32
// devices of 8 functions, 4 KiB each. A function that is not populated
// reads all-ones and ignores writes, as a real root complex answers an
// unsupported request.
//
// A populated function holds its 4 KiB of registers with a write mask per
// byte and a write-1-to-clear mask per byte, so that read-only fields (IDs,
// class, header type, capability pointers) keep their values and status
// bits clear as PCI status bits do. Functions with behaviour of their own
// (the sideband message function) derive from PciFunction.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/platform/IoBus.h"

namespace host {

struct PciLocation {
    std::uint8_t Bus = 0;
    std::uint8_t Device = 0;
    std::uint8_t Function = 0;
    auto operator<=>(const PciLocation&) const = default;
    std::string Text() const; // "01:00.0"
};

class PciFunction {
public:
    static constexpr std::size_t Size = 4096;

    // Everything read-only and zero until set.
    PciFunction();
    virtual ~PciFunction() = default;

    virtual std::uint32_t Read(std::uint32_t offset, unsigned width);
    virtual void Write(std::uint32_t offset, unsigned width, std::uint32_t value);

    // Direct access for the board and tests (no masks).
    std::uint8_t Byte(std::uint32_t offset) const { return bytes_.at(offset); }
    std::uint16_t Word(std::uint32_t offset) const;
    std::uint32_t Dword(std::uint32_t offset) const;
    void SetByte(std::uint32_t offset, std::uint8_t value) { bytes_.at(offset) = value; }
    void SetWord(std::uint32_t offset, std::uint16_t value);
    void SetDword(std::uint32_t offset, std::uint32_t value);
    // Which bits software may write, and which are cleared by writing 1.
    void SetWritable(std::uint32_t offset, unsigned width, std::uint32_t mask);
    void SetWriteOneToClear(std::uint32_t offset, unsigned width, std::uint32_t mask);

private:
    std::array<std::uint8_t, Size> bytes_{};
    std::array<std::uint8_t, Size> writable_{};
    std::array<std::uint8_t, Size> clearOnOne_{};
};

class PciConfigSpace : public IoDevice {
public:
    static constexpr std::uint64_t Base = 0xC0000000;
    static constexpr std::uint64_t WindowSize = std::uint64_t(256) << 20;

    void AttachTo(IoBus& bus) { bus.Attach(IoSpace::Memory, Base, WindowSize, *this); }

    std::uint32_t Read(IoSpace space, std::uint64_t address, unsigned width) override;
    void Write(IoSpace space, std::uint64_t address, unsigned width, std::uint32_t value) override;

    // Places a function (replacing one at the same place); returns it.
    PciFunction& Add(PciLocation at, std::unique_ptr<PciFunction> function);
    void Remove(PciLocation at) { functions_.erase(at); }
    PciFunction* Find(PciLocation at);
    const std::map<PciLocation, std::unique_ptr<PciFunction>>& Functions() const { return functions_; }

    // Accesses that did not land inside configuration space proper (an
    // access crossing the end of a function's 4 KiB).
    std::uint64_t StrayAccesses() const { return stray_; }

private:
    std::map<PciLocation, std::unique_ptr<PciFunction>> functions_;
    std::uint64_t stray_ = 0;
};

} // namespace host

// A simulated board for the sleep driver's tests: the platform, the devices
// of SleepBoard, setup variables served by a stand-in GetVariable, and the
// driver started on it. Plus the words the tests write expected bus traces
// in.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "host/board/SleepBoard.h"
#include "host/pe/DriverImages.h"
#include "host/platform/HostPlatform.h"
#include "platform/Guids.h"
#include "sleepprep/SleepPrepEntry.h"
#include "sleepprep/SleepPrepModule.h"

namespace sleeptest {

using Lines = std::vector<std::string>;

inline std::string Format(const char* format, ...)
{
    char text[96];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    return text;
}

// One access, as IoAccess::Text spells it.
inline std::string In8(unsigned port, unsigned v) { return Format("in8 0x%X 0x%02X", port, v); }
inline std::string In16(unsigned port, unsigned v) { return Format("in16 0x%X 0x%04X", port, v); }
inline std::string In32(unsigned port, unsigned v) { return Format("in32 0x%X 0x%08X", port, v); }
inline std::string Out8(unsigned port, unsigned v) { return Format("out8 0x%X 0x%02X", port, v); }
inline std::string Out16(unsigned port, unsigned v) { return Format("out16 0x%X 0x%04X", port, v); }
inline std::string Out32(unsigned port, unsigned v) { return Format("out32 0x%X 0x%08X", port, v); }
inline std::string Rd8(std::uint64_t a, unsigned v) { return Format("read8 0x%llX 0x%02X", (unsigned long long)a, v); }
inline std::string Rd16(std::uint64_t a, unsigned v) { return Format("read16 0x%llX 0x%04X", (unsigned long long)a, v); }
inline std::string Rd32(std::uint64_t a, unsigned v) { return Format("read32 0x%llX 0x%08X", (unsigned long long)a, v); }
inline std::string Wr8(std::uint64_t a, unsigned v) { return Format("write8 0x%llX 0x%02X", (unsigned long long)a, v); }
inline std::string Wr16(std::uint64_t a, unsigned v) { return Format("write16 0x%llX 0x%04X", (unsigned long long)a, v); }
inline std::string Wr32(std::uint64_t a, unsigned v) { return Format("write32 0x%llX 0x%08X", (unsigned long long)a, v); }

inline Lines Join(std::initializer_list<Lines> parts)
{
    Lines all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

inline Lines Repeat(const std::string& line, std::size_t n) { return Lines(n, line); }

// Super I/O: enter with 0x87 0x87, select the device at index 0x07, select
// the register, access it at 0x2F, leave with 0xAA.
inline Lines SioUpdate(unsigned ldn, unsigned reg, unsigned before, unsigned after)
{
    return {Out8(0x2E, 0x87), Out8(0x2E, 0x87), Out8(0x2E, 0x07), Out8(0x2F, ldn), Out8(0x2E, reg),
            In8(0x2F, before), Out8(0x2E, reg), Out8(0x2F, after), Out8(0x2E, 0xAA)};
}
inline Lines SioRead(unsigned ldn, unsigned reg, unsigned value)
{
    return {Out8(0x2E, 0x87), Out8(0x2E, 0x87), Out8(0x2E, 0x07), Out8(0x2F, ldn), Out8(0x2E, reg),
            In8(0x2F, value), Out8(0x2E, 0xAA)};
}
inline Lines SioWrite(unsigned ldn, unsigned reg, unsigned value)
{
    return {Out8(0x2E, 0x87), Out8(0x2E, 0x87), Out8(0x2E, 0x07), Out8(0x2F, ldn), Out8(0x2E, reg),
            Out8(0x2F, value), Out8(0x2E, 0xAA)};
}

// ECAM address of a configuration register.
inline std::uint64_t Cfg(unsigned bus, unsigned dev, unsigned fn, unsigned off)
{
    return 0xC0000000ull + (std::uint64_t(bus) << 20) + (dev << 15) + (fn << 12) + off;
}
// Function 0 of devices [first, last] of a bus read as absent.
inline Lines AbsentDevices(unsigned bus, unsigned first, unsigned last)
{
    Lines lines;
    for (unsigned d = first; d <= last; ++d) {
        lines.push_back(Rd32(Cfg(bus, d, 0, 0), 0xFFFFFFFF));
    }
    return lines;
}

// Equal traces, or a failure naming the first access that differs.
inline ::testing::AssertionResult SameTrace(const Lines& actual, const Lines& expected)
{
    std::size_t n = std::min(actual.size(), expected.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (actual[i] != expected[i]) {
            return ::testing::AssertionFailure() << "access " << i << ": got \"" << actual[i] << "\", expected \""
                                                 << expected[i] << "\" (" << actual.size() << " accesses, expected "
                                                 << expected.size() << ")";
        }
    }
    if (actual.size() != expected.size()) {
        return ::testing::AssertionFailure() << actual.size() << " accesses, expected " << expected.size() << "; next: \""
                                             << (actual.size() > n ? actual[n] : expected[n]) << "\"";
    }
    return ::testing::AssertionSuccess();
}

// Leaves out the PM-timer reads (which wait loops make) from a trace.
inline Lines WithoutTimer(const host::IoTrace& trace)
{
    return trace.Filter([](const host::IoAccess& a) { return !(a.Space == host::IoSpace::Port && a.Address == 0x1808); })
        .Lines();
}

// Setup bytes as the rig's stand-in variable service serves them.
struct SetupBytes {
    std::vector<std::uint8_t> Setup = std::vector<std::uint8_t>(SETUP_IMAGE_SIZE, 0);
    std::vector<std::uint8_t> LedSetup = std::vector<std::uint8_t>(LED_SETUP_IMAGE_SIZE, 0);
    bool SetupPresent = true;
    bool LedSetupPresent = true;
    bool PchSetupPresent = true;
};

// A minimal board for whole-trace tests: only device 0x14 (the USB
// controller, PM capability at 0x70, PME from D3cold, PME status set) on
// bus 0, besides the always-present sideband function 0:1F.1.
inline constexpr const char* kSmallTopology = "00:14.0 device id=8086:a36d class=0c0330 pm=70 pme-d3cold pme-status\n";

class SleepRig {
public:
    struct Call {
        std::u16string Name;
        std::size_t Size;
    };

    explicit SleepRig(const host::SleepBoardOptions& options = SmallBoard(), bool publishSmmRuntime = true)
        : platform_(host::HostPlatformOptions{.PublishSmmRuntimeServices = publishSmmRuntime}), board_(platform_, options)
    {
        Current() = this;
        platform_.SmmRuntimeServices()->GetVariable = GetVariableEntry;
        if (!publishSmmRuntime) {
            platform_.BootRuntimeServices()->GetVariable = GetVariableEntry;
        }
    }
    ~SleepRig()
    {
        Current() = nullptr;
        gSleepPrep = nullptr;
    }

    static host::SleepBoardOptions SmallBoard()
    {
        host::SleepBoardOptions options;
        options.Board.PciTopology = kSmallTopology;
        return options;
    }

    // Runs the driver's entry with the setup bytes (the linked driver's, or
    // with $VARSTORE_DRIVER_IMAGES set SleepPrepSmm.efi's); forgets the
    // accesses the board set-up made.
    EFI_STATUS Start()
    {
        EFI_STATUS status = EFI_NOT_STARTED;
        if (std::optional<std::filesystem::path> directory = host::DriverImagesFromEnvironment()) {
            images_ = std::make_unique<host::DriverImages>(*directory);
            status = images_->StartSleepPrep(platform_);
        } else {
            status = SleepPrepEntry(platform_.ImageHandle(), platform_.SystemTable());
        }
        platform_.Bus().Trace().Clear();
        return status;
    }

    host::HostPlatform& Platform() { return platform_; }
    host::SleepBoard& Board() { return board_; }
    host::IoTrace& Trace() { return platform_.Bus().Trace(); }
    SetupBytes setup;
    std::vector<Call> calls;

private:
    static SleepRig*& Current()
    {
        static SleepRig* rig = nullptr;
        return rig;
    }

    static EFI_STATUS EFIAPI GetVariableEntry(CHAR16* Name, EFI_GUID* Guid, UINT32* Attributes, UINTN* DataSize, VOID* Data)
    {
        SleepRig& rig = *Current();
        std::u16string name(Name);
        rig.calls.push_back({name, *DataSize});
        const std::vector<std::uint8_t>* bytes = nullptr;
        if (name == u"Setup" && CompareGuid(Guid, &SETUP_VARIABLE_GUID) && rig.setup.SetupPresent) {
            bytes = &rig.setup.Setup;
        } else if (name == u"SetupLedData" && CompareGuid(Guid, &SETUP_VARIABLE_GUID) && rig.setup.LedSetupPresent) {
            bytes = &rig.setup.LedSetup;
        } else if (name == u"PchSetup" && CompareGuid(Guid, &PCH_SETUP_VARIABLE_GUID) && rig.setup.PchSetupPresent) {
            static const std::vector<std::uint8_t> pch(PCH_SETUP_IMAGE_SIZE, 0x5A);
            bytes = &pch;
        }
        if (bytes == nullptr) {
            return EFI_NOT_FOUND;
        }
        if (Attributes != nullptr) {
            *Attributes = 7;
        }
        if (*DataSize < bytes->size()) {
            *DataSize = bytes->size();
            return EFI_BUFFER_TOO_SMALL;
        }
        *DataSize = bytes->size();
        std::copy(bytes->begin(), bytes->end(), static_cast<std::uint8_t*>(Data));
        return EFI_SUCCESS;
    }

    host::HostPlatform platform_;
    host::SleepBoard board_;
    std::unique_ptr<host::DriverImages> images_;
};

} // namespace sleeptest

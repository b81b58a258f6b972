#include "sleepprep/PcieWake.h"

#include "sleepprep/boardio/BoardAccess.h"

namespace {

constexpr UINT32 PCI_ABSENT = 0xFFFFFFFF;
constexpr UINTN PCI_ID = 0x00;
constexpr UINTN PCI_STATUS_LOW = 0x06;
constexpr UINT8 PCI_STATUS_CAPABILITY_LIST = 0x10;
constexpr UINTN PCI_CLASS = 0x08;
constexpr UINT32 PCI_CLASS_BRIDGE_P2P = 0x06040000;
constexpr UINTN PCI_HEADER_TYPE = 0x0E;
constexpr UINT8 PCI_HEADER_MULTI_FUNCTION = 0x80;
constexpr UINT8 PCI_HEADER_LAYOUT_BRIDGE = 0x01;
constexpr UINTN PCI_SECONDARY_BUS = 0x19;
constexpr UINTN PCI_CAPABILITY_POINTER = 0x34;
constexpr UINT8 PCI_CAPABILITY_ID_PM = 0x01;
constexpr UINT8 PCI_FIRST_CAPABILITY = 0x40;

constexpr UINT8 PCI_DEVICES = 32;
constexpr UINT8 PCI_FUNCTIONS = 8;

UINTN Cfg(UINT8 Bus, UINT8 Device, UINT8 Function, UINTN Offset) { return EcamAddress(Bus, Device, Function, Offset); }

bool Present(const BOARD_IO* Io, UINT8 Bus, UINT8 Device, UINT8 Function)
{
    return Io->MemRead32(Io, Cfg(Bus, Device, Function, PCI_ID)) != PCI_ABSENT;
}

// A PCI-to-PCI bridge whose own power management has cut its secondary side
// off: in D3hot with bus power/clock control, nothing behind it answers.
bool BridgeSecondaryPoweredOff(const BOARD_IO* Io, UINT8 Bus, UINT8 Device, UINT8 Function)
{
    UINT8 c = 0;
    if (!FindPmCapability(Io, Bus, Device, Function, &c)) {
        return false;
    }
    return (Io->MemRead8(Io, Cfg(Bus, Device, Function, c + PM_BRIDGE_EXTENSIONS)) & PM_BUS_POWER_CLOCK_CONTROL) != 0 &&
           (Io->MemRead8(Io, Cfg(Bus, Device, Function, c + PM_CONTROL_STATUS)) & PM_POWER_STATE_MASK) ==
               PM_POWER_STATE_D3HOT;
}

void SetFunctionPme(const BOARD_IO* Io, UINT8 Bus, UINT8 Device, UINT8 Function, bool Enable)
{
    UINT8 c = 0;
    if (!FindPmCapability(Io, Bus, Device, Function, &c)) {
        return;
    }
    // Writing the control/status word back with bit 15 set clears a pending
    // PME status and leaves everything else as read.
    MemUpdate16(Io, Cfg(Bus, Device, Function, c + PM_CONTROL_STATUS), 0xFFFF, PM_PME_STATUS);
    if ((Io->MemRead8(Io, Cfg(Bus, Device, Function, c + PM_CAPABILITIES_HIGH)) & PM_PME_FROM_D3COLD) == 0) {
        return; // no PME from D3cold: its enable is not this walk's business
    }
    UINTN enableByte = Cfg(Bus, Device, Function, c + PM_CONTROL_STATUS_HIGH);
    if (Enable) {
        MemUpdate8(Io, enableByte, 0xFF, PM_PME_ENABLE_HIGH);
    } else if ((Io->MemRead16(Io, Cfg(Bus, Device, Function, c + PM_CONTROL_STATUS)) & PM_PME_ENABLE) != 0) {
        MemUpdate8(Io, enableByte, UINT8(~PM_PME_ENABLE_HIGH), 0x00);
    }
}

// Handles one present-or-not function; returns the bus to descend to, or 0.
UINT8 HandleFunction(const BOARD_IO* Io, UINT8 Bus, UINT8 Device, UINT8 Function, bool Enable)
{
    if (!Present(Io, Bus, Device, Function)) {
        return 0;
    }
    bool bridge = (Io->MemRead32(Io, Cfg(Bus, Device, Function, PCI_CLASS)) & 0xFFFF0000) == PCI_CLASS_BRIDGE_P2P &&
                  (Io->MemRead8(Io, Cfg(Bus, Device, Function, PCI_HEADER_TYPE)) & 0x7F) == PCI_HEADER_LAYOUT_BRIDGE;
    if (!bridge) {
        SetFunctionPme(Io, Bus, Device, Function, Enable);
        return 0;
    }
    // A bridge's own PME registers are left alone; only what lies behind it.
    if (BridgeSecondaryPoweredOff(Io, Bus, Device, Function)) {
        return 0;
    }
    return Io->MemRead8(Io, Cfg(Bus, Device, Function, PCI_SECONDARY_BUS));
}

// After function f: the next function of a multi-function device, or
// PCI_FUNCTIONS when the device is done.
UINT8 NextFunction(const BOARD_IO* Io, UINT8 Bus, UINT8 Device, UINT8 Function)
{
    if (!Present(Io, Bus, Device, 0) ||
        (Io->MemRead8(Io, Cfg(Bus, Device, 0, PCI_HEADER_TYPE)) & PCI_HEADER_MULTI_FUNCTION) == 0) {
        return PCI_FUNCTIONS;
    }
    for (UINT8 f = UINT8(Function + 1); f < PCI_FUNCTIONS; ++f) {
        if (Present(Io, Bus, Device, f)) {
            return f;
        }
    }
    return PCI_FUNCTIONS;
}

// Where the walk of one bus stands.
enum class WalkStep : UINT8 { StartDevice, HandleFunction, AfterFunction };
struct WalkFrame {
    UINT8 Bus;
    UINT8 Device; // PCI_DEVICES once the bus is done
    UINT8 Function;
    WalkStep Step;
};

} // namespace

bool FindPmCapability(const BOARD_IO* Io, UINT8 Bus, UINT8 Device, UINT8 Function, UINT8* Offset)
{
    // The function's own status register says whether it has a list; a
    // multi-function device's functions need not agree on that.
    UINT8 status = Io->MemRead8(Io, Cfg(Bus, Device, Function, PCI_STATUS_LOW));
    if (status == 0xFF || (status & PCI_STATUS_CAPABILITY_LIST) == 0) {
        return false;
    }
    // The low two bits of every capability pointer are reserved and masked.
    UINT8 p = UINT8(Io->MemRead8(Io, Cfg(Bus, Device, Function, PCI_CAPABILITY_POINTER)) & 0xFC);
    for (UINT32 visited = 0; p != 0 && visited < PCI_MAX_CAPABILITIES; ++visited) {
        UINT16 entry = Io->MemRead16(Io, Cfg(Bus, Device, Function, p));
        if (UINT8(entry) == PCI_CAPABILITY_ID_PM) {
            if (p < PCI_FIRST_CAPABILITY) {
                return false; // inside the standard header: not a real capability
            }
            *Offset = p;
            return true;
        }
        p = UINT8((entry >> 8) & 0xFC);
    }
    return false;
}

void PcieWakeWalk(const BOARD_IO* Io, UINT8 Bus, bool Enable)
{
    UINT8 visited[256 / 8] = {};
    auto seen = [&visited](UINT8 bus) { return (visited[bus / 8] & (1u << (bus % 8))) != 0; };
    auto mark = [&visited](UINT8 bus) { visited[bus / 8] = UINT8(visited[bus / 8] | (1u << (bus % 8))); };

    // One frame per bus being walked; each bus enters at most once, so 256
    // frames always suffice.
    WalkFrame frames[256];
    UINTN depth = 0;
    mark(Bus);
    frames[depth++] = {Bus, 0, 0, WalkStep::StartDevice};

    while (depth > 0) {
        WalkFrame& frame = frames[depth - 1];
        switch (frame.Step) {
        case WalkStep::StartDevice:
            if (frame.Device >= PCI_DEVICES) {
                --depth; // the bus is done; its parent resumes after its bridge
                break;
            }
            if (!Present(Io, frame.Bus, frame.Device, 0)) {
                ++frame.Device;
                break;
            }
            frame.Function = 0;
            frame.Step = WalkStep::HandleFunction;
            break;
        case WalkStep::HandleFunction: {
            frame.Step = WalkStep::AfterFunction;
            UINT8 secondary = HandleFunction(Io, frame.Bus, frame.Device, frame.Function, Enable);
            if (secondary != 0 && !seen(secondary) && depth < 256) {
                mark(secondary);
                frames[depth++] = {secondary, 0, 0, WalkStep::StartDevice};
            }
            break;
        }
        case WalkStep::AfterFunction: {
            UINT8 next = NextFunction(Io, frame.Bus, frame.Device, frame.Function);
            if (next >= PCI_FUNCTIONS) {
                ++frame.Device;
                frame.Step = WalkStep::StartDevice;
            } else {
                frame.Function = next;
                frame.Step = WalkStep::HandleFunction;
            }
            break;
        }
        }
    }
}

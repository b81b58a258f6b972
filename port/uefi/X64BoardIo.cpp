#include "port/uefi/X64BoardIo.h"

namespace {

UINT8 EFIAPI PortRead8(const BOARD_IO*, UINT16 Port)
{
    UINT8 value;
    __asm__ __volatile__("inb %1, %0" : "=a"(value) : "Nd"(Port));
    return value;
}

UINT16 EFIAPI PortRead16(const BOARD_IO*, UINT16 Port)
{
    UINT16 value;
    __asm__ __volatile__("inw %1, %0" : "=a"(value) : "Nd"(Port));
    return value;
}

UINT32 EFIAPI PortRead32(const BOARD_IO*, UINT16 Port)
{
    UINT32 value;
    __asm__ __volatile__("inl %1, %0" : "=a"(value) : "Nd"(Port));
    return value;
}

VOID EFIAPI PortWrite8(const BOARD_IO*, UINT16 Port, UINT8 Value)
{
    __asm__ __volatile__("outb %0, %1" : : "a"(Value), "Nd"(Port));
}

VOID EFIAPI PortWrite16(const BOARD_IO*, UINT16 Port, UINT16 Value)
{
    __asm__ __volatile__("outw %0, %1" : : "a"(Value), "Nd"(Port));
}

VOID EFIAPI PortWrite32(const BOARD_IO*, UINT16 Port, UINT32 Value)
{
    __asm__ __volatile__("outl %0, %1" : : "a"(Value), "Nd"(Port));
}

// One access of exactly that width: volatile keeps the compiler from
// splitting, merging, repeating or dropping it.
template <typename T>
T Load(UINTN Address)
{
    return *reinterpret_cast<volatile const T*>(Address);
}

template <typename T>
void Store(UINTN Address, T Value)
{
    *reinterpret_cast<volatile T*>(Address) = Value;
}

UINT8 EFIAPI MemRead8(const BOARD_IO*, UINTN Address) { return Load<UINT8>(Address); }
UINT16 EFIAPI MemRead16(const BOARD_IO*, UINTN Address) { return Load<UINT16>(Address); }
UINT32 EFIAPI MemRead32(const BOARD_IO*, UINTN Address) { return Load<UINT32>(Address); }
VOID EFIAPI MemWrite8(const BOARD_IO*, UINTN Address, UINT8 Value) { Store(Address, Value); }
VOID EFIAPI MemWrite16(const BOARD_IO*, UINTN Address, UINT16 Value) { Store(Address, Value); }
VOID EFIAPI MemWrite32(const BOARD_IO*, UINTN Address, UINT32 Value) { Store(Address, Value); }

VOID EFIAPI CpuPause(const BOARD_IO*) { __asm__ __volatile__("pause" ::: "memory"); }

// The interrupt flag is bit 9 of RFLAGS.
BOOLEAN EFIAPI SaveAndDisableInterrupts(const BOARD_IO*)
{
    UINT64 flags;
    __asm__ __volatile__("pushfq\n\tpopq %0\n\tcli" : "=r"(flags) : : "memory");
    return (flags & 0x200) != 0 ? TRUE : FALSE;
}

VOID EFIAPI SetInterruptState(const BOARD_IO*, BOOLEAN Enabled)
{
    if (Enabled) {
        __asm__ __volatile__("sti" ::: "memory");
    } else {
        __asm__ __volatile__("cli" ::: "memory");
    }
}

} // namespace

const BOARD_IO X64BoardIo = {
    PortRead8,  PortRead16,  PortRead32,  PortWrite8, PortWrite16,
    PortWrite32, MemRead8,   MemRead16,   MemRead32,  MemWrite8,
    MemWrite16, MemWrite32,  CpuPause,    SaveAndDisableInterrupts, SetInterruptState,
};

#include "sleepprep/GpioPad.h"

#include "sleepprep/Sideband.h"

namespace {

constexpr UINT32 PAD_BYTES = 0x10; // four words per pad, the fourth unused here

UINT32 PadBit(GpioPad Pad) { return 1u << (Pad.Pad % 32); }
UINT32 PadIndex(GpioPad Pad) { return Pad.Pad / 32u; }

bool PadExists(GpioPad Pad) { return GpioGroup(Pad.Group).PadCount > Pad.Pad; }

UINT32 Bits(UINT32 Value, unsigned High, unsigned Low) { return (Value >> Low) & ((1u << (High - Low + 1)) - 1); }
bool AnyBits(UINT32 Value, unsigned High, unsigned Low) { return Bits(Value, High, Low) != 0; }

UINT32 EncodeReset(UINT32 Dw0Reset)
{
    static constexpr UINT8 Codes[4] = {7, 3, 5, 1};
    return Codes[Dw0Reset & 3];
}

bool DecodeReset(UINT32 Field, UINT32* Dw0Reset)
{
    switch (Field) {
    case 7: *Dw0Reset = 0; return true;
    case 3: *Dw0Reset = 1; return true;
    case 5: *Dw0Reset = 2; return true;
    case 1:
    case 9: *Dw0Reset = 3; return true;
    default: return false;
    }
}

// The pad's bit of a lock register, read; false when it cannot be read.
bool PadLocked(const BOARD_IO* Io, GpioPad Pad, UINT8 Kind)
{
    UINT32 value = 0;
    return !EFI_ERROR(ReadGroupRegister(Io, Kind, Pad.Group, PadIndex(Pad), &value)) && (value & PadBit(Pad)) != 0;
}

} // namespace

UINTN PadConfigAddress(GpioPad Pad, UINT32 Word)
{
    const GpioGroupEntry& entry = GpioGroup(Pad.Group);
    return PcrAddress(UINT8(entry.PortId), entry.PadCfgBase + PAD_BYTES * Pad.Pad + 4 * Word);
}

EFI_STATUS GetPadOwnership(const BOARD_IO* Io, GpioPad Pad, UINT8* Owner)
{
    const GpioGroupEntry& entry = GpioGroup(Pad.Group);
    if (!PadExists(Pad)) {
        return EFI_INVALID_PARAMETER;
    }
    if (entry.OwnerReg == GPIO_NO_REGISTER) {
        *Owner = 0;
        return EFI_UNSUPPORTED;
    }
    // Four bits per pad, eight pads per register; the owner in the pad's
    // low two bits. Pad 3 of register 0 is bits 13:12.
    UINT32 value = Io->MemRead32(Io, PcrAddress(UINT8(entry.PortId), entry.OwnerReg + 4u * (Pad.Pad / 8u)));
    *Owner = UINT8((value >> (4 * (Pad.Pad % 8))) & 0x3);
    return EFI_SUCCESS;
}

bool IsPadHostOwned(const BOARD_IO* Io, GpioPad Pad)
{
    UINT8 owner = 0xFF;
    return !EFI_ERROR(GetPadOwnership(Io, Pad, &owner)) && owner == 0;
}

EFI_STATUS GetPadConfig(const BOARD_IO* Io, GpioPad Pad, PadConfig* Config)
{
    if (!PadExists(Pad) || !IsPadHostOwned(Io, Pad)) {
        return EFI_UNSUPPORTED;
    }
    UINT32 dw0 = Io->MemRead32(Io, PadConfigAddress(Pad, 0));
    UINT32 dw1 = Io->MemRead32(Io, PadConfigAddress(Pad, 1));
    (void)Io->MemRead32(Io, PadConfigAddress(Pad, 2));

    bool receiveEnabled = (dw0 & (1u << 9)) == 0;
    UINT32 w0 = 0;
    w0 |= 1u | (Bits(dw0, 12, 10) << 1);                             // mode
    w0 |= (1u << 7) | (Bits(dw0, 8, 8) << 8) | (Bits(dw0, 9, 9) << 9); // direction
    if (receiveEnabled) {
        w0 |= (1u << 10) | (Bits(dw0, 23, 23) << 11);                 // inversion
    }
    w0 |= (1u << 13) | (Bits(dw0, 0, 0) << 14);                      // output state
    w0 |= (1u << 15) | (Bits(dw0, 20, 17) << 16);                    // routing
    w0 |= (1u << 20) | (Bits(dw0, 26, 25) << 21);                    // trigger
    w0 |= EncodeReset(Bits(dw0, 31, 30)) << 24;
    UINT32 w1 = 0;
    w1 |= 1u | (Bits(dw1, 13, 10) << 1);                             // termination
    w1 |= (1u << 13) | (Bits(dw0, 28, 28) << 14);                    // raw-input override

    UINT32 value = 0;
    EFI_STATUS status = ReadGroupRegister(Io, GroupHostOwn, Pad.Group, PadIndex(Pad), &value);
    if (EFI_ERROR(status)) {
        return status;
    }
    w0 |= (1u << 5) | ((value & PadBit(Pad)) != 0 ? (1u << 6) : 0);
    status = ReadGroupRegister(Io, GroupCfgLock, Pad.Group, PadIndex(Pad), &value);
    if (EFI_ERROR(status)) {
        return status;
    }
    w1 |= (1u << 9) | ((value & PadBit(Pad)) == 0 ? (1u << 10) : 0);
    status = ReadGroupRegister(Io, GroupTxLock, Pad.Group, PadIndex(Pad), &value);
    if (EFI_ERROR(status)) {
        return status;
    }
    w1 |= (1u << 11) | ((value & PadBit(Pad)) == 0 ? (1u << 12) : 0);
    Config->Word0 = w0;
    Config->Word1 = w1;
    return EFI_SUCCESS;
}

EFI_STATUS WritePadConfigWord(const BOARD_IO* Io, GpioPad Pad, UINT32 Word, UINT32 AndMask, UINT32 OrMask)
{
    if (!PadExists(Pad)) {
        return EFI_INVALID_PARAMETER; // its words would be another pad's
    }
    UINT32 changing = ~AndMask | OrMask;
    // The configuration lock covers every field but the output state, which
    // has a lock of its own. An unlock that fails leaves the word locked, so
    // writing it would change nothing: report the failure instead.
    bool cfgUnlocked = false;
    bool txUnlocked = false;
    EFI_STATUS status = EFI_SUCCESS;
    if ((changing & ~1u) != 0 && PadLocked(Io, Pad, GroupCfgLock)) {
        status = WriteLockRegister(Io, GroupCfgLock, Pad.Group, PadIndex(Pad), ~PadBit(Pad), 0);
        cfgUnlocked = !EFI_ERROR(status);
    }
    if (!EFI_ERROR(status) && (changing & 1u) != 0 && PadLocked(Io, Pad, GroupTxLock)) {
        status = WriteLockRegister(Io, GroupTxLock, Pad.Group, PadIndex(Pad), ~PadBit(Pad), 0);
        txUnlocked = !EFI_ERROR(status);
    }
    if (!EFI_ERROR(status)) {
        UINTN address = PadConfigAddress(Pad, Word);
        Io->MemWrite32(Io, address, (Io->MemRead32(Io, address) & AndMask) | OrMask);
    }
    if (cfgUnlocked) {
        (void)WriteLockRegister(Io, GroupCfgLock, Pad.Group, PadIndex(Pad), 0xFFFFFFFF, PadBit(Pad));
    }
    if (txUnlocked) {
        (void)WriteLockRegister(Io, GroupTxLock, Pad.Group, PadIndex(Pad), 0xFFFFFFFF, PadBit(Pad));
    }
    return status;
}

EFI_STATUS SetPadConfig(const BOARD_IO* Io, GpioPad Pad, const PadConfig& Config, BOOLEAN* PadWritten)
{
    if (PadWritten != nullptr) {
        *PadWritten = FALSE;
    }
    if (!PadExists(Pad) || !IsPadHostOwned(Io, Pad)) {
        return EFI_UNSUPPORTED;
    }
    UINT32 w0 = Config.Word0;
    UINT32 w1 = Config.Word1;
    // SCI routing is only accepted together with a configuration lock given
    // as unlocked.
    if ((w0 & (1u << 15)) != 0 && (w0 & (1u << 18)) != 0 && (w1 & 0x600) != 0x600) {
        return EFI_INVALID_PARAMETER;
    }

    UINT32 dw0Mask = 0, dw0Value = 0, dw1Mask = 0, dw1Value = 0;
    UINT32 reset = Bits(w0, 31, 24);
    if (reset != 0) {
        UINT32 dw0Reset = 0;
        if (!DecodeReset(reset, &dw0Reset)) {
            return EFI_INVALID_PARAMETER;
        }
        dw0Mask |= 3u << 30;
        dw0Value |= dw0Reset << 30;
    }
    if (AnyBits(w0, 22, 20)) {
        dw0Mask |= 3u << 25;
        dw0Value |= Bits(w0, 22, 21) << 25;
    }
    if (AnyBits(w0, 19, 15)) {
        dw0Mask |= 0xFu << 17;
        dw0Value |= Bits(w0, 19, 16) << 17;
    }
    if (AnyBits(w0, 9, 7)) {
        dw0Mask |= 3u << 8;
        dw0Value |= Bits(w0, 9, 8) << 8;
    }
    if (AnyBits(w0, 11, 10)) {
        dw0Mask |= 1u << 23;
        dw0Value |= Bits(w0, 11, 11) << 23;
    }
    if (AnyBits(w0, 14, 13)) {
        dw0Mask |= 1u;
        dw0Value |= Bits(w0, 14, 14);
    }
    if (AnyBits(w1, 14, 13)) {
        dw0Mask |= 1u << 28;
        dw0Value |= Bits(w1, 14, 14) << 28;
    }
    if (AnyBits(w0, 3, 0)) {
        dw0Mask |= 7u << 10;
        dw0Value |= Bits(w0, 3, 1) << 10;
    }
    if (AnyBits(w1, 4, 0)) {
        dw1Mask |= 0xFu << 10;
        dw1Value |= Bits(w1, 4, 1) << 10;
    }

    EFI_STATUS status = WritePadConfigWord(Io, Pad, 0, ~dw0Mask, dw0Value);
    if (EFI_ERROR(status)) {
        return status;
    }
    if (PadWritten != nullptr) {
        *PadWritten = TRUE;
    }
    status = WritePadConfigWord(Io, Pad, 1, ~dw1Mask, dw1Value);
    if (EFI_ERROR(status)) {
        return status;
    }
    status = WritePadConfigWord(Io, Pad, 2, 0xFFFFFFFF, 0);
    if (EFI_ERROR(status)) {
        return status;
    }

    UINT32 bit = PadBit(Pad);
    UINT32 k = PadIndex(Pad);
    auto flag = [&](UINT32 word, unsigned n) { return (word & (1u << n)) != 0 ? bit : 0u; };
    // Host ownership: SMI routing makes the pad host-software owned whatever
    // the owner field says.
    if ((w0 & (1u << 15)) != 0 && (w0 & (1u << 17)) != 0) {
        (void)WriteGroupRegister(Io, GroupHostOwn, Pad.Group, k, ~bit, bit);
    } else {
        (void)WriteGroupRegister(Io, GroupHostOwn, Pad.Group, k, ~flag(w0, 5), flag(w0, 6));
    }
    (void)WriteGroupRegister(Io, GroupGpeEnable, Pad.Group, k, ~flag(w0, 15), flag(w0, 18));
    if (WriteGroupRegister(Io, GroupNmiEnable, Pad.Group, k, ~flag(w0, 15), flag(w0, 16)) == EFI_UNSUPPORTED &&
        (w0 & (1u << 16)) != 0) {
        return EFI_UNSUPPORTED;
    }
    if (WriteGroupRegister(Io, GroupSmiEnable, Pad.Group, k, ~flag(w0, 15), flag(w0, 17)) == EFI_UNSUPPORTED &&
        (w0 & (1u << 17)) != 0) {
        return EFI_UNSUPPORTED;
    }
    return EFI_SUCCESS;
}

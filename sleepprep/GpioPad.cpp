#include "sleepprep/GpioPad.h"

#include "sleepprep/Sideband.h"

namespace {

UINT32 PadBit(GpioPad Pad) { return 1u << (Pad.Pad % 32); }
UINT32 PadIndex(GpioPad Pad) { return Pad.Pad / 32u; }

bool PadExists(GpioPad Pad) { return GpioGroup(Pad.Group).PadCount > Pad.Pad; }

// High and Low are inclusive, and the field must be narrower than 32 bits, as a shift by 32 is
// undefined. Bits(0x1400, 12, 10) is 5.
UINT32 Bits(UINT32 Value, unsigned High, unsigned Low) { return (Value >> Low) & ((1u << (High - Low + 1)) - 1); }
bool AnyBits(UINT32 Value, unsigned High, unsigned Low) { return Bits(Value, High, Low) != 0; }

// A PadConfig field copied to and from the pad's registers: its apply bit in
// a PadConfig word, the value bits just above it, and as many bits at a shift
// in DW0 or DW1. SetPadConfig writes the field when any of its bits, apply bit
// included, is set. The reset field is encoded, so it is not one of these.
struct PadFieldMap {
    UINT8 ConfigWord; // 0 or 1
    UINT8 ApplyBit;
    UINT8 Width;
    UINT8 PadWord;    // PAD_DW0 or PAD_DW1
    UINT8 PadShift;
    bool ReceiveOnly; // GetPadConfig reads it only while receive is enabled
};

constexpr PadFieldMap PadFields[] = {
    {0, 0, 3, PAD_DW0, PAD_DW0_MODE_SHIFT, false},          // mode
    {0, 7, 2, PAD_DW0, PAD_DW0_DIRECTION_SHIFT, false},     // transmit and receive disabled
    {0, 10, 1, PAD_DW0, PAD_DW0_RX_INVERT_SHIFT, true},     // receive inverted
    {0, 13, 1, PAD_DW0, PAD_DW0_TX_STATE_SHIFT, false},     // output state
    {0, 15, 4, PAD_DW0, PAD_DW0_ROUTE_SHIFT, false},        // interrupt routing
    {0, 20, 2, PAD_DW0, PAD_DW0_TRIGGER_SHIFT, false},      // trigger
    {1, 0, 4, PAD_DW1, PAD_DW1_TERMINATION_SHIFT, false},   // termination
    {1, 13, 1, PAD_DW0, PAD_DW0_RAW_OVERRIDE_SHIFT, false}, // raw-input override
};

UINT32 FieldMask(unsigned Width, unsigned Shift) { return ((1u << Width) - 1) << Shift; }

// None of the codes is 0, because a zero reset field in PadConfig leaves the pad's reset setting
// alone.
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
    // A second code for 3; EncodeReset gives 1 for it, so a 9 that was written reads back as 1.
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
    return PcrAddress(UINT8(entry.PortId), entry.PadCfgBase + PAD_CONFIG_BYTES * Pad.Pad + 4 * Word);
}

EFI_STATUS GetPadOwnership(const BOARD_IO* Io, GpioPad Pad, UINT8* Owner)
{
    const GpioGroupEntry& entry = GpioGroup(Pad.Group);
    if (!PadExists(Pad)) {
        return EFI_INVALID_PARAMETER;
    }
    if (entry.OwnerReg == GPIO_NO_REGISTER) {
        *Owner = 0;
        // *Owner is 0 here, the same as for a host-owned pad, so the status must be checked first,
        // as IsPadHostOwned does.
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
    UINT32 dw[2];
    dw[PAD_DW0] = Io->MemRead32(Io, PadConfigAddress(Pad, PAD_DW0));
    dw[PAD_DW1] = Io->MemRead32(Io, PadConfigAddress(Pad, PAD_DW1));
    (void)Io->MemRead32(Io, PadConfigAddress(Pad, PAD_DW2));

    bool receiveEnabled = (dw[PAD_DW0] & PAD_DW0_RX_DISABLE) == 0;
    UINT32 words[2] = {EncodeReset(Bits(dw[PAD_DW0], PAD_DW0_RESET_SHIFT + 1, PAD_DW0_RESET_SHIFT))
                           << PAD_CFG0_RESET_SHIFT,
                       0};
    for (const PadFieldMap& field : PadFields) {
        if (field.ReceiveOnly && !receiveEnabled) {
            continue;
        }
        UINT32 bits = (dw[field.PadWord] >> field.PadShift) & FieldMask(field.Width, 0);
        words[field.ConfigWord] |= (1u << field.ApplyBit) | (bits << (field.ApplyBit + 1));
    }
    UINT32& w0 = words[0];
    UINT32& w1 = words[1];

    UINT32 value = 0;
    EFI_STATUS status = ReadGroupRegister(Io, GroupHostOwn, Pad.Group, PadIndex(Pad), &value);
    if (EFI_ERROR(status)) {
        return status;
    }
    w0 |= PAD_CFG0_OWNER_APPLY | ((value & PadBit(Pad)) != 0 ? PAD_CFG0_HOST_OWNED : 0);
    status = ReadGroupRegister(Io, GroupCfgLock, Pad.Group, PadIndex(Pad), &value);
    if (EFI_ERROR(status)) {
        return status;
    }
    w1 |= PAD_CFG1_CFG_LOCK_APPLY | ((value & PadBit(Pad)) == 0 ? PAD_CFG1_CFG_UNLOCKED : 0);
    status = ReadGroupRegister(Io, GroupTxLock, Pad.Group, PadIndex(Pad), &value);
    if (EFI_ERROR(status)) {
        return status;
    }
    w1 |= PAD_CFG1_TX_LOCK_APPLY | ((value & PadBit(Pad)) == 0 ? PAD_CFG1_TX_UNLOCKED : 0);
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
    const UINT32 words[2] = {Config.Word0, Config.Word1};
    UINT32 w0 = words[0];
    // SCI routing is only accepted together with a configuration lock given
    // as unlocked.
    constexpr UINT32 unlocked = PAD_CFG1_CFG_LOCK_APPLY | PAD_CFG1_CFG_UNLOCKED;
    if ((w0 & PAD_CFG0_INTERRUPT_APPLY) != 0 && (w0 & PAD_CFG0_ROUTE_SCI) != 0 && (words[1] & unlocked) != unlocked) {
        return EFI_INVALID_PARAMETER;
    }

    UINT32 mask[2] = {0, 0};
    UINT32 value[2] = {0, 0};
    UINT32 reset = Bits(w0, 31, PAD_CFG0_RESET_SHIFT);
    if (reset != 0) {
        UINT32 dw0Reset = 0;
        if (!DecodeReset(reset, &dw0Reset)) {
            return EFI_INVALID_PARAMETER;
        }
        mask[PAD_DW0] |= FieldMask(2, PAD_DW0_RESET_SHIFT);
        value[PAD_DW0] |= dw0Reset << PAD_DW0_RESET_SHIFT;
    }
    for (const PadFieldMap& field : PadFields) {
        UINT32 word = words[field.ConfigWord];
        if (AnyBits(word, field.ApplyBit + field.Width, field.ApplyBit)) {
            mask[field.PadWord] |= FieldMask(field.Width, field.PadShift);
            value[field.PadWord] |= Bits(word, field.ApplyBit + field.Width, field.ApplyBit + 1) << field.PadShift;
        }
    }

    EFI_STATUS status = WritePadConfigWord(Io, Pad, PAD_DW0, ~mask[PAD_DW0], value[PAD_DW0]);
    if (EFI_ERROR(status)) {
        return status;
    }
    if (PadWritten != nullptr) {
        *PadWritten = TRUE;
    }
    status = WritePadConfigWord(Io, Pad, PAD_DW1, ~mask[PAD_DW1], value[PAD_DW1]);
    if (EFI_ERROR(status)) {
        return status;
    }
    status = WritePadConfigWord(Io, Pad, PAD_DW2, 0xFFFFFFFF, 0);
    if (EFI_ERROR(status)) {
        return status;
    }

    UINT32 bit = PadBit(Pad);
    UINT32 k = PadIndex(Pad);
    auto flag = [&](UINT32 Bit) { return (w0 & Bit) != 0 ? bit : 0u; };
    // Host ownership: SMI routing makes the pad host-software owned whatever
    // the owner field says.
    if ((w0 & PAD_CFG0_INTERRUPT_APPLY) != 0 && (w0 & PAD_CFG0_ROUTE_SMI) != 0) {
        (void)WriteGroupRegister(Io, GroupHostOwn, Pad.Group, k, ~bit, bit);
    } else {
        (void)WriteGroupRegister(Io, GroupHostOwn, Pad.Group, k, ~flag(PAD_CFG0_OWNER_APPLY),
                                 flag(PAD_CFG0_HOST_OWNED));
    }
    UINT32 routed = flag(PAD_CFG0_INTERRUPT_APPLY);
    (void)WriteGroupRegister(Io, GroupGpeEnable, Pad.Group, k, ~routed, flag(PAD_CFG0_ROUTE_SCI));
    if (WriteGroupRegister(Io, GroupNmiEnable, Pad.Group, k, ~routed, flag(PAD_CFG0_ROUTE_NMI)) == EFI_UNSUPPORTED &&
        (w0 & PAD_CFG0_ROUTE_NMI) != 0) {
        return EFI_UNSUPPORTED;
    }
    if (WriteGroupRegister(Io, GroupSmiEnable, Pad.Group, k, ~routed, flag(PAD_CFG0_ROUTE_SMI)) == EFI_UNSUPPORTED &&
        (w0 & PAD_CFG0_ROUTE_SMI) != 0) {
        return EFI_UNSUPPORTED;
    }
    return EFI_SUCCESS;
}

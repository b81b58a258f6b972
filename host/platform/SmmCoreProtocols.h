// SMM Base2 and SMM Access2 as the simulated SMM core offers them in the boot
// protocol database: where the SMM system table is and which memory is SMRAM.
#pragma once

#include "host/platform/ProtocolBinding.h"
#include "host/platform/SmramArena.h"
#include "platform/SmmServices.h"

namespace host {

class SmmBase2 {
public:
    explicit SmmBase2(EFI_SMM_SYSTEM_TABLE2* smst);
    SmmBase2(const SmmBase2&) = delete;
    SmmBase2& operator=(const SmmBase2&) = delete;

    EFI_SMM_BASE2_PROTOCOL* Protocol() { return &binding_.Table; }

    // Drivers are loaded in SMM; a test may pretend otherwise. Outside SMM,
    // GetSmstLocation answers EFI_UNSUPPORTED as the PI core does.
    void SetInSmm(bool inSmm) { inSmm_ = inSmm; }
    bool InSmm() const { return inSmm_; }
    EFI_SMM_SYSTEM_TABLE2* Smst() const { return smst_; }

private:
    ProtocolBinding<EFI_SMM_BASE2_PROTOCOL, SmmBase2> binding_;
    EFI_SMM_SYSTEM_TABLE2* smst_;
    bool inSmm_ = true;
};

// SMRAM region states (PI, volume 4).
inline constexpr UINT64 EFI_SMRAM_OPEN = 0x00000001;
inline constexpr UINT64 EFI_SMRAM_CLOSED = 0x00000002;
inline constexpr UINT64 EFI_SMRAM_LOCKED = 0x00000004;
inline constexpr UINT64 EFI_CACHEABLE = 0x00000008;

// Reports the arena as the one SMRAM range: GetCapabilities answers a map
// size below 32 bytes with EFI_BUFFER_TOO_SMALL and the needed size, and
// otherwise writes the one descriptor.
class SmmAccess2 {
public:
    static constexpr UINT64 RegionState = EFI_SMRAM_CLOSED | EFI_SMRAM_LOCKED | EFI_CACHEABLE;

    explicit SmmAccess2(const SmramArena& smram);
    SmmAccess2(const SmmAccess2&) = delete;
    SmmAccess2& operator=(const SmmAccess2&) = delete;

    EFI_SMM_ACCESS2_PROTOCOL* Protocol() { return &binding_.Table; }
    EFI_SMRAM_DESCRIPTOR Descriptor() const;

private:
    ProtocolBinding<EFI_SMM_ACCESS2_PROTOCOL, SmmAccess2> binding_;
    const SmramArena& smram_;
};

} // namespace host

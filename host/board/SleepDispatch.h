// The SMM core's dispatchers for sleep-state entry and the power button:
// the EFI_SMM_SX_DISPATCH2 and EFI_SMM_POWER_BUTTON_DISPATCH2 protocols that
// drivers register handlers with, and the chipset side that raises the SMI
// of a transition and calls every handler registered for it, in the order
// of registration.
#pragma once

#include <cstdint>
#include <vector>

#include "host/platform/HostPlatform.h"
#include "host/platform/ProtocolBinding.h"
#include "platform/SmmSxDispatch.h"

namespace host {

class SleepDispatch {
public:
    SleepDispatch();
    SleepDispatch(const SleepDispatch&) = delete;
    SleepDispatch& operator=(const SleepDispatch&) = delete;

    // Installs either or both protocols as SMM protocols of the platform.
    void Install(HostPlatform& platform, bool sx = true, bool powerButton = true);

    EFI_SMM_SX_DISPATCH2_PROTOCOL* SxProtocol() { return &sx_.Table; }
    EFI_SMM_POWER_BUTTON_DISPATCH2_PROTOCOL* PowerButtonProtocol() { return &button_.Table; }

    // The chipset signals entry into Type: every matching Sx-entry handler
    // runs. Returns how many ran.
    unsigned EnterSleepState(EFI_SLEEP_TYPE type);
    // The power button's SMI: every power-button-entry handler runs.
    unsigned PressPowerButton();

    struct SxRegistration {
        EFI_SMM_HANDLER_ENTRY_POINT2 Handler;
        EFI_SMM_SX_REGISTER_CONTEXT Context;
        bool Active;
    };
    struct ButtonRegistration {
        EFI_SMM_HANDLER_ENTRY_POINT2 Handler;
        EFI_SMM_POWER_BUTTON_REGISTER_CONTEXT Context;
        bool Active;
    };
    const std::vector<SxRegistration>& SxRegistrations() const { return sxHandlers_; }
    const std::vector<ButtonRegistration>& ButtonRegistrations() const { return buttonHandlers_; }

    // Handler results, newest last.
    const std::vector<EFI_STATUS>& Results() const { return results_; }

private:
    static EFI_STATUS EFIAPI SxRegister(const EFI_SMM_SX_DISPATCH2_PROTOCOL* This, EFI_SMM_HANDLER_ENTRY_POINT2 Function,
                                        const EFI_SMM_SX_REGISTER_CONTEXT* Context, EFI_HANDLE* Handle);
    static EFI_STATUS EFIAPI SxUnRegister(const EFI_SMM_SX_DISPATCH2_PROTOCOL* This, EFI_HANDLE Handle);
    static EFI_STATUS EFIAPI ButtonRegister(const EFI_SMM_POWER_BUTTON_DISPATCH2_PROTOCOL* This,
                                            EFI_SMM_HANDLER_ENTRY_POINT2 Function,
                                            EFI_SMM_POWER_BUTTON_REGISTER_CONTEXT* Context, EFI_HANDLE* Handle);
    static EFI_STATUS EFIAPI ButtonUnRegister(const EFI_SMM_POWER_BUTTON_DISPATCH2_PROTOCOL* This, EFI_HANDLE Handle);

    ProtocolBinding<EFI_SMM_SX_DISPATCH2_PROTOCOL, SleepDispatch> sx_;
    ProtocolBinding<EFI_SMM_POWER_BUTTON_DISPATCH2_PROTOCOL, SleepDispatch> button_;
    std::vector<SxRegistration> sxHandlers_;
    std::vector<ButtonRegistration> buttonHandlers_;
    std::vector<EFI_STATUS> results_;
};

} // namespace host

/*
 * Keeps one list of handlers for sleep transitions and one for the power button, and runs the
 * matching entry-phase handlers when the board signals an event. Drivers fill the lists through
 * the two protocol tables, whose static functions get back to the owning object from This. A
 * registration's place in its list is its identity, so entries are switched off and not erased.
 * Both kinds of handler add their status to one shared result list.
 */
#include "host/board/SleepDispatch.h"

#include <stdexcept>

namespace host {

namespace {

// Dispatch handles are 1-based indexes into the registration lists.
EFI_HANDLE HandleFor(std::size_t index) { return reinterpret_cast<EFI_HANDLE>(index + 1); }
// Undoes HandleFor: handle 1 is index 0. A null handle wraps round to the largest size_t, so it is
// out of range for the lists as well.
std::size_t IndexOf(EFI_HANDLE handle) { return reinterpret_cast<std::size_t>(handle) - 1; }

} // namespace

SleepDispatch::SleepDispatch() : sx_{{SxRegister, SxUnRegister}, this}, button_{{ButtonRegister, ButtonUnRegister}, this} {}

void SleepDispatch::Install(HostPlatform& platform, bool sx, bool powerButton)
{
    EFI_HANDLE handle = nullptr;
    if (sx && EFI_ERROR(platform.InstallSmmProtocol(&handle, EFI_SMM_SX_DISPATCH2_PROTOCOL_GUID, SxProtocol()))) {
        throw std::runtime_error("Sx dispatch protocol not installed");
    }
    // Back to null so that the second protocol gets a handle of its own instead of joining the one
    // just made for Sx.
    handle = nullptr;
    if (powerButton &&
        EFI_ERROR(platform.InstallSmmProtocol(&handle, EFI_SMM_POWER_BUTTON_DISPATCH2_PROTOCOL_GUID, PowerButtonProtocol()))) {
        throw std::runtime_error("power-button dispatch protocol not installed");
    }
}

EFI_STATUS EFIAPI SleepDispatch::SxRegister(const EFI_SMM_SX_DISPATCH2_PROTOCOL* This, EFI_SMM_HANDLER_ENTRY_POINT2 Function,
                                            const EFI_SMM_SX_REGISTER_CONTEXT* Context, EFI_HANDLE* Handle)
{
    if (This == nullptr || Function == nullptr || Context == nullptr || Handle == nullptr) {
        return EFI_INVALID_PARAMETER;
    }
    // Bounds only: an exit-phase registration is accepted and gets a handle, though
    // EnterSleepState runs none but SxEntry ones.
    if (Context->Type >= EfiMaximumSleepType || Context->Phase >= EfiMaximumPhase) {
        return EFI_INVALID_PARAMETER;
    }
    auto& self = ProtocolBinding<EFI_SMM_SX_DISPATCH2_PROTOCOL, SleepDispatch>::From(This);
    // The context is stored by value, so the caller's structure may go away after the call.
    self.sxHandlers_.push_back({Function, *Context, true});
    *Handle = HandleFor(self.sxHandlers_.size() - 1);
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SleepDispatch::SxUnRegister(const EFI_SMM_SX_DISPATCH2_PROTOCOL* This, EFI_HANDLE Handle)
{
    auto& self = ProtocolBinding<EFI_SMM_SX_DISPATCH2_PROTOCOL, SleepDispatch>::From(This);
    std::size_t index = IndexOf(Handle);
    // The Active test makes a second unregistering of the same handle fail with
    // EFI_INVALID_PARAMETER.
    if (Handle == nullptr || index >= self.sxHandlers_.size() || !self.sxHandlers_[index].Active) {
        return EFI_INVALID_PARAMETER;
    }
    // Erasing the entry would shift the later ones down, and handles already given out would then
    // name the wrong handlers.
    self.sxHandlers_[index].Active = false;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SleepDispatch::ButtonRegister(const EFI_SMM_POWER_BUTTON_DISPATCH2_PROTOCOL* This,
                                                EFI_SMM_HANDLER_ENTRY_POINT2 Function,
                                                EFI_SMM_POWER_BUTTON_REGISTER_CONTEXT* Context, EFI_HANDLE* Handle)
{
    if (This == nullptr || Function == nullptr || Context == nullptr || Handle == nullptr ||
        Context->Phase >= EfiPowerButtonMax) {
        return EFI_INVALID_PARAMETER;
    }
    auto& self = ProtocolBinding<EFI_SMM_POWER_BUTTON_DISPATCH2_PROTOCOL, SleepDispatch>::From(This);
    self.buttonHandlers_.push_back({Function, *Context, true});
    *Handle = HandleFor(self.buttonHandlers_.size() - 1);
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SleepDispatch::ButtonUnRegister(const EFI_SMM_POWER_BUTTON_DISPATCH2_PROTOCOL* This, EFI_HANDLE Handle)
{
    auto& self = ProtocolBinding<EFI_SMM_POWER_BUTTON_DISPATCH2_PROTOCOL, SleepDispatch>::From(This);
    std::size_t index = IndexOf(Handle);
    if (Handle == nullptr || index >= self.buttonHandlers_.size() || !self.buttonHandlers_[index].Active) {
        return EFI_INVALID_PARAMETER;
    }
    self.buttonHandlers_[index].Active = false;
    return EFI_SUCCESS;
}

unsigned SleepDispatch::EnterSleepState(EFI_SLEEP_TYPE type)
{
    unsigned ran = 0;
    for (std::size_t i = 0; i < sxHandlers_.size(); ++i) {
        // A copy, because a handler may register another one while it runs, and the growing vector
        // would leave a reference dangling. The loop rereads the size, so such a newcomer is
        // reached in the same pass.
        SxRegistration r = sxHandlers_[i];
        if (r.Active && r.Context.Type == type && r.Context.Phase == SxEntry) {
            // The handler gets a scratch context; what it writes there does not alter the
            // registration.
            EFI_SMM_SX_REGISTER_CONTEXT context = r.Context;
            results_.push_back(r.Handler(HandleFor(i), &context, nullptr, nullptr));
            ++ran;
        }
    }
    return ran;
}

unsigned SleepDispatch::PressPowerButton()
{
    unsigned ran = 0;
    for (std::size_t i = 0; i < buttonHandlers_.size(); ++i) {
        // Copied for the same reason as in EnterSleepState: the list may grow during the call.
        ButtonRegistration r = buttonHandlers_[i];
        if (r.Active && r.Context.Phase == EfiPowerButtonEntry) {
            EFI_SMM_POWER_BUTTON_REGISTER_CONTEXT context = r.Context;
            results_.push_back(r.Handler(HandleFor(i), &context, nullptr, nullptr));
            ++ran;
        }
    }
    return ran;
}

} // namespace host

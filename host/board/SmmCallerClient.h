// A caller inside SMM: another SMM driver reaching the variable services
// through the trusted SMM variable protocol instead of the variable SMI. The
// check registry treats it as a caller from inside even after SMM is locked.
#pragma once

#include "host/platform/HostPlatform.h"
#include "host/smm/VariableSmiClient.h"
#include "varstore/startup/StartupPhases.h"

namespace host {

class SmmCallerClient : public VariableSmiClient {
public:
    // Locates the protocol in the platform's SMM protocol database; throws
    // std::runtime_error when the driver has not installed it.
    explicit SmmCallerClient(HostPlatform& platform);

    SmiVariableReply GetVariable(std::u16string_view name, const EFI_GUID& guid, uint64_t dataRoom) override;
    SmiNextNameReply GetNextVariableName(std::u16string_view previous, const EFI_GUID& guid,
                                         uint64_t nameRoom = 0) override;
    EFI_STATUS SetVariable(std::u16string_view name, const EFI_GUID& guid, uint32_t attributes,
                           std::span<const uint8_t> data) override;
    SmiQueryReply QueryVariableInfo(uint32_t attributes) override;

private:
    const TRUSTED_SMM_VARIABLE_PROTOCOL* protocol_ = nullptr;
};

} // namespace host

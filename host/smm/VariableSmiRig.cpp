#include "host/smm/VariableSmiRig.h"

#include <stdexcept>

#include "host/smm/BufferValidationService.h"
#include "varstore/policy/CheckRegistry.h"
#include "varstore/smi/VariableSmiHandler.h"
#include "varstore/smi/WritePolicy.h"

namespace host {

namespace {
void Require(EFI_STATUS status, const char* what)
{
    if (EFI_ERROR(status)) {
        throw std::runtime_error(what);
    }
}
} // namespace

VariableSmiRig::VariableSmiRig(HostPlatform& platform, std::vector<uint8_t> mainImage, bool withBufferValidation)
    : platform_(platform)
{
    platform_.Activate();
    StoreSessionOptions options;
    options.Backing = MainBacking::Memory;
    session_ = std::make_unique<StoreSession>(std::move(mainImage), std::move(options));

    PlatformContext& context = Module().Platform;
    context.Smst = platform_.Smst();
    context.InSmm = TRUE;
    smram_ = platform_.Access2().Descriptor();
    context.SmramRanges = &smram_;
    context.SmramRangeCount = 1;

    // The service is the platform's: installed once, located by every instance.
    VOID* validation = nullptr;
    if (withBufferValidation) {
        if (EFI_ERROR(context.Smst->SmmLocateProtocol(&BUFFER_VALIDATION_PROTOCOL_GUID, nullptr, &validation)) &&
            InstallBufferValidationService(platform_) == nullptr) {
            throw std::runtime_error("buffer-validation service not installed");
        }
        Require(context.Smst->SmmLocateProtocol(&BUFFER_VALIDATION_PROTOCOL_GUID, nullptr, &validation),
                "buffer-validation service not found");
    }
    Module().Smi.BufferValidation = static_cast<const BUFFER_VALIDATION_PROTOCOL*>(validation);

    // Start-up order: the policy service registers its check first, then the
    // registry adds its own end-of-boot guard.
    VarStoreModule& module = Module();
    Require(InitWritePolicyService(module.Policy, module.Smi, &module.Platform), "write-policy service");
    Require(InitCheckRegistry(module.Policy, &module.Platform), "check registry");
    // The handler serves whichever instance is running; one registration per
    // board is enough.
    if (platform_.Smi().HandlerCount(NVRAM_MAILBOX_GUID) == 0) {
        Require(InstallVariableSmiHandler(module.Smi, &module.Platform), "variable SMI handler");
    }
}

VariableSmiRig::~VariableSmiRig()
{
    VarStoreModule& module = Module();
    FreeCheckRegistry(module.Policy, &module.Platform);
    FreeWritePolicyService(module.Smi, &module.Platform);
}

} // namespace host

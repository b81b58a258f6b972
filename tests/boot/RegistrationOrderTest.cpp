// The order in which start-up publishes the driver's SMM protocols: the
// trusted variable protocol, image update, variable check and write policy
// from late initialisation, and the variable protocol at the very end, when
// the services are taken over.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>
#include <unistd.h>

#include "host/board/Board.h"
#include "platform/Guids.h"
#include "varstore/policy/CheckRegistry.h"
#include "varstore/smi/WritePolicy.h"
#include "varstore/startup/ImageUpdate.h"
#include "varstore/startup/StartupPhases.h"

namespace {

// Records the order in which protocols appear while the driver starts and compares it with a fixed
// list. The test registers one Noted instantiation per protocol before StartDriver, each
// installation appends a label here, and the list is checked once the board is gone. It is global
// because a notify function is a plain function pointer without a context argument.
std::vector<std::string> gInstalled;

// The GUID is a template argument, so each protocol gets its own function and the label does not
// depend on the call's arguments, which are ignored.
template <const EFI_GUID& Guid>
EFI_STATUS EFIAPI Noted(const EFI_GUID*, VOID*, EFI_HANDLE)
{
    if (CompareGuid(&Guid, &TRUSTED_SMM_VARIABLE_PROTOCOL_GUID)) gInstalled.push_back("trusted variable");
    if (CompareGuid(&Guid, &NVRAM_IMAGE_UPDATE_PROTOCOL_GUID)) gInstalled.push_back("image update");
    if (CompareGuid(&Guid, &VARIABLE_CHECK_PROTOCOL_GUID)) gInstalled.push_back("variable check");
    if (CompareGuid(&Guid, &WRITE_POLICY_PROTOCOL_GUID)) gInstalled.push_back("write policy");
    if (CompareGuid(&Guid, &NVRAM_MAILBOX_GUID)) gInstalled.push_back("variable protocol");
    return EFI_SUCCESS;
}

TEST(RegistrationOrder, ProtocolsArePublishedInStartUpOrder)
{
    // The process ID keeps test processes running at the same time from sharing one flash file.
    std::filesystem::path flash = std::filesystem::temp_directory_path() /
                                   ("registration-order-" + std::to_string(::getpid()) + ".bin");
    std::filesystem::remove(flash);
    // The list lives as long as the process, so a repeated run would otherwise start with the old
    // labels.
    gInstalled.clear();
    {
        host::Board board(flash);
        EFI_SMM_SYSTEM_TABLE2* smst = board.Platform().Smst();
        VOID* registration = nullptr;
        smst->SmmRegisterProtocolNotify(&TRUSTED_SMM_VARIABLE_PROTOCOL_GUID, Noted<TRUSTED_SMM_VARIABLE_PROTOCOL_GUID>,
                                        &registration);
        smst->SmmRegisterProtocolNotify(&NVRAM_IMAGE_UPDATE_PROTOCOL_GUID, Noted<NVRAM_IMAGE_UPDATE_PROTOCOL_GUID>,
                                        &registration);
        smst->SmmRegisterProtocolNotify(&VARIABLE_CHECK_PROTOCOL_GUID, Noted<VARIABLE_CHECK_PROTOCOL_GUID>,
                                        &registration);
        smst->SmmRegisterProtocolNotify(&WRITE_POLICY_PROTOCOL_GUID, Noted<WRITE_POLICY_PROTOCOL_GUID>, &registration);
        smst->SmmRegisterProtocolNotify(&NVRAM_MAILBOX_GUID, Noted<NVRAM_MAILBOX_GUID>, &registration);
        ASSERT_EQ(board.StartDriver(), EFI_SUCCESS);
        board.PowerOff();
    }
    std::filesystem::remove(flash);
    const std::vector<std::string> expected = {"trusted variable", "image update", "variable check", "write policy",
                                               "variable protocol"};
    // Comparing whole lists also catches a protocol that is published twice or not at all.
    EXPECT_EQ(gInstalled, expected);
}

} // namespace

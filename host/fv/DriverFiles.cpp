#include "host/fv/DriverFiles.h"

#include "platform/Guids.h"
#include "platform/SmmSxDispatch.h"

namespace host::fv {

namespace {

FirmwareFile SmmDriverFile(const EFI_GUID& name, std::u16string_view uiName, std::vector<std::uint8_t> pe32,
                           std::vector<EFI_GUID> dxeDepex, std::vector<EFI_GUID> smmDepex)
{
    FirmwareFile file;
    file.Name = name;
    file.Type = kFileTypeSmm;
    file.Sections.push_back({kSectionDxeDepex, DependencyExpression(dxeDepex)});
    file.Sections.push_back({kSectionSmmDepex, DependencyExpression(smmDepex)});
    file.Sections.push_back({kSectionPe32, std::move(pe32)});
    file.Sections.push_back({kSectionUserInterface, UserInterfaceName(uiName)});
    return file;
}

} // namespace

FirmwareFile VarStoreSmmFile(std::vector<std::uint8_t> pe32)
{
    return SmmDriverFile(kVarStoreSmmFileGuid, u"VarStoreSmm", std::move(pe32),
                         {EFI_SMM_BASE2_PROTOCOL_GUID, EFI_SMM_ACCESS2_PROTOCOL_GUID}, {FLASH_ACCESS_PROTOCOL_GUID});
}

FirmwareFile SleepPrepSmmFile(std::vector<std::uint8_t> pe32)
{
    return SmmDriverFile(kSleepPrepSmmFileGuid, u"SleepPrepSmm", std::move(pe32), {EFI_SMM_BASE2_PROTOCOL_GUID},
                         {EFI_SMM_SX_DISPATCH2_PROTOCOL_GUID, EFI_SMM_POWER_BUTTON_DISPATCH2_PROTOCOL_GUID,
                          NVRAM_MAILBOX_GUID});
}

} // namespace host::fv

#include "host/board/ReferenceBoard.h"

#include <algorithm>
#include <string>

#include "host/board/BoardDescription.h"
#include "host/flash/FlashLayout.h"
#include "host/flash/StoreCopyFormat.h"
#include "host/image/StoreImageBuilder.h"
#include "platform/Guids.h"
#include "varstore/auth/SecureBootState.h"

namespace host {

using namespace reference_board;

namespace {

// Non-volatile, boot-service and runtime access: what setup variables and
// the writable globals carry.
constexpr uint32_t kNvBsRt = 0x07;
// Attribute bits combine as 0x01 non-volatile, 0x02 boot-service access and 0x04 runtime access.
constexpr uint32_t kBsRt = 0x06;
constexpr uint32_t kNvBs = 0x03;
constexpr uint32_t kBs = 0x02;

Bytes AsciiZ(const std::string& text)
{
    Bytes out(text.begin(), text.end());
    out.push_back(0);
    return out;
}

// Low byte first, as UEFI variables store integers.
Bytes U16(uint16_t value) { return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)}; }

} // namespace

std::vector<uint8_t> ReferenceSetupDefaults() { return ReferenceBoardDescription().SetupData(); }

std::vector<uint8_t> ReferencePchSetupDefaults()
{
    // Nothing on this board reads PchSetup byte by byte; the chipset
    // settings ship at their all-zero defaults.
    return Bytes(kPchSetupSize, 0);
}

std::vector<uint8_t> ReferenceSetupLedDefaults() { return ReferenceBoardDescription().SetupLedDataBytes(); }

std::vector<uint8_t> ReferenceDefaultsStore(bool manufacturing, const ShippedSetup& setup)
{
    StoreImageBuilder store(kDefaultsStoreSize);
    store.AddVariable({.Name = u"Setup", .Guid = SETUP_VARIABLE_GUID, .Data = setup.Setup,
                       .Attributes = kNvBsRt});
    store.AddVariable({.Name = u"PchSetup", .Guid = kPchSetupVariableGuid, .Data = ReferencePchSetupDefaults(),
                       .Attributes = kNvBsRt});
    store.AddVariable({.Name = u"SetupLedData", .Guid = SETUP_VARIABLE_GUID, .Data = setup.SetupLedData,
                       .Attributes = kNvBsRt});
    // RFC 4646 language tags, as PlatformLangCodes holds them.
    store.AddVariable({.Name = u"PlatformLangCodes", .Guid = EFI_GLOBAL_VARIABLE, .Data = AsciiZ("en-US;fr-FR"),
                       .Attributes = kBsRt});
    store.AddVariable({.Name = u"PlatformLang", .Guid = EFI_GLOBAL_VARIABLE, .Data = AsciiZ("en-US"),
                       .Attributes = kNvBsRt});
    store.AddVariable({.Name = u"Timeout", .Guid = EFI_GLOBAL_VARIABLE,
                       .Data = U16(manufacturing ? kMfgBootTimeout : kStdBootTimeout), .Attributes = kNvBsRt});
    // Secure Boot ships in Setup mode, with no keys and the setup options
    // at their documented start values.
    store.AddVariable({.Name = u"SecureBootSetup", .Guid = SECURE_BOOT_SETUP_GUID,
                       .Data = Bytes(kSecureBootSetupDefaults, kSecureBootSetupDefaults + sizeof(kSecureBootSetupDefaults)),
                       .Attributes = kBs});
    store.AddVariable({.Name = u"DeploymentModeNv", .Guid = DEPLOYMENT_MODE_GUID, .Data = {kFactorySecureBootMode},
                       .Attributes = kNvBsRt});
    return store.Take();
}

namespace {

void AddDefaultsVariables(StoreImageBuilder& store, const ShippedSetup& setup = {})
{
    store.AddVariable({.Name = u"StdDefaults", .Guid = NVRAM_DEFAULTS_GUID, .Data = ReferenceDefaultsStore(false, setup),
                       .Attributes = kNvBs});
    store.AddVariable({.Name = u"MfgDefaults", .Guid = NVRAM_DEFAULTS_GUID, .Data = ReferenceDefaultsStore(true, setup),
                       .Attributes = kNvBs});
}

} // namespace

std::vector<uint8_t> ReferenceFirmwareDefaultsImage(const ShippedSetup& setup)
{
    StoreImageBuilder image(kFirmwareDefaultsImageSize);
    AddDefaultsVariables(image, setup);
    return image.Take();
}

StoreLocation ReferenceStoreLocation(uint32_t modeFlags)
{
    // The store size is narrowed to 32 bits because the HOB field is a u32, so the main store must
    // stay below 4 GiB.
    return {.NvAddress = kMainStore.Base,
            .BackupAddress = kBackupStore.Base,
            .NvSize = static_cast<uint32_t>(kMainStore.Size),
            .ModeFlags = modeFlags};
}

std::vector<uint8_t> ReferenceMainStoreCopy(const ReferenceFlashOptions& options)
{
    // Without DefaultsInMainStore this fresh copy is returned unchanged.
    Bytes copy = FreshStoreCopy(kMainStore.Size);
    if (options.DefaultsInMainStore) {
        // Records behind the same header the factory image carries.
        FlashStoreHeader header;
        // Space for the header is reserved at the front, so the variable records start behind it
        // and the header copied in below does not overwrite them.
        StoreImageBuilder store(kMainStore.Size, header.HeaderSize());
        AddDefaultsVariables(store);
        Bytes& image = store.Image();
        // Just the header bytes are taken from the fresh copy; what follows them comes from the
        // builder. This must happen before Take, while the builder still holds the image.
        std::copy(copy.begin(), copy.begin() + static_cast<std::ptrdiff_t>(header.HeaderSize()), image.begin());
        copy = store.Take();
    }
    return copy;
}

std::unique_ptr<SpiFlash> BuildReferenceBoardFlash(const ReferenceFlashOptions& options)
{
    auto flash = std::make_unique<SpiFlash>();
    // Formatting comes first, so the copy with the defaults goes over an already formatted main
    // store. The code here does not write the defaults to the backup store.
    FormatReferenceBoardStores(*flash);
    if (options.DefaultsInMainStore) {
        flash->WriteDirect(kMainStore.Base, ReferenceMainStoreCopy(options));
    }
    return flash;
}

} // namespace host

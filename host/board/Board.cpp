#include "host/board/Board.h"

#include "host/board/StoreCopies.h"
#include "varstore/flash/FlashStore.h"

#include <stdexcept>
#include <utility>

#include "host/board/ReferenceBoard.h"
#include "host/board/SecureBootPublisher.h"
#include "host/board/SmmCallerClient.h"
#include "host/flash/FlashLayout.h"
#include "host/image/StoreImageBuilder.h"
#include "host/smm/BufferValidationService.h"
#include "platform/Guids.h"
#include "sleepprep/SleepPrepEntry.h"
#include "sleepprep/SleepPrepModule.h"
#include "varstore/VarStoreModule.h"
#include "varstore/ImageEntry.h"
#include "varstore/auth/SecureBootState.h"

namespace host {

std::unique_ptr<FirmwareVolume> InstallBoardServices(HostPlatform& platform, const ShippedSetup& setup)
{
    platform.MemorySpace().AddRegion(kFlashWindow.Base, kFlashWindow.Size);
    EFI_HANDLE handle = nullptr;
    if (InstallFlashAccessProtocol(*platform.Smst(), &handle) != EFI_SUCCESS) {
        throw std::runtime_error("board: flash-access protocol not installed");
    }
    InstallBufferValidationService(platform);
    auto volume = std::make_unique<FirmwareVolume>(platform, kFirmwareDefaultsFileGuid, ReferenceFirmwareDefaultsImage(setup));
    if (volume->Install() == nullptr) {
        throw std::runtime_error("board: defaults firmware volume not installed");
    }
    return volume;
}

Board::Board(std::filesystem::path flashFile, FlashFileOptions fileOptions, bool flushNvImage, BoardOptions options)
    : file_(std::move(flashFile), fileOptions), findings_(StoreHeaderFindings(file_.Flash())), options_(options)
{
    current_.emplace(Flash());
    if (options_.DriverImages) {
        images_ = std::make_unique<DriverImages>(*options_.DriverImages);
    }

    const BoardDescription& description = options_.Description;
    volume_ = InstallBoardServices(platform_, {description.SetupData(), description.SetupLedDataBytes()});
    sleep_ = std::make_unique<SleepBoard>(platform_, SleepBoardOptions{.Board = description});
    cmos_.AttachTo(platform_.Bus());
    if (options_.SignatureService == SignatureServiceDispatch::BeforeVariableDriver) {
        signaturesInstalled_ = signatures_.Install(platform_) == EFI_SUCCESS;
    }

    HobListBuilder hobs;
    AddStoreLocationHob(hobs, ReferenceStoreLocation());
    platform_.InstallHobList(hobs);

    // The boot-time driver serves the copy the firmware takes as current (the
    // main copy when neither is usable), as it read it from the part.
    const StoreCopies copies = InspectStoreCopies(Flash().Bytes(Flash().Base(), Flash().Size()));
    const uint64_t nvCopy = copies.Chosen == StoreCopies::Choice::Backup ? kBackupStore.Base : kMainStore.Base;
    std::span<const uint8_t> current = Flash().Bytes(nvCopy, kMainStore.Size);
    BootTimeDriverOptions driverOptions;
    driverOptions.NvImage.assign(current.begin(), current.end());
    driverOptions.NvHeaderSize = static_cast<uint32_t>(FlashStoreHeader{}.HeaderSize());
    driverOptions.FlushNvImage = flushNvImage;
    bootDriver_ = std::make_unique<BootTimeVariableDriver>(platform_, std::move(driverOptions));
    bootDriver_->Install();

    client_ = std::make_unique<VariableSmiClient>(platform_);
    browser_ = std::make_unique<SetupBrowser>(platform_, *client_);
}

Board::~Board()
{
    try {
        PowerOff();
    } catch (...) {
        // A destructor cannot report a failed save; PowerOff() can.
    }
    // Cleared before the members, platform_ among them, are destroyed, so that neither pointer
    // outlives this board and the next one in the process starts from null.
    gVarStore = nullptr;
    gSleepPrep = nullptr;
}

EFI_STATUS Board::StartDriver()
{
    EFI_STATUS status = images_ ? images_->StartVarStore(platform_)
                                : VarStoreSmmEntry(platform_.ImageHandle(), platform_.SystemTable());
    if (EFI_ERROR(status)) {
        return status;
    }
    phase_ = BoardPhase::DriverStarted;
    // The SMM core dispatches the sleep driver after the variable driver, so
    // its setup variables come from the variable store.
    sleepStatus_ = images_ ? images_->StartSleepPrep(platform_)
                           : SleepPrepEntry(platform_.ImageHandle(), platform_.SystemTable());
    // The setup browser is a later DXE driver: its variable appears on the
    // first boot.
    (void)browser_->EnsureCreated();
    if (!signaturesInstalled_) {
        signaturesInstalled_ = signatures_.Install(platform_) == EFI_SUCCESS;
    }
    PublishSecureBootVariables(*client_);
    return status;
}

EFI_STATUS Board::ArmWriteLock() { return client_->ArmWriteLock(); }

SetupOverrideService& Board::SetupOverride()
{
    if (!setupOverride_) {
        setupOverride_ = std::make_unique<SetupOverrideService>(platform_);
        if (setupOverride_->Install() != EFI_SUCCESS) {
            throw std::runtime_error("board: setup override service not installed");
        }
    }
    return *setupOverride_;
}

EFI_STATUS Board::SetBoardVariable(const BoardVariable& variable, std::span<const uint8_t> data)
{
    return SmmClient().SetVariable(variable.Name, variable.Guid, variable.Attributes, data);
}

void Board::SignalReadyToLock()
{
    EFI_HANDLE handle = nullptr;
    // The interface is null because the installation itself is the signal. phase_ changes once the
    // call has returned, so code running during it still sees the earlier phase.
    platform_.InstallSmmProtocol(&handle, EFI_SMM_READY_TO_LOCK_PROTOCOL_GUID, nullptr);
    phase_ = BoardPhase::ReadyToLock;
}

void Board::SignalReadyToBoot()
{
    EFI_HANDLE handle = nullptr;
    platform_.InstallSmmProtocol(&handle, READY_TO_BOOT_PROTOCOL_GUID, nullptr);
    phase_ = BoardPhase::ReadyToBoot;
}

void Board::SignalExitBootServices()
{
    platform_.SignalExitBootServices();
    phase_ = BoardPhase::ExitBootServices;
}

EFI_STATUS Board::SendRuntimeNotice()
{
    EFI_STATUS status = client_->RuntimeNotice();
    // A refused notice leaves phase_ alone, so Phase() reports Runtime only after a successful
    // one.
    if (!EFI_ERROR(status)) {
        phase_ = BoardPhase::Runtime;
    }
    return status;
}

EFI_STATUS Board::BootToOs() { return BootTo(BoardPhase::Runtime); }

// Each phase is signalled before it is compared with the target: BootTo(ReadyToBoot) starts the
// driver, signals ready-to-lock and ready-to-boot, and returns without signalling
// exit-boot-services.
EFI_STATUS Board::BootTo(BoardPhase phase)
{
    EFI_STATUS status = StartDriver();
    if (EFI_ERROR(status) || phase == BoardPhase::DriverStarted) {
        return status;
    }
    SignalReadyToLock();
    if (phase == BoardPhase::ReadyToLock) {
        return EFI_SUCCESS;
    }
    SignalReadyToBoot();
    if (phase == BoardPhase::ReadyToBoot) {
        return EFI_SUCCESS;
    }
    SignalExitBootServices();
    if (phase == BoardPhase::ExitBootServices) {
        return EFI_SUCCESS;
    }
    return SendRuntimeNotice();
}

VariableSmiClient& Board::SmmClient()
{
    if (!smmClient_) {
        smmClient_ = std::make_unique<SmmCallerClient>(platform_);
    }
    return *smmClient_;
}

bool Board::PowerOff()
{
    if (phase_ == BoardPhase::PoweredOff) {
        return false;
    }
    // Set before saving, so a later call, such as the destructor's after an explicit PowerOff(),
    // returns false and does not save again.
    phase_ = BoardPhase::PoweredOff;
    return file_.Save();
}

} // namespace host

// The reference board as a whole machine whose flash part lives in a file:
// power on, let the SMM variable driver start, walk the boot phases up to the
// operating system, serve the operating system's variable requests through
// the variable SMI, and write the flash array back to the file at power-off.
//
// The file holds the whole 16 MiB part. A file that does not exist yet is a
// board straight from the factory (the reference layout); it is created. A
// file without a recognisable store is refused, unless a factory-fresh part
// is asked for (see FlashFile.h); the file is written back only when the part
// changed.
//
// The driver keeps its instance in a process-wide pointer, so one board at a
// time may be powered on in a process.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "host/board/BoardDescription.h"
#include "host/board/BoardVariables.h"
#include "host/board/BootTimeVariableDriver.h"
#include "host/board/Cmos.h"
#include "host/board/FlashFile.h"
#include "host/board/PeiHobs.h"
#include "host/board/ReferenceBoard.h"
#include "host/board/SetupBrowser.h"
#include "host/board/SetupOverrideService.h"
#include "host/board/SleepBoard.h"
#include "host/flash/FlashAccessService.h"
#include "host/flash/SpiFlash.h"
#include "host/crypto/SignatureService.h"
#include "host/fv/FirmwareVolume.h"
#include "host/pe/DriverImages.h"
#include "host/platform/HostPlatform.h"
#include "host/smm/VariableSmiClient.h"

namespace host {

// The devices and services the board offers the SMM variable driver before
// it loads: the flash window in the memory-space map, the flash-access
// protocol (on the current flash part), the buffer-validation service and
// the firmware volume with the defaults image (holding the board's shipped
// setup), which is returned. Throws std::runtime_error when one cannot be
// installed.
std::unique_ptr<FirmwareVolume> InstallBoardServices(HostPlatform& platform, const ShippedSetup& setup = {});

// How far the board has come since power-on.
enum class BoardPhase {
    PoweredOn,      // devices, HOBs, boot-time driver and defaults volume in place
    DriverStarted,  // the SMM variable driver's entry has run
    ReadyToLock,    // SMM is locked
    ReadyToBoot,    // a boot option is about to be started
    ExitBootServices,
    Runtime,        // the operating system runs and has sent its runtime notice
    PoweredOff,
};

// When the SMM signature service's driver is dispatched. Nothing makes the
// variable driver wait for it, so on this board it comes right after it and
// is found through the installation notification; a board whose firmware
// volume lists it first has it in place already.
enum class SignatureServiceDispatch { BeforeVariableDriver, AfterVariableDriver };

struct BoardOptions {
    SignatureServiceDispatch SignatureService = SignatureServiceDispatch::AfterVariableDriver;
    // The directory of VarStoreSmm.efi and SleepPrepSmm.efi when the board
    // starts its drivers from their images (loaded and entered as an SMM
    // core does); without one, the drivers linked into this program.
    std::optional<std::filesystem::path> DriverImages = DriverImagesFromEnvironment();
    // The sleep driver's devices and the setup the firmware ships with.
    BoardDescription Description = ReferenceBoardDescription();
};

class Board {
public:
    // Powers the board on with the part loaded from flashFile (created with
    // the reference layout when missing). Throws std::runtime_error for a
    // file of the wrong size, UnrecognisedFlashFile for one without a store.
    // With flushNvImage the boot-time driver hands its non-volatile image over
    // as holding changes not yet in flash, and the SMM driver commits it.
    explicit Board(std::filesystem::path flashFile, FlashFileOptions fileOptions = {}, bool flushNvImage = false,
                   BoardOptions options = {});
    ~Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    // Runs the SMM variable driver's image entry (of the linked driver, or of
    // the loaded image) and then, when it started,
    // the sleep-preparation driver's (which reads its setup variables from
    // the variable driver), the signature service's (unless it came first)
    // and the boot-time Secure Boot driver's publication of the mode
    // variables; returns the variable driver's status.
    EFI_STATUS StartDriver();
    // The driver images the board runs, or null for the linked drivers.
    const DriverImages* Images() const { return images_.get(); }
    // The sleep-preparation driver's entry status (EFI_NOT_STARTED before).
    EFI_STATUS SleepDriverStatus() const { return sleepStatus_; }
    // The boot phases after the driver's start, in order.
    void SignalReadyToLock();
    void SignalReadyToBoot();
    void SignalExitBootServices();
    EFI_STATUS SendRuntimeNotice();
    // Everything from the driver's start up to the operating system's
    // runtime notice; stops at the first phase that fails and returns its
    // status.
    EFI_STATUS BootToOs();
    // The same, stopping once the board has reached phase (DriverStarted up
    // to Runtime).
    EFI_STATUS BootTo(BoardPhase phase);

    // What the boot-time driver sends when the platform enables the write
    // lock of the password mailbox (variable SMI ArmWriteLock).
    EFI_STATUS ArmWriteLock();

    // The setup browser; its "QORBISSetup" is created once the variable
    // driver has started.
    SetupBrowser& Browser() { return *browser_; }
    // The setup override service, installed in the SMM configuration table
    // on first use.
    SetupOverrideService& SetupOverride();
    // Writes a board setting variable as the board's SMM code does (through
    // the trusted SMM protocol; needs the variable driver started).
    EFI_STATUS SetBoardVariable(const BoardVariable& variable, std::span<const uint8_t> data);

    BoardPhase Phase() const { return phase_; }
    HostPlatform& Platform() { return platform_; }
    SpiFlash& Flash() { return file_.Flash(); }
    VariableSmiClient& Client() { return *client_; }
    // An SMM driver's way in (the trusted SMM variable protocol); needs the
    // variable driver started.
    VariableSmiClient& SmmClient();
    BootTimeVariableDriver& BootDriver() { return *bootDriver_; }
    Cmos& CmosRam() { return cmos_; }
    SignatureService& Signatures() { return signatures_; }
    const std::filesystem::path& FlashFilePath() const { return file_.Path(); }
    // True when this power-on made a factory part (no file, or a format asked for).
    bool FactoryFresh() const { return file_.FactoryFresh(); }
    // Notes on a store the board recognised but found damaged at power-on.
    const std::vector<std::string>& FileFindings() const { return findings_; }
    // The devices the sleep-preparation driver programs, and its dispatchers.
    SleepBoard& Sleep() { return *sleep_; }

    // Saves the flash array to the file when it changed; the board can no
    // longer be used. Also what the destructor does when it was not called
    // before. Returns true when the file was written.
    bool PowerOff();
    // Writes the part to the file now, when it changed (fsync of a mounted view).
    bool SaveFlash() { return file_.Save(); }
    // True when the part differs from the file (a read-only file keeps it so).
    bool FlashChanged() const { return file_.Changed(); }

private:
    host::FlashFile file_;
    std::vector<std::string> findings_;
    BoardOptions options_;
    HostPlatform platform_;
    // Before everything that may call into the images, after the platform.
    std::unique_ptr<DriverImages> images_;
    Cmos cmos_;
    SignatureService signatures_;
    bool signaturesInstalled_ = false;
    std::optional<ScopedCurrentFlash> current_;
    std::unique_ptr<FirmwareVolume> volume_;
    std::unique_ptr<BootTimeVariableDriver> bootDriver_;
    std::unique_ptr<VariableSmiClient> client_;
    std::unique_ptr<VariableSmiClient> smmClient_;
    std::unique_ptr<SetupBrowser> browser_;
    std::unique_ptr<SetupOverrideService> setupOverride_;
    std::unique_ptr<SleepBoard> sleep_;
    EFI_STATUS sleepStatus_ = EFI_NOT_STARTED;
    BoardPhase phase_ = BoardPhase::PoweredOn;
};

} // namespace host

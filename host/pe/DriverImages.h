// The two drivers as an SMM core starts them: VarStoreSmm.efi and
// SleepPrepSmm.efi read from a directory, loaded (PeImage.h) and entered
// through their image entries on the board's real-layout tables.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "host/pe/PeImage.h"
#include "host/pe/RealLayoutTables.h"

namespace host {

inline constexpr const char* kVarStoreImageName = "VarStoreSmm.efi";
inline constexpr const char* kSleepPrepImageName = "SleepPrepSmm.efi";

// The directory boards take their driver images from when nothing else
// names one: $VARSTORE_DRIVER_IMAGES, or none (the linked drivers).
std::optional<std::filesystem::path> DriverImagesFromEnvironment();

class DriverImages {
public:
    // Loads both images; throws pe::PeError naming the file and what is wrong.
    explicit DriverImages(const std::filesystem::path& directory);
    DriverImages(const DriverImages&) = delete;
    DriverImages& operator=(const DriverImages&) = delete;

    const std::filesystem::path& Directory() const { return directory_; }
    const pe::LoadedImage& VarStore() const { return *varStore_; }
    const pe::LoadedImage& SleepPrep() const { return *sleepPrep_; }

    // Calls the image's entry with the platform's image handle and its
    // real-layout system table (made on the first start); what the image
    // installed in the runtime-services tables becomes the platform's.
    EFI_STATUS StartVarStore(HostPlatform& platform);
    EFI_STATUS StartSleepPrep(HostPlatform& platform);

private:
    EFI_STATUS Start(const pe::LoadedImage& image, HostPlatform& platform);

    std::filesystem::path directory_;
    std::unique_ptr<pe::LoadedImage> varStore_;
    std::unique_ptr<pe::LoadedImage> sleepPrep_;
    std::unique_ptr<RealLayoutTables> tables_;
};

} // namespace host

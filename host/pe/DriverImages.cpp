#include "host/pe/DriverImages.h"

#include <cstdlib>

namespace host {

namespace {

using ImageEntry = EFI_STATUS(EFIAPI*)(EFI_HANDLE ImageHandle, uefi::EFI_SYSTEM_TABLE* SystemTable);

std::unique_ptr<pe::LoadedImage> Load(const std::filesystem::path& file)
{
    try {
        const std::vector<std::uint8_t> bytes = pe::ReadFile(file);
        auto image = std::make_unique<pe::LoadedImage>(bytes);
        if (image->Headers().Subsystem != pe::kSubsystemEfiBootServiceDriver) {
            throw pe::PeError("not an SMM driver image (subsystem " + std::to_string(image->Headers().Subsystem) + ")");
        }
        return image;
    } catch (const pe::PeError& error) {
        throw pe::PeError(file.string() + ": " + error.what());
    }
}

} // namespace

std::optional<std::filesystem::path> DriverImagesFromEnvironment()
{
    const char* directory = std::getenv("VARSTORE_DRIVER_IMAGES");
    if (directory == nullptr || *directory == '\0') {
        return std::nullopt;
    }
    return std::filesystem::path(directory);
}

DriverImages::DriverImages(const std::filesystem::path& directory)
    : directory_(directory), varStore_(Load(directory / kVarStoreImageName)),
      sleepPrep_(Load(directory / kSleepPrepImageName))
{
}

EFI_STATUS DriverImages::Start(const pe::LoadedImage& image, HostPlatform& platform)
{
    if (!tables_) {
        tables_ = std::make_unique<RealLayoutTables>(platform);
    }
    auto entry = reinterpret_cast<ImageEntry>(image.Entry());
    EFI_STATUS status = entry(platform.ImageHandle(), tables_->SystemTable());
    tables_->TakeOverRuntimeServices();
    return status;
}

EFI_STATUS DriverImages::StartVarStore(HostPlatform& platform) { return Start(*varStore_, platform); }

EFI_STATUS DriverImages::StartSleepPrep(HostPlatform& platform) { return Start(*sleepPrep_, platform); }

} // namespace host

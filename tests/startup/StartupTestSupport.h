// A VarStoreSmm instance on the simulated board before its stores exist:
// the host platform (SMRAM, boot services, HOB list, memory-space map with
// the flash window), the board's SPI part at the top of 4 GiB with the
// flash-access protocol, and a firmware volume serving the factory defaults
// image when a test asks for one. Tests then run the store build themselves.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "host/flash/FlashAccessService.h"
#include "host/flash/FlashLayout.h"
#include "host/flash/SpiFlash.h"
#include "host/fv/FirmwareVolume.h"
#include "host/platform/HostPlatform.h"
#include "host/platform/PlatformContextSetup.h"
#include "tests/write/WriteTestSupport.h"
#include "varstore/InstanceContexts.h"
#include "varstore/startup/StoreBuild.h"

namespace startuptest {

using namespace writetest;

// Written out here rather than taken from the driver.
inline constexpr EFI_GUID kLocationHob = {0xC0EC00FD, 0xC2F8, 0x4E47, {0x90, 0xEF, 0x9C, 0x81, 0x55, 0x28, 0x5B, 0xEC}};
inline constexpr EFI_GUID kDefaultsFile = {0x9221315B, 0x30BB, 0x46B5, {0x81, 0x3E, 0x1B, 0x1B, 0xF4, 0x71, 0x2B, 0xD3}};
inline constexpr UINT32 kDefaultsRebuilt = 0x03108002;

// The store-location HOB's data: NvAddress, BackupAddress, NvSize, a word
// the driver does not read, NvramModeFlags.
inline Bytes LocationHobData(uint64_t nv, uint64_t backup, uint32_t size, uint32_t flags)
{
    Bytes data(0x1C, 0);
    for (int i = 0; i < 8; ++i) {
        data[i] = uint8_t(nv >> (8 * i));
        data[8 + i] = uint8_t(backup >> (8 * i));
    }
    for (int i = 0; i < 4; ++i) {
        data[0x10 + i] = uint8_t(size >> (8 * i));
        data[0x14 + i] = 0xA5;
        data[0x18 + i] = uint8_t(flags >> (8 * i));
    }
    return data;
}

class StartupRig : public ::testing::Test {
protected:
    static constexpr uint64_t kPartSize = host::kTestPart.Size;
    static constexpr uint64_t kPartBase = host::kTestPart.Base;
    static constexpr size_t kStoreSize = host::kMainStore.Size;
    static constexpr size_t kStoreHeader = host::kStoreCopyHeaderSize;

    host::HostPlatform Platform;
    host::SpiFlash Part{kPartSize, kPartBase};
    host::ScopedCurrentFlash Current{Part};
    std::unique_ptr<VarStoreModule> Module_;
    std::unique_ptr<host::FirmwareVolume> Volume;
    VOID* HobList = nullptr;

    void SetUp() override
    {
        Module_ = std::make_unique<VarStoreModule>();
        InitVarStoreModule(Module_.get());
        gVarStore = Module_.get();
        ASSERT_STATUS(Platform.FillPlatformContext(&Module_->Platform), EFI_SUCCESS);
        Platform.MemorySpace().AddRegion(host::kFlashWindow.Base, host::kFlashWindow.Size);
    }
    void TearDown() override
    {
        host::ReleasePlatformContext(&Module_->Platform);
        gVarStore = nullptr;
        EXPECT_EQ(Part.Counters().RaisedBitBytes, 0u);
        EXPECT_EQ(Part.Counters().WriteProtectFaults, 0u);
    }

    // A fresh driver instance on the same board (flash, HOBs, protocols stay).
    void Reboot()
    {
        host::ReleasePlatformContext(&Module_->Platform);
        Module_ = std::make_unique<VarStoreModule>();
        InitVarStoreModule(Module_.get());
        gVarStore = Module_.get();
        ASSERT_STATUS(Platform.FillPlatformContext(&Module_->Platform), EFI_SUCCESS);
    }
    void InstallFlashService()
    {
        EFI_HANDLE handle = nullptr;
        ASSERT_STATUS(host::InstallFlashAccessProtocol(*Platform.Smst(), &handle), EFI_SUCCESS);
    }
    void InstallHob(const Bytes& data)
    {
        host::HobListBuilder builder;
        builder.AddGuidHob(kLocationHob, data);
        HobList = Platform.InstallHobList(builder);
    }
    // The board's store copies, as the pre-memory phase reports them.
    void InstallBoardHob(uint32_t flags = 0, bool backup = true)
    {
        InstallHob(LocationHobData(host::kMainStore.Base, backup ? host::kBackupStore.Base : 0, kStoreSize, flags));
    }
    void InstallDefaultsVolume(Bytes image)
    {
        Volume = std::make_unique<host::FirmwareVolume>(Platform, kDefaultsFile, std::move(image));
        ASSERT_NE(Volume->Install(), nullptr);
    }
    void FlashMainCopy(const StoreImageBuilder& b) { Part.WriteDirect(host::kMainStore.Base, b.Image()); }

    // The mode word of the installed HOB as it is now.
    uint32_t HobModeFlags()
    {
        const EFI_HOB_GUID_TYPE* hob = GetNextGuidHob(&kLocationHob, HobList);
        const auto* data = static_cast<const uint8_t*>(GetGuidHobData(hob));
        return uint32_t(data[0x18]) | uint32_t(data[0x19]) << 8 | uint32_t(data[0x1A]) << 16 |
               uint32_t(data[0x1B]) << 24;
    }
    bool Reported(UINT32 value)
    {
        for (const host::StatusCodeReport& r : Platform.StatusCodes().Reports())
            if (r.Value == value)
                return true;
        return false;
    }

    // Start-up's store build on this instance.
    EFI_STATUS BuildStores()
    {
        DriverContexts driver = ContextsOf(M());
        return ::BuildStores(driver);
    }

    VarStoreModule& M() { return *Module_; }
    NvramStore* Main() { return M().Store.Stores.MainNvStore; }
    Bytes MainImage() { return Bytes(Main()->Base, Main()->Base + Main()->Size); }
    std::vector<std::u16string> Names() { return MainStoreNames(Main()); }
};

} // namespace startuptest

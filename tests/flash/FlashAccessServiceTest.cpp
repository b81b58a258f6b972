// The flash-access service as the variable driver finds and calls it.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "host/flash/FlashAccessService.h"
#include "platform/Guids.h"

namespace {

using host::SpiFlash;

constexpr uint64_t kSize = 0x10000;
constexpr uint64_t kBase = 0x100000000ull - kSize;

FLASH_ACCESS_SERVICE* ServiceFromProtocol()
{
    FLASH_ACCESS_SERVICE* service = nullptr;
    EXPECT_EQ(host::FlashAccessProtocol()->GetService(&service), EFI_SUCCESS);
    return service;
}

TEST(FlashAccessService, ReachesTheCurrentPartThroughTheTable)
{
    SpiFlash flash(kSize, kBase);
    flash.WriteDirect(kBase + 0x1000, std::vector<uint8_t>(0x2000, 0x00));
    host::ScopedCurrentFlash current(flash);
    FLASH_ACCESS_SERVICE* service = ServiceFromProtocol();
    ASSERT_EQ(service, host::FlashAccessService());
    EXPECT_EQ(service->Reserved, nullptr);

    uint8_t data[4] = {0x12, 0x34, 0x56, 0x78};
    EXPECT_EQ(service->FlashWrite(kBase, sizeof data, data), EFI_WRITE_PROTECTED);
    ASSERT_EQ(service->FlashWriteEnable(kBase, 0x4000), EFI_SUCCESS);
    EXPECT_EQ(service->FlashWrite(kBase, sizeof data, data), EFI_SUCCESS);
    // One byte at the end of sector 1 and one at the start of sector 2: both go.
    EXPECT_EQ(service->FlashErase(kBase + 0x1FFF, 2), EFI_SUCCESS);
    ASSERT_EQ(service->FlashWriteDisable(kBase, 0x4000), EFI_SUCCESS);
    EXPECT_FALSE(flash.WriteEnabled());

    uint8_t back[4] = {};
    ASSERT_EQ(service->FlashRead(kBase, sizeof back, back), EFI_SUCCESS);
    EXPECT_TRUE(std::equal(back, back + 4, data));
    const auto erased = flash.Bytes(kBase + 0x1000, 0x2000);
    EXPECT_TRUE(std::all_of(erased.begin(), erased.end(), [](uint8_t b) { return b == 0xFF; }));
    EXPECT_EQ(flash.Counters().BlocksErased, 2u);
    EXPECT_EQ(service->FlashRead(kBase - 1, 1, back), EFI_INVALID_PARAMETER);
}

TEST(FlashAccessService, WithoutACurrentPartNothingIsReady)
{
    host::SetCurrentFlash(nullptr);
    FLASH_ACCESS_SERVICE* service = host::FlashAccessService();
    uint8_t byte = 0;
    EXPECT_EQ(service->FlashRead(kBase, 1, &byte), EFI_NOT_READY);
    EXPECT_EQ(service->FlashErase(kBase, 1), EFI_NOT_READY);
    EXPECT_EQ(service->FlashWrite(kBase, 1, &byte), EFI_NOT_READY);
    EXPECT_EQ(service->FlashWriteEnable(kBase, 1), EFI_NOT_READY);
    EXPECT_EQ(service->FlashWriteDisable(kBase, 1), EFI_NOT_READY);
}

// What the install helper handed to the SMM core.
struct Installed {
    EFI_HANDLE* Handle = nullptr;
    EFI_GUID Protocol{};
    EFI_INTERFACE_TYPE Type{};
    VOID* Interface = nullptr;
};
Installed installed;

EFI_STATUS EFIAPI RecordInstall(EFI_HANDLE* Handle, const EFI_GUID* Protocol, EFI_INTERFACE_TYPE Type, VOID* Interface)
{
    installed = {Handle, *Protocol, Type, Interface};
    return EFI_SUCCESS;
}

TEST(FlashAccessService, InstallsItsProtocolThroughTheSmmSystemTable)
{
    EFI_SMM_SYSTEM_TABLE2 smst{};
    smst.SmmInstallProtocolInterface = RecordInstall;
    EFI_HANDLE handle = nullptr;
    ASSERT_EQ(host::InstallFlashAccessProtocol(smst, &handle), EFI_SUCCESS);
    EXPECT_EQ(installed.Handle, &handle);
    EXPECT_TRUE(CompareGuid(&installed.Protocol, &FLASH_ACCESS_PROTOCOL_GUID));
    EXPECT_EQ(installed.Type, EFI_NATIVE_INTERFACE);
    EXPECT_EQ(installed.Interface, host::FlashAccessProtocol());
}

} // namespace

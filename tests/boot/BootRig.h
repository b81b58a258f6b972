// The reference board at the moment the SMM variable driver is loaded: the
// host platform with its flash window, the SPI part with the factory store
// copies and the flash-access protocol, the buffer-validation service, the
// pre-memory HOBs, the firmware volume with the defaults image and the
// boot-time variable driver with its mailbox. Tests then run the image entry.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/board/Board.h"
#include "host/board/BootTimeVariableDriver.h"
#include "host/board/PeiHobs.h"
#include "host/board/ReferenceBoard.h"
#include "host/flash/FlashAccessService.h"
#include "host/flash/FlashLayout.h"
#include "host/fv/FirmwareVolume.h"
#include "host/image/StoreImageBuilder.h"
#include "host/platform/HostPlatform.h"
#include "host/smm/BufferValidationService.h"
#include "host/smm/VariableSmiClient.h"
#include "varstore/ImageEntry.h"
#include "varstore/VarStoreModule.h"
#include "varstore/startup/DriverEntry.h"

namespace boottest {

using Bytes = std::vector<uint8_t>;

// Written out here rather than taken from the driver.
inline constexpr EFI_GUID kMailboxGuid = {0x45AC8863, 0xE3FA, 0x4A38, {0xA2, 0x3C, 0x00, 0xBC, 0xD1, 0x0C, 0xBD, 0x50}};
inline constexpr EFI_GUID kRuntimeAccessTable = {0xF7CA7568, 0x5A09, 0x4D2C, {0x8B, 0x09, 0x75, 0x84, 0x68, 0x59, 0x2A, 0xE2}};
inline constexpr EFI_GUID kTrustedVariable = {0xED32D533, 0x99E6, 0x4209, {0x9C, 0xC0, 0x2D, 0x72, 0xCD, 0xD9, 0x98, 0xA7}};
inline constexpr EFI_GUID kGlobal = {0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};
inline constexpr EFI_GUID kPeiNamespace = {0x01368881, 0xC4AD, 0x4B1D, {0xB6, 0x31, 0xD5, 0x7A, 0x8E, 0xC8, 0xDB, 0x6B}};
inline constexpr EFI_GUID kTestGuid = {0x1C0FFEE0, 0x1234, 0x4321, {0x80, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}};

struct Read {
    EFI_STATUS Status;
    UINT32 Attributes;
    Bytes Data;
};

class BootRig : public ::testing::Test {
protected:
    host::HostPlatform Platform;
    std::unique_ptr<host::SpiFlash> Flash = host::BuildReferenceBoardFlash();
    std::optional<host::ScopedCurrentFlash> Current;
    std::unique_ptr<host::FirmwareVolume> Volume;
    std::unique_ptr<host::BootTimeVariableDriver> BootDriver;
    host::HobListBuilder Hobs;
    size_t SmramBaseline = 0;

    void SetUp() override
    {
        Current.emplace(*Flash);
        Volume = host::InstallBoardServices(Platform);
    }
    void TearDown() override { gVarStore = nullptr; }

    void InstallBootDriver(host::BootTimeDriverOptions options = {})
    {
        BootDriver = std::make_unique<host::BootTimeVariableDriver>(Platform, std::move(options));
        BootDriver->Install();
    }
    // The store-location HOB plus whatever a test added to Hobs before.
    void InstallHobs(uint32_t modeFlags = 0)
    {
        host::AddStoreLocationHob(Hobs, host::ReferenceStoreLocation(modeFlags));
        Platform.InstallHobList(Hobs);
    }
    EFI_STATUS Start()
    {
        SmramBaseline = Platform.Smram().BytesInUse();
        return VarStoreSmmEntry(Platform.ImageHandle(), Platform.SystemTable());
    }
    // The standard board: HOBs, boot-time driver, start-up succeeded.
    void StartBoard(host::BootTimeDriverOptions options = {}, uint32_t modeFlags = 0)
    {
        InstallHobs(modeFlags);
        InstallBootDriver(std::move(options));
        ASSERT_EQ(Start(), EFI_SUCCESS);
        ASSERT_NE(gVarStore, nullptr);
    }

    // Through the SMM copy of the runtime services, as SMM drivers call.
    Read SmmGet(std::u16string name, const EFI_GUID& guid, UINTN room = 0x1000)
    {
        Read r{EFI_SUCCESS, 0, Bytes(room)};
        EFI_GUID g = guid;
        UINTN size = room;
        r.Status = Platform.SmmRuntimeServices()->GetVariable(reinterpret_cast<CHAR16*>(name.data()), &g,
                                                              &r.Attributes, &size, r.Data.data());
        r.Data.resize(EFI_ERROR(r.Status) ? 0 : size);
        return r;
    }
    EFI_STATUS SmmSet(std::u16string name, const EFI_GUID& guid, UINT32 attributes, Bytes data)
    {
        EFI_GUID g = guid;
        return Platform.SmmRuntimeServices()->SetVariable(reinterpret_cast<CHAR16*>(name.data()), &g, attributes,
                                                          data.size(), data.data());
    }
    // The boot-time driver's own view of its images (before its hand-over).
    Read BootGet(std::u16string name, const EFI_GUID& guid)
    {
        BootDriver->Rescan();
        Read r{EFI_SUCCESS, 0, Bytes(0x1000)};
        EFI_GUID g = guid;
        UINTN size = r.Data.size();
        r.Status = host::BootTimeVariableDriver::GetVariableEntry(reinterpret_cast<CHAR16*>(name.data()), &g,
                                                                  &r.Attributes, &size, r.Data.data());
        r.Data.resize(EFI_ERROR(r.Status) ? 0 : size);
        return r;
    }
};

} // namespace boottest

// The tables the platform publishes: configuration tables (system and SMM),
// SMM Base2/Access2, DXE memory-space answers, default runtime services.
#include <gtest/gtest.h>

#include <cstring>

#include "host/platform/HostPlatform.h"

namespace {

using host::HostPlatform;
using host::HostPlatformOptions;

// The two keys differ in their first three fields and share the last eight bytes, so a match has
// to look at the front of the GUID.
constexpr EFI_GUID TableA = {0xA0A0A0A0, 0x0001, 0x0001, {0, 1, 2, 3, 4, 5, 6, 7}};
constexpr EFI_GUID TableB = {0xB0B0B0B0, 0x0002, 0x0002, {0, 1, 2, 3, 4, 5, 6, 7}};

TEST(PlatformTables, SmmConfigurationTableAddsReplacesAndDeletes)
{
    HostPlatformOptions options;
    options.PublishSmmRuntimeServices = false;
    HostPlatform platform(options);
    EFI_SMM_SYSTEM_TABLE2* smst = platform.Smst();
    int a1 = 0;
    int a2 = 0;
    int b = 0;
    EXPECT_EQ(platform.SmmConfiguration().Size(), 0u);

    EXPECT_EQ(smst->SmmInstallConfigurationTable(smst, &TableA, &a1, sizeof(a1)), EFI_SUCCESS);
    EXPECT_EQ(smst->SmmInstallConfigurationTable(smst, &TableB, &b, sizeof(b)), EFI_SUCCESS);
    ASSERT_EQ(platform.SmmConfiguration().Size(), 2u);
    EXPECT_TRUE(CompareGuid(&platform.SmmConfiguration().Entries()[0].VendorGuid, &TableA));
    EXPECT_EQ(platform.SmmConfiguration().Entries()[1].VendorTable, &b);

    EXPECT_EQ(smst->SmmInstallConfigurationTable(smst, &TableA, &a2, sizeof(a2)), EFI_SUCCESS);
    EXPECT_EQ(platform.SmmConfiguration().Size(), 2u);
    EXPECT_EQ(GetSmmConfigurationTable(smst, &TableA), &a2);

    EXPECT_EQ(smst->SmmInstallConfigurationTable(smst, &TableA, nullptr, 0), EFI_SUCCESS);
    ASSERT_EQ(platform.SmmConfiguration().Size(), 1u);
    EXPECT_TRUE(CompareGuid(&platform.SmmConfiguration().Entries()[0].VendorGuid, &TableB));
    EXPECT_EQ(GetSmmConfigurationTable(smst, &TableA), nullptr);
    EXPECT_EQ(smst->SmmInstallConfigurationTable(smst, &TableA, nullptr, 0), EFI_NOT_FOUND);

    EXPECT_EQ(smst->SmmInstallConfigurationTable(smst, &TableB, nullptr, 0), EFI_SUCCESS);
    EXPECT_EQ(platform.SmmConfiguration().Size(), 0u);
    EXPECT_EQ(smst->SmmInstallConfigurationTable(smst, nullptr, &b, 0), EFI_INVALID_PARAMETER);
}

TEST(PlatformTables, SystemAndSmmTablesPublishedAtConstruction)
{
    HostPlatform platform;
    VOID* table = nullptr;
    // The DXE services table is reached through the system configuration table, the way a driver
    // finds it. A HOB list is not published, so code that looks for one must cope with the
    // not-found answer.
    EXPECT_EQ(GetSystemConfigurationTable(platform.SystemTable(), &EFI_DXE_SERVICES_TABLE_GUID, &table), EFI_SUCCESS);
    EXPECT_EQ(table, platform.DxeServices());
    EXPECT_EQ(GetSystemConfigurationTable(platform.SystemTable(), &EFI_HOB_LIST_GUID, &table), EFI_NOT_FOUND);
    EXPECT_EQ(GetSmmConfigurationTable(platform.Smst(), &SMM_RUNTIME_SERVICES_TABLE_GUID),
              platform.SmmRuntimeServices());
    EXPECT_EQ(platform.SystemTable()->BootServices, platform.BootServices());
    EXPECT_EQ(platform.SystemTable()->RuntimeServices, platform.BootRuntimeServices());

    // Until a variable driver takes them over, the variable services are empty.
    CHAR16 name[] = u"Setup";
    EFI_GUID guid = SETUP_VARIABLE_GUID;
    // Zero size with a null buffer is the usual first call to learn a variable's size. Here it
    // reports not found, not a buffer that is too small.
    UINTN size = 0;
    EXPECT_EQ(platform.BootRuntimeServices()->GetVariable(name, &guid, nullptr, &size, nullptr), EFI_NOT_FOUND);
    EXPECT_EQ(platform.SmmRuntimeServices()->SetVariable(name, &guid, 0, 0, nullptr), EFI_UNSUPPORTED);
}

TEST(PlatformTables, SmmBase2AndAccess2DescribeTheArena)
{
    HostPlatform platform;
    EFI_SMM_BASE2_PROTOCOL* base2 = platform.Base2().Protocol();
    // Starts FALSE so that the TRUE below must have been written by the call.
    BOOLEAN inSmm = FALSE;
    EFI_SMM_SYSTEM_TABLE2* smst = nullptr;
    EXPECT_EQ(base2->InSmm(base2, &inSmm), EFI_SUCCESS);
    EXPECT_EQ(inSmm, TRUE);
    EXPECT_EQ(base2->GetSmstLocation(base2, &smst), EFI_SUCCESS);
    EXPECT_EQ(smst, platform.Smst());

    EFI_SMM_ACCESS2_PROTOCOL* access2 = platform.Access2().Protocol();
    // One descriptor is expected; the second slot and the 0xCC fill reveal a write past it or a
    // write made by a refused call.
    EFI_SMRAM_DESCRIPTOR map[2];
    std::memset(map, 0xCC, sizeof(map));
    // Zero is the usual size query, and 31 is one byte short of a 32-byte descriptor. Both must
    // return the needed size, so the variable is set anew on each pass.
    for (UINTN tooSmall : {UINTN(0), UINTN(31)}) {
        UINTN size = tooSmall;
        EXPECT_EQ(access2->GetCapabilities(access2, &size, map), EFI_BUFFER_TOO_SMALL);
        EXPECT_EQ(size, 32u);
    }
    // The refused calls left the buffer as it was.
    EXPECT_EQ(map[0].PhysicalSize, 0xCCCCCCCCCCCCCCCCull);
    UINTN size = sizeof(map);
    ASSERT_EQ(access2->GetCapabilities(access2, &size, map), EFI_SUCCESS);
    // In and out parameter: 64 bytes were offered, 32 were used.
    EXPECT_EQ(size, 32u);
    EXPECT_EQ(map[0].PhysicalStart, platform.Smram().Base());
    // The CPU and physical addresses of the arena are the same.
    EXPECT_EQ(map[0].CpuStart, platform.Smram().Base());
    EXPECT_EQ(map[0].PhysicalSize, platform.Smram().Size());
    EXPECT_EQ(map[1].PhysicalSize, 0xCCCCCCCCCCCCCCCCull);
}

TEST(PlatformTables, MemorySpaceDescriptorsComeFromConfiguredRegions)
{
    HostPlatform platform;
    // Ends at 0x100000000, one more than 32 bits can hold, so the end must be computed in 64 bits
    // for the last byte, 0xFFFFFFFF, to be found. The type is left to its default, which reads
    // back as 3.
    platform.MemorySpace().AddRegion(0xFF000000, 0x01000000);
    platform.MemorySpace().AddRegion(0x00100000, 0x00100000, host::GcdMemoryType::SystemMemory, 0xF);
    // Ends at 0xFF001000 and so overlaps the first region by one page.
    EXPECT_THROW(platform.MemorySpace().AddRegion(0xFEFFF000, 0x2000), std::invalid_argument);

    DXE_SERVICES* dxe = platform.DxeServices();
    EFI_GCD_MEMORY_SPACE_DESCRIPTOR descriptor{};
    // An address inside a region is enough; the answer describes the region as a whole, from its
    // base.
    ASSERT_EQ(dxe->GetMemorySpaceDescriptor(0xFFFFFFFF, &descriptor), EFI_SUCCESS);
    EXPECT_EQ(descriptor.BaseAddress, 0xFF000000u);
    EXPECT_EQ(descriptor.Length, 0x01000000u);
    EXPECT_EQ(descriptor.GcdMemoryType, 3u);
    ASSERT_EQ(dxe->GetMemorySpaceDescriptor(0x00100000, &descriptor), EFI_SUCCESS);
    EXPECT_EQ(descriptor.Attributes, 0xFu);
    // One byte below the flash-high region. It also lies inside the range that was refused above,
    // so the refusal left nothing behind.
    EXPECT_EQ(dxe->GetMemorySpaceDescriptor(0xFEFFFFFF, &descriptor), EFI_NOT_FOUND);
    // One past the second region: 0x00100000 + 0x00100000.
    EXPECT_EQ(dxe->GetMemorySpaceDescriptor(0x00200000, &descriptor), EFI_NOT_FOUND);
    EXPECT_EQ(dxe->GetMemorySpaceDescriptor(0xFF000000, nullptr), EFI_INVALID_PARAMETER);
}

} // namespace

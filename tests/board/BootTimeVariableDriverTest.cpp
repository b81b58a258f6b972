// The boot-time variable driver as the SMM driver's start-up meets it: the
// mailbox read through the boot-time runtime services, the context and its
// two descriptors, the mirror bytes, BootReady, and forwarding after the
// hand-over.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "host/board/BootTimeVariableDriver.h"
#include "host/board/ReferenceBoard.h"
#include "host/image/StoreImageBuilder.h"
#include "host/store/StoreSession.h"
#include "platform/Guids.h"
#include "varstore/write/Mirror.h"

namespace {

using host::BootTimeVariableDriver;
using host::HostPlatform;

// Assembles eight bytes in little-endian order, starting with p[7] so that p[0] ends up lowest: 60
// 00 00 00 00 00 00 00 gives 0x60. Reading byte by byte puts no alignment demand on p, but eight
// bytes must be readable there.
uint64_t Field64(const uint8_t* p)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) {
        v = (v << 8) | p[i];
    }
    return v;
}

// What one GetVariable call left behind. Size carries the caller's room into the call and the
// service's answer out of it.
struct MailboxRead {
    EFI_STATUS Status;
    UINT32 Attributes;
    UINTN Size;
    std::array<uint8_t, 32> Data;
};

// Calls through the platform's runtime services table, not the driver object, so it reaches
// whichever GetVariable entry is in place at that moment, before or after the hand-over. Data
// holds 32 bytes, so room must not exceed 32.
MailboxRead ReadMailbox(HostPlatform& platform, UINTN room = 32)
{
    CHAR16 name[] = u"NvramMailBox";
    EFI_GUID guid = NVRAM_MAILBOX_GUID;
    MailboxRead r{};
    r.Size = room;
    r.Status = platform.BootRuntimeServices()->GetVariable(name, &guid, &r.Attributes, &r.Size, r.Data.data());
    return r;
}

class BootTimeDriverTest : public ::testing::Test {
protected:
    // A fixture member outlives the driver that each test creates as a local, which matters
    // because the driver's destruction puts entries back into this platform's table.
    HostPlatform platform;
};

// Checks the 32-byte layout: three 8-byte addresses at 0x00, 0x08 and 0x10, the flush flag at
// 0x18, then seven zero bytes, so 24 + 1 + 7 = 32.
TEST_F(BootTimeDriverTest, MailboxServedThroughBootTimeGetVariable)
{
    BootTimeVariableDriver driver(platform, {.FlushNvImage = true});
    driver.Install();
    const MailboxRead r = ReadMailbox(platform);
    ASSERT_EQ(r.Status, EFI_SUCCESS);
    EXPECT_EQ(r.Size, 32u);
    // Boot-service access alone: neither the non-volatile bit (0x01) nor the runtime bit (0x04) is
    // set.
    EXPECT_EQ(r.Attributes, 0x02u);
    EXPECT_EQ(Field64(&r.Data[0x00]), reinterpret_cast<uint64_t>(driver.Context()));
    EXPECT_EQ(Field64(&r.Data[0x08]), reinterpret_cast<uint64_t>(&BootTimeVariableDriver::BootReadyEntry));
    EXPECT_EQ(Field64(&r.Data[0x10]), reinterpret_cast<uint64_t>(driver.MirrorStatus()));
    EXPECT_EQ(r.Data[0x18], 1);
    for (size_t i = 0x19; i < 0x20; ++i) {
        EXPECT_EQ(r.Data[i], 0) << "reserved byte " << i;
    }
    EXPECT_EQ(r.Data, driver.Mailbox());
}

TEST_F(BootTimeDriverTest, MailboxReadErrors)
{
    BootTimeVariableDriver driver(platform);
    driver.Install();
    const MailboxRead small = ReadMailbox(platform, 16);
    EXPECT_EQ(small.Status, EFI_BUFFER_TOO_SMALL);
    // A read with too little room still reports the size needed, so a caller can retry with 32
    // bytes.
    EXPECT_EQ(small.Size, 32u);

    CHAR16 other[] = u"NvramMailbox"; // names compare exactly
    EFI_GUID guid = NVRAM_MAILBOX_GUID;
    // The room and the GUID are both right here, so only the lower-case b in the name can cause
    // the not-found.
    UINTN size = 32;
    uint8_t data[32];
    EXPECT_EQ(platform.BootRuntimeServices()->GetVariable(other, &guid, nullptr, &size, data), EFI_NOT_FOUND);
    EXPECT_EQ(ReadMailbox(platform).Data[0x18], 0); // FlushNvImage off by default
}

TEST_F(BootTimeDriverTest, ContextPointsAtDescriptorsInStoreLayout)
{
    // This image is built without a volume header, hence NvHeaderSize 0 below and a variable area
    // that starts at Base.
    host::StoreImageBuilder nv(0x20000);
    nv.AddVariable({.Name = u"Boot0000", .Guid = EFI_GLOBAL_VARIABLE, .Data = {1, 2, 3}});
    // Read before Take gives the image away; this offset is later compared with FreeSpace.
    const size_t end = nv.End();
    BootTimeVariableDriver driver(platform, {.NvImage = nv.Take(), .NvHeaderSize = 0});
    driver.Install();

    const uint8_t* context = driver.Context();
    // The context stores the two descriptor addresses as 64-bit fields at 0x2E0 and 0x2E8. They
    // are asserted against the driver's own pointers before anything is read through them.
    auto* nvDescriptor = reinterpret_cast<NvramStore*>(Field64(context + 0x2E0));
    auto* volatileDescriptor = reinterpret_cast<NvramStore*>(Field64(context + 0x2E8));
    ASSERT_EQ(nvDescriptor, driver.NvDescriptor());
    ASSERT_EQ(volatileDescriptor, driver.VolatileDescriptor());

    EXPECT_EQ(nvDescriptor->Base, driver.NvImage().data());
    EXPECT_EQ(nvDescriptor->Size, 0x20000u);
    EXPECT_EQ(nvDescriptor->HeaderSize, 0u);
    EXPECT_EQ(nvDescriptor->Flags, NVRAM_STORE_NON_VOLATILE);
    EXPECT_EQ(nvDescriptor->FreeSpace, nvDescriptor->Base + end);
    // One variable was added, so one GUID is in use.
    EXPECT_EQ(nvDescriptor->GuidCount, 1);

    EXPECT_EQ(volatileDescriptor->Size, 0x10000u);
    EXPECT_EQ(volatileDescriptor->HeaderSize, 0u);
    EXPECT_EQ(volatileDescriptor->Flags, 0);

    // Non-volatile variables come from the NV image, with NV reported.
    CHAR16 name[] = u"Boot0000";
    EFI_GUID guid = EFI_GLOBAL_VARIABLE;
    UINT32 attributes = 0;
    UINTN size = 8;
    uint8_t data[8] = {};
    ASSERT_EQ(platform.BootRuntimeServices()->GetVariable(name, &guid, &attributes, &size, data), EFI_SUCCESS);
    // Non-volatile 0x01, boot-service 0x02 and runtime 0x04 add up to 0x07.
    EXPECT_EQ(attributes, 0x07u);
    // Size went in as 8 bytes of room and comes back as the 3 bytes of data.
    EXPECT_EQ(size, 3u);
}

TEST_F(BootTimeDriverTest, DefaultNvImageIsTheFormattedMainCopy)
{
    BootTimeVariableDriver driver(platform);
    EXPECT_EQ(driver.NvDescriptor()->Size, 0x40000u);
    EXPECT_EQ(driver.NvDescriptor()->HeaderSize, 0x60u);
    // In a firmware volume header the signature follows a 16-byte zero vector, a 16-byte GUID and
    // an 8-byte length: 16 + 16 + 8 = 0x28.
    EXPECT_EQ(driver.NvImage()[0x28], '_'); // "_FVH"
    // Free space starts directly behind the 0x60-byte header, so the default image holds no
    // variables yet.
    EXPECT_EQ(driver.NvDescriptor()->FreeSpace, driver.NvImage().data() + 0x60);
}

TEST_F(BootTimeDriverTest, EverythingLiesOutsideSmram)
{
    BootTimeVariableDriver driver(platform);
    const auto& smram = platform.Smram();
    // The casts give the braced list a single element type, which the range-based loop needs to
    // deduce it.
    for (const void* p : {static_cast<const void*>(driver.Context()), static_cast<const void*>(driver.NvDescriptor()),
                          static_cast<const void*>(driver.VolatileDescriptor()),
                          static_cast<const void*>(driver.MirrorStatus()),
                          static_cast<const void*>(driver.NvImage().data()),
                          static_cast<const void*>(driver.VolatileImage().data())}) {
        EXPECT_FALSE(smram.Contains(p));
        EXPECT_TRUE(platform.Pool().Owns(p));
    }
    EXPECT_EQ(driver.MirrorStatus()[0], 0);
    EXPECT_EQ(driver.MirrorStatus()[1], 0);
}

TEST_F(BootTimeDriverTest, BootReadyThroughTheMailboxAddressIsRecorded)
{
    // An error status is configured so that the value returned below can be recognised as this one
    // and not a default success.
    BootTimeVariableDriver driver(platform, {.BootReadyStatus = EFI_DEVICE_ERROR});
    driver.Install();
    const MailboxRead r = ReadMailbox(platform);
    auto bootReady = reinterpret_cast<EFI_STATUS(EFIAPI*)()>(Field64(&r.Data[0x08]));
    // Neither Install nor reading the mailbox may trigger BootReady; only the call through the
    // address counts, even when it returns an error.
    EXPECT_FALSE(driver.BootReadyCalled());
    EXPECT_EQ(bootReady(), EFI_DEVICE_ERROR);
    EXPECT_EQ(driver.BootReadyCalls(), 1u);
}

TEST_F(BootTimeDriverTest, AfterHandOverRuntimeEntriesForward)
{
    BootTimeVariableDriver driver(platform);
    driver.Install();
    EFI_RUNTIME_SERVICES* rt = platform.BootRuntimeServices();
    // Until the hand-over the driver answers writes with unsupported, whatever the arguments.
    EXPECT_EQ(rt->SetVariable(nullptr, nullptr, 0, 0, nullptr), EFI_UNSUPPORTED);

    // The callables capture these by reference, so calls made through rt after the hand-over show
    // up here.
    int gets = 0;
    UINT32 setAttributes = 0;
    driver.HandOver({.GetVariable = [&](CHAR16*, EFI_GUID*, UINT32*, UINTN*, VOID*) {
                         ++gets;
                         return EFI_NOT_FOUND;
                     },
                     .SetVariable = [&](CHAR16*, EFI_GUID*, UINT32 attributes, UINTN, VOID*) {
                         setAttributes = attributes;
                         return EFI_SUCCESS;
                     }});
    EXPECT_TRUE(driver.HandedOver());
    // The mailbox is no longer served locally.
    EXPECT_EQ(ReadMailbox(platform).Status, EFI_NOT_FOUND);
    // The count proves that the not-found came from the forwarded callable and not from a local
    // lookup.
    EXPECT_EQ(gets, 1);
    EXPECT_EQ(rt->SetVariable(nullptr, nullptr, 0x07, 0, nullptr), EFI_SUCCESS);
    EXPECT_EQ(setAttributes, 0x07u);
    // No callable given: unsupported.
    UINTN size = 0;
    EXPECT_EQ(rt->GetNextVariableName(&size, nullptr, nullptr), EFI_UNSUPPORTED);
    EXPECT_EQ(rt->QueryVariableInfo(0x07, nullptr, nullptr, nullptr), EFI_UNSUPPORTED);
}

TEST_F(BootTimeDriverTest, DestructionRestoresTheRuntimeEntries)
{
    // A copy, not a pointer, because Install changes the table in place.
    const EFI_RUNTIME_SERVICES before = *platform.BootRuntimeServices();
    const size_t allocations = platform.Pool().AllocationCount();
    {
        BootTimeVariableDriver driver(platform);
        driver.Install();
        // Without this check the comparisons after the scope would also pass if Install had
        // replaced nothing.
        EXPECT_NE(platform.BootRuntimeServices()->GetVariable, before.GetVariable);
    }
    EXPECT_EQ(platform.BootRuntimeServices()->GetVariable, before.GetVariable);
    EXPECT_EQ(platform.BootRuntimeServices()->SetVariable, before.SetVariable);
    // The pool is back at its earlier count, so whatever the driver allocated there has been
    // released.
    EXPECT_EQ(platform.Pool().AllocationCount(), allocations);
}

// The SMM side's view: its stores take the boot-time images (the mailbox is
// in the volatile one), and its mirroring writes back into them through the
// descriptors and sets the refresh bits.
TEST_F(BootTimeDriverTest, SmmStoresTakeAndMirrorTheBootTimeImages)
{
    // The driver's image is built with defaults in the main store and the session's without, so
    // the final comparison can only pass if mirroring really copied.
    BootTimeVariableDriver driver(platform, {.NvImage = host::ReferenceMainStoreCopy({.DefaultsInMainStore = true}),
                                             .NvHeaderSize = 0x60});
    const auto volatileImage = driver.VolatileImage();
    // The session gets its own copy of the volatile image, so changes reach the driver's buffers
    // only through the mirroring below.
    host::StoreSession session(host::ReferenceMainStoreCopy(),
                               {.VolatileImage = std::vector<uint8_t>(volatileImage.begin(), volatileImage.end()),
                                .Backing = host::MainBacking::Memory});
    EFI_GUID guid = NVRAM_MAILBOX_GUID;
    UINT32 attributes = 0;
    UINTN size = 32;
    std::array<uint8_t, 32> mailbox{};
    ASSERT_EQ(ReadVariableFromStore(u"NvramMailBox", &guid, &attributes, &size, mailbox.data(), session.Volatile()),
              EFI_SUCCESS);
    EXPECT_EQ(mailbox, driver.Mailbox());
    // Size and header size must agree before one image is mirrored over the other.
    ASSERT_EQ(session.Main()->Size, driver.NvDescriptor()->Size);
    ASSERT_EQ(session.Main()->HeaderSize, driver.NvDescriptor()->HeaderSize);

    VarStoreModule& module = session.Module();
    // Records the descriptors and the status bytes in the start-up state; this has to come before
    // MirrorStoreImages, which works from that record.
    TakeMirrorRecords(module.Startup.Mirror, &module.Platform, driver.NvDescriptor(), driver.VolatileDescriptor(),
                      driver.MirrorStatus());
    MirrorStoreImages(module.Store, module.Startup.Mirror, MIRROR_NV_IMAGE | MIRROR_VOLATILE_IMAGE);
    EXPECT_EQ(driver.MirrorStatus()[0], 0);
    // Both images were requested, and both low bits of the second status byte are set; the first
    // byte stays clear.
    EXPECT_EQ(driver.MirrorStatus()[1], 0x03);
    const auto nv = driver.NvImage();
    EXPECT_EQ(std::vector<uint8_t>(nv.begin(), nv.end()), session.MainImage()) << "factory copy mirrored over";
}

} // namespace

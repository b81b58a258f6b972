// The image entry on the reference board: take-over of the variable services
// from the boot-time driver, the hand-over of its images, the runtime-access
// switch, and the clean-up of a start-up that fails early.
#include "tests/boot/BootRig.h"

#include <algorithm>

#include "host/flash/StoreCopyFormat.h"
#include "host/image/FlashStoreHeader.h"

namespace boottest {
namespace {

class DriverStartTest : public BootRig {};

TEST_F(DriverStartTest, ServicesReachableThroughRuntimeTableProtocolsAndSmi)
{
    StartBoard();
    EXPECT_TRUE(BootDriver->BootReadyCalled());

    // "HwErrRecSupport" was created at start-up.
    Read hw = SmmGet(u"HwErrRecSupport", kGlobal);
    ASSERT_EQ(hw.Status, EFI_SUCCESS);
    EXPECT_EQ(hw.Attributes, 0x07u);
    EXPECT_EQ(hw.Data, (Bytes{0x01, 0x00}));
    // The board's setup defaults answer through the SMM runtime services.
    Read setup = SmmGet(u"Setup", SETUP_VARIABLE_GUID, 0x2000);
    ASSERT_EQ(setup.Status, EFI_SUCCESS);
    EXPECT_EQ(setup.Data.size(), host::reference_board::kSetupSize);

    // A write through the SMM table is visible through the variable SMI.
    ASSERT_EQ(SmmSet(u"BootTest", kTestGuid, 0x07, {1, 2, 3}), EFI_SUCCESS);
    host::VariableSmiClient client(Platform);
    host::SmiVariableReply reply = client.GetVariable(u"BootTest", kTestGuid, 16);
    ASSERT_EQ(reply.Status, EFI_SUCCESS);
    EXPECT_EQ(reply.Data, (Bytes{1, 2, 3}));
    EXPECT_EQ(client.SetVariable(u"BootTest", kTestGuid, 0x07, Bytes{9}), EFI_SUCCESS);
    EXPECT_EQ(SmmGet(u"BootTest", kTestGuid).Data, Bytes{9});

    // The variable protocol: four entries in the UEFI order.
    VOID* iface = nullptr;
    ASSERT_EQ(Platform.Smst()->SmmLocateProtocol(&kMailboxGuid, nullptr, &iface), EFI_SUCCESS);
    auto* entries = static_cast<VOID**>(iface);
    EXPECT_EQ(entries[0], reinterpret_cast<VOID*>(Platform.SmmRuntimeServices()->GetVariable));
    EXPECT_EQ(entries[1], reinterpret_cast<VOID*>(Platform.SmmRuntimeServices()->GetNextVariableName));
    EXPECT_EQ(entries[2], reinterpret_cast<VOID*>(Platform.SmmRuntimeServices()->SetVariable));
    EXPECT_EQ(entries[3], reinterpret_cast<VOID*>(Platform.SmmRuntimeServices()->QueryVariableInfo));
    // The trusted protocol serves reads the same way and writes with its own entry.
    ASSERT_EQ(Platform.Smst()->SmmLocateProtocol(&kTrustedVariable, nullptr, &iface), EFI_SUCCESS);
    auto* trusted = static_cast<EFI_RUNTIME_SERVICES*>(iface);
    EXPECT_EQ(reinterpret_cast<VOID*>(trusted->GetVariable), entries[0]);
    EXPECT_NE(reinterpret_cast<VOID*>(trusted->SetVariable), entries[2]);
    for (const EFI_GUID& guid : {WRITE_POLICY_PROTOCOL_GUID, VARIABLE_CHECK_PROTOCOL_GUID}) {
        EXPECT_EQ(Platform.Smst()->SmmLocateProtocol(&guid, nullptr, &iface), EFI_SUCCESS);
    }
}

TEST_F(DriverStartTest, MailboxIsDeletedAndTheDeletionMirrored)
{
    StartBoard();
    EXPECT_EQ(SmmGet(u"NvramMailBox", kMailboxGuid).Status, EFI_NOT_FOUND);
    EXPECT_EQ(BootGet(u"NvramMailBox", kMailboxGuid).Status, EFI_NOT_FOUND);
    // The start-up variables reached the boot-time copy too.
    EXPECT_EQ(BootGet(u"HwErrRecSupport", kGlobal).Data, (Bytes{0x01, 0x00}));
}

TEST_F(DriverStartTest, BootTimeVolatileImageIsTakenOver)
{
    InstallHobs();
    InstallBootDriver();
    // A volatile variable the boot-time driver served before the hand-over.
    const auto mailboxBytes = BootDriver->Mailbox();
    host::StoreImageBuilder image(0x10000);
    image.AddVariable({.Name = u"NvramMailBox", .Guid = kMailboxGuid,
                       .Data = Bytes(mailboxBytes.begin(), mailboxBytes.end()),
                       .Attributes = 0x02});
    image.AddVariable({.Name = u"BootVolatile", .Guid = kTestGuid, .Data = {7, 7}, .Attributes = 0x06});
    std::memcpy(BootDriver->VolatileImage().data(), image.Image().data(), image.Size());
    ASSERT_EQ(BootGet(u"NvramMailBox", kMailboxGuid).Data.size(), 32u);
    ASSERT_EQ(Start(), EFI_SUCCESS);
    Read r = SmmGet(u"BootVolatile", kTestGuid);
    ASSERT_EQ(r.Status, EFI_SUCCESS);
    EXPECT_EQ(r.Data, (Bytes{7, 7}));
    EXPECT_EQ(r.Attributes, 0x06u);
}

// The boot-time driver's non-volatile image with one variable the flash lacks.
host::BootTimeDriverOptions WithPendingNvChange(bool flush)
{
    host::FlashStoreHeader header;
    auto image = host::StoreImageBuilder::MainStore(host::kMainStore.Size, header);
    image.AddVariable({.Name = u"Pending", .Guid = kTestGuid, .Data = {0x5A}, .Attributes = 0x07});
    return {.NvImage = image.Take(), .NvHeaderSize = uint32_t(header.HeaderSize()), .FlushNvImage = flush};
}

TEST_F(DriverStartTest, FlushNvImageCommitsTheBootTimeImageToFlash)
{
    StartBoard(WithPendingNvChange(true));
    EXPECT_EQ(SmmGet(u"Pending", kTestGuid).Data, Bytes{0x5A});
    // A fresh instance over the same flash finds it there.
    Bytes flash(Flash->Bytes(host::kMainStore.Base, host::kMainStore.Size).begin(),
                Flash->Bytes(host::kMainStore.Base, host::kMainStore.Size).end());
    Bytes backup(Flash->Bytes(host::kBackupStore.Base, host::kBackupStore.Size).begin(),
                 Flash->Bytes(host::kBackupStore.Base, host::kBackupStore.Size).end());
    const std::u16string name = u"Pending";
    auto holds = [&](const Bytes& copy) {
        // "Pending" is stored as an ASCII name.
        const std::string ascii(name.begin(), name.end());
        return std::search(copy.begin(), copy.end(), ascii.begin(), ascii.end()) != copy.end();
    };
    EXPECT_TRUE(holds(flash) || holds(backup));
}

// A boot-time image larger than the main store would run past the SMRAM
// image into the other flash copy: the commit is refused and reported
// (detail: count 0, offset 0, copy 2 = boot-time image, reason 2 = size).
TEST_F(DriverStartTest, AFlushOfAnImageOfAnotherSizeIsRefusedAndReported)
{
    host::FlashStoreHeader header;
    auto image = host::StoreImageBuilder::MainStore(2 * host::kMainStore.Size, header);
    image.AddVariable({.Name = u"Pending", .Guid = kTestGuid, .Data = {0x5A}, .Attributes = 0x07});
    for (int i = 0; image.Room() > 0x2000; ++i)
        image.AddVariable({.Name = u"Pad" + std::u16string(1, char16_t(u'A' + i % 26)) + std::u16string(1, char16_t(u'A' + i / 26)),
                           .Guid = kTestGuid, .Data = Bytes(0x1000, uint8_t(i)), .Attributes = 0x07});
    Bytes backupBefore(Flash->Bytes(host::kBackupStore.Base, host::kBackupStore.Size).begin(),
                       Flash->Bytes(host::kBackupStore.Base, host::kBackupStore.Size).end());
    StartBoard({.NvImage = image.Take(), .NvHeaderSize = uint32_t(header.HeaderSize()), .FlushNvImage = true});

    EXPECT_EQ(SmmGet(u"Pending", kTestGuid).Status, EFI_NOT_FOUND);
    EXPECT_EQ(SmmGet(u"PlatformLang", kGlobal).Status, EFI_SUCCESS) << "what flash held is still served";
    size_t refused = 0;
    for (const host::StatusCodeReport& r : Platform.StatusCodes().Reports()) {
        if (r.Value == 0x0005100A) {
            ++refused;
            EXPECT_EQ(r.Type, 0x80000002u);
            EXPECT_EQ(r.Data, (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0x02, 0x02, 0, 0}));
        }
    }
    EXPECT_EQ(refused, 1u);
    auto backupAfter = Flash->Bytes(host::kBackupStore.Base, host::kBackupStore.Size);
    EXPECT_TRUE(std::equal(backupBefore.begin(), backupBefore.end(), backupAfter.begin()) ||
                Flash->Bytes(host::kBackupStore.Base + 0x48 + 23, 1)[0] != 0xFF)
        << "the other copy is either untouched or a complete copy of its own";
}

// What is committed comes from a walk of the image; a descriptor whose free
// space lies past the image's end is not believed.
TEST_F(DriverStartTest, AFlushTakesTheRecordsFromTheImageNotFromTheDescriptor)
{
    InstallHobs();
    InstallBootDriver(WithPendingNvChange(true));
    NvramStore* descriptor = BootDriver->NvDescriptor();
    descriptor->FreeSpace = descriptor->Base + descriptor->Size + 0x10000;
    descriptor->GuidCount = 0x7FFF;
    ASSERT_EQ(Start(), EFI_SUCCESS);
    EXPECT_EQ(SmmGet(u"Pending", kTestGuid).Data, Bytes{0x5A});
    EXPECT_EQ(gVarStore->Store.Stores.MainNvStore->GuidCount, 2) << "the test GUID and, for \"HwErrRecSupport\", the global one";
    EXPECT_LT(gVarStore->Store.Stores.MainNvStore->FreeSpace,
              gVarStore->Store.Stores.MainNvStore->Base + gVarStore->Store.Stores.MainNvStore->Size);
}

TEST_F(DriverStartTest, WithoutFlushTheMainStoreKeepsTheFlashContents)
{
    StartBoard(WithPendingNvChange(false));
    EXPECT_EQ(SmmGet(u"Pending", kTestGuid).Status, EFI_NOT_FOUND);
}

TEST_F(DriverStartTest, MemoryOnlyModeTakesTheNonVolatileImageOver)
{
    StartBoard(WithPendingNvChange(false), host::kModeMemoryOnly);
    EXPECT_EQ(SmmGet(u"Pending", kTestGuid).Data, Bytes{0x5A});
}

TEST_F(DriverStartTest, RuntimeAccessSwitchShowsAndHidesBootServiceVariables)
{
    StartBoard();
    ASSERT_EQ(SmmSet(u"BootOnly", kTestGuid, 0x03, {4}), EFI_SUCCESS);
    auto* table = static_cast<NVRAM_RUNTIME_ACCESS_TABLE*>(
        GetSmmConfigurationTable(Platform.Smst(), &kRuntimeAccessTable));
    ASSERT_NE(table, nullptr);
    host::VariableSmiClient client(Platform);
    ASSERT_EQ(client.RuntimeNotice(), EFI_SUCCESS);
    EXPECT_EQ(SmmGet(u"BootOnly", kTestGuid).Status, EFI_NOT_FOUND);
    EXPECT_EQ(table->Switch(TRUE), EFI_SUCCESS);
    EXPECT_EQ(SmmGet(u"BootOnly", kTestGuid).Data, Bytes{4});
    EXPECT_EQ(table->Switch(FALSE), EFI_SUCCESS);
    EXPECT_EQ(SmmGet(u"BootOnly", kTestGuid).Status, EFI_NOT_FOUND);
}

TEST_F(DriverStartTest, ExitBootServicesAndReadyToBootAreNoticed)
{
    StartBoard();
    EXPECT_FALSE(gVarStore->Startup.Phase.ExitBootServicesSeen);
    EFI_HANDLE handle = nullptr;
    static const EFI_GUID exitBootServices = {0x296EB418, 0xC4C8, 0x4E05, {0xAB, 0x59, 0x39, 0xE8, 0xAF, 0x56, 0xF0, 0x0A}};
    ASSERT_EQ(Platform.InstallSmmProtocol(&handle, exitBootServices, nullptr), EFI_SUCCESS);
    EXPECT_TRUE(gVarStore->Startup.Phase.ExitBootServicesSeen);
}

// Start-up failures before the services are taken over: the status comes
// back, nothing is published, and the SMRAM start-up took is given back.
struct EarlyExitCase {
    const char* Label;
    bool BootDriver;
    size_t VolatileSize;
    uint32_t ModeFlags;
    size_t NvSize; // 0: the board's store size
    EFI_STATUS Expected;
};

class EarlyExitTest : public BootRig, public ::testing::WithParamInterface<EarlyExitCase> {};

TEST_P(EarlyExitTest, RefusesAndFreesWhatStartUpTook)
{
    const EarlyExitCase& c = GetParam();
    InstallHobs(c.ModeFlags);
    if (c.BootDriver) {
        host::BootTimeDriverOptions options{.VolatileSize = c.VolatileSize};
        if (c.NvSize != 0) {
            options.NvImage = host::FreshStoreCopy(c.NvSize);
            options.NvHeaderSize = uint32_t(host::FlashStoreHeader{}.HeaderSize());
        }
        InstallBootDriver(std::move(options));
    }
    EFI_GET_VARIABLE before = Platform.SmmRuntimeServices()->GetVariable;
    EXPECT_EQ(Start(), c.Expected);
    EXPECT_EQ(gVarStore, nullptr);
    EXPECT_EQ(Platform.SmmRuntimeServices()->GetVariable, before);
    EXPECT_EQ(GetSmmConfigurationTable(Platform.Smst(), &kRuntimeAccessTable), nullptr);
    EXPECT_EQ(Platform.Smram().BytesInUse(), SmramBaseline);
    if (BootDriver) {
        EXPECT_FALSE(BootDriver->BootReadyCalled());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Failures, EarlyExitTest,
    ::testing::Values(EarlyExitCase{"NoMailbox", false, 0x10000, 0, 0, EFI_NOT_FOUND},
                      EarlyExitCase{"VolatileSizeDiffers", true, 0x8000, 0, 0, EFI_INVALID_PARAMETER},
                      EarlyExitCase{"MemoryOnlyNvSizeDiffers", true, 0x10000, host::kModeMemoryOnly, 0x20000,
                                    EFI_INVALID_PARAMETER}),
    [](const ::testing::TestParamInfo<EarlyExitCase>& info) { return std::string(info.param.Label); });

TEST_F(DriverStartTest, FailingBootReadyIsReturnedAndTheTableLeftAlone)
{
    InstallHobs();
    InstallBootDriver({.BootReadyStatus = EFI_DEVICE_ERROR});
    EFI_GET_VARIABLE before = Platform.SmmRuntimeServices()->GetVariable;
    EXPECT_EQ(Start(), EFI_DEVICE_ERROR);
    EXPECT_EQ(Platform.SmmRuntimeServices()->GetVariable, before);
    EXPECT_EQ(GetSmmConfigurationTable(Platform.Smst(), &kRuntimeAccessTable), nullptr);
}

} // namespace
} // namespace boottest

namespace boottest {
namespace {

// The constructors' settle wait on the power-management timer. Without a
// mailbox the start-up stops right after the constructors, so every timer
// read seen comes from them.
class PmTimerWaitTest : public BootRig, public ::testing::WithParamInterface<bool> {};

TEST_P(PmTimerWaitTest, WaitsUnlessThePreMemoryPhaseSaysTheTimerSettled)
{
    const bool settledHob = GetParam();
    if (settledHob) {
        static const EFI_GUID settled = {0x3FCA54F6, 0xE1A2, 0x4B20, {0xBE, 0x76, 0x92, 0x6B, 0x4B, 0x48, 0xBF, 0xAA}};
        Hobs.AddGuidHob(settled, {});
    }
    InstallHobs();
    const uint64_t readsBefore = Platform.Timer().ReadCount();
    EXPECT_EQ(Start(), EFI_NOT_FOUND);
    const uint64_t reads = Platform.Timer().ReadCount() - readsBefore;
    const uint64_t perRead = host::PmTimer::DefaultTicksPerRead;
    if (settledHob) {
        EXPECT_EQ(reads, 0u);
    } else {
        // The first read is the start; the wait ends at the first read past 363 ticks.
        EXPECT_GT((reads - 1) * perRead, 363u);
        EXPECT_LE((reads - 2) * perRead, 363u);
    }
    EXPECT_TRUE(Platform.Bus().InterruptsEnabled());
}

INSTANTIATE_TEST_SUITE_P(SettledHob, PmTimerWaitTest, ::testing::Bool());

// A timer that does not run (its port reads the same count for ever) ends
// the settle wait after 364 reads, one a tick of the wait, and start-up goes
// on with interrupts as they were.
TEST_F(DriverStartTest, AFrozenPmTimerEndsTheSettleWait)
{
    Platform.Timer().SetTicksPerRead(0);
    InstallHobs();
    const uint64_t readsBefore = Platform.Timer().ReadCount();
    EXPECT_EQ(Start(), EFI_NOT_FOUND);
    EXPECT_EQ(Platform.Timer().ReadCount() - readsBefore, 1u + 364u) << "the start, then one read a tick of the wait";
    EXPECT_TRUE(Platform.Bus().InterruptsEnabled());
}

} // namespace
} // namespace boottest

namespace boottest {
namespace {

// A hand-over record that points into SMRAM, or is too short to hold its
// addresses, is refused before anything is built from it.
struct HostileMailboxCase {
    const char* Label;
    size_t Size;
    bool ContextInSmram;
};

class HostileMailboxTest : public BootRig, public ::testing::WithParamInterface<HostileMailboxCase> {};

TEST_P(HostileMailboxTest, IsRefused)
{
    const HostileMailboxCase& c = GetParam();
    InstallHobs();
    InstallBootDriver();
    auto mailbox = BootDriver->Mailbox();
    if (c.ContextInSmram) {
        const uint64_t smram = Platform.Smram().Base() + 0x1000;
        for (int i = 0; i < 8; ++i) {
            mailbox[i] = uint8_t(smram >> (8 * i));
        }
    }
    host::StoreImageBuilder image(0x10000);
    image.AddVariable({.Name = u"NvramMailBox", .Guid = kMailboxGuid,
                       .Data = Bytes(mailbox.begin(), mailbox.begin() + c.Size), .Attributes = 0x02});
    std::memcpy(BootDriver->VolatileImage().data(), image.Image().data(), image.Size());
    BootDriver->Rescan();
    EXPECT_EQ(Start(), EFI_INVALID_PARAMETER);
    EXPECT_EQ(Platform.Smram().BytesInUse(), SmramBaseline);
    EXPECT_FALSE(BootDriver->BootReadyCalled());
}

INSTANTIATE_TEST_SUITE_P(Mailboxes, HostileMailboxTest,
                         ::testing::Values(HostileMailboxCase{"ContextInSmram", 32, true},
                                           HostileMailboxCase{"Short", 16, false}),
                         [](const ::testing::TestParamInfo<HostileMailboxCase>& info) {
                             return std::string(info.param.Label);
                         });

} // namespace
} // namespace boottest

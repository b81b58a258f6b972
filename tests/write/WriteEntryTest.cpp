// The ways into the write path and what happens around UpdateVariable: the
// hook walks with the tables as they stand, the caller class handed to the
// check registry, the Super I/O sequences around every call, and mirroring
// of the changed images into the boot-time driver's copies.
#include "host/platform/HostPlatform.h"
#include "host/platform/PlatformContextSetup.h"
#include "tests/write/WriteTestSupport.h"
#include "varstore/PolicyEntries.h"
#include "varstore/policy/CheckRegistry.h"
#include "varstore/write/WriteCaller.h"

using namespace writetest;

namespace {

// A store session on a simulated platform: SMRAM pool for the check
// registry, the SMRAM ranges in the driver's platform context, the I/O bus.
class WriteEntryTest : public MemoryStoreTest {
protected:
    // Belongs to the derived fixture, so it is destroyed before the session held in a base class.
    // TearDown therefore gives back the registry and the context while both still exist.
    host::HostPlatform platform_;

    // Runs before Boot, because the session starts from B's image. Whatever a test adds to B
    // afterwards only describes the image it expects. An override replaces "Existing" rather than
    // adding to it.
    virtual void Populate() { B.AddVariable(Var(u"Existing", kVendorA, Fill(4, 1))); }

    void SetUp() override
    {
        Populate();
        Boot();
        ASSERT_STATUS(platform_.FillPlatformContext(&Module().Platform), EFI_SUCCESS);
        ASSERT_GT(Module().Platform.SmramRangeCount, 0u);
        ASSERT_STATUS(InitCheckRegistry(Module().Policy, &Module().Platform), EFI_SUCCESS);
    }
    void TearDown() override
    {
        FreeCheckRegistry(Module().Policy, &Module().Platform);
        host::ReleasePlatformContext(&Module().Platform);
    }
};

// No hook takes a plain variable over: the write reaches UpdateVariable.
TEST_F(WriteEntryTest, APlainWriteReachesUpdateVariable)
{
    ASSERT_STATUS(Set(u"Fresh", kVendorA, kNvBsRt, Fill(3, 2)), EFI_SUCCESS);
    // The builder repeats the write independently. Diff then compares the whole image, so a stray
    // byte anywhere fails the test, not just a wrong record.
    B.AddVariable(Var(u"Fresh", kVendorA, Fill(3, 2)));
    EXPECT_EQ(Diff(), "");
    // A call the argument rules refuse returns their status and writes nothing.
    EXPECT_STATUS(Set(u"", kVendorA, kNvBsRt, Fill(3, 3)), EFI_INVALID_PARAMETER);
    // Runtime access without boot-service access is not a valid attribute combination under UEFI,
    // even for a variable that already exists.
    EXPECT_STATUS(Set(u"Fresh", kVendorA, EFI_VARIABLE_RUNTIME_ACCESS, Fill(3, 3)), EFI_INVALID_PARAMETER);
    EXPECT_EQ(Diff(), "");
}

// What the registry's write-check handlers see of each write to the
// instance the probe watches.
struct CallerProbe {
    static inline const VarStoreModule* Watched = nullptr;
    static inline std::vector<UINT8> Kinds;
    static inline std::vector<UINT8> CallerCheckBytes;
    static inline EFI_STATUS Answer = EFI_SUCCESS;
    static EFI_STATUS EFIAPI Handler(const CHAR16*, const EFI_GUID*, UINT32, UINTN, const VOID*)
    {
        const VarStoreModule& m = *Watched;
        Kinds.push_back(WriteCallerKind(m.Startup.Phase, m.Policy.CheckRegistry.Interface.CallerCheck));
        CallerCheckBytes.push_back(m.Policy.CheckRegistry.Interface.CallerCheck);
        return Answer;
    }
    static void Reset(const VarStoreModule& watched, EFI_STATUS answer)
    {
        Watched = &watched;
        Kinds.clear();
        CallerCheckBytes.clear();
        Answer = answer;
    }
};

TEST_F(WriteEntryTest, CallersThroughSetVariableAreClassThreeOnceSmmIsLocked)
{
    ASSERT_STATUS(RegisterWriteCheckHandler(CallerProbe::Handler), EFI_SUCCESS);
    ASSERT_STATUS(LockVariableChecks(Module().Policy), EFI_SUCCESS);
    CallerProbe::Reset(Module(), EFI_SUCCESS);

    ASSERT_STATUS(Set(u"Existing", kVendorA, kNvBsRt, Fill(4, 4)), EFI_SUCCESS);
    Module().Startup.Phase.SmmLocked = TRUE;
    ASSERT_STATUS(Set(u"Existing", kVendorA, kNvBsRt, Fill(4, 5)), EFI_SUCCESS);
    std::u16string name = u"Existing";
    EFI_GUID guid = kVendorA;
    Bytes data = Fill(4, 6);
    ASSERT_STATUS(SmmSetVariable(name.data(), &guid, kNvBsRt, data.size(), data.data()), EFI_SUCCESS);

    // Each write passes the registry twice: in SetVariableWithHooks and in UpdateVariable.
    EXPECT_EQ(CallerProbe::Kinds, (std::vector<UINT8>{2, 2, 3, 3, 2, 2}));
    EXPECT_EQ(CallerProbe::CallerCheckBytes, (std::vector<UINT8>{1, 1, 1, 1, 0, 0}));
    EXPECT_EQ(Module().Policy.CheckRegistry.Interface.CallerCheck, 1) << "set again after the call";
}

TEST_F(WriteEntryTest, AWriteProtectedAnswerBindsOnlyOutsideCallers)
{
    ASSERT_STATUS(RegisterWriteCheckHandler(CallerProbe::Handler), EFI_SUCCESS);
    ASSERT_STATUS(LockVariableChecks(Module().Policy), EFI_SUCCESS);
    Module().Startup.Phase.SmmLocked = TRUE;
    CallerProbe::Reset(Module(), EFI_WRITE_PROTECTED);

    EXPECT_STATUS(Set(u"Existing", kVendorA, kNvBsRt, Fill(4, 7)), EFI_WRITE_PROTECTED);
    EXPECT_EQ(Diff(), "");
    std::u16string name = u"Existing";
    EFI_GUID guid = kVendorA;
    Bytes data = Fill(4, 7);
    EXPECT_STATUS(SmmSetVariable(name.data(), &guid, kNvBsRt, data.size(), data.data()), EFI_SUCCESS);
    EXPECT_EQ(Read(u"Existing", kVendorA).Data, data);
    EXPECT_EQ(Module().Policy.CheckRegistry.Interface.CallerCheck, 1);
}

// The registry protects "Mode" against outside callers once SMM is locked.
EFI_STATUS EFIAPI ProtectMode(const CHAR16* name, const EFI_GUID*, UINT32, UINTN, const VOID*)
{
    // Decides by name alone; the vendor GUID is ignored.
    return std::u16string(name) == u"Mode" ? EFI_WRITE_PROTECTED : EFI_SUCCESS;
}

class ProtectedDefaultsTest : public WriteEntryTest {
protected:
    // Returned by value, so a test can alter one entry and build a changed image while the stored
    // one keeps the original values.
    static std::vector<VariableSpec> Defaults() { return {Var(u"Lang", kVendorA, {1, 2}), Var(u"Mode", kVendorB, {9})}; }
    void Populate() override { B.AddVariable(DefaultsVariable(u"StdDefaults", DefaultsImage(Defaults(), 0x200))); }
};

TEST_F(ProtectedDefaultsTest, ANewDefaultsImageMayNotChangeAProtectedValue)
{
    ASSERT_STATUS(RegisterWriteCheckHandler(ProtectMode), EFI_SUCCESS);
    ASSERT_STATUS(LockVariableChecks(Module().Policy), EFI_SUCCESS);
    Module().Startup.Phase.SmmLocked = TRUE;

    std::vector<VariableSpec> vars = Defaults();
    vars[0].Data = {3, 4};
    Bytes image = DefaultsImage(vars, 0x200);
    EXPECT_STATUS(CheckReplacement(Module(), u"StdDefaults", image), EFI_SUCCESS);
    vars[1].Data = {8};
    image = DefaultsImage(vars, 0x200);
    EXPECT_STATUS(CheckReplacement(Module(), u"StdDefaults", image), EFI_ACCESS_DENIED);
}

TEST_F(WriteEntryTest, TheSuperIoSequencesRunAroundEveryCallWhateverItsOutcome)
{
    Module().Io = platform_.BoardIo();
    host::IoTrace& trace = platform_.Bus().Trace();
    struct Call {
        const char16_t* Name;
        UINT32 Attributes;
        EFI_STATUS Expected;
    };
    for (const Call& call : {Call{u"Sio", kNvBsRt, EFI_SUCCESS}, Call{u"", kNvBsRt, EFI_INVALID_PARAMETER},
                             Call{u"Missing", 0, EFI_NOT_FOUND}}) {
        trace.Clear();
        EXPECT_STATUS(Set(call.Name, kVendorA, call.Attributes, Fill(2, 8)), call.Expected);
        // The epilogue's bus delay: 0x55, 0xAA, 0x55, 0xAA to port 0xED, five times.
        EXPECT_EQ(trace.OnPort(0xED).Size(), 20u);
        // Both sequences enter configuration mode (0x87 twice to the index port).
        size_t keys = 0;
        const host::IoTrace index = trace.OnPort(0x2E);
        for (const host::IoAccess& a : index.Entries())
            keys += a.Kind == host::IoKind::Write && a.Value == 0x87;
        EXPECT_EQ(keys, 4u);
    }
    trace.Clear();
    ASSERT_STATUS(Update(Module(), u"Direct", kVendorA, kNvBsRt, Fill(2, 9)), EFI_SUCCESS);
    EXPECT_EQ(trace.Size(), 0u) << "UpdateVariable alone touches no hardware";
}

// The boot-time driver's copies of both images, outside SMRAM.
class MirrorTest : public WriteEntryTest {
protected:
    Bytes bootNv_, bootVolatile_;
    // Byte 0 stops mirroring when it is 1, and either side may set it. Byte 1 collects the MIRROR_
    // bits of the images copied so far.
    UINT8 status_[2] = {0, 0};

    void Take(size_t nvSize, UINT32 nvHeaderSize, UINT8* status, size_t volatileSize = 0)
    {
        bootNv_.assign(nvSize, 0xEE);
        bootVolatile_.assign(volatileSize != 0 ? volatileSize : Volatile()->Size, 0xEE);
        NvramStore nv{};
        nv.Base = bootNv_.data();
        nv.Size = bootNv_.size();
        nv.HeaderSize = nvHeaderSize;
        NvramStore vol{};
        vol.Base = bootVolatile_.data();
        vol.Size = bootVolatile_.size();
        TakeMirrorRecords(Module().Startup.Mirror, &Module().Platform, &nv, &vol, status);
    }
    void Take() { Take(Main()->Size, Main()->HeaderSize, status_); }
    bool NvMirrored() { return ImageDiff(bootNv_, Session().MainImage()).empty(); }
    bool VolatileMirrored() { return ImageDiff(bootVolatile_, Session().VolatileImage()).empty(); }
    bool Untouched(const Bytes& copy) { return copy == Bytes(copy.size(), 0xEE); }
};

TEST_F(MirrorTest, ARealWriteCopiesTheImageItChanged)
{
    Take();
    ASSERT_STATUS(Set(u"Fresh", kVendorA, kNvBsRt, Fill(3, 10)), EFI_SUCCESS);
    EXPECT_TRUE(NvMirrored());
    EXPECT_TRUE(Untouched(bootVolatile_));
    EXPECT_EQ(status_[1], MIRROR_NV_IMAGE);

    ASSERT_STATUS(Set(u"Temp", kVendorA, kBsRt, Fill(3, 11)), EFI_SUCCESS);
    EXPECT_TRUE(VolatileMirrored());
    // The bit from the first write is still set: the driver adds bits and does not clear earlier
    // ones.
    EXPECT_EQ(status_[1], MIRROR_NV_IMAGE | MIRROR_VOLATILE_IMAGE);
    EXPECT_EQ(status_[0], 0);
}

TEST_F(MirrorTest, ADeleteCopiesBothImages)
{
    Take();
    // "Existing" lives in the non-volatile store, yet deleting it copies the volatile image too.
    ASSERT_STATUS(Remove(u"Existing", kVendorA), EFI_SUCCESS);
    EXPECT_TRUE(NvMirrored());
    EXPECT_TRUE(VolatileMirrored());
    EXPECT_EQ(status_[1], MIRROR_NV_IMAGE | MIRROR_VOLATILE_IMAGE);
}

TEST_F(MirrorTest, AFailedWriteCopiesNothing)
{
    Take();
    EXPECT_STATUS(Remove(u"Missing", kVendorA), EFI_NOT_FOUND);
    EXPECT_TRUE(Untouched(bootNv_));
    EXPECT_TRUE(Untouched(bootVolatile_));
    EXPECT_EQ(status_[1], 0);
}

TEST_F(MirrorTest, TheBootTimeDriverCanStopMirroringForGood)
{
    Take();
    status_[0] = 1;
    ASSERT_STATUS(Set(u"Fresh", kVendorA, kNvBsRt, Fill(3, 12)), EFI_SUCCESS);
    EXPECT_TRUE(Untouched(bootNv_));
    EXPECT_TRUE(Module().Startup.Mirror.MirrorStopped);
    status_[0] = 0;
    ASSERT_STATUS(Set(u"Fresh", kVendorA, kNvBsRt, Fill(3, 13)), EFI_SUCCESS);
    EXPECT_TRUE(Untouched(bootNv_));
    EXPECT_EQ(status_[1], 0);
}

// Each case departs from the real stores in one property; header size 0 is the matching value for
// a main store in memory.
struct MismatchCase {
    const char* Name;
    // Added to the main store's size of 0x3000, so the cases offer 0x2000 and 0x4000 bytes.
    long NvSizeChange;
    UINT32 HeaderSize;
    size_t VolatileSize; // 0: the volatile store's
};
void PrintTo(const MismatchCase& c, std::ostream* os) { *os << c.Name; }

// MirrorTest is already a test fixture, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class MirrorMismatchTest : public MirrorTest, public ::testing::WithParamInterface<MismatchCase> {};

TEST_P(MirrorMismatchTest, StopsMirroringAndTellsTheBootTimeDriver)
{
    Take(Main()->Size + GetParam().NvSizeChange, GetParam().HeaderSize, status_, GetParam().VolatileSize);
    ASSERT_STATUS(Set(u"Fresh", kVendorA, kNvBsRt, Fill(3, 14)), EFI_SUCCESS);
    EXPECT_TRUE(Untouched(bootNv_));
    EXPECT_TRUE(Untouched(bootVolatile_));
    EXPECT_EQ(status_[0], 1);
    EXPECT_EQ(status_[1], 0);
    EXPECT_TRUE(Module().Startup.Mirror.MirrorStopped);
}

INSTANTIATE_TEST_SUITE_P(Records, MirrorMismatchTest,
                         ::testing::Values(MismatchCase{"SmallerNvImage", -0x1000, 0, 0},
                                           MismatchCase{"LargerNvImage", 0x1000, 0, 0},
                                           MismatchCase{"OtherHeaderSize", 0, 0x60, 0},
                                           MismatchCase{"OtherVolatileSize", 0, 0, 0x8000}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(MirrorTest, DestinationsInsideSmramAreNeverWritten)
{
    // The status bytes straddle the lower edge of SMRAM.
    UINT8* edge = platform_.Smram().LowMargin().data() + platform_.Smram().LowMargin().size() - 1;
    edge[0] = 0;
    Take(Main()->Size, Main()->HeaderSize, edge);
    EXPECT_TRUE(Module().Startup.Mirror.MirrorStopped);
    ASSERT_STATUS(Set(u"Fresh", kVendorA, kNvBsRt, Fill(3, 15)), EFI_SUCCESS);
    EXPECT_TRUE(Untouched(bootNv_));
    EXPECT_EQ(edge[0], 0);

    // A boot-time image copy placed in SMRAM pool.
    VOID* inSmram = nullptr;
    ASSERT_STATUS(platform_.Smst()->SmmAllocatePool(EfiRuntimeServicesData, Main()->Size, &inSmram), EFI_SUCCESS);
    Module().Startup.Mirror = {};
    bootVolatile_.assign(Volatile()->Size, 0xEE);
    NvramStore nv{};
    nv.Base = static_cast<UINT8*>(inSmram);
    nv.Size = Main()->Size;
    NvramStore vol{};
    vol.Base = bootVolatile_.data();
    vol.Size = bootVolatile_.size();
    TakeMirrorRecords(Module().Startup.Mirror, &Module().Platform, &nv, &vol, status_);
    EXPECT_TRUE(Module().Startup.Mirror.MirrorStopped);
    ASSERT_STATUS(Set(u"Fresh", kVendorA, kNvBsRt, Fill(3, 16)), EFI_SUCCESS);
    EXPECT_TRUE(Untouched(bootVolatile_));
    EXPECT_EQ(status_[1], 0);
    platform_.Smst()->SmmFreePool(inSmram);
}

} // namespace

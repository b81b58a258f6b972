// The certificate scratch pool's layout inside its 64 KiB block: the header,
// block runs upward from Base, descriptors downward from Top.
#include <gtest/gtest.h>

#include <cstring>

#include "host/store/CertPoolRig.h"

namespace {

constexpr uint64_t HeaderSize = 40;
constexpr uint64_t PoolSize = 65536 - 40;

class CertScratchPoolTest : public ::testing::Test {
protected:
    uint64_t BlockAddress() { return reinterpret_cast<uint64_t>(rig.Block()); }
    uint64_t Base() { return BlockAddress() + HeaderSize; }
    uint64_t Top() { return Base() + PoolSize - 16; }
    CertScratchDescriptor& DescriptorAt(uint64_t address) { return *reinterpret_cast<CertScratchDescriptor*>(address); }
    uint64_t AddressOf(const void* p) { return reinterpret_cast<uint64_t>(p); }
    void* Pool() { return rig.Block(); }
    CertPoolRig rig;
};

TEST_F(CertScratchPoolTest, HeaderAsLaidOutAtStartUp)
{
    CertScratchPoolHeader& h = rig.Header();
    EXPECT_EQ(h.Base, Base());
    EXPECT_EQ(h.Size, 65496u);
    EXPECT_EQ(h.Cursor, 0u);
    EXPECT_EQ(h.Top, BlockAddress() + 65520);
    EXPECT_EQ(h.HighWater, Base());
}

TEST_F(CertScratchPoolTest, RunsGoUpFromBaseAndDescriptorsDownFromTop)
{
    // The first allocation resets the pool and takes the empty descriptor at Top.
    void* first = CertScratchAlloc(Pool(), 100);
    ASSERT_EQ(AddressOf(first), Base());
    EXPECT_EQ(rig.Header().Cursor, Top());
    EXPECT_EQ(DescriptorAt(Top()).Address, Base());
    EXPECT_EQ(DescriptorAt(Top()).Blocks, 1);
    EXPECT_EQ(DescriptorAt(Top()).InUse, 1);

    void* second = CertScratchAlloc(Pool(), 129); // two blocks
    ASSERT_EQ(AddressOf(second), Base() + 128);
    EXPECT_EQ(rig.Header().Cursor, Top() - 16);
    EXPECT_EQ(DescriptorAt(Top() - 16).Address, Base() + 128);
    EXPECT_EQ(DescriptorAt(Top() - 16).Blocks, 2);
    EXPECT_EQ(rig.Header().HighWater, Base() + 128);

    void* third = CertScratchAlloc(Pool(), 1);
    EXPECT_EQ(AddressOf(third), Base() + 384);
    EXPECT_EQ(rig.Header().Cursor, Top() - 32);
}

TEST_F(CertScratchPoolTest, FreedRunsAreZeroedAndReusedFirstFit)
{
    auto* a = static_cast<uint8_t*>(CertScratchAlloc(Pool(), 256));
    auto* b = static_cast<uint8_t*>(CertScratchAlloc(Pool(), 128));
    std::memset(a, 0xAB, 256);
    CertScratchFree(Pool(), a);
    EXPECT_EQ(a[0], 0);
    EXPECT_EQ(a[255], 0);
    EXPECT_EQ(DescriptorAt(Top()).InUse, 0);

    // A one-block request fits the freed two-block run, which keeps its size.
    void* c = CertScratchAlloc(Pool(), 10);
    EXPECT_EQ(c, a);
    EXPECT_EQ(DescriptorAt(Top()).Blocks, 2);
    // A larger one does not and starts a new run after the newest.
    void* d = CertScratchAlloc(Pool(), 300);
    EXPECT_EQ(AddressOf(d), AddressOf(b) + 128);

    CertScratchFree(Pool(), rig.Block() + 7); // no allocation there: nothing changes
    EXPECT_EQ(DescriptorAt(Top()).InUse, 1);
}

TEST_F(CertScratchPoolTest, SizeLimitsAndAFullPool)
{
    EXPECT_NE(CertScratchAlloc(Pool(), 255 * 128), nullptr);
    EXPECT_EQ(CertScratchAlloc(Pool(), 255 * 128 + 1), nullptr);

    // k one-block runs need 128k bytes upward and 16(k-1) downward below Top:
    // 144k <= 65496 holds up to k = 454.
    ResetCertScratchPool(Pool());
    for (int i = 0; i < 454; ++i) {
        ASSERT_NE(CertScratchAlloc(Pool(), 1), nullptr) << i;
    }
    EXPECT_EQ(CertScratchAlloc(Pool(), 1), nullptr);
}

TEST_F(CertScratchPoolTest, ResetZeroesThePoolAndForgetsEveryRun)
{
    auto* a = static_cast<uint8_t*>(CertScratchAlloc(Pool(), 500));
    std::memset(a, 0x5A, 500);
    CertScratchAlloc(Pool(), 1000);
    ResetCertScratchPool(Pool());
    CertScratchPoolHeader& h = rig.Header();
    EXPECT_EQ(h.Cursor, h.Top);
    EXPECT_EQ(h.HighWater, h.Base);
    EXPECT_EQ(DescriptorAt(Top()).Address, Base());
    EXPECT_EQ(DescriptorAt(Top()).Blocks, 0);
    const uint8_t* pool = rig.Block() + HeaderSize;
    for (uint64_t i = 0; i < PoolSize - 16; ++i) {
        ASSERT_EQ(pool[i], 0) << i;
    }
    EXPECT_EQ(AddressOf(CertScratchAlloc(Pool(), 1)), Base());
}

TEST(CertScratchNoPoolTest, WithoutAPoolNothingIsHandedOut)
{
    CertPoolRig rig;
    ResetCertScratchPool(nullptr);
    EXPECT_EQ(CertScratchAlloc(nullptr, 1), nullptr);
    CertScratchFree(nullptr, rig.Block());
}

} // namespace

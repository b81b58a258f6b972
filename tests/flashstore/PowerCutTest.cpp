// Power cut at every flash operation of a two-copy store rewrite, and at
// bytes inside each program: after a reboot the store must load, and hold
// either the complete old content or the complete new one.
#include <cstdio>

#include "tests/flashstore/FlashStoreFixture.h"

using namespace flashtest;

namespace {

constexpr size_t kContentSize = 0x1800; // spans two pages and a block edge

std::vector<uint8_t> Content(uint8_t seed)
{
    std::vector<uint8_t> bytes(kContentSize);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = uint8_t(seed ^ (i * 13)) & 0xFE;
    }
    return bytes;
}

// The rewrite as the store writer runs it: reset the content (switching to
// the other copy), write the new content, finish the reset.
void RewriteStore(Driver& driver, const std::vector<uint8_t>& content)
{
    const StoreInterface* ops = driver.Ops();
    UINT8* image = driver.Image.data();
    EFI_STATUS reset = ops->ResetContent(ops, image, driver.Image.size());
    bool failed = EFI_ERROR(reset);
    if (!failed) {
        UINT8* target = image + kHeaderSize;
        failed = EFI_ERROR(ops->BeginUpdate(ops, target, content.size()));
        failed = failed || EFI_ERROR(ops->Write(ops, target, content.size(), content.data()));
        (void)ops->EndUpdate(ops, target, content.size());
    }
    ops->FinishReset(ops, failed, image);
}

enum class Holds { Old, New, Neither };

Holds WhatTheStoreHolds(const std::vector<uint8_t>& image, const std::vector<uint8_t>& oldContent,
                        const std::vector<uint8_t>& newContent)
{
    auto body = image.begin() + kHeaderSize;
    bool restErased = std::all_of(body + kContentSize, image.end(), [](uint8_t b) { return b == 0xFF; });
    if (restErased && std::equal(oldContent.begin(), oldContent.end(), body)) {
        return Holds::Old;
    }
    if (restErased && std::equal(newContent.begin(), newContent.end(), body)) {
        return Holds::New;
    }
    return Holds::Neither;
}

struct StartingCopy {
    const char* Name;
    bool OldInBackup; // the current copy is the backup one (after an earlier rewrite)
};

void PrintTo(const StartingCopy& c, std::ostream* os) { *os << c.Name; }

class StoreRewritePowerCut : public ::testing::TestWithParam<StartingCopy> {
protected:
    host::SpiFlash Part{kPartSize, kPartBase};
    host::ScopedCurrentFlash Current{Part};
    const std::vector<uint8_t> OldContent = Content(0x5A);
    const std::vector<uint8_t> NewContent = Content(0xC3);

    // The board before the rewrite: the old content in its current copy, the
    // other copy retired.
    void Prepare()
    {
        std::vector<uint8_t> current = host::FreshStoreCopy(kStoreSize);
        current[kStateOffset] = kRawCurrent;
        std::copy(OldContent.begin(), OldContent.end(), current.begin() + kHeaderSize);
        std::vector<uint8_t> retired = host::FreshStoreCopy(kStoreSize);
        retired[kStateOffset] = kRawRetired;
        bool oldInBackup = GetParam().OldInBackup;
        Part.WriteDirect(oldInBackup ? host::kBackupStore.Base : host::kMainStore.Base, current);
        Part.WriteDirect(oldInBackup ? host::kMainStore.Base : host::kBackupStore.Base, retired);
    }

    // Boots a fresh driver over the part as it is and loads the store.
    Holds Reboot(EFI_STATUS* status)
    {
        Part.PowerOn();
        Driver driver;
        *status = driver.Reload();
        return WhatTheStoreHolds(driver.Image, OldContent, NewContent);
    }
};

TEST_P(StoreRewritePowerCut, EveryCutLeavesTheOldOrTheNewStore)
{
    // A dry run counts the operations of the rewrite and its programs' sizes.
    Prepare();
    {
        Driver driver;
        ASSERT_FALSE(EFI_ERROR(driver.Reload()));
        Part.ResetCounters();
        RewriteStore(driver, NewContent);
        EFI_STATUS status;
        ASSERT_EQ(Reboot(&status), Holds::New);
        ASSERT_EQ(status, EFI_SUCCESS);
    }
    const std::vector<uint8_t> before = [&] {
        Prepare();
        return std::vector<uint8_t>(Part.Array().begin(), Part.Array().end());
    }();

    // Cut points: before each operation, and inside each program after its
    // first byte, its middle and its last byte (with a partly programmed next byte).
    struct Cut {
        host::PowerCut Point;
        std::string Where;
    };
    std::vector<Cut> cuts;
    uint64_t operations = 0;
    {
        Part.WriteDirect(Part.Base(), before);
        Driver driver;
        ASSERT_FALSE(EFI_ERROR(driver.Reload()));
        Part.ResetCounters();
        RewriteStore(driver, NewContent);
        operations = Part.Counters().EraseOps + Part.Counters().ProgramOps;
    }
    ASSERT_GT(operations, 0u);
    for (uint64_t op = 0; op < operations; ++op) {
        cuts.push_back({host::PowerCut{op, 0, false, false, op + 1}, "before operation " + std::to_string(op + 1)});
        for (uint64_t bytes : {uint64_t(1), uint64_t(kContentSize / 2), uint64_t(kContentSize - 1)}) {
            cuts.push_back({host::PowerCut{op, bytes, true, false, op * 31 + bytes},
                            "inside operation " + std::to_string(op + 1) + " after " + std::to_string(bytes) +
                                " bytes"});
        }
        cuts.push_back({host::PowerCut{op, 0x800, false, true, op + 7}, "uneven erase in operation " +
                                                                           std::to_string(op + 1)});
    }

    size_t oldSeen = 0;
    size_t newSeen = 0;
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(cut.Where);
        Part.PowerOn();
        Part.WriteDirect(Part.Base(), before);
        Part.ResetCounters();
        {
            Driver driver;
            ASSERT_FALSE(EFI_ERROR(driver.Reload()));
            Part.SchedulePowerCut(cut.Point);
            RewriteStore(driver, NewContent);
            Part.CancelPowerCut();
        }
        EXPECT_EQ(Part.Counters().RaisedBitBytes, 0u) << "the driver programmed a 0 back to 1";
        EXPECT_EQ(Part.Counters().WriteProtectFaults, 0u) << "a command without write enable";

        EFI_STATUS status;
        Holds holds = Reboot(&status);
        EXPECT_FALSE(EFI_ERROR(status));
        EXPECT_NE(status, RELOAD_STORE_RECREATED) << "the store was lost and recreated";
        ASSERT_NE(holds, Holds::Neither);
        (holds == Holds::Old ? oldSeen : newSeen)++;

        // The store keeps working: a rewrite after the reboot completes.
        Driver again;
        ASSERT_FALSE(EFI_ERROR(again.Reload()));
        RewriteStore(again, NewContent);
        EFI_STATUS afterStatus;
        EXPECT_EQ(Reboot(&afterStatus), Holds::New);
    }
    std::printf("[ power cut ] %s: %zu cut points over %llu flash operations: %zu kept the old store, %zu the new\n",
                GetParam().Name, cuts.size(), static_cast<unsigned long long>(operations), oldSeen, newSeen);
    EXPECT_GT(oldSeen, 0u);
    EXPECT_GT(newSeen, 0u);
}

INSTANTIATE_TEST_SUITE_P(Copies, StoreRewritePowerCut,
                         ::testing::Values(StartingCopy{"OldInMainCopy", false}, StartingCopy{"OldInBackupCopy", true}),
                         [](const auto& info) { return std::string(info.param.Name); });

} // namespace

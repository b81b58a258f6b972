// SMRAM arena, boot pool and OS memory: where allocations land, that usage
// returns to where it was, and that bad frees are refused and counted.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "host/platform/HostPlatform.h"

namespace {

using host::HostPlatform;
using host::HostPlatformOptions;

// Addresses are compared as integers because blocks from different allocations are unrelated
// objects, for which the language does not define a pointer order. It also allows the alignment
// checks.
std::uint64_t Address(const void* p) { return reinterpret_cast<std::uint64_t>(p); }

TEST(Memory, SmmPoolAndPagesLieInsideSmramBootPoolAndOsMemoryOutside)
{
    HostPlatform platform;
    EFI_SMM_SYSTEM_TABLE2* smst = platform.Smst();
    const std::uint64_t base = platform.Smram().Base();
    const std::uint64_t end = base + platform.Smram().Size();

    VOID* pool = nullptr;
    // The memory type matters here: the SMM allocator refuses boot services data, as the argument
    // test below shows.
    ASSERT_EQ(smst->SmmAllocatePool(EfiRuntimeServicesData, 100, &pool), EFI_SUCCESS);
    EXPECT_GE(Address(pool), base);
    EXPECT_LE(Address(pool) + 100, end);
    EXPECT_EQ(Address(pool) % 8, 0u);

    EFI_PHYSICAL_ADDRESS pages = 0;
    ASSERT_EQ(smst->SmmAllocatePages(AllocateAnyPages, EfiRuntimeServicesData, 3, &pages), EFI_SUCCESS);
    EXPECT_EQ(pages % EFI_PAGE_SIZE, 0u);
    EXPECT_GE(pages, base);
    // The end is exclusive, so a block may finish exactly at it. Three pages take 3 * 4096 = 12288
    // bytes.
    EXPECT_LE(pages + 3 * EFI_PAGE_SIZE, end);
    // The pool block and the pages do not overlap.
    EXPECT_TRUE(Address(pool) + 100 <= pages || pages + 3 * EFI_PAGE_SIZE <= Address(pool));

    VOID* boot = nullptr;
    ASSERT_EQ(platform.BootServices()->AllocatePool(EfiBootServicesData, 100, &boot), EFI_SUCCESS);
    // The first and last byte are both tested (offset 99 of 100), so a block that straddles the
    // SMRAM boundary would be caught too.
    EXPECT_FALSE(platform.Smram().Contains(boot));
    EXPECT_FALSE(platform.Smram().Contains(Address(boot) + 99));

    // 5000 is not a multiple of the page size, yet the start must be page aligned. The last byte
    // is found through size(), not the requested number.
    auto os = platform.Os().Allocate(5000);
    EXPECT_EQ(Address(os.data()) % 4096, 0u);
    EXPECT_FALSE(platform.Smram().Contains(os.data()));
    EXPECT_FALSE(platform.Smram().Contains(os.data() + os.size() - 1));

    // Each block goes back to the allocator it came from, and pages go back with the count they
    // were allocated with; any other pairing is refused.
    EXPECT_EQ(smst->SmmFreePool(pool), EFI_SUCCESS);
    EXPECT_EQ(smst->SmmFreePages(pages, 3), EFI_SUCCESS);
    EXPECT_EQ(platform.BootServices()->FreePool(boot), EFI_SUCCESS);
    platform.Os().Free(os.data());
}

TEST(Memory, UsageReturnsToBaselineAndFreedSpaceIsReused)
{
    HostPlatformOptions options;
    // A small arena of 64 * 4096 = 262144 bytes keeps the filling loop short.
    options.SmramSize = 64 * EFI_PAGE_SIZE;
    HostPlatform platform(options);
    EFI_SMM_SYSTEM_TABLE2* smst = platform.Smst();
    host::SmramArena& smram = platform.Smram();
    // Taken before the first allocation, so the final comparison shows whether the frees gave
    // everything back.
    const std::size_t baselineBytes = smram.BytesInUse();
    const std::size_t baselineCount = smram.AllocationCount();

    // Fill SMRAM with a mix of pool and pages until it refuses.
    std::vector<VOID*> pools;
    std::vector<EFI_PHYSICAL_ADDRESS> pages;
    for (;;) {
        VOID* p = nullptr;
        EFI_PHYSICAL_ADDRESS page = 0;
        // Either allocation may be the one that is refused, and both exits leave the lists exact:
        // a block is recorded as soon as it is obtained, so all of them can be freed later.
        if (smst->SmmAllocatePool(EfiRuntimeServicesData, 3000, &p) != EFI_SUCCESS) {
            EXPECT_EQ(p, nullptr);
            break;
        }
        pools.push_back(p);
        if (smst->SmmAllocatePages(AllocateAnyPages, EfiRuntimeServicesCode, 2, &page) != EFI_SUCCESS) {
            break;
        }
        pages.push_back(page);
    }
    // A round takes at least 3000 + 8192 = 11192 bytes, so at most 23 full rounds fit. This stops
    // the test if the arena gave up early, since the steps below need many blocks and index the
    // first one.
    ASSERT_GT(pools.size(), 10u);
    // Three quarters of the arena is 196608 bytes; refusing before that would mean too much was
    // lost to gaps or rounding.
    EXPECT_GT(smram.BytesInUse(), smram.Size() * 3 / 4);

    // Free every other pool block: the gaps serve new blocks of that size.
    for (std::size_t i = 0; i < pools.size(); i += 2) {
        ASSERT_EQ(smst->SmmFreePool(pools[i]), EFI_SUCCESS);
    }
    VOID* again = nullptr;
    ASSERT_EQ(smst->SmmAllocatePool(EfiRuntimeServicesData, 3000, &again), EFI_SUCCESS);
    // Many gaps of this size are open, and the one chosen is that of the first block ever handed
    // out.
    EXPECT_EQ(again, pools[0]);
    // This address is also pools[0], so it must be freed here once; the next loop starts at index
    // 1 and does not touch it.
    ASSERT_EQ(smst->SmmFreePool(again), EFI_SUCCESS);

    for (std::size_t i = 1; i < pools.size(); i += 2) {
        ASSERT_EQ(smst->SmmFreePool(pools[i]), EFI_SUCCESS);
    }
    // The count must be the 2 used at allocation, because a wrong count is refused.
    for (EFI_PHYSICAL_ADDRESS page : pages) {
        ASSERT_EQ(smst->SmmFreePages(page, 2), EFI_SUCCESS);
    }
    EXPECT_EQ(smram.BytesInUse(), baselineBytes);
    EXPECT_EQ(smram.AllocationCount(), baselineCount);
    EXPECT_EQ(smram.BadFrees(), 0u);

    // All of it is usable again.
    EFI_PHYSICAL_ADDRESS whole = 0;
    // 64 pages are the whole arena, so this succeeds only if the freed pieces have merged into one
    // run that starts at the base. Matching byte counts alone would not prove that.
    ASSERT_EQ(smst->SmmAllocatePages(AllocateAnyPages, EfiRuntimeServicesData, 64, &whole), EFI_SUCCESS);
    EXPECT_EQ(whole, smram.Base());
    EXPECT_EQ(smst->SmmFreePages(whole, 64), EFI_SUCCESS);
}

TEST(Memory, BadFreesAreRefusedCountedAndHarmless)
{
    HostPlatform platform;
    EFI_SMM_SYSTEM_TABLE2* smst = platform.Smst();
    VOID* pool = nullptr;
    EFI_PHYSICAL_ADDRESS pages = 0;
    ASSERT_EQ(smst->SmmAllocatePool(EfiRuntimeServicesData, 64, &pool), EFI_SUCCESS);
    ASSERT_EQ(smst->SmmAllocatePages(AllocateAnyPages, EfiRuntimeServicesData, 2, &pages), EFI_SUCCESS);
    // Keeps the address of a block that has already been returned, for the double free below.
    VOID* freed = nullptr;
    ASSERT_EQ(smst->SmmAllocatePool(EfiRuntimeServicesData, 64, &freed), EFI_SUCCESS);
    ASSERT_EQ(smst->SmmFreePool(freed), EFI_SUCCESS);
    // Taken after that free, so it covers just the two live allocations, which the refused calls
    // must leave alone.
    const std::size_t inUse = platform.Smram().BytesInUse();
    int outside = 0;

    // A braced list is evaluated from left to right, so the calls run in the order written. None
    // of them may release anything, because both live blocks are freed properly at the end.
    const EFI_STATUS results[] = {
        smst->SmmFreePool(nullptr),
        smst->SmmFreePool(&outside),
        smst->SmmFreePool(static_cast<std::uint8_t*>(pool) + 16), // inside a block, not its start
        smst->SmmFreePool(freed),                                  // double free
        smst->SmmFreePool(reinterpret_cast<VOID*>(pages)),         // pages freed as pool
        smst->SmmFreePages(pages, 1),                              // wrong page count
        smst->SmmFreePages(pages + EFI_PAGE_SIZE, 1),              // not the start
        smst->SmmFreePages(Address(pool), 1),                      // pool freed as pages
        platform.BootServices()->FreePool(pool),                   // SMRAM freed as boot pool
    };
    for (EFI_STATUS status : results) {
        EXPECT_EQ(status, EFI_INVALID_PARAMETER);
    }
    // Eight calls go through the SMM table, five as pool and three as pages, and the null pointer
    // counts too. The ninth goes through boot services and is counted by the boot pool, although
    // the block lies in SMRAM.
    EXPECT_EQ(platform.Smram().BadFrees(), 8u);
    EXPECT_EQ(platform.Pool().BadFrees(), 1u);
    EXPECT_EQ(platform.Smram().BytesInUse(), inUse);
    // The proper frees still work, so the refusals did not damage the records of these blocks.
    EXPECT_EQ(smst->SmmFreePool(pool), EFI_SUCCESS);
    EXPECT_EQ(smst->SmmFreePages(pages, 2), EFI_SUCCESS);
}

TEST(Memory, AllocationArgumentsAreChecked)
{
    HostPlatform platform;
    EFI_SMM_SYSTEM_TABLE2* smst = platform.Smst();
    // Starts non-null, so the null check further down shows that a refused request cleared the
    // output.
    VOID* p = reinterpret_cast<VOID*>(1);
    EFI_PHYSICAL_ADDRESS page = 0;

    EXPECT_EQ(smst->SmmAllocatePool(EfiBootServicesData, 16, &p), EFI_INVALID_PARAMETER);
    EXPECT_EQ(smst->SmmAllocatePool(EfiRuntimeServicesData, 16, nullptr), EFI_INVALID_PARAMETER);
    // The largest possible size: adding a header or rounding up would overflow to a small number
    // and appear to fit. It has to be reported as a lack of memory.
    EXPECT_EQ(smst->SmmAllocatePool(EfiRuntimeServicesData, ~UINTN(0), &p), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(smst->SmmAllocatePages(AllocateAddress, EfiRuntimeServicesData, 1, &page), EFI_UNSUPPORTED);
    // Zero pages is an invalid argument, unlike zero free space, which is a lack of resources.
    EXPECT_EQ(smst->SmmAllocatePages(AllocateAnyPages, EfiRuntimeServicesData, 0, &page), EFI_INVALID_PARAMETER);
    // Times 4096, this page count no longer fits in 64 bits, so the limit has to hold for the
    // count and not just for the product.
    EXPECT_EQ(smst->SmmAllocatePages(AllocateAnyPages, EfiRuntimeServicesData, ~UINTN(0) / 2, &page),
              EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(platform.BootServices()->AllocatePool(EfiBootServicesData, ~UINTN(0), &p), EFI_OUT_OF_RESOURCES);
    // None of the refused requests left an allocation behind.
    EXPECT_EQ(platform.Smram().AllocationCount(), 0u);
}

} // namespace

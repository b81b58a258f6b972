// SmiManage dispatch by handler GUID.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/platform/HostPlatform.h"

namespace {

using host::HostPlatform;
using ::testing::ElementsAre;

// Differs from the next GUID in its first field only.
constexpr EFI_GUID SmiA = {0x0A0A0A0A, 0x1111, 0x2222, {1, 1, 1, 1, 1, 1, 1, 1}};
constexpr EFI_GUID SmiB = {0x0B0B0B0B, 0x1111, 0x2222, {1, 1, 1, 1, 1, 1, 1, 1}};

// One record per handler run. Dispatch is the handle the handler was called with, to be compared
// with the one given at registration.
struct Call {
    std::string Who;
    EFI_HANDLE Dispatch;
    VOID* Buffer;
    UINTN Size;
};
std::vector<Call> Calls;

EFI_STATUS Record(const char* who, EFI_HANDLE dispatch, VOID* buffer, UINTN* size)
{
    // The size is copied on entry, so a handler that changes it afterwards does not alter the
    // record. A missing size is stored as 0.
    Calls.push_back({who, dispatch, buffer, size != nullptr ? *size : 0});
    return EFI_SUCCESS;
}
EFI_STATUS EFIAPI Declines(EFI_HANDLE h, const VOID*, VOID* b, UINTN* s)
{
    Record("declines", h, b, s);
    // This status means the SMI was not for this handler, and the dispatch goes on to the next
    // one.
    return EFI_NOT_FOUND;
}
EFI_STATUS EFIAPI Handles(EFI_HANDLE h, const VOID*, VOID* b, UINTN* s)
{
    Record("handles", h, b, s);
    // The SMI may be raised without a buffer, in which case there is no size to write to.
    if (s != nullptr) {
        *s = 4; // a handler may shrink the reply
    }
    return EFI_SUCCESS;
}
// Registered last for its GUID, behind a handler that succeeds, so its name in the list would mean
// the dispatch did not stop.
EFI_STATUS EFIAPI NeverReached(EFI_HANDLE h, const VOID*, VOID* b, UINTN* s)
{
    Record("never", h, b, s);
    return EFI_SUCCESS;
}
EFI_STATUS EFIAPI Denies(EFI_HANDLE h, const VOID*, VOID* b, UINTN* s)
{
    Record("denies", h, b, s);
    return EFI_ACCESS_DENIED;
}

TEST(SmiDispatch, HandlersOfTheGuidRunInOrderUntilOneHandlesTheSmi)
{
    Calls.clear();
    HostPlatform platform;
    EFI_SMM_SYSTEM_TABLE2* smst = platform.Smst();
    UINT8 buffer[16] = {};
    UINTN size = sizeof(buffer);
    // With nothing registered yet, no handler is run.
    EXPECT_EQ(smst->SmiManage(&SmiA, nullptr, buffer, &size), EFI_NOT_FOUND);

    EFI_HANDLE declines = nullptr;
    EFI_HANDLE handles = nullptr;
    EFI_HANDLE unused = nullptr;
    ASSERT_EQ(smst->SmiHandlerRegister(Declines, &SmiA, &declines), EFI_SUCCESS);
    // Registered between two handlers of the other GUID, so a dispatch that ignored the GUID would
    // run it and change the list.
    ASSERT_EQ(smst->SmiHandlerRegister(Denies, &SmiB, &unused), EFI_SUCCESS);
    ASSERT_EQ(smst->SmiHandlerRegister(Handles, &SmiA, &handles), EFI_SUCCESS);
    ASSERT_EQ(smst->SmiHandlerRegister(NeverReached, &SmiA, &unused), EFI_SUCCESS);
    EXPECT_NE(declines, handles);

    // The first handler returns not found, the second success, and that ends the dispatch: two
    // records, the third handler untouched.
    EXPECT_EQ(smst->SmiManage(&SmiA, nullptr, buffer, &size), EFI_SUCCESS);
    ASSERT_EQ(Calls.size(), 2u);
    EXPECT_EQ(Calls[0].Who, "declines");
    EXPECT_EQ(Calls[0].Dispatch, declines);
    EXPECT_EQ(Calls[0].Buffer, buffer);
    // The first handler saw the size the caller passed in, 16. The 4 checked below was written by
    // the second one and reached the caller's variable.
    EXPECT_EQ(Calls[0].Size, 16u);
    EXPECT_EQ(Calls[1].Who, "handles");
    EXPECT_EQ(Calls[1].Dispatch, handles);
    EXPECT_EQ(size, 4u);

    // With no handler that handles it, the last status comes back.
    Calls.clear();
    // Also shows that an SMI without buffer or size is passed on to the handler.
    EXPECT_EQ(smst->SmiManage(&SmiB, nullptr, nullptr, nullptr), EFI_ACCESS_DENIED);
    ASSERT_EQ(Calls.size(), 1u);
    EXPECT_EQ(Calls[0].Who, "denies");

    // A null GUID matches none of the handlers, and registering one under a null GUID is refused
    // as well.
    EXPECT_EQ(smst->SmiManage(nullptr, nullptr, nullptr, nullptr), EFI_NOT_FOUND);
    EXPECT_EQ(smst->SmiHandlerRegister(nullptr, &SmiA, &unused), EFI_INVALID_PARAMETER);
    EXPECT_EQ(smst->SmiHandlerRegister(Handles, nullptr, &unused), EFI_INVALID_PARAMETER);
}

} // namespace

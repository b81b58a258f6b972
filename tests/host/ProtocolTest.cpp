// Boot and SMM protocol databases: lookups, installation notifications (only
// for installations after the registration), and boot event groups.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "host/platform/HostPlatform.h"

namespace {

using host::HostPlatform;
using ::testing::ElementsAre;

// Differs from the next GUID in the last byte only, so a comparison that stops early would mix the
// two up.
constexpr EFI_GUID ProtocolA = {0x1A2B3C4D, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr EFI_GUID ProtocolB = {0x1A2B3C4D, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 9}};
constexpr EFI_GUID OtherGroup = {0x5E6F7081, 0x0003, 0x0004, {8, 7, 6, 5, 4, 3, 2, 1}};

// Notify functions are plain function pointers; they report through this.
std::vector<std::string> Calls;
// Filled by RegisterProtocolNotify and read by the notify function, which receives no registration
// of its own. It must be set before the first signal.
VOID* BootRegistration = nullptr;
std::vector<VOID*> InterfacesSeen;

// The context must be a null-terminated string that is still alive when the event is signalled;
// the text is copied then, not when the event is created.
VOID EFIAPI RecordEvent(EFI_EVENT, VOID* Context) { Calls.push_back(static_cast<const char*>(Context)); }

// What a driver's protocol notification does: fetch the new interfaces.
VOID EFIAPI FetchNewInterfaces(EFI_EVENT, VOID*)
{
    // Logged once per signal, before the lookup, so the number of signals can be checked apart
    // from the number of interfaces found.
    Calls.push_back("notify");
    VOID* interface = nullptr;
    // A plain function pointer cannot carry the fixture's platform, so it is fetched from the
    // current instance.
    EFI_BOOT_SERVICES* bs = HostPlatform::Current().BootServices();
    // With a registration, each call gives the next interface not yet fetched, and the loop ends
    // when none is left. With a null registration the first match would come back every time and
    // the loop would not end.
    while (bs->LocateProtocol(&ProtocolA, BootRegistration, &interface) == EFI_SUCCESS) {
        InterfacesSeen.push_back(interface);
    }
}

struct SmmNotification {
    // Held by value, because the pointer given to the callback need not stay valid after it
    // returns.
    EFI_GUID Protocol;
    VOID* Interface;
    EFI_HANDLE Handle;
};
std::vector<SmmNotification> SmmCalls;
// Only its address is used, to recognise the interface installed from inside a callback.
int ChainedInterface = 0;

EFI_STATUS EFIAPI RecordSmmNotify(const EFI_GUID* Protocol, VOID* Interface, EFI_HANDLE Handle)
{
    SmmCalls.push_back({*Protocol, Interface, Handle});
    return EFI_SUCCESS;
}

// A notification that installs another protocol from inside the callback.
EFI_STATUS EFIAPI InstallChained(const EFI_GUID* Protocol, VOID* Interface, EFI_HANDLE Handle)
{
    // Recorded before the nested installation, so the outer call comes first in the list.
    RecordSmmNotify(Protocol, Interface, Handle);
    // A null handle asks for a new one. The recursion ends there, since the callback the tests
    // register for B installs nothing.
    EFI_HANDLE handle = nullptr;
    return HostPlatform::Current().Smst()->SmmInstallProtocolInterface(&handle, &ProtocolB, EFI_NATIVE_INTERFACE,
                                                                       &ChainedInterface);
}

class Protocols : public ::testing::Test {
protected:
    void SetUp() override
    {
        // These globals outlive each test. SetUp runs after the fixture's members are built, so
        // this also drops anything recorded while the platform was constructed.
        Calls.clear();
        InterfacesSeen.clear();
        SmmCalls.clear();
        BootRegistration = nullptr;
    }
    HostPlatform platform;
    // Members are initialised in the order of declaration, so this and the next pointer must stay
    // below the platform they are taken from.
    EFI_BOOT_SERVICES* bs = platform.BootServices();
    EFI_SMM_SYSTEM_TABLE2* smst = platform.Smst();
};

TEST_F(Protocols, PlatformProtocolsAreInstalled)
{
    VOID* interface = nullptr;
    EXPECT_EQ(bs->LocateProtocol(&EFI_SMM_BASE2_PROTOCOL_GUID, nullptr, &interface), EFI_SUCCESS);
    EXPECT_EQ(interface, platform.Base2().Protocol());
    EXPECT_EQ(bs->LocateProtocol(&EFI_SMM_ACCESS2_PROTOCOL_GUID, nullptr, &interface), EFI_SUCCESS);
    EXPECT_EQ(interface, platform.Access2().Protocol());
    EXPECT_EQ(bs->LocateProtocol(&EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID, nullptr, &interface), EFI_SUCCESS);
    EXPECT_EQ(smst->SmmLocateProtocol(&EFI_SMM_STATUS_CODE_PROTOCOL_GUID, nullptr, &interface), EFI_SUCCESS);
    // The board I/O protocol is published for SMM code only; the boot database does not know it,
    // as the last checks show.
    EXPECT_EQ(smst->SmmLocateProtocol(&BOARD_IO_PROTOCOL_GUID, nullptr, &interface), EFI_SUCCESS);
    EXPECT_EQ(interface, platform.BoardIo());
    // The two databases are separate.
    EXPECT_EQ(bs->LocateProtocol(&BOARD_IO_PROTOCOL_GUID, nullptr, &interface), EFI_NOT_FOUND);
    EXPECT_EQ(smst->SmmLocateProtocol(&EFI_SMM_BASE2_PROTOCOL_GUID, nullptr, &interface), EFI_NOT_FOUND);
}

TEST_F(Protocols, BootHandlesAndHandleBuffers)
{
    int first = 0;
    int second = 0;
    EFI_HANDLE h1 = nullptr;
    EFI_HANDLE h2 = nullptr;
    ASSERT_EQ(platform.InstallBootProtocol(&h1, ProtocolA, &first), EFI_SUCCESS);
    ASSERT_EQ(platform.InstallBootProtocol(&h2, ProtocolA, &second), EFI_SUCCESS);
    // A handle may carry several protocols, so passing h2 again extends it and makes no new one.
    ASSERT_EQ(platform.InstallBootProtocol(&h2, ProtocolB, &second), EFI_SUCCESS);
    // A handle holds one interface per protocol; a second one is refused, not swapped in.
    EXPECT_EQ(platform.InstallBootProtocol(&h2, ProtocolB, &first), EFI_INVALID_PARAMETER);
    EXPECT_NE(h1, h2);

    VOID* interface = nullptr;
    // Without a registration the earliest installation wins.
    EXPECT_EQ(bs->LocateProtocol(&ProtocolA, nullptr, &interface), EFI_SUCCESS);
    EXPECT_EQ(interface, &first);
    EXPECT_EQ(bs->HandleProtocol(h2, &ProtocolA, &interface), EFI_SUCCESS);
    EXPECT_EQ(interface, &second);
    // A real handle without the protocol is unsupported, while the pointer on the next line, which
    // is an interface and not a handle, is an invalid parameter.
    EXPECT_EQ(bs->HandleProtocol(h1, &ProtocolB, &interface), EFI_UNSUPPORTED);
    EXPECT_EQ(bs->HandleProtocol(&first, &ProtocolA, &interface), EFI_INVALID_PARAMETER);

    // Taken after the installations, so only the handle buffer can change it.
    const std::size_t poolBaseline = platform.Pool().BytesInUse();
    UINTN count = 0;
    EFI_HANDLE* handles = nullptr;
    // The buffer comes from the boot pool and belongs to the caller, who must free it; the handles
    // are listed in the order they were created.
    ASSERT_EQ(bs->LocateHandleBuffer(ByProtocol, &ProtocolA, nullptr, &count, &handles), EFI_SUCCESS);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(handles[0], h1);
    EXPECT_EQ(handles[1], h2);
    EXPECT_FALSE(platform.Smram().Contains(handles));
    EXPECT_EQ(bs->FreePool(handles), EFI_SUCCESS);
    EXPECT_EQ(platform.Pool().BytesInUse(), poolBaseline);

    EXPECT_EQ(bs->LocateHandleBuffer(ByProtocol, &OtherGroup, nullptr, &count, &handles), EFI_NOT_FOUND);
    // The count was 2 before, so the failing call has reset it.
    EXPECT_EQ(count, 0u);
}

TEST_F(Protocols, BootNotifySignalsTheEventForLaterInstallationsOnly)
{
    int early = 0;
    int late1 = 0;
    int late2 = 0;
    EFI_HANDLE handle = nullptr;
    // Present before anyone registers, so it must not show up among the interfaces seen.
    ASSERT_EQ(platform.InstallBootProtocol(&handle, ProtocolA, &early), EFI_SUCCESS);

    EFI_EVENT event = nullptr;
    // The event has to exist first, because the registration is tied to it. Registering does not
    // signal it for the interface already there.
    ASSERT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, FetchNewInterfaces, nullptr, &event), EFI_SUCCESS);
    ASSERT_EQ(bs->RegisterProtocolNotify(&ProtocolA, event, &BootRegistration), EFI_SUCCESS);
    EXPECT_TRUE(Calls.empty());

    handle = nullptr;
    // Another protocol does not signal the event; installing A on this same handle, two lines
    // down, does.
    ASSERT_EQ(platform.InstallBootProtocol(&handle, ProtocolB, &late1), EFI_SUCCESS);
    EXPECT_TRUE(Calls.empty());
    ASSERT_EQ(platform.InstallBootProtocol(&handle, ProtocolA, &late1), EFI_SUCCESS);
    handle = nullptr;
    ASSERT_EQ(platform.InstallBootProtocol(&handle, ProtocolA, &late2), EFI_SUCCESS);

    // Each installation signalled once and its callback fetched just the interface that was new,
    // so neither was seen twice.
    EXPECT_THAT(Calls, ElementsAre("notify", "notify"));
    EXPECT_THAT(InterfacesSeen, ElementsAre(&late1, &late2));
    EXPECT_EQ(platform.Events().NotifyCount(event), 2u);
}

TEST_F(Protocols, EventArgumentsAreChecked)
{
    EFI_EVENT event = nullptr;
    VOID* registration = nullptr;
    EXPECT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, nullptr, nullptr, &event), EFI_INVALID_PARAMETER);
    // A level of 4 is refused for a notify function, whereas TPL_CALLBACK and TPL_NOTIFY are
    // accepted.
    EXPECT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, 4, RecordEvent, nullptr, &event), EFI_INVALID_PARAMETER);
    EXPECT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, RecordEvent, nullptr, nullptr), EFI_INVALID_PARAMETER);
    // The address of a local variable is not an event, and is recognised as such.
    EXPECT_EQ(bs->RegisterProtocolNotify(&ProtocolA, &registration, &registration), EFI_INVALID_PARAMETER);
}

TEST_F(Protocols, EventGroupRunsItsMembersHighestTplFirst)
{
    // Plain arrays, because the context is a pointer to non-const data. They stay in scope until
    // the signal, when their text is read.
    char callback[] = "exit-callback";
    char notify[] = "exit-notify";
    char other[] = "other";
    EFI_EVENT e1 = nullptr;
    EFI_EVENT e2 = nullptr;
    EFI_EVENT e3 = nullptr;
    ASSERT_EQ(bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RecordEvent, callback,
                                &EFI_EVENT_GROUP_EXIT_BOOT_SERVICES, &e1),
              EFI_SUCCESS);
    // Has the same high level as e3 but another group, so it must stay silent: the group decides
    // who runs, the level only in which order.
    ASSERT_EQ(bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, RecordEvent, other, &OtherGroup, &e2), EFI_SUCCESS);
    ASSERT_EQ(bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, RecordEvent, notify,
                                &EFI_EVENT_GROUP_EXIT_BOOT_SERVICES, &e3),
              EFI_SUCCESS);

    platform.SignalExitBootServices();
    // The callback-level event was created first and still runs second.
    EXPECT_THAT(Calls, ElementsAre("exit-notify", "exit-callback"));
}

TEST_F(Protocols, SmmInstallCreatesHandlesAndNotifiesLaterInstallations)
{
    int early = 0;
    int late = 0;
    EFI_HANDLE earlyHandle = nullptr;
    // The null handle is replaced by a new one, which the failing call further down uses again.
    ASSERT_EQ(smst->SmmInstallProtocolInterface(&earlyHandle, &ProtocolA, EFI_NATIVE_INTERFACE, &early), EFI_SUCCESS);
    EXPECT_NE(earlyHandle, nullptr);

    VOID* registrationA = nullptr;
    VOID* registrationB = nullptr;
    // Registered after the first installation, which is not reported afterwards. The callback for
    // A installs B, so one installation is enough to trigger both registrations.
    ASSERT_EQ(smst->SmmRegisterProtocolNotify(&ProtocolA, InstallChained, &registrationA), EFI_SUCCESS);
    ASSERT_EQ(smst->SmmRegisterProtocolNotify(&ProtocolB, RecordSmmNotify, &registrationB), EFI_SUCCESS);
    EXPECT_NE(registrationA, registrationB);
    EXPECT_TRUE(SmmCalls.empty());

    // A second protocol on an existing handle, then one on a new handle.
    ASSERT_EQ(smst->SmmInstallProtocolInterface(&earlyHandle, &ProtocolA, EFI_NATIVE_INTERFACE, &late),
              EFI_INVALID_PARAMETER);
    // Null again, to get a separate handle. The refused installation just above must not notify
    // anyone; if it did, the count of two below would be too high.
    EFI_HANDLE lateHandle = nullptr;
    ASSERT_EQ(smst->SmmInstallProtocolInterface(&lateHandle, &ProtocolA, EFI_NATIVE_INTERFACE, &late), EFI_SUCCESS);
    EXPECT_NE(lateHandle, earlyHandle);

    // A's callback ran and installed B, whose callback ran inside it.
    ASSERT_EQ(SmmCalls.size(), 2u);
    EXPECT_TRUE(CompareGuid(&SmmCalls[0].Protocol, &ProtocolA));
    EXPECT_EQ(SmmCalls[0].Interface, &late);
    // The callback was given the handle that the installation had just created, the same one the
    // caller gets back.
    EXPECT_EQ(SmmCalls[0].Handle, lateHandle);
    EXPECT_TRUE(CompareGuid(&SmmCalls[1].Protocol, &ProtocolB));
    EXPECT_EQ(SmmCalls[1].Interface, &ChainedInterface);

    VOID* interface = nullptr;
    // The older interface is still the one found, although a newer one now exists.
    EXPECT_EQ(smst->SmmLocateProtocol(&ProtocolA, nullptr, &interface), EFI_SUCCESS);
    EXPECT_EQ(interface, &early);
    EXPECT_EQ(smst->SmmLocateProtocol(&ProtocolB, nullptr, &interface), EFI_SUCCESS);
    EXPECT_EQ(interface, &ChainedInterface);
    // A null pointer to the handle is an error, unlike a valid pointer to a null handle, which
    // asks for a new one.
    EXPECT_EQ(smst->SmmInstallProtocolInterface(nullptr, &ProtocolA, EFI_NATIVE_INTERFACE, &late),
              EFI_INVALID_PARAMETER);
    EXPECT_EQ(smst->SmmRegisterProtocolNotify(&ProtocolA, nullptr, &registrationA), EFI_INVALID_PARAMETER);
}

} // namespace

// Fuzzes the variable SMI handler with arbitrary messages, sent the way the
// boot-time driver's runtime part sends them: behind the PI communicate
// header in a communication buffer of the operating system's memory, over a
// driver instance whose main store holds a few variables.
//
// Input layout:
//   byte 0     bit 0 SMM ready-to-lock has run (SmmLocked set, the
//              memory-overwrite filter on), bit 1 AtRuntime, bit 2
//              WriteLockArmed already set; bits 3..5 how far past an 8-byte
//              boundary the message area starts; bit 6 the store starts full
//              but for FullStoreRoom bytes, so that writes reach reclaim and
//              the full store's refusals
//   then up to four messages, each a 2-byte little-endian length followed by
//   that many bytes (a length past the end takes what is left)
//
// Each message gets a buffer of exactly its size with guard bytes on both
// sides; a changed guard is a write outside the buffer. The SMRAM pool must
// be where it was after every request, except for the registrations that
// LockVariable and SetVariableProperty keep when they succeed, and back at
// its level before the instance once the instance is gone.
//
// The password feature is on and "QORBISSetup" holds both passwords, so the
// password requests and the lock mailbox are reached. No pool block may be
// freed still holding a password, as sent or encoded, and none may hold one
// after a request, except inside a variable name that a registration kept.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "host/image/StoreImageBuilder.h"
#include "host/platform/HostPlatform.h"
#include "host/smm/VariableSmiClient.h"
#include "host/smm/VariableSmiRig.h"
#include "host/board/SetupBrowser.h"
#include "platform/Guids.h"
#include "fuzz/FuzzCheck.h"
#include "varstore/StartupNotifications.h"


namespace {

constexpr size_t MaxMessages = 4;
constexpr size_t FullStoreRoom = 0x60;
constexpr uint8_t ReadyToLock = 0x01;
constexpr uint8_t FullStore = 0x40;
constexpr size_t SmramSize = 256 * 1024;
constexpr EFI_GUID VendorA = {0x3B8F1C2D, 0x4E5A, 0x4B6C, {0x9D, 0x7E, 0x8F, 0x90, 0xA1, 0xB2, 0xC3, 0xD4}};
constexpr EFI_GUID VendorB = {0x5C6D7E8F, 0x9012, 0x4345, {0xA6, 0xB7, 0xC8, 0xD9, 0xEA, 0xFB, 0x0C, 0x1D}};
constexpr std::u16string_view AdminPassword = u"FuzzAdmin1";
constexpr std::u16string_view UserPassword = u"fuzzuser";

// The same few variables the starting corpus talks about; with full, a
// "Filler" variable takes all but FullStoreRoom bytes of the rest.
std::vector<uint8_t> BuildMainImage(bool full)
{
    {
        host::StoreImageBuilder builder(0x4000);
        auto add = [&](std::u16string name, const EFI_GUID& guid, std::vector<uint8_t> data, uint32_t attributes) {
            host::VariableSpec spec;
            spec.Name = std::move(name);
            spec.Guid = guid;
            spec.Data = std::move(data);
            spec.Attributes = attributes;
            builder.AddVariable(spec);
        };
        add(u"Alpha", VendorA, {0x11, 0x22, 0x33, 0x44}, 0x07);
        add(u"BetaLonger", VendorB, std::vector<uint8_t>(16, 0x5B), 0x07);
        add(u"Gamma", VendorA, {0x01, 0x02}, 0x03);
        std::vector<uint8_t> setup(3392, 0);
        setup[3218] = 1; // setup passwords supported
        add(u"Setup", SETUP_VARIABLE_GUID, setup, 0x07);
        std::vector<uint8_t> browser = host::EncodePasswordField(UserPassword);
        std::vector<uint8_t> admin = host::EncodePasswordField(AdminPassword);
        browser.insert(browser.end(), admin.begin(), admin.end());
        browser.push_back(0);
        add(host::kBrowserSetupName, host::kBrowserSetupGuid, browser, 0x03);
        if (full) {
            // A record takes its 10-byte header, a GUID index byte and the name
            // (u"Filler" as ASCII with its terminator, 7 bytes) besides the data.
            const size_t overhead = 10 + 1 + 7;
            add(u"Filler", VendorB, std::vector<uint8_t>(builder.Room() - overhead - FullStoreRoom, 0xF1), 0x07);
        }
        return builder.Take();
    }
}

const std::vector<uint8_t>& MainImage(bool full)
{
    static const std::vector<uint8_t> roomy = BuildMainImage(false);
    static const std::vector<uint8_t> nearlyFull = BuildMainImage(true);
    return full ? nearlyFull : roomy;
}

std::vector<uint8_t> Ucs2Bytes(std::u16string_view text)
{
    std::vector<uint8_t> bytes;
    for (char16_t c : text) {
        bytes.push_back(uint8_t(c));
        bytes.push_back(uint8_t(c >> 8));
    }
    return bytes;
}

// The passwords as a caller sends them and as the browser variable holds them.
const std::vector<std::vector<uint8_t>>& Secrets()
{
    static const std::vector<std::vector<uint8_t>> secrets = {
        Ucs2Bytes(AdminPassword), Ucs2Bytes(UserPassword), host::EncodePasswordField(AdminPassword),
        host::EncodePasswordField(UserPassword)};
    return secrets;
}

bool HoldsSecret(std::span<const uint8_t> block)
{
    for (const std::vector<uint8_t>& secret : Secrets()) {
        if (std::search(block.begin(), block.end(), secret.begin(), secret.end()) != block.end()) {
            return true;
        }
    }
    return false;
}

bool KeepsRegistrations(uint64_t function)
{
    return function == 0xC000000000000004ull || function == 0xC000000000000007ull;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    const uint8_t control = data[0];
    const size_t offset = (control >> 3) & 7;

    host::HostPlatformOptions options;
    options.SmramSize = SmramSize;
    host::HostPlatform platform(options);
    const size_t before = platform.Smram().BytesInUse();
    size_t secretFrees = 0;
    platform.Smram().SetFreeObserver([&](std::span<const uint8_t> block) { secretFrees += HoldsSecret(block); });
    {
        host::VariableSmiRig rig(platform, MainImage((control & FullStore) != 0));
        if ((control & ReadyToLock) != 0) {
            // Its own writes may find the full store full; that is no finding.
            (void)ReadyToLockHandler(nullptr, nullptr, nullptr);
        }
        rig.Phase().AtRuntime = (control & 2) != 0;
        rig.Phase().WriteLockArmed = (control & 4) != 0;

        // Pool blocks holding a password's bytes because a registration
        // kept a variable name that contains them.
        std::vector<size_t> keptNames(Secrets().size(), 0);
        size_t at = 1;
        for (size_t n = 0; n < MaxMessages && at < size; ++n) {
            size_t length = data[at];
            if (at + 1 < size) {
                length |= size_t{data[at + 1]} << 8;
            }
            at += 2;
            const size_t available = at < size ? size - at : 0;
            if (length > available) {
                length = available;
            }
            std::vector<uint8_t> message(data + at, data + at + length);
            at += length;

            host::VariableSmiClient client(platform, host::SmmCommunicateHeaderSize + message.size(), offset);
            const size_t pool = platform.Smram().BytesInUse();
            host::SmiExchange reply = client.Send(message);
            FUZZ_CHECK(reply.Communicate == EFI_SUCCESS);
            FUZZ_CHECK(client.Buffer().GuardsIntact());
            FUZZ_CHECK(platform.Smram().BadFrees() == 0);

            // The handler reads its message from the next 8-byte boundary on.
            const size_t skip = (8 - offset) % 8;
            uint64_t function = 0;
            uint64_t status = 0;
            if (message.size() >= skip + 8) {
                function = host::varsmi::Get64At(message, skip);
                status = host::varsmi::Get64At(reply.Reply, skip);
            }
            const std::vector<std::vector<uint8_t>>& secrets = Secrets();
            if (!KeepsRegistrations(function) || (status >> 63) != 0) {
                FUZZ_CHECK(platform.Smram().BytesInUse() == pool);
                for (size_t i = 0; i < secrets.size(); ++i) {
                    FUZZ_CHECK(platform.Smram().PoolBlocksHolding(secrets[i]) <= keptNames[i]);
                }
            } else {
                // A kept registration holds the caller's variable name, which
                // may spell a password; that is the caller's text, not one
                // the driver was trusted with.
                for (size_t i = 0; i < secrets.size(); ++i) {
                    keptNames[i] = platform.Smram().PoolBlocksHolding(secrets[i]);
                }
            }
            FUZZ_CHECK(secretFrees == 0);
        }
    }
    FUZZ_CHECK(platform.Smram().BytesInUse() == before);
    return 0;
}

// Shared pieces of the write-path tests: call wrappers that take strings and
// byte vectors, an image comparison that names the first differing byte, a
// fixture whose main store lives in memory next to an independently built
// expected image, and a fixture whose main store sits on the simulated SPI
// part.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host/flash/FlashAccessService.h"
#include "host/flash/FlashLayout.h"
#include "host/flash/SpiFlash.h"
#include "tests/store/StoreTestSupport.h"
#include "tests/support/SessionFixture.h"
#include "varstore/flash/MemoryStore.h"
#include "varstore/flash/ScratchPool.h"
#include "varstore/flash/StoreInterface.h"
#include "varstore/HookTables.h"
#include "varstore/WriteCheckRows.h"
#include "varstore/WriteServices.h"
#include "varstore/write/Defaults.h"
#include "varstore/write/KeepFilters.h"
#include "varstore/write/SetVariable.h"
#include "varstore/write/StoreUpdate.h"
#include "varstore/write/WriteContext.h"

namespace writetest {

using namespace storetest;

inline constexpr UINT32 kNv = EFI_VARIABLE_NON_VOLATILE;
inline constexpr UINT32 kBs = EFI_VARIABLE_BOOTSERVICE_ACCESS;
inline constexpr UINT32 kBsRt = kBs | EFI_VARIABLE_RUNTIME_ACCESS;
inline constexpr UINT32 kAppend = EFI_VARIABLE_APPEND_WRITE;

// The vendor GUIDs of the keep lists, written out here rather than taken
// from the driver.
inline constexpr EFI_GUID kGlobal = {0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};
inline constexpr EFI_GUID kImageSecurity = {0xD719B2CB, 0x3D3A, 0x4596, {0xA3, 0xBC, 0xDA, 0xD0, 0x0E, 0x67, 0x65, 0x6F}};
inline constexpr EFI_GUID kPeiNamespace = {0x01368881, 0xC4AD, 0x4B1D, {0xB6, 0x31, 0xD5, 0x7A, 0x8E, 0xC8, 0xDB, 0x6B}};
// Essential, but a rebuild may drop what lives under it.
inline constexpr EFI_GUID kReclaimableEssential = {0x77FA9ABD, 0x0359, 0x4D32, {0xBD, 0x60, 0x28, 0xF4, 0xE7, 0x8F, 0x78, 0x4B}};
inline constexpr EFI_GUID kMorControl = {0xE20939BE, 0x32D4, 0x41BE, {0xA1, 0x50, 0x89, 0x7F, 0x85, 0xD4, 0x98, 0x29}};
inline constexpr EFI_GUID kDefaults = host::kNvramDefaultsGuid;

// Data bytes that never read as erased flash.
inline Bytes Fill(size_t size, uint8_t seed)
{
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>((seed + i * 13) & 0x7F);
    return bytes;
}

inline EFI_STATUS Set(const std::u16string& name, const EFI_GUID& guid, UINT32 attributes, const Bytes& data)
{
    std::u16string n = name;
    EFI_GUID g = guid;
    Bytes d = data;
    return SetVariable(n.data(), &g, attributes, d.size(), d.empty() ? nullptr : d.data());
}

// UpdateVariable with the instance's contexts, as SetVariableWithHooks hands them down.
inline EFI_STATUS Update(VarStoreModule& m, const std::u16string& name, const EFI_GUID& guid, UINT32 attributes,
                         const Bytes& data)
{
    std::u16string n = name;
    EFI_GUID g = guid;
    Bytes d = data;
    return UpdateVariable(m.Store, m.Flash, m.Write, m.Startup.Phase, &m.Platform, n.data(), &g, attributes, d.size(),
                          d.empty() ? nullptr : d.data());
}

// CheckDefaultsReplacement with the instance's contexts, as UpdateVariable hands them down.
inline EFI_STATUS CheckReplacement(VarStoreModule& m, const char16_t* name, const Bytes& image)
{
    return CheckDefaultsReplacement(m.Store, m.Flash, m.Write, m.Startup.Phase, &m.Platform, name, image.size(),
                                    image.data());
}

inline EFI_STATUS Remove(const std::u16string& name, const EFI_GUID& guid) { return Set(name, guid, 0, {}); }

// "" when equal, else where and how the images differ first.
inline std::string ImageDiff(const uint8_t* actual, const uint8_t* expected, size_t size)
{
    for (size_t i = 0; i < size; ++i) {
        if (actual[i] != expected[i]) {
            char text[96];
            std::snprintf(text, sizeof text, "first difference at 0x%zx: 0x%02x, expected 0x%02x", i, actual[i],
                          expected[i]);
            return text;
        }
    }
    return "";
}
inline std::string ImageDiff(const Bytes& actual, const Bytes& expected)
{
    if (actual.size() != expected.size())
        return "sizes differ: " + std::to_string(actual.size()) + " vs " + std::to_string(expected.size());
    return ImageDiff(actual.data(), expected.data(), actual.size());
}
inline std::string ImageDiff(std::span<const uint8_t> actual, const Bytes& expected)
{
    if (actual.size() != expected.size())
        return "sizes differ";
    return ImageDiff(actual.data(), expected.data(), actual.size());
}

// The memory interface of a store a test builds without a driver instance:
// a store reset it makes reports to a platform without a status-code service.
struct StandaloneMemory {
    PhaseFlags Phase{};
    PlatformContext Platform{};
    MemoryInterface Interface{};

    StandaloneMemory() { InitMemoryInterface(&Interface, &Phase, &Platform); }
    StandaloneMemory(const StandaloneMemory&) = delete;
    StandaloneMemory& operator=(const StandaloneMemory&) = delete;
};

inline size_t FreeOffset(const NvramStore* store) { return OffsetOf(store, store->FreeSpace); }

// Names of every variable of the main store, in store order.
inline std::vector<std::u16string> MainStoreNames(NvramStore* store)
{
    std::vector<std::u16string> names;
    std::vector<CHAR16> buffer(256);
    for (NvarRecord* r = FirstLiveRecord(store); r != nullptr; r = NextLiveRecord(r, store)) {
        if (RecordNameToUcs2(r, buffer.data(), buffer.size() * sizeof(CHAR16)))
            names.emplace_back(reinterpret_cast<const char16_t*>(buffer.data()));
    }
    return names;
}

// A main store of kSize bytes held in memory (no flash header), with the
// builder B holding the image the driver is expected to leave behind.
class MemoryStoreTest : public testsupport::SessionFixture {
protected:
    static constexpr size_t kSize = 0x3000;

    StoreImageBuilder B{kSize};

    void Boot(StoreSessionOptions options = {})
    {
        options.Backing = host::MainBacking::Memory;
        session_.reset();
        session_ = std::make_unique<StoreSession>(B.Image(), std::move(options));
    }
    std::string Diff() { return ImageDiff(session_->MainImage(), B.Image()); }
};

// The board's store copies on a 2 MiB part at the top of 4 GiB.
class FlashStoreWriteTest : public testsupport::SessionFixture {
protected:
    static constexpr uint64_t kPartSize = host::kTestPart.Size;
    static constexpr uint64_t kPartBase = host::kTestPart.Base;
    static constexpr size_t kStoreSize = host::kMainStore.Size;
    static constexpr size_t kHeader = host::kStoreCopyHeaderSize;
    static constexpr size_t kState = host::kStoreCopyStateOffset;

    host::SpiFlash Part{kPartSize, kPartBase};
    host::ScopedCurrentFlash Current{Part};
    StoreImageBuilder B = StoreImageBuilder::MainStore(kStoreSize);

    // Programs B into the main copy as the factory would (backup erased) and
    // starts a driver instance over it.
    void Flash(bool backup = true)
    {
        Part.WriteDirect(host::kMainStore.Base, B.Image());
        Start(backup);
        // A fresh copy is marked current when it is first loaded.
        ASSERT_EQ(session_->LoadStatus(), RELOAD_STATE_UPDATED);
        B.Patch8(kState, 0xF0);
        Part.ResetCounters();
    }
    // A driver instance over whatever flash holds now (a reboot).
    void Start(bool backup = true)
    {
        StoreSessionOptions options;
        options.Backing = host::MainBacking::Flash;
        options.Flash = host::FlashAccessService();
        options.ActiveCopy = host::kMainStore.Base;
        options.BackupCopy = backup ? host::kBackupStore.Base : 0;
        session_.reset();
        session_ = std::make_unique<StoreSession>(Bytes(kStoreSize, 0), options);
    }
    std::span<const uint8_t> CopyBytes(const host::FlashRegion& region) { return Part.Bytes(region.Base, region.Size); }
    uint8_t RawState(const host::FlashRegion& region) { return Part.Bytes(region.Base + kState, 1)[0]; }
    uint64_t FlashOps() const { return Part.Counters().Operations(); }

    void TearDown() override
    {
        EXPECT_EQ(Part.Counters().RaisedBitBytes, 0u) << "a program asked to raise a bit";
        EXPECT_EQ(Part.Counters().WriteProtectFaults, 0u) << "flash was written without write enable";
    }
};

} // namespace writetest

// A driver instance for the write-policy service, its SMI and the
// memory-overwrite-request control: a simulated platform whose SMRAM pool
// serves the policy table and the check registry, a writable store session,
// the check registry and the policy service as start-up leaves them, and an
// independent encoder of policy entries and SMI messages (built from the
// documented offsets, not from the driver's own structures).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/platform/HostPlatform.h"
#include "host/platform/PlatformContextSetup.h"
#include "host/smm/BufferValidationService.h"
#include "tests/store/StoreTestSupport.h"
#include "tests/support/SessionFixture.h"
#include "varstore/PolicyEntries.h"
#include "varstore/SmiEntries.h"
#include "varstore/VarStoreModule.h"
#include "varstore/WriteServices.h"
#include "varstore/policy/PolicyContext.h"
#include "varstore/smi/SmiContext.h"

namespace policytest {

using namespace storetest;

inline constexpr UINT32 kBs = EFI_VARIABLE_BOOTSERVICE_ACCESS;
inline constexpr UINT32 kBsRt = kBs | EFI_VARIABLE_RUNTIME_ACCESS;

// Little-endian byte pushing.
inline void Put8(Bytes& b, uint8_t v) { b.push_back(v); }
inline void Put16(Bytes& b, uint16_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
inline void Put32(Bytes& b, uint32_t v)
{
    Put16(b, uint16_t(v));
    Put16(b, uint16_t(v >> 16));
}
inline void Put64(Bytes& b, uint64_t v)
{
    Put32(b, uint32_t(v));
    Put32(b, uint32_t(v >> 32));
}
inline void PutGuid(Bytes& b, const EFI_GUID& g)
{
    Put32(b, g.Data1);
    Put16(b, g.Data2);
    Put16(b, g.Data3);
    b.insert(b.end(), g.Data4, g.Data4 + 8);
}
inline void PutName(Bytes& b, const std::u16string& name)
{
    for (char16_t c : name)
        Put16(b, uint16_t(c));
    Put16(b, 0);
}
inline uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t Get32(const uint8_t* p) { return uint32_t(Get16(p)) | (uint32_t(Get16(p + 2)) << 16); }
inline uint64_t Get64(const uint8_t* p) { return uint64_t(Get32(p)) | (uint64_t(Get32(p + 4)) << 32); }

enum LockType : uint8_t { kLockNone = 0, kLockNow = 1, kLockOnCreate = 2, kLockOnState = 3 };

// One policy entry, described field by field; Encode lays it out at the
// documented offsets. A name of std::nullopt makes a namespace-wide entry.
struct PolicySpec {
    EFI_GUID Namespace = kVendorA;
    std::optional<std::u16string> Name;
    uint32_t MinSize = 0;
    uint32_t MaxSize = 0xFFFFFFFF;
    uint32_t MustHave = 0;
    uint32_t CantHave = 0;
    uint8_t Lock = kLockNone;
    // LOCK_ON_STATE
    EFI_GUID StateNamespace = kVendorB;
    uint8_t StateValue = 0;
    std::u16string StateName;
    uint32_t Version = 0x00010000;

    Bytes Encode() const
    {
        Bytes state;
        if (Lock == kLockOnState) {
            PutGuid(state, StateNamespace);
            Put8(state, StateValue);
            Put8(state, 0);
            PutName(state, StateName);
        }
        Bytes name;
        if (Name)
            PutName(name, *Name);
        const size_t nameOffset = 44 + state.size();
        const size_t size = nameOffset + name.size();
        Bytes b;
        Put32(b, Version);
        Put16(b, uint16_t(size));
        Put16(b, uint16_t(nameOffset));
        PutGuid(b, Namespace);
        Put32(b, MinSize);
        Put32(b, MaxSize);
        Put32(b, MustHave);
        Put32(b, CantHave);
        Put8(b, Lock);
        b.insert(b.end(), 3, 0);
        b.insert(b.end(), state.begin(), state.end());
        b.insert(b.end(), name.begin(), name.end());
        return b;
    }
};

inline PolicySpec Named(const std::u16string& name, uint8_t lock = kLockNone, const EFI_GUID& ns = kVendorA)
{
    PolicySpec p;
    p.Name = name;
    p.Lock = lock;
    p.Namespace = ns;
    return p;
}

inline PolicySpec NamespaceWide(const EFI_GUID& ns = kVendorA, uint8_t lock = kLockNone)
{
    PolicySpec p;
    p.Namespace = ns;
    p.Lock = lock;
    return p;
}

// The policy SMI's fixed header at 0x00..0x13 (Result left as all ones so a
// reply that never wrote it shows).
inline Bytes SmiHeader(uint32_t command, uint32_t signature = 0x43504356, uint32_t revision = 1)
{
    Bytes b;
    Put32(b, signature);
    Put32(b, revision);
    Put32(b, command);
    Put64(b, ~0ull);
    return b;
}

class PolicyFixture : public testsupport::SessionFixture {
protected:
    static constexpr size_t kMainStoreSize = 0x8000;

    explicit PolicyFixture(host::HostPlatformOptions options = {}) : platform_(options) {}

    void SetUp() override { Boot({}); }

    void TearDown() override { Shutdown(); }

    // A fresh instance over a writable main store holding vars, with the
    // check registry and the policy service initialised as start-up does.
    void Boot(const std::vector<VariableSpec>& vars)
    {
        Shutdown();
        StoreImageBuilder builder(kMainStoreSize);
        for (const VariableSpec& v : vars)
            builder.AddVariable(v);
        StoreSessionOptions options;
        options.Backing = host::MainBacking::Memory;
        session_ = std::make_unique<StoreSession>(builder.Take(), std::move(options));
        poolBaseline_ = platform_.Smram().BytesInUse();
        ASSERT_STATUS(host::FillPlatformContext(platform_.ImageHandle(), platform_.SystemTable(), &Module().Platform),
                      EFI_SUCCESS);
        if (validation_ == nullptr)
            validation_ = host::InstallBufferValidationService(platform_);
        ASSERT_NE(validation_, nullptr);
        Module().Smi.BufferValidation = validation_;
        ASSERT_STATUS(InitWritePolicyService(Module().Policy, Module().Smi, &Module().Platform), EFI_SUCCESS);
        ASSERT_STATUS(InitCheckRegistry(Module().Policy, &Module().Platform), EFI_SUCCESS);
    }

    void Shutdown()
    {
        if (session_ == nullptr)
            return;
        session_->Activate();
        FreeWritePolicyService(Module().Smi, &Module().Platform);
        FreeCheckRegistry(Module().Policy, &Module().Platform);
        host::ReleasePlatformContext(&Module().Platform);
        EXPECT_EQ(platform_.Smram().BytesInUse(), poolBaseline_) << "SMRAM pool given back in full";
        EXPECT_EQ(platform_.Smram().BadFrees(), 0u);
        session_.reset();
    }

    WritePolicyState& Policies() { return Module().Smi.WritePolicy; }
    host::HostPlatform& Platform() { return platform_; }

    // What the ready-to-lock point does to the registry, without the rest.
    void LockRegistry()
    {
        Phase().SmmLocked = TRUE;
        (void)LockVariableChecks(Module().Policy); // only sets the lock flag; cannot fail
    }

    EFI_STATUS Register(const PolicySpec& spec)
    {
        Bytes entry = spec.Encode();
        return RegisterWritePolicy(entry.data());
    }

    // The table as DumpWritePolicies hands it out.
    Bytes Table()
    {
        UINT32 size = 0;
        EFI_STATUS status = DumpWritePolicies(nullptr, &size);
        if (status == EFI_SUCCESS)
            return {};
        EXPECT_STATUS(status, EFI_BUFFER_TOO_SMALL);
        Bytes table(size);
        EXPECT_STATUS(DumpWritePolicies(table.data(), &size), EFI_SUCCESS);
        return table;
    }

    EFI_STATUS Check(const std::u16string& name, const EFI_GUID& guid, UINT32 attributes, size_t dataSize)
    {
        Bytes data(dataSize, 0x5A);
        return CheckWritePolicy(name.c_str(), &guid, attributes, dataSize, dataSize == 0 ? nullptr : data.data());
    }

    // LockVariableNow on this instance.
    EFI_STATUS LockNow(const CHAR16* name, const EFI_GUID* guid)
    {
        return LockVariableNow(Module().Store, Module().Smi, Phase(), &Module().Platform, name, guid);
    }

    EFI_STATUS Write(const std::u16string& name, const EFI_GUID& guid, UINT32 attributes, Bytes data)
    {
        std::u16string n = name;
        EFI_GUID g = guid;
        return SetVariable(n.data(), &g, attributes, data.size(), data.empty() ? nullptr : data.data());
    }

    size_t PoolBaseline() const { return poolBaseline_; }

private:
    host::HostPlatform platform_;
    const BUFFER_VALIDATION_PROTOCOL* validation_ = nullptr;
    size_t poolBaseline_ = 0;
};

} // namespace policytest

// A driver instance for the argument rules, the check registry and the
// authentication gate: a simulated platform whose SMRAM pool serves the
// registry, a store session (with its scratch pool) over a main image of the
// test's variables, and the registry as start-up leaves it.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/platform/HostPlatform.h"
#include "tests/store/StoreTestSupport.h"
#include "tests/support/SessionFixture.h"
#include "varstore/VarStoreModule.h"
#include "varstore/policy/CheckRegistry.h"

namespace rulestest {

using namespace storetest;

inline constexpr UINT32 kBs = EFI_VARIABLE_BOOTSERVICE_ACCESS;
inline constexpr UINT32 kBsRt = kBs | EFI_VARIABLE_RUNTIME_ACCESS;
inline constexpr UINT32 kNvBsRtAt = kNvBsRt | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;

inline Bytes Ascii(const std::string& text, bool terminate = true)
{
    Bytes bytes(text.begin(), text.end());
    if (terminate)
        bytes.push_back(0);
    return bytes;
}

class DriverFixture : public testsupport::SessionFixture {
protected:
    static constexpr size_t kMainStoreSize = 0x4000;

    explicit DriverFixture(host::HostPlatformOptions options = {}) : platform_(options) {}

    void SetUp() override { Boot({}); }

    void TearDown() override
    {
        if (session_ != nullptr) {
            FreeCheckRegistry(Module().Policy, &Module().Platform);
            EXPECT_EQ(platform_.Smram().BytesInUse(), poolBaseline_) << "the registry gave back all its pool";
            EXPECT_EQ(platform_.Smram().BadFrees(), 0u);
        }
    }

    // A fresh instance over a main store holding vars; the registry is set up
    // the way start-up leaves it (open, EndOfBootWriteGuard registered).
    void Boot(const std::vector<VariableSpec>& vars)
    {
        StoreImageBuilder builder(kMainStoreSize);
        for (const VariableSpec& v : vars)
            builder.AddVariable(v);
        BootImage(builder.Take());
    }

    // The same over a ready-made bare main image.
    void BootImage(Bytes mainImage)
    {
        if (session_ != nullptr)
            FreeCheckRegistry(Module().Policy, &Module().Platform);
        session_ = std::make_unique<StoreSession>(std::move(mainImage));
        Module().Platform.Smst = platform_.Smst();
        poolBaseline_ = platform_.Smram().BytesInUse();
        ASSERT_STATUS(InitCheckRegistry(Module().Policy, &Module().Platform), EFI_SUCCESS);
    }

    CheckRegistryState& Registry() { return Module().Policy.CheckRegistry; }
    host::HostPlatform& Platform() { return platform_; }

    // The SMM environment is locked and the request comes through SetVariable.
    void LockAsAfterReadyToLock()
    {
        Phase().SmmLocked = TRUE;
        (void)LockVariableChecks(Module().Policy); // only sets the lock flag; cannot fail
    }

private:
    host::HostPlatform platform_;
    size_t poolBaseline_ = 0;
};

} // namespace rulestest

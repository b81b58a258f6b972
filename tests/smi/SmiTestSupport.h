// A driver instance answering the variable SMI over a small main store, and
// a caller that reaches it only through communication buffers. Every request
// sent through Send() is checked for the two promises the handler makes
// whatever the request: the SMRAM pool is back where it was, and no byte
// outside the communication buffer changed.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include <memory>
#include <string>
#include <vector>

#include "host/image/StoreImageBuilder.h"
#include "host/platform/HostPlatform.h"
#include "host/smm/SmmCommunication.h"
#include "host/smm/VariableSmiClient.h"
#include "host/smm/VariableSmiRig.h"
#include "host/smm/VariableSmiWire.h"
#include "tests/store/StoreTestSupport.h"

namespace smitest {

using namespace storetest;
using namespace host::varsmi;
using host::SmiExchange;
using host::VariableSmiClient;
using host::VariableSmiRig;

inline constexpr size_t kMainStoreSize = 0x4000;
inline constexpr UINT32 kBsRt = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// The store every test starts from, in store order.
inline std::vector<VariableSpec> StartingVariables()
{
    return {
        Var(u"Alpha", kVendorA, {0x11, 0x22, 0x33, 0x44}),
        Var(u"BetaLonger", kVendorB, Bytes(16, 0x5B)),
        Var(u"Gamma", kVendorA, {0x01, 0x02}, kNvBs),
    };
}

inline Bytes MainImage(const std::vector<VariableSpec>& vars)
{
    StoreImageBuilder builder(kMainStoreSize);
    for (const VariableSpec& v : vars)
        builder.AddVariable(v);
    return builder.Take();
}

class SmiFixture : public ::testing::Test {
protected:
    void SetUp() override { Boot(); }

    void TearDown() override
    {
        EXPECT_TRUE(client_->Buffer().GuardsIntact()) << "a byte outside the communication buffer changed";
        client_.reset();
        rig_.reset();
        EXPECT_EQ(platform_.Smram().BytesInUse(), poolBeforeBoot_) << "the instance gave back all its pool";
        EXPECT_EQ(platform_.Smram().BadFrees(), 0u);
    }

    void Boot(bool withBufferValidation = true, size_t clientOffset = 0)
    {
        client_.reset();
        rig_.reset();
        poolBeforeBoot_ = platform_.Smram().BytesInUse();
        rig_ = std::make_unique<VariableSmiRig>(platform_, MainImage(StartingVariables()), withBufferValidation);
        client_ = std::make_unique<VariableSmiClient>(platform_, VariableSmiClient::DefaultCapacity, clientOffset);
    }

    // One request; the pool and the guards must be as they were.
    SmiExchange Send(const Bytes& message)
    {
        const size_t before = platform_.Smram().BytesInUse();
        SmiExchange x = client_->Send(message);
        EXPECT_EQ(platform_.Smram().BytesInUse(), before) << "SMRAM copies of the request were not all freed";
        EXPECT_TRUE(client_->Buffer().GuardsIntact());
        EXPECT_STATUS(x.Communicate, EFI_SUCCESS) << "the handler took the SMI";
        return x;
    }
    EFI_STATUS StatusOf(const Bytes& message) { return Send(message).Status(); }

    host::HostPlatform& Platform() { return platform_; }
    VariableSmiClient& Client() { return *client_; }
    VariableSmiRig& Rig() { return *rig_; }
    PhaseFlags& Phase() { return rig_->Phase(); }

private:
    host::HostPlatform platform_;
    std::unique_ptr<VariableSmiRig> rig_;
    std::unique_ptr<VariableSmiClient> client_;
    size_t poolBeforeBoot_ = 0;
};

} // namespace smitest

// A driver instance with the password mailbox and the board hooks in its
// write and read paths, over a small main store: the variable SMI rig of the
// host, the setup variables a test chooses, and an independent description
// of the formats involved (GUIDs, the password encoding, "QORBISSetup")
// written out from their documentation rather than taken from the driver.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/image/StoreImageBuilder.h"
#include "host/platform/HostPlatform.h"
#include "host/platform/SmramStack.h"
#include "host/smm/VariableSmiClient.h"
#include "host/smm/VariableSmiRig.h"
#include "tests/store/StoreTestSupport.h"
#include "varstore/ReadServices.h"
#include "varstore/VarStoreModule.h"
#include "varstore/WriteServices.h"
#include "varstore/store/VariableRead.h"

namespace policytest {

using namespace storetest;

inline constexpr EFI_GUID kSetupGuid = {0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}};
inline constexpr EFI_GUID kBrowserGuid = {0xC811FA38, 0x42C8, 0x4579, {0xA9, 0xBB, 0x60, 0xE9, 0x4E, 0xDD, 0xFB, 0x34}};
inline constexpr EFI_GUID kRequestGuid = {0x5855CE1B, 0xFB8E, 0x47E4, {0xBC, 0x1A, 0x39, 0xEC, 0xAA, 0x0C, 0x96, 0xCF}};
inline constexpr EFI_GUID kLockGuid = {0x504AF431, 0x3025, 0x4D32, {0x9F, 0xBF, 0xE9, 0xF3, 0x18, 0x55, 0x55, 0x1D}};
inline constexpr EFI_GUID kGlobal = {0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};
inline constexpr EFI_GUID kImageSecurity = {0xD719B2CB, 0x3D3A, 0x4596, {0xA3, 0xBC, 0xDA, 0xD0, 0x0E, 0x67, 0x65, 0x6F}};
inline constexpr EFI_GUID kPeiNamespace = {0x01368881, 0xC4AD, 0x4B1D, {0xB6, 0x31, 0xD5, 0x7A, 0x8E, 0xC8, 0xDB, 0x6B}};
inline constexpr EFI_GUID kMorControl = {0xE20939BE, 0x32D4, 0x41BE, {0xA1, 0x50, 0x89, 0x7F, 0x85, 0xD4, 0x98, 0x29}};

inline constexpr UINT32 kBsOnly = EFI_VARIABLE_BOOTSERVICE_ACCESS;
inline constexpr UINT32 kBsRt = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
inline constexpr UINT32 kTimeAuth = 0x20;

inline constexpr size_t kSetupSize = 3392;
inline constexpr size_t kFeatureOffset = 3218;

// The low 16 bits of i x 0x2B9D for i = 1..20: what the browser XORs each
// code unit of a password field with.
inline constexpr uint16_t kKeyStream[20] = {
    0x2B9D, 0x573A, 0x82D7, 0xAE74, 0xDA11, 0x05AE, 0x314B, 0x5CE8, 0x8885, 0xB422,
    0xDFBF, 0x0B5C, 0x36F9, 0x6296, 0x8E33, 0xB9D0, 0xE56D, 0x110A, 0x3CA7, 0x6844,
};

// UCS-2 bytes of text, optionally with its terminating NUL.
inline Bytes Ucs2(std::u16string_view text, bool withNul = false)
{
    Bytes b;
    for (char16_t c : text) {
        b.push_back(uint8_t(c));
        b.push_back(uint8_t(c >> 8));
    }
    if (withNul) {
        b.push_back(0);
        b.push_back(0);
    }
    return b;
}

// A stored password field: 20 code units, zero-padded, each XORed with the key stream.
inline Bytes Field(std::u16string_view password)
{
    Bytes f(40, 0);
    if (password.empty())
        return f;
    for (size_t i = 0; i < 20; ++i) {
        uint16_t unit = uint16_t((i < password.size() ? password[i] : 0) ^ kKeyStream[i]);
        f[2 * i] = uint8_t(unit);
        f[2 * i + 1] = uint8_t(unit >> 8);
    }
    return f;
}

// "QORBISSetup": user field, administrator field, one unused byte.
inline Bytes BrowserSetup(std::u16string_view user, std::u16string_view admin, uint8_t last = 0xA5)
{
    Bytes b = Field(user);
    Bytes a = Field(admin);
    b.insert(b.end(), a.begin(), a.end());
    b.push_back(last);
    return b;
}

inline Bytes SetupWithFeature(uint8_t feature)
{
    Bytes setup(kSetupSize, 0);
    setup[kFeatureOffset] = feature;
    return setup;
}

inline Bytes U64(uint64_t v)
{
    Bytes b;
    for (int i = 0; i < 8; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
    return b;
}

inline Bytes U32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

struct Read {
    EFI_STATUS Status;
    UINT32 Attributes;
    UINTN Size;
    Bytes Data;    // the bytes the read returned
    Bytes Guarded; // the caller's whole buffer afterwards, guard bytes 0xEE included
};

class PolicyRig : public ::testing::Test {
protected:
    static constexpr size_t kStoreSize = 0x8000;

    void TearDown() override
    {
        Shutdown();
        platform_.Smi().UseStack(nullptr);
        stack_.reset();
    }

    // A fresh instance over a main store holding vars.
    void Boot(const std::vector<VariableSpec>& vars)
    {
        Shutdown();
        host::StoreImageBuilder builder(kStoreSize);
        for (const VariableSpec& v : vars)
            builder.AddVariable(v);
        rig_ = std::make_unique<host::VariableSmiRig>(platform_, builder.Take());
        client_ = std::make_unique<host::VariableSmiClient>(platform_);
    }

    void Shutdown()
    {
        client_.reset();
        rig_.reset();
    }

    VarStoreModule& Module() { return rig_->Module(); }
    PhaseFlags& Phase() { return rig_->Phase(); }
    PasswordMailboxState& Mailbox() { return Module().Policy.Mailbox; }
    host::HostPlatform& Platform() { return platform_; }
    host::VariableSmiClient& Client() { return *client_; }
    // Runs every later SMI on a stack in SMRAM, as a real board does, so a
    // test can search it afterwards for what the handlers left there.
    host::SmramStack& SmiOnSmramStack()
    {
        if (!stack_) {
            stack_ = std::make_unique<host::SmramStack>(platform_.Smram());
            platform_.Smi().UseStack(stack_.get());
        }
        return *stack_;
    }

    // SetVariable as an SMM caller makes it.
    EFI_STATUS Write(std::u16string name, const EFI_GUID& guid, UINT32 attributes, Bytes data)
    {
        EFI_GUID g = guid;
        return SetVariable(name.data(), &g, attributes, data.size(), data.empty() ? nullptr : data.data());
    }
    EFI_STATUS Request(std::u16string name, Bytes data) { return Write(std::move(name), kRequestGuid, kNvBsRt, data); }

    // GetVariable with room bytes; a guard byte pattern shows what was written.
    Read Get(std::u16string name, const EFI_GUID& guid, UINTN room = 0x2000)
    {
        Read r{EFI_SUCCESS, 0xFFFFFFFF, room, Bytes(room, 0xEE), {}};
        EFI_GUID g = guid;
        r.Status = GetVariable(name.data(), &g, &r.Attributes, &r.Size, room == 0 ? nullptr : r.Data.data());
        r.Guarded = r.Data;
        if (r.Status == EFI_SUCCESS)
            r.Data.resize(std::min(r.Size, room));
        return r;
    }
    // What the store holds, past every read hook.
    std::optional<Bytes> Stored(const std::u16string& name, const EFI_GUID& guid)
    {
        Bytes data(0x2000);
        UINTN size = data.size();
        if (ReadStoredVariable(Module().Store, Phase(), &Module().Platform, name.c_str(), &guid, nullptr, &size,
                               data.data(), false) != EFI_SUCCESS)
            return std::nullopt;
        data.resize(size);
        return data;
    }
    std::optional<uint64_t> LockValue()
    {
        std::optional<Bytes> v = Stored(u"NvLockMailbox", kLockGuid);
        if (!v || v->size() != 8)
            return std::nullopt;
        uint64_t value = 0;
        for (int i = 7; i >= 0; --i)
            value = (value << 8) | (*v)[i];
        return value;
    }

private:
    host::HostPlatform platform_;
    std::unique_ptr<host::VariableSmiRig> rig_;
    std::unique_ptr<host::VariableSmiClient> client_;
    std::unique_ptr<host::SmramStack> stack_;
};

} // namespace policytest

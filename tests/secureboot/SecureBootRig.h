// A reference board in a temporary flash file, booted through its phases,
// with the Secure Boot variables read and written as the operating system
// does (through the variable SMI), and the key tools at hand.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "host/board/Board.h"
#include "tests/secureboot/KeyTools.h"

namespace sbtest {

inline constexpr EFI_GUID kGlobal = {0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};
inline constexpr EFI_GUID kImageSecurity = {0xD719B2CB, 0x3D3A, 0x4596, {0xA3, 0xBC, 0xDA, 0xD0, 0x0E, 0x67, 0x65, 0x6F}};
inline constexpr EFI_GUID kDeploymentMode = {0x97E8965F, 0xC761, 0x4F48, {0xB6, 0xE4, 0x9F, 0xFA, 0x9C, 0xB2, 0xA2, 0xD6}};
inline constexpr EFI_GUID kVendorKeysNv = {0x550E42E1, 0xB6FA, 0x4E99, {0xBB, 0xD9, 0x1A, 0x90, 0x1F, 0x00, 0x1D, 0x7A}};
inline constexpr EFI_GUID kSecureBootSetup = {0x7B59104A, 0xC00D, 0x4158, {0x87, 0xFF, 0xF0, 0x4D, 0x63, 0x96, 0xA9, 0x15}};
inline constexpr EFI_GUID kSecureBootAccess = {0x40312829, 0x7891, 0x4ABD, {0xB2, 0x00, 0x0C, 0x54, 0x1B, 0x06, 0x19, 0x39}};
inline constexpr EFI_GUID kSystemAccess = {0xE770BB69, 0xBCB4, 0x4D04, {0x9E, 0x97, 0x23, 0xFF, 0x94, 0x56, 0xFE, 0xAC}};
inline constexpr EFI_GUID kVendor = {0x1C0FFEE0, 0x1234, 0x4321, {0x80, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}};
inline constexpr uint32_t kAuthAttributes = 0x27;   // NV BS RT AT
inline constexpr uint32_t kAppendAttributes = 0x67; // ... and APPEND_WRITE

// One row of a table of writes: what it shows, the variable, the attributes,
// the bytes written (or the data a payload is made of) and the answer.
struct WriteCase {
    const char* What;
    std::u16string Name;
    EFI_GUID Guid;
    uint32_t Attributes;
    Bytes Data;
    EFI_STATUS Expected;
};

class SecureBootRig : public ::testing::Test {
protected:
    SecureBootRig() : flashFile_(Keys.Dir() / "board.bin") {}
    ~SecureBootRig() override { board_.reset(); }

    // Powers the board on (a factory part on first use) and boots it to phase.
    void PowerOn(host::BoardPhase phase = host::BoardPhase::Runtime, host::BoardOptions options = {})
    {
        board_.reset();
        board_ = std::make_unique<host::Board>(flashFile_, host::FlashFileOptions{}, false, options);
        ASSERT_EQ(board_->BootTo(phase), EFI_SUCCESS);
    }
    // Powers the board on with the power cut after n flash operations of the
    // boot itself (the interrupted one half done); the boot's status is not
    // looked at.
    void PowerOnCutAfter(uint64_t n)
    {
        board_.reset();
        board_ = std::make_unique<host::Board>(flashFile_);
        board_->Flash().SchedulePowerCut({.AfterOperations = n, .BytesDone = 7, .PartialByte = true, .Seed = n + 1});
        (void)board_->BootTo(host::BoardPhase::Runtime);
    }
    host::Board& Board() { return *board_; }
    // The next power-on finds no flash file: a board from the factory.
    void FactoryReset()
    {
        board_.reset();
        std::filesystem::remove(flashFile_);
    }

    EFI_STATUS Set(const std::u16string& name, const EFI_GUID& guid, uint32_t attributes, const Bytes& data)
    {
        return board_->Client().SetVariable(name, guid, attributes, data);
    }
    host::SmiVariableReply Get(const std::u16string& name, const EFI_GUID& guid)
    {
        return board_->Client().GetVariable(name, guid, 0x10000);
    }
    // The variable's data, or an empty vector with absent set when it is not there.
    Bytes Data(const std::u16string& name, const EFI_GUID& guid)
    {
        host::SmiVariableReply r = Get(name, guid);
        return r.Status == EFI_SUCCESS ? r.Data : Bytes{};
    }
    bool Exists(const std::u16string& name, const EFI_GUID& guid) { return Get(name, guid).Status == EFI_SUCCESS; }
    // One-byte mode variables; -1 when absent.
    int Byte(const std::u16string& name, const EFI_GUID& guid)
    {
        host::SmiVariableReply r = Get(name, guid);
        return r.Status == EFI_SUCCESS && r.Data.size() == 1 ? r.Data[0] : -1;
    }

    KeyTools Keys;

private:
    std::filesystem::path flashFile_;
    std::unique_ptr<host::Board> board_;
};


} // namespace sbtest

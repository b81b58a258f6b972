/*
 * Keeps two encoded passwords in one variable and plays a user's way into setup. Changes go
 * through a read, an edit of one field and a write of the whole variable, so the variable has to
 * exist before a password can be set. Passwords are compared in encoded form and never decoded
 * here. EnterSetup reports its progress by installing protocols, whose order tells the variable
 * driver when to open or lock its mailbox.
 */
#include "host/board/SetupBrowser.h"

#include <algorithm>

#include "varstore/policy/PasswordMailbox.h"

namespace host {

std::vector<uint8_t> EncodePasswordField(std::u16string_view password)
{
    std::vector<uint8_t> field(kPasswordFieldSize, 0);
    // Returned before the loop because the XOR would turn even zero padding into non-zero bytes,
    // and the field would look set.
    if (password.empty()) {
        return field;
    }
    // Padding units are encoded as well, and characters past the twentieth are dropped. Each unit
    // is stored low byte first.
    for (std::size_t i = 0; i < kPasswordFieldSize / 2; ++i) {
        uint16_t unit = i < password.size() ? uint16_t(password[i]) : 0;
        // The multiplier is the one the SMM driver decodes with.
        unit ^= uint16_t((i + 1) * PASSWORD_ENCODING_MULTIPLIER);
        field[2 * i] = uint8_t(unit);
        field[2 * i + 1] = uint8_t(unit >> 8);
    }
    return field;
}

SetupBrowser::SetupBrowser(HostPlatform& platform, VariableSmiClient& variables)
    : platform_(platform), variables_(variables)
{
}

std::optional<std::vector<uint8_t>> SetupBrowser::Read()
{
    SmiVariableReply reply = variables_.GetVariable(kBrowserSetupName, kBrowserSetupGuid, kBrowserSetupSize);
    if (reply.Status != EFI_SUCCESS) {
        return std::nullopt;
    }
    // Brings a shorter variable up to 81 bytes, so callers can index both 40-byte fields without a
    // length check.
    reply.Data.resize(kBrowserSetupSize, 0);
    return reply.Data;
}

EFI_STATUS SetupBrowser::EnsureCreated()
{
    SmiVariableReply reply = variables_.GetVariable(kBrowserSetupName, kBrowserSetupGuid, kBrowserSetupSize);
    // Only EFI_NOT_FOUND leads to the write, so stored passwords are not overwritten with zeros.
    if (reply.Status != EFI_NOT_FOUND) {
        return EFI_SUCCESS;
    }
    std::vector<uint8_t> empty(kBrowserSetupSize, 0);
    return variables_.SetVariable(kBrowserSetupName, kBrowserSetupGuid, kBrowserSetupAttributes, empty);
}

EFI_STATUS SetupBrowser::SetPassword(Password which, std::u16string_view password)
{
    std::optional<std::vector<uint8_t>> setup = Read();
    if (!setup) {
        return EFI_NOT_FOUND;
    }
    std::vector<uint8_t> field = EncodePasswordField(password);
    std::size_t offset = which == Password::Administrator ? kAdminPasswordOffset : kUserPasswordOffset;
    // Only this field changes; the other password and byte 80 go back as they were read.
    std::copy(field.begin(), field.end(), setup->begin() + offset);
    return variables_.SetVariable(kBrowserSetupName, kBrowserSetupGuid, kBrowserSetupAttributes, *setup);
}

std::optional<bool> SetupBrowser::HasPassword(Password which)
{
    std::optional<std::vector<uint8_t>> setup = Read();
    if (!setup) {
        return std::nullopt;
    }
    std::size_t offset = which == Password::Administrator ? kAdminPasswordOffset : kUserPasswordOffset;
    auto begin = setup->begin() + offset;
    return std::any_of(begin, begin + kPasswordFieldSize, [](uint8_t b) { return b != 0; });
}

void SetupBrowser::Install(const EFI_GUID& protocol)
{
    EFI_HANDLE handle = nullptr;
    platform_.InstallBootProtocol(&handle, protocol, nullptr);
}

bool SetupBrowser::EnterSetup(std::optional<std::u16string> typed)
{
    Install(kSetupStartedProtocol);
    std::optional<std::vector<uint8_t>> setup = Read();
    if (!setup) {
        return true;
    }
    // Looks at bytes 0 to 79, both password fields; the last byte has no say in whether a prompt
    // appears.
    bool anySet = std::any_of(setup->begin(), setup->begin() + 2 * kPasswordFieldSize, [](uint8_t b) { return b != 0; });
    if (!anySet) {
        return true;
    }
    Install(kPasswordPromptProtocol);
    // An empty entry must stop here: it encodes to all zeros and would match the unset field when
    // only one of the passwords is set.
    if (!typed || typed->empty()) {
        return false;
    }
    std::vector<uint8_t> field = EncodePasswordField(*typed);
    // Either password opens setup. With no match the accepted protocol is not installed, so the
    // prompt's lock on the mailbox stands.
    for (std::size_t offset : {kAdminPasswordOffset, kUserPasswordOffset}) {
        if (std::equal(field.begin(), field.end(), setup->begin() + offset)) {
            Install(kPasswordAcceptedProtocol);
            return true;
        }
    }
    return false;
}

} // namespace host

// The firmware setup browser as far as the variable driver meets it. It owns
// "QORBISSetup" (81 bytes: the user password field, the administrator
// password field, one more byte), keeps both passwords in it encoded, and
// installs three boot-time protocols while it runs: one when setup starts
// (the mailbox opens when no password is set), one when it asks for a
// password (the mailbox locks) and one when the password was right (the
// mailbox opens). It writes through the variable services it is given, the
// way a DXE driver writes through the runtime services.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/platform/HostPlatform.h"
#include "host/smm/VariableSmiClient.h"
#include "platform/Guid.h"

namespace host {

inline constexpr EFI_GUID kBrowserSetupGuid = {
    0xC811FA38, 0x42C8, 0x4579, {0xA9, 0xBB, 0x60, 0xE9, 0x4E, 0xDD, 0xFB, 0x34}};
inline constexpr char16_t kBrowserSetupName[] = u"QORBISSetup";
inline constexpr std::size_t kBrowserSetupSize = 81;
inline constexpr std::size_t kUserPasswordOffset = 0;
inline constexpr std::size_t kAdminPasswordOffset = 40;
inline constexpr std::size_t kPasswordFieldSize = 40;
// Non-volatile, boot services only: the operating system never reads the
// encoded passwords.
inline constexpr uint32_t kBrowserSetupAttributes = 0x03;

inline constexpr EFI_GUID kSetupStartedProtocol = {
    0x8C12A959, 0x70BC, 0x4362, {0xB4, 0x37, 0xB8, 0x05, 0x14, 0xA1, 0x91, 0x6E}};
inline constexpr EFI_GUID kPasswordPromptProtocol = {
    0x3677770F, 0xEFB2, 0x43B2, {0xB8, 0xAE, 0xB3, 0x02, 0xE9, 0x60, 0x48, 0x82}};
inline constexpr EFI_GUID kPasswordAcceptedProtocol = {
    0x71202EEE, 0x5F53, 0x40D9, {0xAB, 0x3D, 0x9E, 0x0C, 0x26, 0xD9, 0x66, 0x57}};

// A password field as the browser stores it: the UCS-2 characters padded
// with zeros to 20 code units, each code unit XORed with the low 16 bits of
// its 1-based position times the encoding multiplier. An empty password is
// the all-zero field (not set).
std::vector<uint8_t> EncodePasswordField(std::u16string_view password);

class SetupBrowser {
public:
    enum class Password { User, Administrator };

    SetupBrowser(HostPlatform& platform, VariableSmiClient& variables);

    // Creates "QORBISSetup" with both passwords unset unless it exists;
    // returns the status of the write (EFI_SUCCESS when it was there).
    EFI_STATUS EnsureCreated();
    // Sets, changes or (with an empty text) clears one password.
    EFI_STATUS SetPassword(Password which, std::u16string_view password);
    // Whether a password is set; nullopt when "QORBISSetup" cannot be read.
    std::optional<bool> HasPassword(Password which);

    // A user entering setup: setup starts; when a password is set the
    // browser asks for it, and typed is what the user types. Returns whether
    // setup was opened (no password set, or a right one typed).
    bool EnterSetup(std::optional<std::u16string> typed);

private:
    std::optional<std::vector<uint8_t>> Read();
    void Install(const EFI_GUID& protocol);

    HostPlatform& platform_;
    VariableSmiClient& variables_;
};

} // namespace host

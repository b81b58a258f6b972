#include "tools/varsim/PasswordRequests.h"

#include "host/image/Ucs2.h"
#include "platform/VariableAttributes.h"
#include "tools/varsim/CommandFailure.h"

namespace varsim {

namespace {

// Has to stay equal to kPasswordRequests in Reasons.cpp, which recognises these requests by the
// same GUID.
constexpr EFI_GUID kPasswordRequestGuid = {
    0x5855CE1B, 0xFB8E, 0x47E4, {0xBC, 0x1A, 0x39, 0xEC, 0xAA, 0x0C, 0x96, 0xCF}};

} // namespace

std::optional<PasswordRequest> ParsePasswordRequest(const std::string& word)
{
    if (word == "verify") {
        return PasswordRequest::Verify;
    }
    if (word == "set-admin") {
        return PasswordRequest::SetAdmin;
    }
    if (word == "set-user") {
        return PasswordRequest::SetUser;
    }
    return std::nullopt;
}

const char* PasswordRequestVariable(PasswordRequest request)
{
    switch (request) {
    case PasswordRequest::Verify:
        return "$SETUPPASSWD";
    case PasswordRequest::SetAdmin:
        return "$SETADMINPASSWD";
    case PasswordRequest::SetUser:
        return "$SETUSERPASSWD";
    }
    return "";
}

EFI_STATUS SendPasswordRequest(host::VariableSmiClient& client, PasswordRequest request, const std::string& text)
{
    std::optional<std::u16string> password = host::Utf8ToUcs2(text);
    std::optional<std::u16string> name = host::Utf8ToUcs2(PasswordRequestVariable(request));
    if (!password || !name) {
        return EFI_INVALID_PARAMETER;
    }
    // Each code unit goes out low byte first, followed by a two-byte NUL: "ab" becomes 61 00 62 00
    // 00 00. An empty password thus still sends two bytes instead of an empty write, which would
    // count as a delete.
    std::vector<uint8_t> data;
    for (char16_t c : *password) {
        data.push_back(uint8_t(c));
        data.push_back(uint8_t(c >> 8));
    }
    data.push_back(0);
    data.push_back(0);
    constexpr uint32_t attributes =
        EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
    EFI_STATUS status = client.SetVariable(*name, kPasswordRequestGuid, attributes, data);
    std::fill(data.begin(), data.end(), 0);
    return status;
}

MailboxView ReadMailbox()
{
    std::optional<host::MailboxSnapshot> mailbox = host::LinkedMailbox();
    if (!mailbox) {
        throw CommandFailure{EFI_NOT_STARTED, "mailbox",
                             "no linked variable driver is running (a driver image keeps its mailbox to itself)"};
    }
    return *mailbox;
}

json MailboxJson(const MailboxView& view)
{
    return {{"password_feature", view.FeatureKnown ? json(view.FeatureOn) : json(nullptr)},
            {"locked", view.Locked},
            {"locked_at_runtime", view.LockedAtRuntime},
            {"write_lock_armed", view.WriteLockArmed},
            {"policy_enabled", view.PolicyEnabled},
            {"enforcement_suspended", view.EnforcementSuspended},
            {"failed_attempts", view.FailedAttempts}};
}

void PrintMailboxText(std::ostream& out, const MailboxView& view)
{
    out << "mailbox: " << (view.Locked ? "locked" : "unlocked");
    if (view.LockedAtRuntime) {
        out << " (since the operating system's first write)";
    }
    out << ", write lock " << (view.WriteLockArmed ? "armed" : "not armed");
    if (!view.PolicyEnabled) {
        out << ", lock policy off";
    }
    if (view.EnforcementSuspended) {
        out << ", enforcement suspended";
    }
    out << ", " << view.FailedAttempts << " failed attempt" << (view.FailedAttempts == 1 ? "" : "s");
    out << ", password feature " << (!view.FeatureKnown ? "not read yet" : view.FeatureOn ? "on" : "off") << "\n";
}

std::string PasswordResultReason(PasswordRequest request, EFI_STATUS status, const RefusalWatch& watch)
{
    if (status == PASSWORD_REQUEST_DONE) {
        return request == PasswordRequest::Verify ? "the password is right: the mailbox is open"
                                                  : "the new password is stored";
    }
    std::optional<std::u16string> name = host::Utf8ToUcs2(PasswordRequestVariable(request));
    return name ? watch.Reason({*name, kPasswordRequestGuid}) : "";
}

} // namespace varsim

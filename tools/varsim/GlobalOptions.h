// The options every command shares, as the command line gave them. They are
// handed to each command; nothing of them lives anywhere else.
#pragma once

#include <optional>
#include <string>

namespace varsim {

// The boot phases the --phase option names, in boot order.
inline constexpr const char* kBootPhases[] = {"driver", "locked", "ready-to-boot", "exit-boot-services", "runtime"};

struct GlobalOptions {
    std::optional<std::string> ImagePath; // none: the built-in sample
    std::optional<std::string> FlashPath; // a board's flash part
    bool Json = false;
    std::string Phase = "runtime";        // how far the board boots before the command
    bool Smm = false;                     // ask as an SMM driver instead of the OS
    bool ReadOnly = false;                // never write the flash file
    bool Format = false;                  // a factory-fresh part whatever the file holds
    bool Create = false;                  // a missing flash file becomes a factory-fresh board
    std::optional<std::string> DriversPath; // VarStoreSmm.efi and SleepPrepSmm.efi instead of the linked drivers
    std::optional<std::string> BoardPath;   // a board description file instead of the reference board
};

} // namespace varsim

// Serves an EfivarfsView as a file system through FUSE until it is
// unmounted or the process gets SIGTERM, SIGINT or SIGHUP.
#pragma once

#include <functional>
#include <string>

#include "tools/varsim/EfivarfsView.h"

namespace varsim {

struct MountHooks {
    std::function<void()> Mounted; // the file system answers from now on
    // Writes the flash file now when it changed; 0 or a negative errno. Run
    // before every write, create, unlink and fsync returns: as on efivarfs, a
    // request that returned is committed, and killing the mount loses none.
    std::function<int()> Save;
};

// Blocks while mounted. Returns 0, or a message when the mount failed.
std::string ServeEfivarfs(EfivarfsView& view, const std::string& directory, const MountHooks& hooks);

} // namespace varsim

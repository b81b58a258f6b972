#define FUSE_USE_VERSION 35
#include "tools/varsim/Mount.h"

#include <fuse3/fuse.h>
#include <sys/ioctl.h>
#include <linux/fs.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>

namespace varsim {

namespace {

struct MountState {
    EfivarfsView* View;
    const MountHooks* Hooks;
};

MountState& State() { return *static_cast<MountState*>(fuse_get_context()->private_data); }

// "/Name-GUID" -> "Name-GUID"; empty for the root and for deeper paths.
std::string FileOf(const char* path)
{
    std::string file = path[0] == '/' ? path + 1 : path;
    return file.find('/') == std::string::npos ? file : "";
}

// A request the firmware could not serve in a way this view foresaw (an
// enumeration that never ends) reaches the caller as EIO, never as a crash.
template <typename F>
int Guarded(F&& serve)
{
    try {
        return serve();
    } catch (...) {
        return -EIO;
    }
}

// The result of a request that may change the flash, once the flash file
// holds what it did (whatever its status: a refused write may have compacted
// the store); a failed save is the request's error.
int Saved(int result)
{
    const MountHooks& hooks = *State().Hooks;
    if (int error = hooks.Save ? hooks.Save() : 0; error != 0) {
        return error;
    }
    return result;
}

void* Init(fuse_conn_info* conn, fuse_config* config)
{
    // A whole variable in one write(): the status of its SetVariable is the
    // result of that write.
    conn->max_write = 1u << 20;
    // Every read and stat asks the firmware again: nothing is cached.
    config->direct_io = 1;
    config->kernel_cache = 0;
    config->attr_timeout = 0;
    config->entry_timeout = 0;
    config->negative_timeout = 0;
    config->use_ino = 0;
    return fuse_get_context()->private_data;
}

int GetAttr(const char* path, struct stat* st, fuse_file_info*)
{
    return Guarded([&] {
        std::memset(st, 0, sizeof *st);
        if (std::strcmp(path, "/") == 0) {
            st->st_mode = S_IFDIR | 0755;
            st->st_nlink = 2;
            return 0;
        }
        std::string file = FileOf(path);
        uint64_t size = 0;
        if (file.empty()) {
            return -ENOENT;
        }
        if (int error = State().View->Size(file, size); error != 0) {
            return error;
        }
        st->st_mode = S_IFREG | 0644;
        st->st_nlink = 1;
        st->st_size = off_t(size);
        return 0;
    });
}

int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags)
{
    return Guarded([&] {
        if (std::strcmp(path, "/") != 0) {
            return -ENOTDIR;
        }
        fill(buffer, ".", nullptr, 0, fuse_fill_dir_flags(0));
        fill(buffer, "..", nullptr, 0, fuse_fill_dir_flags(0));
        for (const std::string& file : State().View->List()) {
            fill(buffer, file.c_str(), nullptr, 0, fuse_fill_dir_flags(0));
        }
        return 0;
    });
}

int Open(const char* path, fuse_file_info* fi)
{
    return Guarded([&] {
        fi->direct_io = 1;
        return State().View->Open(FileOf(path), (fi->flags & O_ACCMODE) != O_RDONLY);
    });
}

int Create(const char* path, mode_t, fuse_file_info* fi)
{
    return Guarded([&] {
        fi->direct_io = 1;
        return Saved(State().View->Create(FileOf(path)));
    });
}

int Read(const char* path, char* buffer, size_t size, off_t offset, fuse_file_info*)
{
    return Guarded([&] {
        std::vector<uint8_t> content;
        if (int error = State().View->Read(FileOf(path), content); error != 0) {
            return error;
        }
        if (offset < 0 || uint64_t(offset) >= content.size()) {
            return 0;
        }
        size_t n = std::min(size, content.size() - size_t(offset));
        std::memcpy(buffer, content.data() + offset, n);
        return int(n);
    });
}

// Every write() is one whole SetVariable wherever the file offset stands,
// as on efivarfs (an O_APPEND writer sets EFI_VARIABLE_APPEND_WRITE instead).
int Write(const char* path, const char* buffer, size_t size, off_t, fuse_file_info*)
{
    return Guarded([&] {
        return Saved(State().View->Write(FileOf(path), {reinterpret_cast<const uint8_t*>(buffer), size}));
    });
}

// O_TRUNC: the content is replaced by the next write anyway.
int Truncate(const char*, off_t, fuse_file_info*) { return 0; }

int Unlink(const char* path)
{
    return Guarded([&] { return Saved(State().View->Unlink(FileOf(path))); });
}

int Release(const char* path, fuse_file_info*)
{
    return Guarded([&] {
        State().View->Release(FileOf(path));
        return 0;
    });
}

int Fsync(const char*, int, fuse_file_info*)
{
    return Guarded([&] { return Saved(0); });
}

int Ioctl(const char* path, unsigned int cmd, void*, fuse_file_info*, unsigned int, void* data)
{
    return Guarded([&] {
        std::string file = FileOf(path);
        // The kernel hands the flags over as an int, whatever the command's size field says.
        if (cmd == FS_IOC_GETFLAGS || cmd == FS_IOC32_GETFLAGS) {
            uint32_t flags = 0;
            if (int error = State().View->GetFlags(file, flags); error != 0) {
                return error;
            }
            std::memcpy(data, &flags, sizeof flags);
            return 0;
        }
        if (cmd == FS_IOC_SETFLAGS || cmd == FS_IOC32_SETFLAGS) {
            uint32_t flags = 0;
            std::memcpy(&flags, data, sizeof flags);
            return State().View->SetFlags(file, flags);
        }
        // The kernel reads the old flags in the extended form before it sets new ones.
        if (cmd == FS_IOC_FSGETXATTR) {
            uint32_t flags = 0;
            if (int error = State().View->GetFlags(file, flags); error != 0) {
                return error;
            }
            fsxattr attributes{};
            attributes.fsx_xflags = (flags & kImmutableFlag) != 0 ? FS_XFLAG_IMMUTABLE : 0;
            std::memcpy(data, &attributes, sizeof attributes);
            return 0;
        }
        if (cmd == FS_IOC_FSSETXATTR) {
            fsxattr attributes{};
            std::memcpy(&attributes, data, sizeof attributes);
            if ((attributes.fsx_xflags & ~uint32_t(FS_XFLAG_IMMUTABLE)) != 0) {
                return -EOPNOTSUPP;
            }
            return State().View->SetFlags(file, (attributes.fsx_xflags & FS_XFLAG_IMMUTABLE) != 0 ? kImmutableFlag : 0);
        }
        return -ENOTTY;
    });
}

} // namespace

std::string ServeEfivarfs(EfivarfsView& view, const std::string& directory, const MountHooks& hooks)
{
    fuse_operations operations{};
    operations.init = Init;
    operations.getattr = GetAttr;
    operations.readdir = ReadDir;
    operations.open = Open;
    operations.create = Create;
    operations.read = Read;
    operations.write = Write;
    operations.truncate = Truncate;
    operations.unlink = Unlink;
    operations.release = Release;
    operations.fsync = Fsync;
    operations.ioctl = Ioctl;

    MountState state{&view, &hooks};
    const char* argv[] = {"varsim", "-o", "fsname=varsim,subtype=efivarfs,default_permissions"};
    fuse_args args = FUSE_ARGS_INIT(3, const_cast<char**>(argv));
    fuse* fs = fuse_new(&args, &operations, sizeof operations, &state);
    fuse_opt_free_args(&args);
    if (fs == nullptr) {
        return "cannot set up the FUSE file system";
    }
    if (fuse_mount(fs, directory.c_str()) != 0) {
        fuse_destroy(fs);
        return "cannot mount on " + directory + " (is /dev/fuse there, and the directory empty?)";
    }
    fuse_session* session = fuse_get_session(fs);
    if (fuse_set_signal_handlers(session) != 0) {
        fuse_unmount(fs);
        fuse_destroy(fs);
        return "cannot install the signal handlers";
    }
    if (hooks.Mounted) {
        hooks.Mounted();
    }
    // One request at a time: the firmware serves one SMI at a time too.
    fuse_loop(fs);
    fuse_remove_signal_handlers(session);
    fuse_unmount(fs);
    fuse_destroy(fs);
    return "";
}

} // namespace varsim

#pragma once
// A small file system of its own for one test (root only): a tmpfs mounted
// on a scratch folder and unmounted again whatever the test did, which a
// test may fill to the last byte or turn read-only.

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "tests/platform/scratch_folder.h"

class MountedFolder {
public:
    explicit MountedFolder(long long bytes) {
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
        mounted_ = !folder_.path().empty() && ::mount("tmpfs", folder_.path().c_str(), "tmpfs",
                                                      MS_NOSUID | MS_NODEV, options.c_str()) == 0;
    }
    ~MountedFolder() {
        if (mounted_) ::umount2(folder_.path().c_str(), MNT_DETACH);
    }
    MountedFolder(const MountedFolder&) = delete;
    MountedFolder& operator=(const MountedFolder&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& path() const { return folder_.path(); }
    std::string operator/(const std::string& name) const { return folder_ / name; }

    // Writes a filler file until not one byte more fits.
    bool fill() {
        const int fd = ::open((folder_ / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0) return false;
        const std::string block(4096, 'f');
        for (size_t size = block.size(); size > 0;) {
            if (::write(fd, block.data(), size) < 0) {
                if (errno != ENOSPC) break;
                size /= 2;
            }
        }
        ::close(fd);
        return true;
    }
    bool makeReadOnly() {
        return ::mount(nullptr, folder_.path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) ==
               0;
    }

private:
    ScratchFolder folder_;
    bool mounted_ = false;
};

#pragma once
// Mounted volumes: sizes of the file system holding a path, and the mount
// points of removable media.

#include <cstdint>
#include <string>
#include <vector>

// Size of the file system that holds the path and the bytes free for the user
// (statvfs). Both 0 and false when the path cannot be examined.
bool volumeSizes(const std::string& path, uint64_t& total, uint64_t& available);

// Mount points of the mounted file systems whose block device is removable.
std::vector<std::string> removableMounts();
// The same over a mountinfo text and a sysfs root (the device of a line is
// found as "<sysRoot>/dev/block/<major>:<minor>"; a partition asks its disk).
std::vector<std::string> removableMountsIn(const std::string& mountinfo,
                                           const std::string& sysRoot);

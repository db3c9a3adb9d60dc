/*
 * Reads file-system sizes through statvfs and finds removable media by following mount table lines
 * into sysfs. The device number of a line leads to a sysfs folder, whose removable flag, or that
 * of the disk above a partition, decides whether the mount point is listed. The scan takes the
 * table text and the sysfs root as parameters, and removableMounts supplies the live ones.
 */
#include "platform/volumes.h"

#include <sys/statvfs.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// Mount points escape blanks, tabs, line breaks and backslashes as \ooo.
std::string unescapeMountField(const std::string& field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        // "\040" gives 4 * 8 = 32, a blank. Anything but three octal digits, or a value above 255
        // such as "\400", is copied as it stands.
        if (field[i] == '\\' && i + 3 < field.size()) {
            bool octal = true;
            int value = 0;
            for (size_t k = 1; k <= 3; ++k) {
                char d = field[i + k];
                if (d < '0' || d > '7') {
                    octal = false;
                    break;
                }
                value = value * 8 + (d - '0');
            }
            if (octal && value < 256) {
                out += static_cast<char>(value);
                // Together with the loop's own step this passes all four characters of the escape.
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

bool readFlag(const std::string& path) {
    std::ifstream in(path);
    char c = 0;
    return in.get(c) && c == '1';
}

bool fileExists(const std::string& path) {
    std::ifstream in(path);
    return static_cast<bool>(in);
}

bool isRemovableDevice(const std::string& sysRoot, const std::string& device) {
    // Only "major:minor": nothing else may reach the path.
    size_t colon = device.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == device.size()) return false;
    for (size_t i = 0; i < device.size(); ++i)
        if (i != colon && (device[i] < '0' || device[i] > '9')) return false;
    std::string link = sysRoot + "/dev/block/" + device;
    char resolved[PATH_MAX];
    // The link must be resolved first, because the disk is reached by cutting the last component
    // of the real path: ".../sdb/sdb1" becomes ".../sdb".
    if (!realpath(link.c_str(), resolved)) return false;
    std::string folder = resolved;
    if (fileExists(folder + "/partition")) {
        size_t slash = folder.find_last_of('/');
        if (slash == std::string::npos || slash == 0) return false;
        folder.resize(slash);
    }
    return readFlag(folder + "/removable");
}

} // namespace

bool volumeSizes(const std::string& path, uint64_t& total, uint64_t& available) {
    total = 0;
    available = 0;
    struct statvfs info;
    if (path.empty() || statvfs(path.c_str(), &info) != 0) return false;
    // statvfs counts blocks in units of f_frsize; f_bsize serves when that is 0. The casts below
    // keep large products in 64 bits.
    uint64_t unit = info.f_frsize ? info.f_frsize : info.f_bsize;
    total = static_cast<uint64_t>(info.f_blocks) * unit;
    available = static_cast<uint64_t>(info.f_bavail) * unit;
    return true;
}

std::vector<std::string> removableMountsIn(const std::string& mountinfo,
                                           const std::string& sysRoot) {
    std::vector<std::string> mounts;
    std::istringstream lines(mountinfo);
    std::string line;
    while (std::getline(lines, line)) {
        // id, parent id, major:minor, root, mount point, ...
        std::istringstream fields(line);
        std::string id, parent, device, root, mountPoint;
        // Splitting at blanks comes before unescaping, so a mount point with an escaped blank
        // stays one field. Lines with fewer than five fields are skipped.
        if (!(fields >> id >> parent >> device >> root >> mountPoint)) continue;
        if (isRemovableDevice(sysRoot, device)) mounts.push_back(unescapeMountField(mountPoint));
    }
    return mounts;
}

std::vector<std::string> removableMounts() {
    std::ifstream in("/proc/self/mountinfo");
    // An unreadable mount table gives an empty list, the same as no removable media.
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    return removableMountsIn(text.str(), "/sys");
}

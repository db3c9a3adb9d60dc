/*
 * Finds the program's and the user's folders, falling back step by step so that callers get some
 * path instead of an error. Nothing is cached: each call asks the system or environment again.
 */
#include "platform/desktop_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace {

// "/usr/bin/app" gives "/usr/bin", "/app" gives "/", and "app" gives ".".
std::string parentFolder(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string join(const std::string& folder, const char* name) {
    if (!folder.empty() && folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

} // namespace

std::string executableFolder() {
    std::vector<char> buffer(4096);
    for (;;) {
        ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return ".";
        // readlink cuts long paths silently and adds no terminator, so a completely filled buffer
        // may be truncated and is doubled, up to 1 MiB.
        if (static_cast<size_t>(n) < buffer.size())
            return parentFolder(std::string(buffer.data(), n));
        if (buffer.size() >= (1u << 20)) return ".";
        buffer.resize(buffer.size() * 2);
    }
}

std::string bundleFolder() {
    return executableFolder();
}

std::string resourcesFolder() {
    return join(bundleFolder(), "Contents/Resources");
}

std::string homeFolder() {
    const char* home = getenv("HOME");
    if (home && *home) return home;
    std::vector<char> buffer(16384);
    passwd record;
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &record, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && *found->pw_dir)
        return found->pw_dir;
    return "/";
}

std::string dataHomeFolder() {
    const char* dataHome = getenv("XDG_DATA_HOME");
    if (dataHome && dataHome[0] == '/') return dataHome;
    return join(homeFolder(), ".local/share");
}

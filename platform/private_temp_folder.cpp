#include "platform/private_temp_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>

namespace {

std::mutex gMutex;
std::string gFolder;
pid_t gOwner = 0;

void removeAtExit() {
    // gFolder is only written under the lock while it is empty; at exit no
    // other thread is making it any more.
    if (gOwner == getpid() && !gFolder.empty()) removeFolderTree(gFolder);
}

std::string makeUnder(const char* base) {
    if (!base || !*base) return "";
    std::string pattern = base;
    while (pattern.size() > 1 && pattern.back() == '/')
        pattern.pop_back();
    pattern += "/tonvale-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) return "";
    std::string folder = buffer.data();
    // mkdtemp gives 0700 already; a umask cannot widen it, but make sure.
    chmod(folder.c_str(), 0700);
    return folder;
}

} // namespace

std::string privateTempFolder() {
    std::lock_guard<std::mutex> lock(gMutex);
    if (!gFolder.empty() && gOwner == getpid()) return gFolder;
    std::string folder = makeUnder(getenv("TMPDIR"));
    if (folder.empty()) folder = makeUnder("/tmp");
    if (folder.empty()) return "";
    static bool registered = false;
    if (!registered) registered = atexit(removeAtExit) == 0;
    gFolder = folder;
    gOwner = getpid();
    return gFolder;
}

bool removeFolderTree(const std::string& path) {
    if (path.empty()) return false;
    std::error_code error;
    std::filesystem::remove_all(std::filesystem::path(path), error);
    return !error;
}

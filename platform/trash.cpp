/*
 * Moves a file into the freedesktop Trash with a rename, after claiming a free name through its
 * info record. Creating the record exclusively is what reserves the name, so the record exists
 * before the file arrives and is removed again when a later step fails. The Trash folders are made
 * on demand, and the record keeps the full original path in escaped form.
 */
#include "platform/trash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>
#include <vector>

#include "platform/desktop_folders.h"

namespace {

// Room for ".trashinfo" and a ".NNNN" suffix inside one file-name component.
constexpr size_t kMaxBaseName = 200;
constexpr int kMaxAttempts = 10000;

// Succeeds when a folder stands at the path afterwards, made here or already present. stat follows
// links, so a link to a folder counts too.
bool ensureFolder(const std::string& path) {
    if (mkdir(path.c_str(), 0700) == 0) return true;
    if (errno != EEXIST) return false;
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Every folder of an absolute path, made when missing.
bool ensureFolders(const std::string& path) {
    // Each prefix that ends before a slash or at the end is made in turn: "/a/b" gives "/a", then
    // "/a/b". Doubled or trailing slashes give parts ending in '/', which are skipped.
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i != path.size() && path[i] != '/') continue;
        std::string part = path.substr(0, i);
        if (part.empty() || part.back() == '/') continue;
        if (!ensureFolder(part)) return false;
    }
    return true;
}

std::string currentFolder() {
    std::vector<char> buffer(4096);
    while (!getcwd(buffer.data(), buffer.size())) {
        // The buffer doubles from 4096 bytes up to 1 MiB; past that, or on another error, the
        // result is empty.
        if (errno != ERANGE || buffer.size() >= (1u << 20)) return "";
        buffer.resize(buffer.size() * 2);
    }
    return buffer.data();
}

bool writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        // write may take only part of the text, so the loop goes on from `done`. A result of 0
        // counts as failure, or the loop could spin.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string deletionDate() {
    time_t now = time(nullptr);
    tm local;
    char buffer[32];
    // Local time without a zone. On failure the date is empty, which does not stop the move.
    if (!localtime_r(&now, &local) || !strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &local))
        return "";
    return buffer;
}

} // namespace

std::string trashInfoEscape(const std::string& path) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    // The bytes are unsigned so that the shift below gives an index of 0 to 15: a blank (0x20)
    // becomes "%20".
    for (unsigned char c : path) {
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_' || c == '.' || c == '!' || c == '~' || c == '*' ||
                    c == '\'' || c == '(' || c == ')' || c == '/';
        if (keep) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

bool moveToTrash(const std::string& path) {
    if (path.empty()) return false;
    struct stat st;
    // lstat looks at a link itself, so a dangling link can be moved as well.
    if (lstat(path.c_str(), &st) != 0) return false;

    std::string absolute = path;
    if (absolute[0] != '/') {
        std::string cwd = currentFolder();
        if (cwd.empty()) return false;
        absolute = cwd + (cwd.back() == '/' ? "" : "/") + path;
    }
    // Without this "/a/b/" would give an empty name instead of "b". The root keeps its slash and
    // is refused below for its empty name.
    while (absolute.size() > 1 && absolute.back() == '/')
        absolute.pop_back();
    std::string name = absolute.substr(absolute.find_last_of('/') + 1);
    if (name.empty() || name == "." || name == "..") return false;

    std::string trash = dataHomeFolder() + "/Trash";
    std::string files = trash + "/files";
    std::string info = trash + "/info";
    if (!ensureFolders(files) || !ensureFolder(info)) return false;

    // Only the name in the Trash is cut, while the record keeps the full path. The longest record
    // name is 200 + 6 (".10000") + 10 (".trashinfo") = 216 bytes.
    std::string base = name.size() > kMaxBaseName ? name.substr(0, kMaxBaseName) : name;
    std::string record = "[Trash Info]\nPath=" + trashInfoEscape(absolute) +
                         "\nDeletionDate=" + deletionDate() + "\n";
    for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
        std::string candidate = attempt == 1 ? base : base + "." + std::to_string(attempt);
        std::string infoPath = info + "/" + candidate + ".trashinfo";
        // O_EXCL makes the check and the claim one step, even against other processes. A taken
        // name leads to the next: "a.txt", "a.txt.2", "a.txt.3".
        int fd = open(infoPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return false;
        }
        std::string target = files + "/" + candidate;
        struct stat existing;
        if (lstat(target.c_str(), &existing) == 0) {
            // A file without its record: leave it, try the next name.
            close(fd);
            unlink(infoPath.c_str());
            continue;
        }
        // The record is complete and closed before the rename, so a file does not land without
        // one. A failed close counts as a failed write.
        bool written = writeAll(fd, record);
        if (close(fd) != 0) written = false;
        if (!written || rename(path.c_str(), target.c_str()) != 0) {
            unlink(infoPath.c_str());
            return false;
        }
        return true;
    }
    return false;
}

#pragma once
// The one way a new version of a user's file comes into being. The file is
// made without a name (O_TMPFILE) in a folder opened once, written, synced
// and only then given its name, so a crash before that leaves nothing behind
// and a folder swapped for a link half-way cannot send it elsewhere. Where the
// file system makes no unnamed files, a short hidden name of fixed length
// stands in, so a name of 255 bytes still fits.
//
// Two ways to give it its name:
//   placeNew  - links it at the name, refusing a name that is taken (moves,
//               copies to a free name, pictures);
//   placeOver - links it at the hidden stand-in name and renames that over
//               the name (tag saves, exports, playlists).
// The stand-in name is the same for every placement of one name, so what a
// killed placement left there is replaced by the next one (never followed,
// when it is a link; a folder there is refused).
// Placing syncs the file before and the folder after, and closes the file.

#include <sys/types.h>

#include <cstdint>
#include <string>

class FilePlacement {
public:
    // path: the name the file is to have. A link to a folder in its folder
    // part is followed here, once; the folder is then held open.
    explicit FilePlacement(const std::string& path);
    // An unplaced file goes: an unnamed one vanishes, a stand-in name is
    // removed.
    ~FilePlacement();
    FilePlacement(const FilePlacement&) = delete;
    FilePlacement& operator=(const FilePlacement&) = delete;

    // Opens the folder and makes the file with exactly mode (the umask does
    // not narrow it). False with error() set.
    bool create(mode_t mode);
    bool write(const void* bytes, size_t count);
    bool sync();
    // Gives the owner (where this process may) and the times of a source.
    void keepOwner(uid_t owner, gid_t group);
    bool setTimes(const struct timespec& accessed, const struct timespec& modified);

    // Syncs, names the file and closes it; error() is EEXIST when placeNew
    // found the name taken. After a failure nothing is named.
    bool placeNew();
    bool placeOver();
    // Takes back a name placeNew or placeOver gave, as long as it still names
    // this file.
    bool withdraw();
    // Whether the path, resolved by name now, is this file: a folder on the
    // way that was swapped for a link after the folder was opened leaves the
    // file placed where the path no longer leads.
    bool pathNamesFile() const;

    int descriptor() const { return fd_; }
    // A path that opens the unplaced file again ("/proc/self/fd/N", or the
    // stand-in name); empty before create.
    std::string reopenPath() const;
    const std::string& path() const { return path_; }
    const std::string& folder() const { return folder_; }
    int folderDescriptor() const { return folderFd_; }
    // errno of the step that failed.
    int error() const { return error_; }

private:
    bool fail(int error);
    bool linkAt(const std::string& name);
    bool standInIsOurs() const;
    bool removeLeftover(const std::string& name);
    bool closeFile();
    void syncFolder();

    std::string path_;
    std::string folder_;
    std::string name_;
    std::string standIn_; // the stand-in name while the file has one
    int folderFd_ = -1;
    int fd_ = -1;
    int error_ = 0;
    bool placed_ = false;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

// Tests: on, every file is made with a stand-in name, as on a file system
// without unnamed files.
void setNamedTemporariesForced(bool on);

// The hidden stand-in name of a file name in its folder: ".tv-" and 32 hex
// digits of the name's SHA-1 (36 bytes).
std::string standInName(const std::string& name);

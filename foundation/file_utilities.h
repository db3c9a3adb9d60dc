#pragma once
// Whole-file helpers on wide paths: copying with a cancel query, exact reads,
// line reading with any line-end convention, temporary names, folder creation,
// keeping a modification time across a rewrite. The path, process and socket
// families are included here so one header gives the whole toolbox.

#include <dirent.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "foundation/path_utilities.h"
#include "foundation/process_runner.h"
#include "foundation/socket_connect.h"

class Cancellation;

// Read only by deleteFile: on, a deleted file goes to the Trash.
extern bool moveToTrash;

// Copies source to target, creating the target's folders. A regular target
// with the source's size and modification time counts as copied and is left
// alone (a copy takes the source's time). The bytes go to an unnamed file
// in the target's folder that is synced and renamed over it, so a failed or
// cancelled copy leaves a previous target as it was and nothing else. A symbolic link at the
// target is replaced, never followed. A new target gets mode 0600, a
// replaced one keeps its permission bits. cancel may be null.
bool copyFile(const std::wstring& source, const std::wstring& target, Cancellation* cancel);

// Copies count bytes from the descriptors' current positions in chunks of at
// most 1 MB, asking cancel (when given) before every chunk.
bool copyFd(int input, int output, int64_t count, Cancellation* cancel);

// True when exactly count bytes were read into buffer.
bool readFully(int fd, void* buffer, int64_t count);

// The same for bulk data such as sound samples: read straight into buffer in
// large pieces, where readFully's small ones cost a system call per 4 KB.
bool readBulk(int fd, void* buffer, int64_t count);

// The whole of a regular, non-empty file of at most largest bytes (a FIFO or
// device is never waited on); false, with bytes empty, otherwise.
bool readWholeFile(const std::wstring& path, std::vector<unsigned char>& bytes, int64_t largest);

// One line without its line end (LF, CR, CRLF or LFCR), at most size - 1 bytes;
// null at end of file. last carries the previous line's end; start it at 0.
char* readLine(char* buffer, int size, FILE* file, int& last);

// "<temporary folder>/tmp-<pid>-2.tmp", after deleting any file of that name.
// The same name on every call; empty while no temporary folder is set.
std::wstring makeTempFileName();

// True when the folder exists afterwards; missing parents are made (mode 0777).
bool makeDirectories(const std::wstring& path);
// makeDirectories of the part before the last '/'; true for a path without one.
bool makeParentDirectories(const std::wstring& path);

// Remembers a file's modification time so a rewrite can put it back.
class FileTime {
public:
    explicit FileTime(const std::wstring& path);
    // Writes the remembered time back (access time: now); false when none was
    // remembered or the change failed.
    bool restore();

    std::wstring path;
    time_t time = 0; // 0: the file could not be examined
};

// Copies the entry's name, terminator included, into buffer (at least 256
// characters). False only for a null argument.
bool direntName(const struct dirent* entry, wchar_t* buffer);

bool fileExists(const std::wstring& path);
// Moves the file to the Trash or unlinks it, as moveToTrash says.
bool deleteFile(const std::wstring& path);

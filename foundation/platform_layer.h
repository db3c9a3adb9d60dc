#pragma once
// The one place where wide texts meet the operating system: conversions
// between wide and narrow texts, POSIX file calls on wide paths, case-blind
// comparison, console output and the few desktop services the library needs.
// Narrow text is UTF-8 through our own codec (foundation/utf8_codec.h), so it
// does not depend on the user's locale.

#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "foundation/utf8_codec.h"

// --- Conversions -----------------------------------------------------------

// Narrow form of a wide text, valid until the calling thread's current
// autorelease pool is drained (see foundation/threads.h); a thread with no open
// pool uses an implicit one, drained when the thread ends. Never null; a null
// argument gives "".
const char* toCString(const wchar_t* text);
std::string toNarrowString(const wchar_t* text);
inline std::string toNarrowString(const std::wstring& text) {
    return utf8Encode(text);
}
std::string toNarrowStringOrEmpty(const wchar_t* text); // "" for null

// New wide array (delete[] by the caller); owned is set to true.
wchar_t* toWideArray(const char* text, bool& owned);
std::wstring toWideString(const char* text);
inline std::wstring toWideString(const std::string& text) {
    return utf8Decode(text);
}
std::wstring cToWideString(const char* text);
// ASCII only: a text holding a byte from 0x80 gives the empty string.
std::wstring asciiToWideString(const char* text);

// The desktop platform's string object is stood in for by UTF-8 text.
using PlatformString = std::string;
PlatformString toNSString(const wchar_t* text);
PlatformString toNSStringOrEmpty(const wchar_t* text);
PlatformString wstringToNSString(const std::wstring& text);
// Pool lifetime, like toCString.
const wchar_t* fromNSString(const PlatformString& text);

std::string utf16ToNarrowString(const Utf16Unit* text);
std::wstring utf16ToWideString(const Utf16Unit* text);

long wtoi(const wchar_t* text);
long wtol(const wchar_t* text);
wchar_t* wstrdup(const wchar_t* text); // delete[] by the caller
char* cstrdup(const char* text);       // delete[] by the caller

// --- Comparisons and console -----------------------------------------------

int wcsCaseCompare(const wchar_t* a, const wchar_t* b);
int wcsCaseCompareN(const wchar_t* a, const wchar_t* b, size_t n);
void logToConsole(const char* text);
void logWideToConsole(const wchar_t* text);

// --- File calls on wide paths: results and errno exactly as POSIX gives them --

int wstat(const wchar_t* path, struct stat* record);
int wunlink(const wchar_t* path);
int wrename(const wchar_t* oldPath, const wchar_t* newPath);
DIR* wopendir(const wchar_t* path);
// Descriptors are opened close-on-exec.
int wopen(const wchar_t* path, int flags);
int wopenMode(const wchar_t* path, int flags, mode_t mode);
FILE* wfopen(const wchar_t* path, const wchar_t* mode);
int wmkdir(const wchar_t* path, mode_t mode);
int wrmdir(const wchar_t* path);
// Builds the argument vector before it calls execv; returns only on failure.
int wexecv(const wchar_t* program, const wchar_t* const* arguments);

// A narrow argument vector made from wide texts ahead of time, so that a child
// after fork only has to call execv. Holds its own copies; argv() stays valid
// while the object lives and is not changed.
class NarrowArgv {
public:
    // A null-terminated list of wide texts; null gives an empty vector.
    explicit NarrowArgv(const wchar_t* const* arguments);
    explicit NarrowArgv(const std::vector<std::wstring>& arguments);
    NarrowArgv(const NarrowArgv&) = delete;
    NarrowArgv& operator=(const NarrowArgv&) = delete;

    char* const* argv() const { return pointers_.data(); } // ends with null
    size_t size() const { return texts_.size(); }
    const std::string& operator[](size_t i) const { return texts_[i]; }

private:
    void point();
    std::vector<std::string> texts_;
    std::vector<char*> pointers_;
};

// --- Folders and system services ---------------------------------------------

const wchar_t* setTempDirectory(const wchar_t* path);
const wchar_t* getTempDirectory(); // null until set
// Makes this process's private temporary folder (mode 0700, removed at exit)
// and stores it.
const wchar_t* initTempDirectory();
std::wstring getResourcesDirectory();
std::wstring getApplicationSupportDirectory();
void getHostName(wchar_t* buffer, size_t capacity);
// getHostName's rule over a given name: copied into the buffer, cut to its
// capacity (terminator included), then a final ".local" removed. Nothing is
// written for a null buffer or a capacity of 0.
void copyHostName(const std::wstring& name, wchar_t* buffer, size_t capacity);
bool moveFileToTrash(const wchar_t* path);
// Fills spec (platform/file_spec.h) for a UTF-8 path of an existing object:
// 0, else a nonzero error code.
struct FSSpec;
int pathToFSSpec(const char* path, FSSpec* spec);
bool getVolumeSizes(const wchar_t* path, uint64_t& total, uint64_t& freeBytes);
void getRemovableMedia(std::vector<std::wstring>& media);

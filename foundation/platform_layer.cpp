/*
 * Wide text is turned into UTF-8 here and handed to the operating system, and what comes back is
 * decoded the same way. Two small helpers, encode and decode, carry nearly all of this and read
 * null as empty text, so a null path reaches a file call as "" and fails there like any missing
 * file. Results that outlive a call are owned by the thread's autorelease pool, by the caller, or,
 * for the temporary folder, by a list that only grows. That folder is the one piece of state
 * shared between threads.
 */
#include "foundation/platform_layer.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <memory>
#include <mutex>

#include "platform/autorelease_pool.h"
#include "platform/desktop_folders.h"
#include "platform/file_spec.h"
#include "platform/host_name.h"
#include "platform/private_temp_folder.h"
#include "platform/trash.h"
#include "platform/volumes.h"

namespace {

std::string encode(const wchar_t* text) {
    return text ? utf8Encode(text, wcslen(text)) : std::string();
}

std::wstring decode(const char* text) {
    return text ? utf8Decode(text, strlen(text)) : std::wstring();
}

// The narrow form decoded without a byte escape: it was well-formed UTF-8.
bool isWellFormed(const std::wstring& decoded) {
    // One escaped byte is enough to show that the narrow text was not valid UTF-8.
    for (wchar_t c : decoded)
        if (c >= 0xDC80 && c <= 0xDCFF) return false;
    return true;
}

// Latin-1 byte values equal their code points, so each byte widens directly: 0xE9 becomes U+00E9
// and is encoded as C3 A9. The loop variable is unsigned because a signed char would turn such
// bytes negative.
std::string latin1ToUtf8(const std::string& bytes) {
    std::wstring wide;
    wide.reserve(bytes.size());
    for (unsigned char c : bytes)
        wide += static_cast<wchar_t>(c);
    return utf8Encode(wide);
}

// UTF-16 units before the zero; an unpaired surrogate becomes U+FFFD.
std::wstring decodeUtf16(const Utf16Unit* text) {
    std::wstring out;
    if (!text) return out;
    for (size_t i = 0; text[i]; ++i) {
        char32_t u = text[i];
        // Looking one unit ahead stays inside the text, since the current unit is not the
        // terminator. The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and the
        // extra step of i skips its second half.
        if (u >= 0xD800 && u <= 0xDBFF && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            out += static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            out += static_cast<wchar_t>(0xFFFD);
        } else {
            out += static_cast<wchar_t>(u);
        }
    }
    return out;
}

// Orders by the first differing lower-cased character; if there is none, the shorter text comes
// first, so "Ab" sorts before "aBc". towlower follows the current C locale.
int caseCompare(const std::wstring& a, const std::wstring& b) {
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        auto x = static_cast<uint32_t>(towlower(static_cast<wint_t>(a[i])));
        auto y = static_cast<uint32_t>(towlower(static_cast<wint_t>(b[i])));
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

std::wstring wideOrEmpty(const wchar_t* text) {
    return text ? std::wstring(text) : std::wstring();
}

// Earlier copies stay valid: callers may still hold what getTempDirectory gave.
std::mutex gTempMutex;
// Changed only under gTempMutex. Removing an entry would leave earlier callers with a dangling
// pointer.
std::vector<std::unique_ptr<wchar_t[]>> gTempCopies;
// Atomic so that getTempDirectory can read it without taking the mutex.
std::atomic<const wchar_t*> gTempDirectory{nullptr};

} // namespace

// --- Conversions -----------------------------------------------------------

const char* toCString(const wchar_t* text) {
    std::string narrow = encode(text);
    auto* block = static_cast<char*>(malloc(narrow.size() + 1));
    // A static empty text keeps the promise of never returning null when memory runs out.
    if (!block) return "";
    memcpy(block, narrow.c_str(), narrow.size() + 1);
    return static_cast<const char*>(AutoreleasePool::autorelease(block));
}

std::string toNarrowString(const wchar_t* text) {
    return encode(text);
}

std::string toNarrowStringOrEmpty(const wchar_t* text) {
    return encode(text);
}

// Null text still yields an array, holding just the terminator, so the caller has something to
// delete[] in every case.
wchar_t* toWideArray(const char* text, bool& owned) {
    std::wstring wide = decode(text);
    auto* array = new wchar_t[wide.size() + 1];
    wmemcpy(array, wide.c_str(), wide.size() + 1);
    owned = true;
    return array;
}

std::wstring toWideString(const char* text) {
    return decode(text);
}

std::wstring cToWideString(const char* text) {
    return toWideString(text);
}

std::wstring asciiToWideString(const char* text) {
    std::wstring out;
    if (!text) return out;
    for (const char* p = text; *p; ++p) {
        auto c = static_cast<unsigned char>(*p);
        // One byte outside ASCII discards the characters already collected, too.
        if (c >= 0x80) return std::wstring();
        out += static_cast<wchar_t>(c);
    }
    return out;
}

PlatformString toNSString(const wchar_t* text) {
    // Bytes that are not UTF-8 (escaped file-name bytes) are read as the
    // platform's default 8-bit encoding, Latin-1, so the result is always
    // valid UTF-8 and never absent.
    std::string narrow = encode(text);
    // Encoding can bring escaped bytes back as raw ones, so the narrow text is decoded again to
    // find out. If one turns up, the whole text is reread as Latin-1, not just that byte.
    if (isWellFormed(utf8Decode(narrow))) return narrow;
    return latin1ToUtf8(narrow);
}

PlatformString toNSStringOrEmpty(const wchar_t* text) {
    return text ? toNSString(text) : PlatformString();
}

PlatformString wstringToNSString(const std::wstring& text) {
    // Passing c_str() means the text ends at its first zero character.
    return toNSStringOrEmpty(text.c_str());
}

const wchar_t* fromNSString(const PlatformString& text) {
    std::wstring wide = utf8Decode(text);
    auto* block = static_cast<wchar_t*>(malloc((wide.size() + 1) * sizeof(wchar_t)));
    if (!block) return L"";
    wmemcpy(block, wide.c_str(), wide.size() + 1);
    return static_cast<const wchar_t*>(AutoreleasePool::autorelease(block));
}

std::string utf16ToNarrowString(const Utf16Unit* text) {
    return utf8Encode(decodeUtf16(text));
}

std::wstring utf16ToWideString(const Utf16Unit* text) {
    return decodeUtf16(text);
}

long wtoi(const wchar_t* text) {
    // wcstol skips leading spaces and stops at the first non-digit: "12px" gives 12, and text
    // without a number gives 0.
    return text ? wcstol(text, nullptr, 10) : 0;
}

long wtol(const wchar_t* text) {
    return text ? wcstol(text, nullptr, 10) : 0;
}

wchar_t* wstrdup(const wchar_t* text) {
    // Null stays null here, unlike in the conversions above, which make it empty text.
    if (!text) return nullptr;
    size_t n = wcslen(text);
    auto* copy = new wchar_t[n + 1];
    wmemcpy(copy, text, n + 1);
    return copy;
}

char* cstrdup(const char* text) {
    if (!text) return nullptr;
    size_t n = strlen(text);
    auto* copy = new char[n + 1];
    memcpy(copy, text, n + 1);
    return copy;
}

// --- Comparisons and console -----------------------------------------------

int wcsCaseCompare(const wchar_t* a, const wchar_t* b) {
    return caseCompare(wideOrEmpty(a), wideOrEmpty(b));
}

int wcsCaseCompareN(const wchar_t* a, const wchar_t* b, size_t n) {
    std::wstring x = wideOrEmpty(a), y = wideOrEmpty(b);
    // Both texts are cut first, so with n = 5 "Track1" and "track2" compare equal.
    if (x.size() > n) x.resize(n);
    if (y.size() > n) y.resize(n);
    return caseCompare(x, y);
}

void logToConsole(const char* text) {
    if (!text) text = "";
    // The length is checked before the last character is read; empty text prints a bare line end.
    // The text goes in as an argument, so percent signs in it are not taken as formats.
    size_t n = strlen(text);
    // One call, so lines of several threads do not interleave.
    fprintf(stderr, (n && text[n - 1] == '\n') ? "%s" : "%s\n", text);
}

void logWideToConsole(const wchar_t* text) {
    logToConsole(toNSStringOrEmpty(text).c_str());
}

// --- File calls on wide paths ------------------------------------------------

int wstat(const wchar_t* path, struct stat* record) {
    // The temporary narrow string lives until the full expression ends, so its pointer is valid
    // throughout the call. The wrappers below rely on this as well.
    return stat(encode(path).c_str(), record);
}

int wunlink(const wchar_t* path) {
    return unlink(encode(path).c_str());
}

int wrename(const wchar_t* oldPath, const wchar_t* newPath) {
    return rename(encode(oldPath).c_str(), encode(newPath).c_str());
}

DIR* wopendir(const wchar_t* path) {
    return opendir(encode(path).c_str());
}

int wopen(const wchar_t* path, int flags) {
    // Setting the flag within open leaves no gap in which another thread could fork and exec with
    // the descriptor inherited. Flags that create a file need wopenMode, because no mode is passed
    // here.
    return open(encode(path).c_str(), flags | O_CLOEXEC);
}

int wopenMode(const wchar_t* path, int flags, mode_t mode) {
    return open(encode(path).c_str(), flags | O_CLOEXEC, mode);
}

FILE* wfopen(const wchar_t* path, const wchar_t* mode) {
    if (!mode) {
        errno = EINVAL;
        return nullptr;
    }
    std::string narrowMode = encode(mode);
    // The letter 'e' asks the C library for close-on-exec, so "rb" becomes "rbe".
    if (narrowMode.find('e') == std::string::npos) narrowMode += 'e';
    return fopen(encode(path).c_str(), narrowMode.c_str());
}

int wmkdir(const wchar_t* path, mode_t mode) {
    return mkdir(encode(path).c_str(), mode);
}

int wrmdir(const wchar_t* path) {
    return rmdir(encode(path).c_str());
}

NarrowArgv::NarrowArgv(const wchar_t* const* arguments) {
    if (arguments)
        for (const wchar_t* const* p = arguments; *p; ++p)
            texts_.push_back(encode(*p));
    // Must come after the last push_back: a growing vector moves its strings, and pointers taken
    // earlier could dangle.
    point();
}

NarrowArgv::NarrowArgv(const std::vector<std::wstring>& arguments) {
    for (const auto& argument : arguments)
        texts_.push_back(utf8Encode(argument));
    point();
}

// Rebuilds the pointer list from texts_ and ends it with the null that execv requires. The
// pointers lead into this object's own strings, so any later change to texts_ would need another
// call.
void NarrowArgv::point() {
    pointers_.clear();
    pointers_.reserve(texts_.size() + 1);
    for (auto& text : texts_)
        pointers_.push_back(text.data());
    pointers_.push_back(nullptr);
}

int wexecv(const wchar_t* program, const wchar_t* const* arguments) {
    std::string path = encode(program);
    NarrowArgv argv(arguments);
    return execv(path.c_str(), argv.argv());
}

// --- Folders and system services ---------------------------------------------

const wchar_t* setTempDirectory(const wchar_t* path) {
    std::lock_guard<std::mutex> lock(gTempMutex);
    if (!path) {
        // Only the current pointer is cleared; the stored copies remain for those who still hold
        // them.
        gTempDirectory = nullptr;
        return nullptr;
    }
    // The copy is stored before its address is published, so readers see either the old folder or
    // a complete new one.
    gTempCopies.emplace_back(wstrdup(path));
    gTempDirectory = gTempCopies.back().get();
    return gTempDirectory;
}

const wchar_t* getTempDirectory() {
    return gTempDirectory;
}

const wchar_t* initTempDirectory() {
    std::string folder = privateTempFolder();
    if (folder.empty()) {
        logToConsole("Could not create a private temporary folder");
        // On failure a folder set earlier stays in use; without one this is null.
        return getTempDirectory();
    }
    return setTempDirectory(utf8Decode(folder).c_str());
}

std::wstring getResourcesDirectory() {
    return utf8Decode(resourcesFolder());
}

std::wstring getApplicationSupportDirectory() {
    return utf8Decode(dataHomeFolder() + "/Tonvale");
}

void copyHostName(const std::wstring& name, wchar_t* buffer, size_t capacity) {
    if (!buffer || capacity == 0) return;
    // One place is kept for the terminator. The suffix is tested after the cut: "studio.local"
    // becomes "studio" with capacity 13, but with capacity 10 it is cut to "studio.lo" and stays
    // so.
    size_t n = name.size() < capacity - 1 ? name.size() : capacity - 1;
    wmemcpy(buffer, name.data(), n);
    buffer[n] = L'\0';
    static const wchar_t kSuffix[] = L".local";
    if (n >= 6 && wmemcmp(buffer + n - 6, kSuffix, 6) == 0) buffer[n - 6] = L'\0';
}

void getHostName(wchar_t* buffer, size_t capacity) {
    copyHostName(utf8Decode(hostName()), buffer, capacity);
}

bool moveFileToTrash(const wchar_t* path) {
    return moveToTrash(encode(path));
}

int pathToFSSpec(const char* path, FSSpec* spec) {
    return makeFSSpec(path, spec);
}

bool getVolumeSizes(const wchar_t* path, uint64_t& total, uint64_t& freeBytes) {
    // Cleared first, so a null path leaves zeros and not the caller's old values.
    total = 0;
    freeBytes = 0;
    if (!path) return false;
    std::string narrow = encode(path);
    // A leading "~" names the home folder, as the path standardising does.
    if (narrow == "~" || narrow.compare(0, 2, "~/") == 0) narrow = homeFolder() + narrow.substr(1);
    return volumeSizes(narrow, total, freeBytes);
}

void getRemovableMedia(std::vector<std::wstring>& media) {
    // Mounts are appended; entries already in the caller's list stay.
    for (const auto& mount : removableMounts())
        media.push_back(utf8Decode(mount));
}

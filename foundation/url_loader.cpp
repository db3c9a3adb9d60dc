/*
 * Loads a whole resource into a new array, choosing between a local file and an installed fetch
 * function by the prefix of the location. The text loader and the content search build on that one
 * entry point and free the array themselves. A mutex guards the only shared state, the installed
 * fetcher.
 */
#include "foundation/url_loader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>

#include "foundation/platform_layer.h"

namespace {

std::mutex fetcherMutex;
UrlFetcher installedFetcher;

// Sets the outputs only on success; the caller has already cleared them.
bool readFile(const std::wstring& path, char*& buffer, int& length) {
    struct stat info;
    if (wstat(path.c_str(), &info) != 0) return false;
    // The length is a 32-bit count: larger files are out of range.
    if (info.st_size < 0 || info.st_size > INT_MAX) return false;
    const size_t size = static_cast<size_t>(info.st_size);
    int fd = open(toNarrowString(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // An empty file still gets a one-byte array, so success always comes with a non-null buffer.
    std::unique_ptr<char[]> data(new char[size > 0 ? size : 1]);
    size_t done = 0;
    while (done < size) {
        ssize_t n = read(fd, data.get() + done, size - done);
        // A signal may interrupt the read before any data arrives; that is retried, not taken as a
        // failure.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    close(fd);
    // A file that shrank after the size was taken fails here instead of returning a partly filled
    // array.
    if (done != size) return false;
    buffer = data.release();
    length = static_cast<int>(size);
    return true;
}

} // namespace

void setUrlFetcher(UrlFetcher fetcher) {
    std::lock_guard<std::mutex> guard(fetcherMutex);
    installedFetcher = std::move(fetcher);
}

bool fetchURL(const std::wstring& address, char*& buffer, int& length, int flags) {
    buffer = nullptr;
    length = 0;
    UrlFetcher fetcher;
    {
        std::lock_guard<std::mutex> guard(fetcherMutex);
        // Copied under the lock and called outside it, so a slow fetch does not block
        // setUrlFetcher, and a fetcher may call it without deadlock.
        fetcher = installedFetcher;
    }
    if (!fetcher) return false;
    char* fetched = nullptr;
    int fetchedLength = 0;
    if (!fetcher(address, fetched, fetchedLength, flags) || fetched == nullptr ||
        fetchedLength < 1) {
        // Also frees an array returned with a failure or with no content; deleting null does
        // nothing.
        delete[] fetched;
        return false;
    }
    buffer = fetched;
    length = fetchedLength;
    return true;
}

bool loadFileOrURL(const std::wstring& location, char*& buffer, int& length) {
    buffer = nullptr;
    length = 0;
    if (location.compare(0, 7, L"http://") == 0) return fetchURL(location, buffer, length, 0);
    return readFile(location, buffer, length);
}

bool loadFileOrURLText(const std::wstring& location, std::string& text) {
    char* buffer = nullptr;
    int length = 0;
    if (!loadFileOrURL(location, buffer, length)) return false;
    text.assign(buffer, static_cast<size_t>(length));
    delete[] buffer;
    return true;
}

bool fileContainsText(const std::wstring& location, const char* text) {
    if (text == nullptr) return false;
    char* buffer = nullptr;
    int length = 0;
    if (!loadFileOrURL(location, buffer, length)) return false;
    std::unique_ptr<char[]> content(buffer);
    // Precedes the empty-text rule: an empty file contains nothing, not even "".
    if (length <= 0) return false;
    const size_t size = static_cast<size_t>(length);
    const size_t needle = strlen(text);
    // An empty text is found at the start, as in the other text searches.
    if (needle == 0) return true;
    // Adding on the left avoids the unsigned wraparound that size - needle would give for a text
    // longer than the content.
    for (size_t i = 0; i + needle <= size; ++i) {
        if (content[i] == text[0] && memcmp(content.get() + i, text, needle) == 0) return true;
    }
    return false;
}

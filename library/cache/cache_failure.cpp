/*
 * Keeps the reason for the last failed cache load and save, and words the reasons for a refused or
 * damaged file. The two texts are separate for each thread, so a reason must be read on the thread
 * that set it. The setters replace the whole text, and an empty string clears it.
 */
#include "library/cache/cache_failure.h"

#include "foundation/data_input.h"

namespace Tonvale {

namespace {

thread_local std::string loadFailure;
thread_local std::string saveFailure;

} // namespace

const std::string& cacheLoadFailure() {
    return loadFailure;
}

const std::string& cacheSaveFailure() {
    return saveFailure;
}

void setCacheLoadFailure(const std::string& why) {
    loadFailure = why;
}

void setCacheSaveFailure(const std::string& why) {
    saveFailure = why;
}

std::string cacheVersionRefusal(int firstByte, int newestVersion) {
    return "it is not a cache file, or one of an unknown version (its first byte is " +
           std::to_string(firstByte) + "; versions 1 to " + std::to_string(newestVersion) +
           " are read)";
}

// A failed stream with nothing left and a known size is reported as ending too early; other cases
// name a cause and, if possible, a position.
std::string damagedCacheText(DataInput& input, int64_t size, const std::string& thrown) {
    const int64_t left = input.available();
    if (input.failed() && left == 0 && size >= 0)
        return "it ends after " + std::to_string(size) +
               " bytes, in the middle of a record: it was cut short or is damaged";
    // The stream's own error comes first: a later throw only says the load
    // gave up.
    const std::string what = input.failed() && !input.errorText().empty() ? input.errorText()
                             : thrown.empty()                             ? "unreadable data"
                                                                          : thrown;
    std::string where;
    // With size 1000 and 400 bytes left this gives " at byte 600 of 1000". An unknown size, or a
    // count that does not fit it, leaves the position out.
    if (size >= 0 && left >= 0 && left <= size)
        where = " at byte " + std::to_string(size - left) + " of " + std::to_string(size);
    return "it was cut short or is damaged" + where + ": " + what;
}

} // namespace Tonvale

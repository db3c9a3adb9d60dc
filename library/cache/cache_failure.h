#pragma once
// Why a cache could not be read or saved, in words a user can act on: the
// system's reason, the step that failed, or where in the file reading
// stopped. The tool says it on a line of its own beside its own message.

#include <cstdint>
#include <string>

class DataInput;

namespace Tonvale {

// Why the last cache load on this thread gave no library; empty after a
// load that gave one.
const std::string& cacheLoadFailure();
// Why the last cache save on this thread failed; empty after one that did
// not.
const std::string& cacheSaveFailure();

void setCacheLoadFailure(const std::string& why);
void setCacheSaveFailure(const std::string& why);

// A first byte that is no version this library reads.
std::string cacheVersionRefusal(int firstByte, int newestVersion);
// A stream that failed or threw part-way (thrown: the text thrown, or
// empty); size: the bytes the stream held at the start, -1 when not known.
std::string damagedCacheText(DataInput& input, int64_t size, const std::string& thrown);

} // namespace Tonvale

#pragma once
// Conversions between the three list-size units of the mixes: 0 songs,
// 1 minutes (counted in seconds), 2 megabytes (counted in bytes).

#include <cstdint>
#include <vector>

namespace Tonvale {

class Engine;
class Song;

// Minutes become seconds in 32 bits, as the collector's limit has always
// been kept (wrapping, never overflowing); other units than 1 and 2 count
// songs.
int64_t toLimitUnits(int amount, int unit);
// Truncates toward zero.
int fromLimitUnits(int64_t value, int unit);
// Songs, seconds or bytes; 0 for another unit.
int64_t measureSongs(int unit, const std::vector<Song*>& songs);
// How many songs of the list's average measure the amount holds; at least
// 1, also for an empty list or an average of 0 or less.
int songsPerAmount(int64_t amount, int unit, const std::vector<Song*>& songs);
bool hasHostContext(const Engine* engine);

} // namespace Tonvale

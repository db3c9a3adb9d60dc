#pragma once
// The web of related artists: the related numbers no artist of the library
// carries are fetched in batches into the engine's list of server-only
// artists, walks find the library artists related to one within some hops,
// and groups of related artists become "Cluster" playlists.

#include <cstdint>
#include <set>
#include <vector>

class DataInput;

namespace Tonvale {
class Artist;
class Engine;
} // namespace Tonvale

// Flag bit of an artist known only through the server.
constexpr uint32_t serverOnlyArtistFlag = 0x4;
// A number no walk goes through.
constexpr int32_t unwalkedArtistNumber = 3799;

// Armed by stuffArtists; taken by the scheduler.
extern bool relatedArtistsPending;
// True while pumpArtistLookups has more to do.
extern bool relatedArtistWork;
// Filled by getLookupList, consumed from its end.
extern std::vector<int32_t> pendingArtistNumbers;

// The first artist of the library, else of the server-only list, with that
// number; null otherwise.
Tonvale::Artist* findArtistByServerId(Tonvale::Engine& engine, int32_t number);
// Holds the job mutex (lock id 3). True when numbers are pending.
bool getLookupList(Tonvale::Engine& engine);
// One batch of artistBatchSize numbers; true while more remain.
bool pumpArtistLookups(Tonvale::Engine& engine);
// False when no reply was read to its end.
bool getArtistsFromServer(Tonvale::Engine& engine, const std::vector<int32_t>& numbers);
// Its reading half: entry i answers numbers[i].
void readArtistIDReply(Tonvale::Engine& engine, const std::vector<int32_t>& numbers,
                       DataInput& input, int version);

void collectRelatedArtistIds(Tonvale::Engine& engine, const Tonvale::Artist& artist, int hops,
                             std::vector<int32_t>& ids);
void collectRelatedArtists(Tonvale::Engine& engine, const Tonvale::Artist& artist, int hops,
                           std::set<int32_t>& visited, std::vector<Tonvale::Artist*>& out,
                           const Tonvale::Artist* origin);
// Library artists only, in walk order, possibly one more than once.
void getRelatedArtists(Tonvale::Engine& engine, const Tonvale::Artist& artist, int hops,
                       std::vector<Tonvale::Artist*>& out);
// One "Cluster" playlist per group; argument goes to the listener.
void buildArtistClusters(Tonvale::Engine& engine, void* argument);

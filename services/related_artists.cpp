/*
 * Fills the engine's list of server-only artists and walks the related numbers across that list
 * and the library. getLookupList queues the numbers nobody carries, pumpArtistLookups takes them
 * off in batches, and getArtistsFromServer asks for a batch and lets readArtistIDReply append the
 * answers. The queue is shared state, touched here under globalJobMutex. Walks then reach further,
 * since findArtistByServerId also finds the fetched artists; getRelatedArtists drops those again
 * at the end, and buildArtistClusters makes playlists of what remains.
 */
#include "services/related_artists.h"

#include <algorithm>
#include <ctime>
#include <memory>
#include <unordered_set>

#include "foundation/log_file.h"
#include "foundation/mutex.h"
#include "library/model/artist.h"
#include "library/model/engine.h"
#include "library/model/user_playlist.h"
#include "library/records/engine_listener.h"
#include "services/job_scheduler.h"
#include "services/other_lookups.h"
#include "services/server_exchange.h"
#include "services/server_messages.h"

using Tonvale::Artist;

bool relatedArtistsPending = false;
bool relatedArtistWork = false;
std::vector<int32_t> pendingArtistNumbers;

namespace {

// The stored related numbers; an empty run without the field.
std::pair<const int32_t*, int32_t> relatedNumbers(const Artist& artist) {
    // The field holds its length first: {3, 10, 20, 30} gives a pointer to 10 and the count 3.
    const int32_t* ids = artist.getCustomFieldPointer<int32_t>(Artist::FieldRelatedArtists);
    if (!ids || ids[0] <= 0) return {nullptr, 0};
    return {ids + 1, ids[0]};
}

// Number 0 must stay out: the walks match artists by equal numbers, so 0 would join all artists
// that carry it into one group.
bool walked(int32_t number) {
    return number != 0 && number != unwalkedArtistNumber;
}

} // namespace

Artist* findArtistByServerId(Tonvale::Engine& engine, int32_t number) {
    for (auto& artist : engine.artists)
        if (artist->serverArtistId == number) return artist.get();
    for (auto& artist : engine.serverArtists)
        if (artist->serverArtistId == number) return artist.get();
    return nullptr;
}

bool getLookupList(Tonvale::Engine& engine) {
    Lock lock(globalJobMutex(), 3);
    try {
        pendingArtistNumbers.clear();
        std::unordered_set<int32_t> known;
        for (auto& artist : engine.artists)
            if (artist->serverArtistId > 0) known.insert(artist->serverArtistId);
        auto& second = engine.serverArtists;
        // i moves on only when an entry is kept, because erasing shifts the next one into place i.
        // With 5 in the library, a list of 5, 7, 7 shrinks to one 7.
        for (size_t i = 0; i < second.size();) {
            if (known.count(second[i]->serverArtistId)) {
                second.erase(second.begin() + long(i));
            } else {
                known.insert(second[i]->serverArtistId);
                ++i;
            }
        }
        for (auto& artist : engine.artists) {
            const auto related = relatedNumbers(*artist);
            for (int32_t k = 0; k < related.second; ++k) {
                // known also takes in what is queued, so a number shared by several artists is
                // asked for once: with 5 in the library, related numbers 5, 9, 9 queue a single 9.
                const int32_t number = related.first[k];
                // Nothing can be asked about a number the server never gives.
                if (number <= 0 || !known.insert(number).second) continue;
                pendingArtistNumbers.push_back(number);
            }
        }
    } catch (...) {
        logTrappedException(L"getLookupList");
    }
    return !pendingArtistNumbers.empty();
}

bool pumpArtistLookups(Tonvale::Engine& engine) {
    std::vector<int32_t> batch;
    {
        Lock lock(globalJobMutex(), 3);
        if (pendingArtistNumbers.empty()) return false;
        // At least 1, or a batch size of 0 would take nothing and the queue would not drain. At
        // 50, a queue of 120 goes in batches of 50, 50 and 20, and the third call returns false.
        const size_t size = size_t(std::max(artistBatchSize, 1));
        while (batch.size() < size && !pendingArtistNumbers.empty()) {
            batch.push_back(pendingArtistNumbers.back());
            pendingArtistNumbers.pop_back();
        }
    }
    // Called after the first lock's scope has ended, as getArtistsFromServer takes the mutex
    // itself. The numbers have already left the queue, so a failed batch comes back only when
    // getLookupList builds it anew.
    getArtistsFromServer(engine, batch);
    Lock lock(globalJobMutex(), 3);
    return !pendingArtistNumbers.empty();
}

void readArtistIDReply(Tonvale::Engine& engine, const std::vector<int32_t>& numbers,
                       DataInput& input, int version) {
    const int32_t lookupTime = static_cast<int32_t>(time(nullptr));
    const size_t answered = readArtistReplyStart(engine, input, version, numbers.size());
    for (size_t i = 0; i < answered; ++i) {
        ArtistEntry entry;
        readArtistEntry(input, version, entry);
        // Answers pair with the numbers by position, and 0 marks a place without an artist. Asked
        // for 4, 8, 9, the entries 4, 0, 9 can give two artists, while 4, 9 stop at the second,
        // since the pairing no longer holds.
        if (entry.number != 0 && entry.number != numbers[i]) break;
        std::unique_ptr<Artist> artist(new Artist());
        applyArtistEntry(*artist, entry, version, lookupTime);
        artist->serverArtistId = numbers[i];
        artist->setName(entry.name.c_str());
        artist->flags |= serverOnlyArtistFlag;
        if (entry.number != 0 && !entry.name.empty())
            engine.serverArtists.push_back(std::move(artist));
    }
}

bool getArtistsFromServer(Tonvale::Engine& engine, const std::vector<int32_t>& numbers) {
    BufferDataOutput request;
    if (!buildServerRequest(request, "getArtistsFromServer",
                            [&](BufferDataOutput& out) { writeArtistIDRequest(out, numbers); }))
        return false;
    // Held across the whole exchange, so the reader's appends to engine.serverArtists happen under
    // the mutex; a request that cannot be built returns before it is taken.
    Lock lock(globalJobMutex(), 4);
    return runServerExchange(
        request, "getArtistsFromServer", ReplyRules::artist,
        [&](DataInput& input, int version) { readArtistIDReply(engine, numbers, input, version); });
}

void collectRelatedArtists(Tonvale::Engine& engine, const Artist& artist, int hops,
                           std::set<int32_t>& visited, std::vector<Artist*>& out,
                           const Artist* origin) {
    const int32_t number = artist.serverArtistId;
    if (!walked(number)) return;
    for (auto& other : engine.artists)
        if (other.get() != origin && other->serverArtistId == number) out.push_back(other.get());
    for (auto& other : engine.serverArtists)
        if (other->serverArtistId == number) out.push_back(other.get());
    if (hops <= 0) return;
    std::vector<const Artist*> next;
    const auto related = relatedNumbers(artist);
    for (int32_t k = 0; k < related.second; ++k) {
        // visited is shared by the whole walk, so circles end. All numbers of one artist are
        // marked before any is followed: with 1 related to 2 and 3, and 2 to 3, number 3 is
        // followed from 1 and not again from 2.
        if (!visited.insert(related.first[k]).second) continue;
        if (const Artist* found = findArtistByServerId(engine, related.first[k]))
            next.push_back(found);
    }
    for (const Artist* found : next)
        collectRelatedArtists(engine, *found, hops - 1, visited, out, origin);
}

void getRelatedArtists(Tonvale::Engine& engine, const Artist& artist, int hops,
                       std::vector<Artist*>& out) {
    std::set<int32_t> visited;
    collectRelatedArtists(engine, artist, hops, visited, out, &artist);
    // Server-only artists leave after the walk, not during it, because they serve as bridges:
    // library artist A reaches library artist C in two hops through B, even if B is known only
    // from the server.
    out.erase(
        std::remove_if(out.begin(), out.end(),
                       [](const Artist* a) { return (a->flags & serverOnlyArtistFlag) != 0; }),
        out.end());
}

void collectRelatedArtistIds(Tonvale::Engine& engine, const Artist& artist, int hops,
                             std::vector<int32_t>& ids) {
    if (!walked(artist.serverArtistId)) return;
    if (ids.empty()) ids.push_back(artist.serverArtistId);
    std::vector<const Artist*> next;
    const auto related = relatedNumbers(artist);
    for (int32_t k = 0; k < related.second; ++k) {
        const int32_t number = related.first[k];
        if (std::find(ids.begin(), ids.end(), number) != ids.end()) continue;
        ids.push_back(number);
        // A number is listed even if no artist is found for it. With 1 hop the list ends at the
        // direct neighbours; 2 hops also list theirs.
        if (hops >= 2)
            if (const Artist* found = findArtistByServerId(engine, number)) next.push_back(found);
    }
    for (const Artist* found : next)
        collectRelatedArtistIds(engine, *found, hops - 1, ids);
}

void buildArtistClusters(Tonvale::Engine& engine, void* argument) {
    const int32_t now = static_cast<int32_t>(time(nullptr));
    std::unordered_set<const Artist*> done;
    // The list grows as playlists are added; artists do not change here.
    for (size_t a = 0; a < engine.artists.size(); ++a) {
        Artist* artist = engine.artists[a].get();
        if (done.count(artist)) continue;
        std::vector<Artist*> related;
        getRelatedArtists(engine, *artist, 100, related);
        if (related.empty()) continue;
        std::vector<Tonvale::Song*> songs;
        for (Artist* member : related) {
            // A walk may meet an artist more than once; its songs go in once.
            if (!done.insert(member).second) continue;
            member->collectSongs(songs, nullptr, nullptr, Tonvale::RoleMainArtist);
        }
        std::unique_ptr<Tonvale::UserPlaylist> playlist(new Tonvale::UserPlaylist());
        playlist->setName(L"Cluster");
        playlist->loaded = true;
        playlist->creationTime = now;
        playlist->setSongs(songs);
        Tonvale::UserPlaylist* added = engine.addPlaylist(std::move(playlist));
        if (engine.listener) engine.listener->playlistAdded(&engine, added, argument);
    }
}

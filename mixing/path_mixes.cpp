/*
 * Finds the albums or artists closest to a given one, and builds playlists that lead from seed to
 * seed. Closeness comes from typicalDistance, which nearestItems uses to rank the candidates.
 * mixPath runs a separate mix around each seed and joins the segments, while mixInterpolatedPath
 * computes points between the analysis values of neighbouring seeds and looks for songs near each.
 * Both share out what is left of the size limit as they go, and both gather into a collector that
 * starts with a size of 0 and is given room step by step.
 */
#include "mixing/path_mixes.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "library/model/album.h"
#include "library/model/artist.h"
#include "library/model/engine.h"
#include "library/model/song.h"
#include "library/model/song_distance.h"
#include "library/records/engine_host_interfaces.h"
#include "library/records/profile.h"
#include "library/records/score.h"
#include "mixing/list_sizes.h"
#include "mixing/mix_engine.h"
#include "mixing/playlist_ordering.h"
#include "mixing/rejectors.h"
#include "services/virtual_data.h"

namespace Tonvale {

namespace {

// Ranks items by the typical distance of their songs to the seeds and returns the closest, at most
// count of them. songsOf hides the difference between an album's stored list and an artist's
// getSongs, so both can share this code.
template <typename Item>
std::vector<Item*> nearestItems(const std::vector<Song*>& seeds,
                                const std::vector<std::unique_ptr<Item>>& items, Item* given,
                                int count, int weight, std::vector<Song*> (*songsOf)(Item*)) {
    std::vector<Item*> out;
    if (seeds.empty() || count <= 0) return out;
    std::vector<Score<Item>> scores;
    for (const auto& item : items) {
        // The given item must not be listed as its own relative. An item without a profile is
        // passed over before its songs are fetched.
        if (item.get() == given || !item->getProfile()) continue;
        std::vector<Song*> songs = songsOf(item.get());
        // With fewer than four songs an item is not ranked at all, so the result can be shorter
        // than count.
        if (songs.size() < 4) continue;
        scores.push_back({typicalDistance(seeds, songs, weight), item.get()});
    }
    std::sort(scores.begin(), scores.end(), BasicScoreLesser());
    for (size_t i = 0; i < scores.size() && out.size() < size_t(count); ++i)
        out.push_back(scores[i].item);
    return out;
}

// The host's list size serves as the profile weight, with defaultHostListSize when there is no
// host. The engine is used unchecked, so callers test it for null first.
int relatedWeight(Engine* engine) {
    HostContext* host = engine->getHostContext();
    return host ? host->getListSize() : defaultHostListSize;
}

std::vector<Song*> albumSongs(Album* album) {
    return album->songs;
}

std::vector<Song*> artistSongs(Artist* artist) {
    return artist->getSongs(nullptr);
}

// Offers every song whatever the collector answers.
void offerEach(SongCollector& collector, const std::vector<Song*>& songs) {
    for (Song* song : songs)
        collector.addSong(song);
}

} // namespace

// Scores each song by its closest seed, sorts the scores and returns one from about the middle, so
// a few outlying songs do not decide the result. If either list is empty the answer is
// farSongDistance.
double typicalDistance(const std::vector<Song*>& seeds, const std::vector<Song*>& songs,
                       int profileWeight) {
    if (seeds.empty() || songs.empty()) return farSongDistance;
    Song* first = seeds[0];
    Profile* firstProfile = first->getProfile();
    std::unique_ptr<SongDistance> distance;
    DistanceWithProfile* withProfile = nullptr;
    BasicSongDistance* basic = nullptr;
    // The first seed decides the kind of distance for the whole call: without a profile there, the
    // profiles of later seeds are not used. The raw pointers keep the concrete type at hand so the
    // loop can change the seed of a single object.
    if (firstProfile) {
        auto made = std::make_unique<DistanceWithProfile>(firstProfile, profileWeight, first);
        withProfile = made.get();
        distance = std::move(made);
    } else {
        auto made = std::make_unique<BasicSongDistance>(first);
        basic = made.get();
        distance = std::move(made);
    }
    std::vector<double> scores;
    for (Song* song : songs) {
        double best = farSongDistance;
        for (size_t i = 0; i < seeds.size(); ++i) {
            Song* seed = seeds[i];
            if (withProfile) {
                withProfile->seed = seed;
                Profile* own = seed->getProfile();
                // A seed without a profile borrows the first seed's, so the pointer is never null
                // in this branch.
                withProfile->profile = own ? own : firstProfile;
            } else {
                basic->seed = seed;
            }
            double d = distance->getDistance(song);
            // The first seed's distance is taken as it is, so best does not depend on how
            // farSongDistance compares.
            if (i == 0 || BasicScoreLesser::less(d, best)) best = d;
        }
        scores.push_back(best);
    }
    std::sort(scores.begin(), scores.end(), BasicScoreLesser::less);
    // Four scores give index 2 and five give index 3. The cap matters for a single score, where (1
    // + 1) / 2 would point past the end.
    size_t at = std::min((scores.size() + 1) / 2, scores.size() - 1);
    return scores[at];
}

std::vector<Album*> relatedAlbums(Engine* engine, Album* album, int count) {
    if (!engine || !album) return {};
    return nearestItems<Album>(album->songs, engine->albums, album, count, relatedWeight(engine),
                               albumSongs);
}

std::vector<Artist*> relatedArtists(Engine* engine, Artist* artist, int count) {
    if (!engine || !artist) return {};
    return nearestItems<Artist>(artist->getSongs(nullptr), engine->artists, artist, count,
                                relatedWeight(engine), artistSongs);
}

// A single seed gives an ordinary mix. With more, each seed gets a segment: the first leads away
// from its seed, middle ones place it inside, and the last runs backwards to end on it.
std::vector<Song*> mixPath(Engine* engine, const std::vector<Song*>& seeds, GenreFilter* filter,
                           int profileWeight, int variety, int size, int unit, int separation,
                           int separationUnit) {
    const size_t n = seeds.size();
    if (n == 0) return {};
    if (n == 1) {
        MixEngine mix;
        mix.addEngine(engine);
        mix.mix({seeds[0]}, filter, profileWeight, variety, size, unit, true, separation,
                separationUnit);
        return mix.collector.collected;
    }
    const int64_t total = toLimitUnits(size, unit);
    SongCollector path(0, SongCollector::Songs);
    // Neighbouring segments must not repeat songs.
    addDuplicateSongRejector(path);
    for (size_t i = 0; i < n; ++i) {
        std::vector<Song*> rest(seeds.begin() + std::ptrdiff_t(i), seeds.end());
        // Room for the seeds still to come, this one included, is set aside before sharing, so
        // early segments cannot use it up.
        int64_t left = total - measureSongs(unit, path.collected) - measureSongs(unit, rest);
        // With three seeds and a total of 25 songs, the first step has 25 - 0 - 3 = 22 left and
        // takes 22 / 4 = 5. The last seed takes all that is left, including what rounding or short
        // segments did not use.
        int64_t share = i == 0       ? left / int64_t(2 * n - 2)
                        : i == n - 1 ? left
                                     : left / int64_t(n - i + 1);
        MixEngine mix;
        mix.addEngine(engine);
        mix.mix({seeds[i]}, filter, profileWeight, variety, fromLimitUnits(share, unit), unit, true,
                separation, separationUnit);
        std::vector<Song*> segment = mix.collector.collected;
        // A segment too small for its own seed still leads through it.
        if (std::find(segment.begin(), segment.end(), seeds[i]) == segment.end())
            segment.insert(segment.begin(), seeds[i]);
        const size_t k = segment.size();
        // The collector starts with no room, so each segment brings room for as many songs as it
        // offers.
        path.remaining += int64_t(k);
        if (i == 0) {
            offerEach(path, segment);
        } else if (i == n - 1) {
            offerEach(path, std::vector<Song*>(segment.rbegin(), segment.rend()));
        } else {
            // Puts the segment's first song after the first half of the others: five songs
            // numbered 0 to 4 are offered as 1, 2, 0, 3, 4. A segment of one skips both loops and
            // offers just that song.
            const size_t h = std::max<size_t>(k / 2, 1);
            std::vector<Song*> ordered;
            for (size_t j = 1; j <= h && j < k; ++j)
                ordered.push_back(segment[j]);
            ordered.push_back(segment[0]);
            for (size_t j = h + 1; j < k; ++j)
                ordered.push_back(segment[j]);
            offerEach(path, ordered);
        }
    }
    std::vector<Song*> list = path.collected;
    FixedMask fixed(list.size(), 0);
    // Marks the places that hold seeds, so that orderByDistance can tell them from the songs
    // between them.
    for (size_t i = 0; i < list.size(); ++i)
        fixed[i] = std::find(seeds.begin(), seeds.end(), list[i]) != seeds.end();
    orderByDistance(list, true, &fixed);
    return list;
}

// Fills the gaps between neighbouring seeds, using analysis values alone and no profile weight or
// variety. One seed comes back as a list of itself.
std::vector<Song*> mixInterpolatedPath(Engine* engine, const std::vector<Song*>& seeds,
                                       GenreFilter* filter, int size, int unit, int separation,
                                       int separationUnit) {
    const size_t n = seeds.size();
    if (n == 0) return {};
    MixEngine walk;
    walk.addEngine(engine);
    SongCollector path(0, SongCollector::Songs);
    addArtistSeparation(path, separation, separationUnit);
    addDuplicateSongRejector(path);
    path.rejectors.push_back(std::make_unique<ToggledSongRejector>(seeds, true));
    const int64_t total = toLimitUnits(size, unit);

    // The seeds go in directly: the collector's rules must not refuse them,
    // or the path would lose its ends.
    for (size_t i = 0; i + 1 < n; ++i) {
        std::vector<Song*> rest(seeds.begin() + std::ptrdiff_t(i), seeds.end());
        int64_t left = total - measureSongs(unit, path.collected) - measureSongs(unit, rest);
        // Divides by the gaps still open, so a gap that falls short leaves more for the next. With
        // 20 songs and three seeds, the first gap gets 17 / 2 = 8; with those found, the second
        // gets 20 - 9 - 2 = 9, and the seeds bring the list to 20.
        int64_t share = left / int64_t(n - i - 1);
        // Converts the share into a number of songs, measured against the path so far, or against
        // the seeds while the path is empty.
        int k = songsPerAmount(share, unit, path.collected.empty() ? seeds : path.collected);
        path.collected.push_back(seeds[i]);
        const Song& from = *seeds[i];
        const Song& to = *seeds[i + 1];
        for (int j = 1; j <= k; ++j) {
            // The points lie strictly between the two seeds: three of them fall at 0.25, 0.5 and
            // 0.75.
            double x = double(j) / double(k + 1);
            VirtualData point;
            // Each value is blended on its own and cut towards zero: from 100 to 201 at 0.25 is 75
            // + 50.25 = 125.25, stored as 125.
            for (int v = 0; v < analysisValueCount; ++v)
                point.analysis[v] = static_cast<int16_t>(
                    std::trunc(from.analysis[v] * (1 - x) + to.analysis[v] * x));
            // Room for one more song per point. The distance refers to point, which therefore has
            // to live until collect returns.
            path.remaining += 1;
            BasicSongDistance distance(&point);
            walk.collect(filter, distance, path);
        }
    }
    // The loop adds the seed that starts each gap, so the last seed still has to be added here.
    path.collected.push_back(seeds[n - 1]);
    return path.collected;
}

} // namespace Tonvale

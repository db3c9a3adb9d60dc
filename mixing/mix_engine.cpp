/*
 * Turns seeds into a playlist by scoring candidates and offering them to collectors. The plain mix
 * sets up the own collector, then either collects straight into it for a single seed or gathers
 * one list per seed and offers the shuffled merge. Each collection restarts the walk through the
 * engines, whose position lives in the object, and lends its collector to the expression context
 * meanwhile. The free functions choose distances and merge lists.
 */
#include "mixing/mix_engine.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>

#include "expression/expression_context.h"
#include "foundation/log_file.h"
#include "library/model/engine.h"
#include "library/model/genre_filter.h"
#include "library/model/song.h"
#include "library/model/song_distance.h"
#include "library/records/engine_listener.h"
#include "library/records/music_data.h"
#include "library/records/profile.h"
#include "mixing/rejectors.h"

namespace Tonvale {

MixEngine::MixEngine() = default;

MixEngine::MixEngine(int size, int unit) : collector(size, unit) {}

MixEngine::~MixEngine() = default;

void MixEngine::addEngine(Engine* engine) {
    if (!engine) return;
    engines.push_back(engine);
    // Needs a flag of its own: the first engine's listener may be null and must still keep a later
    // engine's from being taken.
    if (!listenerSet) {
        listener = engine->listener;
        listenerSet = true;
    }
}

Song* MixEngine::nextCandidate(GenreFilter* filter) {
    while (engineIndex < engines.size()) {
        const auto& songs = engines[engineIndex]->songs;
        while (songIndex < songs.size()) {
            // Steps on before testing, so the next call resumes behind this song whether or not it
            // is returned.
            Song* song = songs[songIndex++].get();
            if (song->isAnalyzed() && (!filter || filter->accepts(song))) return song;
        }
        ++engineIndex;
        songIndex = 0;
    }
    return nullptr;
}

bool MixEngine::collect(GenreFilter* filter, SongDistance& distance, SongCollector& into) {
    if (context) context->collector = &into;
    // The context must not keep pointing at a collector that may be gone.
    struct Unbind {
        ExpressionContext* context;
        ~Unbind() {
            if (context) context->collector = nullptr;
        }
    } unbind{context.get()};

    engineIndex = 0;
    songIndex = 0;
    // The buffer is kept from one collection to the next (a path collects
    // once a point); taken out meanwhile, so a nested collection has its own.
    std::vector<RankedSong> scores = std::move(ranked_);
    scores.clear();
    // Declared after scores and so destroyed before it: the buffer goes back on every way out,
    // also on cancelling or an exception.
    struct PutBack {
        std::vector<RankedSong>& scores;
        std::vector<RankedSong>& into;
        ~PutBack() { into = std::move(scores); }
    } putBack{scores, ranked_};
    while (Song* candidate = nextCandidate(filter)) {
        double score = distance.getDistance(candidate);
        // Written so that NaN is dropped too.
        if (score < analysisDistanceLimit) scores.push_back({score, scores.size(), candidate});
        if (listener && listener->isCancelled(cancelContext)) return false;
    }
    // The collector mostly takes a few of many (a point of a path takes
    // one): the closest are put in order a batch at a time, each batch
    // twice the one before, instead of sorting every score.
    auto closer = [](const RankedSong& a, const RankedSong& b) {
        // Neither nth_element nor sort is stable, so the walk order has to break ties.
        return a.score < b.score || (a.score == b.score && a.order < b.order);
    };
    size_t batch = 32;
    // The start moves by the old batch before the batch doubles: 100 scores are taken as 0-31,
    // 32-95 and 96-99.
    for (size_t begin = 0; begin < scores.size(); begin += batch, batch *= 2) {
        const auto first = scores.begin() + std::ptrdiff_t(begin);
        const size_t end = std::min(scores.size(), begin + batch);
        const auto last = scores.begin() + std::ptrdiff_t(end);
        // Brings the closest remaining scores into the batch, so that sorting the batch alone
        // gives the right overall order.
        if (last != scores.end()) std::nth_element(first, last, scores.end(), closer);
        std::sort(first, last, closer);
        // An offer answered with false ends the loop but still returns true; only cancelling gives
        // false.
        for (auto it = first; it != last; ++it)
            if (!into.addSong(it->song)) return true;
    }
    return true;
}

void MixEngine::mix(const std::vector<MusicData*>& seeds, GenreFilter* filter, int profileWeight,
                    int variety, int size, int unit, bool keepSeeds, int separation,
                    int separationUnit) {
    try {
        std::vector<Song*> songs = seedSongs(seeds);
        collector.setMixLimit(size, unit);
        // With several seeds the variety goes to each seed's collector instead.
        if (seeds.size() == 1) addRandomRejector(collector, variety);
        addArtistSeparation(collector, separation, separationUnit);
        addDuplicateSongRejector(collector);
        if (keepSeeds) collector.exemptSongs = songs;

        if (seeds.size() == 1) {
            std::unique_ptr<SongDistance> distance =
                songDistanceFor(seeds[0], profileWeight, nullptr);
            collect(filter, *distance, collector);
            return;
        }
        std::vector<Song*> merged;
        for (MusicData* seed : seeds) {
            // Each seed gets the whole size, not a share of it; the limit of the own collector
            // applies again when the merged list is offered.
            SongCollector own(size, unit);
            addMixRejectors(own, variety, separation, separationUnit);
            if (keepSeeds) own.exemptSongs = songs;
            std::unique_ptr<SongDistance> distance = songDistanceFor(seed, profileWeight, nullptr);
            collect(filter, *distance, own);
            merged.insert(merged.end(), own.collected.begin(), own.collected.end());
        }
        shuffleList(merged);
        offerAll(collector, merged);
    } catch (...) {
        // The exception ends here. With several seeds the own collector is filled only at the end,
        // so a failure while collecting leaves it without songs of this mix.
        logTrappedException(L"MixEngine::mix (legacy)");
    }
}

std::vector<Song*> seedSongs(const std::vector<MusicData*>& items) {
    std::vector<Song*> songs;
    for (MusicData* item : items)
        if (item && item->getDataKind() == 2) songs.push_back(static_cast<Song*>(item));
    return songs;
}

std::unique_ptr<SongDistance> songDistanceFor(MusicData* seed, int profileWeight,
                                              Profile* profile) {
    if (profileWeight > 0) {
        if (!profile && seed) profile = seed->getProfile();
        if (profile) return std::make_unique<DistanceWithProfile>(profile, profileWeight, seed);
    }
    return std::make_unique<BasicSongDistance>(seed);
}

std::unique_ptr<ProfileProviderDistance> profileDistanceFor(ProfileProvider* provider) {
    return std::make_unique<BasicProfileDistance>(provider ? provider->getProfile() : nullptr);
}

size_t randomIndex(size_t bound) {
    // A bound of 0 answers 0 instead of dividing by zero.
    return bound ? static_cast<size_t>(rand()) % bound : 0;
}

bool offerAll(SongCollector& collector, const std::vector<Song*>& songs) {
    for (Song* song : songs)
        if (!collector.addSong(song)) return false;
    return true;
}

void offerCurrentFirst(SongCollector& main, std::vector<Song*> merged,
                       const std::vector<Song*>& current) {
    // With current A, B, C and merged C, D, A the offers are A, C, then D; B is skipped because
    // the merged list lacks it. Only the first copy of a song is erased, so a second one is
    // offered again below.
    for (Song* song : current) {
        auto found = std::find(merged.begin(), merged.end(), song);
        if (found == merged.end()) continue;
        if (!main.addSong(song)) return;
        merged.erase(found);
    }
    shuffleList(merged);
    offerAll(main, merged);
}

} // namespace Tonvale

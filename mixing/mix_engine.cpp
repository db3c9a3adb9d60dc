#include "mixing/mix_engine.h"

#include <algorithm>

#include "library/engine.h"
#include "library/engine_listener.h"
#include "library/genre_filter.h"
#include "library/score.h"
#include "library/song.h"
#include "library/song_distance.h"

namespace Tonvale {

void MixEngine::addEngine(Engine* engine) {
    if (!engine) return;
    engines.push_back(engine);
    if (!listenerSet) {
        listener = engine->listener;
        listenerSet = true;
    }
}

Song* MixEngine::nextCandidate(GenreFilter* filter) {
    while (engineIndex < engines.size()) {
        const auto& songs = engines[engineIndex]->songs;
        while (songIndex < songs.size()) {
            Song* song = songs[songIndex++].get();
            if (song->isAnalyzed() && (!filter || filter->accepts(song))) return song;
        }
        ++engineIndex;
        songIndex = 0;
    }
    return nullptr;
}

bool MixEngine::collect(GenreFilter* filter, SongDistance& distance, SongCollector& into) {
    engineIndex = 0;
    songIndex = 0;
    std::vector<Score<Song>> scores;
    while (Song* candidate = nextCandidate(filter)) {
        double score = distance.getDistance(candidate);
        // Written so that NaN is dropped too.
        if (score < analysisDistanceLimit) scores.push_back({score, candidate});
        if (listener && listener->isCancelled(cancelContext)) return false;
    }
    std::sort(scores.begin(), scores.end(), BasicScoreLesser());
    for (const Score<Song>& score : scores)
        if (!into.addSong(score.item)) break;
    return true;
}

} // namespace Tonvale

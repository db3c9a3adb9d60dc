#include "library/similarity/song_collector.h"

#include <algorithm>

#include "library/model/song.h"

namespace Tonvale {

namespace {

bool computeLimit(int amount, int unit, int64_t& remaining) {
    switch (unit) {
    case SongCollector::Songs:
        remaining = amount;
        return true;
    case SongCollector::Seconds:
        // Minutes to seconds in 32 bits, as the limit has always been kept;
        // done unsigned so a huge amount wraps instead of overflowing.
        remaining = static_cast<int32_t>(static_cast<uint32_t>(amount) * 60u);
        return true;
    case SongCollector::Bytes:
        remaining = static_cast<int64_t>(amount) * (int64_t(1) << 20);
        return true;
    default:
        return false;
    }
}

bool holds(const std::vector<Song*>& list, const Song* song) {
    return std::find(list.begin(), list.end(), song) != list.end();
}

} // namespace

SongCollector::SongCollector(int amount, int newUnit) : unit(newUnit) {
    computeLimit(amount, newUnit, remaining);
}

SongCollector::~SongCollector() = default; // modifiers, then rejectors

void SongCollector::setMixLimit(int amount, int newUnit) {
    unit = newUnit;
    misses = 0;
    computeLimit(amount, newUnit, remaining);
}

bool SongCollector::contains(Song* song) {
    return !exemptSongs.empty() && holds(exemptSongs, song);
}

bool SongCollector::holdBack(Song* song, bool atFront) {
    if (holds(collected, song) || holds(heldBack, song)) return false;
    if (atFront) {
        heldBack.insert(heldBack.begin(), song);
    } else if (heldBack.size() < heldBackLimit) {
        heldBack.push_back(song);
    }
    return true;
}

bool SongCollector::isRejected(Song* song, bool& keep) {
    keep = true;
    for (const auto& rejector : rejectors) {
        if (rejector->rejects(this, song, keep)) return true;
    }
    return false;
}

bool SongCollector::addSong(Song* song) {
    bool keep = true;
    Song* substitute = nullptr;
    if (isRejected(song, keep)) {
        // Index walk: a rejector may hold songs back itself while we look.
        for (size_t i = 0; i < heldBack.size(); ++i) {
            bool scratch = true;
            if (!isRejected(heldBack[i], scratch)) {
                substitute = heldBack[i];
                break;
            }
        }
        if (keep && heldBack.size() < heldBackLimit) heldBack.push_back(song);
        if (!substitute) return true;
        song = substitute;
    }

    int64_t amount;
    switch (unit) {
    case Songs:
        amount = 1;
        break;
    case Seconds:
        amount = song->duration;
        break;
    case Bytes:
        amount = song->fileSize;
        break;
    default:
        return false;
    }

    if (amount > remaining) {
        ++misses;
        return misses <= missLimit;
    }
    collected.push_back(song);
    // A substitute taken leaves the held-back list: left there it could be
    // taken again, and its slot would stay filled.
    if (substitute) {
        const auto held = std::find(heldBack.begin(), heldBack.end(), substitute);
        if (held != heldBack.end()) heldBack.erase(held);
    }
    remaining -= amount;
    for (const auto& modifier : modifiers)
        modifier->songAdded(this, song);
    return remaining > 0;
}

} // namespace Tonvale

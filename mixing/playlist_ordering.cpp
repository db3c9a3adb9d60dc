/*
 * Puts song lists in order through orderSongs, which passes the list to a shuffle, an energy
 * alternation, a distance chain or a varied pick. Chaining is one template for songs and profile
 * items, told apart by the itemDistance overloads: it builds a greedy chain, then trades items on
 * the advice of bestPosition. The varied order draws at random and turns down songs too near the
 * previous ones, under a threshold that falls as songs run short. The ordering functions change
 * the given list in place and draw on the shared random generator, so earlier draws influence the
 * result.
 */
#include "mixing/playlist_ordering.h"

#include <algorithm>

#include "foundation/log_file.h"
#include "library/model/engine_statistics.h"
#include "library/model/song.h"
#include "library/records/profile.h"
#include "library/records/score.h"
#include "mixing/mix_engine.h"

namespace Tonvale {

namespace {

double itemDistance(Song* a, Song* b) {
    return analysisDistance(*a, *b);
}

double itemDistance(ProfileProvider* a, ProfileProvider* b) {
    return distanceSquared(a, b);
}

// A null mask leaves every position free.
bool isFixed(const FixedMask* mask, size_t position) {
    return mask && position < mask->size() && (*mask)[position] != 0;
}

// Strict in both directions, so a tie or a NaN cost does not displace the best found earlier.
bool better(double cost, double best, bool minimise) {
    return minimise ? cost < best : cost > best;
}

// A random position in 0..n-1.
size_t randomPosition(size_t n) {
    // n must be at least 1, as n - 1 would wrap for 0. The small subtraction keeps a draw of
    // exactly 1 in range: for n = 4 it gives 3.99999, cut to 3.
    size_t p = static_cast<size_t>((double(n) - 0.00001) * randomUnit());
    return p >= n ? n - 1 : p;
}

// Prices each free position by the distance the item would add there: the two new links minus the
// link they replace, or a single link at either end. With items at 0, 10 and 4 on a line and g =
// 2, the front costs 4, the gap between 0 and 10 costs 4 + 6 - 10 = 0 and staying costs 6, so
// minimising returns 1.
template <typename T>
int bestPosition(const std::vector<T*>& list, int g, bool minimise, const FixedMask* mask) {
    const size_t n = list.size();
    if (n < 2 || g < 0 || size_t(g) >= n) return g;
    const size_t at = size_t(g);
    T* item = list[at];
    auto d = [](T* a, T* b) { return itemDistance(a, b); };
    int best = g;
    double bestCost = 0;
    bool costed = false;
    for (size_t b = 0; b < n; ++b) {
        if (isFixed(mask, b)) continue;
        double cost;
        if (b < at) {
            cost = b == 0 ? d(item, list[0])
                          : d(list[b - 1], item) + d(item, list[b]) - d(list[b - 1], list[b]);
        } else if (b == at) {
            // The present place is priced as if the item had been taken out first, so the figure
            // compares with those of the other positions.
            if (at == 0) {
                cost = d(item, list[1]);
            } else {
                cost = d(list[at - 1], item);
                if (at + 1 < n) cost += d(item, list[at + 1]) - d(list[at - 1], list[at + 1]);
            }
        } else {
            // Behind its own place the item would follow list[b], because taking it out moves the
            // later items up by one.
            cost = d(list[b], item);
            if (b + 1 < n) cost += d(item, list[b + 1]) - d(list[b], list[b + 1]);
        }
        // The first free position is accepted whatever it costs. After that a tie keeps the lower
        // index, which need not be g.
        if (!costed || better(cost, bestCost, minimise)) {
            best = int(b);
            bestCost = cost;
            costed = true;
        }
    }
    return best;
}

// Works only by swaps between free positions, so fixed items keep their indices and no item is
// lost or doubled. Shifting items along instead would move the fixed ones in between.
template <typename T>
void chainByDistance(std::vector<T*>& list, bool minimise, const FixedMask* mask) {
    const size_t n = list.size();
    if (n <= 1) return;
    auto d = [](T* a, T* b) { return itemDistance(a, b); };

    if (!isFixed(mask, 0)) {
        size_t p = randomPosition(n);
        if (p != 0 && !isFixed(mask, p)) std::swap(list[0], list[p]);
    }

    T* previous = list[0];
    // Stops one short of the end, since the last position takes whatever is left over.
    for (size_t i = 1; i + 1 < n; ++i) {
        if (isFixed(mask, i)) continue;
        size_t chosen = i;
        double chosenCost = d(previous, list[i]);
        for (size_t j = i + 1; j < n; ++j) {
            if (isFixed(mask, j)) continue;
            double cost = d(previous, list[j]);
            if (better(cost, chosenCost, minimise)) {
                chosen = j;
                chosenCost = cost;
            }
        }
        std::swap(list[i], list[chosen]);
        previous = list[i];
    }

    int fruitless = 0;
    // A pass tries one chosen item first, and a random one only when the first gives no swap. Ten
    // random tries in a row without a swap end the loop early; a swap of either sort restarts that
    // count.
    for (int pass = 0; pass < 200; ++pass) {
        int candidate = -1;
        double candidateGain = 0;
        auto consider = [&](size_t j, double gain) {
            if (candidate < 0 || better(gain, candidateGain, minimise)) {
                candidate = int(j);
                candidateGain = gain;
            }
        };
        // An end item has one neighbour, so its single link is its figure; an inner item gets the
        // detour it causes between its neighbours.
        if (!isFixed(mask, 0)) consider(0, d(list[0], list[1]));
        for (size_t j = 1; j < n; ++j) {
            if (isFixed(mask, j)) continue;
            if (j + 1 < n)
                consider(j, d(list[j - 1], list[j]) + d(list[j], list[j + 1]) -
                                d(list[j - 1], list[j + 1]));
            else
                consider(j, d(list[n - 2], list[n - 1]));
        }
        if (candidate >= 0) {
            int target = bestPosition(list, candidate, minimise, mask);
            if (target != candidate) {
                std::swap(list[size_t(candidate)], list[size_t(target)]);
                fruitless = 0;
                continue;
            }
        }
        size_t r = randomPosition(n);
        // Drawing a fixed position counts as a fruitless try.
        int target = isFixed(mask, r) ? int(r) : bestPosition(list, int(r), minimise, mask);
        if (target == int(r)) {
            if (++fruitless >= 10) return;
        } else {
            std::swap(list[r], list[size_t(target)]);
            fruitless = 0;
        }
    }
}

} // namespace

double energyScore(const Song* song) {
    if (!song || !song->isAnalyzed()) return 0;
    return double(song->analysis[12]) + song->analysis[25] + song->analysis[23] +
           song->analysis[32];
}

double energyScore(const Profile* profile) {
    if (!profile) return 0;
    return profile->values[12] + profile->values[25] + profile->values[23] + profile->values[32];
}

double distanceSquared(ProfileProvider* a, ProfileProvider* b) {
    Profile* first = a ? a->getProfile() : nullptr;
    Profile* second = b ? b->getProfile() : nullptr;
    if (!first || !second) {
        logMessage(0, L"Missing profile in distanceSquared");
        // A pair without both profiles counts as very far apart, so a minimising chain avoids it
        // and a maximising one is drawn to it.
        return 1e12;
    }
    return first->squaredDistance(*second);
}

int bestInsertPosition(const std::vector<Song*>& list, int g, bool minimise,
                       const FixedMask* mask) {
    return bestPosition(list, g, minimise, mask);
}

int bestInsertPosition(const std::vector<ProfileProvider*>& list, int g, bool minimise,
                       const FixedMask* mask) {
    return bestPosition(list, g, minimise, mask);
}

void orderByDistance(std::vector<Song*>& list, bool minimise, const FixedMask* mask) {
    chainByDistance(list, minimise, mask);
}

void orderByDistance(std::vector<ProfileProvider*>& list, bool minimise, const FixedMask* mask) {
    chainByDistance(list, minimise, mask);
}

void orderByEnergy(std::vector<Song*>& songs) {
    std::vector<Score<Song>> scores;
    for (Song* song : songs)
        scores.push_back({energyScore(song), song});
    std::sort(scores.begin(), scores.end(), BasicScoreLesser());
    // Rounds down, so the high half is never the smaller one: five songs give two low and three
    // high, and the loop over high below places them all as high, low, high, low, high.
    const size_t lowCount = songs.size() / 2;
    std::vector<Song*> low, high;
    for (size_t i = 0; i < scores.size(); ++i)
        (i < lowCount ? low : high).push_back(scores[i].item);
    shuffleList(low);
    shuffleList(high);
    songs.clear();
    for (size_t i = 0; i < high.size(); ++i) {
        songs.push_back(high[i]);
        if (i < low.size()) songs.push_back(low[i]);
    }
}

void orderVaried(std::vector<Song*>& songs, bool usePreviousButOne) {
    std::vector<Song*> aside;
    size_t end = songs.size();
    // i stays where it is after a swap, because the song brought in from the end has not been
    // looked at yet. When the loop ends, the first end entries are the analysed songs.
    for (size_t i = 0; i < end;) {
        if (songs[i]->isAnalyzed()) {
            ++i;
            continue;
        }
        aside.push_back(songs[i]);
        std::swap(songs[i], songs[end - 1]);
        --end;
    }
    // With two analysed songs or fewer the whole list is shuffled, so here songs without analysis
    // may land anywhere.
    if (end <= 2) {
        shuffleList(songs);
        return;
    }

    std::vector<Song*> pool(songs.begin(), songs.begin() + std::ptrdiff_t(end));
    std::vector<Song*> picked;
    double threshold = 2e9, half = 1e9;
    Song* previous = nullptr;
    Song* previousButOne = nullptr;
    // Shifts the history before the song leaves the pool. The gap is filled with the last pool
    // entry, so the pool keeps no order.
    auto take = [&](size_t e) {
        if (usePreviousButOne) previousButOne = previous;
        previous = pool[e];
        picked.push_back(pool[e]);
        pool[e] = pool.back();
        pool.pop_back();
    };
    while (pool.size() > 1) {
        bool taken = false;
        // The first pass accepts only a song that meets the tests. If it finds none it lowers the
        // threshold, and the second pass ends by taking whatever it draws, so each round removes
        // exactly one song.
        for (int pass = 0; pass < 2 && !taken; ++pass) {
            size_t i = pool.size();
            int tries = 0;
            double sum = 0;
            int count = 0;
            for (;;) {
                size_t e = static_cast<size_t>(double(i) * randomUnit());
                if (e >= i) e = 0;
                if (i == 1 || tries == 20) {
                    // The new threshold is the mean of the distances that were too small, and so
                    // lies below the old one: rejections at 4e8 and 8e8 give 6e8, with half at
                    // 3e8. If only the previous-but-one test rejected songs, it drops by a tenth.
                    // The value carries over to later picks.
                    threshold = count > 0 ? sum / count : threshold * 0.9;
                    half = threshold * 0.5;
                    if (pass == 1) {
                        take(e);
                        taken = true;
                    }
                    break;
                }
                ++tries;
                if (!previous) {
                    take(e);
                    taken = true;
                    break;
                }
                double f = analysisDistance(*previous, *pool[e]);
                bool keepLooking;
                if (f < threshold) {
                    sum += f;
                    ++count;
                    keepLooking = true;
                } else {
                    keepLooking =
                        previousButOne && analysisDistance(*previousButOne, *pool[e]) < half;
                }
                if (!keepLooking) {
                    take(e);
                    taken = true;
                    break;
                }
                // Rejected songs move behind i, so the same pass cannot draw them again.
                std::swap(pool[e], pool[i - 1]);
                --i;
            }
        }
    }
    picked.insert(picked.end(), pool.begin(), pool.end());
    shuffleList(aside);
    picked.insert(picked.end(), aside.begin(), aside.end());
    songs = std::move(picked);
}

bool orderSongs(std::vector<Song*>& songs, int kind) {
    // Short lists succeed before the kind is looked at, so an unknown kind gives false only from
    // three songs up.
    if (songs.size() <= 1) return true;
    if (songs.size() == 2) {
        shuffleList(songs);
        return true;
    }
    switch (kind) {
    case ShuffleOrder:
        shuffleList(songs);
        return true;
    case EnergyOrder:
        orderByEnergy(songs);
        return true;
    case CloseNeighboursOrder:
        orderByDistance(songs, true, nullptr);
        return true;
    case FarNeighboursOrder:
        orderByDistance(songs, false, nullptr);
        return true;
    case VariedOrder:
        orderVaried(songs, true);
        return true;
    default:
        return false;
    }
}

} // namespace Tonvale

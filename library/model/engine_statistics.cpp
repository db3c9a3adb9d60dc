// The library's analysis statistics, the profiles built from them, and the
// small analysis helpers shared with the distances and the mixing code.

#include "library/model/engine_statistics.h"

#include <cmath>
#include <cstdlib>

#include "foundation/text_utilities.h"
#include "library/model/album.h"
#include "library/model/artist.h"
#include "library/model/engine.h"
#include "library/model/song.h"
#include "library/records/music_data.h"
#include "library/records/profile.h"

namespace Tonvale {

// clang-format off
const double builtInMeans[35] = {
    -25404.99904559637, -24742.262251238888, -18547.591499514932, -31754.575405752643,
    -523.6944597393743, 14391.55030808359, -27323.99304124387, -31948.97283620441,
    -31508.581336689476, -5144.848391410367, -25688.187734340176, 14686.942358216,
    -25633.997262644538, -5358.02059833766, -25981.28904795616, -31049.681889928943,
    -3256.1726421772987, -19707.154990954143, -21084.068344738982, -11900.054883452634,
    -24583.42243897323, -31624.352064815543, -32112.252413539947, -8432.629597000445,
    -20155.801248066284, -3105.0926977634444, -15151.363952909096, -30417.99330344267,
    -14925.016817430977, -1273.0847426518787, -3491.5747187917877, -21746.864668711816,
    -16076.930396706783, -29812.29329033273, -32127.42196701539};

// Entry i belongs with builtInMeans[i]. None of these is zero, so under the built-in statistics
// the zero-deviation case in the profile code does not arise.
const double builtInDeviations[35] = {
    4709.235558, 4116.363294, 7298.056235, 1563.344923, 13322.002378, 14126.798199,
    11322.973169, 1118.400648, 1630.489196, 7161.611467, 2005.115174, 7900.624274,
    9510.275506, 7479.123557, 8180.483163, 2795.462594, 7503.068768, 2915.498047,
    10847.497438, 7859.67446, 7734.065567, 1696.761077, 3034.979081, 11656.008303,
    13819.841418, 11236.818109, 11025.095397, 7354.811904, 6386.58443, 5299.885486,
    6145.087916, 5947.231131, 8620.095857, 8463.916376, 2814.583278};

// Entry i scales the difference in analysis value i before it is squared, so doubling a weight
// makes that value count four times as much.
const double analysisWeights[analysisWeightCount] = {
    0.6155, 0.5708, 0.4791, 0.3225, 0.3674, 0.3134, 0.3801, 0.3614, 0.5196, 0.6381, 0.5665,
    0.683, 0.7226, 0.6776, 0.4397, 0.4886, 0.6143, 0.4203, 0.5788, 0.5556, 0.6005, 0.3928,
    0.2577, 0.6888, 0.6579, 0.6644, 0.6962, 0.5278, 0.7118, 0.6121, 0.4777, 0.6962, 0.6981};
// clang-format on

static_assert(statisticsValueCount == analysisValueCount, "one statistic per analysis value");
// The profile loops read sums, means and deviations with one index, so differing counts would run
// past an array.
static_assert(profileValueCount == analysisValueCount, "one profile value per analysis value");

namespace {

// The library uses its own statistics only from this many analysed songs on.
constexpr size_t ownStatisticsMinimum = 100;

// A null item counts as not analysed, so the groups passed in may contain null entries.
bool analysed(const MusicData* item) {
    return item && item->isAnalyzed();
}

// Fills sums with the total of each analysis value over the analysed items and returns how many
// items went in. The totals are 64-bit integers, so the two callers can divide them differently:
// profileOf as doubles, averageOf as integers. An empty group gives 0 and zeroed sums.
template <typename Item> int sumAnalysed(const std::vector<Item*>& items, int64_t* sums) {
    int count = 0;
    for (int i = 0; i < analysisValueCount; ++i)
        sums[i] = 0;
    for (const Item* item : items) {
        if (!analysed(item)) continue;
        ++count;
        for (int i = 0; i < analysisValueCount; ++i)
            sums[i] += item->analysis[i];
    }
    return count;
}

// Expresses the group's mean as a distance from the library mean in standard deviations. Under the
// built-in statistics a group mean of -20695.76 for value 0 gives (-20695.76 + 25405.00) /
// 4709.24, about 1.0.
template <typename Item>
std::unique_ptr<Profile> profileOf(const std::vector<Item*>& items, int minimum,
                                   const double* means, const double* deviations) {
    int64_t sums[analysisValueCount];
    int count = sumAnalysed(items, sums);
    // Without an analysed item there is no mean to normalise.
    if (count < minimum || count == 0) return nullptr;
    double values[profileValueCount];
    int zeros = 0;
    for (int i = 0; i < profileValueCount; ++i) {
        double mean = static_cast<double>(sums[i]) / count;
        // A zero deviation cannot be divided by; such a value becomes 0, the same as a group lying
        // exactly at the library mean.
        values[i] = deviations[i] == 0 ? 0 : (mean - means[i]) / deviations[i];
        if (values[i] == 0) ++zeros;
    }
    // A profile of nothing but zeros does not set the group apart from the library, so the caller
    // gets null, just as for too small a group.
    if (zeros == profileValueCount) return nullptr;
    return std::make_unique<Profile>(values, count);
}

template <typename Item>
bool averageOf(int16_t* values, const std::vector<Item*>& items, int minimum) {
    int64_t sums[analysisValueCount];
    int count = sumAnalysed(items, sums);
    // The test for zero still matters when minimum is 0 or less, because the division below needs
    // a non-zero count.
    if (count < minimum || count == 0) return false;
    for (int i = 0; i < analysisValueCount; ++i)
        values[i] = static_cast<int16_t>(sums[i] / count);
    return true;
}

} // namespace

// Works in two passes over the analysed songs, because the squared differences need the finished
// means. The results stay in the engine, where the makeProfile methods read them.
void Engine::updateStatistics() {
    size_t n = 0;
    double sums[statisticsValueCount] = {};
    for (auto& song : songs) {
        if (!song->isAnalyzed()) continue;
        ++n;
        for (int i = 0; i < statisticsValueCount; ++i)
            sums[i] += song->analysis[i];
    }
    for (int i = 0; i < statisticsValueCount; ++i) {
        means[i] = n ? sums[i] / static_cast<double>(n) : 0;
        deviations[i] = 0;
    }
    // Dividing by n - 1 gives the sample deviation, which needs two songs; with fewer, the
    // deviations stay 0. For the values 2, 4 and 6 the mean is 4, the squares add up to 8 and the
    // deviation is sqrt(8 / 2) = 2.
    if (n >= 2) {
        double squares[statisticsValueCount] = {};
        for (auto& song : songs) {
            if (!song->isAnalyzed()) continue;
            for (int i = 0; i < statisticsValueCount; ++i) {
                double d = song->analysis[i] - means[i];
                squares[i] += d * d;
            }
        }
        for (int i = 0; i < statisticsValueCount; ++i)
            deviations[i] = std::sqrt(squares[i] / static_cast<double>(n - 1));
    }
    // Means and deviations are replaced together for every value, so own and built-in figures are
    // never mixed. With 99 analysed songs the built-in set applies, however many artists and
    // albums there are.
    if (n < ownStatisticsMinimum || artists.size() < 2 || albums.size() < 2) {
        for (int i = 0; i < statisticsValueCount; ++i) {
            means[i] = builtInMeans[i];
            deviations[i] = builtInDeviations[i];
        }
    }
    // The profiles come last: each update is handed this engine, whose means and deviations must
    // be final by then.
    for (auto& artist : artists)
        artist->updateProfile(*this, true);
    for (auto& album : albums)
        album->updateProfile(*this);
}

std::unique_ptr<Profile> Engine::makeProfile(const std::vector<MusicData*>& items,
                                             int minimum) const {
    return profileOf(items, minimum, means, deviations);
}

std::unique_ptr<Profile> Engine::makeProfile(const std::vector<Song*>& items, int minimum) const {
    return profileOf(items, minimum, means, deviations);
}

// Normalises the values as given: count is not used as a divisor but only handed to the profile.
// Unlike the makeProfile overloads, this one also returns a profile when every value comes out as
// 0.
std::unique_ptr<Profile> Engine::makeProfileFromValues(const double* values, int count) const {
    if (!values) return nullptr;
    double normalised[profileValueCount];
    for (int i = 0; i < profileValueCount; ++i)
        normalised[i] = deviations[i] == 0 ? 0 : (values[i] - means[i]) / deviations[i];
    return std::make_unique<Profile>(normalised, count);
}

bool averageAnalysis(int16_t* values, const std::vector<MusicData*>& items, int minimum) {
    return averageOf(values, items, minimum);
}

bool averageAnalysis(int16_t* values, const std::vector<Song*>& items, int minimum) {
    return averageOf(values, items, minimum);
}

double analysisDistance(const MusicData& a, const MusicData& b) {
    double sum = 0;
    for (int i = 0; i < analysisWeightCount; ++i) {
        double d = (a.analysis[i] - b.analysis[i]) * analysisWeights[i];
        sum += d * d;
        // A sum returned here is only a lower bound of the full distance, so two results above
        // 1.6e10 cannot be ranked against each other. No root is taken: a difference of 1000 in
        // value 0 alone gives (1000 * 0.6155)^2 = 378840.25.
        if (sum > 1.6e10) return sum;
    }
    return sum;
}

// Songs without an artist never match, even when their titles are equal.
bool sameArtistAndTitle(const Song& a, const Song& b) {
    return a.artist && a.artist == b.artist && compareNames(a.getTitle(), b.getTitle()) == 0;
}

double randomUnit() {
    return rand() / 2147483647.0;
}

} // namespace Tonvale

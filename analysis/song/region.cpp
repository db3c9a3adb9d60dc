#include "analysis/song/region.h"

#include "analysis/signal/interval.h"

#include <vector>

namespace {

constexpr double kValueTolerance = 0.12;
constexpr double kLengthTolerance = 2000.0; // ms
constexpr double kMinSectionLength = 2000.0;
constexpr double kShortRegionLength = 5000.0;

// Values first, lengths second; a difference equal to its threshold is similar.
bool closeEnough(double value, double otherValue, double length, double otherLength) {
    if (Interval(value, otherValue).Width() > kValueTolerance) return false;
    return !(Interval(length, otherLength).Width() > kLengthTolerance);
}

} // namespace

// A region of another class has nothing to compare: it is never similar.
bool GGRegion::IsSimilar(const Region& other) const {
    const auto* o = dynamic_cast<const GGRegion*>(&other);
    return o != nullptr && closeEnough(value, o->value, length, o->length);
}

bool SCRegion::IsSimilar(const Region& other) const {
    const auto* o = dynamic_cast<const SCRegion*>(&other);
    return o != nullptr && closeEnough(sum, o->sum, length, o->length);
}

std::string LabelSections(RegionList& regions) {
    std::string letters;
    letters.reserve(128);

    auto it = regions.begin();
    const auto end = regions.end();
    while (it != end && (*it)->length < kMinSectionLength)
        ++it;

    int letter = 'A';
    std::vector<Region*> pattern;
    while (it != end) {
        pattern.clear();
        while (it != end && (*it)->used) {
            if ((*it)->label != 0) letters.push_back(static_cast<char>((*it)->label));
            ++it;
        }
        if (it == end) break;

        letters.push_back(static_cast<char>(letter));
        pattern.push_back(it->get());
        const bool shortStart = (*it)->length < kShortRegionLength;
        ++it;
        if (it == end) break;

        // A pattern is one region, the short regions after it and one closing
        // region; a short first region always takes its successor.
        bool added = false;
        bool firstPass = true;
        while (it != end && ((*it)->length < kShortRegionLength || (firstPass && shortStart))) {
            pattern.push_back(it->get());
            ++it;
            added = true;
            firstPass = false;
        }
        if (added && it != end) {
            pattern.push_back(it->get());
            ++it;
        }

        const auto resume = it;
        auto pos = resume;
        while (pos != end) {
            if ((*pos)->used || !(*pos)->IsSimilar(*pattern.front())) {
                ++pos;
                continue;
            }
            auto run = pos;
            std::size_t k = 0;
            for (; k < pattern.size() && run != end; ++k, ++run) {
                if (pattern[k]->IsDifferent(**run)) break;
            }
            if (k == pattern.size()) {
                (*pos)->label = letter;
                for (auto r = pos; r != run; ++r)
                    (*r)->used = true;
                pos = run;
            } else if (run == end) {
                break;
            } else {
                // The differing region may start a run itself; a first
                // element that differs after testing similar would otherwise
                // be retried for ever.
                pos = k == 0 ? std::next(run) : run;
            }
        }

        it = resume;
        ++letter;
    }

    letters.shrink_to_fit();
    return letters;
}

/*
 * Compares bars of rhythm cell by cell and measures how much a song repeats itself. AddBar stores
 * each bar, counts it at once, or both, as the set's flags say. Score and ExactScore turn the
 * weights of groups of similar bars into one figure, while Groups, Merged and Frequent finish
 * their lists on demand and note in a flag that this is done. The grouping tests read one shared
 * threshold, which AddPattern and ExactScore force to 0 for their own duration.
 */
#include "analysis/rhythm/rhythm_template.h"

#include <algorithm>
#include <cmath>
#include <limits>

// Measured in the points of MismatchPast, 1 for a full and 0.5 for a half difference. At 1.1, two
// half differences still pass (1.0) and three do not (1.5).
double rhythmSimilarityThreshold = 1.1;

namespace {

// A quotient whose divisor is 0 counts as 0.
double ratioOrZero(double num, double den) {
    return den == 0.0 ? 0.0 : num / den;
}

// Sets the shared threshold for one scope and puts the old value back.
class ThresholdOverride {
public:
    // The old value is saved before the body overwrites it. The object needs a name: a temporary
    // would restore the threshold at the end of its own statement.
    explicit ThresholdOverride(double value) : saved_(rhythmSimilarityThreshold) {
        rhythmSimilarityThreshold = value;
    }
    ~ThresholdOverride() { rhythmSimilarityThreshold = saved_; }
    // A copy would write the saved value back a second time, whenever its own scope ends.
    ThresholdOverride(const ThresholdOverride&) = delete;
    ThresholdOverride& operator=(const ThresholdOverride&) = delete;

private:
    double saved_;
};

} // namespace

RhythmTemplate::RhythmTemplate() {
    Clear();
}

void RhythmTemplate::Clear() {
    // keep and distance are left as they are: they belong to the operations
    // that write them.
    active = true;
    bar = 0;
    std::fill(std::begin(mergedBars), std::end(mergedBars), 0);
    mergedCount = 0;
    barStart = 0;
    barLength = 0;
    beatsPerBar = 4;
    weight = 1.0;
    hits = 1.0;
    floor = 0.2;
    tolerance = 0.5;
    contrast = 1.0;
    // The member initialiser leaves the scales at 0; 1 is the neutral factor, so the constructor
    // relies on this loop.
    for (double& s : voiceScale)
        s = 1.0;
    for (auto& step : cells)
        for (auto& voice : step)
            for (double& v : voice)
                v = 0;
    // Limits for the two values of Distance. AddMerged matches with the loose pair, Consolidate
    // with the tight one.
    for (auto& l : limits) {
        l[kLooseUpper] = 2.0;
        l[kTightUpper] = 0.01;
        l[kLooseLower] = -2.0;
        l[kTightLower] = -0.01;
    }
}

// Restarts the list of merged bars with this bar alone; Merge appends to it later.
void RhythmTemplate::SetBar(int index) {
    bar = index;
    mergedBars[0] = index;
    mergedCount = 1;
}

// A position off the grid is ignored. The strength goes through Contrast and so lands in 0 to 1,
// which means contrast must be set before the cells are; the count is stored as given.
void RhythmTemplate::SetCell(int step, int voice, double value, double count) {
    if (step < 0 || step >= kSteps || voice < 0 || voice >= kVoices) return;
    cells[step][voice][kStrength] = Contrast(value);
    cells[step][voice][kCount] = count;
}

double RhythmTemplate::GetCell(int step, int voice, int element) const {
    if (step < 0 || step >= kSteps || voice < 0 || voice >= kVoices || element < 0 ||
        element >= kElements)
        return 0;
    return cells[step][voice][element];
}

double RhythmTemplate::Contrast(double x) const {
    // Stretches the value around 0.5 and clips it: with contrast 2, 0.7 becomes 0.9, while 0.8
    // would give 1.1 and becomes 1.
    double y = (x - 0.5) * contrast + 0.5;
    if (y < 0) y = 0;
    if (y > 1) y = 1;
    return y;
}

// Looks at strengths in all four voices, although the similarity tests compare just the first two.
// Counts without a strength leave the bar empty.
bool RhythmTemplate::IsEmpty() const {
    for (const auto& step : cells)
        for (const auto& voice : step)
            if (voice[kStrength] > 0) return false;
    return true;
}

int RhythmTemplate::BarSteps() const {
    // More than eight beats would run past the grid.
    if (beatsPerBar <= 0) return 0;
    // Testing the beats before multiplying also keeps a huge beat count from overflowing. Four
    // beats give 16 steps, eight or more give 32.
    return beatsPerBar >= kSteps / 4 ? kSteps : 4 * beatsPerBar;
}

// Shifts strengths by one step around the bar, direction 0 earlier and 1 later, for voice 0, voice
// 1 or, with selector 4, both. Spreads and counts stay put, as do cells beyond the bar's own
// steps. Another selector or direction changes nothing.
void RhythmTemplate::Rotate(int voiceSelector, int direction) {
    int first, last;
    if (voiceSelector == 0 || voiceSelector == 1) {
        first = last = voiceSelector;
    } else if (voiceSelector == 4) {
        first = 0;
        last = 1;
    } else {
        return;
    }
    if (direction != 0 && direction != 1) return;
    const int n = BarSteps();
    if (n < 1) return;
    for (int v = first; v <= last; ++v) {
        if (direction == 0) {
            // The first strength is kept aside because the loop overwrites it; it comes back in at
            // the bar's last step.
            double head = cells[0][v][kStrength];
            for (int i = 0; i + 1 < n; ++i)
                cells[i][v][kStrength] = cells[i + 1][v][kStrength];
            cells[n - 1][v][kStrength] = head;
        } else {
            double tail = cells[n - 1][v][kStrength];
            // Runs downwards so that each cell is read before it is overwritten.
            for (int i = n - 1; i > 0; --i)
                cells[i][v][kStrength] = cells[i - 1][v][kStrength];
            cells[0][v][kStrength] = tail;
        }
    }
}

double RhythmTemplate::MismatchPast(const RhythmTemplate& other, double limit) const {
    // Every comparison covers the whole grid; a longer bar would not fit it.
    const int steps = kSteps;
    // With tolerance 0.5 the bounds are 0.75 and 0.25. Between the levels 0, 0.4 and 1 that
    // Quantize leaves, 0 against 1 costs a full point and either neighbouring pair half a point.
    // The tolerance is this template's, not the other's.
    const double full = (tolerance + 1) * 0.5;
    const double half = tolerance * 0.5;
    double sum = 0;
    for (int i = 0; i < steps; ++i) {
        for (int v = 0; v < 2; ++v) {
            double d = std::fabs(cells[i][v][kStrength] - other.cells[i][v][kStrength]);
            if (d > full)
                sum += 1;
            else if (d > half)
                sum += 0.5;
        }
        // The sum never falls: once past the limit, the rest of the grid
        // changes nothing a caller asks.
        if (sum > limit) break;
    }
    return sum;
}

double RhythmTemplate::Mismatch(const RhythmTemplate& other) const {
    return MismatchPast(other, std::numeric_limits<double>::infinity());
}

// The bound is inclusive. At threshold 0 two bars therefore still match as long as no cell differs
// by more than half the tolerance, 0.25 by default.
bool RhythmTemplate::IsSimilar(const RhythmTemplate& other) const {
    // The pattern search compares each bar with every pattern so far, nearly
    // all of them different: most comparisons end within a few steps.
    return MismatchPast(other, rhythmSimilarityThreshold) <= rhythmSimilarityThreshold;
}

double RhythmTemplate::VoiceMean(int voice, int element) const {
    if (voice < 0 || voice >= kVoices || element < 0 || element >= kElements) return 0;
    double sum = 0;
    for (int i = 0; i < kSteps; ++i)
        sum += cells[i][voice][element];
    // Divides by the weight, not by the number of steps: strengths summing to 16 at weight 8 give
    // 2.
    return ratioOrZero(sum, weight);
}

void RhythmTemplate::Distance(const RhythmTemplate& other) {
    const double w = weight;
    const double w2 = other.weight;
    // Is 1 for equal weights and grows as they part: weights 1 and 3 give (1/3 + 3) / 2, about
    // 1.67. A heavy template thus accepts a light one less readily, unless their cells are equal.
    const double factor = (ratioOrZero(w, w2) + ratioOrZero(w2, w)) * 0.5;
    for (int v = 0; v < 2; ++v) {
        double sum = 0;
        for (int i = 0; i < kSteps; ++i)
            sum += std::fabs(other.cells[i][v][kStrength] - cells[i][v][kStrength]);
        distance[v] = sum * factor;
    }
}

// Judges what the last Distance call left behind, so that call has to come first. Both voices must
// lie within their limits, and an unknown index fails.
bool RhythmTemplate::WithinLimits(int index) const {
    if (index != 0 && index != 1) return false;
    const int upper = index == 0 ? kLooseUpper : kTightUpper;
    const int lower = index == 0 ? kLooseLower : kTightLower;
    for (int v = 0; v < 2; ++v) {
        if (!(limits[v][lower] <= distance[v] && distance[v] <= limits[v][upper])) return false;
    }
    return true;
}

bool RhythmTemplate::Matches(const RhythmTemplate& other, int index) {
    Distance(other);
    return WithinLimits(index);
}

// Folds the other template in as a weighted mean. Strength 0.8 at weight 3 merged with 0.4 at
// weight 1 gives 0.7 at weight 4.
void RhythmTemplate::Merge(const RhythmTemplate& other) {
    const double w = weight;
    const double w2 = other.weight;
    const double sum = w + w2;
    for (int i = 0; i < kSteps; ++i) {
        for (int v = 0; v < kVoices; ++v) {
            double* c = cells[i][v];
            const double* o = other.cells[i][v];
            // The spread needs the mean from before this merge, so it is updated ahead of the
            // strength; the count below follows the same order.
            c[kStrengthSpread] += std::fabs(c[kStrength] - o[kStrength]) * w2;
            c[kStrength] = ratioOrZero(w * c[kStrength] + w2 * o[kStrength], sum);
            c[kCountSpread] += std::fabs(c[kCount] - o[kCount]) * w2;
            c[kCount] = ratioOrZero(w * c[kCount] + w2 * o[kCount], sum);
        }
    }
    weight = sum;
    // AddMerged may merge one bar into several templates and clears its active flag after the
    // first, so its hits are credited once.
    if (other.active) hits += other.hits;
    // Once the list is full, further bars still change the means and the weight but are no longer
    // listed.
    if (mergedCount <= kMaxMergedBars - 1 && mergedCount >= 0)
        mergedBars[mergedCount++] = other.bar;
}

// Plain sums of all four elements, without the averaging of Merge; VoiceMean divides by the weight
// afterwards.
void RhythmTemplate::Accumulate(const RhythmTemplate& other) {
    for (int i = 0; i < kSteps; ++i)
        for (int v = 0; v < kVoices; ++v)
            for (int e = 0; e < kElements; ++e)
                cells[i][v][e] += other.cells[i][v][e];
    weight += other.weight;
    hits += other.hits;
}

void RhythmTemplate::Normalize(bool zeroBelowFloor) {
    for (int v = 0; v < kVoices; ++v) {
        double max = 0;
        for (int i = 0; i < kSteps; ++i) {
            double& s = cells[i][v][kStrength];
            // The floor applies to the unscaled strength. With floor 0.2, the strengths 0.15, 0.25
            // and 0.5 become 0, 0.5 and 1.
            if (zeroBelowFloor && s < floor) s = 0;
            if (s > max) max = s;
        }
        if (max == 0) {
            // Nothing to scale: the voice stays silent.
            voiceScale[v] = 1.0;
            continue;
        }
        voiceScale[v] = 1.0 / max;
        for (int i = 0; i < kSteps; ++i)
            cells[i][v][kStrength] *= voiceScale[v];
    }
}

// Leaves three levels, by default 0, 0.4 and 1. The middle one lies between floor and tolerance
// there, so a second pass changes nothing.
void RhythmTemplate::Quantize() {
    for (auto& step : cells) {
        for (auto& voice : step) {
            double& s = voice[kStrength];
            if (s > tolerance)
                s = 1.0;
            else if (s > floor)
                s = tolerance * 0.8;
            else
                s = 0;
        }
    }
}

// Puts the flags back as well, so a caller chooses its mode after this call and before the first
// AddBar.
void RhythmTemplateSet::Reset() {
    bars.clear();
    merged.clear();
    frequent.clear();
    groups.clear();
    patterns.clear();
    barsAdded = 0;
    total.Clear();
    keepBars = false;
    findPatterns = false;
    mergeOnline = false;
    mergeLater = true;
    groupLater = false;
    mergedCurrent = false;
    groupsCurrent = false;
}

void RhythmTemplateSet::AddBar(const RhythmTemplate& t) {
    if (keepBars || mergeLater || groupLater) bars.push_back(t);
    // With groupLater the groups come from the stored bars in Groups, so counting them here as
    // well would be double work.
    if (findPatterns && !groupLater) {
        AddPattern(t);
        groupsCurrent = false;
    }
    if (mergeOnline && !mergeLater) {
        AddMerged(t);
        mergedCurrent = false;
    }
    // Silent bars count too; Score derives its minimum group weight from this number.
    ++barsAdded;
}

void RhythmTemplateSet::AddPattern(const RhythmTemplate& t) {
    // At threshold 0 exact patterns and groups are the same thing, so the bar goes straight to the
    // groups and Score skips its regrouping.
    if (rhythmSimilarityThreshold == 0) {
        AddToGroups(t);
        return;
    }
    ThresholdOverride exact(0);
    if (t.IsEmpty()) return;
    for (RhythmTemplate& p : patterns) {
        if (p.IsSimilar(t)) {
            p.weight += 1;
            return;
        }
    }
    patterns.push_back(t);
}

void RhythmTemplateSet::AddToGroups(const RhythmTemplate& t) {
    if (t.IsEmpty()) return;
    for (RhythmTemplate& g : groups) {
        if (g.IsSimilar(t)) {
            // Patterns bring their whole weight along, cut to an integer: 2.7 adds 2. The first
            // similar group takes it, so the order of arrival shapes the groups.
            g.weight += std::trunc(t.weight);
            return;
        }
    }
    groups.push_back(t);
}

void RhythmTemplateSet::RebuildGroups() {
    groups.clear();
    for (const RhythmTemplate& t : bars)
        AddToGroups(t);
}

void RhythmTemplateSet::SortAndRegroup() {
    // The heaviest patterns come first and so become the representatives of their groups; equal
    // weights keep their order of arrival. The results join what groups already holds.
    std::stable_sort(patterns.begin(), patterns.end(),
                     [](const RhythmTemplate& a, const RhythmTemplate& b) { return a > b; });
    for (const RhythmTemplate& p : patterns)
        AddToGroups(p);
}

double RhythmTemplateSet::Score() {
    if (rhythmSimilarityThreshold > 0) SortAndRegroup();
    // A threshold of exactly 0.5 takes the finer of the two minimums.
    const int minWeight = rhythmSimilarityThreshold > 0.5 ? barsAdded / 18 : barsAdded / 36;
    double w = 0, b = 0, s1 = 0;
    for (const RhythmTemplate& g : groups) {
        w += g.weight;
        // With 40 bars and a threshold above 0.5 the minimum is 40 / 18 = 2, so a one-off group
        // counts in w but not in b.
        if (g.weight >= minWeight) b += g.weight;
        s1 += g.weight * g.weight;
    }
    double s2 = 0;
    for (const RhythmTemplate& g : groups) {
        // For groups of 12 and 4 the shares are 75 and 25 percent, so s2 is 6250 and s1 is 160; f
        // becomes 128 + 1250 = 1378.
        double share = ratioOrZero(g.weight, w) * 100;
        s2 += share * share;
    }
    const double f = 0.8 * s1 + 0.2 * s2;
    double e = 1, d = 1;
    // Stored bars include silent ones, which no group holds, so silence lowers both factors.
    // Without stored bars they stay 1.
    if (!bars.empty()) {
        const double n = static_cast<double>(bars.size());
        e = w / n;
        d = b / n;
    }
    return d * e * f;
}

double RhythmTemplateSet::ExactScore() {
    ThresholdOverride exact(0);
    SortAndRegroup();
    // This local sum hides the member template of the same name.
    double total = 0, sum = 0;
    for (const RhythmTemplate& g : groups) {
        total += g.weight;
        sum += g.weight * g.weight;
    }
    if (bars.empty()) return sum;
    return total / static_cast<double>(bars.size()) * sum;
}

const std::vector<RhythmTemplate>& RhythmTemplateSet::Groups() {
    if (groupLater && !groupsCurrent) {
        RebuildGroups();
        groupsCurrent = true;
    }
    return groups;
}

void RhythmTemplateSet::PrepareMerged() {
    if (mergeLater && !mergedCurrent) RebuildMerged();
    // Consolidate must run once per build: it appends to frequent without clearing it. Templates
    // merged online arrive here directly.
    if (!mergedCurrent) {
        Consolidate();
        mergedCurrent = true;
    }
}

const std::vector<RhythmTemplate>& RhythmTemplateSet::Merged() {
    PrepareMerged();
    return merged;
}

const std::vector<RhythmTemplate>& RhythmTemplateSet::Frequent() {
    PrepareMerged();
    return frequent;
}

void RhythmTemplateSet::Prepare() {
    Groups();
    PrepareMerged();
}

// Takes a copy because the active flag serves as a marker for having found a match.
void RhythmTemplateSet::AddMerged(RhythmTemplate t) {
    if (t.IsEmpty()) return;
    total.Accumulate(t);
    total.barLength = t.barLength;
    for (RhythmTemplate& m : merged) {
        // A bar right after a template's first bar is not merged into it. Merge leaves bar
        // unchanged, so that first bar stays the reference.
        if (m.Matches(t, 0) && t.bar - m.bar != 1) {
            m.Merge(t);
            t.active = false;
        }
    }
    if (merged.empty() || t.active) merged.push_back(t);
}

void RhythmTemplateSet::RebuildMerged() {
    if (bars.empty()) return;
    merged.clear();
    frequent.clear();
    total.Clear();
    for (const RhythmTemplate& t : bars)
        AddMerged(t);
}

void RhythmTemplateSet::Consolidate() {
    // Brings the cells to a few common levels first; the tight limits below then accept
    // practically equal patterns, whose distance is 0 whatever their weights.
    for (RhythmTemplate& m : merged) {
        m.Normalize(true);
        m.Quantize();
        m.active = true;
        m.keep = false;
    }
    for (size_t i = 0; i < merged.size(); ++i) {
        RhythmTemplate& p = merged[i];
        if (!p.active) continue;
        for (size_t j = 0; j < merged.size(); ++j) {
            RhythmTemplate& q = merged[j];
            if (j == i || q.bar == p.bar || !q.active) continue;
            if (p.Matches(q, 1)) {
                p.Merge(q);
                q.active = false;
            }
        }
        p.active = false;
        p.keep = true;
    }
    merged.erase(std::remove_if(merged.begin(), merged.end(),
                                [](const RhythmTemplate& m) { return !m.keep; }),
                 merged.end());
    double hitSum = 0;
    for (RhythmTemplate& m : merged) {
        m.Quantize();
        hitSum += m.hits;
    }
    // The bound is the mean and must be exceeded: hits of 6, 2 and 1 give 3, and one template is
    // frequent. When all have equal hits, none is.
    frequencyThreshold = merged.empty() ? 0 : hitSum / static_cast<double>(merged.size());
    for (const RhythmTemplate& m : merged)
        if (m.hits > frequencyThreshold) frequent.push_back(m);
}

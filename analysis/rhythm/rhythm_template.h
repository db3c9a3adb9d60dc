#pragma once

#include <vector>

// Largest mismatch at which two rhythm templates count as similar. Shared by
// every set; the beat tracker sets it before it tracks, and some operations
// set it to 0 for their duration.
extern double rhythmSimilarityThreshold;

// One bar of rhythm on a grid of sixteenth-note steps and drum voices.
// A plain record, copied by value.
class RhythmTemplate {
public:
    static constexpr int kSteps = 32;
    static constexpr int kVoices = 4;
    static constexpr int kElements = 4;
    static constexpr int kMaxMergedBars = 128;

    // Cell elements.
    enum { kStrength = 0, kStrengthSpread = 1, kCount = 2, kCountSpread = 3 };
    // Limit columns.
    enum { kLooseUpper = 0, kTightUpper = 1, kLooseLower = 2, kTightLower = 3 };

    bool keep = false;
    bool active = true;
    int bar = 0;
    int mergedBars[kMaxMergedBars] = {};
    int mergedCount = 0;
    double barStart = 0;
    double barLength = 0;
    int beatsPerBar = 4;
    double weight = 1.0;
    double hits = 1.0;
    double floor = 0.2;
    double tolerance = 0.5;
    double contrast = 1.0;
    double voiceScale[kVoices] = {};
    double cells[kSteps][kVoices][kElements] = {};
    double distance[2] = {};
    double limits[kVoices][4] = {};

    RhythmTemplate();

    void Clear();
    void SetBar(int index);
    int Bar() const { return bar; }
    void SetCell(int step, int voice, double value, double count);
    double GetCell(int step, int voice, int element) const;
    double Contrast(double x) const;
    bool IsEmpty() const;
    void Rotate(int voiceSelector, int direction);
    double Mismatch(const RhythmTemplate& other) const;
    bool IsSimilar(const RhythmTemplate& other) const;
    double VoiceMean(int voice, int element) const;
    void Distance(const RhythmTemplate& other);
    bool WithinLimits(int index) const;
    bool Matches(const RhythmTemplate& other, int index);
    void Merge(const RhythmTemplate& other);
    void Accumulate(const RhythmTemplate& other);
    void Normalize(bool zeroBelowFloor);
    void Quantize();

    bool operator>(const RhythmTemplate& other) const { return weight > other.weight; }

private:
    // Mismatch(other), except that the sum may stop as soon as it is past
    // `limit`: then it is some value above the limit.
    double MismatchPast(const RhythmTemplate& other, double limit) const;
    // Steps a bar occupies on the grid, never more than the grid holds.
    int BarSteps() const;
};

// Groups the bars of one trial (or of the song) and scores how repetitive
// they are.
class RhythmTemplateSet {
public:
    std::vector<RhythmTemplate> bars;
    std::vector<RhythmTemplate> merged;
    std::vector<RhythmTemplate> frequent;
    std::vector<RhythmTemplate> groups;
    std::vector<RhythmTemplate> patterns;
    int barsAdded = 0;
    RhythmTemplate total;
    bool keepBars = false;
    bool findPatterns = false;
    bool mergeOnline = false;
    bool mergeLater = true;
    bool groupLater = false;
    bool mergedCurrent = false;
    bool groupsCurrent = false;
    double frequencyThreshold = 0;

    RhythmTemplateSet() = default;

    void Reset();
    void AddBar(const RhythmTemplate& t);
    double Score();
    double ExactScore();
    const std::vector<RhythmTemplate>& Groups();
    const std::vector<RhythmTemplate>& Merged();
    const std::vector<RhythmTemplate>& Frequent();
    void Prepare();

    void AddPattern(const RhythmTemplate& t);
    void AddToGroups(const RhythmTemplate& t);
    void RebuildGroups();
    void SortAndRegroup();
    void AddMerged(RhythmTemplate t);
    void RebuildMerged();
    void Consolidate();

private:
    void PrepareMerged();
};

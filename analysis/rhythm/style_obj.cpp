/*
 * Names the drum style of a song by comparing its bar templates with a fixed table. Init builds
 * the styles and bass patterns from the tables once and must precede DetermineFromRhythm, which
 * throws otherwise. That method tries each template against each style at every rotation, tallies
 * the close fits by number of mismatches and leaves the best and second style in the object's
 * fields. The bass members at the end read match counts and drop a kept signal.
 */
#include "analysis/rhythm/style_obj.h"

#include <algorithm>
#include <initializer_list>

#include "analysis/signal/kivex_error.h"
#include "analysis/signal/signal_obj.h"

// Constructing it builds no table; that waits for Init.
StyleObj styleObj;

namespace {

// Steps in sounds must be hit, steps in either may or may not be, and steps in neither list must
// be silent. setCells stores these as 1, 2 and 0.
struct VoiceRow {
    std::initializer_list<int> sounds;
    std::initializer_list<int> either;
};

// low describes voice 0 of a template and high voice 1.
struct StyleRow {
    const char* group;
    const char* name;
    const char* alias;
    VoiceRow low;
    VoiceRow high;
};

// In table order: kind = position + 1.
const StyleRow kStyles[] = {
    {"General",
     "FourFloor",
     "NoAlias",
     {{0, 4, 8, 12}, {}},
     {{}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}}},
    {"General", "TwoTwo", "NoAlias", {{0, 8}, {}}, {{4, 12}, {}}},
    {"Rock", "Standard1", "NoAlias", {{0, 6, 8}, {14}}, {{4, 12}, {}}},
    {"Rock", "Standard2", "NoAlias", {{0, 8, 10}, {14}}, {{4, 12}, {}}},
    {"Rock", "Metal1", "NoAlias", {{0, 6, 10, 14}, {11}}, {{4, 12}, {}}},
    {"Rock", "Metal2", "NoAlias", {{0, 6, 8, 10, 14}, {}}, {{4, 12}, {}}},
    {"Rock", "Funk1", "NoAlias", {{0, 7, 8, 10}, {14}}, {{4, 12}, {}}},
    {"Rock", "Stadium1", "Fusion2b", {{0, 3, 6}, {14}}, {{4, 12}, {}}},
    {"Rock", "Stadium2", "NoAlias", {{0, 3, 6, 9, 10, 14}, {}}, {{4, 12}, {}}},
    {"Rock", "Stadium2b", "NoAlias", {{0, 3, 6, 9, 10, 15}, {}}, {{4, 12}, {}}},
    {"Rock", "PowerPop", "NoAlias", {{0, 2, 7, 9, 10, 14}, {}}, {{4, 12}, {}}},
    {"Rock", "PowerPop2", "NoAlias", {{0, 7, 9, 10}, {14}}, {{4, 12}, {}}},
    {"Rock", "Motown", "NoAlias", {{0, 2, 7, 9, 11}, {}}, {{4, 12}, {}}},
    {"Rock", "Heavy", "NoAlias", {{0, 2, 6, 8, 10, 14}, {}}, {{4, 12}, {}}},
    {"Rock", "60sPop", "NoAlias", {{0, 8}, {}}, {{4, 12, 14}, {}}},
    {"Rock", "Twist", "NoAlias", {{0}, {}}, {{4, 6, 12}, {}}},
    {"Rock", "Shuffle", "Funk1C", {{0, 7, 8}, {15}}, {{4, 12}, {}}},
    {"Rock", "Blues", "NoAlias", {{0, 3, 4, 7, 8, 11, 12, 15}, {}}, {{4, 12}, {}}},
    {"Rock", "FunkSwing", "NoAlias", {{0, 3, 8, 11, 13, 15}, {}}, {{4, 12}, {}}},
    {"Rock", "Fusion1", "NoAlias", {{0, 7, 9, 15}, {}}, {{4, 12}, {}}},
    {"Rock", "Fusion2", "NoAlias", {{0, 3, 6, 10}, {}}, {{4, 12}, {}}},
    {"Rock", "PowerShuffle", "NoAlias", {{0, 3, 8, 11}, {}}, {{4, 12}, {}}},
    {"Country", "Train", "NoAlias", {{0, 3, 4, 8, 11, 12}, {}}, {{6, 14}, {}}},
    {"Country", "Shuffle", "NoAlias", {{0, 7, 11}, {}}, {{4, 12}, {}}},
    {"Dance", "70s", "NoAlias", {{0, 4, 8, 12}, {}}, {{4, 9, 12}, {}}},
    {"Jazz", "Ballad", "NoAlias", {{0, 6}, {}}, {{4, 12}, {14}}},
    {"Jazz", "Syncopate", "NoAlias", {{0, 7}, {}}, {{4, 13}, {}}},
    {"Jazz", "OldSwing", "NoAlias", {{0, 15}, {}}, {{4, 12}, {}}},
    {"Latin", "Bossa", "NoAlias", {{0, 6, 8, 14}, {}}, {{4, 10}, {}}},
    {"RB", "Houserap", "NoAlias", {{0, 6, 10, 13}, {}}, {{4, 9, 12}, {7}}},
    {"RB", "Shuffle", "NoAlias", {{0, 7, 15}, {}}, {{8, 11}, {}}},
};

struct BassRow {
    const char* name;
    std::initializer_list<BassStepT> steps;
};

// In table order: id = position + 1; every pattern is of the group "Country".
const BassRow kBassPatterns[] = {
    {"Standard", {{-5, 2}, {+5, 2}, {+2, 2}, {+2, 1}, {+1, 1}}},
    {"Standard2", {{-5, 2}, {+5, 2}, {-1, 2}, {-2, 1}, {-2, 1}}},
    {"Standard3", {{-5, 2}, {+5, 2}, {-5, 1}, {+2, 1}, {+2, 1}, {+1, 1}}},
    {"CountryRock", {{-5, 2}, {-7, 2}, {+2, 1}, {+2, 1}, {+3, 1}, {+3, 1}}},
    {"I-IV-V-a", {{+5, 8}, {-5, 4}, {+5, 4}, {-5, 4}, {+7, 4}, {-7, 4}}},
    {"I-IV-V-b", {{+4, 3}, {+1, 1}, {+2, 4}, {-7, 4}}},
    {"IV-V-a", {{-5, 2}, {+5, 2}, {-5, 2}, {+7, 2}, {-5, 2}, {+5, 2}, {-5, 2}, {-2, 2}}},
};

// Derived from the table, so a new row is picked up by itself. The count must stay within kSlots,
// because BuildStyles sizes its list by that.
constexpr int kStyleCount = sizeof(kStyles) / sizeof(kStyles[0]);
constexpr int kBassCount = sizeof(kBassPatterns) / sizeof(kBassPatterns[0]);
// One level for each mismatch total from 0 to 4; DetermineFromRhythm rejects tolerances that add
// up to more than 4.
constexpr int kScoreLevels = 5;

// Steps index the cells unchecked, so table rows must stay on the grid. A step in both lists ends
// up as either, which is written last.
void setCells(StylePattern& style, int voice, const VoiceRow& row) {
    for (int step : row.sounds)
        style.cells[step][voice] = 1;
    for (int step : row.either)
        style.cells[step][voice] = 2;
}

// Steps a template compares: four per beat, never beyond the grid.
int templateSteps(const RhythmTemplate& bar) {
    // Without beats nothing is compared, and such a template fits no style.
    if (bar.beatsPerBar <= 0) return 0;
    return std::min(4 * bar.beatsPerBar, StylePattern::kSteps);
}

} // namespace

int StylePattern::Tolerance(int voice) const {
    if (voice == 0) return tolerance0;
    if (voice == 1) return tolerance1;
    return 0;
}

// A voice other than 0 or 1 is ignored. The two tolerances together may not pass 4, or the next
// detection with a template throws.
void StylePattern::SetTolerance(int voice, int mismatches) {
    if (voice == 0) tolerance0 = mismatches;
    if (voice == 1) tolerance1 = mismatches;
}

StyleObj::StyleObj() {
    // noDetection is declared after these fields: copy it in the body.
    bestGroup = bestName = secondGroup = secondName = noDetection;
}

StyleObj::~StyleObj() = default;

void StyleObj::Init() {
    if (initialized) return;
    BuildStyles();
    BuildBassPatterns();
    // Set last, so that an exception during the building leaves the object uninitialised and a
    // later call starts over.
    initialized = true;
}

void StyleObj::BuildStyles() {
    count = kSlots;
    patterns.clear();
    patterns.resize(kSlots);
    for (int i = 0; i < kStyleCount; ++i) {
        const StyleRow& row = kStyles[i];
        // The kind starts at 1 because 0 stands for no detection in the results.
        auto style = std::make_unique<StylePattern>(i + 1);
        style->group = row.group;
        style->name = row.name;
        style->alias = row.alias;
        setCells(*style, 0, row.low);
        setCells(*style, 1, row.high);
        patterns[i] = std::move(style);
    }
    // Lowered from the slot count to the rows filled, so that the loops over count never reach an
    // empty slot.
    count = kStyleCount;
}

void StyleObj::BuildBassPatterns() {
    bassCount = kBassCount;
    bassPatterns.assign(kBassCount, BassPatternT());
    // One match count per pattern, starting at 0; HasBassMatch reads them by the same index.
    bassMatches.assign(kBassCount, 0);
    for (int j = 0; j < kBassCount; ++j) {
        BassPatternT& pattern = bassPatterns[j];
        pattern.id = j + 1;
        pattern.group = "Country";
        pattern.name = kBassPatterns[j].name;
        // stepCount is both the write position and the final length. The longest row has eight
        // steps, which the pattern's array must hold.
        for (const BassStepT& step : kBassPatterns[j].steps)
            pattern.steps[pattern.stepCount++] = step;
    }
}

// Counts wrong cells per voice, without regard to how strong a hit is. A bar with low hits at 0, 4
// and 8 against a style that wants 0, 4, 8 and 12 gives m0 = 1. A three-beat bar is compared over
// its 12 steps alone.
void StyleObj::Mismatches(const StylePattern& style, const RhythmTemplate& bar, int& m0, int& m1) {
    m0 = m1 = 0;
    const int steps = templateSteps(bar);
    for (int s = 0; s < steps; ++s) {
        for (int voice = 0; voice < 2; ++voice) {
            const double v = bar.GetCell(s, voice, RhythmTemplate::kStrength);
            const int cell = style.cells[s][voice];
            // A negative strength never mismatches, and neither does "either".
            const bool miss = (v > 0 && cell == 0) || (v == 0 && cell == 1);
            if (miss) ++(voice == 0 ? m0 : m1);
        }
    }
}

void StyleObj::DetermineFromRhythm(const std::vector<RhythmTemplate>& templates) {
    if (!initialized) throw KivexError("Programming error: call StyleObj:Init() first", -1);

    // A table of styles by mismatch totals: each entry counts the templates whose best fit to that
    // style had that many mismatches.
    std::vector<int> score(static_cast<size_t>(count) * kScoreLevels, 0);
    for (const RhythmTemplate& original : templates) {
        const int steps = templateSteps(original);
        // Rotated on a copy: after `steps` rotations it would be as it was.
        RhythmTemplate bar = original;
        for (int i = 0; i < count; ++i) {
            const StylePattern& style = *patterns[i];
            int best = 128;
            int best0 = 0, best1 = 0;
            bool found = false;
            auto consider = [&]() {
                int m0, m1;
                Mismatches(style, bar, m0, m1);
                // The first of equal totals is kept, which also settles how the mismatches split
                // between the voices for the tolerance test below.
                if (m0 + m1 < best) {
                    best = m0 + m1;
                    best0 = m0;
                    best1 = m1;
                    found = true;
                }
            };
            // Tries every starting step, since a template need not begin where the style does, and
            // at each one also voice 1 a step earlier and later. A 16-step bar gives 48
            // comparisons per style.
            for (int r = 0; r < steps; ++r) {
                consider();
                bar.Rotate(1, 0); // voice 1 one step earlier
                consider();
                // Two turns are needed: the first undoes the shift just tried, the second goes one
                // step beyond.
                bar.Rotate(1, 1);
                bar.Rotate(1, 1); // voice 1 one step later than at first
                consider();
                // Voice 1 has to be back in line before both voices move on, or the offset would
                // build up from round to round.
                bar.Rotate(1, 0); // voice 1 back
                bar.Rotate(4, 1); // both voices one step later
            }
            // Keeps the sum of two accepted mismatch counts within the five score levels.
            if (style.Tolerance(0) + style.Tolerance(1) > 4)
                throw KivexError("Programming error: StyleObj::DetermineFromRhythm", -1);
            // Each voice has its own limit; a perfect voice 0 does not make up for too many misses
            // in voice 1.
            if (found && best0 <= style.tolerance0 && best1 <= style.tolerance1 &&
                best < kScoreLevels)
                ++score[static_cast<size_t>(i) * kScoreLevels + best];
        }
    }

    int bestIndex = -1, secondIndex = -1;
    double bestSum = 0, secondSum = 0;
    for (int i = 0; i < count; ++i) {
        // A fit with r mismatches is worth 1 / (r + 1): three exact fits and two with one mismatch
        // give 3 + 1 = 4.
        double sum = 0;
        for (int r = 0; r < kScoreLevels; ++r)
            sum += static_cast<double>(score[static_cast<size_t>(i) * kScoreLevels + r]) / (r + 1);
        // A style needs a sum above 0 to be chosen. On a tie the earlier table row stays best and
        // the later one can still become second.
        if (sum > bestSum) {
            secondIndex = bestIndex;
            secondSum = bestSum;
            bestIndex = i;
            bestSum = sum;
        } else if (sum > secondSum) {
            secondIndex = i;
            secondSum = sum;
        }
    }

    // Overwrites the outcome of an earlier detection, which would otherwise remain in the fields.
    if (secondIndex < 0) {
        secondGroup = secondName = noDetection;
        secondKind = 0;
        secondScore = 0;
    }
    if (bestIndex < 0) {
        bestGroup = bestName = noDetection;
        bestKind = 0;
        bestScore = 0;
        return;
    }
    // A best style implies at least one template.
    const double T = static_cast<double>(templates.size());
    const StylePattern& best = *patterns[bestIndex];
    bestGroup = best.group;
    bestName = best.name;
    bestKind = best.kind;
    // The mean per template, at most 1: a sum of 4 over five templates gives 0.8, and 1 means that
    // every template fitted exactly.
    bestScore = bestSum / T;
    if (secondIndex >= 0) {
        const StylePattern& second = *patterns[secondIndex];
        secondGroup = second.group;
        secondName = second.name;
        secondKind = second.kind;
        secondScore = secondSum / T;
    }
}

// An index outside the table, or a call while there are no bass patterns, gives false.
bool StyleObj::HasBassMatch(int index) const {
    if (bassCount <= 0 || index < 0 || index >= static_cast<int>(bassMatches.size())) return false;
    return bassMatches[index] > 0;
}

// The match counts are left alone, so HasBassMatch answers as before.
void StyleObj::ReleaseBassSignal() {
    bassSignal.reset();
    // The kept signal is gone: a detection of the same path must build it again.
    lastPath.clear();
}

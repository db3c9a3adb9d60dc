#include "analysis/signal/note_index.h"

#include <cmath>

#include "analysis/signal/numeric.h"

int NoteIndex(double frequencyHz) {
    // 12 / ln 2: semitones per natural-log unit.
    const double x = std::log(frequencyHz / 27.5) * 17.31234049067;
    return roundToInt32(x);
}

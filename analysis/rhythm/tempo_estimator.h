#pragma once

#include <vector>

// Records of the bar-regularity search of BeatTracker::TempoByBars. The
// estimators themselves are BeatTracker operations (analysis/beat_tracker.h).

// One bar found by the bar walk.
struct BarWindow {
    double time = 0;  // start of the bar window, ms
    double tempo = 0; // beats per bar x 60000 / measured bar length; -1 for a missed bar
};

// A run of bars: regular when its bars were one bar length apart.
struct BarRegion {
    int count = 0;
    std::vector<BarWindow> bars; // empty for an irregular run
    bool regular = false;
};

using BarRegionList = std::vector<BarRegion>;

#pragma once

#include <vector>

// Working records and the grouping steps of the Variety stage
// (SongObj::AnalyzeVariety), which looks for lasting level changes in 400
// logarithmic bands and groups the changes that happen together.

// A lasting level change in one band.
struct BandChange {
    double time = 0; // ms
    int band = 0;    // 0 ... 399
    double drop = 0; // dB
};

// How many changes lie within a second after a grid time.
struct GridEntry {
    double time = 0; // ms
    int count = 0;
};

struct ChangeSections {
    int sections = 0;
    int inCluster = 0;
    double sumDrops = 0;
};

// The grid over a change list ordered latest first, for a song of durMs.
std::vector<GridEntry> changeGrid(const std::vector<BandChange>& latestFirst, double durMs);

// The section boundaries found on the grid of a latest-first change list.
ChangeSections changeSections(const std::vector<BandChange>& latestFirst,
                              const std::vector<GridEntry>& grid);

// The two variety values from the changes in the order found: orders them
// latest first (stable) and groups them. `skippedBands` is the number of
// bands merged into their neighbours.
void varietyFromChanges(std::vector<BandChange> changes, double durMs, int skippedBands,
                        double& sectionChangeVariety, double& bandChangeVariety);

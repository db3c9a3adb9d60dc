#pragma once

#include <cstdint>

// The tables of the 35 analysis values: value position i holds feature
// analysisFeatureIds[i], stored as (feature + offset) x scale. They are part
// of the stored data format (caches, tags and the identification service hold
// values made with exactly these doubles), so readers of stored values share
// them with the analysis without linking it.

constexpr int kAnalysisValueCount = 35;

// Offsets and scales are written with every digit of their shortest
// round-trip form: a shorter decimal names a different double.
inline constexpr int32_t analysisFeatureIds[kAnalysisValueCount] = {
    17, 41, 20, 19, 0,  8,  25, 55, 50, 39, 43, 13, 10, 35, 9,  51, 40, 56,
    5,  54, 6,  7,  52, 16, 28, 30, 27, 38, 34, 42, 29, 37, 33, 45, 47,
};

inline constexpr double analysisOffsets[kAnalysisValueCount] = {
    -11913.0,
    -1643.0394999999999,
    -655.745,
    -2918.44,
    -110.55175,
    -41.80955,
    -49.9091,
    -528.095,
    -283.5,
    -54.91131,
    -145.051,
    37.645799999999994,
    -26.44475,
    -22.839850000000002,
    -17.5,
    -43.5,
    -9.7939361,
    -18.53566,
    -2.52493,
    -3.75151,
    -3.14045,
    -7.72275,
    -3.5,
    -0.4716449,
    -0.3408635,
    -0.4139287231184951,
    -0.3210585,
    -0.44466031486499996,
    -0.532917,
    -0.3947955,
    -0.1909794207741942,
    -0.137091,
    -0.0059133265,
    -0.487013,
    -0.1509435,
};

inline constexpr double analysisScales[kAnalysisValueCount] = {
    2.75052463695123,   25.769934499679717, 49.96911909355009,
    11.227573635229781, 382.5898108768437,  783.7204657787515,
    656.5335780448856,  62.0475482630966,   115.58024691358024,
    627.0153346744819,  225.89985591274797, 1196.7057448595745,
    1239.0739182635496, 1631.444909420876,  1872.4,
    753.264367816092,   3354.15965494913,   1223.5102762615782,
    12977.389472183388, 8734.349635213553,  10433.855020777279,
    4242.918649444822,  9362.000000000002,  71344.26246641211,
    96129.38903696055,  80712.17472436745,  102059.28203115633,
    73689.9581649155,   67734.98045490158,  82997.39991970526,
    198755.87357903857, 239016.4197503848,  5656335.2136860285,
    67281.57153915809,  217081.22575665728,
};

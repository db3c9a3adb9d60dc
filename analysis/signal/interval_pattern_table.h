#pragma once

// Semitone step patterns that the pitch-pattern profile looks for among the
// notes sounding together. Process-wide and constant.
struct IntervalPatternTable {
    static constexpr int kRows = 12;
    static constexpr int kLongestRow = 13;

    int rowCount;
    int longestRow;
    int length[kRows];
    int steps[kRows][kLongestRow];
};

extern const IntervalPatternTable intervalPatternTable;

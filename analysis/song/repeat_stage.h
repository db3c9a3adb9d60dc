#pragma once

// Thresholds of the Repeat stage (SongObj::AnalyzeRepeat), which searches a
// song's spectra for passages that repeat right after themselves.

// Similarity threshold of the frame search for the RMS level at the
// reference frame; a level that is not a number takes the top rule.
double repeatSimilarityThreshold(float rmsLevel);

// Similarity threshold of one block comparison for the block's mean RMS
// level.
double repeatBlockThreshold(double meanLevel);

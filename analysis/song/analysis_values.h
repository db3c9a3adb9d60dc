#pragma once

#include <cstdint>

#include "analysis/song/analysis_value_table.h"

class SongObj;

// The 35 analysis values of a song: features read from the stage results of
// a SongObj, each mapped onto 16 bits by the tables of analysis_value_table.h.

// The one conversion from a feature to its stored value: y = (x + offset) x
// scale in double, the addition first; y truncated toward zero to int32, a
// NaN or a y outside int32 giving -2147483648; then clamped to
// -32768..32767.
int16_t analysisValueFromFeature(double feature, double offset, double scale);

// Feature `id` of an analysed song (the ids of analysisFeatureIds). A
// feature whose stage did not complete, or an id outside the table, is an
// internal error: a "failed assertion" line on standard error, then abort.
double analysisFeature(const SongObj& song, int32_t id);

// Decodes at most 600000 ms of the file, prepares it at 22050 Hz, runs every
// stage and writes the 35 values into `values` (owned by the caller, who
// zeroes it first). False when no format accepts the path, decoding fails,
// the abort flag is set, or the analysis throws (caught here; logged when
// logExceptions is set).
bool computeAnalysis(const wchar_t* path, int16_t* values);

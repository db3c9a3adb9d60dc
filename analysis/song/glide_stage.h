#pragma once

#include <vector>

// Pieces of the Glides stage (SongObj::AnalyzeGlides): peak tracks whose
// pitch slides by more than two semitones, and chains of such glides in
// musical intervals.

struct GlideRecord {
    float time = 0; // ms, the track's first peak
    int note = 0;   // NoteIndex of the first peak's frequency
};

// A track is a glide when its first and last notes lie more than two
// semitones apart, shortestMs < length <= longestMs and lowHz < freq < highHz.
bool isGlide(int firstNote, int lastNote, float lengthMs, float freqHz, double lowHz, double highHz,
             double shortestMs, double longestMs);

// Chains among glides in the order found: each step lies less than 150 ms
// after the chain's first glide, in one of the intervals 3, 4, 7, 12, -5,
// -8, -9, -12 semitones from the glide before.
int countGlideChains(const std::vector<GlideRecord>& glides);

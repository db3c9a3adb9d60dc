#pragma once

#include <array>

// Note histograms of the ConstantPitch stage (SongObj::AnalyzeConstantPitch):
// one packet per NoteIndex value 0 ... 127 over the heads of peak tracks.

struct PitchPacket {
    double total = 0;    // summed track length, ms
    int count = 0;       // tracks
    double weighted = 0; // amplitude x length in frames; a mean once normalised
};
using PitchHistogram = std::array<PitchPacket, 128>;

// Turns the weighted amplitudes of bins first ... last into length-weighted
// means (hop: the spectra's frame period in ms).
void normalizePitchHistogram(PitchHistogram& histogram, int first, int last, double hop);

// Pitch stability from the normalised first-pass histogram; 0 when no three
// neighbouring bins all hold tracks.
double pitchStabilityFrom(const PitchHistogram& histogram, int tracks, double durMs);

// Main-pitch weight from the normalised second-pass histogram; 0 without
// tracks.
double mainPitchWeightFrom(const PitchHistogram& histogram, int tracks, double durMs);

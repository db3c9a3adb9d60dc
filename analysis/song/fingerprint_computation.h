#pragma once

// A song's acoustic fingerprint: the first seven right singular vectors of
// its 40-band spectral matrix (7 x 40 doubles in -1..1) and four key notes,
// the semitones of its longest and strongest tonal tracks.

class FrameData;
class SignalObj;
class SongObj;

// Result codes of computePrint and computeFingerprint.
constexpr int kPrintComputed = 0;
constexpr int kPrintTooShort = 10;  // fewer than 40 band frames
constexpr int kPrintNoAudio = 1001; // no format for the path, or decoding failed

constexpr int kPrintRows = 7;
constexpr int kPrintBands = 40;
constexpr int kPrintValues = kPrintRows * kPrintBands;
constexpr int kKeyNoteCount = 4;

// Milliseconds of audio decoded for a fingerprint: 135000.
int fingerprintDecodeLimit();

// Decodes, prepares and fingerprints the file. On kPrintComputed *matrix
// (280 doubles, row-major) and *keys (4 ints) are new[] arrays owned by the
// caller; on any other result nothing is handed over. KivexError of the
// preparation and computation reaches the caller.
int computePrint(const wchar_t* path, double** matrix, int** keys);

// The computation proper on a song whose signal is already decoded. With a
// null matrix the 7 rows are written in text form to `path` instead (when
// `path` is given); a null keys skips the key notes. Arrays as computePrint.
int computeFingerprint(SongObj& song, const char* path, double** matrix, int** keys);

// The four key notes of a prepared signal into keys[0..3], best first; 0
// where no note scored.
void findKeyNotes(SignalObj& signal, int* keys);

// Right singular vectors of successive blocks of `blockLength` frames (the
// last block's decomposition wins): out[i x c + j] = V[j][i], c the values
// per frame; `out` holds c x c doubles. Without a whole block the output is
// all zeros. Throws KivexError when a block has fewer frames than values.
void ComputePCA(const FrameData& frames, int blockLength, int ignored, double* out);

// Compares two matrices in text form: 11 when threshold > their distance
// (100 x the summed row distances / 7), else 12. Throws KivexError
// "ERROR: <path>: could not load" for a file that cannot be opened or does
// not hold 7 x 40 numbers.
int compareFingerprintFiles(const char* pathA, const char* pathB, double threshold);

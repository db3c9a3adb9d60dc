/*
 * Reduces a song to a matrix of 7 spectral vectors and four key notes, and compares two matrices
 * stored as text. computePrint decodes a file and passes the song to computeFingerprint, which
 * prepares the signal, picks the stretch to analyse and sends its band frames through ComputePCA.
 * findKeyNotes then works on that same prepared stretch with a spectrum of its own. When the
 * caller takes no matrix, the rows go to a text file in the layout that compareFingerprintFiles
 * reads back.
 */
#include "analysis/song/fingerprint_computation.h"

#include <algorithm>
#include <cmath>
#include <cwchar>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "analysis/signal/fft_obj.h"
#include "analysis/signal/frame_tracker.h"
#include "analysis/signal/kivex_error.h"
#include "analysis/signal/note_index.h"
#include "analysis/signal/singular_value_decomposition.h"
#include "analysis/song/song_obj.h"
#include "audiofiles/file_format.h"

namespace {

constexpr int kPrintRate = 44100;
constexpr int kPrintFftSize = 8192;
constexpr double kPrintSilenceThreshold = 50.0;
constexpr int kNoteSlots = 128;

// Per-semitone sums of the key-note search.
struct PitchPacket {
    double lengthSum = 0; // ms
    int tracks = 0;
    double amplitudeSum = 0;
};

// A signal without a rate counts as 0 ms long, so findKeyNotes uses it whole.
double durationMs(const SignalObj& signal) {
    return signal.rate > 0 ? signal.frames * 1000.0 / signal.rate : 0.0;
}

// The stream's default precision keeps six significant digits, so values read back can differ
// slightly from those in memory.
void writeMatrixText(const char* path, const double* out40x40) {
    if (path == nullptr) return;
    std::ofstream file(path, std::ios::out | std::ios::trunc);
    if (!file) return;
    for (int r = 0; r < kPrintRows; ++r) {
        for (int j = 0; j < kPrintBands; ++j)
            file << out40x40[r * kPrintBands + j] << ' ';
        file << '\n';
    }
    file << '\n';
}

// Numbers are read by whitespace alone: line breaks carry no meaning, and text after the 280th
// number is ignored.
std::vector<double> readMatrixText(const char* path) {
    const std::string name = path != nullptr ? path : "";
    const std::string failure = "ERROR: " + name + ": could not load";
    std::ifstream file(name);
    if (!file) throw KivexError(failure);
    std::vector<double> values(kPrintValues);
    for (double& value : values) {
        if (!(file >> value)) throw KivexError(failure);
    }
    return values;
}

} // namespace

int fingerprintDecodeLimit() {
    return 135000;
}

int computePrint(const wchar_t* path, double** matrix, int** keys) {
    if (path == nullptr) return kPrintNoAudio;
    Tonvale::FileFormat* format =
        Tonvale::FileFormat::findFormat(path, static_cast<int>(std::wcslen(path)));
    if (format == nullptr) return kPrintNoAudio;
    SongObj song("");
    song.mixOnDecode = true;
    if (!format->decode(&song, path, fingerprintDecodeLimit())) return kPrintNoAudio;
    return computeFingerprint(song, nullptr, matrix, keys);
}

int computeFingerprint(SongObj& song, const char* path, double** matrix, int** keys) {
    song.analysisRate = kPrintRate;
    if (song.Channels() == 2) {
        song.StereoStats();
        song.PrepareStereo(song.analysisRate, kPrintSilenceThreshold);
    } else {
        song.Prepare(kPrintRate, kPrintSilenceThreshold);
    }

    SignalObj* signal = &song;
    // The song is at kPrintRate by now, so its frames give the length directly: 5733000 frames are
    // exactly 130000 ms and are still used whole. The decode limit of 135000 ms leaves room for
    // computePrint to reach the longer case.
    if (song.frames * 1000.0 / kPrintRate > 130000) signal = song.SubSignal(10000, 120000);

    FFTObj bands;
    bands.SetSignal(signal);
    bands.SetFFTSize(kPrintFftSize, 0);
    bands.windowType = 2;
    bands.ComputeBands(0.0, kPrintBands, true);
    // All frames form a single block below, and the decomposition needs at least as many frames as
    // the 40 bands; this return keeps a short song a result code instead of an exception.
    if (bands.frames < kPrintBands) return kPrintTooShort;

    // ComputePCA fills all 40 x 40 values, though only the first 7 rows, 280 values, are kept.
    std::vector<double> vectors(kPrintBands * kPrintBands);
    ComputePCA(bands, bands.frames, kPrintRows, vectors.data());

    // Both arrays are handed over together, once nothing can throw any more.
    std::unique_ptr<double[]> rows;
    if (matrix != nullptr) {
        rows.reset(new double[kPrintValues]);
        for (int i = 0; i < kPrintValues; ++i)
            rows[i] = vectors[i];
    } else {
        writeMatrixText(path, vectors.data());
    }
    std::unique_ptr<int[]> notes;
    if (keys != nullptr) {
        notes.reset(new int[kKeyNoteCount]());
        findKeyNotes(*signal, notes.get());
    }
    if (matrix != nullptr) *matrix = rows.release();
    if (keys != nullptr) *keys = notes.release();
    return kPrintComputed;
}

// Sums length and amplitude of the peak tracks per semitone, then keeps the four best scores by
// insertion. The limits differ on purpose of length: a signal of 40 s is used whole, one of 41 s
// only up to 30 s.
void findKeyNotes(SignalObj& signal, int* keys) {
    // The view's own length decides, not the duration it copied from its
    // parent.
    SignalObj* view = durationMs(signal) > 40000 ? signal.SubSignal(0, 30000) : &signal;

    FFTObj spectra;
    spectra.SetSignal(view);
    spectra.SetFFTSize(kPrintFftSize, 0);
    spectra.windowType = 2;
    spectra.ComputeAndTrackPeaks(0.8, 0.005f, 0.03f, 0.1f, 200);

    std::vector<PitchPacket> packets(kNoteSlots);
    if (spectra.tracker != nullptr) {
        for (const auto& frame : spectra.tracker->Frames()) {
            for (SpectralPeak* peak = frame->first; peak != nullptr; peak = peak->nextInFrame) {
                // Starting only at a peak without a predecessor counts each track once; a peak
                // without a successor is no track here.
                if (peak->prev != nullptr || peak->next == nullptr) continue;
                const float f = peak->meanFreq;
                // Written as a negation so that a NaN frequency is skipped too.
                if (!(f > 50 && f < 1500)) continue;
                const double length = PeakTrackLength(peak);
                const int n = NoteIndex(f);
                if (n < 0 || n >= kNoteSlots) continue;
                packets[n].lengthSum += length;
                packets[n].tracks += 1;
                packets[n].amplitudeSum += peak->meanAmp;
            }
        }
    }

    // Starting at 0 means that only a positive score takes a slot.
    double best[kKeyNoteCount] = {0, 0, 0, 0};
    int notes[kKeyNoteCount] = {0, 0, 0, 0};
    for (int n = 0; n < kNoteSlots; ++n) {
        if (packets[n].tracks == 0) continue;
        // Ten seconds of summed track length weigh as much as an amplitude sum of 1: 5000 ms with
        // amplitudes of 0.3 score 0.5 + 0.3 = 0.8.
        const double score = packets[n].lengthSum / 10000 + packets[n].amplitudeSum;
        // Strictly greater only: of equal scores the lower semitone stays first.
        for (int slot = 0; slot < kKeyNoteCount; ++slot) {
            if (!(score > best[slot])) continue;
            // Shifting runs from the end so that no entry is overwritten before it has moved: 0.4
            // arriving at 0.5, 0.3, 0, 0 gives 0.5, 0.4, 0.3, 0.
            for (int later = kKeyNoteCount - 1; later > slot; --later) {
                best[later] = best[later - 1];
                notes[later] = notes[later - 1];
            }
            best[slot] = score;
            notes[slot] = n;
            break;
        }
    }
    for (int slot = 0; slot < kKeyNoteCount; ++slot)
        keys[slot] = notes[slot];
}

void ComputePCA(const FrameData& frames, int blockLength, int /*ignored*/, double* out) {
    const int c = frames.valuesPerFrame;
    if (c <= 0 || out == nullptr) return;
    std::vector<double> result(static_cast<size_t>(c) * c, 0.0);
    const int total = frames.frames;
    if (blockLength > 0) {
        std::vector<float> block(static_cast<size_t>(blockLength) * c);
        // Frames after the last whole block are not read: 100 frames in blocks of 40 give starts 0
        // and 40, and the last 20 are left out.
        for (int start = 0; start <= total - blockLength; start += blockLength) {
            for (int r = 0; r < blockLength; ++r) {
                const float* row = frames.Frame(start + r);
                for (int j = 0; j < c; ++j)
                    block[static_cast<size_t>(r) * c + j] = row != nullptr ? row[j] : 0.0f;
            }
            const SingularValueDecomposition<float> svd(
                block.data(), blockLength, c, SingularValueDecomposition<float>::kPassesPerValue,
                false);
            // V is transposed on the way out, so each output row is one singular vector; this is
            // why the caller can take the first 7 rows as the first 7 vectors.
            for (int i = 0; i < c; ++i)
                for (int j = 0; j < c; ++j)
                    result[static_cast<size_t>(i) * c + j] = svd.v(j, i);
        }
    }
    // Copying only at the end leaves `out` untouched when a decomposition throws.
    std::copy(result.begin(), result.end(), out);
}

int compareFingerprintFiles(const char* pathA, const char* pathB, double threshold) {
    const std::vector<double> a = readMatrixText(pathA);
    const std::vector<double> b = readMatrixText(pathB);
    double sum = 0;
    for (int r = 0; r < kPrintRows; ++r) {
        double squares = 0;
        for (int j = 0; j < kPrintBands; ++j) {
            const double d = a[r * kPrintBands + j] - b[r * kPrintBands + j];
            squares += d * d;
        }
        sum += std::sqrt(squares);
    }
    // Row distances summing to 0.7 give a distance of 10; a threshold of 11 then returns 11, a
    // threshold of 9 returns 12.
    const double distance = 100 * sum / 7;
    return threshold > distance ? 11 : 12;
}

/*
 * Turns a sound file into 35 stored 16-bit values. computeAnalysis finds a decoder for the path,
 * decodes into a temporary SongObj, prepares it and runs its stages. It then walks the value
 * table: analysisFeature reads one raw measure from the finished song, and
 * analysisValueFromFeature shifts, scales and clamps it. Each stage sets a flag on the song, and a
 * measure may be read only after its flag is set; breaking that order ends the process instead of
 * storing a wrong number.
 */
#include "analysis/song/analysis_values.h"

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <exception>
#include <memory>

#include "analysis/rhythm/style_obj.h"
#include "analysis/signal/kivex_error.h"
#include "analysis/song/song_obj.h"
#include "audiofiles/file_format.h"
#include "foundation/log_file.h"
#include "foundation/number_conversion.h"

namespace {

constexpr int kAnalysisDecodeLimitMs = 600000;
constexpr double kAnalysisSilenceThreshold = 2.2;

// An internal error that real input never reaches: report it as a failed
// assertion of this file and stop at once.
[[noreturn]] void failAssertion(unsigned line, const char* text) {
    std::fprintf(stderr, "%s:%u: failed assertion `%s'\n", "analysis", line, text);
    // abort need not flush open streams, so the message is pushed out first.
    std::fflush(stderr);
    std::abort();
}

// Expects a variable named song where it is used. __LINE__ expands at the use, so the message
// names the line of the failing case.
#define REQUIRE_STAGE(flag)                                                                        \
    do {                                                                                           \
        if (!(song.flag)) failAssertion(__LINE__, "songObj->" #flag);                              \
    } while (0)

// A single-precision quotient of two envelope statistics; 0 for an envelope
// without a maximum.
double envelopeRatio(float value, float maximum) {
    if (maximum == 0.0f) return 0.0;
    // The division is rounded to float before it widens to double; dividing in double could shift
    // the scaled result across a whole number and change the stored value.
    const float quotient = value / maximum;
    return quotient;
}

void logAnalysisException(const wchar_t* text) {
    if (logExceptions) logMessage(0, text);
}

} // namespace

// With offset -17.5 and scale 1872.4, feature 18 gives 0.5 x 1872.4 = 936.2 and is stored as 936,
// while 36 gives 34639.4 and is held at 32767. Without the clamp the narrowing cast would not keep
// such a value at the end of the range.
int16_t analysisValueFromFeature(double feature, double offset, double scale) {
    const double y = (feature + offset) * scale;
    const int32_t t = toInt32(y);
    if (t < -32768) return -32768;
    if (t > 32767) return 32767;
    return static_cast<int16_t>(t);
}

double analysisFeature(const SongObj& song, int32_t id) {
    switch (id) {
    case 0:
        REQUIRE_STAGE(BeatDone);
        return song.beatTracker.tempo;
    case 5:
        REQUIRE_STAGE(BeatDone);
        return song.beatTracker.GetBeatStats().lowPerSecond;
    case 6:
        REQUIRE_STAGE(BeatDone);
        return song.beatTracker.GetBeatStats().highPerSecond;
    case 7:
        REQUIRE_STAGE(RMSTempoDone);
        return song.levelJumpSum;
    case 8:
        REQUIRE_STAGE(RMSTempoDone);
        return song.lowestBlockLevel;
    case 9:
        REQUIRE_STAGE(RMSTempoDone);
        return song.fadeOutCount;
    case 10:
        REQUIRE_STAGE(RMSDone);
        return song.envelope.onsetRate;
    case 13:
        REQUIRE_STAGE(BassDone);
        return song.bassLevel;
    case 16:
        REQUIRE_STAGE(SaturationDone);
        return song.broadbandDensity;
    case 17:
        // The one feature without a stage check. A song that is not stereo gives 0, which its
        // table offset and scale place near -32767, the bottom of the range.
        return song.stereo ? song.channelDifference : 0;
    case 19:
        REQUIRE_STAGE(VarietyDone);
        return song.sectionChangeVariety;
    case 20:
        REQUIRE_STAGE(VarietyDone);
        return song.bandChangeVariety;
    case 25:
        REQUIRE_STAGE(RepeatDone);
        return song.repeatedShare;
    case 27:
        REQUIRE_STAGE(BeatDone);
        return song.beatTracker.lowStrength;
    case 28:
        REQUIRE_STAGE(ChordsDone);
        return song.patternMean;
    case 29:
        REQUIRE_STAGE(RMSDone);
        return envelopeRatio(song.envelope.spread, song.envelope.maximum);
    case 30:
        REQUIRE_STAGE(RMSDone);
        return envelopeRatio(song.envelope.median, song.envelope.maximum);
    case 33:
        REQUIRE_STAGE(FFTStatDone);
        return song.spectra.meanLevel;
    case 34:
        REQUIRE_STAGE(FFTStatDone);
        return song.spectra.peak;
    case 35:
        REQUIRE_STAGE(FFTStatDone);
        return song.spectra.percentAboveMean;
    case 37:
        REQUIRE_STAGE(BeatDone);
        return song.beatTracker.highStrength;
    case 38:
        REQUIRE_STAGE(SaturationDone);
        return song.densePassageDensity * song.denseTimeShare;
    case 39:
        REQUIRE_STAGE(TrackingDone);
        return song.peaksPerSecond;
    case 40:
        REQUIRE_STAGE(TrackingDone);
        return song.longTracksPerSecond;
    case 41:
        REQUIRE_STAGE(TrackingDone);
        return song.meanTrackDuration;
    case 42:
        REQUIRE_STAGE(TrackingDone);
        return song.harmonicShare;
    case 43:
        REQUIRE_STAGE(TrackingDone);
        return song.meanFrequencySpan;
    case 45:
        REQUIRE_STAGE(StylesDone);
        // Read from styleObj, not from the song passed in, although the flag checked is the
        // song's; the same holds for id 47.
        return styleObj.bestScore;
    case 47:
        REQUIRE_STAGE(StylesDone);
        return styleObj.secondScore;
    case 50:
        REQUIRE_STAGE(GlidesDone);
        return song.shortGlides;
    case 51:
        REQUIRE_STAGE(GlidesDone);
        return song.longGlides;
    case 52:
        REQUIRE_STAGE(GlidesDone);
        return song.glideChains;
    case 54:
        REQUIRE_STAGE(BeatDone);
        return song.beatTracker.peakRate;
    case 55:
        REQUIRE_STAGE(ConstantPitchDone);
        return song.mainPitchWeight;
    case 56:
        REQUIRE_STAGE(ConstantPitchDone);
        return song.pitchStability;
    default:
        // Every id in analysisFeatureIds has a case above; an id added to the table without one
        // ends the process here.
        failAssertion(__LINE__, "false");
    }
}

// The caller provides room for kAnalysisValueCount values and may use them only when the result is
// true: they are written in place, so an exception during the loop can leave some already filled.
bool computeAnalysis(const wchar_t* path, int16_t* values) {
    if (path == nullptr || values == nullptr) return false;
    Tonvale::FileFormat* format =
        Tonvale::FileFormat::findFormat(path, static_cast<int>(std::wcslen(path)));
    if (format == nullptr) return false;
    try {
        auto song = std::make_unique<SongObj>("");
        // Mixed as it is decoded: the stereo sound is never held whole.
        song->mixOnDecode = true;
        if (!format->decode(song.get(), path, kAnalysisDecodeLimitMs)) return false;
        if (song->Channels() == 2) {
            song->StereoStats();
            song->PrepareStereo(song->analysisRate, kAnalysisSilenceThreshold);
        } else {
            song->Prepare(song->analysisRate, kAnalysisSilenceThreshold);
        }
        song->Analyze(nullptr);
        // Tested before any stage flag: an aborted run may lack finished stages, and must return
        // false rather than fail an assertion.
        if (analysisAborted) return false;
        if (!song->BeatDone) failAssertion(__LINE__, "songObj->BeatDone");
        for (int i = 0; i < kAnalysisValueCount; ++i) {
            const double x = analysisFeature(*song, analysisFeatureIds[i]);
            values[i] = analysisValueFromFeature(x, analysisOffsets[i], analysisScales[i]);
        }
        return true;
    } catch (const KivexError&) {
        logAnalysisException(L"Exception generating analysis (1)");
    } catch (...) {
        logAnalysisException(L"Exception generating analysis (2)");
    }
    return false;
}

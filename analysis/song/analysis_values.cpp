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

// Offsets and scales are written with every digit of their shortest
// round-trip form: a shorter decimal names a different double.
const int32_t analysisFeatureIds[kAnalysisValueCount] = {
    17, 41, 20, 19, 0,  8,  25, 55, 50, 39, 43, 13, 10, 35, 9,  51, 40, 56,
    5,  54, 6,  7,  52, 16, 28, 30, 27, 38, 34, 42, 29, 37, 33, 45, 47,
};

const double analysisOffsets[kAnalysisValueCount] = {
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

const double analysisScales[kAnalysisValueCount] = {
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

namespace {

constexpr int kAnalysisDecodeLimitMs = 600000;
constexpr double kAnalysisSilenceThreshold = 2.2;

// An internal error that real input never reaches: report it as a failed
// assertion of this file and stop at once.
[[noreturn]] void failAssertion(unsigned line, const char* text) {
    std::fprintf(stderr, "%s:%u: failed assertion `%s'\n", "analysis", line, text);
    std::fflush(stderr);
    std::abort();
}

#define REQUIRE_STAGE(flag)                                                                        \
    do {                                                                                           \
        if (!(song.flag)) failAssertion(__LINE__, "songObj->" #flag);                              \
    } while (0)

// A single-precision quotient of two envelope statistics; 0 for an envelope
// without a maximum.
double envelopeRatio(float value, float maximum) {
    if (maximum == 0.0f) return 0.0;
    const float quotient = value / maximum;
    return quotient;
}

void logAnalysisException(const wchar_t* text) {
    if (logExceptions) logMessage(0, text);
}

} // namespace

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
        failAssertion(__LINE__, "false");
    }
}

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

/*
 * Finds a song's tempo, first beat and onset settings by trial: it lays bars of 16 steps over the
 * song, marks low-band and high-band hits in them and keeps the settings whose templates score
 * highest. PrepareBands comes first, as it filters the song into the bands and drops results
 * cached for an earlier one. Track then searches in stages, each starting from the winners of the
 * one before, and TrackFallback makes a simpler estimate. Trials pass their settings through
 * member fields, so a stage must write its winners back after its last trial. ExportResult copies
 * the settings out, and ReleaseStorage frees the working data.
 */
#include "analysis/rhythm/beat_tracker.h"

#include <cmath>

#include "analysis/rhythm/rhythm_template.h"
#include "analysis/signal/butter_filter.h"
#include "analysis/signal/elliptical_filter.h"
#include "analysis/signal/numeric.h"

namespace {

// The top of the low band that the low spectra's onsets are found in (Hz).
constexpr double kLowBandTop = 200;

// a / b, with 0 for an empty divisor (a song shorter than one bar).
double perUnit(double a, double b) {
    return b != 0 ? a / b : 0;
}

// Walks one band's spectra from the start, alternating upward and downward
// density searches; a dense stretch shorter than `maxSpan` is an onset.
// `pick` chooses the onset's time from the stretch's start.
template <typename Pick>
void densityWalk(const FFTObj& spectra, OnsetList& onsets, double songDuration, double windowMs,
                 double lowHz, double highHz, double threshold, double stopLevel, bool slide,
                 double maxSpan, const std::vector<int32_t>* counts, Pick pick) {
    // A stop level of 0 ends every search at its start: there is nothing to walk.
    if (!(stopLevel > 0)) return;
    double t = 0;
    bool upward = true;
    bool stalled = false;
    for (;;) {
        double mean = 0;
        // The result is the time of the next change, or -1 when the search reaches the end of the
        // song; mean receives the density that the stretch is judged by.
        const double next = spectra.FindDensityChange(mean, t, windowMs, lowHz, highHz, threshold,
                                                      stopLevel, upward, slide, counts);
        // A search that meets its condition at once returns its start; the
        // reverse search from there always moves on. Two in a row would loop.
        if (next >= 0 && next <= t) {
            if (stalled) return;
            stalled = true;
        } else {
            stalled = false;
        }
        double span = 0;
        if (next > t)
            span = next - t;
        else if (next == -1)
            span = songDuration - t;
        // With maxSpan 200, a dense stretch from 1000 to 1150 ms is an onset, while one from 1000
        // to 1300 ms is taken as a held sound and passed over. This comes before the test for -1,
        // so a stretch that runs to the end of the song is judged too.
        if (mean > stopLevel && span < maxSpan) onsets.push_back({pick(t), mean});
        if (next == -1) return;
        t = next;
        upward = !upward;
    }
}

// Values v, v + step, ... by repeated addition, `count` of them.
template <typename Body> void steppedValues(double first, double step, int count, Body body) {
    // A count instead of an upper limit fixes the number of trials whatever the rounding does:
    // 0.70 with step 0.05 and count 6 runs up to about 0.95. Repeating a series gives
    // bit-identical values, which the exact comparisons in the caches depend on.
    double v = first;
    for (int i = 0; i < count; ++i, v += step)
        body(v);
}

} // namespace

BeatTracker::BeatTracker() = default;

BeatTracker::~BeatTracker() {
    lowBand.reset();
    spareBand.reset();
    highBand.reset();
    barRegions.clear();
}

double BeatTracker::BarLength() const {
    // Milliseconds: 4 beats at tempo 120 last 2000. A tempo of 0 has no finite bar length, so
    // BuildTemplates rules it out first.
    return beatsPerBar * 60000.0 / tempo;
}

double BeatTracker::SongDuration() const {
    if (song == nullptr || song->rate <= 0) return 0;
    return song->frames * 1000.0 / song->rate;
}

int BeatTracker::Bars() const {
    if (beatsPerBar == 0) return 0;
    // Whole bars, with the fraction dropped: 180000 ms at tempo 120 and 4 beats give 90. An
    // unusable tempo turns into 0, which perUnit accepts as a divisor.
    const int bars = toInt32(SongDuration() * tempo / (beatsPerBar * 60000.0));
    return bars == kInvalidInt32 ? 0 : bars;
}

void BeatTracker::PrepareBands(SignalObj& songSignal) {
    // Only the pointer is kept, so the song must outlive the tracking.
    song = &songSignal;
    tempo = 0;
    ForgetCaches();

    lowBand = std::make_unique<SignalObj>();
    // The filter writes straight into this buffer, so it must exist, with one value per song
    // frame, before the filter gets its address.
    lowBand->CreateBuffer(songSignal.frames, songSignal.rate, false);
    EllipticalFilter low;
    low.SetSignal(&songSignal, lowBand->data);
    low.LowPass(150, 0.5);

    highBand = std::make_unique<SignalObj>();
    highBand->CreateBuffer(songSignal.frames, songSignal.rate, false);
    ButterFilter high;
    high.SetSignal(&songSignal, highBand->data);
    high.BandPass(2000, 600, 0);

    lowEnvelope.SetSignal(lowBand.get());
    lowEnvelope.onsetMode = 1;
    lowEnvelope.Compute(60, 0, 0.5);
    highEnvelope.SetSignal(highBand.get());
    // Mode 3 sends BuildTemplates down the path that reuses the half-wave peaks between trials.
    highEnvelope.onsetMode = 3;
    highEnvelope.Compute(120, 0, 0.5);
}

void BeatTracker::PrepareSpectra(FFTObj& spectra, int sizeAt22050, double overlapFraction,
                                 double throughHz, bool& ready, OnsetCache& cache) {
    if (song == nullptr) return;
    // The song does not change between PrepareBands and ReleaseStorage, so
    // spectra computed since then are what a new computation would give.
    if (ready && spectra.spectra() != nullptr && spectra.signal == song) return;
    cache.valid = false;
    // Counts are dropped along with the spectra they came from. Comparing the row pointer later
    // would not be enough, since a new matrix can be allocated at the old address.
    strongCounts_.remove_if([&](const StrongCountCache& c) { return c.spectra == &spectra; });
    spectra.SetSignal(song);
    // The size is given for 22050 Hz and grows with the rate, so a frame covers the same time:
    // 2048 becomes 4096 at 44100 Hz.
    spectra.SetFFTSize(scaleToRate(song->rate, sizeAt22050), 0);
    spectra.windowType = 2;
    if (throughHz > 0)
        spectra.ComputeLowBins(overlapFraction, throughHz);
    else
        spectra.Compute(overlapFraction);
    ready = true;
}

// Everything here is derived from the current song. It has to be cleared when the song changes and
// before the spectra are freed, because the cache entries hold pointers to their rows.
void BeatTracker::ForgetCaches() {
    lowSpectraReady_ = highSpectraReady_ = false;
    lowOnsets_ = OnsetCache();
    highOnsets_ = OnsetCache();
    highPeaksReady_ = false;
    highPeaks_ = RMSObj::HalfWavePeakList();
    strongCounts_.clear();
    songCrossings_.reset();
}

std::unique_ptr<SignalCrossings> BeatTracker::TakeSongCrossings() {
    // Ownership moves to the caller and the tracker keeps null. The result is null too when Track
    // stopped before its refinement stage, and ReleaseStorage discards crossings that were not
    // taken by then.
    return std::move(songCrossings_);
}

void BeatTracker::PrepareHighSpectra() {
    PrepareSpectra(highSpectra, 512, 0.5, 0, highSpectraReady_, highOnsets_);
}

void BeatTracker::PrepareLowSpectra() {
    // Only the 50-200 Hz band is read from these: of the 1025 bins of a
    // row, the first 19 are kept (0.6 MB of spectra for a 3-minute song in
    // place of 32 MB).
    PrepareSpectra(lowSpectra, 2048, 0.75, kLowBandTop, lowSpectraReady_, lowOnsets_);
}

const std::vector<int32_t>* BeatTracker::StrongCountsOf(const FFTObj& spectra, double lowHz,
                                                        double highHz, double threshold) const {
    // Only the tracker's own spectra: it knows when they are computed again.
    if (&spectra != &lowSpectra && &spectra != &highSpectra) return nullptr;
    // A linear search with exact comparison is enough: trials repeat a handful of thresholds, so
    // the 30 low-band trials in Track need counts for just 5 magnitudes.
    for (const StrongCountCache& c : strongCounts_)
        if (c.spectra == &spectra && c.rows == spectra.spectra() && c.frames == spectra.frames &&
            c.lowHz == lowHz && c.highHz == highHz && c.threshold == threshold)
            return &c.counts;
    // Entries live in a list, so pointers handed out earlier stay valid when another is appended.
    strongCounts_.push_back({&spectra, spectra.spectra(), spectra.frames, lowHz, highHz, threshold,
                             spectra.StrongCounts(lowHz, highHz, threshold)});
    return &strongCounts_.back().counts;
}

void BeatTracker::FindLowSpectralOnsets(const FFTObj& spectra, OnsetList& onsets) const {
    // A magnitude of 0 switches the low spectral search off.
    if (lowMagnitude == 0) return;
    const double p = spectra.period;
    densityWalk(spectra, onsets, SongDuration(), 70, 50, kLowBandTop, lowMagnitude, lowDensity,
                true, 200, StrongCountsOf(spectra, 50, kLowBandTop, lowMagnitude), [&](double t) {
                    // The onset moves one frame later when that frame is louder in the band, which
                    // places it nearer the attack than the start of the dense stretch.
                    const double here = spectra.BandLevel(t, p, 50, kLowBandTop, false);
                    const double after = spectra.BandLevel(t + p, p, 50, kLowBandTop, false);
                    return after > here ? t + p : t;
                });
}

void BeatTracker::FindHighSpectralOnsets(const FFTObj& spectra, OnsetList& onsets) const {
    densityWalk(spectra, onsets, SongDuration(), 30, 2000, 8500, 0.0085, highDensity, false, 105,
                StrongCountsOf(spectra, 2000, 8500, 0.0085), [](double t) { return t; });
}

// Marks hits on the grid given by tempo and firstBeat and adds one template per bar to the set.
// The source picks the detectors: 0 is the low envelope, 6 the low spectra, 1 the high envelope
// and 5 the high spectra, while 4 runs both bands as lowSpectral and highSpectral say.
void BeatTracker::BuildTemplates(RhythmTemplateSet& set, int source) {
    if (tempo == 0 || song == nullptr) return;
    const double barLength = BarLength();
    // A negative or unbounded tempo would walk the grid backwards or not at all.
    if (!(barLength > 0) || !std::isfinite(barLength)) return;
    // One step of the grid: 125 ms for a bar of 2000 ms.
    const double g = barLength / 16;

    const bool lowFromSpectra = source == 6 || (source == 4 && lowSpectral);
    const bool lowFromEnvelope = source == 0 || (source == 4 && !lowSpectral);
    const bool highFromSpectra = source == 5 || (source == 4 && highSpectral);
    const bool highFromOnsets = source == 1 || (source == 4 && !highSpectral);

    // The density accumulators that these searches feed are cleared by
    // their only reader before it searches, so a kept list changes nothing.
    if (lowFromSpectra &&
        !(lowOnsets_.valid && lowOnsets_.spectra == lowSpectra.spectra() &&
          lowOnsets_.density == lowDensity && lowOnsets_.magnitude == lowMagnitude)) {
        lowOnsets_.onsets.clear();
        FindLowSpectralOnsets(lowSpectra, lowOnsets_.onsets);
        lowOnsets_.valid = true;
        lowOnsets_.spectra = lowSpectra.spectra();
        lowOnsets_.density = lowDensity;
        lowOnsets_.magnitude = lowMagnitude;
    }
    // Tempo and first beat are not part of the key, because onset times do not depend on the grid.
    // The 41 fine tempo trials in Track therefore share one search.
    if (highFromSpectra && !(highOnsets_.valid && highOnsets_.spectra == highSpectra.spectra() &&
                             highOnsets_.density == highDensity)) {
        highOnsets_.onsets.clear();
        FindHighSpectralOnsets(highSpectra, highOnsets_.onsets);
        highOnsets_.valid = true;
        highOnsets_.spectra = highSpectra.spectra();
        highOnsets_.density = highDensity;
    }
    static const OnsetList none;
    const OnsetList& lowOnsets = lowFromSpectra ? lowOnsets_.onsets : none;
    const OnsetList& highOnsets = highFromSpectra ? highOnsets_.onsets : none;
    if (highFromOnsets) {
        highEnvelope.peakFactor = peakFactor;
        highEnvelope.minimumRise = minimumRise;
        if (highEnvelope.onsetMode == 2 || highEnvelope.onsetMode == 3) {
            // The peaks are found once per song. The onsets are picked from them again on each
            // call, since peakFactor and minimumRise differ from trial to trial.
            if (!highPeaksReady_) {
                highPeaks_ = highEnvelope.FindHalfWavePeaks();
                highPeaksReady_ = true;
            }
            highEnvelope.HalfWaveOnsetsFrom(highPeaks_);
        } else {
            highEnvelope.FindOnsets();
        }
    }
    const OnsetList& envelopeOnsets = highEnvelope.onsets;
    const double h = highEnvelope.period;

    // These positions only move forward. That works because both the onsets and the steps run in
    // ascending time, and it makes a trial one pass over each list.
    size_t lowNext = 0, highNext = 0, envelopeNext = 0;
    int lowCount = 0, highCount = 0;
    double lowSum = 0, highSum = 0;

    // A spectral onset inside [s, s + g) marks a hit with the band's level
    // around the step; earlier onsets are skipped.
    auto spectralHit = [&](const OnsetList& onsets, size_t& next, const RMSObj& envelope, double s,
                           double& v) {
        while (next < onsets.size() && onsets[next].time < s)
            ++next;
        if (next >= onsets.size() || !(onsets[next].time < s + g)) return false;
        int kind = 0;
        v = 0;
        // The level is looked up from one step before s to one step after it, so a peak slightly
        // off the grid is still measured.
        envelope.PeakIn(s - g, 2 * g, 0, kind, v, 1);
        // A used onset is passed over, so it cannot mark a second step.
        ++next;
        return true;
    };

    const double duration = SongDuration();
    double e = firstBeat;
    for (int b = 1; duration > e; ++b) {
        RhythmTemplate t; // constructed cleared
        t.barStart = e;
        t.barLength = barLength;
        t.SetBar(b);
        // Step starts by repeated addition of g; the bar ends where step 15 does.
        double s = e;
        for (int k = 0; k < 16; ++k, s += g) {
            double v = 0;
            bool lowHit = false;
            if (lowFromSpectra) {
                lowHit = spectralHit(lowOnsets, lowNext, lowEnvelope, s, v);
            } else if (lowFromEnvelope) {
                int kind = -1;
                const double r = lowEnvelope.PeakIn(s, g, -1, kind, v, lowFactor);
                // The level floor of 4000 keeps quiet ripples of the envelope from counting as
                // hits.
                lowHit = r > 0 && kind == 1 && v > 4000;
            }
            if (lowHit) {
                t.SetCell(k, 0, 1.0, 1.0);
                ++lowCount;
                lowSum += v;
            }

            // The low band's level must not leak into the high band's sum.
            v = 0;
            bool highHit = false;
            if (highFromSpectra) {
                highHit = spectralHit(highOnsets, highNext, highEnvelope, s, v);
            } else if (highFromOnsets) {
                if (envelopeNext < envelopeOnsets.size()) {
                    const double onset = envelopeOnsets[envelopeNext].time;
                    // The onset is judged one envelope period later than its own time. With s =
                    // 1000, g = 125 and h = 60, an onset at 950 counts for this step because 1010
                    // lies inside it.
                    if (s <= onset + h && onset + h < s + g) {
                        int kind = 0;
                        highEnvelope.PeakIn(s, g, -1, kind, v, 1.05);
                        highHit = true;
                    }
                }
                // Tested first, then passed over: an onset shortly before the
                // step still counts when its frame ends inside it.
                while (envelopeNext < envelopeOnsets.size() &&
                       envelopeOnsets[envelopeNext].time < s)
                    ++envelopeNext;
            }
            if (highHit) {
                t.SetCell(k, 1, 1.0, 1.0);
                ++highCount;
                highSum += v;
            }
        }
        set.AddBar(t);
        if (!(s > e)) break; // g too small to move the grid on
        // The next bar starts exactly where the last step ended, so consecutive bars leave no gap.
        e = s;
    }

    // Totals are stored only for a band that this source searched, so trials on one band leave the
    // other's result alone. Strength is the mean level of the hits as a fraction of 32767, and 0
    // without hits.
    if (source == 0 || source == 4 || source == 6) {
        lowHits = lowCount;
        lowStrength = lowCount > 0 ? lowSum / lowCount / 32767 : 0;
    }
    if (source == 1 || source == 4 || source == 5) {
        highHits = highCount;
        highStrength = highCount > 0 ? highSum / highCount / 32767 : 0;
    }
}

BeatStats BeatTracker::GetBeatStats() const {
    const double bars = Bars();
    const double duration = SongDuration();
    BeatStats stats;
    stats.highPerBar = perUnit(highHits, bars);
    stats.lowPerBar = perUnit(lowHits, bars);
    // Durations are in milliseconds, hence the factor: 60 hits in 180000 ms are a third of a hit
    // per second.
    stats.highPerSecond = perUnit(highHits * 1000.0, duration);
    stats.lowPerSecond = perUnit(lowHits * 1000.0, duration);
    return stats;
}

int BeatTracker::Trial(RhythmTemplateSet& set, int source) {
    set.Reset();
    set.findPatterns = true;
    BuildTemplates(set, source);
    // The fraction is cut off, so a trial must gain a whole point to win. A score that is not a
    // number becomes INT32_MIN and can never beat a best score that starts at 0.
    const int32_t score = toInt32(set.Score());
    return score;
}

bool BeatTracker::Track() {
    if (song == nullptr) return false;
    rhythmSimilarityThreshold = 1.1;
    lowFactor = 1.05;
    refined = false;
    beatsPerBar = 4;
    lowBest = 0;

    const double duration = SongDuration();
    RMSObj R;
    R.SetSignal(song);
    R.Compute(30, 1, 0.5);
    // Kept for TrackFallback, which compares it with the tempo.
    peakRate = perUnit(R.CountEnvelopePeaks(1.5) * 1000.0, duration);

    RhythmTemplateSet set;
    // A provisional grid, used to count hits before the real tempo is known.
    tempo = 120;
    firstBeat = 151;
    PrepareLowSpectra();
    lowDensity = 0.8;
    lowMagnitude = 0.007;
    set.Reset();
    set.findPatterns = true;
    BuildTemplates(set, 6);
    PrepareHighSpectra();
    highDensity = 0.09;
    set.Reset();
    set.findPatterns = true;
    BuildTemplates(set, 5);

    // Too few low hits to carry a beat: a song of 180 seconds needs more than 72.
    if (GetBeatStats().lowPerSecond <= 0.4) return false;

    // Phase and tempo from envelopes of several frame lengths.
    bestScore = 0;
    double bestTempo = 120;
    double bestFirstBeat = 0;
    // Overwrites firstBeat and tempo with the trial's values and leaves them there, win or lose.
    // The comparison is strict, so the earliest of equal scores wins.
    auto tryAt = [&](int beat, double trialTempo, auto onImprovement) {
        firstBeat = beat;
        tempo = trialTempo;
        const int score = Trial(set, 0);
        if (score > bestScore) {
            bestScore = score;
            bestTempo = trialTempo;
            bestFirstBeat = beat;
            onImprovement();
        }
    };
    int64_t earlyBestSum = 0;
    const double frameLengths[] = {30, 60, 90, 120, 150};
    for (int f = 0; f < 5; ++f) {
        const double F = frameLengths[f];
        R.Compute(F, 1, 0.6);
        TempoByBars(R);
        // Copied because the trials below overwrite both fields. Each frame length then gets 14
        // trials: 7 beats from B - 30 to B + 30, each with T and with three quarters of it.
        const double T = tempo;
        const int B = firstBeat;
        for (int beat = B - 30; beat <= B + 30; beat += 10) {
            for (double trialTempo : {T, 0.75 * T}) {
                tryAt(beat, trialTempo, [&] {
                    envelopeFrame = F;
                    envelopeWindow = 1;
                    envelopeOverlap = 0.6;
                });
            }
        }
        if (f < 3) earlyBestSum += bestScore;
        // The sum holds the running best after each of the first three lengths, and the division
        // is between integers. Bests of 0, 2 and 3 give 5 / 3 = 1 and end the search, while a sum
        // of 6 goes on.
        if (f == 2 && earlyBestSum / 3 <= 1) return false;
    }

    // Refinement from onsets of the 120 ms envelope. Each window searches
    // the same samples: their crossings and level blocks are found once.
    R.Compute(120, 0, 0.5);
    songCrossings_ = std::make_unique<SignalCrossings>(song->data, song->frames);
    const SignalCrossings& crossings = *songCrossings_;
    // These values stand when no window improves on the envelope stage.
    double keptRatio = 2.2, keptFraction = 0.89;
    int keptWindow = 21;
    for (int W = 16; W <= 20; ++W) {
        onsetRatio = 1.8;
        onsetFraction = 0.7;
        onsetWindow = W;
        R.ratioThreshold = onsetRatio;
        R.keptFraction = onsetFraction;
        R.windowLength = onsetWindow;
        R.FindOnsets(crossings);
        TempoFromOnsets(R);
        const double T0 = tempo;
        const int B = firstBeat;
        auto improved = [&] {
            refined = true;
            keptRatio = 1.8;
            keptFraction = 0.7;
            keptWindow = W;
        };
        for (int beat = B - 30; beat <= B + 30; beat += 10)
            for (double trialTempo : {T0, 0.75 * T0})
                tryAt(beat, trialTempo, improved);
        // Fixed for the fine search below. It is the best beat of the whole search so far, which
        // may come from an earlier window or from the envelope stage, while the tempos centre on
        // this window's T0.
        const int beat = toInt32(bestFirstBeat);
        // Tempos by repeated addition of 0.2, while below T0 + 0.9.
        for (double t = T0 - 0.6; t < T0 + 0.9; t += 0.2)
            for (double trialTempo : {t, 0.75 * t})
                tryAt(beat, trialTempo, improved);
    }

    onsetRatio = keptRatio;
    onsetFraction = keptFraction;
    onsetWindow = keptWindow;
    // The last trial left its own tempo and beat in the fields, so the winners are put back before
    // the band searches build on them.
    tempo = bestTempo;
    if (tempo < lowestTempo) tempo *= 2;
    firstBeat = toInt32(bestFirstBeat);

    // Low band: spectral onsets first, then envelope peaks.
    const int bars = Bars();
    lowBest = 0;
    lowSpectral = true;
    PrepareLowSpectra();
    // Used when no trial scores above 0.
    double keptDensity = 0.7, keptMagnitude = 0.006, keptFactor = 1.4;
    int keptLowHits = 0;
    double keptLowStrength = 0;
    steppedValues(0.70, 0.05, 6, [&](double d) {
        steppedValues(0.006, 0.001, 5, [&](double m) {
            lowDensity = d;
            lowMagnitude = m;
            const int score = Trial(set, 6);
            if (score > lowBest) {
                lowBest = score;
                keptDensity = d;
                keptMagnitude = m;
                keptLowHits = lowHits;
                keptLowStrength = lowStrength;
            }
        });
    });
    lowDensity = keptDensity;
    lowMagnitude = keptMagnitude;
    // Each trial overwrites the hit totals, so those of the winner are restored along with its
    // thresholds.
    lowHits = keptLowHits;
    lowStrength = keptLowStrength;
    // Tries envelope factors from 1.40 to about 2.05. lowBest carries over from the spectral
    // trials, so the envelope takes over the low band only by beating them outright.
    steppedValues(1.40, 0.05, 14, [&](double f) {
        lowFactor = f;
        const int score = Trial(set, 0);
        if (score > lowBest) {
            lowBest = score;
            keptFactor = f;
            lowSpectral = false;
            keptLowHits = lowHits;
            keptLowStrength = lowStrength;
        }
    });
    lowFactor = keptFactor;
    lowHits = keptLowHits;
    lowStrength = keptLowStrength;

    // High band: spectral onsets, then either a fine tempo search on them or
    // the envelope onsets. Hits and strengths stay as they were when a search
    // improves nothing.
    highBest = 0;
    highSpectral = false;
    PrepareHighSpectra();
    double keptHighDensity = 0;
    int keptHighHits = 0;
    double keptHighStrength = 0;
    steppedValues(0.050, 0.005, 19, [&](double d) {
        highDensity = d;
        const int score = Trial(set, 5);
        if (score > highBest) {
            highBest = score;
            keptHighDensity = d;
            keptHighHits = highHits;
            keptHighStrength = highStrength;
        }
    });
    highDensity = keptHighDensity;
    highHits = keptHighHits;
    highStrength = keptHighStrength;

    // More than 0.9 high hits per bar are enough to trust the spectral onsets; otherwise the high
    // band is searched again from its envelope.
    if (perUnit(highHits, bars) > 0.9) {
        highSpectral = true;
        // Starts from 0 again so that the tempos compete among themselves; the earlier best could
        // otherwise block all of them.
        highBest = 0;
        double keptTempo = tempo;
        // Covers 0.20 on either side of the tempo in steps of 0.01. The start value is computed
        // before the first trial, so changing tempo inside the body does not shift the series.
        steppedValues(tempo - 0.20, 0.01, 41, [&](double t) {
            tempo = t;
            const int score = Trial(set, 5);
            if (score > highBest) {
                highBest = score;
                keptTempo = t;
                keptHighHits = highHits;
                keptHighStrength = highStrength;
            }
        });
        tempo = keptTempo;
        highHits = keptHighHits;
        highStrength = keptHighStrength;
    } else {
        highBest = 0;
        // Both defaults lie just above the searched values, which end near 7.0 and at 7800. They
        // remain when none of the 50 trials scores.
        double keptPeak = 7.1, keptRise = 8000;
        steppedValues(5.2, 0.2, 10, [&](double p) {
            steppedValues(6200, 400, 5, [&](double r) {
                peakFactor = p;
                minimumRise = r;
                const int score = Trial(set, 1);
                if (score > highBest) {
                    highBest = score;
                    keptPeak = p;
                    keptRise = r;
                    keptHighHits = highHits;
                    keptHighStrength = highStrength;
                }
            });
        });
        peakFactor = keptPeak;
        minimumRise = keptRise;
        highHits = keptHighHits;
        highStrength = keptHighStrength;
    }

    // Hits per bar decide between a tempo and its half or double. Tempo 140 with 3 hits per bar
    // becomes 70, and tempo 70 with 5 becomes 140; the else keeps a halved tempo from being
    // doubled again.
    const double H = perUnit(highHits, bars) + perUnit(lowHits, bars);
    if (tempo > 125 && H < 3.3)
        tempo /= 2;
    else if (tempo < 76 && H > 4.5)
        tempo *= 2;
    return true;
}

void BeatTracker::TrackFallback() {
    if (song != nullptr) {
        RMSObj R;
        R.SetSignal(song);
        R.Compute(30, 1, 0.5);
        TempoByBars(R);
        if (barSearchScore > bestScore) {
            // Limited first, because converting a larger value to int would not keep it.
            bestScore = static_cast<int>(barSearchScore > INT32_MAX ? INT32_MAX : barSearchScore);
            envelopeFrame = 30;
            envelopeWindow = 1;
            envelopeOverlap = 0.5;
        }
        // A weak bar search gives way to an estimate from onsets, which replaces its tempo.
        if (bestScore <= 599) {
            onsetRatio = 1.5;
            onsetFraction = 0.6;
            onsetWindow = 16;
            R.ratioThreshold = onsetRatio;
            R.keptFraction = onsetFraction;
            R.windowLength = onsetWindow;
            R.FindOnsets();
            TempoFromOnsets(R);
        }
        // Few envelope peaks for the tempo suggest that it is twice too fast. A peakRate of 1.5 at
        // tempo 120 gives 1.25, so the tempo becomes 60 if lowestTempo allows. peakRate comes from
        // Track, which must have run on this song.
        if (tempo > 0 && 100 * peakRate / tempo < 1.45 && tempo / 2 >= lowestTempo) tempo /= 2;
    }
    fallback = true;
}

// Copies settings only; scores, hit counts and strengths stay in the tracker.
void BeatTracker::ExportResult(BeatResult& out) const {
    out.tempo = tempo;
    out.firstBeat = firstBeat;
    out.beatsPerBar = beatsPerBar;
    out.highSpectral = highSpectral;
    out.highDensity = highDensity;
    out.lowSpectral = lowSpectral;
    out.lowDensity = lowDensity;
    out.lowMagnitude = lowMagnitude;
    out.lowFactor = lowFactor;
    out.peakFactor = peakFactor;
    out.minimumRise = minimumRise;
    out.fallback = fallback;
    out.refined = refined;
    out.envelopeFrame = envelopeFrame;
    out.envelopeWindow = envelopeWindow;
    out.envelopeOverlap = envelopeOverlap;
    out.onsetRatio = onsetRatio;
    out.onsetFraction = onsetFraction;
    out.onsetWindow = onsetWindow;
}

void BeatTracker::ReleaseStorage() {
    // Comes before the spectra are freed, so no cache entry is left pointing at released rows.
    // Tempo and the other settings are untouched, so ExportResult still works afterwards.
    ForgetCaches();
    highSpectra.FreeSpectra();
    lowSpectra.FreeSpectra();
    lowEnvelope.ReleaseFrames();
    highEnvelope.ReleaseFrames();
    // The envelopes must not read the freed bands afterwards.
    lowEnvelope.signal = nullptr;
    highEnvelope.signal = nullptr;
    lowBand.reset();
    spareBand.reset();
    highBand.reset();
}

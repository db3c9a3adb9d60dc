/*
 * Estimates tempo, in beats per minute, and first-beat time in three ways: a walk over the
 * loudness envelope looking for evenly spaced bars, a grouping of the gaps between onsets, and a
 * trial of bar grids against spectral events. Each way writes the same tempo, firstBeat and
 * beatsPerBar members, so a later estimate replaces an earlier one, and a caller wanting several
 * must copy the values between calls. ChooseTempo merges three such values into one. The bar walk
 * also reads its bar length, tolerance and allowed misses from members, which have to be set
 * before it runs.
 */
#include <cmath>

#include "analysis/rhythm/beat_tracker.h"
#include "analysis/signal/lpc_obj.h"
#include "analysis/signal/numeric.h"

namespace {

// x is within 5% of y.
bool near(double x, double y) {
    // The band is open and scales with y: for y = 100 it is 95 to 105. The test is not symmetric,
    // and it fails for y = 0.
    return y - 0.05 * y < x && x < y + 0.05 * y;
}

// Whole bars of length L back from `beat` to the first bar after `start`.
int backToStart(int beat, double start, double L) {
    // With beat 9300, start 1000 and L 2000 the quotient 4.15 becomes 4 bars, giving 9300 - 8000 =
    // 1300.
    const int shifted = toInt32(beat - L * toInt32((beat - start) / L));
    return shifted == kInvalidInt32 ? beat : shifted;
}

} // namespace

// Walks the song one bar at a time and compares successive envelope peaks. Regions alternate,
// beginning with an irregular one that may have count 0, and the last is stored after the loop, so
// the list is not empty even for a silent song.
BarRegionList BeatTracker::FindBarRegions(double trialTempo, const RMSObj& R) const {
    BarRegionList result;
    const double L = beatsPerBar * 60000.0 / trialTempo;
    const double tau = barTolerance;
    const double duration = SongDuration();
    BarRegion current;
    std::vector<BarWindow> pending;
    int misses = 0;

    double d = R.FirstActiveTime();
    double prev = d;
    // Every pass moves d on by L or by a bar's length; without a positive,
    // finite L it could not.
    if (duration > d && L > 0 && std::isfinite(L)) {
        for (;;) {
            int kind = 0;
            double value = 0;
            const double e = R.PeakIn(d, L, 0, kind, value, 1.05);
            const double delta = e - prev;
            const double before = d;
            // At a trial tempo of 120 with four beats, L is 2000 ms, so with a tolerance of 50 a
            // peak distance between 1950 and 2050 counts as a bar. A distance of 2020 is recorded
            // as tempo 118.8, and d moves on by 2020 so that the walk follows a drifting tempo.
            if (L - tau < delta && delta < L + tau) {
                if (!current.regular) {
                    result.push_back(current);
                    current = BarRegion();
                    current.regular = true;
                }
                // Tolerated misses join the run once a good bar follows them. They raise its
                // count, but their tempo of -1 keeps them out of the average in TempoByBars.
                if (misses > 0) {
                    current.bars.insert(current.bars.end(), pending.begin(), pending.end());
                    pending.clear();
                    current.count += misses;
                    misses = 0;
                }
                current.bars.push_back({d, beatsPerBar * 60000.0 / delta});
                current.count += 1;
                d += delta;
            } else {
                if (!current.regular) {
                    current.count += 1;
                } else {
                    misses += 1;
                    // Too many misses in a row end the run. They become the opening count of the
                    // next irregular region, and their held windows are dropped.
                    if (misses > allowedMisses) {
                        result.push_back(current);
                        current = BarRegion();
                        current.count = misses;
                        pending.clear();
                        misses = 0;
                    } else {
                        pending.push_back({d, -1});
                    }
                }
                d += L;
            }
            // The second test ends the walk when d did not advance, which a peak distance of zero
            // or less could cause if L is smaller than the tolerance.
            if (d >= duration || !(d > before)) break;
            prev = e;
        }
    }
    result.push_back(current);
    return result;
}

// Squaring favours one long run over several short ones: eight bars in a row give 640 - 1 = 639,
// two runs of four give 320 - 2 = 318. As the regions alternate from an irregular start, half the
// list size is the number of regular runs.
int64_t BeatTracker::ScoreBarRegions(const BarRegionList& regions) {
    int64_t score = 0;
    for (const BarRegion& r : regions)
        if (r.regular) score += 10 * int64_t{r.count} * r.count;
    return score - static_cast<int64_t>(regions.size() / 2);
}

void BeatTracker::TempoByBars(const RMSObj& R) {
    barRegions.clear();
    // Scores are 0 or more, so -1 lets the first trial tempo be taken.
    barSearchScore = -1;
    beatsPerBar = 4;
    barTolerance = 50;
    allowedMisses = 1;

    int bestTempo = lowestTempo;
    for (int t = lowestTempo; t < highestTempo; ++t) {
        BarRegionList regions = FindBarRegions(t, R);
        const int64_t s = ScoreBarRegions(regions);
        // The strict comparison keeps the slowest of equally scored tempos.
        if (s > barSearchScore) {
            barRegions = std::move(regions);
            barSearchScore = s;
            bestTempo = t;
        }
    }

    double sum = 0;
    int count = 0;
    for (const BarRegion& r : barRegions)
        if (r.regular)
            for (const BarWindow& w : r.bars)
                if (w.tempo > 0) {
                    sum += w.tempo;
                    ++count;
                }
    // The mean of the measured bars is finer than the whole-number trial tempo, which remains the
    // fallback when no regular bar was found.
    tempo = count > 0 ? sum / count : bestTempo;

    const double start = R.FirstActiveTime();
    firstBeat = toInt32(start);
    // The second walk tolerates no miss, so the longest run it finds is unbroken and its first bar
    // is a firm place to look for the beat.
    allowedMisses = 0;
    const BarRegionList regions = FindBarRegions(bestTempo, R);
    int n = 0;
    const BarRegion* longest = nullptr;
    for (const BarRegion& r : regions)
        if (r.regular && !r.bars.empty() && (longest == nullptr || r.count > longest->count))
            longest = &r;
    if (longest != nullptr) {
        firstBeat = toInt32(longest->bars.front().time);
        n = longest->count;
    }

    const double L = beatsPerBar * 60000.0 / tempo;
    int kind = 0;
    double value = 0;
    // The peak is sought over the length of the whole run, then moved back by whole bars towards
    // the start of the sound.
    firstBeat = toInt32(R.PeakIn(firstBeat, n * L, 0, kind, value, 1.05));
    firstBeat = backToStart(firstBeat, start, L);
}

void BeatTracker::TrackWithSettings(double frameLengthMs, int windowKind, double overlapFraction) {
    if (song == nullptr) return;
    RMSObj R;
    R.SetSignal(song);
    R.Compute(frameLengthMs, windowKind, overlapFraction);
    TempoByBars(R);
}

void BeatTracker::TempoFromOnsets(const RMSObj& R) {
    beatsPerBar = 4;

    struct Bin {
        double centre, sum;
        int count;
    };
    std::vector<Bin> bins;
    // The longest gap accepted is one four-beat bar at the slowest tempo.
    const double longest = 240000.0 / lowestTempo;
    double prev = 0;
    for (const Onset& o : R.onsets) {
        const double c = o.time;
        // A prev of 0 means no onset has been seen yet.
        const double delta = c - prev;
        // Onsets out of order would give intervals of 0 or less: no tempo.
        if (prev != 0 && delta <= longest && delta > 0) {
            bool taken = false;
            // The loop does not stop at the first fit, so a gap can join several bins. The centre
            // follows the mean: 508 joins a bin at 500 (490 to 510) and moves it to 504.
            for (Bin& b : bins)
                if (0.98 * b.centre < delta && delta < 1.02 * b.centre) {
                    b.sum += delta;
                    b.count += 1;
                    b.centre = b.sum / b.count;
                    taken = true;
                }
            if (!taken) {
                bins.push_back({delta, delta, 1});
                if (bins.size() == 128) break;
            }
        }
        prev = c;
    }
    if (bins.empty()) return;

    // The onset that is strongest together with its envelope peak.
    double bestStrength = 0;
    bool first = true;
    int checked = 0;
    for (const Onset& o : R.onsets) {
        if (checked++ == 32) break;
        int kind = 0;
        double w = 0;
        R.PeakIn(o.time - 60, 120, 0, kind, w, 1.05);
        if (first || o.strength + w > bestStrength) {
            bestStrength = o.strength + w;
            firstBeat = toInt32(o.time);
            first = false;
        }
    }
    {
        int kind = 0;
        double value = 0;
        const double r = R.PeakIn(firstBeat - 60, 120, 0, kind, value, 1.05);
        if (kind == 1) firstBeat = toInt32(r);
    }

    // previousBest is the bin that led before the present leader. If the first bin keeps the lead,
    // both indices are 0 and the ratio below is 1.
    size_t best = 0, previousBest = 0;
    for (size_t i = 1; i < bins.size(); ++i)
        if (bins[i].count > bins[best].count) {
            previousBest = best;
            best = i;
        }
    double I = bins[best].centre;
    const double J = bins[previousBest].centre;
    // With I = 500 and J = 1000 the ratio rounds to 2 and the longer gap is used, giving 240000 /
    // 1000 = 240 before the octave shifts below.
    if (bins.size() >= 2 && !(I > J) && toInt32(J / I + 0.5) == 2) I = J;

    tempo = beatsPerBar * 60000.0 / I;
    while (tempo < lowestTempo)
        tempo *= 2;
    while (tempo > highestTempo)
        tempo /= 2;

    const double L = beatsPerBar * 60000.0 / tempo;
    firstBeat = backToStart(firstBeat, R.FirstActiveTime(), L);
}

double BeatTracker::ChooseTempo(double a, double b, double c, double r0, double r1) const {
    // Folds the by-value copies by one octave at most: 130 becomes 65 and 50 becomes 100.
    for (double* x : {&a, &b, &c}) {
        if (*x < 57)
            *x *= 2;
        else if (*x > 123)
            *x /= 2;
    }
    // Brings octave pairs together, such as 60 and 118, where 118 becomes 59. The order matters
    // because later tests see values already halved.
    if (near(a, b / 2)) b = b / 2;
    if (near(a, c / 2)) c = c / 2;
    if (near(b, a / 2)) a = a / 2;
    if (near(b, c / 2)) c = c / 2;
    if (near(c, a / 2)) a = a / 2;
    if (near(c, b / 2)) b = b / 2;

    if (near(a, b)) {
        const double m = (a + b) / 2;
        return near(m, c) ? (a + b + c) / 3 : m;
    }
    if (near(b, c)) return (b + c) / 2;
    if (near(a, c)) return (a + c) / 2;
    // Without an agreeing pair, r0 and r1 decide whether a or b is trusted alone.
    if (r0 > 800) return a;
    if (r1 > 1900) return b;
    return (a + b + c) / 3;
}

void BeatTracker::TempoFromEvents(const std::vector<Event>& events) {
    auto importance = [](const Event& e) { return e.length * e.strength; };

    // The ten most important events.
    std::vector<const Event*> table;
    for (const Event& e : events) {
        if (table.size() < 10) {
            table.push_back(&e);
            continue;
        }
        size_t least = 0;
        for (size_t i = 1; i < table.size(); ++i)
            if (importance(*table[i]) < importance(*table[least])) least = i;
        if (importance(e) > importance(*table[least])) table[least] = &e;
    }
    if (table.empty()) return;
    // q, the least importance in the table, sets the scale for the strength thresholds below.
    double q = importance(*table[0]);
    for (const Event* e : table)
        q = std::fmin(q, importance(*e));

    // x lies within `tolerance` of the grid of spacing `grid` through phi.
    auto onGrid = [](double x, double phi, double grid, double tolerance) {
        const double snapped = x - roundHalfAway((x - phi) / grid) * grid;
        return phi - tolerance < snapped && snapped < phi + tolerance;
    };

    for (const Event* entry : table) {
        const double c = entry->time;
        for (int j = lowestTempo; j < highestTempo; ++j) {
            const double P = 240000.0 / j;
            // Reduces the event's time to its place within a bar: 5300 ms with P = 2000 gives
            // 1300.
            const double phi = c - std::trunc(c / P) * P;
            double total = 0, sum = 0;
            int barCount = 0, halfCount = 0;
            for (const Event& ev : events) {
                const double I = importance(ev);
                double x = ev.time - std::trunc(ev.time / P) * P;
                if (phi - 0.04 * P < x && x < phi + 0.04 * P) {
                    total += I >= 0.8 * q ? I : 0.5 * I;
                    sum += ev.length;
                    if (I >= 0.8 * q) ++barCount;
                    continue;
                }
                if (x < phi) x += P;
                // Grids are tried from coarse to fine, since a half-bar position also lies on the
                // finer ones. With P = 2000 and phi = 300, x = 1310 snaps to 310, inside the 40 ms
                // tolerance.
                if (onGrid(x, phi, 0.5 * P, 0.02 * P)) {
                    total += I >= 0.4 * q ? 0.5 * I : 0.25 * I;
                    sum += ev.length;
                    if (I >= 0.4 * q) ++halfCount;
                } else if (onGrid(x, phi, 0.25 * P, 0.01 * P)) {
                    total += I < 0.3 * q ? 0.125 * I : 0.25 * I;
                } else if (onGrid(x, phi, 0.125 * P, 0.005 * P)) {
                    total += 0.125 * I;
                }
            }
            if (total > predictionScore) {
                tempo = j;
                const int k = barCount + halfCount;
                // Without a counted event the share is 0 (an empty division).
                const double share = k > 0 ? sum / k / P : 0;
                // Events long relative to the bar halve the tempo and short ones double it, where
                // the limits permit: a mean of 500 ms in a 2000 ms bar is 0.25.
                if (j / 2.0 >= lowestTempo && share > 0.22) tempo /= 2;
                if (highestTempo > 2 * tempo && share < 0.05) tempo *= 2;
                const int32_t score = toInt32(total);
                predictionScore = score == kInvalidInt32 ? predictionScore : score;
                firstBeat = toInt32(phi);
            }
        }
    }
}

void BeatTracker::TrackByPrediction() {
    if (song == nullptr) return;
    const int rate = song->rate;
    LPCObj lpc;
    lpc.SetSignal(song);
    lpc.SetRange(0, song->frames);
    lpc.order = scaleToRate(rate, 100);
    lpc.windowType = 2;
    lpc.SetWindowLength(scaleToRate(rate, 1024));
    lpc.SetValuesPerFrame(scaleToRate(rate, 512));
    lpc.Compute(0.5);
    lpc.TrackPeaks(0.01f, 0.04f, 0.1f, 200);
    // TempoFromEvents accepts just totals above predictionScore, so a score left from an earlier
    // song would block new results.
    predictionScore = 0;
    beatsPerBar = 4;

    std::vector<Event> events;
    // Without a tracker the list stays empty, and TempoFromEvents then leaves tempo and firstBeat
    // as they were.
    if (lpc.tracker != nullptr) lpc.tracker->CollectTracks(events, 70, 50, 4000);
    predictionOnsets = static_cast<int>(events.size());
    TempoFromEvents(events);
    if (predictionScore < 0) predictionScore = 0;
    fallback = true;
}

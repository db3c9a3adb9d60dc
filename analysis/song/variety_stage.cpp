/*
 * Rates how often and how strongly the level of narrow frequency bands changes during a song.
 * AnalyzeVariety scans log-spaced bands from 50 to 10000 Hz and records a time, band number and
 * level difference for each lasting change. varietyFromChanges sorts these latest first, the order
 * that changeGrid and changeSections require, and combines the section counts and a per-band
 * histogram into two scores. The helpers keep no state; what they need passes through their
 * arguments.
 */
#include "analysis/song/variety_stage.h"

#include <algorithm>
#include <cmath>

#include "analysis/signal/fft_obj.h"
#include "analysis/signal/numeric.h"
#include "analysis/song/song_obj.h"

// Needs the changes sorted by falling time. In a song of 30 s, changes at 20000 and 5000 ms give
// entries at 19000, 19500 and 20000 ms, each with count 2.
std::vector<GridEntry> changeGrid(const std::vector<BandChange>& latestFirst, double durMs) {
    std::vector<GridEntry> grid;
    if (latestFirst.empty()) return grid;
    std::size_t c = 0;
    // The grid steps by repeated addition.
    for (double u = 0; u < durMs - 1000;) {
        // Once u has passed the latest change, it has passed the earlier ones too, so c runs to
        // the end and the grid is complete.
        while (u > latestFirst[c].time)
            if (++c == latestFirst.size()) return grid;
        if (latestFirst[c].time - 1000 > u) {
            u += 500;
            continue;
        }
        // Starts at 1 for the change at c itself.
        int n = 1;
        for (std::size_t k = c + 1; k < latestFirst.size() && !(latestFirst[k].time > u + 1000);
             ++k)
            ++n;
        grid.push_back({u, n});
        u += 500;
    }
    return grid;
}

ChangeSections changeSections(const std::vector<BandChange>& latestFirst,
                              const std::vector<GridEntry>& grid) {
    ChangeSections out;
    const std::size_t changes = latestFirst.size();
    std::size_t g = 0, p = 0;
    double prev = 0;
    for (;;) {
        // Only grid entries with more than 35 changes can open a section.
        while (g < grid.size() && grid[g].count <= 35)
            ++g;
        if (g == grid.size()) break;

        double peak = grid[g].time;
        int best = grid[g].count;
        // Looks for the highest count within 2000 ms of the opening entry. The strict comparison
        // keeps the earliest entry when counts are equal.
        for (std::size_t e = g; e < grid.size() && grid[e].time < grid[g].time + 2000; ++e)
            if (grid[e].count > best) {
                best = grid[e].count;
                peak = grid[e].time;
            }

        while (p < changes && peak > latestFirst[p].time)
            ++p;
        // Every grid time lies at or before some change, so a change is
        // always left here; without one there is nothing more to count.
        if (p == changes) break;

        // Stands as the section's time when no run of equal times is closed below.
        double mode = latestFirst[p].time;
        std::size_t r = p;
        if (latestFirst[p].time <= peak + 1000) {
            double cur = latestFirst[p].time;
            int run = 0, bestRun = 0;
            for (; r < changes && latestFirst[r].time <= peak + 1000; ++r) {
                ++out.inCluster;
                out.sumDrops += latestFirst[r].drop;
                if (latestFirst[r].time == cur) {
                    ++run;
                } else {
                    // The last run is never compared.
                    if (run > bestRun) {
                        mode = cur;
                        bestRun = run;
                    }
                    cur = latestFirst[r].time;
                    run = 0;
                }
            }
        }
        // prev starts at 0, so the first section too must lie at least 9 s into the song; later
        // ones need that distance from the one before.
        if (mode - prev >= 9000) ++out.sections;
        if (r == changes) break;
        while (g < grid.size() && latestFirst[r].time > grid[g].time)
            ++g;
        prev = mode;
    }
    return out;
}

void varietyFromChanges(std::vector<BandChange> changes, double durMs, int skippedBands,
                        double& sectionChangeVariety, double& bandChangeVariety) {
    // Stable, so changes at the same time stay in scan order and the floating-point sums add up in
    // a fixed order.
    std::stable_sort(changes.begin(), changes.end(),
                     [](const BandChange& a, const BandChange& b) { return a.time > b.time; });

    int hist[400] = {};
    double sumAll = 0;
    for (const BandChange& c : changes) {
        if (c.band >= 0 && c.band < 400) ++hist[c.band];
        sumAll += c.drop;
    }

    const ChangeSections found = changeSections(changes, changeGrid(changes, durMs));

    // A song of 180000 ms gives T10 = 18 and M = 3. Bands that were merged into a wider neighbour
    // are taken out of the divisor.
    const int T10 = toInt32(durMs / 10000);
    const int M = toInt32(durMs / 60000);
    const int bands = 400 - skippedBands;
    sectionChangeVariety = 0;
    bandChangeVariety = 0;
    // A song under 10 s, or no band left, has nothing to divide by.
    if (T10 <= 0 || bands <= 0) return;

    // With 18 ten-second units, 400 bands, one section, 720 clustered changes and a drop sum of
    // 3600, the factors are 1/18, 1000 and 0.1, which gives about 5.56.
    sectionChangeVariety = (double(found.sections) / T10) *
                           (double(found.inCluster) / (double(T10) * bands) * 10000) *
                           (found.sumDrops / (double(bands) * 5 * T10));

    int total = 0, wide = 0;
    for (int h : hist) {
        total += h;
        // A band counts as wide with more changes than the song has minutes, so at M = 3 it needs
        // four.
        if (h > M) ++wide;
    }
    const int32_t slots = toInt32(bands * durMs / 5000);
    if (total == 0 || slots <= 0) return;
    // Continuing the example, slots is 400 * 180000 / 5000 = 14400. With 720 changes, 100 wide
    // bands and a drop sum of 3600 the result is 0.05 * 100 * 5 = 25.
    bandChangeVariety = double(total) / slots * wide * (sumAll / total);
}

void SongObj::AnalyzeVariety() {
    sectionChangeVariety = 0;
    bandChangeVariety = 0;
    const double dur = rate > 0 ? frames * 1000.0 / rate : 0;
    // A song this short keeps both scores at 0 and is marked done.
    if (dur < 10000) {
        VarietyDone = true;
        return;
    }
    const double start = FirstLoudTime(5);
    const double end = LastLoudTime(50);

    FFTObj bandSpectra;
    bandSpectra.SetSignal(this);
    bandSpectra.SetFFTSize(scaleToRate(rate, 4096), 0);
    bandSpectra.windowType = 2;
    bandSpectra.Compute(0);
    const double binHz = rate / (2.0 * bandSpectra.valuesPerFrame);

    // The windows of the scans overlap heavily: each value's level is taken once.
    const std::vector<double> decibels = bandSpectra.DecibelValues();
    std::vector<BandChange> changes;
    // Compares the band's level in two adjoining 12 s windows. A difference above 2.5 dB starts a
    // finer search for the turning point, and the change is recorded only if the windows on both
    // sides of that point still differ by more than 3.5 dB.
    auto scanBand = [&](int m, double lo, double hi) {
        auto level = [&](double a, double n) {
            return bandSpectra.BandLevel(a, n, lo, hi, decibels);
        };
        double w = start;
        double previous = 0; // not the scan start: a quiet first window moves to 500 ms
        for (;;) {
            const double D = level(w, 12000);
            double t = w + 12000;
            const double B = level(t, 12000);
            const bool rising = B > D;
            if (std::fabs(D - B) > 2.5) {
                if (end - 500 > t) {
                    // Moves on in 500 ms pieces until one comes close to the second window's
                    // level. For a rise to B = 40 that is a piece above about 38.1; for a fall to
                    // B = 30, one below about 31.6. It ends at the latest 24 s after w or 500 ms
                    // before the end.
                    do {
                        const double d = level(t, 500);
                        if ((rising && d * 1.05 > B) || (!rising && B > d * 0.95)) break;
                        t += 500;
                    } while (t < w + 24000 && t < end - 500);
                }
                const double I = level(t - 12000, 12000);
                const double H = level(t, 12000);
                const double J = std::fabs(I - H);
                if (J > 3.5) {
                    // Less than a full window follows here, so the change is accepted on the level
                    // difference alone.
                    if (t >= end - 12000) {
                        changes.push_back({t, m, J});
                    } else {
                        // The density is taken on the louder side, after a rise or before a fall,
                        // with that side's level turned from decibels into amplitude: 20 dB
                        // becomes 10.
                        const double a = rising ? t : t - 12000;
                        const double K = std::pow(10.0, (rising ? H : I) / 20);
                        double density = 0;
                        bandSpectra.FindDensityChange(density, a, 12000, lo, hi, K, 0, false,
                                                      false);
                        if (density > 0.45)
                            changes.push_back({t, m, J});
                        else
                            t = w + 500;
                    }
                } else {
                    // A rejected candidate shifts the windows by 500 ms only. After an accepted
                    // one the next pair starts at the change itself.
                    t = w + 500;
                }
            } else {
                t = previous + 500;
            }
            // Both 12 s windows have to fit before the end; the test before scanBand is called
            // ensures this for the first pair.
            if (!(end > t + 24000)) break;
            w = t;
            previous = t;
        }
    };

    // Band edges step by repeated addition of the log step; a band narrower
    // than one bin is widened, which only moves the start of the next band.
    double logLo = std::log(50.0);
    // ln(200) / 400 is about 0.01325, so a band is some 1.3 per cent wide; the first runs from 50
    // to about 50.67 Hz.
    const double step = (std::log(10000.0) - std::log(50.0)) / 400;
    int skipped = 0;
    for (int m = 0;;) {
        const double lo = std::exp(logLo);
        double hiLog = logLo + step;
        const double hi = std::exp(hiLog);
        if (end > start + 24000) scanBand(m, lo, hi);
        int k = m;
        // With bins of 5.38 Hz the first band grows to 8 steps, about 55.6 Hz: k ends at 7,
        // skipped rises by 7 and the next band is number 8.
        while (binHz > std::exp(hiLog) - lo) {
            hiLog += step;
            ++k;
        }
        skipped += k - m;
        m = k + 1;
        if (m > 399) break;
        logLo = hiLog;
    }

    varietyFromChanges(std::move(changes), dur, skipped, sectionChangeVariety, bandChangeVariety);
    VarietyDone = true;
}

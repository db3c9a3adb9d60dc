/*
 * Cuts a series of values into steady stretches by one of three methods, each of which clears the
 * partitions and fills them again. The range and level methods look for stretches in a smoothed
 * copy, the running-mean method in the raw values; in each case the tolerance is a fraction of the
 * span of the values searched. Error and level come from the raw values whatever the method.
 * PartitionSet applies one method to several series and prints their stretches side by side.
 */
#include "analysis/song/segmentation.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "foundation/number_conversion.h"

// Members are initialised in the order of their declaration, so values already holds the array
// when count tests it. Declaring count before values would break this.
PartitionData::PartitionData(std::string seriesName, std::unique_ptr<double[]> seriesValues,
                             int valueCount, double defaultTolerance)
    : name(std::move(seriesName)), values(std::move(seriesValues)),
      count(values && valueCount > 0 ? valueCount : 0), tolerance(defaultTolerance) {}

void PartitionData::PrintValues() const {
    std::printf("[%s]\n", name.c_str());
    for (int i = 0; i < count; ++i)
        std::printf("%lf\n", values[i]);
    std::fflush(stdout);
}

void PartitionData::PrintPartitions() const {
    std::printf("[%s]\n", name.c_str());
    for (const auto& p : partitions)
        std::printf("%d-%d %d %d%s\n", p->start, p->end, p->level, p->error, p->broken ? "*" : "");
    std::fflush(stdout);
}

std::vector<double> PartitionData::Smooth(int h) const {
    h = std::max(h, 0);
    std::vector<double> m(count);
    for (int i = 0; i < count; ++i) {
        double sum = 0;
        // Positions outside the series read the nearest end value: with h = 8, position 0 takes
        // values[0] nine times out of 17.
        for (long j = long{i} - h; j <= long{i} + h; ++j)
            sum += values[std::clamp<long>(j, 0, count - 1)];
        m[i] = sum / (2.0 * h + 1);
    }
    return m;
}

namespace {

double spanOf(const std::vector<double>& m) {
    if (m.empty()) return 0;
    const auto [lo, hi] = std::minmax_element(m.begin(), m.end());
    return *hi - *lo;
}

// Both ends are inclusive, and to must not be below from, or the divisor is no longer a positive
// count.
double meanOf(const double* v, int from, int to) {
    double sum = 0;
    for (int i = from; i <= to; ++i)
        sum += v[i];
    return sum / (to - from + 1);
}

} // namespace

void PartitionData::RawRange(double& low, double& range) const {
    low = range = 0;
    if (count == 0) return;
    const auto [lo, hi] = std::minmax_element(values.get(), values.get() + count);
    low = *lo;
    range = *hi - *lo;
}

// With a minimum of 10, a range of 40, a stretch mean of 32 and a largest deviation of 8, the
// error is 20 and the level 5 (5.5 truncated). The cap at 9 matters when the mean equals the
// series maximum, which would give 10.
void PartitionData::SetErrorAndLevel(Partition& p) const {
    double low, range;
    RawRange(low, range);
    const double mean = meanOf(values.get(), p.start, p.end);
    double deviation = 0;
    for (int i = p.start; i <= p.end; ++i)
        deviation = std::max(deviation, std::fabs(values[i] - mean));
    // A flat series has no range to measure against: error and level 0.
    if (range > 0) {
        p.error = toInt32(deviation / range * 100);
        p.level = std::min(9, toInt32((mean - low) / range * 10));
    } else {
        p.error = 0;
        p.level = 0;
    }
}

// First records for each start the longest run whose smoothed maximum and minimum stay within the
// limit, then thins these overlapping runs to disjoint ones. Runs under four values are dropped.
void PartitionData::PartitionByRange(double t) {
    partitions.clear();
    const std::vector<double> m = Smooth(8);
    const double limit = spanOf(m) * t;

    std::vector<int> length(std::max(count, 0), 0);
    for (int j = 0; j < count - 3; ++j) {
        double lo = m[j], hi = m[j];
        int k = j + 1;
        for (; k < count; ++k) {
            const double newLo = std::min(lo, m[k]), newHi = std::max(hi, m[k]);
            if (newHi - newLo > limit) break;
            lo = newLo;
            hi = newHi;
        }
        if (k - j >= 4) length[j] = k - j;
    }
    // Going left to right, a run gives way if a longer one starts inside it; otherwise it wins and
    // wipes the runs starting inside it. With length 5 at 0 and 9 at 2, the run at 0 is dropped.
    // Equal lengths favour the earlier run.
    for (int j = 0; j < count - 3; ++j) {
        if (length[j] == 0) continue;
        const int last = std::min(j + length[j] - 1, count - 4);
        bool longerInside = false;
        for (int k = j + 1; k <= last && !longerInside; ++k)
            longerInside = length[k] > length[j];
        if (longerInside) {
            length[j] = 0;
            continue;
        }
        for (int k = j + 1; k <= last; ++k)
            length[k] = 0;
    }

    // This is the mean absolute deviation over all covered values, unlike a partition's error,
    // which holds the largest one.
    double deviationSum = 0;
    int covered = 0;
    for (int j = 0; j < count - 3; ++j) {
        if (length[j] == 0) continue;
        auto p = std::make_unique<Partition>();
        p->start = j;
        p->end = j + length[j] - 1;
        SetErrorAndLevel(*p);
        std::printf("%d-%d\n", p->start, p->end);
        const double mean = meanOf(values.get(), p->start, p->end);
        for (int i = p->start; i <= p->end; ++i)
            deviationSum += std::fabs(values[i] - mean);
        covered += length[j];
        partitions.push_back(std::move(p));
    }
    // Nothing covered (an empty or restless series): a deviation of 0.
    std::printf("Error: %lf  Coverage: %d\n", covered > 0 ? deviationSum / covered : 0.0,
                count > 0 ? static_cast<int>(int64_t{covered} * 100 / count) : 0);
    std::fflush(stdout);
}

// Grows a stretch while each raw value stays within the limit of the mean of the three values
// before it, then checks whether neighbouring stretches continue each other.
void PartitionData::PartitionByRunningMean(double t) {
    partitions.clear();
    double low, range;
    RawRange(low, range);
    const double limit = range * t;

    for (int s = 0; s < count - 3;) {
        // Seeded with the first three values, so the steps for s + 1 and s + 2 write back what is
        // already there; from s + 3 on, the oldest value is replaced.
        double ring[3] = {values[s], values[s + 1], values[s + 2]};
        int replace = 1;
        int i = s + 1;
        for (; i < count; ++i) {
            const double mean = (ring[0] + ring[1] + ring[2]) / 3;
            if (std::fabs(values[i] - mean) > limit) break;
            ring[replace] = values[i];
            replace = (replace + 1) % 3;
        }
        if (i - s >= 4) {
            auto p = std::make_unique<Partition>();
            p->start = s;
            p->end = i - 1;
            partitions.push_back(std::move(p));
        }
        // The value that ended the stretch belongs to none: a break at 25 closes the stretch at 24
        // and restarts at 26.
        s = i + 1;
    }

    for (std::size_t n = 0; n < partitions.size(); ++n) {
        Partition& p = *partitions[n];
        // A distance of 2 means that a single value separates the stretches. The first three
        // values of the next one are then tested against the running mean carried over from this
        // one. Stretches hold at least four values, so these reads stay inside them.
        if (n + 1 < partitions.size() && partitions[n + 1]->start == p.end + 2) {
            const int next = partitions[n + 1]->start;
            double window[3] = {values[p.end - 2], values[p.end - 1], values[p.end]};
            int oldest = 0;
            for (int k = 0; k < 3; ++k) {
                const double mean = (window[0] + window[1] + window[2]) / 3;
                if (std::fabs(values[next + k] - mean) > limit) {
                    p.broken = true;
                    break;
                }
                window[oldest] = values[next + k];
                oldest = (oldest + 1) % 3;
            }
        }
        SetErrorAndLevel(p);
    }
}

// Each run is measured against its own first smoothed value, not against a moving mean, and runs
// are collected from every possible start.
void PartitionData::PartitionByLevel(double t, int minLength, int halfWidth) {
    partitions.clear();
    const std::vector<double> m = Smooth(halfWidth);
    const double limit = spanOf(m) * t;

    struct Run {
        int start, end;
    };
    std::vector<Run> runs;
    // A minimum length below 1 would let u run past the last value.
    const int lastStart = std::min(count - minLength, count - 1);
    for (int u = 0; u <= lastStart; ++u) {
        int j = u;
        while (j < count && std::fabs(m[j] - m[u]) <= limit)
            ++j;
        // The second test keeps out empty runs, which a negative limit together with a minimum
        // length below 1 would let through.
        if (j - u >= minLength && j > u) runs.push_back({u, j - 1});
    }

    // Overlapping runs are chained, each link setting the new end: 0-9, 4-14 and 20-30 become 0-14
    // and 20-30. A chain may therefore drift further than the limit allows a single run.
    for (std::size_t i = 0; i < runs.size();) {
        const int first = runs[i].start;
        int end = runs[i].end;
        std::size_t k = i + 1;
        while (k < runs.size() && runs[k].start <= end) {
            end = runs[k].end;
            ++k;
        }
        auto p = std::make_unique<Partition>();
        p->start = first;
        p->end = end;
        SetErrorAndLevel(*p);
        partitions.push_back(std::move(p));
        i = k;
    }
}

// Prints 4 x 11 x 8 = 352 settings. Each run replaces the partitions, so those of the last setting
// (7, about 0.25, 8) remain afterwards.
void PartitionData::SweepParameters() {
    for (int a = 4; a <= 7; ++a) {
        // Repeated addition, as the sweep has always stepped.
        double t = 0.05;
        for (int step = 0; step < 11; ++step, t += 0.02) {
            for (int b = 1; b <= 8; ++b) {
                std::printf("** PARMS %d %lf %d **\n", a, t, b);
                PartitionByLevel(t, a, b);
                PrintPartitions();
            }
        }
    }
    std::fflush(stdout);
}

void PartitionSet::Segment(int method, double t, int minLength) {
    for (PartitionData* data : series) {
        if (data == nullptr) continue;
        switch (method) {
        case 0:
            data->SweepParameters();
            break;
        case 1:
            data->PartitionByLevel(t, minLength, 8);
            break;
        case 2:
            data->PartitionByRunningMean(t);
            break;
        default:
            return;
        }
    }
}

std::string PartitionText(const Partition& p) {
    // Four integers of at most 11 characters plus the separators stay below 64, so nothing is cut
    // off.
    char text[64];
    std::snprintf(text, sizeof text, "%3d-%-3d%s %d %2d", p.start, p.end, p.broken ? "*" : " ",
                  p.level, p.error);
    return text;
}

std::string TimeText(int seconds) {
    std::string text;
    const int minutes = seconds / 60;
    const int rest = seconds % 60;
    if (minutes > 0) text += std::to_string(minutes);
    text += ':';
    if (rest <= 9) text += '0';
    text += std::to_string(rest);
    return text;
}

// Each row starts from the earliest partition not yet printed. The series holding it moves on in
// that row, so the loop ends.
void PartitionSet::PrintAligned() const {
    std::vector<std::size_t> cursor(series.size(), 0);
    auto current = [&](std::size_t i) -> const Partition* {
        if (series[i] == nullptr || cursor[i] >= series[i]->partitions.size()) return nullptr;
        return series[i]->partitions[cursor[i]].get();
    };
    for (;;) {
        std::printf("\n");
        bool any = false;
        int smallest = 0;
        for (std::size_t i = 0; i < series.size(); ++i) {
            const Partition* p = current(i);
            if (p != nullptr && (!any || p->start < smallest)) {
                smallest = p->start;
                any = true;
            }
        }
        if (!any) break;
        for (std::size_t i = 0; i < series.size(); ++i) {
            const Partition* p = current(i);
            if (p == nullptr) continue;
            // Starts up to 2 apart share a row: with 10, 12 and 13, the third gets a blank cell
            // and waits. The sum is 64-bit so that it cannot overflow.
            if (int64_t{p->start} < int64_t{smallest} + 3) {
                std::printf("%-15s", PartitionText(*p).c_str());
                ++cursor[i];
            } else {
                std::printf("%-15s", "");
            }
        }
    }
    std::fflush(stdout);
}

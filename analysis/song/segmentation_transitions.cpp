/*
 * Finds the changes of level within a series and merges the findings of several series into common
 * ones. FindTransitions collects candidate moves on a smoothed curve, thins and joins them, then
 * trims their ends against the steady stretches between them. CombineTransitions and Combine walk
 * the series in parallel with one cursor each, keep what a large enough share of them agrees on,
 * and only print the result. Combine reads partitions, which FindTransitions empties, so a
 * partition method has to run between the two; CombineTransitions needs FindTransitions first.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "analysis/song/segmentation.h"
#include "foundation/number_conversion.h"

namespace {

// Holds falls as well; the direction is read back from the smoothed values at start and end.
// Rejected entries only lose kept and stay in the list, which preserves the ascending order of
// start that the later passes rely on.
struct Rise {
    int start = 0;
    int end = 0;
    double size = 0; // unsigned
    bool kept = false;
};

} // namespace

void PartitionData::FindTransitions() {
    partitions.clear();
    const std::vector<double> m = Smooth(8);
    const double R =
        m.empty() ? 0
                  : *std::max_element(m.begin(), m.end()) - *std::min_element(m.begin(), m.end());

    std::vector<Rise> found;
    // Largest candidate size, the 100 per cent mark for the threshold and the magnitudes below.
    double B = 0;
    for (int j = 0; j < count; ++j) {
        // The window holds j and up to ten positions after it; d becomes the position in it that
        // differs most from m[j], the earliest one on a tie.
        const int k = std::min(count, j + 11);
        if (j + 1 >= k) continue;
        int d = j + 1;
        double e = std::fabs(m[d] - m[j]);
        for (int i = j + 2; i < k; ++i)
            if (std::fabs(m[i] - m[j]) > e) {
                e = std::fabs(m[i] - m[j]);
                d = i;
            }
        // A rise is followed past the window to its top; a fall is not.
        if (m[d] - m[j] > 0 && k < count && m[k] > m[k - 1]) {
            d = k;
            while (d + 1 < count && m[d + 1] > m[d])
                ++d;
            e = m[d] - m[j];
        }
        // A move has to span at least four positions, both ends included.
        if (d - j + 1 > 3) {
            found.push_back({j, d, e, true});
            std::printf("+ %d-%d %lf\n", j, d, m[d] - m[j]);
            B = std::max(B, e);
        }
    }

    // Thins overlapping candidates in order of start. One that contains the start of a larger one
    // gives way, even if that larger one has itself been ruled out; a survivor of at least 20 per
    // cent rules out those starting inside it. A candidate dropped as too small leaves its
    // neighbours alone.
    for (std::size_t c = 0; c < found.size(); ++c) {
        Rise& r = found[c];
        if (!r.kept) continue;
        bool larger = false;
        for (std::size_t i = c + 1; i < found.size() && found[i].start <= r.end && !larger; ++i)
            larger = found[i].size > r.size;
        if (larger) {
            r.kept = false;
            continue;
        }
        // Every candidate has a positive size, so B is positive here.
        const int p = toInt32((m[r.end] - m[r.start]) * 100 / B);
        std::printf("# %d-%d @%d\n", r.start, r.end, p);
        // With B = 20, a change of 3 gives 15 and is dropped. The value is widened first because
        // the smallest 32-bit integer has no positive counterpart.
        if (std::abs(int64_t{p}) < 20) {
            r.kept = false;
            continue;
        }
        for (std::size_t i = c + 1; i < found.size() && found[i].start <= r.end; ++i)
            found[i].kept = false;
    }

    std::vector<std::unique_ptr<Transition>> result;
    // Joins successive kept candidates of one direction into a single transition, from the first
    // start to the last end; an opposite one closes it and opens the next.
    for (std::size_t c = 0; c < found.size();) {
        if (!found[c].kept) {
            ++c;
            continue;
        }
        const int direction = m[found[c].end] > m[found[c].start] ? 1 : -1;
        const int S = found[c].start;
        int T = found[c].end;
        std::size_t i = c + 1;
        for (; i < found.size(); ++i) {
            if (!found[i].kept) continue;
            if ((m[found[i].end] > m[found[i].start] ? 1 : -1) != direction) break;
            T = found[i].end;
        }
        auto t = std::make_unique<Transition>();
        // Integer halves can shorten the span by one: 10 to 41 gives centre 25 and half width 15,
        // hence 10 to 40.
        t->centre = (S + T) / 2;
        t->halfWidth = (T - S) / 2;
        t->start = t->centre - t->halfWidth;
        t->end = t->centre + t->halfWidth;
        t->direction = direction;
        // Can exceed 100, since a joined transition may climb further than the largest single
        // candidate.
        t->magnitude = toInt32(std::fabs((m[S] - m[T]) * 100 / B));
        std::printf("Transition at %d/%d\n", t->centre, t->halfWidth);
        result.push_back(std::move(t));
        c = i;
    }

    // Visits the gaps before, between and after the transitions, with P on the left and N on the
    // right, null at the ends of the series. In each gap it looks for the flattest stretch that
    // begins in the middle half of P and ends in the middle half of N. With centre 25 and half
    // width 15, that half is 18 to 32.
    for (std::size_t k = 0; k <= result.size(); ++k) {
        Transition* P = k > 0 ? result[k - 1].get() : nullptr;
        Transition* N = k < result.size() ? result[k].get() : nullptr;
        const int lFrom = P ? std::max(0, P->centre - P->halfWidth / 2) : 0;
        const int lTo = P ? std::min(P->centre + P->halfWidth / 2, count - 1) : 0;
        const int rFrom = N ? std::max(N->centre - N->halfWidth / 2, 0) : count - 1;
        const int rTo = N ? std::min(count - 1, N->centre + N->halfWidth / 2) : count - 1;

        int bestL = 0, bestR = 0;
        // A pair must beat the full span R of the smoothed curve, so in a flat series, where R is
        // 0, none wins.
        double bestMean = 0, bestDeviation = R;
        bool found = false;
        for (int l = lFrom; l <= lTo; ++l) {
            for (int r = std::max(rFrom, l + 1); r <= rTo; ++r) {
                double sum = 0;
                for (int i = l; i <= r; ++i)
                    sum += m[i];
                const double mean = sum / (r - l + 1);
                double deviation = 0;
                for (int i = l; i <= r; ++i)
                    deviation += std::fabs(m[i] - mean);
                deviation /= (r - l + 1);
                if (deviation < bestDeviation) {
                    bestDeviation = deviation;
                    bestMean = mean;
                    bestL = l;
                    bestR = r;
                    found = true;
                }
            }
        }
        // No winning pair: l and r are 0, the deviation R and the mean 0.
        if (!found) bestMean = 0;
        // The stretch claims the outer parts of its neighbours. A transition's start and end are
        // trimmed in different rounds, so the end may fall before the start; CombineTransitions
        // has to cope with that.
        if (P && P->end > bestL) P->end = bestL;
        if (N && N->start < bestR) N->start = bestR;
        std::printf("%d-%d (%lf / %lf)\n", bestL, bestR, bestMean, bestDeviation);
        if (N) std::printf("%s %d/%d\n", N->direction > 0 ? "+" : "-", N->centre, N->halfWidth);
    }
    transitions = std::move(result);
    std::fflush(stdout);
}

// Each round opens a window at the earliest pending transition, widens it over overlapping ones
// and counts the series that take part. Enough of them yield a KEEP line with the average bounds.
void PartitionSet::CombineTransitions() const {
    const std::size_t n = series.size();
    // Gives a null series an empty list, so that indices still match. Such a series counts in n
    // and thereby lowers the share.
    static const std::vector<std::unique_ptr<Transition>> kNone;
    auto list = [&](std::size_t i) -> const std::vector<std::unique_ptr<Transition>>& {
        return series[i] ? series[i]->transitions : kNone;
    };
    for (std::size_t i = 0; i < n; ++i) {
        std::printf("DATA %d\n", static_cast<int>(i + 1));
        const auto& ts = list(i);
        for (std::size_t k = 0; k < ts.size(); ++k)
            std::printf("%d: %d-%d/%d-%d\n", static_cast<int>(k), ts[k]->start, ts[k]->end,
                        ts[k]->start, ts[k]->end);
    }

    std::vector<std::size_t> cursor(n, 0);
    auto current = [&](std::size_t i) -> const Transition* {
        return cursor[i] < list(i).size() ? list(i)[cursor[i]].get() : nullptr;
    };
    for (;;) {
        for (std::size_t i = 0; i < n; ++i)
            std::printf("%d ", static_cast<int>(cursor[i]));
        const Transition* first = nullptr;
        std::size_t opener = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const Transition* t = current(i);
            if (t && (!first || t->start < first->start)) {
                first = t;
                opener = i;
            }
        }
        // Also ends the walk when the last transitions went through the low-score branch, and when
        // there are no series, before anything is divided by n. Flushing stdout first keeps the
        // message behind the report.
        if (!first) {
            std::fflush(stdout);
            std::fprintf(stderr, "*** Whoops!  Slipped a rail...\n");
            break;
        }
        const int windowStart = first->start;
        int windowEnd = first->end;
        std::printf("   [%d-%d]\n", windowStart, windowEnd);
        // Repeats because a wider window can reach a series already passed. With 25-30, 18-26 and
        // 10-20 in this order, the first pass widens 10-20 to 26 and the second to 30.
        for (bool widened = true; widened;) {
            widened = false;
            for (std::size_t i = 0; i < n; ++i) {
                const Transition* t = current(i);
                if (t && t->end >= windowStart && t->start <= windowEnd && t->end > windowEnd) {
                    windowEnd = t->end;
                    widened = true;
                }
            }
        }

        std::vector<std::size_t> counted(n, 0);
        std::size_t hits = 0, total = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const auto& ts = list(i);
            for (std::size_t k = cursor[i]; k < ts.size(); ++k) {
                if (ts[k]->end < windowStart || ts[k]->start > windowEnd) break;
                ++counted[i];
            }
            if (counted[i] > 0) ++hits;
            total += counted[i];
        }
        // Of five series two are enough (0.4); of three, one is not (0.33).
        const double score = static_cast<double>(hits) / n;
        if (score >= 0.35) {
            if (total > hits) std::printf("** conflict at %d-%d\n", windowStart, windowEnd);
            std::printf(" :: ");
            double starts = 0, ends = 0;
            // A series with several transitions in the window adds only its first to the average,
            // but its cursor passes all of those counted.
            for (std::size_t i = 0; i < n; ++i) {
                if (counted[i] == 0) continue;
                const Transition* t = current(i);
                std::printf("%d-%d  ", t->start, t->end);
                starts += t->start;
                ends += t->end;
                cursor[i] += counted[i];
            }
            std::printf("\n");
            const int keptStart = toInt32(starts / hits + 0.5);
            const int keptEnd = toInt32(ends / hits + 0.5);
            std::printf("KEEP %d-%d  (%d-%d)\n", keptStart, keptEnd, keptStart, keptEnd);
            bool left = false;
            // Drops what starts up to the kept end, so that the next window opens behind it.
            for (std::size_t i = 0; i < n; ++i) {
                while (current(i) && current(i)->start <= keptEnd)
                    ++cursor[i];
                left = left || current(i) != nullptr;
            }
            if (!left) break;
        } else {
            std::printf("SCORE=%lf\n", score);
            std::printf("ct = ");
            for (std::size_t i = 0; i < n; ++i)
                std::printf("%d ", static_cast<int>(counted[i]));
            std::printf("\n");
            // Moves each series on by one only, so a second transition in the rejected window can
            // still open a window of its own.
            for (std::size_t i = 0; i < n; ++i)
                if (counted[i] > 0) ++cursor[i];
            // A transition whose fit left its end before its start does not
            // lie in its own window; step past it so the walk cannot stall.
            if (counted[opener] == 0) ++cursor[opener];
        }
    }
    std::fflush(stdout);
}

void AddCandidate(std::vector<Candidate>& list, const PartitionData& series, int index,
                  bool useStart) {
    if (index < 0 || static_cast<std::size_t>(index) >= series.partitions.size()) return;
    const Partition& p = *series.partitions[index];
    const int v = useStart ? p.start : p.end;
    double weight = 1.0;
    // The weight looks at the end of the partition even when its start is added. An end at 40
    // followed by a start at 42, with levels 5 and 6, weighs 0.4; a wider gap or a larger step
    // weighs 1.
    if (static_cast<std::size_t>(index) + 1 < series.partitions.size()) {
        const Partition& next = *series.partitions[index + 1];
        if (int64_t{next.start} <= int64_t{p.end} + 2 &&
            std::abs(int64_t{next.level} - p.level) <= 1)
            weight = 0.4; // a soft boundary
    }
    // The position stays that of the first entry, so a group cannot drift: after 40, both 38 and
    // 42 join, while 43 opens a new candidate. The first group that fits takes the value.
    for (Candidate& c : list) {
        if (int64_t{c.position} - 2 <= v && v <= int64_t{c.position} + 2) {
            c.min = std::min(c.min, v);
            c.max = std::max(c.max, v);
            c.sum += v;
            c.count += 1;
            c.score += weight;
            return;
        }
    }
    Candidate c;
    c.position = c.min = c.max = v;
    c.sum = v;
    c.count = 1;
    c.score = weight;
    list.push_back(c);
}

// Equal scores go to the earlier rounded mean position, and if that is equal too, to the one
// listed first.
const Candidate* BestCandidate(const std::vector<Candidate>& list) {
    const Candidate* best = nullptr;
    for (const Candidate& c : list) {
        if (!(c.score > 0)) continue;
        if (!best || c.score > best->score ||
            (c.score == best->score &&
             toInt32(c.sum / c.count + 0.5) < toInt32(best->sum / best->count + 0.5)))
            best = &c;
    }
    return best;
}

// Builds sections one at a time: series that start together open a section, the boundaries they
// and the others offer vote on its end, and each series adds a level and a mark to its label.
void PartitionSet::Combine() const {
    const std::size_t n = series.size();
    static const std::vector<std::unique_ptr<Partition>> kNone;
    auto list = [&](std::size_t i) -> const std::vector<std::unique_ptr<Partition>>& {
        return series[i] ? series[i]->partitions : kNone;
    };
    std::vector<std::size_t> cursor(n, 0);
    auto current = [&](std::size_t i) -> const Partition* {
        return cursor[i] < list(i).size() ? list(i)[cursor[i]].get() : nullptr;
    };
    // Steps back one partition, because gathering has already moved the cursor past the one that
    // opens the section, and in other series the previous partition may still reach into it.
    auto from = [&](std::size_t i) { return cursor[i] > 0 ? cursor[i] - 1 : 0; };

    std::vector<Partition> sections;
    for (;;) {
        bool any = false;
        int64_t s0 = 0;
        for (std::size_t i = 0; i < n; ++i)
            if (const Partition* p = current(i); p && (!any || p->start < s0)) {
                s0 = p->start;
                any = true;
            }
        if (!any) break;

        double startSum = 0;
        std::size_t gathered = 0;
        int64_t e0 = INT64_MIN;
        // The series holding s0 is gathered in any case, so each round advances at least one
        // cursor, even if the section is then rejected.
        for (std::size_t i = 0; i < n; ++i) {
            const Partition* p = current(i);
            if (!p || p->start > s0 + 2) continue;
            startSum += p->start;
            ++gathered;
            e0 = std::max<int64_t>(e0, p->end);
            ++cursor[i];
        }
        // Two of five series pass with 0.4, one of three fails with 0.33.
        if (static_cast<double>(gathered) / n < 0.39) continue;
        const double meanStart = startSum / gathered;

        std::vector<Candidate> candidates;
        for (std::size_t i = 0; i < n; ++i) {
            const auto& ps = list(i);
            bool endAdded = false;
            int64_t lastEnd = 0;
            for (std::size_t k = from(i); k < ps.size(); ++k) {
                const Partition& p = *ps[k];
                // A start within 2 of the end just added from the same series is the same boundary
                // and must not vote twice: after an end at 40, a start at 42 is skipped and one at
                // 43 counts.
                if (p.start > s0 + 2 && p.start < e0 + 2 && (!endAdded || p.start > lastEnd + 2))
                    AddCandidate(candidates, *series[i], static_cast<int>(k), true);
                // A partition reaching past the latest gathered end offers no end, and nothing
                // after it in this series is looked at.
                if (p.end >= e0 + 2) break;
                if (p.end > s0 + 3) {
                    AddCandidate(candidates, *series[i], static_cast<int>(k), false);
                    lastEnd = p.end;
                    endAdded = true;
                }
            }
        }
        const Candidate* best = BestCandidate(candidates);
        if (!best) continue;

        Partition section;
        section.start = toInt32(meanStart + 0.5);
        section.end = toInt32(best->sum / best->count + 0.5);
        for (std::size_t i = 0; i < n; ++i) {
            const auto& ps = list(i);
            double weights = 0, levels = 0, errors = 0;
            bool differ = false;
            int firstLevel = 0;
            for (std::size_t k = from(i); k < ps.size(); ++k) {
                const Partition& p = *ps[k];
                if (p.end > section.start && p.start < section.end) {
                    const double w =
                        double(std::min(p.end, section.end)) - std::max(p.start, section.start) + 1;
                    if (weights == 0)
                        firstLevel = p.level;
                    else if (p.level != firstLevel)
                        differ = true;
                    weights += w;
                    levels += p.level * w;
                    errors += p.error * w;
                }
                if (p.end > section.end) break;
            }
            if (weights == 0) {
                section.label += "??";
                continue;
            }
            const int level = std::min(9, toInt32(levels / weights + 0.5));
            const int error = differ ? 25 : toInt32(errors / weights + 0.5);
            section.label += std::to_string(level);
            section.label += error <= 9 ? "-" : error <= 19 ? "+" : "*";
        }
        sections.push_back(section);

        bool left = false;
        for (std::size_t i = 0; i < n; ++i) {
            // Partitions starting inside the section are used up; one starting exactly at its end
            // can still open the next.
            while (current(i) && current(i)->start < section.end)
                ++cursor[i];
            left = left || current(i) != nullptr;
        }
        if (!left) break;
    }

    std::printf("[Combined]\n");
    for (const Partition& s : sections) {
        std::printf("%3d-%-3d  %s    ", s.start, s.end, s.label.c_str());
        // Two positions make a second, so position 150 prints as 1:15.
        std::printf("%4s - %4s  [%s]\n", TimeText(s.start / 2).c_str(), TimeText(s.end / 2).c_str(),
                    TimeText((s.end - s.start) / 2).c_str());
    }
    std::fflush(stdout);
}

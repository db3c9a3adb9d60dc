/*
 * Finds the peaks of each spectrum row, joins peaks of nearby frequency across frames into tracks,
 * and measures the tracks. Frames own their peaks, while tracks are chains of raw prev and next
 * pointers through them, valid only as long as the frames are kept. TrackRows picks all peaks
 * first, then links them, then writes each track's means and ranges on its first peak. The
 * statistics, the event list and the pattern profile read those first peaks, so they have to
 * follow tracking. The profile turns long tracks into sets of sounding notes and scores each set
 * against a table of interval steps.
 */
#include "analysis/signal/frame_tracker.h"

#include "analysis/signal/interval_pattern_table.h"
#include "analysis/signal/note_index.h"
#include "analysis/signal/signal_obj.h"
#include "foundation/prefetch.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

constexpr float kNearestPeakLimit = 10000.0f; // Hz
constexpr float kCountedTrackLength = 200.0f; // ms
constexpr double kHarmonicSlack = 0.06;
constexpr float kPatternTrackLength = 500.0f; // ms
// Shorter runs add nothing to the pattern profile.
constexpr int kShortestScoredRun = 5;

// A peak that was never joined to another is no head, so the summaries, statistics, events and
// profile pass over it.
bool isTrackHead(const SpectralPeak* p) {
    return p->prev == nullptr && p->next != nullptr;
}

// Sort key for track ends: NaN sorts last, so the comparator stays a strict
// weak ordering.
float endKey(float end) {
    return std::isnan(end) ? std::numeric_limits<float>::infinity() : end;
}

// flags[j - from] = 1 where bin j passes the peak test, for from..to - 1
// (every j at least 2 bins inside the row): higher than the threshold and
// its neighbours, and with the five-point test their neighbours too. Built
// for AVX2 as well and chosen when the program starts; comparisons only, so
// every build marks the same bins.
__attribute__((target_clones("avx2", "default"))) void
markPeakBins(const float* v, int from, int to, float threshold, bool fivePoint, uint8_t* flags) {
    // The comparisons are strict, so two equal neighbouring maxima mark neither bin, and a NaN
    // marks none. Joining with & instead of && avoids branches and lets the loop be vectorised.
    if (fivePoint) {
        for (int j = from; j < to; ++j) {
            const float c = v[j];
            flags[j - from] =
                (c > threshold) & (c > v[j - 1]) & (c > v[j + 1]) & (c > v[j - 2]) & (c > v[j + 2]);
        }
    } else {
        for (int j = from; j < to; ++j) {
            const float c = v[j];
            flags[j - from] = (c > threshold) & (c > v[j - 1]) & (c > v[j + 1]);
        }
    }
}

} // namespace

SpectralPeak::SpectralPeak(float time, float freq, float amp, float step)
    : amp(amp), freq(freq), time(time), end(0.0f), meanAmp(amp), meanFreq(freq), lastFreq(freq),
      step(step) {}

SpectralPeak* SpectralPeak::Last() {
    SpectralPeak* p = this;
    while (p->next != nullptr)
        p = p->next;
    return p;
}

SpectralPeak* SpectralPeak::Head() {
    SpectralPeak* p = this;
    while (p->prev != nullptr)
        p = p->prev;
    return p;
}

// Only this peak's times and ranges widen; those of the appended peak are left alone, and a null
// is ignored.
void SpectralPeak::Append(SpectralPeak* peak) {
    if (peak == nullptr) return;
    time = std::min(time, peak->time);
    end = std::max(end, peak->time);
    ampRange.Include(peak->amp);
    freqRange.Include(peak->freq);
    next = peak;
    peak->prev = this;
}

float PeakTrackLength(SpectralPeak* head) {
    if (head == nullptr) return 0.0f;
    if (head->next == nullptr) return head->step;
    // An end of 0 means not yet computed. The first call walks the chain and stores the end, so
    // linking must be finished by then. Peaks at 100, 110 and 120 ms with a step of 10 end at 130
    // and give a length of 30.
    if (head->end == 0.0f) head->end = head->Last()->time + head->step;
    return head->end - head->time;
}

void PeakFrame::Add(std::unique_ptr<SpectralPeak> peak) {
    // The raw pointer is taken before ownership moves into the vector. The list keeps the order of
    // adding, which the picker makes ascending in frequency.
    SpectralPeak* p = peak.get();
    if (peaks_.empty())
        first = p;
    else
        peaks_.back()->nextInFrame = p;
    peaks_.push_back(std::move(peak));
    ++count;
}

SpectralPeak* PeakFrame::NearestPeak(float f) const {
    SpectralPeak* best = nullptr;
    float bestDistance = kNearestPeakLimit;
    for (SpectralPeak* p = first; p != nullptr; p = p->nextInFrame) {
        // Skipping linked peaks gives a peak at most one predecessor, so tracks never merge.
        if (p->linked) continue;
        const float d = std::fabs(p->freq - f);
        // With equal distances the earlier peak, the lower one in picked frames, stays chosen.
        // Peaks 10000 Hz or more away are not considered.
        if (d < bestDistance) {
            bestDistance = d;
            best = p;
        }
    }
    return best;
}

FrameTracker::FrameTracker(float ampThreshold, float logFreqTolerance, float spareFloat,
                           int spareInt)
    : ampThreshold(ampThreshold), logFreqTolerance(logFreqTolerance), spareFloat(spareFloat),
      spareInt(spareInt) {}

void FrameTracker::AppendFrame(std::unique_ptr<PeakFrame> frame) {
    // The previous frame has to be linked before the move empties the pointer.
    if (!peakFrames_.empty()) peakFrames_.back()->next = frame.get();
    peakFrames_.push_back(std::move(frame));
}

std::unique_ptr<FrameTracker> trackPeaks(const FrameData& spectra, float ampThreshold,
                                         float logFreqTolerance, float spareFloat, int spareInt) {
    auto tracker =
        std::make_unique<FrameTracker>(ampThreshold, logFreqTolerance, spareFloat, spareInt);
    tracker->SetSignal(spectra.signal);
    // From 2 upwards the picker compares each bin with two neighbours on either side instead of
    // one.
    tracker->peakTest = 2;
    tracker->Track(spectra);
    return tracker;
}

void FrameTracker::Track(const FrameData& spectra) {
    TrackRows(spectra.frames, spectra.period, spectra.valuesPerFrame, spectra.rate,
              [&spectra](int k) -> const float* {
                  // The next row is asked for while this one is searched.
                  prefetchStretch(spectra.Frame(k + 1),
                                  sizeof(float) * static_cast<size_t>(spectra.valuesPerFrame));
                  return spectra.Frame(k);
              });
}

void FrameTracker::TrackRows(int frameCount, double period, int m, int rate,
                             const std::function<const float*(int)>& rowOf) {
    // Destroys the peaks of an earlier run, so pointers to them must not be kept. With no frames
    // the tracker stays empty.
    peakFrames_.clear();
    frames = frameCount;
    if (frames <= 0) return;
    for (int i = 0; i < frames; ++i) {
        auto frame = std::make_unique<PeakFrame>(static_cast<float>(i * period));
        // Each row is searched before the next is requested, so rowOf may return the same buffer
        // every time.
        pickPeaksInRow(rowOf(i), m, period, rate, i, *frame);
        AppendFrame(std::move(frame));
    }
    LinkTracks();
    SummarizeTracks();
}

void FrameTracker::PickPeaks(const FrameData& spectra, int frameIndex, PeakFrame& frame) {
    pickPeaksInRow(spectra.Frame(frameIndex), spectra.valuesPerFrame, spectra.period, spectra.rate,
                   frameIndex, frame);
}

void FrameTracker::pickPeaksInRow(const float* v, int m, double period, int rate, int frameIndex,
                                  PeakFrame& frame) const {
    const float step = static_cast<float>(period);
    frame.time = static_cast<float>(frameIndex * period);
    // Centres run from bin 2 to m - 5, so a row of 6 values or fewer has none. At 7 values only
    // bin 2 is tested, and its neighbours lie within the row.
    if (m - 2 <= 4) return;
    if (v == nullptr) return;
    // At 16000 Hz with 512 values a bin is 15.625 Hz wide, so bin 64 becomes 1000 Hz.
    const double binWidth = static_cast<double>(rate) / (2.0 * m);
    // The last four bins are never centres. Few bins are peaks: they are
    // marked a block at a time and only the marked ones looked at again.
    constexpr int kBlock = 256;
    uint8_t flags[kBlock];
    const int end = m - 4;
    for (int from = 2; from < end; from += kBlock) {
        const int to = std::min(end, from + kBlock);
        markPeakBins(v, from, to, ampThreshold, peakTest >= 2, flags);
        for (int at = 0; at < to - from;) {
            uint64_t word = 0;
            if (to - from - at >= 8) {
                // Eight flags are read as one word, which is 0 exactly when none is set, whatever
                // the byte order. The copy avoids an unaligned access; fewer than eight remaining
                // flags are tested singly.
                std::memcpy(&word, flags + at, sizeof word);
                if (word == 0) {
                    at += 8;
                    continue;
                }
            }
            if (flags[at] == 0) {
                ++at;
                continue;
            }
            const int j = from + at++;
            const float b = v[j - 1], c = v[j], d = v[j + 1];
            const float freq = static_cast<float>(j * binWidth);
            // Parabolic interpolation of the height only; the frequency stays the bin's.
            const float bd = b - d;
            // The centre is higher than both neighbours, so the divisor is below zero. For heights
            // 1, 3 and 2 the offset is -0.5 / -3 = 0.167 bins and the height becomes 3 + 0.25 *
            // 0.167 = 3.042.
            const float p = static_cast<float>(0.5 * bd / (static_cast<double>(b) - 2.0 * c + d));
            const float amp = static_cast<float>(c - 0.25 * bd * p);
            frame.Add(std::make_unique<SpectralPeak>(frame.time, freq, amp, step));
        }
    }
}

SpectralPeak* FrameTracker::FindMatch(float freq, const PeakFrame& frame) const {
    SpectralPeak* n = frame.NearestPeak(freq);
    if (n == nullptr) return nullptr;
    // The nearest peak is chosen in Hz but accepted by frequency ratio, and no second candidate is
    // tried if it fails. A tolerance of 0.03 lets 1000 Hz reach 1030 Hz (0.0296) but not 1031 Hz
    // (0.0305).
    if (std::fabs(std::log(n->freq) - std::log(freq)) < logFreqTolerance) return n;
    return nullptr;
}

void FrameTracker::LinkTracks() {
    const std::size_t n = peakFrames_.size();
    for (std::size_t k = 0; k + 1 < n; ++k) {
        // Peaks in ascending frequency, so lower peaks choose first.
        for (SpectralPeak* p = peakFrames_[k]->first; p != nullptr; p = p->nextInFrame) {
            SpectralPeak* m = FindMatch(p->freq, *peakFrames_[k + 1]);
            // Later frames are tried only after the nearer one gave no match, so a track can
            // bridge one missing frame with a lookahead of 1 and two with 2. The bounds on k keep
            // the search inside the list.
            if (m == nullptr && lookahead >= 1 && k + 2 < n)
                m = FindMatch(p->freq, *peakFrames_[k + 2]);
            if (m == nullptr && lookahead >= 2 && k + 3 < n)
                m = FindMatch(p->freq, *peakFrames_[k + 3]);
            if (m != nullptr) {
                p->next = m;
                m->prev = p;
                // Marking the match at once keeps the remaining peaks of this frame, and those of
                // frames in a bridged gap, from taking it too.
                p->linked = true;
                m->linked = true;
            }
        }
    }
}

void FrameTracker::SummarizeTracks() {
    for (const auto& frame : peakFrames_) {
        for (SpectralPeak* h = frame->first; h != nullptr; h = h->nextInFrame) {
            if (!isTrackHead(h)) continue;
            // The ranges restart from the head's own values, so they cover exactly the peaks in
            // the chain.
            h->ampRange = Interval(h->amp, h->amp);
            h->freqRange = Interval(h->freq, h->freq);
            float ampSum = h->amp;
            float freqSum = h->freq;
            int count = 1;
            for (SpectralPeak* s = h->next; s != nullptr; s = s->next) {
                h->ampRange.Include(s->amp);
                h->freqRange.Include(s->freq);
                h->lastFreq = s->freq;
                ampSum += s->amp;
                freqSum += s->freq;
                ++count;
            }
            // The means are per peak: a frame bridged by the lookahead has no peak and carries no
            // weight.
            h->meanAmp = ampSum / static_cast<float>(count);
            h->meanFreq = freqSum / static_cast<float>(count);
        }
    }
}

void FrameTracker::ComputeStats() {
    long peakCount = 0;
    int tracks = 0;
    int harmonicTracks = 0;
    double lengthSum = 0.0;
    double spanSum = 0.0;
    for (const auto& frame : peakFrames_) {
        peakCount += frame->count;
        for (SpectralPeak* h = frame->first; h != nullptr; h = h->nextInFrame) {
            if (!isTrackHead(h)) continue;
            const float length = PeakTrackLength(h);
            // Written as a negation so that a NaN length is dropped along with tracks of 200 ms or
            // less.
            if (!(length > kCountedTrackLength)) continue;
            ++tracks;
            if (!h->harmonic) {
                for (SpectralPeak* q = h->nextInFrame; q != nullptr; q = q->nextInFrame) {
                    const double r = static_cast<double>(q->freq) / h->freq;
                    // The ratio counts as whole within 0.06 on either side. For a head at 440 Hz,
                    // a peak at 885 Hz gives 2.011 and one at 870 Hz gives 1.977, and both pass.
                    // The other peak only has to be in the head's first frame and need not start a
                    // track.
                    const double fraction = r - std::floor(r);
                    if (fraction < kHarmonicSlack || fraction > 1.0 - kHarmonicSlack) {
                        h->harmonic = true;
                        ++harmonicTracks;
                        break;
                    }
                }
            }
            lengthSum += length;
            spanSum += h->freqRange.Width();
        }
    }

    float seconds = 0.0f;
    if (signal != nullptr && signal->rate > 0) {
        // The duration comes from the signal itself, not from the number of frames times the step.
        const float ms = static_cast<float>(signal->frames * 1000.0 / signal->rate);
        seconds = ms / 1000.0f;
    }
    // Without a signal of any length there is no rate to report.
    peaksPerSecond = seconds > 0.0f ? static_cast<float>(peakCount) / seconds : 0.0f;
    tracksPerSecond = seconds > 0.0f ? static_cast<float>(tracks) / seconds : 0.0f;
    if (tracks > 0) {
        meanTrackLength = static_cast<float>(lengthSum / tracks);
        harmonicShare = static_cast<float>(harmonicTracks) / static_cast<float>(tracks);
        meanFreqSpan = static_cast<float>(spanSum / tracks);
    } else {
        meanTrackLength = 0.0f;
        harmonicShare = 0.0f;
        meanFreqSpan = 0.0f;
    }
}

void FrameTracker::CollectTracks(std::vector<Event>& events, double minLengthMs, double lowHz,
                                 double highHz) {
    for (const auto& frame : peakFrames_) {
        for (SpectralPeak* h = frame->first; h != nullptr; h = h->nextInFrame) {
            if (!isTrackHead(h)) continue;
            const float length = PeakTrackLength(h);
            // Tests the mean frequency over the whole track, with both band limits excluded.
            // Events are added behind those already in the vector, ordered by starting frame and
            // then by frequency.
            if (length > minLengthMs && lowHz < h->meanFreq && h->meanFreq < highHz)
                events.push_back(Event{h->time, length, h->meanAmp});
        }
    }
}

void FrameTracker::PatternProfile(double lowHz, double highHz, float* out) {
    if (out == nullptr) return;
    constexpr int kRows = IntervalPatternTable::kRows;
    constexpr int kCounts = IntervalPatternTable::kLongestRow + 1;
    // hist[row][j] counts the frames during which a row's best run was j, and mark remembers which
    // j is current for each row. The count is added only when the set of notes changes, so the
    // costly matching runs once per set instead of once per frame.
    long hist[kRows][kCounts] = {};
    bool mark[kRows][kCounts] = {};
    std::vector<std::pair<int, float>> active;
    long run = 0;

    for (const auto& frame : peakFrames_) {
        // A frame without peaks prolongs the current set; ended notes are removed at the next
        // frame that has peaks.
        if (frame->count == 0) {
            ++run;
            continue;
        }
        const float t = frame->time;
        const std::size_t before = active.size();
        active.erase(std::remove_if(active.begin(), active.end(),
                                    [t](const std::pair<int, float>& a) { return a.second <= t; }),
                     active.end());
        bool changed = active.size() != before;
        for (SpectralPeak* h = frame->first; h != nullptr; h = h->nextInFrame) {
            if (!isTrackHead(h)) continue;
            const float length = PeakTrackLength(h);
            // Here the first peak's frequency decides, with both limits included. The end time is
            // stored beside the note so that it can be dropped later.
            if (length > kPatternTrackLength && lowHz <= h->freq && h->freq <= highHz) {
                active.emplace_back(NoteIndex(h->freq), h->time + length);
                changed = true;
            }
        }
        if (!changed) {
            ++run;
            continue;
        }
        // Credits the frames since the last change to the old set before it is replaced. A set
        // found at frame 10 and changed at frame 14 has a run of 4. Before the first set nothing
        // is marked, so those frames count for no pattern.
        for (int row = 0; row < kRows; ++row) {
            for (int j = 0; j < kCounts; ++j) {
                if (mark[row][j]) {
                    hist[row][j] += run;
                    mark[row][j] = false;
                }
            }
        }
        std::sort(active.begin(), active.end(),
                  [](const std::pair<int, float>& x, const std::pair<int, float>& y) {
                      if (x.first != y.first) return x.first < y.first;
                      return endKey(x.second) < endKey(y.second);
                  });
        // One pair per note: the one that ends last.
        std::vector<std::pair<int, float>> kept;
        for (std::size_t i = 0; i < active.size(); ++i) {
            // Equal notes are adjacent with the latest end last, so skipping all but the last of a
            // group keeps that one. Notes 40 until 900, 40 until 1200 and 47 until 1000 become 40
            // until 1200 and 47 until 1000. BestPatternRun depends on the result being ascending
            // and distinct.
            if (i + 1 < active.size() && active[i + 1].first == active[i].first) continue;
            kept.push_back(active[i]);
        }
        active.swap(kept);
        for (int row = 0; row < kRows; ++row) {
            const int j = BestPatternRun(active, row);
            if (j >= 0 && j < kCounts) mark[row][j] = true;
        }
        // The frame that changed the set is the first frame of the new one.
        run = 1;
    }

    for (int row = 0; row < kRows; ++row) {
        const int length = intervalPatternTable.length[row];
        // Each run length is weighted by the share of the row it covers: in a row of 7 steps, a
        // run of 6 held for 50 of 100 frames adds 6/7 * 0.5 = 0.43. Values already in out are
        // added to and divided as well, so the caller has to start it at zero.
        for (int j = kShortestScoredRun; j <= length; ++j)
            out[row] += (static_cast<float>(j) / static_cast<float>(length)) *
                        static_cast<float>(hist[row][j]);
        // No frames: nothing was counted, and nothing to share it by.
        if (frames > 0) out[row] /= static_cast<float>(frames);
    }
}

// Counts matched steps, not notes, for the best alignment of the notes with one table row. Every
// starting step that leaves at least three is tried with every starting note but the last.
int FrameTracker::BestPatternRun(const std::vector<std::pair<int, float>>& active, int row) {
    if (row < 0 || row >= intervalPatternTable.rowCount) return 0;
    const int length = intervalPatternTable.length[row];
    const int* steps = intervalPatternTable.steps[row];
    const std::size_t n = active.size();
    if (n < 2 || length < 3) return 0;
    int best = 0;
    for (int k0 = 0; k0 <= length - 3; ++k0) {
        for (std::size_t a = 0; a + 1 < n; ++a) {
            int base = active[a].first;
            int k = k0;
            int pending = 0;
            int count = 0;
            std::size_t c = a + 1;
            while (c < n) {
                const int d = active[c].first - base;
                // pending holds the steps passed over since the last matched note. With steps 2,
                // 2, 1 and notes 60, 64, 65, the distance 4 exceeds 2, so the first two steps
                // combine to 4 and match; then 1 matches 1, for a count of 2.
                const int want = pending + steps[k];
                if (d == want) {
                    ++count;
                    ++k;
                    base = active[c].first;
                    pending = 0;
                    // k must be checked before the next turn reads steps[k].
                    if (k >= length) break;
                    ++c;
                } else if (d < want) {
                    // The note falls between steps of the pattern, so it is passed over and the
                    // base note stays. Each turn advances either the note or the step, which ends
                    // the loop.
                    ++c;
                } else {
                    // Try the same note against the longer step.
                    pending = want;
                    ++k;
                    if (k >= length) break;
                }
            }
            best = std::max(best, count);
        }
    }
    return best;
}

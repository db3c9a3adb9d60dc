#pragma once

#include <memory>
#include <string>
#include <vector>

// Song-structure segmentation: a series of values (two positions per second
// of audio) cut into steady stretches and changes of level, compared across
// several series of one song. Every operation reports on standard output.

// One steady stretch of a series, positions inclusive.
struct Partition {
    int start = 0;
    int end = 0;
    int error = 0;       // largest deviation from the stretch mean, per cent of the series range
    int level = 0;       // (mean - min) / range x 10, truncated, at most 9
    bool broken = false; // running-mean method: the next stretch does not continue this one
    std::string label;   // combined sections only
};

// One change of level of a series.
struct Transition {
    int centre = 0;
    int halfWidth = 0;
    int start = 0;     // raised by the steady-stretch fit
    int end = 0;       // lowered by the steady-stretch fit
    int direction = 0; // +1 rising, -1 falling
    int magnitude = 0; // per cent of the series' largest candidate change, unsigned
};

// A proposed section end while combining series.
struct Candidate {
    double score = 0;
    int position = 0;
    int min = 0;
    int max = 0;
    int count = 0;
    double sum = 0;
};

// One named series and the stretches and changes found in it. Each new
// computation replaces (and frees) the previous results.
class PartitionData {
public:
    // Takes ownership of `values`, which holds `count` doubles (a null array
    // or a negative count makes an empty series).
    PartitionData(std::string name, std::unique_ptr<double[]> values, int count, double tolerance);

    void PrintValues() const;
    void PrintPartitions() const;

    void PartitionByRange(double t);
    void PartitionByRunningMean(double t);
    void PartitionByLevel(double t, int minLength, int halfWidth);
    void PartitionByLevel(double t) { PartitionByLevel(t, 4, 8); }
    void PartitionByLevel() { PartitionByLevel(tolerance); }
    void SweepParameters();

    // Empties the partitions and replaces the transitions.
    void FindTransitions();

    double Value(int i) const { return values[i]; }

    std::string name;
    std::unique_ptr<double[]> values;
    int count = 0;
    std::vector<std::unique_ptr<Partition>> partitions;
    std::vector<std::unique_ptr<Transition>> transitions;
    double tolerance = 0;

private:
    // Mean of the 2h + 1 values around each position, the ends repeated.
    std::vector<double> Smooth(int h) const;
    void RawRange(double& low, double& range) const;
    void SetErrorAndLevel(Partition& p) const;
};

// Several series of one song, not owned.
class PartitionSet {
public:
    void Add(PartitionData* data) { series.push_back(data); }

    // 1: level method (t, a, 8); 2: running-mean method (t); 0: parameter
    // sweep; anything else does nothing.
    void Segment(int method, double t, int minLength);
    void PrintAligned() const;
    void CombineTransitions() const;
    // Run a partition method on every series first.
    void Combine() const;

    std::vector<PartitionData*> series;
};

// "%3d-%-3d%s %d %2d": start, end, "*" or " ", level, error.
std::string PartitionText(const Partition& p);
// m:ss with the minutes left out when 0: 75 gives "1:15", 5 gives ":05".
std::string TimeText(int seconds);

// Adds the start (useStart) or the end of partition `index` of `series` to
// the candidate list.
void AddCandidate(std::vector<Candidate>& list, const PartitionData& series, int index,
                  bool useStart);
// The highest-scoring candidate, or null; the pointer observes `list`.
const Candidate* BestCandidate(const std::vector<Candidate>& list);

#pragma once

#include <list>
#include <memory>
#include <string>

// A stretch of a song found by an analysis stage. Times are ms of the song.
// The stage that creates a region fills start, length and the subclass fields.
class Region {
public:
    Region() = default;
    virtual ~Region() = default;

    virtual bool IsSimilar(const Region& other) const = 0;
    // Always the negation of IsSimilar for the same argument.
    virtual bool IsDifferent(const Region& other) const = 0;

    double start = 0.0;
    double length = 0.0;
    bool used = false; // part of a repeat of an earlier section
    int label = 0;     // section letter (a character code); 0 = none
};

// Regions compared by one measure and by length. Both sides must be of the
// class that does the comparing: the regions of one list share a class.
class GGRegion : public Region {
public:
    bool IsSimilar(const Region& other) const override;
    bool IsDifferent(const Region& other) const override { return !IsSimilar(other); }

    double value = 0.0;
};

class SCRegion : public Region {
public:
    static constexpr int kBins = 400;

    bool IsSimilar(const Region& other) const override;
    bool IsDifferent(const Region& other) const override { return !IsSimilar(other); }

    double sum = 0.0;
    int count = 0;
    double bins[kBins] = {};
};

class RSRegion : public Region {
public:
    bool IsSimilar(const Region&) const override { return true; }
    bool IsDifferent(const Region& other) const override { return !IsSimilar(other); }

    int count = 0;     // number of repetitions
    double span = 0.0; // length of one repetition in ms
};

// Regions in time order; the list owns them.
class RegionList {
public:
    using Items = std::list<std::unique_ptr<Region>>;

    void Append(std::unique_ptr<Region> region) { items_.push_back(std::move(region)); }
    void Clear() { items_.clear(); }

    bool Empty() const { return items_.empty(); }
    std::size_t Size() const { return items_.size(); }
    Items::iterator begin() { return items_.begin(); }
    Items::iterator end() { return items_.end(); }
    Items::const_iterator begin() const { return items_.begin(); }
    Items::const_iterator end() const { return items_.end(); }

private:
    Items items_;
};

// One letter per section occurrence, in time order; a repeat carries the letter
// of the section's first occurrence. Marks and labels the repeats it finds.
std::string LabelSections(RegionList& regions);

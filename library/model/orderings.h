#pragma once
// The orderings that keep the library's lists sorted and decide which songs,
// albums and artists count as one item. Each is a strict weak ordering (a
// less-than predicate) for the standard sort and lower-bound algorithms.

#include <memory>
#include <vector>

namespace Tonvale {

class Album;
class Artist;
class Song;

// File name, then folder, both ignoring case.
struct SongFileCompare {
    bool operator()(const Song* a, const Song* b) const;
};

// Fuzzy sort names (leading article dropped).
struct ArtistSmushCompare {
    bool operator()(const Artist* a, const Artist* b) const;
};

// ArtistSmushCompare, then the full names code point by code point; a list in
// this order is also in ArtistSmushCompare order.
struct ArtistFullCompare {
    bool operator()(const Artist* a, const Artist* b) const;
};

// Album::compare under the given albums-by-folder mode.
struct AlbumCompare {
    explicit AlbumCompare(bool byFolder = true) : byFolder(byFolder) {}
    bool operator()(const Album* a, const Album* b) const;
    bool byFolder;
};

// Track numbers, signed.
struct TrackCompare {
    bool operator()(const Song* a, const Song* b) const;
};

// Main artist's sort name, album sort name, sort title, folder; each fuzzily.
// A song without artist or album sorts as if that name were empty.
struct SomeAlgorithm {
    bool operator()(const Song* a, const Song* b) const;
};

// SomeAlgorithm on the first song of each list; an empty list sorts first.
struct SomeAlgorithm2 {
    bool operator()(const std::vector<Song*>& a, const std::vector<Song*>& b) const;
    bool operator()(const std::vector<Song*>* a, const std::vector<Song*>* b) const;
};

// Lets an ordering of plain pointers sort lists of owning pointers.
template <typename Compare> struct ByPointee {
    Compare compare;
    template <typename T>
    bool operator()(const std::unique_ptr<T>& a, const std::unique_ptr<T>& b) const {
        return compare(a.get(), b.get());
    }
    template <typename T> bool operator()(const std::unique_ptr<T>& a, const T* b) const {
        return compare(a.get(), b);
    }
    template <typename T> bool operator()(const T* a, const std::unique_ptr<T>& b) const {
        return compare(a, b.get());
    }
};

} // namespace Tonvale

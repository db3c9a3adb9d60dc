#pragma once
// A score and the item it belongs to, for ranked lists of songs, albums,
// artists and profile providers; smaller scores rank first.

#include <cmath>

namespace Tonvale {

template <typename Item> struct Score {
    double score = 0;
    Item* item = nullptr; // not owned
};

// Ascending by score; a NaN score ranks after every number, so the order
// stays a strict weak ordering.
struct BasicScoreLesser {
    static bool less(double a, double b) {
        if (std::isnan(a)) return false;
        if (std::isnan(b)) return true;
        return a < b;
    }
    template <typename Item> bool operator()(const Score<Item>* a, const Score<Item>* b) const {
        return less(a->score, b->score);
    }
    template <typename Item> bool operator()(const Score<Item>& a, const Score<Item>& b) const {
        return less(a.score, b.score);
    }
};

} // namespace Tonvale

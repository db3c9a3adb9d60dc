#pragma once
// The properties the standard sorts need of a less-than predicate, checked
// over every pair and triple of a small set.

#include <gtest/gtest.h>

#include <vector>

// Irreflexive, asymmetric, transitive, and equivalence transitive.
template <typename T, typename Less>
void expectStrictWeakOrdering(const std::vector<T*>& items, Less less) {
    auto equivalent = [&](T* a, T* b) { return !less(a, b) && !less(b, a); };
    for (T* a : items) {
        EXPECT_FALSE(less(a, a));
        for (T* b : items) {
            if (less(a, b)) {
                EXPECT_FALSE(less(b, a));
            }
            for (T* c : items) {
                if (less(a, b) && less(b, c)) {
                    EXPECT_TRUE(less(a, c));
                }
                if (equivalent(a, b) && equivalent(b, c)) {
                    EXPECT_TRUE(equivalent(a, c));
                }
            }
        }
    }
}

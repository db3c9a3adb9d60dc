#pragma once
// Adds randomness to a collector: a random rejector of the spice's variety.

#include <memory>

#include "mixing/spice.h"

class Expression;

class VarietySpice : public CollectorSpice {
public:
    VarietySpice();
    ~VarietySpice() override;

    bool initialize(RecipeBook& book, Recipe* recipe, TinyNode* node) override;
    // Nothing for the main collector of a mix whose seeds are mixed one by
    // one: each seed's collector has had its share.
    bool setupCollector(Tonvale::MixEngine& mix, Tonvale::Engine* engine,
                        Tonvale::SongCollector* collector, int kind, int collectMode,
                        const SeedList& seeds) override;

    int variety = 0;
    std::unique_ptr<Expression> varietyExpression;
};

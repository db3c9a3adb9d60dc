#pragma once
// The constraint spice of recipe files: keeps the share of songs that
// satisfy a test within bounds while a playlist is collected, through a
// ConstraintRejector installed in each collector.

#include <memory>
#include <vector>

#include "mixing/spice.h"

class Expression;

// One constraint element. Bounds are shares (0..1) after the scale; the
// counters of a collection live in the rejector of that collection.
struct Constraint {
    std::unique_ptr<Expression> condition;
    std::unique_ptr<Expression> test;
    double minimum = 0;
    double maximum = 1;
    int cutoff = 50;
    double scale = 1;
    std::unique_ptr<Expression> minimumExpression;
    std::unique_ptr<Expression> maximumExpression;
};

class ConstraintSpice : public CollectorSpice {
public:
    explicit ConstraintSpice(Recipe* recipe) : recipe(recipe) {}
    ~ConstraintSpice() override;

    bool initialize(RecipeBook& book, Recipe* recipe, TinyNode* node) override;
    // Installs a rejector unless the spice's condition fails the seeds.
    bool setupCollector(Tonvale::MixEngine& mix, Tonvale::Engine* engine,
                        Tonvale::SongCollector* collector, int kind, int collectMode,
                        const SeedList& seeds) override;

    std::unique_ptr<Expression> condition;
    std::vector<std::unique_ptr<Constraint>> constraints;
    Recipe* recipe; // not owned
    bool anySeed = true;
};

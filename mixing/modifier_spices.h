#pragma once
// The modifier spice of recipe files: songs for which its weights hold come
// closer to the seeds, their distance divided by the weight. With a nested
// distance it is the recipe's distance, else one of its distance modifiers.

#include <memory>
#include <string>
#include <vector>

#include "library/model/song_distance.h"
#include "mixing/spice.h"

class Expression;
class ExpressionContext;

class Weight {
public:
    virtual ~Weight();
    virtual double getWeight(ExpressionContext& context, Tonvale::Engine* engine,
                             Tonvale::MusicData* item) = 0;

    std::unique_ptr<Expression> condition;  // the weight element's cond
    std::unique_ptr<Expression> expression; // the element's own text
    bool active = true;
};

class StaticWeight : public Weight {
public:
    explicit StaticWeight(double value) : value(value) {}
    double getWeight(ExpressionContext&, Tonvale::Engine*, Tonvale::MusicData*) override {
        return value;
    }
    double value;
};

// Evaluated with the item as the current song.
class DynamicWeight : public Weight {
public:
    explicit DynamicWeight(std::unique_ptr<Expression> weightExpression);
    ~DynamicWeight() override;
    double getWeight(ExpressionContext& context, Tonvale::Engine* engine,
                     Tonvale::MusicData* item) override;
    std::unique_ptr<Expression> weightExpression;
};

class WeightedSpice : public DistanceSpice, public DistanceModifier {
public:
    explicit WeightedSpice(Recipe* recipe) : recipe(recipe) {}
    ~WeightedSpice() override;

    bool initialize(RecipeBook& book, Recipe* recipe, TinyNode* node) override;
    // Files the spice as the distance when it has a nested one, else as a
    // distance modifier; false when the recipe did not take it.
    bool connect(RecipeBook& book, Recipe* recipe) override;
    // Without a nested distance it is no distance spice: there would be
    // nothing to forward to.
    DistanceSpice* getDistance() override { return nestedDistance ? this : nullptr; }
    SongDistancePtr getSeedDistance(Tonvale::MixEngine& mix, Tonvale::Engine* engine,
                                    Tonvale::MusicData* seed, BySongs* remembered) override;
    SongDistancePtr getSeedsDistance(Tonvale::MixEngine& mix, Tonvale::Engine* engine,
                                     const SeedList& seeds, BySongs* remembered) override;
    ProfileDistancePtr getSeedProfileDistance(Tonvale::MixEngine& mix, Tonvale::Engine* engine,
                                              Tonvale::ProfileProvider* seed) override;
    ProfileDistancePtr
    getSeedsProfileDistance(Tonvale::MixEngine& mix, Tonvale::Engine* engine,
                            const std::vector<Tonvale::ProfileProvider*>& seeds) override;
    bool canMixSeedsSeparately() override;

    SongDistancePtr modifyDistance(Tonvale::MixEngine& mix, Tonvale::Engine* engine,
                                   Tonvale::MusicData* seed, SongDistancePtr distance) override;
    SongDistancePtr modifyDistance(Tonvale::MixEngine& mix, Tonvale::Engine* engine,
                                   const SeedList& seeds, SongDistancePtr distance) override;

    Recipe* recipe;                          // not owned
    DistanceSpice* nestedDistance = nullptr; // owned through nestedOwner
    std::unique_ptr<Expression> condition;
    bool hasConditionalWeights = false;
    std::vector<std::unique_ptr<Weight>> weights;

private:
    SongDistancePtr modify(Tonvale::MixEngine& mix, Tonvale::Engine* engine,
                           SongDistancePtr distance);
    std::unique_ptr<Spice> nestedOwner;
};

// The distance a modifier spice hands back; it reads the spice's weights as
// they are when it computes.
class WeightDistance : public Tonvale::SongDistance {
public:
    WeightDistance(Tonvale::Engine* engine, WeightedSpice* spice,
                   std::unique_ptr<Tonvale::SongDistance> inner, ExpressionContext* context)
        : engine(engine), spice(spice), inner(std::move(inner)), context(context) {}
    double getDistance(Tonvale::MusicData* item) override;
    const char* getName() const override;

    Tonvale::Engine* engine; // not owned
    WeightedSpice* spice;    // not owned
    std::unique_ptr<Tonvale::SongDistance> inner;
    ExpressionContext* context; // the mix's, not owned

private:
    mutable std::string name;
};

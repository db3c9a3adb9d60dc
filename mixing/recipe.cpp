/*
 * Answers the calls of a mix by passing them on to the spices filed in the recipe. Setup and
 * collector spices are all called in filing order and their results combined, while a distance
 * comes from the one distance spice and then runs through the modifiers. The role lists hold bare
 * pointers, and the spices themselves live in owned, so a filed spice must also be adopted. Style
 * and variety are the recipe's own numbers, handed to the mix as parameters, with variety also
 * feeding the collectors.
 */
#include "mixing/recipe.h"

#include "library/model/song_distance.h"
#include "mixing/distance_spices.h"
#include "mixing/mix_engine.h"
#include "mixing/recipe_book.h"
#include "mixing/rejectors.h"

Recipe::Recipe(std::wstring name) : name(std::move(name)) {}

Recipe::~Recipe() {
    controls.clear();
    // The role lists point into owned.
    distance = nullptr;
    distanceModifiers.clear();
    collectorSpices.clear();
    setupSpices.clear();
    owned.clear();
}

// A recipe refuses to be filed in another recipe; Recipe::load drops any spice whose connect
// returns false.
bool Recipe::connect(RecipeBook&, Recipe*) {
    return false;
}

// The first distance wins, and a later one leaves it untouched. Only the pointer is kept here, so
// the caller has to adopt the spice after a true result.
bool Recipe::offerDistance(RecipeBook& book, DistanceSpice* spice) {
    if (distance) {
        book.addRecipeError(this, L"Multiple distances not allowed.");
        return false;
    }
    distance = spice;
    return true;
}

DistanceSpice* Recipe::distanceSpice() {
    if (!distance) {
        // A recipe made by hand, not by the loader: rank by the default, as
        // a recipe file without a distance does.
        std::unique_ptr<DistanceSpice> fallback = makeDefaultDistance();
        // The pointer stays valid after the move, since only ownership passes to owned and the
        // object stays where it is.
        distance = fallback.get();
        owned.push_back(std::move(fallback));
    }
    return distance;
}

// The index is not checked and must be below controlCount(). The casts rely on kind() matching the
// class: 1 for a checkbox, read as 1 or 0, and 2 for a slider. Other kinds read as 0.
double Recipe::controlValue(size_t index) const {
    const Control* control = controls[index].get();
    if (control->kind() == 1) return static_cast<const CheckboxControl*>(control)->state ? 1 : 0;
    if (control->kind() == 2) return static_cast<const SliderControl*>(control)->value;
    return 0;
}

// A failing spice does not stop the loop: the later ones are still prepared, and the result is
// false if at least one failed.
bool Recipe::prepareMix(Tonvale::MixEngine& mix, Tonvale::Engine* engine, int kind,
                        const SeedList& seeds) {
    bool result = true;
    for (SetupSpice* spice : setupSpices)
        if (!spice->prepareMix(mix, engine, kind, seeds)) result = false;
    // The default distance looks up @style by name, so this is how the recipe's style reaches it.
    // Without a context neither number is passed on.
    if (mix.context) {
        mix.context->setParam(L"@style", std::make_unique<NumberExpression>(style));
        mix.context->setParam(L"@variety", std::make_unique<NumberExpression>(variety));
    }
    return result;
}

bool Recipe::setupCollector(Tonvale::MixEngine& mix, Tonvale::Engine* engine,
                            Tonvale::SongCollector* collector, int kind, int collectMode,
                            const SeedList& seeds) {
    bool result = true;
    for (CollectorSpice* spice : collectorSpices)
        if (!spice->setupCollector(mix, engine, collector, kind, collectMode, seeds))
            result = false;
    // The recipe's own variety goes into every collector, the main one of a
    // seed-by-seed mix too, where a variety spice stands back.
    if (variety != 0) Tonvale::addRandomRejector(*collector, variety);
    return result;
}

bool Recipe::setupProfileCollector(Tonvale::MixEngine& mix, Tonvale::Engine* engine,
                                   Tonvale::ProfileCollector* collector, int kind,
                                   const SeedList& seeds) {
    bool result = true;
    for (CollectorSpice* spice : collectorSpices)
        if (!spice->setupProfileCollector(mix, engine, collector, kind, seeds)) result = false;
    // A variety of 0 adds no rejector, which leaves the choice to the collector spices alone.
    if (variety != 0) Tonvale::addRandomProfileRejector(*collector, variety);
    return result;
}

// Each modifier takes over the distance built so far and returns the one to use from then on, so
// filing order matters: with modifiers A and B the result is B applied to A applied to the base
// distance.
SongDistancePtr Recipe::getSeedDistance(Tonvale::MixEngine& mix, Tonvale::Engine* engine,
                                        Tonvale::MusicData* seed, BySongs* remembered) {
    SongDistancePtr result = distanceSpice()->getSeedDistance(mix, engine, seed, remembered);
    for (DistanceModifier* modifier : distanceModifiers)
        result = modifier->modifyDistance(mix, engine, seed, std::move(result));
    return result;
}

SongDistancePtr Recipe::getSeedsDistance(Tonvale::MixEngine& mix, Tonvale::Engine* engine,
                                         const SeedList& seeds, BySongs* remembered) {
    SongDistancePtr result = distanceSpice()->getSeedsDistance(mix, engine, seeds, remembered);
    for (DistanceModifier* modifier : distanceModifiers)
        result = modifier->modifyDistance(mix, engine, seeds, std::move(result));
    return result;
}

// The same chain for whole items, but without a store of remembered songs to pass along.
ProfileDistancePtr Recipe::getSeedProfileDistance(Tonvale::MixEngine& mix, Tonvale::Engine* engine,
                                                  Tonvale::ProfileProvider* seed) {
    ProfileDistancePtr result = distanceSpice()->getSeedProfileDistance(mix, engine, seed);
    for (DistanceModifier* modifier : distanceModifiers)
        result = modifier->modifyProfileDistance(mix, engine, seed, std::move(result));
    return result;
}

ProfileDistancePtr
Recipe::getSeedsProfileDistance(Tonvale::MixEngine& mix, Tonvale::Engine* engine,
                                const std::vector<Tonvale::ProfileProvider*>& seeds) {
    ProfileDistancePtr result = distanceSpice()->getSeedsProfileDistance(mix, engine, seeds);
    for (DistanceModifier* modifier : distanceModifiers)
        result = modifier->modifyProfileDistance(mix, engine, seeds, std::move(result));
    return result;
}

bool Recipe::canMixSeedsSeparately() {
    return distanceSpice()->canMixSeedsSeparately();
}

bool Recipe::mixesSeedsSeparately() {
    // The flag is tested first, so a recipe without it does not create a default distance just to
    // answer this.
    return aggregate && canMixSeedsSeparately();
}

/*
 * Supplies the neutral behaviour of recipe parts, so that a subclass overrides just what it
 * supports. Connecting dispatches on the kind of spice: setup and collector spices add themselves
 * to the recipe, while a distance spice is offered and may be refused. Unanswered distance
 * requests give null, collector setups succeed without installing anything, and profile modifiers
 * pass their distance through.
 */
#include "mixing/spice.h"

#include "library/model/song_distance.h"
#include "mixing/recipe.h"

bool Spice::initialize(RecipeBook&, Recipe*, TinyNode*) {
    return true;
}

// A plain spice has no place in a recipe, so false leaves its ownership with the caller.
bool Spice::connect(RecipeBook&, Recipe*) {
    return false;
}

DistanceSpice* Spice::getDistance() {
    return nullptr;
}

bool SetupSpice::connect(RecipeBook&, Recipe* recipe) {
    // The recipe gets a bare pointer here; ownership follows only after the caller sees true.
    recipe->addSetupSpice(this);
    return true;
}

// The recipe's answer is passed on unchanged, since a refused spice must stay owned by the caller.
bool DistanceSpice::connect(RecipeBook& book, Recipe* recipe) {
    return recipe->offerDistance(book, this);
}

SongDistancePtr DistanceSpice::getSeedDistance(Tonvale::MixEngine&, Tonvale::Engine*,
                                               Tonvale::MusicData*, BySongs*) {
    return nullptr;
}

SongDistancePtr DistanceSpice::getSeedsDistance(Tonvale::MixEngine&, Tonvale::Engine*,
                                                const SeedList&, BySongs*) {
    return nullptr;
}

ProfileDistancePtr DistanceSpice::getSeedProfileDistance(Tonvale::MixEngine&, Tonvale::Engine*,
                                                         Tonvale::ProfileProvider*) {
    return nullptr;
}

ProfileDistancePtr
DistanceSpice::getSeedsProfileDistance(Tonvale::MixEngine&, Tonvale::Engine*,
                                       const std::vector<Tonvale::ProfileProvider*>&) {
    return nullptr;
}

bool CollectorSpice::connect(RecipeBook&, Recipe* recipe) {
    recipe->addCollectorSpice(this);
    return true;
}

bool CollectorSpice::setupCollector(Tonvale::MixEngine&, Tonvale::Engine*, Tonvale::SongCollector*,
                                    int, int, const SeedList&) {
    return true;
}

bool CollectorSpice::setupProfileCollector(Tonvale::MixEngine&, Tonvale::Engine*,
                                           Tonvale::ProfileCollector*, int, const SeedList&) {
    return true;
}

ProfileDistancePtr DistanceModifier::modifyProfileDistance(Tonvale::MixEngine&, Tonvale::Engine*,
                                                           Tonvale::ProfileProvider*,
                                                           ProfileDistancePtr distance) {
    // Returning the by-value parameter moves it, so ownership goes straight back to the caller.
    return distance;
}

ProfileDistancePtr
DistanceModifier::modifyProfileDistance(Tonvale::MixEngine&, Tonvale::Engine*,
                                        const std::vector<Tonvale::ProfileProvider*>&,
                                        ProfileDistancePtr distance) {
    return distance;
}

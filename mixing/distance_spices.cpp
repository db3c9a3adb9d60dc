/*
 * Builds the distance objects that rank songs against a mix's seeds. The acoustic spice picks
 * between plain and profile-weighted distances by its style weight, and feeds in remembered song
 * lists when a mix is regenerated. The other spices ask a core spice for its distance and wrap the
 * result in factors for artists, albums or songs. The acoustic spice carries state between calls:
 * the style weight is overwritten by its expression, and a group profile, once made, is also used
 * by later one-seed requests.
 */
#include "mixing/distance_spices.h"

#include "expression/expression.h"
#include "expression/expression_context.h"
#include "expression/parse_expression.h"
#include "foundation/platform_layer.h"
#include "foundation/tiny_parser.h"
#include "library/model/by_songs.h"
#include "library/model/engine.h"
#include "library/model/song.h"
#include "library/model/song_distance.h"
#include "library/records/profile.h"
#include "mixing/mix_engine.h"
#include "mixing/recipe.h"
#include "mixing/recipe_book.h"
#include "mixing/spice_distances.h"

AcousticDistance::AcousticDistance() = default;
AcousticDistance::~AcousticDistance() = default;

// A bad style never rejects the spice, it only leaves the weight at 20. Digits count up to 200, so
// "50" gives 50 while "250" keeps 20. Other text is parsed as an expression whose value is worked
// out later, in callStyleWeight.
bool AcousticDistance::initialize(RecipeBook& book, Recipe* recipe, TinyNode* node) {
    const std::string groupText = node->get("group");
    group = groupText == "on" || groupText == "true";
    const std::string style = node->get("style");
    styleWeight = 20;
    if (isDigitsOnly(style)) {
        const double value = recipeNumber(style);
        if (value <= 200) styleWeight = static_cast<int>(value);
    } else if (!style.empty()) {
        styleExpression.reset(parseExpression(style.c_str(), 0));
        if (!styleExpression)
            book.addRecipeError(recipe, L"Acoustic style is invalid: " + toWideString(style));
    }
    return true;
}

int AcousticDistance::callStyleWeight(Tonvale::MixEngine& mix) {
    if (styleExpression && mix.context) {
        // The context is shared with other evaluations, so a song left over from one of them must
        // not influence a weight meant for the whole mix.
        mix.context->currentSong = nullptr;
        // The result is held to 0..200, the same ceiling as for digits, and stored. A later call
        // without a context returns this last value.
        styleWeight = clampedCut(mix.context->evaluate(styleExpression.get()), 0, 200);
    }
    return styleWeight;
}

SongDistancePtr AcousticDistance::getSeedDistance(Tonvale::MixEngine& mix, Tonvale::Engine* engine,
                                                  Tonvale::MusicData* seed, BySongs* remembered) {
    // Remembered lists need a distance that accepts them, so even one seed takes the list route
    // here. Passing the seed again as the last argument limits the lists to its own.
    if (remembered) return seedsDistance(mix, engine, SeedList{seed}, remembered, seed);
    const int weight = callStyleWeight(mix);
    if (weight <= 0 || !seed) return std::make_unique<Tonvale::BasicSongDistance>(seed);
    // A group profile left by an earlier seedsDistance call wins over the seed's own profile. With
    // neither, the plain distance is used, as it is for a weight of 0.
    Tonvale::Profile* profile = groupProfile ? groupProfile.get() : seed->getProfile();
    if (!profile) return std::make_unique<Tonvale::BasicSongDistance>(seed);
    return std::make_unique<Tonvale::DistanceWithProfile>(profile, weight, seed);
}

SongDistancePtr AcousticDistance::getSeedsDistance(Tonvale::MixEngine& mix, Tonvale::Engine* engine,
                                                   const SeedList& seeds, BySongs* remembered) {
    return seedsDistance(mix, engine, seeds, remembered, nullptr);
}

namespace {

// A regeneration steers by the remembered lists; for one seed of a mix
// whose seeds are mixed one by one, by that seed's lists only, as the plain
// regeneration does.
template <typename Distance>
void addRemembered(Distance& distance, BySongs* remembered, Tonvale::MusicData* oneSeed) {
    if (!remembered) return;
    if (oneSeed)
        remembered->addSeedListsTo(oneSeed, distance);
    else
        remembered->addListsTo(distance);
}

} // namespace

SongDistancePtr AcousticDistance::seedsDistance(Tonvale::MixEngine& mix, Tonvale::Engine* engine,
                                                const SeedList& seeds, BySongs* remembered,
                                                Tonvale::MusicData* oneSeed) {
    const int weight = callStyleWeight(mix);
    if (weight > 0) {
        // Made afresh on each call with a positive weight, replacing the profile of the previous
        // seeds.
        if (group && engine) groupProfile = engine->makeProfile(seeds, 2);
        // Without a group profile only the first seed decides: if it is null or has no profile,
        // the plain distance below is used even when later seeds have one.
        if (groupProfile || (!seeds.empty() && seeds[0] && seeds[0]->getProfile())) {
            auto distance = std::make_unique<Tonvale::MultiSongDistanceWithProfile>(weight);
            // Null seeds are dropped, which also covers the one-element list getSeedDistance
            // builds from a null seed.
            for (Tonvale::MusicData* seed : seeds)
                if (seed) distance->seeds.push_back(seed);
            addRemembered(*distance, remembered, oneSeed);
            return distance;
        }
    }
    // Reached with a weight of 0 or when no profile was found. Remembered lists are added here
    // too, so a regeneration is steered whichever distance is chosen.
    auto distance = std::make_unique<Tonvale::MultiSongDistance>(engine);
    for (Tonvale::MusicData* seed : seeds)
        if (seed) distance->seeds.push_back(seed);
    addRemembered(*distance, remembered, oneSeed);
    return distance;
}

ProfileDistancePtr AcousticDistance::getSeedProfileDistance(Tonvale::MixEngine&, Tonvale::Engine*,
                                                            Tonvale::ProfileProvider* seed) {
    // Style weight and group profile play no part when profiles are compared; a null seed is
    // passed on as a null profile.
    return std::make_unique<Tonvale::BasicProfileDistance>(seed ? seed->getProfile() : nullptr);
}

CoreDistanceSpice::~CoreDistanceSpice() = default;

SongDistancePtr CoreDistanceSpice::getSeedDistance(Tonvale::MixEngine& mix, Tonvale::Engine* engine,
                                                   Tonvale::MusicData* seed, BySongs* remembered) {
    // Derived spices therefore implement only the list form, and the one-seed form follows through
    // the virtual call.
    return getSeedsDistance(mix, engine, SeedList{seed}, remembered);
}

// The core has to be in place before initialize runs, since both derived spices end their
// initialize with this check and return its result.
bool CoreDistanceSpice::hasCore(RecipeBook& book, Recipe* recipe, const wchar_t* message) {
    if (coreDistance) return true;
    book.addRecipeError(recipe, message);
    return false;
}

bool RelatedArtistDistance::initialize(RecipeBook& book, Recipe* recipe, TinyNode* node) {
    const std::string hopsText = node->get("hops");
    // A missing attribute keeps the member's default, 1 hop and a weight of 2.
    if (!hopsText.empty()) hops = recipeInteger(hopsText);
    const std::string weightText = node->get("weight");
    if (!weightText.empty()) weight = recipeNumber(weightText);
    return hasCore(book, recipe, L"Related spice contains no core distance.");
}

SongDistancePtr RelatedArtistDistance::getSeedsDistance(Tonvale::MixEngine& mix,
                                                        Tonvale::Engine* engine,
                                                        const SeedList& seeds,
                                                        BySongs* remembered) {
    if (!coreDistance) return nullptr;
    std::map<Tonvale::Artist*, double> factors;
    if (engine && findRelated) {
        for (Tonvale::MusicData* seed : seeds) {
            auto* song = dynamic_cast<Tonvale::Song*>(seed);
            // Seeds that aren't songs, are of another data kind or have no artist add no factors,
            // but they still go to the core distance below.
            if (!song || song->getDataKind() != 2 || !song->artist) continue;
            std::vector<Tonvale::Artist*> related;
            findRelated(*engine, *song->artist, hops, related);
            // Assigned, not multiplied: an artist related to two seeds gets the weight 2 once, not
            // 4.
            for (Tonvale::Artist* artist : related)
                factors[artist] = weight;
        }
    }
    return std::make_unique<ArtistDistanceTweaks>(
        coreDistance->getSeedsDistance(mix, engine, seeds, remembered), std::move(factors), 1.0);
}

bool AssociationSpice::initialize(RecipeBook& book, Recipe* recipe, TinyNode*) {
    return hasCore(book, recipe, L"Association spice contains no core distance.");
}

SongDistancePtr AssociationSpice::getSeedsDistance(Tonvale::MixEngine& mix, Tonvale::Engine* engine,
                                                   const SeedList& seeds, BySongs* remembered) {
    if (!coreDistance) return nullptr;
    SongDistancePtr distance = coreDistance->getSeedsDistance(mix, engine, seeds, remembered);
    // A core may return no distance; this stops the wrappers below from being built around null.
    if (!distance) return distance;
    // Each non-empty map adds one layer that takes ownership of the distance so far. With all
    // three filled, songs wrap albums, albums wrap artists and artists wrap the core; with none,
    // the core's distance is returned unchanged.
    if (!artistFactors.empty())
        distance = std::make_unique<ArtistDistanceTweaks>(std::move(distance), artistFactors, 1.0);
    if (!albumFactors.empty())
        distance = std::make_unique<AlbumDistanceTweaks>(std::move(distance), albumFactors, 1.0);
    if (!songFactors.empty())
        distance = std::make_unique<SongDistanceTweaks>(std::move(distance), songFactors, 1.0);
    return distance;
}

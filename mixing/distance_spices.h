#pragma once
// Distance spices: the acoustic distance every recipe falls back on, and the
// related-artist and association distances that bend a core distance.

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "mixing/spice.h"
#include "services/related_artists.h"

class Expression;

namespace Tonvale {
class Album;
class Artist;
class Profile;
} // namespace Tonvale

// Ranks by the analysis distance, weighted by the seed's profile (or a
// group profile of all seeds) with the style weight.
class AcousticDistance : public DistanceSpice {
public:
    AcousticDistance();
    ~AcousticDistance() override;

    bool initialize(RecipeBook& book, Recipe* recipe, TinyNode* node) override;
    SongDistancePtr getSeedDistance(Tonvale::MixEngine& mix, Tonvale::Engine* engine,
                                    Tonvale::MusicData* seed, BySongs* remembered) override;
    // No seeds give a distance that answers far.
    SongDistancePtr getSeedsDistance(Tonvale::MixEngine& mix, Tonvale::Engine* engine,
                                     const SeedList& seeds, BySongs* remembered) override;
    ProfileDistancePtr getSeedProfileDistance(Tonvale::MixEngine& mix, Tonvale::Engine* engine,
                                              Tonvale::ProfileProvider* seed) override;
    bool canMixSeedsSeparately() override { return true; }

    // The style expression's value (stored) when there is one, else the
    // stored weight.
    int callStyleWeight(Tonvale::MixEngine& mix);

    int styleWeight = 20;
    std::unique_ptr<Expression> styleExpression;
    std::unique_ptr<Tonvale::Profile> groupProfile;
    bool group = false;

private:
    SongDistancePtr seedsDistance(Tonvale::MixEngine& mix, Tonvale::Engine* engine,
                                  const SeedList& seeds, BySongs* remembered,
                                  Tonvale::MusicData* oneSeed);
};

// A distance that bends the distance of a core spice; its one-seed form is
// its seed-list form for that seed. A host gives it the core.
class CoreDistanceSpice : public DistanceSpice {
public:
    ~CoreDistanceSpice() override;

    SongDistancePtr getSeedDistance(Tonvale::MixEngine& mix, Tonvale::Engine* engine,
                                    Tonvale::MusicData* seed, BySongs* remembered) override;
    bool canMixSeedsSeparately() override { return true; }

    std::unique_ptr<DistanceSpice> coreDistance;

protected:
    // False, with the message as an error line, without a core.
    bool hasCore(RecipeBook& book, Recipe* recipe, const wchar_t* message);
};

// Favours the artists related to the seeds' artists.
class RelatedArtistDistance : public CoreDistanceSpice {
public:
    using RelatedFinder = std::function<void(Tonvale::Engine& engine, const Tonvale::Artist& artist,
                                             int hops, std::vector<Tonvale::Artist*>& out)>;

    bool initialize(RecipeBook& book, Recipe* recipe, TinyNode* node) override;
    SongDistancePtr getSeedsDistance(Tonvale::MixEngine& mix, Tonvale::Engine* engine,
                                     const SeedList& seeds, BySongs* remembered) override;

    int hops = 1;
    double weight = 2;
    // The related-artist look-up: the service's walk over the library's
    // artists; tests put their own in its place.
    RelatedFinder findRelated = getRelatedArtists;
};

// Wraps the core distance in artist, album and song factors.
class AssociationSpice : public CoreDistanceSpice {
public:
    bool initialize(RecipeBook& book, Recipe* recipe, TinyNode* node) override;
    SongDistancePtr getSeedsDistance(Tonvale::MixEngine& mix, Tonvale::Engine* engine,
                                     const SeedList& seeds, BySongs* remembered) override;

    std::map<Tonvale::Artist*, double> artistFactors;
    std::map<Tonvale::Album*, double> albumFactors;
    std::map<Tonvale::MusicData*, double> songFactors;
};

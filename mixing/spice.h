#pragma once
// The parts a recipe is made of. A setup spice runs before a mix, a distance
// spice ranks candidates against the seeds, a collector spice installs
// rejectors, and a distance modifier bends the distance the recipe gives.

#include <memory>
#include <vector>

class RecipeBook;
class Recipe;
class BySongs;
class TinyNode;

namespace Tonvale {
class Engine;
class MixEngine;
class MusicData;
class ProfileCollector;
class ProfileProvider;
class ProfileProviderDistance;
class SongCollector;
class SongDistance;
} // namespace Tonvale

using SeedList = std::vector<Tonvale::MusicData*>;
using SongDistancePtr = std::unique_ptr<Tonvale::SongDistance>;
using ProfileDistancePtr = std::unique_ptr<Tonvale::ProfileProviderDistance>;

class DistanceSpice;

class Spice {
public:
    virtual ~Spice() = default;
    virtual bool initialize(RecipeBook& book, Recipe* recipe, TinyNode* node);
    // Files the spice into the recipe; true when the recipe took it (the
    // caller then hands the recipe its ownership).
    virtual bool connect(RecipeBook& book, Recipe* recipe);
    virtual DistanceSpice* getDistance();
};

class SetupSpice : public virtual Spice {
public:
    bool connect(RecipeBook& book, Recipe* recipe) override;
    virtual bool prepareMix(Tonvale::MixEngine& mix, Tonvale::Engine* engine, int kind,
                            const SeedList& seeds) = 0;
};

class DistanceSpice : public virtual Spice {
public:
    // Becomes the recipe's distance unless it has one.
    bool connect(RecipeBook& book, Recipe* recipe) override;
    DistanceSpice* getDistance() override { return this; }
    virtual SongDistancePtr getSeedDistance(Tonvale::MixEngine& mix, Tonvale::Engine* engine,
                                            Tonvale::MusicData* seed, BySongs* remembered);
    virtual SongDistancePtr getSeedsDistance(Tonvale::MixEngine& mix, Tonvale::Engine* engine,
                                             const SeedList& seeds, BySongs* remembered);
    virtual ProfileDistancePtr getSeedProfileDistance(Tonvale::MixEngine& mix,
                                                      Tonvale::Engine* engine,
                                                      Tonvale::ProfileProvider* seed);
    virtual ProfileDistancePtr
    getSeedsProfileDistance(Tonvale::MixEngine& mix, Tonvale::Engine* engine,
                            const std::vector<Tonvale::ProfileProvider*>& seeds);
    virtual bool canMixSeedsSeparately() { return false; }
};

// Collect modes: 1 all seeds together, 2 the main collector of a mix whose
// seeds are mixed separately, 3 the collector of one such seed.
class CollectorSpice : public virtual Spice {
public:
    bool connect(RecipeBook& book, Recipe* recipe) override;
    virtual bool setupCollector(Tonvale::MixEngine& mix, Tonvale::Engine* engine,
                                Tonvale::SongCollector* collector, int kind, int collectMode,
                                const SeedList& seeds);
    virtual bool setupProfileCollector(Tonvale::MixEngine& mix, Tonvale::Engine* engine,
                                       Tonvale::ProfileCollector* collector, int kind,
                                       const SeedList& seeds);
};

// Each operation returns the distance it is given or a new one that owns it.
class DistanceModifier {
public:
    virtual ~DistanceModifier() = default;
    virtual SongDistancePtr modifyDistance(Tonvale::MixEngine& mix, Tonvale::Engine* engine,
                                           Tonvale::MusicData* seed, SongDistancePtr distance) = 0;
    virtual SongDistancePtr modifyDistance(Tonvale::MixEngine& mix, Tonvale::Engine* engine,
                                           const SeedList& seeds, SongDistancePtr distance) = 0;
    virtual ProfileDistancePtr modifyProfileDistance(Tonvale::MixEngine& mix,
                                                     Tonvale::Engine* engine,
                                                     Tonvale::ProfileProvider* seed,
                                                     ProfileDistancePtr distance);
    virtual ProfileDistancePtr
    modifyProfileDistance(Tonvale::MixEngine& mix, Tonvale::Engine* engine,
                          const std::vector<Tonvale::ProfileProvider*>& seeds,
                          ProfileDistancePtr distance);
};

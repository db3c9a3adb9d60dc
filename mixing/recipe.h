#pragma once
// A mix recipe: the spices and controls read from a recipe file. It answers
// every call of the mix engine by calling its spices in order, and offers
// its controls to the mix's evaluation context as named parameters.

#include <memory>
#include <string>
#include <vector>

#include "expression/expression_context.h"
#include "mixing/recipe_controls.h"
#include "mixing/spice.h"

class Recipe : public SetupSpice,
               public DistanceSpice,
               public CollectorSpice,
               public ExpressionControls {
public:
    explicit Recipe(std::wstring name = std::wstring());
    ~Recipe() override;
    Recipe(const Recipe&) = delete;
    Recipe& operator=(const Recipe&) = delete;

    // Fills the recipe from its element; problems go to the book's errors.
    void load(RecipeBook& book, TinyNode* node);

    bool connect(RecipeBook& book, Recipe* recipe) override;
    DistanceSpice* getDistance() override { return static_cast<DistanceSpice*>(this); }

    bool prepareMix(Tonvale::MixEngine& mix, Tonvale::Engine* engine, int kind,
                    const SeedList& seeds) override;
    bool setupCollector(Tonvale::MixEngine& mix, Tonvale::Engine* engine,
                        Tonvale::SongCollector* collector, int kind, int collectMode,
                        const SeedList& seeds) override;
    bool setupProfileCollector(Tonvale::MixEngine& mix, Tonvale::Engine* engine,
                               Tonvale::ProfileCollector* collector, int kind,
                               const SeedList& seeds) override;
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

    // The aggregate flag is set and the distance can mix seeds one by one.
    bool mixesSeedsSeparately();
    void setStyleAndVariety(int newStyle, int newVariety) {
        style = newStyle;
        variety = newVariety;
    }

    // Filing, used by the spices' connect. The recipe owns what it files only
    // once adopt hands it over.
    void addSetupSpice(SetupSpice* spice) { setupSpices.push_back(spice); }
    void addCollectorSpice(CollectorSpice* spice) { collectorSpices.push_back(spice); }
    void addDistanceModifier(DistanceModifier* modifier) { distanceModifiers.push_back(modifier); }
    // False (and an error line) when the recipe has a distance already.
    bool offerDistance(RecipeBook& book, DistanceSpice* spice);
    void adopt(std::unique_ptr<Spice> spice) { owned.push_back(std::move(spice)); }
    // The distance spice; a recipe that was given none gets the default.
    DistanceSpice* distanceSpice();

    size_t controlCount() const override { return controls.size(); }
    int controlKind(size_t index) const override { return controls[index]->kind(); }
    std::wstring controlName(size_t index) const override { return controls[index]->paramName; }
    double controlValue(size_t index) const override;

    std::wstring name;
    std::vector<std::unique_ptr<Control>> controls;
    std::vector<SetupSpice*> setupSpices;         // owned through owned
    std::vector<CollectorSpice*> collectorSpices; // owned through owned
    std::vector<DistanceModifier*> distanceModifiers;
    DistanceSpice* distance = nullptr;
    bool aggregate = false;
    bool isDefault = false;
    int style = 0;
    int variety = 0;

private:
    std::vector<std::unique_ptr<Spice>> owned;
};

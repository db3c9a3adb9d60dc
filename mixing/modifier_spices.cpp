/*
 * Turns the modifier elements of a recipe into weights and applies them to song distances during a
 * mix. initialize parses the element and connect files the spice with its recipe. At mix time a
 * distance, made by the nested spice or handed in through modifyDistance, passes through modify,
 * which evaluates the conditions that concern the whole mix and wraps the distance in a
 * WeightDistance if weights remain active. The wrapper then divides by the weights song by song.
 * All evaluation shares the mix's ExpressionContext, so currentSong must be set before each
 * evaluation.
 */
#include "mixing/modifier_spices.h"

#include "expression/expression.h"
#include "expression/expression_context.h"
#include "expression/parse_expression.h"
#include "foundation/platform_layer.h"
#include "foundation/tiny_parser.h"
#include "library/model/song.h"
#include "mixing/mix_engine.h"
#include "mixing/recipe.h"
#include "mixing/recipe_book.h"

namespace {

// The parsed text, or null with the error line.
std::unique_ptr<Expression> parseOrReport(RecipeBook& book, Recipe* recipe, const std::string& text,
                                          const wchar_t* message) {
    // The unique_ptr takes over the raw pointer from parseExpression, and null is the sign of a
    // failed parse.
    std::unique_ptr<Expression> expression(parseExpression(text.c_str(), 0));
    if (!expression) book.addRecipeError(recipe, message + toWideString(text));
    return expression;
}

bool holdsSeedReference(const std::unique_ptr<Expression>& expression) {
    return expression && countSeedReferences(expression.get()) > 0;
}

// Gives null for an item that is not a song, so an expression is then evaluated with no current
// song.
Tonvale::Song* asSong(Tonvale::MusicData* item) {
    return dynamic_cast<Tonvale::Song*>(item);
}

} // namespace

// The destructors are defined in this file because the header only declares Expression, and a
// unique_ptr needs the complete type to delete what it holds.
Weight::~Weight() = default;

DynamicWeight::DynamicWeight(std::unique_ptr<Expression> weightExpression)
    : weightExpression(std::move(weightExpression)) {}

DynamicWeight::~DynamicWeight() = default;

double DynamicWeight::getWeight(ExpressionContext& context, Tonvale::Engine*,
                                Tonvale::MusicData* item) {
    context.currentSong = asSong(item);
    return context.evaluate(weightExpression.get());
}

WeightedSpice::~WeightedSpice() = default;

// Succeeds when at least one weight was usable; a bad child is reported and skipped without ending
// the parse. A condition or expression that fails to parse is reported too, and its null pointer
// then reads as if none had been given.
bool WeightedSpice::initialize(RecipeBook& book, Recipe* owner, TinyNode* node) {
    const std::string conditionText = node->get("cond");
    if (!conditionText.empty())
        condition = parseOrReport(book, owner, conditionText, L"Modifier condition is invalid: ");
    for (auto& childNode : node->children) {
        TinyNode* child = childNode.get();
        if (child->name == "modifier") {
            std::unique_ptr<Expression> weightCondition;
            const std::string weightConditionText = child->get("cond");
            if (!weightConditionText.empty())
                weightCondition = parseOrReport(book, owner, weightConditionText,
                                                L"Modifier condition is invalid: ");
            std::unique_ptr<Expression> expression;
            const std::string expressionText = child->get(" ");
            if (!expressionText.empty())
                expression =
                    parseOrReport(book, owner, expressionText, L"Modifier expression is invalid: ");
            const std::string weightText = child->get("weight");
            std::unique_ptr<Weight> weight;
            // Text made of digits becomes a constant, other text an expression evaluated per song.
            // A weight of 3 gives a StaticWeight of 3, while 0 leaves weight null and so ends in
            // the error below.
            if (isDigitsOnly(weightText)) {
                const double value = recipeNumber(weightText);
                if (value > 0) weight = std::make_unique<StaticWeight>(value);
            } else if (!weightText.empty()) {
                std::unique_ptr<Expression> weightExpression(
                    parseExpression(weightText.c_str(), 0));
                if (weightExpression)
                    weight = std::make_unique<DynamicWeight>(std::move(weightExpression));
            }
            if (!weight) {
                book.addRecipeError(owner,
                                    L"Modifier weight is invalid: " + toWideString(weightText));
                continue;
            }
            weight->condition = std::move(weightCondition);
            weight->expression = std::move(expression);
            // Set only for a weight that was accepted. It lets modify skip the pass over the
            // weights when none has a condition.
            if (weight->condition) hasConditionalWeights = true;
            weights.push_back(std::move(weight));
        } else if (isSpiceElement(child->name)) {
            std::unique_ptr<Spice> nested = createSpice(book, owner, child);
            if (!nested) continue;
            DistanceSpice* distance = nested->getDistance();
            // The distance must be the nested spice object itself. nestedOwner keeps just that
            // object alive, so a distance living elsewhere could leave nestedDistance dangling.
            if (!distance || dynamic_cast<Spice*>(distance) != nested.get()) {
                book.addRecipeError(owner, L"Invalid nested spice.");
                continue;
            }
            // A second nested distance is reported, and the later one is kept. Owner and raw
            // pointer change together, since replacing the owner destroys the spice that the old
            // pointer refers to.
            if (nestedDistance) book.addRecipeError(owner, L"Too many nested distances.");
            nestedOwner = std::move(nested);
            nestedDistance = distance;
        }
    }
    return !weights.empty();
}

// Must run after initialize, which decides whether there is a nested distance. The recipe can turn
// a distance down, and its answer is passed back; a modifier is simply added and counts as taken.
bool WeightedSpice::connect(RecipeBook& book, Recipe* owner) {
    if (nestedDistance) return owner->offerDistance(book, this);
    owner->addDistanceModifier(this);
    return true;
}

SongDistancePtr WeightedSpice::getSeedDistance(Tonvale::MixEngine& mix, Tonvale::Engine* engine,
                                               Tonvale::MusicData* seed, BySongs* remembered) {
    if (!nestedDistance) return nullptr;
    // The nested spice makes the distance and modify may wrap it. A null from the nested spice
    // passes through as null.
    return modifyDistance(mix, engine, seed,
                          nestedDistance->getSeedDistance(mix, engine, seed, remembered));
}

SongDistancePtr WeightedSpice::getSeedsDistance(Tonvale::MixEngine& mix, Tonvale::Engine* engine,
                                                const SeedList& seeds, BySongs* remembered) {
    if (!nestedDistance) return nullptr;
    return modifyDistance(mix, engine, seeds,
                          nestedDistance->getSeedsDistance(mix, engine, seeds, remembered));
}

ProfileDistancePtr WeightedSpice::getSeedProfileDistance(Tonvale::MixEngine& mix,
                                                         Tonvale::Engine* engine,
                                                         Tonvale::ProfileProvider* seed) {
    if (!nestedDistance) return nullptr;
    // Forwarded exactly as the nested spice makes it; the weights play no part in profile
    // distances.
    return nestedDistance->getSeedProfileDistance(mix, engine, seed);
}

ProfileDistancePtr
WeightedSpice::getSeedsProfileDistance(Tonvale::MixEngine& mix, Tonvale::Engine* engine,
                                       const std::vector<Tonvale::ProfileProvider*>& seeds) {
    if (!nestedDistance) return nullptr;
    return nestedDistance->getSeedsProfileDistance(mix, engine, seeds);
}

bool WeightedSpice::canMixSeedsSeparately() {
    // A spice without a nested distance answers false, as does one whose nested distance refuses.
    if (!nestedDistance || !nestedDistance->canMixSeedsSeparately()) return false;
    if (holdsSeedReference(condition)) return false;
    for (auto& weight : weights)
        if (holdsSeedReference(weight->condition) || holdsSeedReference(weight->expression))
            return false;
    return true;
}

// Neither overload looks at the seeds it is given, so one seed and many end in the same modify
// call.
SongDistancePtr WeightedSpice::modifyDistance(Tonvale::MixEngine& mix, Tonvale::Engine* engine,
                                              Tonvale::MusicData*, SongDistancePtr distance) {
    return modify(mix, engine, std::move(distance));
}

SongDistancePtr WeightedSpice::modifyDistance(Tonvale::MixEngine& mix, Tonvale::Engine* engine,
                                              const SeedList&, SongDistancePtr distance) {
    return modify(mix, engine, std::move(distance));
}

SongDistancePtr WeightedSpice::modify(Tonvale::MixEngine& mix, Tonvale::Engine* engine,
                                      SongDistancePtr distance) {
    // Nothing to weigh with, or nothing to evaluate the weights in.
    if (!distance || !mix.context) return distance;
    ExpressionContext& context = *mix.context;
    if (condition) {
        // This condition concerns the mix as a whole, so a song left over from an earlier
        // evaluation is cleared first. A result of 0 switches the spice off and hands the distance
        // back unwrapped.
        context.currentSong = nullptr;
        if (context.evaluate(condition.get()) == 0) return distance;
    }
    if (hasConditionalWeights) {
        bool anyActive = false;
        // Weights without a condition keep active at true, so one of them is enough for wrapping.
        // The loop runs on after the first active weight because every conditional flag must be
        // refreshed for WeightDistance to read later.
        for (auto& weight : weights) {
            if (weight->condition) {
                context.currentSong = nullptr;
                weight->active = context.evaluate(weight->condition.get()) != 0;
            }
            anyActive = anyActive || weight->active;
        }
        if (!anyActive) return distance;
    }
    // The wrapper owns the inner distance but only points to this spice and the context, so both
    // must outlive it.
    return std::make_unique<WeightDistance>(engine, this, std::move(distance), &context);
}

// Active weights multiply up: an inner distance of 12 with weights 2 and 3 becomes 6, then 2. A
// computed weight of 0.5 would double the distance instead and push the song away.
double WeightDistance::getDistance(Tonvale::MusicData* item) {
    double distance = inner->getDistance(item);
    for (auto& weight : spice->weights) {
        if (!weight->active) continue;
        if (weight->expression) {
            // Set right before the evaluation, because the inner distance can be another
            // WeightDistance that uses the same context.
            context->currentSong = dynamic_cast<Tonvale::Song*>(item);
            if (context->evaluate(weight->expression.get()) == 0) continue;
        }
        const double w = weight->getWeight(*context, engine, item);
        // A computed weight may come out as 0; it is then ignored, which avoids a division by
        // zero.
        if (w != 0) distance /= w;
    }
    return distance;
}

// Gives text such as "WeightDistance [Base: a, Mod: b] " followed by the inner name; a weight with
// neither part shows as "[]". The text lives in the mutable member so that the returned pointer
// stays valid, but the next call rewrites it.
const char* WeightDistance::getName() const {
    name = "WeightDistance";
    for (auto& weight : spice->weights) {
        if (!weight->active) continue;
        name += " [";
        if (weight->condition) name += "Base: " + weight->condition->toString();
        if (weight->condition && weight->expression) name += ", ";
        if (weight->expression) name += "Mod: " + weight->expression->toString();
        name += "]";
    }
    name += " ";
    name += inner->getName();
    return name.c_str();
}

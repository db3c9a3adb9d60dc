/*
 * Turns a recipe's "variety" text into the strength of a random rejector. Digits are fixed once at
 * initialization; other text is parsed there and evaluated anew at each collector setup, when the
 * mix has a context.
 */
#include "mixing/variety_spice.h"

#include "expression/expression.h"
#include "expression/expression_context.h"
#include "expression/parse_expression.h"
#include "foundation/platform_layer.h"
#include "foundation/tiny_parser.h"
#include "mixing/mix_engine.h"
#include "mixing/recipe_book.h"
#include "mixing/rejectors.h"

VarietySpice::VarietySpice() = default;
VarietySpice::~VarietySpice() = default;

bool VarietySpice::initialize(RecipeBook& book, Recipe* recipe, TinyNode* node) {
    const std::string text = node->get("variety");
    if (isDigitsOnly(text)) {
        variety = clampedCut(recipeNumber(text), 0, 9);
    } else if (!text.empty()) {
        varietyExpression.reset(parseExpression(text.c_str(), 0));
        // A bad condition is reported to the book, yet initialization succeeds and variety stays
        // 0.
        if (!varietyExpression)
            book.addRecipeError(recipe, L"Variety condition is invalid: " + toWideString(text));
    }
    return true;
}

bool VarietySpice::setupCollector(Tonvale::MixEngine& mix, Tonvale::Engine*,
                                  Tonvale::SongCollector* collector, int, int collectMode,
                                  const SeedList&) {
    if (collectMode == 2) return true;
    if (varietyExpression && mix.context) {
        // Cleared first so that the condition isn't evaluated against a song left over from
        // earlier use.
        mix.context->currentSong = nullptr;
        variety = clampedCut(mix.context->evaluate(varietyExpression.get()), 0, 9);
    }
    Tonvale::addRandomRejector(*collector, variety);
    return true;
}

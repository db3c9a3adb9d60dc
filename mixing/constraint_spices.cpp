/*
 * Turns constraint elements of a recipe into tests with lower and upper shares, then hooks them
 * into song collection. Each initialize call parses one element and appends it to the spice's
 * list, reporting bad text to the recipe book. When a collector is set up, the spice's condition
 * is checked against the seeds, and if it holds one rejector is installed for the whole list.
 */
#include "mixing/constraint_spices.h"

#include <cmath>

#include "expression/expression.h"
#include "expression/expression_context.h"
#include "expression/parse_expression.h"
#include "foundation/platform_layer.h"
#include "foundation/tiny_parser.h"
#include "library/similarity/song_collector.h"
#include "mixing/expression_rejectors.h"
#include "mixing/mix_engine.h"
#include "mixing/recipe_book.h"

namespace {

// A bound of digits only is a number; any other text an expression. Returns
// whether the text was digits only.
bool readBound(RecipeBook& book, Recipe* recipe, const std::string& text, double scale,
               double absent, const wchar_t* message, double& bound,
               std::unique_ptr<Expression>& expression) {
    // Digits are in the recipe's own unit and divided by the scale: "30" with scale 100 becomes
    // 0.3. For an expression the bound stays at the absent value and the scale isn't applied here.
    if (isDigitsOnly(text)) {
        bound = recipeNumber(text) / scale;
        return true;
    }
    bound = absent;
    if (!text.empty()) {
        expression.reset(parseExpression(text.c_str(), 0));
        if (!expression) book.addRecipeError(recipe, message + toWideString(text));
    }
    return false;
}

} // namespace

ConstraintSpice::~ConstraintSpice() = default;

bool ConstraintSpice::initialize(RecipeBook& book, Recipe* owner, TinyNode* node) {
    auto constraint = std::make_unique<Constraint>();
    const std::string scaleText = node->get("scale");
    if (!scaleText.empty()) constraint->scale = recipeNumber(scaleText);
    // Settled before the bounds are read, because they are divided by it; zero or a non-finite
    // scale would spoil them.
    if (constraint->scale == 0 || !std::isfinite(constraint->scale)) constraint->scale = 1;
    const std::string cutoffText = node->get("cutoff");
    constraint->cutoff = cutoffText.empty() ? 50 : recipeInteger(cutoffText);
    const bool minimumDigits = readBound(book, owner, node->get("min"), constraint->scale, 0,
                                         L"Constraint min is invalid: ", constraint->minimum,
                                         constraint->minimumExpression);
    const bool maximumDigits = readBound(book, owner, node->get("max"), constraint->scale, 1,
                                         L"Constraint max is invalid: ", constraint->maximum,
                                         constraint->maximumExpression);
    // With no bounds given the range becomes 1..1, so the test is asked of all songs. A lone max
    // of 50 at scale 100 skips this and gives 0..0.5.
    if (!minimumDigits && !maximumDigits) constraint->minimum = 1;

    const std::string conditionText = node->get("cond");
    // The first condition that parses becomes the spice's own and decides in setupCollector
    // whether a rejector is installed at all. Conditions parsed after that stay with their own
    // constraint.
    if (!conditionText.empty()) {
        std::unique_ptr<Expression> parsed(parseExpression(conditionText.c_str(), 0));
        if (!parsed)
            book.addRecipeError(owner,
                                L"Constraint condition is invalid: " + toWideString(conditionText));
        else if (!condition)
            condition = std::move(parsed);
        else
            constraint->condition = std::move(parsed);
    }

    const std::string testText = node->get(" ");
    if (testText.empty()) {
        book.addRecipeError(owner, L"Incomplete constraint.");
    } else {
        constraint->test.reset(parseExpression(testText.c_str(), 0));
        if (!constraint->test)
            book.addRecipeError(owner, L"Constraint is invalid: " + toWideString(testText));
        else
            constraints.push_back(std::move(constraint));
    }
    // Constraints from earlier calls count too, so a bad element after a good one still returns
    // true.
    return !constraints.empty();
}

bool ConstraintSpice::setupCollector(Tonvale::MixEngine& mix, Tonvale::Engine*,
                                     Tonvale::SongCollector* collector, int, int,
                                     const SeedList& seeds) {
    // The tests are evaluated in the mix's context; without one there is
    // nothing to test with.
    if (!mix.context) return true;
    // Seeds that fail the condition aren't an error: the collector simply runs without this
    // rejector.
    if (condition && !matchSeeds(*mix.context, condition.get(), seeds, anySeed)) return true;
    collector->rejectors.push_back(std::make_unique<ConstraintRejector>(this, &mix));
    return true;
}

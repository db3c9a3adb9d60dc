/*
 * Reads a recipe file into Recipe objects and turns attribute text into numbers. RecipeBook::load
 * parses the file against a fixed schema, and each recipe node then builds its controls and spices
 * through Recipe::load, makeControl and createSpice. Problems inside a recipe are collected as
 * error lines and do not stop the loading. At the end the recipes are sorted by name, the order in
 * which lookups and name lists see them.
 */
#include "mixing/recipe_book.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <strings.h>

#include "expression/expression.h"
#include "expression/reference_expressions.h"
#include "foundation/platform_layer.h"
#include "foundation/text_utilities.h"
#include "foundation/tiny_parser.h"
#include "mixing/constraint_spices.h"
#include "mixing/distance_spices.h"
#include "mixing/modifier_spices.h"
#include "mixing/variety_spice.h"

namespace {

const char* const kSpiceElements[] = {"buddy",         "constraint", "discovery", "fixed",
                                      "friendcasting", "jitter",     "modifier",  "modifiers"};

// The four element kinds of a recipe file. A document element that is itself
// named "recipe" opens a recipe node of its own below the root, so it is
// found like any other recipe.
struct RecipeSchema {
    // The children maps point at these members, so the schema must stay in place and outlive the
    // parse. Spice lists itself as a child, which lets spices nest in the file to a depth that
    // createSpice then limits.
    TinyContext document, recipe, input, spice;

    RecipeSchema() {
        recipe.valueNames = {"default", "name", "aggregate"};
        input.valueNames = {"param", "type", "label",    "value",
                            "min",   "max",  "minLabel", "maxLabel"};
        spice.valueNames = {"cond", "group",    "style", "scale", "cutoff", "min",    "max",
                            "host", "distance", "low",   "high",  "weight", "variety"};
        spice.keepText = true;
        recipe.children["input"] = &input;
        for (const char* name : {"buddy", "constraint", "discovery", "friendcasting", "jitter",
                                 "modifier", "modifiers"})
            recipe.children[name] = &spice;
        for (const char* name : {"constraint", "jitter", "modifier", "modifiers"})
            spice.children[name] = &spice;
        document.children["recipe"] = &recipe;
    }
};

// Exact lower case only: "True" and "1" count as off.
bool isOnOrTrue(const std::string& text) {
    return text == "on" || text == "true";
}

// Nesting depth of createSpice for the span of one call.
class SpiceDepth {
public:
    // The destructor undoes the count on each way out of createSpice, including the early returns
    // after a failed initialize.
    explicit SpiceDepth(RecipeBook& book) : book_(book) { ++book_.spiceDepth; }
    ~SpiceDepth() { --book_.spiceDepth; }
    SpiceDepth(const SpiceDepth&) = delete;
    SpiceDepth& operator=(const SpiceDepth&) = delete;

private:
    RecipeBook& book_;
};

const char* skipBlanks(const char* begin, const char* end) {
    while (begin < end && (*begin == ' ' || (*begin >= '\t' && *begin <= '\r')))
        ++begin;
    // std::from_chars accepts no leading plus, so one is skipped here. A plus before a minus
    // stays, which makes "+-7" fail to parse, while " +7" reads as 7.
    if (begin < end && *begin == '+' && !(begin + 1 < end && begin[1] == '-')) ++begin;
    return begin;
}

std::unique_ptr<Control> makeControl(RecipeBook& book, TinyNode* node) {
    const std::string param = node->get("param");
    const std::string type = node->get("type");
    if (type == "checkbox")
        return std::make_unique<CheckboxControl>(
            toWideString(param), isOnOrTrue(node->get("value")), toWideString(node->get("label")));
    if (type == "slider") {
        auto slider = std::make_unique<SliderControl>(toWideString(param));
        slider->label = toWideString(node->get("label"));
        slider->minLabel = toWideString(node->get("minLabel"));
        slider->maxLabel = toWideString(node->get("maxLabel"));
        // The numbers are stored as read: text that is no number becomes 0, and the value is not
        // forced between minimum and maximum.
        slider->minimum = recipeNumber(node->get("min"));
        slider->maximum = recipeNumber(node->get("max"));
        slider->value = recipeNumber(node->get("value"));
        return slider;
    }
    book.addError(L"[" + toWideString(param) + L"] Unknown control type: " + toWideString(type));
    return nullptr;
}

} // namespace

// Reads the longest number at the start and ignores the rest, so "0.5x" gives 0.5. The decimal
// sign is a point whatever the locale, so "1,5" gives 1. Empty, unreadable or out-of-range text
// gives 0.
double recipeNumber(const std::string& text) {
    const char* end = text.data() + text.size();
    const char* begin = skipBlanks(text.data(), end);
    double value = 0;
    if (std::from_chars(begin, end, value).ec != std::errc()) return 0;
    return value;
}

int recipeInteger(const std::string& text) {
    const char* end = text.data() + text.size();
    const char* begin = skipBlanks(text.data(), end);
    long long value = 0;
    const auto result = std::from_chars(begin, end, value);
    // Too long even for a long long: the sign alone decides which end of the int range is
    // returned.
    if (result.ec == std::errc::result_out_of_range)
        return begin < end && *begin == '-' ? INT_MIN : INT_MAX;
    if (result.ec != std::errc()) return 0;
    // Values that fit a long long but not an int end at the limit: with a 32-bit int, "3000000000"
    // becomes 2147483647. A fraction is cut off, as parsing stops at the point.
    return int(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

bool isDigitsOnly(const std::string& text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// NaN gives 0 even when 0 lies outside low to high. The limits are compared before the cast
// because converting a double beyond the int range is undefined. Within them the fraction is
// dropped towards zero: 7.9 between 0 and 100 gives 7.
int clampedCut(double value, int low, int high) {
    if (std::isnan(value)) return 0;
    if (value <= low) return low;
    if (value >= high) return high;
    return static_cast<int>(value);
}

// Compares exactly, case included, and so decides which children Recipe::load hands to
// createSpice.
bool isSpiceElement(const std::string& name) {
    return std::find(std::begin(kSpiceElements), std::end(kSpiceElements), name) !=
           std::end(kSpiceElements);
}

std::unique_ptr<AcousticDistance> makeDefaultDistance() {
    auto distance = std::make_unique<AcousticDistance>();
    distance->styleWeight = 20;
    // Looked up by name when evaluated, so the style that Recipe::prepareMix puts in the context
    // is the one that counts.
    distance->styleExpression = std::make_unique<ParamExpression>(new StringExpression("@style"));
    return distance;
}

// Returns null silently for a name that has no branch here, but with an error line when the
// nesting is too deep or initialize fails. The depth is tested before it is raised, so a refused
// call leaves the count alone.
std::unique_ptr<Spice> createSpice(RecipeBook& book, Recipe* recipe, TinyNode* node) {
    if (book.spiceDepth >= kSpiceDepthLimit) {
        book.addRecipeError(recipe, L"Spices nested too deeply.");
        return nullptr;
    }
    SpiceDepth depth(book);
    const char* name = node->name.c_str();
    std::unique_ptr<Spice> spice;
    if (strcasecmp(name, "constraint") == 0)
        spice = std::make_unique<ConstraintSpice>(recipe);
    else if (strcasecmp(name, "modifier") == 0 || strcasecmp(name, "modifiers") == 0)
        spice = std::make_unique<WeightedSpice>(recipe);
    else if (strcasecmp(name, "variety") == 0)
        spice = std::make_unique<VarietySpice>();
    if (!spice) return nullptr;
    if (!spice->initialize(book, recipe, node)) {
        book.addRecipeError(recipe, L"Spice was unable to initialize: " + toWideString(node->name));
        return nullptr;
    }
    return spice;
}

void Recipe::load(RecipeBook& book, TinyNode* node) {
    aggregate = isOnOrTrue(node->get("aggregate"));
    for (auto& childNode : node->children) {
        TinyNode* child = childNode.get();
        if (child->name == "input") {
            if (std::unique_ptr<Control> control = makeControl(book, child))
                controls.push_back(std::move(control));
        } else if (isSpiceElement(child->name)) {
            std::unique_ptr<Spice> spice = createSpice(book, this, child);
            // A spice the recipe does not take is dropped here.
            if (spice && spice->connect(book, this)) adopt(std::move(spice));
        }
    }
    // Waits until all children are read, because the last one may still offer a distance and only
    // one is allowed.
    if (!distance) {
        std::unique_ptr<DistanceSpice> fallback = makeDefaultDistance();
        distance = fallback.get();
        adopt(std::move(fallback));
    }
}

RecipeBook::RecipeBook() = default;
RecipeBook::~RecipeBook() = default;

// Old errors go at once, but the old recipes are cleared only after the file has parsed, so a
// failed load keeps them. A successful load destroys them, and pointers from findRecipe become
// invalid. True means the file could be parsed; the errors list may still hold lines about single
// recipes.
bool RecipeBook::load(const std::string& path) {
    errors.clear();
    RecipeSchema schema;
    std::string error;
    std::unique_ptr<TinyNode> root(TinyParser::parseFile(&schema.document, path, error));
    if (!root) {
        if (!error.empty()) addError(toWideString(error));
        return false;
    }
    recipes.clear();
    std::vector<TinyNode*> nodes;
    root->getChildren("recipe", nodes);
    spiceDepth = 0;
    for (TinyNode* node : nodes) {
        auto recipe = std::make_unique<Recipe>(toWideString(node->get("name")));
        recipe->load(*this, node);
        // Whatever text is given marks the recipe as default, even "false"; only empty text does
        // not.
        recipe->isDefault = !node->get("default").empty();
        recipes.push_back(std::move(recipe));
    }
    // Stable, so recipes whose names compare equal stay in file order.
    std::stable_sort(recipes.begin(), recipes.end(), RecipeSorter());
    return true;
}

// With duplicate names the first in sorted order is returned. The book keeps ownership.
Recipe* RecipeBook::findRecipe(const std::wstring& name) const {
    for (auto& recipe : recipes)
        if (recipe->name == name) return recipe.get();
    return nullptr;
}

std::vector<std::wstring> RecipeBook::getRecipeNames() const {
    std::vector<std::wstring> names;
    for (auto& recipe : recipes)
        names.push_back(recipe->name);
    return names;
}

bool RecipeBook::hasControls() const {
    for (auto& recipe : recipes)
        if (!recipe->controls.empty()) return true;
    return false;
}

void RecipeBook::addError(const std::wstring& message) {
    errors.push_back(message);
}

// Puts the recipe's name in front, as in "[Party] Multiple distances not allowed."; a null recipe
// gives empty brackets.
void RecipeBook::addRecipeError(Recipe* recipe, const std::wstring& message) {
    errors.push_back(L"[" + (recipe ? recipe->name : std::wstring()) + L"] " + message);
}

bool RecipeSorter::operator()(const std::unique_ptr<Recipe>& a,
                              const std::unique_ptr<Recipe>& b) const {
    return compareNames(a->name.c_str(), b->name.c_str()) < 0;
}

// Recipe files read into a book: recipes found wherever they stand, their
// flags, controls and spices, and one error line per problem.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>

#include "expression/expression.h"
#include "foundation/platform_layer.h"
#include "mixing/constraint_spices.h"
#include "mixing/distance_spices.h"
#include "mixing/modifier_spices.h"
#include "mixing/recipe_book.h"
#include "tests/platform/scratch_folder.h"

namespace {

// Runs small XML texts through RecipeBook::load and inspects what the book holds afterwards. The
// fixture writes each text into its scratch folder and loads it from there; the tests then look at
// the recipes, use dynamic_cast to see which control or spice class was built, and compare the
// error lines in order. A successful load replaces the recipes of the one before, while a failed
// load keeps them; the error list starts afresh in both cases. The number helpers are tested apart
// from the fixture.
class RecipeFile : public ::testing::Test {
protected:
    // Writes the text as a recipe file and loads it into the book.
    bool load(const std::string& text, const std::string& name = "recipes.xml") {
        // The stream is a temporary that is closed at the end of this statement, so the text is
        // fully written before load opens the file. A named stream still open here could leave
        // part of it in the buffer.
        std::ofstream(folder / name) << text;
        return book.load(folder / name);
    }
    bool loadRecipe(const std::string& body) {
        // The recipe is named R, which is why the spice errors expected below begin with [R].
        // Control errors carry the param of the control instead.
        return load("<recipes><recipe name=\"R\">" + body + "</recipe></recipes>");
    }
    Recipe& only() {
        // EXPECT_EQ records a failure but goes on; at(0) then throws on an empty book instead of
        // reading past its end. Fetch the reference again after each successful load, since that
        // replaces the recipes.
        EXPECT_EQ(book.recipes.size(), 1u);
        return *book.recipes.at(0);
    }
    std::vector<std::wstring> errors() const { return book.errors; }

    ScratchFolder folder;
    RecipeBook book;
};

using Errors = std::vector<std::wstring>;

} // namespace

TEST_F(RecipeFile, RecipesAreFoundBelowAnyElementAndSortedByName) {
    // The recipe is the root element itself here, with nothing around it.
    ASSERT_TRUE(load("<recipe name=\"Alone\" aggregate=\"on\"><input param=\"p\" "
                     "type=\"checkbox\" value=\"on\"/></recipe>"));
    EXPECT_EQ(book.getRecipeNames(), std::vector<std::wstring>{L"Alone"});
    EXPECT_TRUE(only().aggregate);
    EXPECT_EQ(only().controls.size(), 1u);

    ASSERT_TRUE(load("<book><recipe name=\"b  two\"/><recipe name=\"C\"/>"
                     "<shelf><recipe><name>A one</name></recipe></shelf></book>"));
    // Sorting ignores case: by character code "C" would come before "b  two". The name may come
    // from an attribute or a child element, and its double space is kept.
    EXPECT_EQ(book.getRecipeNames(), (std::vector<std::wstring>{L"A one", L"b  two", L"C"}));
    EXPECT_TRUE(errors().empty());
    EXPECT_NE(book.findRecipe(L"C"), nullptr);
    // Lookup is stricter than sorting: case must match, and the beginning of a name is not enough.
    EXPECT_EQ(book.findRecipe(L"c"), nullptr);
    EXPECT_EQ(book.findRecipe(L"A on"), nullptr);
    // The checkbox of the first load is gone, as the second load replaced its recipe.
    EXPECT_FALSE(book.hasControls());
}

TEST_F(RecipeFile, AggregateAndDefaultFlags) {
    // The two flags follow different rules. aggregate is set by exactly "true" or "on" in lower
    // case, whereas default is set by any of the non-empty values tried, even "false" and "0".
    struct Case {
        const char* attributes;
        bool aggregate, isDefault;
    } cases[] = {
        {"aggregate=\"yes\"", false, false}, {"aggregate=\"true\"", true, false},
        {"aggregate=\"on\"", true, false},   {"aggregate=\"On\"", false, false},
        {"default=\"false\"", false, true},  {"default=\"0\"", false, true},
        {"default=\"\"", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        ASSERT_TRUE(load(std::string("<r><recipe name=\"R\" ") + c.attributes + "/></r>"));
        EXPECT_EQ(only().aggregate, c.aggregate);
        EXPECT_EQ(only().isDefault, c.isDefault);
    }
}

TEST_F(RecipeFile, ControlsAndTheirErrors) {
    ASSERT_TRUE(
        loadRecipe("<input param=\"on\" type=\"checkbox\" value=\"true\" label=\"L\"/>"
                   "<input param=\"off\" type=\"checkbox\" value=\"yes\"/>"
                   "<input param=\"s\" type=\"slider\" value=\"abc\" min=\" -2.5x\" max=\"1e2\" "
                   "label=\"Level\" minLabel=\"low\" maxLabel=\"high\"/>"
                   "<input param=\"t\" type=\"slider\"><value>0.75</value></input>"
                   "<input param=\"x\" type=\"Checkbox\"/><input param=\"y\"/>"));
    Recipe& recipe = only();
    // Six inputs give four controls: those with an unknown or absent type are reported and left
    // out, while the others keep their order.
    ASSERT_EQ(recipe.controls.size(), 4u);
    auto* on = dynamic_cast<CheckboxControl*>(recipe.controls[0].get());
    auto* off = dynamic_cast<CheckboxControl*>(recipe.controls[1].get());
    auto* slider = dynamic_cast<SliderControl*>(recipe.controls[2].get());
    auto* second = dynamic_cast<SliderControl*>(recipe.controls[3].get());
    ASSERT_TRUE(on && off && slider && second);
    EXPECT_TRUE(on->state);
    EXPECT_EQ(on->label, L"L");
    EXPECT_FALSE(off->state);
    // Text without a leading number reads as 0 and raises no error. For the minimum, " -2.5x"
    // loses its leading space and its trailing letter.
    EXPECT_EQ(slider->value, 0);
    EXPECT_EQ(slider->minimum, -2.5);
    EXPECT_EQ(slider->maximum, 100);
    EXPECT_EQ(slider->label, L"Level");
    EXPECT_EQ(slider->minLabel, L"low");
    EXPECT_EQ(slider->maxLabel, L"high");
    // The value came from a child element, since this input has no value attribute.
    EXPECT_EQ(second->value, 0.75);
    // Type names are case-sensitive, and an absent type is reported as an empty one.
    EXPECT_EQ(errors(),
              (Errors{L"[x] Unknown control type: Checkbox", L"[y] Unknown control type: "}));
    EXPECT_TRUE(book.hasControls());
}

TEST_F(RecipeFile, ElementsThatAddNothing) {
    // Ignored spices, a capitalised name outside the schema, and a "fixed"
    // wrapper whose contents count for the recipe around it.
    ASSERT_TRUE(loadRecipe("<buddy/><discovery/><friendcasting/><jitter/>"
                           "<Constraint>year &gt; 1</Constraint>"
                           "<fixed><constraint>year &gt; 1</constraint></fixed>"));
    Recipe& recipe = only();
    EXPECT_TRUE(errors().empty());
    // Of the two constraints only the lower-case one inside "fixed" counts, and the remaining
    // elements leave no error either.
    ASSERT_EQ(recipe.collectorSpices.size(), 1u);
    EXPECT_NE(dynamic_cast<ConstraintSpice*>(recipe.collectorSpices[0]), nullptr);
    EXPECT_TRUE(recipe.distanceModifiers.empty());
}

TEST_F(RecipeFile, ARecipeWithoutDistanceGetsTheDefaultBoundToStyle) {
    ASSERT_TRUE(loadRecipe(""));
    auto* distance = dynamic_cast<AcousticDistance*>(only().distance);
    ASSERT_NE(distance, nullptr);
    EXPECT_EQ(distance->styleWeight, 20);
    EXPECT_FALSE(distance->group);
    ASSERT_NE(distance->styleExpression, nullptr);
    // The style expression is compared as printed text, which shows that it reads the parameter
    // @style.
    EXPECT_EQ(distance->styleExpression->toString(), "param \"@style\"");
}

TEST_F(RecipeFile, UnreadableFilesKeepTheRecipesLoadedBefore) {
    ASSERT_TRUE(loadRecipe("<jitter/>"));
    EXPECT_FALSE(book.load(folder / "missing.xml"));
    // The error list holds this one line although the recipes are still those of the earlier load.
    EXPECT_EQ(errors(), Errors{L"File does not exist: " + toWideString(folder / "missing.xml")});
    EXPECT_EQ(book.recipes.size(), 1u);

    EXPECT_FALSE(load("<recipes>\n<recipe name=\"x\">\n</recipes>", "broken.xml"));
    ASSERT_EQ(errors().size(), 1u);
    // The closing tag on the third line meets a recipe that is still open, so the problem is
    // placed there. The rest of the message is not compared.
    EXPECT_NE(errors()[0].find(L" at line 3"), std::wstring::npos);
    EXPECT_EQ(book.recipes.size(), 1u);
}

TEST_F(RecipeFile, LoadingTwiceGivesTheSameBookAndOnlyTheLastErrors) {
    const std::string text = "<r><recipe name=\"B\"><input param=\"q\" type=\"radio\"/></recipe>"
                             "<recipe name=\"A\"/></r>";
    ASSERT_TRUE(load(text));
    ASSERT_TRUE(load(text));
    EXPECT_EQ(book.getRecipeNames(), (std::vector<std::wstring>{L"A", L"B"}));
    // One line and not two: the second load starts with an empty error list.
    EXPECT_EQ(errors(), Errors{L"[q] Unknown control type: radio"});
}

TEST_F(RecipeFile, ModifierElements) {
    ASSERT_TRUE(loadRecipe(
        "<modifier cond=\"seedcount &gt; 0\">"
        "<modifier weight=\"2\">genre = \"Jazz\"</modifier>"
        "<modifier weight=\"1.5\" cond=\"year &gt; 1\"/>"
        "<modifier weight=\"0\"/><modifier/><modifier weight=\"(\"/>"
        "<modifier weight=\"3\" cond=\"((\">year ==</modifier>"
        "<constraint>year &gt; 1</constraint><modifiers><modifier weight=\"2\"/></modifiers>"
        "</modifier>"
        "<modifiers cond=\"(\"><modifier weight=\"0\"/></modifiers>"));
    Recipe& recipe = only();
    // Errors follow the order of the document, with the children of an element read in turn. One
    // modifier can report several problems: the one with weight 3 has both a bad condition and a
    // bad expression. The last element has no usable weight left, so it is dropped as a whole.
    EXPECT_EQ(errors(), (Errors{
                            L"[R] Modifier weight is invalid: 0",
                            L"[R] Modifier weight is invalid: ",
                            L"[R] Modifier weight is invalid: (",
                            L"[R] Modifier condition is invalid: ((",
                            L"[R] Modifier expression is invalid: year ==",
                            L"[R] Invalid nested spice.",
                            L"[R] Invalid nested spice.",
                            L"[R] Modifier condition is invalid: (",
                            L"[R] Modifier weight is invalid: 0",
                            L"[R] Spice was unable to initialize: modifiers",
                        }));
    // Neither nested spice gives a distance, so the modifier bends the
    // default distance instead of leaving the recipe without one.
    ASSERT_EQ(recipe.distanceModifiers.size(), 1u);
    auto* modifier = dynamic_cast<WeightedSpice*>(recipe.distanceModifiers[0]);
    ASSERT_NE(modifier, nullptr);
    EXPECT_EQ(modifier->nestedDistance, nullptr);
    ASSERT_NE(modifier->condition, nullptr);
    // The weights 2, 1.5 and 3 remain; the entries with weight 0, no weight and "(" were refused.
    ASSERT_EQ(modifier->weights.size(), 3u);
    auto* fixed = dynamic_cast<StaticWeight*>(modifier->weights[0].get());
    ASSERT_NE(fixed, nullptr);
    EXPECT_EQ(fixed->value, 2);
    EXPECT_NE(fixed->expression, nullptr);
    // A weight of 2 is stored as a fixed number, but 1.5 becomes a DynamicWeight. The constraint
    // limits show the same split: 20 is a plain number there and 0.5 an expression.
    EXPECT_NE(dynamic_cast<DynamicWeight*>(modifier->weights[1].get()), nullptr);
    EXPECT_NE(modifier->weights[1]->condition, nullptr);
    EXPECT_TRUE(modifier->hasConditionalWeights);
    // A broken condition or expression does not remove its weight: the entry with weight 3 stays,
    // with both pointers null.
    EXPECT_EQ(modifier->weights[2]->condition, nullptr);
    EXPECT_EQ(modifier->weights[2]->expression, nullptr);
    EXPECT_NE(dynamic_cast<AcousticDistance*>(recipe.distance), nullptr);
}

TEST_F(RecipeFile, DeeplyNestedSpicesStopAtTheLimit) {
    std::string text;
    for (int i = 0; i < 200; ++i)
        text += "<modifiers>";
    text += "<modifier weight=\"2\"/>";
    // Each level gets a valid weight of its own after the nested element, so the outer levels can
    // still be built when the nesting below them is cut off.
    for (int i = 0; i < 200; ++i)
        text += "<modifier weight=\"2\"/></modifiers>";
    ASSERT_TRUE(loadRecipe(text));
    const Errors found = errors();
    // The message appears once, not once for each level beyond the limit. Counting this line alone
    // leaves room for other errors in the list.
    EXPECT_EQ(std::count(found.begin(), found.end(), L"[R] Spices nested too deeply."), 1);
    EXPECT_EQ(only().distanceModifiers.size(), 1u);
}

TEST_F(RecipeFile, ConstraintElements) {
    ASSERT_TRUE(loadRecipe(
        "<constraint scale=\"100\" min=\"20\" max=\"50\" cutoff=\"7\" "
        "cond=\"seedcount &gt; 1\">genre = \"Rock\"</constraint>"
        "<constraint min=\"0.5\" max=\"param &quot;top&quot;\">year</constraint>"
        "<constraint>year &gt; 1990</constraint>"
        "<constraint max=\"0\">year</constraint>"
        "<constraint scale=\"0\" min=\"1\">year</constraint>"
        "<constraint/><constraint min=\"(\" max=\")\" cond=\"((\">year ==</constraint>"));
    EXPECT_EQ(errors(), (Errors{
                            L"[R] Incomplete constraint.",
                            L"[R] Spice was unable to initialize: constraint",
                            L"[R] Constraint min is invalid: (",
                            L"[R] Constraint max is invalid: )",
                            L"[R] Constraint condition is invalid: ((",
                            L"[R] Constraint is invalid: year ==",
                            L"[R] Spice was unable to initialize: constraint",
                        }));
    Recipe& recipe = only();
    // The first five of seven elements are kept. The empty one and the one whose expression cannot
    // be read are dropped, each with its own line about initialization.
    ASSERT_EQ(recipe.collectorSpices.size(), 5u);
    struct Case {
        double minimum, maximum, scale;
        int cutoff;
        bool minimumExpression, maximumExpression, spiceCondition;
    } cases[] = {
        {0.2, 0.5, 100, 7, false, false, true}, {1, 1, 1, 50, true, true, false},
        {1, 1, 1, 50, false, false, false},     {0, 0, 1, 50, false, false, false},
        {1, 1, 1, 50, false, false, false},
    };
    // The cases follow the order of the elements. In the first, 20 and 50 are divided by the scale
    // of 100, giving 0.2 and 0.5. In the second both limits are expressions, so the numbers stay
    // at 1. In the fourth a maximum of 0 brings the minimum down to 0 as well, and in the fifth a
    // scale of 0 is replaced by 1.
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        auto* spice = dynamic_cast<ConstraintSpice*>(recipe.collectorSpices[i]);
        ASSERT_NE(spice, nullptr);
        ASSERT_EQ(spice->constraints.size(), 1u);
        const Constraint& constraint = *spice->constraints[0];
        EXPECT_DOUBLE_EQ(constraint.minimum, cases[i].minimum);
        EXPECT_DOUBLE_EQ(constraint.maximum, cases[i].maximum);
        EXPECT_EQ(constraint.scale, cases[i].scale);
        EXPECT_EQ(constraint.cutoff, cases[i].cutoff);
        EXPECT_EQ(constraint.minimumExpression != nullptr, cases[i].minimumExpression);
        EXPECT_EQ(constraint.maximumExpression != nullptr, cases[i].maximumExpression);
        // The cond attribute ends up on the spice; the condition of the constraint inside it stays
        // null.
        EXPECT_EQ(spice->condition != nullptr, cases[i].spiceCondition);
        EXPECT_EQ(constraint.condition, nullptr);
        EXPECT_TRUE(spice->anySeed);
    }
}

TEST(RecipeNumbers, ReadTheLeadingNumberInEveryLocale) {
    // The two readers differ on "1e3": the number reader takes the exponent and gives 1000, while
    // the integer reader stops at the letter and gives 1. Integers too large for int end at its
    // limits. Only one sign is accepted, so "+-3" gives 0.
    struct Case {
        const char* text;
        double number;
        int integer;
    } cases[] = {
        {"1.5", 1.5, 1},
        {" 12abc", 12, 12},
        {"+3", 3, 3},
        {"+-3", 0, 0},
        {"-0.25", -0.25, 0},
        {"abc", 0, 0},
        {"", 0, 0},
        {"1e3", 1000, 1},
        {"99999999999", 99999999999.0, 2147483647},
        {"-99999999999", -99999999999.0, -2147483647 - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(recipeNumber(c.text), c.number);
        EXPECT_EQ(recipeInteger(c.text), c.integer);
    }
    // Leading zeros are fine, but an empty text, a sign, a point or a space makes the answer
    // false.
    EXPECT_TRUE(isDigitsOnly("0042"));
    for (const char* text : {"", "1.0", "-1", "+1", " 1", "1 "})
        EXPECT_FALSE(isDigitsOnly(text));
    // NaN compares false with everything, so plain range checks would let it through; the expected
    // answer is the lower bound.
    EXPECT_EQ(clampedCut(std::nan(""), 0, 9), 0);
    EXPECT_EQ(clampedCut(9.9, 0, 9), 9);
    // The limit has to be applied while the value is still a double, because converting 1e300 to
    // int is undefined. Values within the range lose their fraction, so 7.9 gives 7.
    EXPECT_EQ(clampedCut(1e300, 0, 200), 200);
    EXPECT_EQ(clampedCut(-3, 0, 200), 0);
    EXPECT_EQ(clampedCut(7.9, 0, 200), 7);
}

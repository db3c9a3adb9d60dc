// A mix's evaluation context: the recipe's controls bound as parameters, and
// the seed test of recipe conditions in match-any and match-all modes.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "expression/expression.h"
#include "expression/expression_context.h"
#include "expression/parse_expression.h"
#include "library/model/engine.h"
#include "library/model/song.h"
#include "tests/library/engine_test_library.h"

using namespace Tonvale;

namespace {

struct Control {
    int kind;
    std::wstring name;
    double value;
};

// Presents a plain vector as a recipe's controls, so a test can write its controls as a literal
// list. The indexes are not checked: callers must keep i below controlCount().
class Controls : public ExpressionControls {
public:
    explicit Controls(std::vector<Control> list) : list(std::move(list)) {}
    size_t controlCount() const override { return list.size(); }
    int controlKind(size_t i) const override { return list[i].kind; }
    std::wstring controlName(size_t i) const override { return list[i].name; }
    double controlValue(size_t i) const override { return list[i].value; }
    std::vector<Control> list;
};

// A music item with no profile that is not a Song. As a seed it has no year to read, so a
// condition on `seed year` cannot hold for it.
class OutsideItem : public MusicData {
public:
    Profile* getProfile() override { return nullptr; }
    void* getProfileAssociation() override { return this; }
    int getProfileType() override { return 0; }
    bool isAnalyzed() const override { return false; }
    int getDataKind() const override { return 1; }
};

// Parses and evaluates in the caller's context, so bound parameters are visible and the error
// flags can be read afterwards.
double evaluate(ExpressionContext& context, const char* text) {
    std::unique_ptr<Expression> expression(parseExpression(text, 0));
    EXPECT_NE(expression, nullptr) << text;
    return context.evaluate(expression.get());
}

} // namespace

TEST(ContextControls, EveryControlIsBoundInTheRecipesOrder) {
    // Kind 1 reads as 1 or 0 and kind 2 as its value. The repeated name shows that the later
    // binding replaces the earlier one, so "twice" gives 2.
    Controls controls({{1, L"on", 1},
                       {1, L"off", 0},
                       {2, L"level", 0.7},
                       {3, L"other", 5},
                       {2, L"twice", 1},
                       {2, L"twice", 2}});
    ExpressionContext context(nullptr, nullptr, &controls);
    EXPECT_EQ(evaluate(context, "param \"on\""), 1);
    EXPECT_EQ(evaluate(context, "param \"off\""), 0);
    EXPECT_EQ(evaluate(context, "param \"level\""), 0.7);
    EXPECT_EQ(evaluate(context, "param \"twice\""), 2);
    // A control of kind 3 is not readable as a parameter: its 5 does not appear, and the result is
    // that of an unknown name.
    EXPECT_EQ(evaluate(context, "param \"other\""), 0);
    // The flags describe the latest evaluation, so this check must directly follow the one for
    // "other".
    EXPECT_EQ(context.errorFlags & kMissingValueError, kMissingValueError);

    ExpressionContext none(nullptr, nullptr, nullptr);
    EXPECT_TRUE(none.params.empty());
}

TEST(ContextControls, MatchSeedsInBothModes) {
    Engine engine(nullptr, false, false);
    Song* old = enginetest::addSong(engine, {L"/m", L"a.mp3", L"A", L"X", L"Y"});
    Song* recent = enginetest::addSong(engine, {L"/m", L"b.mp3", L"B", L"X", L"Y"});
    old->year = 1980;
    recent->year = 2005;
    OutsideItem outside;
    // `any` and `all` are the expected answers of the two modes. With no seeds, any is false and
    // all is true, as for an empty set. With 1980 and 2005 against 2000, one seed passes, so any
    // holds and all fails.
    struct Case {
        const char* condition;
        std::vector<MusicData*> seeds;
        bool any, all;
    } cases[] = {
        {"seed year > 2000", {}, false, true},
        {"seed year > 2000", {old, recent}, true, false},
        {"seed year > 2000", {recent, recent}, true, true},
        {"seed year > 2000", {old, old}, false, false},
        {"seed year > 2000", {&outside, recent}, true, false},
        {"seed year > 1970", {old, recent}, true, true},
        {"seedcount = 2", {&outside, &outside}, true, true}, // no seed node: evaluated once
        {"seedcount = 2", {old}, false, false},
        {"year > 1990", {old}, false, false}, // the current song is cleared
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.condition);
        // The current song is set to the 2005 one on purpose. If matchSeeds left it in place, the
        // last case, year > 1990, would hold.
        ExpressionContext context(&engine, recent, nullptr);
        // The seeds are needed here as well as in the calls below: `seedcount` is a node that
        // reads the context.
        context.seeds = c.seeds;
        std::unique_ptr<Expression> condition(parseExpression(c.condition, 0));
        ASSERT_NE(condition, nullptr);
        // Both modes run in the same context, so the first call must leave nothing behind that
        // changes the second.
        EXPECT_EQ(matchSeeds(context, condition.get(), c.seeds, true), c.any);
        EXPECT_EQ(matchSeeds(context, condition.get(), c.seeds, false), c.all);
    }
}

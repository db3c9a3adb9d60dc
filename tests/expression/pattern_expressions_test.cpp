// The %{...} parts of naming patterns, evaluated by the expression language.

#include <gtest/gtest.h>

#include <string>

#include "expression/pattern_expressions.h"
#include "library/model/naming_pattern.h"
#include "tests/library/engine_test_library.h"

using namespace enginetest;

namespace {

// Installs the expression hooks and adds one song for each test. Its title and its track number 3
// are what "%{title} %{track}" expands to.
class PatternExpressionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        installPatternExpressions();
        song = addSong(engine, {L"/Music", L"a.mp3", L"Title", L"Artist", L"Album", L"Rock", 3});
    }
    // The hooks are set through a free function and not on the engine, so without this reset they
    // would outlive the fixture.
    void TearDown() override { setPatternExpressionHooks(PatternExpressionHooks()); }

    Engine engine{nullptr, false, false};
    Song* song = nullptr;
};

} // namespace

// Slashes written in the pattern survive in file-name mode, while those an expression yields do
// not: "/M/%{\"..\"}/%n" keeps its own three and gives "/M/_/Title".
TEST_F(PatternExpressionsTest, ExpressionsExpandAndTheirOutputIsMappedInFileNames) {
    const struct {
        const char* pattern;
        bool fileNameMode;
        const char* expected;
        bool ok;
    } cases[] = {
        {"%{1+2}", false, "3", true},
        {"%{title} %{track}", false, "Title 3", true},
        {"%{\"a/b\"}", false, "a/b", true},
        {"%{\"a/b\"}", true, "a_b", true},
        {"%{\"../../etc\"}/x", true, "_._etc/x", true},
        {"%{\"/etc\"}", true, "_etc", true},
        {"/M/%{\"..\"}/%n", true, "/M/_/Title", true},
        {"%{\"\"}/%n", true, "_/Title", true},
        {"%{1+}x", false, "x", false},
        {"%{\"open", false, "open", true},
    };
    for (const auto& row : cases) {
        // Starts as the opposite of the expected flag, so a call that leaves it unset fails the
        // check.
        bool ok = !row.ok;
        EXPECT_EQ(formatPattern(row.pattern, &engine, song, ok, row.fileNameMode), row.expected)
            << row.pattern;
        EXPECT_EQ(ok, row.ok) << row.pattern;
    }
    int reserved = 1;
    EXPECT_TRUE(checkPattern("%{1+2} %a", &engine, song, reserved));
    EXPECT_FALSE(checkPattern("%{1+}", &engine, song, reserved));
}

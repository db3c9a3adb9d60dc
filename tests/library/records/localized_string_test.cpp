/*
 * Tests IString, a text looked up by id through an installed hook: when it asks, what it
 * remembers, which objects it registers and how it inserts an argument. The fixture installs a
 * hook that serves texts from a map and counts requests per id, so a test can tell a remembered
 * text from one fetched again. Both maps are emptied before each test and the hook is removed
 * afterwards.
 */
#include "library/records/localized_string.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <map>
#include <string>

#include "foundation/platform_layer.h"

namespace {

std::map<int, std::wstring> hostTexts;
std::map<int, int> asked;

// Counts the request before looking, so misses are counted too. A known text goes out as a fresh
// copy, not as the map's own buffer; an unknown id gives null, which IString turns into an empty
// text.
wchar_t* testHook(int id) {
    ++asked[id];
    auto it = hostTexts.find(id);
    return it == hostTexts.end() ? nullptr : wstrdup(it->second.c_str());
}

class LocalizedStrings : public ::testing::Test {
protected:
    void SetUp() override {
        hostTexts.clear();
        asked.clear();
        setLocalizedStringHook(testHook);
    }
    void TearDown() override { setLocalizedStringHook(nullptr); }
};

} // namespace

TEST_F(LocalizedStrings, TextsAreFetchedOnceAndAgainAfterReset) {
    hostTexts[40128] = L"Recently Added";
    IString zero(0);
    IString known(40128);
    IString missing(40377);

    EXPECT_STREQ(zero.get(), L"");
    // count() is used because asked[0] would itself insert an entry.
    EXPECT_EQ(asked.count(0), 0u); // id 0 never asks

    EXPECT_STREQ(known.get(), L"Recently Added");
    EXPECT_EQ(known.length(), 14);

    const wchar_t* empty = missing.get();
    EXPECT_STREQ(empty, L"");
    EXPECT_EQ(missing.get(), empty); // the same object, not asked again
    EXPECT_EQ(asked[40377], 1);
    EXPECT_EQ(asked[40128], 1);

    hostTexts[40377] = L"Now there";
    // Misses are remembered like found texts, so the new text shows up only after this call.
    IString::resetAll();
    EXPECT_STREQ(missing.get(), L"Now there");
    EXPECT_EQ(asked[40377], 2);
}

TEST_F(LocalizedStrings, WithoutAHookEveryTextIsEmpty) {
    setLocalizedStringHook(nullptr);
    IString string(40132);
    EXPECT_STREQ(string.get(), L"");
    EXPECT_EQ(getLocalizedString(40132), nullptr);
}

TEST_F(LocalizedStrings, RegistryHoldsPositiveIdsOnly) {
    // Other IString objects in the program may already be registered, so the checks compare
    // against this starting count.
    const int before = IString::registeredCount();
    {
        IString positive(40133);
        IString negative(-5);
        IString none;
        IString zero(0);
        EXPECT_EQ(IString::registeredCount(), before + 1);
        {
            hostTexts[40133] = L"copied";
            positive.get();
            // The copy carries the text but does not register; the check after the block shows
            // that destroying it does not unregister the original either.
            IString copy(positive);
            EXPECT_STREQ(copy.get(), L"copied");
            EXPECT_EQ(IString::registeredCount(), before + 1);
        }
        EXPECT_EQ(IString::registeredCount(), before + 1);

        // Negative ids are fetched like positive ones.
        hostTexts[-5] = L"neg";
        EXPECT_STREQ(negative.get(), L"neg");
    }
    EXPECT_EQ(IString::registeredCount(), before);
}

TEST_F(LocalizedStrings, FormatSubstitutesWithoutUsingTheTextAsAFormat) {
    struct Case {
        const wchar_t* text;
        const wchar_t* arg;
        const wchar_t* expected;
    };
    // Just the first %ls is replaced, %% becomes a single %, and other sequences stay as they are.
    // The argument is not scanned again, so "%d%n" comes out unchanged, and a null argument counts
    // as empty.
    const Case cases[] = {
        {L"Added %ls", L"Jan 02, 2007", L"Added Jan 02, 2007"},
        {L"No conversion", L"ignored", L"No conversion"},
        {L"100%% of %ls", L"x", L"100% of x"},
        {L"%s %d %n %ls", L"arg", L"%s %d %n arg"},
        {L"%ls and %ls", L"one", L"one and %ls"},
        {L"trailing %", L"x", L"trailing %"},
        {L"%ls", L"%d%n", L"%d%n"},
        {L"%ls", nullptr, L""},
    };
    int id = 42000;
    for (const Case& c : cases) {
        hostTexts[id] = c.text;
        // The increment comes after the text was stored under the same id, so each case has an id
        // of its own.
        IString string(id++);
        EXPECT_EQ(string.format(c.arg), c.expected) << std::wstring(c.text).size();
    }
}

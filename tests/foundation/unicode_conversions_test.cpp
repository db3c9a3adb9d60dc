/*
 * Checks the converters between UTF-8, UTF-16 and UTF-32, the UTF-8 legality tests and the string
 * wrappers, mostly through tables of inputs and expected outcomes. The converter tables go through
 * check to run, which gives a converter moving source and target pointers and then measures how
 * far each one moved. Where a converter stops matters as much as its result code, because a caller
 * can resume only from a source pointer left on the first unconverted unit. The wrapper tests
 * share a fixture that points the global log at a scratch file, since a failed conversion shows
 * there as a line and otherwise just as empty text.
 */
#include "foundation/unicode_conversions.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "foundation/log_file.h"

namespace {

using Units = std::vector<uint32_t>;
using R = ConversionResult;
// The modes differ in how they treat bad values: strict stops at a surrogate that has no partner,
// while lenient passes, encodes or replaces it, depending on the target. Malformed UTF-8 is
// refused in lenient mode too.
constexpr ConversionMode strict = ConversionMode::strict;
constexpr ConversionMode lenient = ConversionMode::lenient;

struct Outcome {
    R result;
    // Counted in source units, not characters, so the pair 0xD834 0xDD1E adds two.
    size_t consumed;
    Units written;
};

// Runs a converter over exact-size heap buffers, so a read or write past
// either end shows up under the address sanitizer.
template <typename Src, typename Dst, typename Fn>
Outcome run(Fn convert, const Units& input, size_t capacity, ConversionMode mode) {
    std::unique_ptr<Src[]> src(new Src[input.size() + 1]);
    // The cast narrows to the source type, so a table can hold 0xFFFFFFFF and the converter
    // receives -1 where wchar_t is a signed 32-bit type.
    for (size_t i = 0; i < input.size(); ++i)
        src[i] = static_cast<Src>(input[i]);
    std::unique_ptr<Dst[]> dst(new Dst[capacity + 1]);
    const Src* s = src.get();
    Dst* d = dst.get();
    // The converter takes s and d by reference and moves them. Both therefore have to be named
    // variables, and their distance from the start of each buffer is the progress made.
    R r = convert(s, src.get() + input.size(), d, dst.get() + capacity, mode);
    Outcome o{r, static_cast<size_t>(s - src.get()), {}};
    for (Dst* p = dst.get(); p < d; ++p)
        o.written.push_back(static_cast<uint32_t>(*p));
    return o;
}

// One table row. A value the converter rejects but steps over counts as consumed; one it stops at
// does not.
struct Case {
    const char* name;
    ConversionMode mode;
    Units input;
    // Room in target units, so a character outside the BMP needs 2 here for UTF-16 and 4 for
    // UTF-8.
    size_t capacity;
    R result;
    size_t consumed;
    Units written;
};

// Src and Dst have to be named by the caller because no argument mentions them; Fn is deduced.
// Failed expectations do not end the loop, so one run reports all bad rows, each under its name.
template <typename Src, typename Dst, typename Fn>
void check(Fn convert, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome o = run<Src, Dst>(convert, c.input, c.capacity, c.mode);
        EXPECT_EQ(o.result, c.result);
        EXPECT_EQ(o.consumed, c.consumed);
        EXPECT_EQ(o.written, c.written);
    }
}

// 0x1D11E less 0x10000 is 0xD11E; its upper bits 0x34 give 0xD834 and its low ten bits 0x11E give
// 0xDD1E. Strict mode steps over a value above 0x10FFFF and carries on, reporting sourceIllegal at
// the end, but stops in front of a surrogate. When the target then fills up, targetExhausted takes
// the place of the remembered sourceIllegal.
TEST(UnicodeConverters, Utf32ToUtf16) {
    check<wchar_t, Utf16Unit>(
        convertUtf32ToUtf16,
        {
            {"bmp and pair", strict, {0x41, 0x1D11E}, 8, R::ok, 2, {0x41, 0xD834, 0xDD1E}},
            {"too large skipped in strict",
             strict,
             {0x41, 0x110000, 0x42},
             8,
             R::sourceIllegal,
             3,
             {0x41, 0x42}},
            {"too large replaced",
             lenient,
             {0x41, 0x110000, 0x42},
             8,
             R::ok,
             3,
             {0x41, 0xFFFD, 0x42}},
            {"surrogate stops", strict, {0x41, 0xD800, 0x42}, 8, R::sourceIllegal, 1, {0x41}},
            {"surrogate replaced", lenient, {0xDFFF}, 8, R::ok, 1, {0xFFFD}},
            {"one unit short for a pair",
             lenient,
             {0x41, 0x1D11E},
             2,
             R::targetExhausted,
             1,
             {0x41}},
            {"no room at all", lenient, {0x41}, 0, R::targetExhausted, 0, {}},
            {"later stop replaces illegal",
             strict,
             {0x110000, 0x1D11E},
             1,
             R::targetExhausted,
             1,
             {}},
            {"empty", strict, {}, 0, R::ok, 0, {}},
        });
}

// A high surrogate as the last unit is sourceExhausted even in lenient mode, because the next unit
// could still complete it. A full target leaves the source in front of the whole pair: 1 unit
// consumed, not 2 or 3, so that a second call sees the pair intact.
TEST(UnicodeConverters, Utf16ToUtf32) {
    check<Utf16Unit, wchar_t>(
        convertUtf16ToUtf32,
        {
            {"pair", strict, {0xD834, 0xDD1E, 0x41}, 4, R::ok, 3, {0x1D11E, 0x41}},
            {"unpaired high stops", strict, {0xD800, 0x41}, 4, R::sourceIllegal, 0, {}},
            {"unpaired high passes", lenient, {0xD800, 0x41}, 4, R::ok, 2, {0xD800, 0x41}},
            {"lone low stops", strict, {0x41, 0xDC00}, 4, R::sourceIllegal, 1, {0x41}},
            {"lone low passes", lenient, {0xDC00}, 4, R::ok, 1, {0xDC00}},
            {"high at end", lenient, {0x41, 0xD834}, 4, R::sourceExhausted, 1, {0x41}},
            {"full target keeps pair",
             strict,
             {0x41, 0xD834, 0xDD1E},
             1,
             R::targetExhausted,
             1,
             {0x41}},
        });
}

// 0x20AC splits into the bits 0010, 000010 and 101100, which gives E2 82 AC. A lone surrogate
// encoded in lenient mode gives three bytes that the UTF-8 readers below refuse, so such output
// does not convert back.
TEST(UnicodeConverters, Utf16ToUtf8) {
    check<Utf16Unit, Utf8Byte>(
        convertUtf16ToUtf8,
        {
            {"forms",
             strict,
             {0x41, 0xE9, 0x20AC, 0xD834, 0xDD1E},
             16,
             R::ok,
             5,
             {0x41, 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xF0, 0x9D, 0x84, 0x9E}},
            {"pair needs four bytes", strict, {0xD834, 0xDD1E}, 3, R::targetExhausted, 0, {}},
            {"high at end", lenient, {0x41, 0xD834}, 8, R::sourceExhausted, 1, {0x41}},
            {"lone low stops", strict, {0xDC00}, 8, R::sourceIllegal, 0, {}},
            {"lone low encoded", lenient, {0xDC00}, 8, R::ok, 1, {0xED, 0xB0, 0x80}},
        });
}

// The first row takes the values on both sides of each change of length: 1, 2, 2, 3, 3, 4 and 4
// bytes, 19 in all. Unlike the conversion to UTF-16, a value above 0x10FFFF is written as U+FFFD
// (EF BF BD) in both modes and the result is still sourceIllegal, so that code does not mean that
// the output ends there.
TEST(UnicodeConverters, Utf32ToUtf8) {
    check<wchar_t, Utf8Byte>(
        convertUtf32ToUtf8,
        {
            {"length boundaries",
             strict,
             {0x7F, 0x80, 0x7FF, 0x800, 0xFFFF, 0x10000, 0x10FFFF},
             32,
             R::ok,
             7,
             {0x7F, 0xC2, 0x80, 0xDF, 0xBF, 0xE0, 0xA0, 0x80, 0xEF, 0xBF, 0xBF, 0xF0, 0x90, 0x80,
              0x80, 0xF4, 0x8F, 0xBF, 0xBF}},
            {"too large strict", strict, {0x110000}, 8, R::sourceIllegal, 1, {0xEF, 0xBF, 0xBD}},
            {"too large lenient",
             lenient,
             {0x110000, 0x41},
             8,
             R::sourceIllegal,
             2,
             {0xEF, 0xBF, 0xBD, 0x41}},
            {"negative is too large",
             lenient,
             {0xFFFFFFFF},
             8,
             R::sourceIllegal,
             1,
             {0xEF, 0xBF, 0xBD}},
            {"surrogate stops", strict, {0x41, 0xD800}, 8, R::sourceIllegal, 1, {0x41}},
            {"surrogate encoded", lenient, {0xD800}, 8, R::ok, 1, {0xED, 0xA0, 0x80}},
            {"no room for two bytes", strict, {0xE9}, 1, R::targetExhausted, 0, {}},
        });
}

// Bad sequences leave the source on their lead byte. C0 80 would spell zero in two bytes and F4 90
// 80 80 would give 0x110000, so both are illegal, while a sequence that merely ends too early is
// sourceExhausted. Length comes from the pointers, hence a zero byte is converted like other text.
TEST(UnicodeConverters, Utf8ToUtf16) {
    check<Utf8Byte, Utf16Unit>(
        convertUtf8ToUtf16,
        {
            {"forms",
             strict,
             {0x41, 0xC3, 0xA9, 0xF0, 0x9D, 0x84, 0x9E},
             8,
             R::ok,
             7,
             {0x41, 0xE9, 0xD834, 0xDD1E}},
            {"cut short", lenient, {0x41, 0xC3}, 8, R::sourceExhausted, 1, {0x41}},
            {"cut short three", lenient, {0xE2, 0x82}, 8, R::sourceExhausted, 0, {}},
            {"overlong", lenient, {0x41, 0xC0, 0x80}, 8, R::sourceIllegal, 1, {0x41}},
            {"encoded surrogate", lenient, {0xED, 0xA0, 0x80}, 8, R::sourceIllegal, 0, {}},
            {"above range", lenient, {0xF4, 0x90, 0x80, 0x80}, 8, R::sourceIllegal, 0, {}},
            {"five bytes", lenient, {0xF8, 0x88, 0x80, 0x80, 0x80}, 8, R::sourceIllegal, 0, {}},
            {"lone trailing byte", lenient, {0x80}, 8, R::sourceIllegal, 0, {}},
            {"pair needs two units",
             lenient,
             {0x41, 0xF0, 0x9D, 0x84, 0x9E},
             2,
             R::targetExhausted,
             1,
             {0x41}},
            {"no room", lenient, {0xC3, 0xA9}, 0, R::targetExhausted, 0, {}},
            {"zero byte is a character", strict, {0x61, 0x00, 0x62}, 3, R::ok, 3, {0x61, 0, 0x62}},
        });
}

// The first row decodes to 0x800, the lowest three-byte value, 0xD7FF, the last before the
// surrogates, and 0x10FFFF. E0 9F 80 would give 0x7C0, which fits two bytes, and F0 8F BF BF would
// give 0xFFFF, which fits three.
TEST(UnicodeConverters, Utf8ToUtf32) {
    check<Utf8Byte, wchar_t>(
        convertUtf8ToUtf32,
        {
            {"edges",
             strict,
             {0xE0, 0xA0, 0x80, 0xED, 0x9F, 0xBF, 0xF4, 0x8F, 0xBF, 0xBF},
             4,
             R::ok,
             10,
             {0x800, 0xD7FF, 0x10FFFF}},
            {"overlong three", strict, {0xE0, 0x9F, 0x80}, 4, R::sourceIllegal, 0, {}},
            {"overlong four", strict, {0xF0, 0x8F, 0xBF, 0xBF}, 4, R::sourceIllegal, 0, {}},
            {"bad third byte", strict, {0xE2, 0x82, 0x41}, 4, R::sourceIllegal, 0, {}},
            {"cut short four", strict, {0x41, 0xF0, 0x9D, 0x84}, 4, R::sourceExhausted, 1, {0x41}},
            {"full target", strict, {0x41, 0x42}, 1, R::targetExhausted, 1, {0x41}},
        });
}

TEST(UnicodeConverters, StopsAtGivenEndInsideLargerBuffer) {
    // The bytes after the end complete the sequence but must not be used.
    const Utf8Byte bytes[] = {0x41, 0xC3, 0xA9};
    const Utf8Byte* s = bytes;
    Utf16Unit out[4];
    Utf16Unit* d = out;
    EXPECT_EQ(convertUtf8ToUtf16(s, bytes + 2, d, out + 4, lenient), R::sourceExhausted);
    // The source rests on 0xC3, so a caller could join further input to it and go on.
    EXPECT_EQ(s, bytes + 1);
    EXPECT_EQ(d, out + 1);
}

TEST(Utf8Legality, Sequences) {
    struct Row {
        Units bytes;
        bool legal;
    };
    // The range allowed for the second byte depends on the lead: from A0 after E0, up to 9F after
    // ED, from 90 after F0 and up to 8F after F4. The rows stand on both sides of these limits.
    const std::vector<Row> rows = {
        {{0x41}, true},
        {{0x80}, false},
        {{0xC1, 0xBF}, false},
        {{0xC2, 0x80}, true},
        {{0xC3, 0xC0}, false},
        {{0xE0, 0xA0, 0x80}, true},
        {{0xE0, 0x9F, 0xBF}, false},
        {{0xED, 0x9F, 0xBF}, true},
        {{0xED, 0xA0, 0x80}, false},
        {{0xF0, 0x90, 0x80, 0x80}, true},
        {{0xF0, 0x8F, 0xBF, 0xBF}, false},
        {{0xF4, 0x8F, 0xBF, 0xBF}, true},
        {{0xF4, 0x90, 0x80, 0x80}, false},
        {{0xF5, 0x80, 0x80, 0x80}, false},
        {{0xF0, 0x90, 0x80, 0xC0}, false},
        {{0xF8, 0x88, 0x80, 0x80, 0x80}, false},
        {{0xFC, 0x84, 0x80, 0x80, 0x80, 0x80}, false},
    };
    for (const Row& row : rows) {
        std::vector<Utf8Byte> b(row.bytes.begin(), row.bytes.end());
        SCOPED_TRACE(testing::PrintToString(row.bytes));
        EXPECT_EQ(isLegalUtf8(b.data(), static_cast<int>(b.size())), row.legal);
        // This form gets an end pointer instead of a length and works out from the lead byte how
        // many bytes it needs.
        EXPECT_EQ(isLegalUtf8Sequence(b.data(), b.data() + b.size()), row.legal);
        // One byte short of what the lead announces never fits.
        if (b.size() > 1) {
            EXPECT_FALSE(isLegalUtf8Sequence(b.data(), b.data() + b.size() - 1));
        }
    }
    const Utf8Byte one = 0x41;
    // An empty range holds no character, so both forms answer false.
    EXPECT_FALSE(isLegalUtf8Sequence(&one, &one));
    EXPECT_FALSE(isLegalUtf8(&one, 0));
}

TEST(Utf8Legality, ZeroTerminatedTests) {
    struct Row {
        const char* text;
        bool legalStart;
        bool looksLike;
    };
    // The two tests ask different things. isLegalUtf8Start wants one complete legal character at
    // the front and ignores the rest, so "abc\xFF" passes and "" does not. looksLikeUtf8 goes
    // through the text but is looser about trailing bytes: E2 82 41 passes, while the four-byte F0
    // 9F 98 80 gives false.
    const std::vector<Row> rows = {
        {"a", true, true},
        {"", false, true},
        {"\xC3\xA9", true, true},
        {"\xC3", false, true},
        {"\xE2\x82", false, true},
        {"\xE2\x82\x41", false, true},
        {"a\xF0\x9F\x98\x80", true, false},
        {"\xF0\x9F\x98\x80", true, false},
        {"\x80", false, false},
        {"abc\xFF", true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(std::string(row.text)));
        EXPECT_EQ(isLegalUtf8Start(row.text), row.legalStart);
        EXPECT_EQ(looksLikeUtf8(row.text), row.looksLike);
    }
    // A lead byte right before the terminator must not walk past it.
    std::unique_ptr<char[]> exact(new char[2]{'\xE2', 0});
    // E2 announces three bytes but the array has two, so a jump by the announced length would
    // leave the allocation.
    EXPECT_TRUE(looksLikeUtf8(exact.get()));
}

// Gives each wrapper test its own folder and log file. The log path is a global, so TearDown
// clears it before the folder is removed.
class ConversionWrappers : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/convtest-XXXXXX";
        // mkdtemp writes the chosen name over the X characters, which is why pattern is a writable
        // array.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        path = folder / "log.txt";
        logFilePath = path.wstring();
        loggingEnabled = true;
    }
    void TearDown() override {
        logFilePath.clear();
        std::filesystem::remove_all(folder);
    }
    // Returns what was logged since the last call and deletes the file, so each row sees its own
    // lines alone. If nothing was logged there is no file, and the result is an empty string.
    std::string takeLog() {
        std::string text;
        {
            std::ifstream in(path, std::ios::binary);
            std::stringstream s;
            s << in.rdbuf();
            text = s.str();
        }
        std::filesystem::remove(path);
        return text;
    }
    // Reads up to the first zero unit, so the pointer must not be null and text with an inner zero
    // has to be checked by index.
    static Units units(const Utf16Unit* p) {
        Units u;
        for (; *p; ++p)
            u.push_back(*p);
        return u;
    }
    std::filesystem::path folder, path;
};

TEST_F(ConversionWrappers, Utf8ToUtf16) {
    const std::string exhausted = "Error converting UTF8 to UTF16: sourceExhausted\n";
    const std::string illegal = "Error converting UTF8 to UTF16: sourceIllegal\n";
    struct Row {
        std::string bytes;
        Units units;
        std::string log;
    };
    // A failure gives empty text, not the part converted so far: "ab\xC3" yields no units although
    // "ab" is fine, and one line goes to the log.
    const std::vector<Row> rows = {
        {"", {}, ""},
        {"\xC3\xA9", {0xE9}, ""},
        {"\xF0\x9D\x84\x9E", {0xD834, 0xDD1E}, ""},
        {"ab\xC3", {}, exhausted},
        {"\xC0\x80", {}, illegal},
        {"\xED\xA0\x80", {}, illegal},
        {"\xF4\x90\x80\x80", {}, illegal},
        {"\xF8\x88\x80\x80\x80", {}, illegal},
        {"\x80", {}, illegal},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.bytes));
        // The wrapper returns an array that the caller owns and must release with delete[].
        std::unique_ptr<Utf16Unit[]> out(utf8ToUtf16(row.bytes));
        EXPECT_EQ(units(out.get()), row.units);
        EXPECT_EQ(takeLog(), row.log);
    }
    // A zero byte inside the string is converted like any other character.
    std::unique_ptr<Utf16Unit[]> inner(utf8ToUtf16(std::string("a\0b", 3)));
    EXPECT_EQ(inner[0], u'a');
    EXPECT_EQ(inner[1], 0);
    EXPECT_EQ(inner[2], u'b');
    EXPECT_EQ(inner[3], 0);
}

TEST_F(ConversionWrappers, Utf32AndUtf16) {
    struct Row {
        std::wstring wide;
        Units units;
    };
    const std::vector<Row> rows = {
        {L"", {}},
        {L"A\u00E9", {0x41, 0xE9}},
        {std::wstring(1, wchar_t(0x1D11E)), {0xD834, 0xDD1E}},
        {std::wstring(1, wchar_t(0xD800)), {0xFFFD}},
        {std::wstring(1, wchar_t(0x110000)), {0xFFFD}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.units));
        std::unique_ptr<Utf16Unit[]> out(utf32ToUtf16(row.wide));
        EXPECT_EQ(units(out.get()), row.units);
        EXPECT_EQ(utf16Length(out.get()), row.units.size());
        // Rows that came out as U+FFFD have lost their original value and cannot be converted
        // back.
        if (row.units.empty() || row.units[0] != 0xFFFD) {
            EXPECT_EQ(utf16ToUtf32(out.get()), row.wide);
        }
    }
    EXPECT_EQ(takeLog(), "");

    // An unpaired high surrogate with another unit after it passes through, but as the last unit,
    // below, it empties the whole result and is logged.
    const Utf16Unit unpaired[] = {0xD800, 0x41, 0};
    EXPECT_EQ(utf16ToUtf32(unpaired), (std::wstring{wchar_t(0xD800), L'A'}));
    EXPECT_EQ(takeLog(), "");

    const Utf16Unit cut[] = {0xD834, 0};
    EXPECT_EQ(utf16ToUtf32(cut), L"");
    EXPECT_EQ(takeLog(), "Error converting UTF16 to UTF32: sourceExhausted\n");

    // A null pointer counts as empty text in both functions.
    EXPECT_EQ(utf16ToUtf32(nullptr), L"");
    EXPECT_EQ(utf16Length(nullptr), 0u);
}

} // namespace

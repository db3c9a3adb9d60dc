/*
 * Tests that utf8Decode and utf8Encode undo each other, even for bytes that are not legal UTF-8.
 * The decoder keeps such a byte as the lone surrogate 0xDC00 plus its value, and the encoder turns
 * that back into the byte.
 */
#include "foundation/utf8_codec.h"

#include <gtest/gtest.h>

#include <random>

TEST(Utf8Codec, DecodesWellFormedText) {
    struct Case {
        std::string bytes;
        std::wstring text;
    } cases[] = {
        {"", L""},
        {"abc", L"abc"},
        {"caf\xC3\xA9", L"caf\u00E9"},
        {"\xE2\x82\xAC", L"\u20AC"},
        {"\xF0\x9F\x98\x80", std::wstring(1, wchar_t(0x1F600))},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8Decode(c.bytes), c.text) << c.bytes;
        EXPECT_EQ(utf8Encode(c.text), c.bytes);
    }
}

TEST(Utf8Codec, KeepsUndecodableBytesAsEscapes) {
    // Bytes are escaped one by one: 0xE9 becomes 0xDCE9, and an illegal sequence of four gives
    // four escapes.
    struct Case {
        std::string bytes;
        std::wstring text;
    } cases[] = {
        {"\xE9", L"\xDCE9"},                               // Latin-1 byte
        {"a\xC3", L"a\xDCC3"},                             // cut short
        {"\xC0\x80", L"\xDCC0\xDC80"},                     // overlong
        {"\xED\xA0\x80", L"\xDCED\xDCA0\xDC80"},           // encoded surrogate
        {"\xF4\x90\x80\x80", L"\xDCF4\xDC90\xDC80\xDC80"}, // above U+10FFFF
    };
    for (const auto& c : cases)
        EXPECT_EQ(utf8Decode(c.bytes), c.text);
}

TEST(Utf8Codec, AnyByteStringSurvivesTheRoundTrip) {
    // The fixed seed makes a failing string come up again on the next run.
    std::mt19937 random(7);
    for (int n = 0; n < 200; ++n) {
        std::string bytes(random() % 40, '\0');
        for (auto& b : bytes)
            b = static_cast<char>(random() % 255 + 1);
        EXPECT_EQ(utf8Encode(utf8Decode(bytes)), bytes);
    }
}

TEST(Utf8Codec, UnencodableValuesBecomeReplacementCharacter) {
    // 0xD800 is a surrogate but no byte escape, so it is replaced too.
    std::wstring text = {wchar_t(0xD800), wchar_t(0x110000)};
    EXPECT_EQ(utf8Encode(text), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

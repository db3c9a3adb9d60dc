/*
 * Checks the text conversions used for tags, web addresses and markup against fixed tables of
 * input and expected output. Most tests walk such a table, print the case's text when a check
 * fails, and then probe null, empty or oversized input separately. Where two conversions undo each
 * other, the result is also fed back and compared with the start. Inputs that hold a zero byte are
 * built as std::string with an explicit length, because a plain literal would end there. The tests
 * share no state and can run in any order.
 */
#include "foundation/encodings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// --- base64 ------------------------------------------------------------------------

TEST(Base64Test, EncodesAndDecodesTheStandardVectors) {
    // The bytes are a std::string and the text a plain pointer: raw data may hold zero bytes, its
    // base64 form cannot.
    struct Case {
        std::string bytes;
        const char* text;
    };
    const Case cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\x00\xFF\xFE\x80", 4), "AP/+gA=="},
        {std::string("\xFB\xEF\xBE", 3), "++++"},
        {std::string("\xFF\xFF\xFF", 3), "////"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(base64Encode(c.bytes.data(), int(c.bytes.size())), c.text) << c.text;
        // base64Decode writes into the text it is given, so each case decodes a copy and the table
        // stays intact.
        std::string text = c.text;
        // Starting at -1 shows that the call sets the count even for the empty text, where 0 is
        // expected.
        int count = -1;
        std::unique_ptr<unsigned char[]> bytes(base64Decode(&text[0], int(text.size()), count));
        // Empty input must also give a non-null array, since null is how a failed decode is told
        // apart from an empty result.
        ASSERT_NE(bytes, nullptr) << c.text;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes.get()), size_t(count)), c.bytes)
            << c.text;
    }
    EXPECT_EQ(base64Encode("abc", 0), "");
    EXPECT_EQ(base64Encode("abc", -4), "");
    EXPECT_EQ(base64Encode(nullptr, 3), "");
}

TEST(Base64Test, DecodingTranslatesTheTextInPlace) {
    // By hand: T=19, W=22, E=4, so the first byte is 19*4 + 22/16 = 77, 'M', and the second is (22
    // mod 16)*16 + 4/4 = 97, 'a'.
    char text[] = "TWE=";
    int count = 0;
    std::unique_ptr<unsigned char[]> bytes(base64Decode(text, 4, count));
    ASSERT_EQ(count, 2);
    EXPECT_EQ(bytes[0], 'M');
    EXPECT_EQ(bytes[1], 'a');
    const char values[] = {19, 22, 4, 0}; // T W E and the padding
    EXPECT_EQ(std::memcmp(text, values, 4), 0);
}

TEST(Base64Test, MalformedInputFailsAndLeavesTheTextAlone) {
    const char* cases[] = {
        "Zg=",      // length not a multiple of 4
        "Zm9vY",    //
        "====",     // only padding
        "Z===",     // three padding characters
        "Zm9v====", //
        "Zm=v",     // padding inside
        "Zm9*",     // outside the alphabet
        "Zm 9",     //
        "Zm9v\n",   // line break
    };
    for (const char* c : cases) {
        std::string text = c;
        // A count of 99 cannot pass for the expected 0, so a failing decode has to reset it.
        int count = 99;
        unsigned char* bytes = base64Decode(&text[0], int(text.size()), count);
        EXPECT_EQ(bytes, nullptr) << c;
        EXPECT_EQ(count, 0) << c;
        // The whole text must be checked before any of it is translated; "Zm9*" goes wrong only at
        // its last character.
        EXPECT_EQ(text, c) << c;
        // Null on the expected path, where delete[] does nothing; it frees the array should a
        // decode succeed unexpectedly.
        delete[] bytes;
    }
    std::string zeroInside("Zm\0v", 4);
    int count = 99;
    EXPECT_EQ(base64Decode(&zeroInside[0], 4, count), nullptr);
    EXPECT_EQ(base64Decode(nullptr, 8, count), nullptr);
    EXPECT_EQ(count, 0);
    char text[] = "Zm9v";
    EXPECT_EQ(base64Decode(text, -4, count), nullptr);
}

TEST(Base64Test, EveryByteValueRoundTrips) {
    // The factor 7 is odd, so each run of 256 elements holds every byte value once, and i / 256
    // shifts the next run: element 0 is 0, element 256 is 1.
    std::vector<unsigned char> all(256 * 3 + 1);
    for (size_t i = 0; i < all.size(); ++i)
        all[i] = (unsigned char)(i * 7 + i / 256);
    // The lengths leave remainders 0, 1 and 2 modulo 3, which covers no padding, two padding
    // characters and one.
    for (size_t length : {1, 2, 3, 4, 5, 255, 256, 769}) {
        std::string text = base64Encode(all.data(), int(length));
        EXPECT_EQ(text.size() % 4, 0u);
        int count = 0;
        std::unique_ptr<unsigned char[]> back(base64Decode(&text[0], int(text.size()), count));
        // Must stop the test on a mismatch, because the memcmp below reads this many bytes.
        ASSERT_EQ(size_t(count), length);
        EXPECT_EQ(std::memcmp(back.get(), all.data(), length), 0) << length;
    }
}

// --- URLs --------------------------------------------------------------------------

TEST(UrlEncodingTest, EncodeAndEscape) {
    // The two forms differ only for the blank: '+' when encoded, "%20" when escaped. Hex digits
    // come out in lower case.
    struct Case {
        std::string text;
        const char* encoded;
        const char* escaped;
    };
    const Case cases[] = {
        {"a b&c", "a+b%26c", "a%20b%26c"},
        {"\xE9", "%e9", "%e9"},
        {"-_.!~*'()", "-_.!~*'()", "-_.!~*'()"},
        {"AZaz09", "AZaz09", "AZaz09"},
        {"/?=#%+", "%2f%3f%3d%23%25%2b", "%2f%3f%3d%23%25%2b"},
        {std::string("a\0b", 3), "a%00b", "a%00b"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(urlEncode(c.text), c.encoded) << c.encoded;
        EXPECT_EQ(urlEscape(c.text), c.escaped) << c.escaped;
    }
    // The wide form goes through UTF-8, so é becomes two escapes, where the narrow form turns the
    // single byte E9 into "%e9".
    EXPECT_EQ(urlEncodeWide(L"caf\u00E9 au lait"), L"caf%c3%a9+au+lait");
    EXPECT_EQ(urlEncodeWide(nullptr), L"");
    // 26 + 26 letters, 10 digits and the 9 marks -_.!~*'() make 71.
    EXPECT_EQ(std::string(uriUnreservedChars).size(), 71u);
}

TEST(UrlEncodingTest, Decode) {
    struct Case {
        const char* text;
        std::string decoded;
    };
    // A '%' with fewer than two characters after it stays. Otherwise two characters are always
    // consumed and read leniently: "zz" gives 0, "4z" gives 4, " 9" gives 9 and "-1" gives FF. In
    // "%%41" the pair is "%4", worth 0, and the 1 is left over.
    const Case cases[] = {
        {"a+b", "a b"},
        {"%41%62", "Ab"},
        {"%e9%C3", "\xE9\xC3"},
        {"100%", "100%"},
        {"x%4", "x%4"},
        {"%zz", std::string(1, '\0')},
        {"%4z!", "\x04!"},
        {"% 9", "\x09"},
        {"%-1", "\xFF"},
        {"%%41", std::string("\0"
                             "1",
                             2)},
        {"plain", "plain"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(urlDecode(c.text), c.decoded) << c.text;
    EXPECT_EQ(urlDecode(urlEncode("r\xE9sum\xE9 & co")), "r\xE9sum\xE9 & co");
}

// --- Recoding ----------------------------------------------------------------------

TEST(TextRecodingTest, CodePagesToUtf8) {
    struct Case {
        const char* text;
        const char* latin1;
        const char* cp1252;
    };
    // The code pages part ways between 80 and 9F: byte 80 is U+0080 in Latin-1 but the euro sign
    // in cp1252. Byte 81 has no cp1252 character and keeps its Latin-1 value.
    const Case cases[] = {
        {"\xE9", "\xC3\xA9", "\xC3\xA9"},       {"\x80", "\xC2\x80", "\xE2\x82\xAC"},
        {"\x81", "\xC2\x81", "\xC2\x81"},       {"\x9F", "\xC2\x9F", "\xC5\xB8"},
        {"\x99", "\xC2\x99", "\xE2\x84\xA2"},   {"\xFF", "\xC3\xBF", "\xC3\xBF"},
        {"ab\xA0", "ab\xC2\xA0", "ab\xC2\xA0"}, {"", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(latin1ToUtf8(c.text), c.latin1) << c.latin1;
        EXPECT_EQ(cp1252ToUtf8(c.text), c.cp1252) << c.cp1252;
    }
    EXPECT_EQ(latin1ToUtf8(nullptr), "");
    EXPECT_EQ(cp1252ToUtf8(nullptr), "");
}

// --- Markup ------------------------------------------------------------------------

TEST(MarkupEscapingTest, DecodeEntities) {
    struct Case {
        const char* text;
        std::string decoded;
    };
    // Decoding is a single pass, so "&amp;lt;" stops at "&lt;". Numbers work without the semicolon
    // and keep only their low byte: 256 becomes 0 and yields nothing, while 10^26 is a multiple of
    // 256, so one less leaves 255. Unknown names stay as written.
    const Case cases[] = {
        {"&amp;lt;", "&lt;"},
        {"&#65;&#66", "AB"},
        {"&#x41; &foo; &Amp;", "&#x41; &foo; &Amp;"},
        {"AT&T", "AT&T"},
        {"caf&eacute;", "caf\xE9"},
        {"&#256;", ""},
        {"&#321x", "Ax"}, // low byte of 321
        {"&quot;&lt;&gt;", "\"<>"},
        {"&nbsp;&yuml;&AElig;", "\xA0\xFF\xC6"},
        {"&apos;&euro;", "&apos;&euro;"},
        {"& amp;", "& amp;"},
        {"&&amp;", "&&"},
        {"a & b &amp; c", "a & b & c"},
        {"&#;", "&#;"},
        {"&", "&"},
        {"&#", "&#"},
        {"&#99999999999999999999999999;", "\xFF"}, // 10^26 - 1 modulo 256
        {"trailing &amp", "trailing &amp"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decodeEntities(c.text), c.decoded) << c.text;
}

TEST(MarkupEscapingTest, DecodeEntity) {
    struct Case {
        const char* name;
        std::string replacement;
    };
    // Names are case-sensitive, and a number must be digits to its end: "#6a" gives nothing,
    // although decodeEntities accepts "&#321x". "#300" is 300 - 256 = 44, a comma.
    const Case cases[] = {
        {"amp", "&"},     {"quot", "\""},    {"eacute", "\xE9"}, {"Eacute", "\xC9"}, {"#65", "A"},
        {"#0", ""},       {"#", ""},         {"#6a", ""},        {"EACUTE", ""},     {"", ""},
        {"nbsp", "\xA0"}, {"thorn", "\xFE"}, {"#300", ","},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decodeEntity(c.name), c.replacement) << c.name;
    EXPECT_EQ(charString(0x141), "A");
    EXPECT_EQ(charString(256), "");
}

TEST(MarkupEscapingTest, EscapesForXmlAndJson) {
    EXPECT_EQ(xmlEscape("a<b>&\"c'"), "a&lt;b&gt;&amp;&quot;c'");
    EXPECT_EQ(xmlEscape(std::string("a\0<", 3)), std::string("a\0&lt;", 6));
    EXPECT_EQ(xmlEscapeText("x\"y"), "x&quot;y");
    EXPECT_EQ(xmlEscapeText(nullptr), "");
    EXPECT_EQ(xmlEscapeWide(L"\u00E9<&>'"), L"\u00E9&lt;&amp;&gt;'");

    struct Case {
        const char* text;
        const char* escaped;
    };
    // Attribute normalisation would make blanks of these three.
    const Case spaces[] = {
        {"a\tb", "a&#9;b"},
        {"a\nb", "a&#10;b"},
        {"a\rb", "a&#13;b"},
        {"\r\n\t <\t>", "&#13;&#10;&#9; &lt;&#9;&gt;"},
    };
    for (const Case& c : spaces) {
        EXPECT_EQ(xmlEscape(c.text), c.escaped) << c.text;
        EXPECT_EQ(xmlEscapeText(c.text), c.escaped) << c.text;
        // Widening char by char is enough here because these texts are pure ASCII.
        const std::string text = c.text, escaped = c.escaped;
        EXPECT_EQ(xmlEscapeWide(std::wstring(text.begin(), text.end())),
                  std::wstring(escaped.begin(), escaped.end()))
            << c.text;
    }

    const Case cases[] = {
        {"say \"hi\"", "say \\\"hi\\\""},
        {"a\\b", "a\\\\b"},
        {"\b\t\n\f", "\\b\\t\\n\\f"},
        {"\r/\x01\xE9", "\r/\x01\xE9"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(jsonEscape(c.text), c.escaped) << c.escaped;
    EXPECT_EQ(jsonEscape(nullptr), "");
}

TEST(MarkupEscapingTest, WriteEntityText) {
    char* buffer = nullptr;
    size_t size = 0;
    FILE* stream = open_memstream(&buffer, &size);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(writeEntityText(stream, L"caf\u00E9 \u0080\u007F\u0081\U0001F600"), 0);
    // The stream has to be closed before buffer and size are read; open_memstream updates them
    // only on a flush or close.
    fclose(stream);
    // Characters up to U+0080 are written as one byte, those above as decimal references: U+0081
    // becomes 129, U+1F600 becomes 128512.
    EXPECT_EQ(std::string(buffer, size), "caf&#233; \x80\x7F&#129;&#128512;");
    free(buffer);
}

// --- Scramblers --------------------------------------------------------------------

TEST(ScramblersTest, ApplyingTwiceGivesTheTextBack) {
    EXPECT_EQ(rot13("Hello, World! az AZ mn MN"), "Uryyb, Jbeyq! nm NM za ZA");
    const std::string texts[] = {"", "Hello, World!", "0123456789 the quick brown fox jumps",
                                 std::string(100, 'x'), "\xE9\xFF\x80"};
    for (const std::string& t : texts) {
        EXPECT_EQ(rot13(rot13(t)), t);
        std::string s = scramble(t);
        // A scrambled text can be cut short, and only an uncut one can be turned back.
        if (s.size() == t.size()) {
            EXPECT_EQ(scramble(s), t);
        }
        EXPECT_LE(s.size(), t.size());
    }
    // A zero byte ends the input, so "cd" is dropped and "ab" becomes "no".
    EXPECT_EQ(rot13(std::string("ab\0cd", 5)), "no");

    // The key repeats every 23 characters.
    std::string zeros(46, '\x01');
    std::string s = scramble(zeros);
    ASSERT_EQ(s.size(), 46u);
    EXPECT_EQ(s.substr(0, 23), s.substr(23));
    // Comparing the text with itself shifted by one rules out a key that is one repeated
    // character.
    EXPECT_NE(s.substr(0, 22), s.substr(1, 22));

    // The result ends where an input character equals its key character.
    std::string key = scramble(std::string(23, '\x01'));
    // Scrambling is an XOR with the key, so undoing the XOR with 1 leaves the key itself.
    for (char& c : key)
        c = char(c ^ 1);
    std::string stop = "ab";
    stop[1] = key[1];
    // The second character equals its key character, their XOR is 0, and only the first remains.
    EXPECT_EQ(scramble(stop).size(), 1u);

    std::wstring wide = L"caf\u00E9 \U0001F600 \u4E2D";
    EXPECT_EQ(scrambleWide(scrambleWide(wide)), wide);
    std::wstring ws = scrambleWide(L"\x01\x01");
    // The wide form uses the same key; the cast keeps a negative char from being sign-extended.
    EXPECT_EQ(ws[0], wchar_t((unsigned char)key[0] ^ 1));
}

TEST(EncodingsTest, TagPayloadNames) {
    EXPECT_STREQ(tonvaleDataName, "Tonvale Data");
    EXPECT_STREQ(tonvaleFingerprintName, "Tonvale Fingerprint");
}

} // namespace

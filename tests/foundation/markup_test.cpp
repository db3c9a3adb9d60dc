/*
 * Checks string helpers that pick tags, texts and attributes out of markup, and loaders that fetch
 * bytes from a file or through an installed fetcher. Most markup calls take a position and move
 * it, so the tables pair each expected text with the position left behind, where a caller would go
 * on. The loader tests work in a temporary folder and take ownership of the buffers they receive.
 */
#include "foundation/markup_helpers.h"
#include "foundation/url_loader.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/platform_layer.h"

namespace fs = std::filesystem;

namespace {

TEST(MarkupHelpers, TagContent) {
    struct Case {
        std::string text;
        const char* tag;
        int start;
        std::string expected;
        int position;
    };
    // The position moves to just behind the closing tag: in the first row the content starts at
    // 10, the closing tag at 19, and 27 follows it. It counts in the raw text, although the entity
    // is already decoded in the result. Empty content is reported like a missing tag, with -1, and
    // a tag with attributes does not match. Starting at 1 skips the first n element, whose bracket
    // is at 0.
    const std::vector<Case> cases = {
        {"<r><title>A &amp; B</title></r>", "title", 0, "A & B", 27},
        {"<r><title>A &amp; B</title></r>", "title", 27, "", -1},
        {"<title>open", "title", 0, "", -1},
        {"<title></title>", "title", 0, "", -1},
        {"<title id=\"1\">x</title>", "title", 0, "", -1},
        {"<n>1</n><n>2</n>", "n", 1, "2", 16},
        {"<n>1</n>", "n", -1, "", -1},
        {"<n>1</n>", "n", 99, "", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + " from " + std::to_string(c.start));
        int position = c.start;
        EXPECT_EQ(tagContent(&position, c.text, c.tag), c.expected);
        EXPECT_EQ(position, c.position);
    }
    // A null position means a search from the beginning with nothing reported back.
    EXPECT_EQ(tagContent(nullptr, "<a>x</a>", "a"), "x");
    EXPECT_EQ(tagContent(nullptr, "<a>x</a>", nullptr), "");
    int position = 0;
    EXPECT_EQ(tagContentInt(&position, "<title></title>", "title"), 0);
    EXPECT_EQ(position, -1);
    EXPECT_EQ(tagContentInt(nullptr, "<count>42</count>", "count"), 42);
    // The value does not fit in 32 bits, so a reader that went through int would fail here.
    EXPECT_EQ(tagContentLong(nullptr, "<size>-9000000000</size>", "size"), -9000000000L);
}

TEST(MarkupHelpers, NextElementContent) {
    struct Case {
        std::string text;
        unsigned int start;
        std::string expected;
        unsigned int position;
    };
    // Any element counts here, whatever its name, and the position ends behind it: 3 + 11 + 4 = 18
    // in the first row. A bracket inside a quoted attribute does not end the tag. An unclosed
    // element moves the position to the end of the text, 11, while a start at or past the end
    // leaves it alone.
    const std::vector<Case> cases = {
        {"<a><b>text</b></a>tail", 0, "<b>text</b>", 18},
        {"<a/>rest", 0, "", 4},
        {"<a x=\">\">y</a>", 0, "y", 14},
        {"<a><c/></a>", 0, "<c/>", 11},
        {"x<a>1</a><b>2</b>", 9, "2", 17},
        {"<a>unclosed", 0, "", 11},
        {"<a>1</a>", 8, "", 8},
        {"<a>1</a>", static_cast<unsigned int>(-1), "", static_cast<unsigned int>(-1)},
        {"", 0, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        unsigned int position = c.start;
        EXPECT_EQ(nextElementContent(position, c.text), c.expected);
        EXPECT_EQ(position, c.position);
    }
}

TEST(MarkupHelpers, NextTagAndText) {
    struct Case {
        std::string text;
        int start;
        std::string expected;
        int position;
    };
    // On success the position is that of the opening bracket, not of the character after the tag,
    // so a caller must step on before searching again. Attributes stay part of the result.
    const std::vector<Case> tags = {
        {"<b>", 0, "", -1},
        {"text <item id=\"1\">", 0, "item id=\"1\"", 5},
        {"<a>x</item>", 1, "/item", 4},
        {"<open", 0, "", -1},
        {"no tags", 0, "", -1},
        {"<ab>", -1, "", -1},
    };
    for (const Case& c : tags) {
        SCOPED_TRACE(c.text);
        int position = c.start;
        EXPECT_EQ(nextTag(position, c.text), c.expected);
        EXPECT_EQ(position, c.position);
    }
    // The position ends on the bracket that closes off the text, here 8. An empty text between two
    // tags is still a find, with position 3, whereas text without a following bracket gives -1.
    const std::vector<Case> texts = {
        {"<a>hello</a>", 0, "hello", 8}, {"<a></a>", 0, "", 3},
        {"<a>no end", 0, "", -1},        {"plain", 0, "", -1},
        {"<a>x</a>", -1, "", -1},
    };
    for (const Case& c : texts) {
        SCOPED_TRACE(c.text);
        int position = c.start;
        EXPECT_EQ(nextText(position, c.text), c.expected);
        EXPECT_EQ(position, c.position);
    }
}

TEST(MarkupHelpers, NextTagPartsAndAttributes) {
    struct Case {
        std::string text;
        bool found;
        std::string name;
        std::string attributes;
        int position;
    };
    // The attribute part keeps the end of the tag, but is empty when no blank follows the name.
    // The position stays on the opening bracket, and a blank directly after it becomes part of the
    // name.
    const std::vector<Case> cases = {
        {"<item id=\"1\">", true, "item", "id=\"1\">", 0},
        {"x <b>", true, "b", "", 2},
        {"<a t=\"x>y\" u=\"2\"/>z", true, "a", "t=\"x>y\" u=\"2\"/>", 0},
        {"< sp>", true, " sp", "", 0},
        {"<>", false, "", "", -1},
        {"none", false, "", "", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        int position = 0;
        std::string name, attributes;
        EXPECT_EQ(nextTagParts(position, c.text, name, attributes), c.found);
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(attributes, c.attributes);
        EXPECT_EQ(position, c.position);
    }

    // The name must stand at the start or after white space, so xid does not answer for id. An
    // unquoted value runs on past blanks to the end of the tag and loses the quotes inside it. An
    // empty value and a missing attribute look the same.
    const std::vector<std::vector<std::string>> values = {
        // attribute text, name, value
        {"id=\"1\">", "id", "1"},
        {"xid=\"2\" id=\"3\">", "id", "3"},
        {"a=\"1\"\tid=\"4\"", "id", "4"},
        {"id=5 x=\"6\">", "id", "5 x=6"},
        {"name=\"a/>b\"/>", "name", "a/>b"},
        {"name=plain/>", "name", "plain"},
        {"id=\"\">", "id", ""},
        {"other=\"1\">", "id", ""},
    };
    for (const auto& v : values) {
        SCOPED_TRACE(v[0]);
        EXPECT_EQ(attributeValue(v[0], v[1].c_str()), v[2]);
    }
}

TEST(MarkupHelpers, SearchesAndPieces) {
    EXPECT_EQ(findNoCaseIndex("Hello World", "WORLD"), 6);
    EXPECT_EQ(findNoCaseIndex("Hello World", "planet"), -1);
    EXPECT_EQ(findNoCaseIndex("Hello", ""), 0);
    EXPECT_EQ(firstSpaceIndex("ab c"), 2);
    EXPECT_EQ(firstSpaceIndex("\tx"), 0);
    EXPECT_EQ(firstSpaceIndex("abc"), -1);

    TextPieces pieces;
    std::string out = "x";
    pieces.appendTo(out);
    EXPECT_EQ(out, "x");
    pieces.pieces = {"ab", "", "cd"};
    // The total must match the sum of the piece lengths, here 2 + 0 + 2; the caller sets it by
    // hand. Appending keeps what the string already held.
    pieces.totalLength = 4;
    pieces.appendTo(out);
    EXPECT_EQ(out, "xabcd");
    pieces.pieces = {"ab", std::string("c\0d", 3), "ef"};
    pieces.totalLength = 7;
    out.clear();
    pieces.appendTo(out);
    EXPECT_EQ(out, "abc") << "a zero byte cuts the joined text";
}

class UrlLoader : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tmp = getenv("TMPDIR");
        std::string pattern =
            std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/markup_test.XXXXXX";
        // mkdtemp writes the final name into the string's own buffer, so pattern holds the real
        // folder afterwards.
        ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
        folder = pattern;
    }
    void TearDown() override {
        // The installed fetcher may refer to locals of the finished test, so it is removed before
        // another test can call it.
        setUrlFetcher(nullptr);
        fs::remove_all(folder);
    }
    std::wstring write(const std::string& name, const std::string& bytes) {
        std::string path = folder + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return toWideString(path);
    }
    std::string folder;
};

TEST_F(UrlLoader, LoadsFiles) {
    // The odd starting values show that a failed load resets both outputs rather than leaving them
    // as they were.
    char* buffer = reinterpret_cast<char*>(1);
    int length = 7;
    EXPECT_FALSE(loadFileOrURL(toWideString(folder + "/missing"), buffer, length));
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(length, 0);

    // An empty file counts as loaded, with length 0, and its buffer still belongs to the caller.
    ASSERT_TRUE(loadFileOrURL(write("empty", ""), buffer, length));
    EXPECT_EQ(length, 0);
    delete[] buffer;

    // The explicit length keeps the zero byte and what follows it; a plain literal would be cut to
    // "with".
    const std::string bytes("with\0zero", 9);
    ASSERT_TRUE(loadFileOrURL(write("data", bytes), buffer, length));
    EXPECT_EQ(std::string(buffer, length), bytes);
    delete[] buffer;

    std::string text = "old";
    EXPECT_TRUE(loadFileOrURLText(write("data", bytes), text));
    EXPECT_EQ(text, bytes);
}

TEST_F(UrlLoader, FileContainsText) {
    const std::wstring file = write("text", "hello wor");
    struct Case {
        const char* text;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"world", false}, // the content ends inside the text
        {"lo w", true},   {"hello wor", true}, {"hello world", false},
        {"o", true},      {"", true},          {"x", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(fileContainsText(file, c.text), c.expected);
    }
    // The match starts at the second character, inside a failed attempt at the first. A scan that
    // went on behind the mismatch without stepping back would miss it.
    EXPECT_TRUE(fileContainsText(write("repeat", "aaab"), "aab"));
    // An empty text is found in a file with content, but not in an empty one.
    EXPECT_FALSE(fileContainsText(write("empty", ""), ""));
    EXPECT_FALSE(fileContainsText(toWideString(folder + "/missing"), "a"));
}

TEST_F(UrlLoader, AddressesGoThroughTheInstalledFetcher) {
    char* buffer = nullptr;
    int length = 0;
    EXPECT_FALSE(loadFileOrURL(L"http://127.0.0.1/x", buffer, length)) << "no fetcher";
    EXPECT_EQ(buffer, nullptr);

    std::wstring asked;
    int flags = -1;
    // The fetcher allocates with new[], because the buffer is handed on and released with delete[]
    // by whoever asked for it.
    setUrlFetcher([&](const std::wstring& address, char*& out, int& size, int f) {
        asked = address;
        flags = f;
        if (address.find(L"empty") != std::wstring::npos) {
            out = new char[1];
            size = 0;
            return true; // an empty body is no answer
        }
        out = new char[4]{'b', 'o', 'd', 'y'};
        size = 4;
        return true;
    });
    ASSERT_TRUE(loadFileOrURL(L"http://127.0.0.1:8080/page", buffer, length));
    EXPECT_EQ(std::string(buffer, length), "body");
    EXPECT_EQ(asked, L"http://127.0.0.1:8080/page");
    EXPECT_EQ(flags, 0);
    delete[] buffer;

    EXPECT_FALSE(loadFileOrURL(L"http://127.0.0.1/empty", buffer, length));
    EXPECT_EQ(buffer, nullptr);
    EXPECT_TRUE(fileContainsText(L"http://127.0.0.1/x", "od"));
    asked.clear();
    // The scheme is compared with case, so this address never reaches the fetcher and asked stays
    // empty.
    EXPECT_FALSE(loadFileOrURL(L"HTTP://127.0.0.1/x", buffer, length)) << "read as a file name";
    EXPECT_EQ(asked, L"");
}

} // namespace

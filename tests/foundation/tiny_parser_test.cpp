/*
 * Checks a parser that turns XML into a tree of nodes, keeping only the elements, values and text
 * that a schema of linked contexts asks for. Most tests build a ListSchema, parse a string or a
 * temporary file and flatten the tree with dump, so a whole result is compared as one string.
 * Parsing returns a raw pointer that the caller owns, or null with a message in the error string;
 * the tests wrap it in a unique_ptr at once. The rest covers error lines, input read in pieces,
 * external and nested entities, and very deep trees.
 */
#include "foundation/tiny_parser.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// A canonical text of a tree: name{key=value,...}[children].
std::string dump(const TinyNode* node) {
    // Values appear in the order of the map, not of the document, so kept text, stored under a key
    // of one space, comes before title. The function calls itself once per level and suits shallow
    // trees only; the deep nesting test walks its tree with a loop instead.
    std::string text = node->name + "{";
    bool first = true;
    for (const auto& value : node->values) {
        if (!first) text += ",";
        first = false;
        text += value.first + "=" + value.second;
    }
    text += "}";
    if (!node->children.empty()) {
        text += "[";
        for (const auto& child : node->children)
            text += dump(child.get());
        text += "]";
    }
    return text;
}

// Root context keeps version; item nodes keep id and title.
struct ListSchema {
    // Contexts refer to each other through plain pointers in children, while owned holds the ones
    // that root must delete. The item is therefore entered in both, and the item pointer is valid
    // only as long as root. The null entry is a known name without a context, which must behave
    // like an unknown wrapper.
    ListSchema(bool rootKeepsText = false, bool itemKeepsText = false) {
        root.valueNames = {"version"};
        root.keepText = rootKeepsText;
        item = new TinyContext;
        item->valueNames = {"id", "title"};
        item->keepText = itemKeepsText;
        root.owned.emplace_back(item);
        root.children["item"] = item;
        root.children["ignored"] = nullptr;
    }
    TinyContext root;
    TinyContext* item;
};

std::string parsed(TinyContext& schema, const std::string& document) {
    // Starts with leftover text to prove that a successful parse clears the message.
    std::string error = "stale";
    std::unique_ptr<TinyNode> tree(TinyParser::parseBuffer(&schema, document, error));
    // A failure becomes ordinary text, so trees and errors can both be checked with one string
    // comparison.
    if (!tree) return "error: " + error;
    EXPECT_EQ(error, "");
    return dump(tree.get());
}

TEST(TinyParser, SchemaDecidesWhatIsKept) {
    struct Case {
        const char* name;
        // Turning this on stores the text of the root under the one-space key. In the kept text
        // case that is "\n ", "in x", " " and "end", giving "\n in x end"; "lost" belongs to the
        // item and is dropped because its own context does not keep text.
        bool rootKeepsText;
        bool itemKeepsText;
        std::string document;
        std::string expected;
    };
    // A name in valueNames is taken both from attributes and from child elements, so id and title
    // end up side by side. For "a<b>c</b>d" the capture runs through the nested start tag but
    // stops at the first end tag, giving "ac"; the "d" is then plain text of the item. Elements
    // without a context add no node, and their item children attach to the nearest kept ancestor.
    // The document element always becomes the root node, and a matching context then opens a
    // second node below it, hence item{}[item{...}].
    const std::vector<Case> cases = {
        {"items with ids and titles", false, false,
         "<?xml version=\"1.0\"?>\n<list version=\"3\" other=\"x\">\n"
         "  <item id=\"1\" extra=\"no\"><title>One</title></item>\n"
         "  <item id=\"2\"><title>Two</title><note>skip</note></item>\n</list>\n",
         "list{version=3}[item{id=1,title=One}item{id=2,title=Two}]"},
        {"wrapper without a context is transparent", false, false,
         "<list><items><item id=\"1\"/><item id=\"2\"/></items></list>",
         "list{}[item{id=1}item{id=2}]"},
        {"a null context is transparent too", false, false,
         "<list><ignored id=\"5\"><item id=\"1\"/></ignored></list>", "list{}[item{id=1}]"},
        {"two titles are joined", false, false,
         "<list><item><title>Pa</title><title>rt</title></item></list>",
         "list{}[item{title=Part}]"},
        {"capture ends at a nested end tag", false, false,
         "<list><item><title>a<b>c</b>d</title></item></list>", "list{}[item{title=ac}]"},
        {"text after the capture goes to the kept text", false, true,
         "<list><item><title>a<b>c</b>d</title></item></list>", "list{}[item{ =d,title=ac}]"},
        {"a value element's own attributes are dropped", false, false,
         "<list><item id=\"1\"><title id=\"9\" version=\"2\">T</title></item></list>",
         "list{}[item{id=1,title=T}]"},
        {"kept text includes whitespace and context-less children", true, false,
         "<list>\n <x>in x</x> <item id=\"1\">lost</item>end</list>",
         "list{ =\n in x end}[item{id=1}]"},
        {"the document element always gets a node", false, false,
         "<item id=\"1\"><title>T</title></item>", "item{}[item{id=1,title=T}]"},
        {"entities and character references are decoded", false, false,
         "<list version=\"a&amp;b\"><item><title>&lt;&#233;&gt;</title></item></list>",
         "list{version=a&b}[item{title=<\xc3\xa9>}]"},
        {"CDATA is text", false, false,
         "<list><item><title><![CDATA[<raw>]]></title></item></list>", "list{}[item{title=<raw>}]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ListSchema schema(c.rootKeepsText, c.itemKeepsText);
        EXPECT_EQ(parsed(schema.root, c.document), c.expected);
    }
}

TEST(TinyParser, MalformedInputGivesMessageAndLine) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "no element found at line 1"},
        {"<list><item>", "no element found at line 1"},
        {"<list>\n\n</item>", "mismatched tag at line 3"},
        {"<list a=\"1\" a=\"2\"/>", "duplicate attribute at line 1"},
        {"<list/><list/>", "junk after document element at line 1"},
        {"<list>\n&undefined;</list>", "undefined entity at line 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        ListSchema schema;
        EXPECT_EQ(parsed(schema.root, c.first), "error: " + c.second);
    }
    ListSchema schema;
    // Parsing through the context leaves the message in its own error field instead of an
    // argument.
    EXPECT_EQ(schema.root.parse(std::string("<list>")), nullptr);
    EXPECT_EQ(schema.root.error, "no element found at line 1");
    // The length of 7 covers exactly "<list/>", so the trailing text is never seen. Success must
    // also clear the message left by the failed call above.
    std::unique_ptr<TinyNode> tree(schema.root.parse("<list/>junk", 7));
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(schema.root.error, "");
}

TEST(TinyParser, NodeAccessors) {
    ListSchema schema;
    std::string error;
    std::unique_ptr<TinyNode> tree(TinyParser::parseBuffer(
        &schema.root, "<list><item id=\"a\"/><other/><item id=\"b\"/></list>", error));
    ASSERT_NE(tree, nullptr);
    // With two matching children, getChild returns the first.
    EXPECT_EQ(tree->getChild("item")->get("id"), "a");
    EXPECT_EQ(tree->getChild("other"), nullptr);
    // Must run before get is called, since the lookup itself inserts the missing key and changes
    // what dump would print.
    EXPECT_EQ(tree->values.count("never"), 0u);
    EXPECT_EQ(tree->get("never"), "");
    EXPECT_EQ(tree->values.count("never"), 1u) << "reading a value adds its key";

    TinyNode a("x"), b("y"), c("z");
    std::vector<TinyNode*> list = {&a, &b, &c};
    // getChildren appends to the list and returns its new total, 3 + 2 = 5, not the number it
    // found. The list does not own its nodes: the first three live on the stack and the others
    // belong to the tree.
    EXPECT_EQ(tree->getChildren("item", list), 5);
    EXPECT_EQ(list[3]->get("id"), "a");
    EXPECT_EQ(list[4]->get("id"), "b");
}

class TinyParserFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // An empty TMPDIR is treated like an unset one; otherwise the folder would be created
        // directly under the root directory.
        const char* tmp = getenv("TMPDIR");
        std::string pattern =
            std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/tiny_parser_test.XXXXXX";
        // mkdtemp fills in the X characters in place, so it needs the writable storage of the
        // string.
        ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
        folder = pattern;
    }
    void TearDown() override { fs::remove_all(folder); }
    std::string write(const std::string& name, const std::string& bytes) {
        std::string path = folder + "/" + name;
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before its path is returned for parsing.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    std::string folder;
};

TEST_F(TinyParserFiles, ReadsFilesOfAnyLength) {
    const std::string head = "<list version=\"7\"><item id=\"1\"><title>T</title></item>";
    const std::string tail = "</list>";
    // Around the 1024-byte piece size, including exact multiples, which end
    // with a final call of 0 bytes.
    for (size_t size : {head.size() + tail.size() + 1, size_t(1023), size_t(1024), size_t(1025),
                        size_t(2048), size_t(5000)}) {
        SCOPED_TRACE(size);
        // The padding goes before the closing tag, so the piece boundary moves through the end of
        // the document. At 1025 bytes only the final ">" is left for the second piece. The root
        // does not keep text here, so the spaces do not alter the expected tree.
        std::string document = head + std::string(size - head.size() - tail.size(), ' ') + tail;
        ASSERT_EQ(document.size(), size);
        ListSchema schema;
        std::string error;
        std::unique_ptr<TinyNode> tree(
            TinyParser::parseFile(&schema.root, write("doc.xml", document), error));
        ASSERT_NE(tree, nullptr) << error;
        EXPECT_EQ(dump(tree.get()), "list{version=7}[item{id=1,title=T}]");
    }
}

TEST_F(TinyParserFiles, FileErrors) {
    ListSchema schema;
    std::string error;
    const std::string missing = folder + "/missing.xml";
    EXPECT_EQ(TinyParser::parseFile(&schema.root, missing, error), nullptr);
    EXPECT_EQ(error, "File does not exist: " + missing);

    std::string document = "<list>\n";
    while (document.size() < 3000)
        document += "<item id=\"1\"/>\n";
    const size_t lines = 1 + (document.size() - 7) / 15;
    EXPECT_EQ(TinyParser::parseFile(&schema.root, write("open.xml", document), error), nullptr);
    EXPECT_EQ(error, "no element found at line " + std::to_string(lines + 1));
}

TEST_F(TinyParserFiles, NoExternalEntityIsLoaded) {
    const std::string secret = write("secret.txt", "SECRET-MARKER");
    const std::string dtd = write("outside.dtd", "<!ENTITY leak \"DTD-MARKER\">");
    // Each document tries another way to pull in a file: an entity with a full URL, one with a
    // relative name, a parameter entity that loads declarations, and an external document type.
    const std::vector<std::string> documents = {
        "<!DOCTYPE list [<!ENTITY ext SYSTEM \"file://" + secret +
            "\">]><list><item><title>&ext;</title></item></list>",
        "<!DOCTYPE list [<!ENTITY ext SYSTEM \"secret.txt\">]><list><item><title>&ext;</title>"
        "</item></list>",
        "<!DOCTYPE list [<!ENTITY % p SYSTEM \"file://" + dtd +
            "\"> %p;]><list><item><title>&leak;</title></item></list>",
        "<!DOCTYPE list SYSTEM \"file://" + dtd +
            "\"><list><item><title>&leak;</title></item></list>",
    };
    for (const std::string& document : documents) {
        SCOPED_TRACE(document);
        // Text is kept at both levels so that loaded content would show up wherever it landed.
        // Whether the parse fails or merely omits the entity is left open.
        ListSchema schema(true, true);
        std::string result = parsed(schema.root, document);
        EXPECT_EQ(result.find("MARKER"), std::string::npos) << result;
        std::string error;
        // Repeated from a file because doc.xml sits in the same folder as secret.txt, where the
        // relative name could resolve.
        std::unique_ptr<TinyNode> fromFile(
            TinyParser::parseFile(&schema.root, write("doc.xml", document), error));
        if (fromFile) {
            EXPECT_EQ(dump(fromFile.get()).find("MARKER"), std::string::npos);
        }
    }
}

TEST(TinyParser, EntityExpansionIsBounded) {
    // Each entity repeats the previous one ten times, so e12 would expand to 10^12 copies of the
    // 23 characters in e0. The parser has to give up with a message; its wording is not fixed
    // here.
    std::string document = "<!DOCTYPE list [<!ENTITY e0 \"laugh laugh laugh laugh\">";
    for (int i = 1; i <= 12; ++i) {
        document += "<!ENTITY e" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k)
            document += "&e" + std::to_string(i - 1) + ";";
        document += "\">";
    }
    document += "]><list><item><title>&e12;</title></item></list>";
    ListSchema schema;
    std::string error;
    std::unique_ptr<TinyNode> tree(TinyParser::parseBuffer(&schema.root, document, error));
    EXPECT_EQ(tree, nullptr);
    EXPECT_NE(error, "");
}

TEST(TinyParser, DeepNestingAndNullSchema) {
    // A schema that refers to itself builds one node per level.
    TinyContext recursive;
    // The context points at itself without owning itself, so any depth of nested elements matches
    // and a small schema yields an arbitrarily deep tree.
    recursive.children["a"] = &recursive;
    const int levels = 200000;
    std::string document;
    for (int i = 0; i < levels; ++i)
        document += "<a>";
    for (int i = 0; i < levels; ++i)
        document += "</a>";
    std::string error;
    std::unique_ptr<TinyNode> tree(TinyParser::parseBuffer(&recursive, document, error));
    ASSERT_NE(tree, nullptr) << error;
    int depth = 0;
    // A loop and not dump, because one recursive call for each of the 200000 levels could exhaust
    // the stack.
    for (const TinyNode* n = tree.get(); n != nullptr; n = n->getChild("a"))
        ++depth;
    EXPECT_EQ(depth, levels + 1); // the root context also opens a child for the root
    // Freeing the tree is part of the test: a destructor that recursed once per level could run
    // out of stack here.
    tree.reset();

    // Without a schema the root node is still created, but attributes, text and children are
    // dropped.
    std::unique_ptr<TinyNode> bare(TinyParser::parseBuffer(nullptr, "<r a=\"1\">t<c/></r>", error));
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(dump(bare.get()), "r{}");
    // A null buffer of length 0 is reported like an empty document.
    EXPECT_EQ(TinyParser::parseBuffer(nullptr, nullptr, 0, error), nullptr);
    EXPECT_EQ(error, "no element found at line 1");
}

} // namespace

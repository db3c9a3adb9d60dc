/*
 * Checks the catalog search from its text helpers up to whole searches over HTTP. The helpers at
 * the top build base64 payloads, put them into XML and wrap that as scripted answers; serve()
 * starts an exchange with them and points the global catalogHost and catalogPort at it. Searches
 * and look-ups append to one results list, and their return value tells whether that list holds
 * anything, not whether the latest request worked. The list owns its entries, so the fixture frees
 * them after each test.
 */
#include "services/catalog_search.h"

#include <gtest/gtest.h>

#include <climits>

#include "foundation/base64.h"
#include "library/records/engine_listener.h"
#include "scripted_exchange.h"

namespace {

// An analysis payload: prefix bytes, then 35 big-endian values from base.
std::string payload(std::vector<unsigned char> prefix, int base, size_t length) {
    std::vector<unsigned char> bytes = prefix;
    // 35 values of two bytes make 70 bytes, or 76 with a six-byte prefix. From base 10 the values
    // run from 10 at index 0 to 44 at index 34.
    for (int i = 0; i < 35; ++i) {
        bytes.push_back(static_cast<unsigned char>((base + i) >> 8));
        bytes.push_back(static_cast<unsigned char>(base + i));
    }
    // Sets the exact length under test, filling up with zeros: 146 adds 70 bytes after a prefixed
    // payload, and 72 adds two bytes to a plain one.
    bytes.resize(length, 0);
    return base64Encode(bytes.data(), static_cast<int>(bytes.size()));
}

// The text with the separator after every count characters.
std::string wrapped(const std::string& text, size_t count, const std::string& separator) {
    std::string out;
    // The last piece may be shorter than count, and it too is followed by the separator.
    for (size_t at = 0; at < text.size(); at += count)
        out += text.substr(at, count) + separator;
    return out;
}

std::string songXml(const std::string& name, int base) {
    return "<song name=\"" + name + "\" data=\"" + payload({}, base, 70) + "\"/>";
}

// A catalog answer of that key.
std::string answer(const std::string& key, const std::string& body, int status = 200) {
    // Escapes just line feeds, quotes and backslashes, so a body must not hold other control
    // characters, or the scenario would not be valid JSON.
    std::string escaped;
    for (char c : body) {
        if (c == '\n') {
            escaped += "\\n";
            continue;
        }
        if (c == '"' || c == '\\') escaped += '\\';
        escaped += c;
    }
    return "\"" + key + "\": {\"status\": " + std::to_string(status) + ", \"body\": \"" + escaped +
           "\"}";
}

struct CatalogTest : ::testing::Test {
    std::unique_ptr<ScriptedExchange> exchange;
    QMTDataList results;

    void serve(const std::string& answers) {
        // The answers are pairs without outer braces, so several can be joined with commas. Each
        // call starts a new exchange, which also starts the request records afresh.
        exchange.reset(new ScriptedExchange("{\"catalog\": {" + answers + "}}"));
        catalogHost = "127.0.0.1";
        // Every exchange has its own server, so the port has to be set again each time.
        catalogPort = exchange->server->port();
    }
    void TearDown() override { deleteQMTDataList(results); }
};

// Cancels at the first question and keeps the context it was given, so a test can check that the
// caller's pointer arrives unchanged.
struct CancelAfterFirst : Tonvale::EngineListener {
    void* seen = nullptr;
    bool isCancelled(void* context) override {
        seen = context;
        return true;
    }
};

TEST(CatalogWords, QueriesAreJoinedWithAnd) {
    EXPECT_EQ(joinSearchWords("  blue \t monday  "), "blue AND monday");
    EXPECT_EQ(joinSearchWords("one"), "one");
    EXPECT_EQ(joinSearchWords("   "), "");
}

TEST(CatalogPayloads, OnlyKnownLengthsAndVersionsMakeItems) {
    // Three forms are accepted: 70 bytes without a prefix, 76 bytes starting with 1, and 146 bytes
    // starting with 2. A first byte of 3 or a length of 72 gives no item, even though the base64
    // itself is valid.
    struct Case {
        std::string text;
        bool item;
    } cases[] = {
        {payload({}, 10, 70), true},
        {payload({1, 0, 0, 0, 0, 0}, 10, 76), true},
        {payload({2, 9, 9, 9, 9, 9}, 10, 146), true},
        {payload({3, 0, 0, 0, 0, 0}, 10, 76), false},
        {payload({}, 10, 72), false},
        {"not base64!", false},
        {"", false},
        // White space around and inside the text is not part of it.
        {"\n  " + payload({}, 10, 70) + "\n", true},
        {" \t" + payload({1, 0, 0, 0, 0, 0}, 10, 76) + "\r\n", true},
        {wrapped(payload({2, 9, 9, 9, 9, 9}, 10, 146), 76, "\r\n"), true},
        {wrapped(payload({}, 10, 70), 4, " "), true},
        {" \n\t ", false},
        {"not base64 !", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::unique_ptr<Tonvale::VirtualData> item(catalogItemFromPayload(c.text));
        // Ends the test on a mismatch; the checks below run only where an item exists.
        ASSERT_EQ(item != nullptr, c.item);
        if (item) {
            // First value 10 and last value 44 show that the prefix was skipped and the bytes were
            // read high byte first.
            EXPECT_EQ(item->analysis[0], 10);
            EXPECT_EQ(item->analysis[34], 44);
            EXPECT_EQ(item->getDataKind(), 1);
        }
    }
}

TEST(CatalogPopularity, ParsedWithSaturation) {
    // Leading digits count and the rest is ignored, so "12abc" is 12; text without a leading
    // number is 0. Values beyond 32 bits stop at the nearest limit instead of wrapping.
    const std::pair<const char*, int32_t> cases[] = {
        {"40", 40},
        {" 7", 7},
        {"12abc", 12},
        {"", 0},
        {"x", 0},
        {"-5", -5},
        {"99999999999", INT_MAX},
        {"-99999999999", INT_MIN},
        {"2147483647", INT_MAX},
        {"-2147483648", INT_MIN},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseCatalogPopularity(c.first), c.second) << c.first;
}

TEST_F(CatalogTest, ASearchAsksEveryIndexAndOnlyFirstEntriesCarrySamples) {
    // The first artist carries its data in attributes and the second in child elements; both forms
    // must be read.
    serve(answer("artists", "<artists><artist id=\"a1\" name=\"First\" pop=\"40\">" +
                                songXml("s1", 1) + songXml("s2", 2) + songXml("s3", 3) +
                                songXml("s4", 4) + songXml("s5", 5) +
                                "</artist><artist><id>a2</id><name>Second</name>"
                                "<popularity>90</popularity>" +
                                songXml("s", 9) + "</artist></artists>") +
          "," +
          answer("albums", "<albums><album id=\"b1\" name=\"Record\" popularity=\"30\">"
                           "<artist name=\"Maker\"/>" +
                               songXml("s", 6) +
                               "</album><album id=\"b2\" name=\"Plain\"><artist name=\"\"/>"
                               "</album></albums>") +
          "," +
          answer("songs", "<songs><song id=\"c1\" name=\"Tune\" artist=\"Singer\" pop=\"55\" "
                          "data=\"" +
                              payload({}, 7, 70) + "\"/></songs>"));
    std::string query = "  blue   monday ";
    ASSERT_TRUE(searchCatalog(query, results, nullptr, nullptr));
    // The query is passed by reference and comes back in the joined form that was sent.
    EXPECT_EQ(query, "blue AND monday");
    ASSERT_EQ(results.size(), 5u);
    struct Expected {
        int kind;
        const char* name;
        const char* id;
        int popularity;
        size_t items;
    } expected[] = {
        {0, "First", "a1", 40, 4},           {0, "Second", "a2", 90, 0},
        {1, "Record by Maker", "b1", 30, 0}, {1, "Plain", "b2", 0, 0},
        {2, "Tune by Singer", "c1", 55, 1},
    };
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(results[i]->kind, expected[i].kind);
        EXPECT_EQ(results[i]->name, expected[i].name);
        EXPECT_EQ(results[i]->id, expected[i].id);
        EXPECT_EQ(results[i]->popularity, expected[i].popularity);
        EXPECT_EQ(results[i]->items.size(), expected[i].items);
    }
    // The kept items are the first four in document order, so index 3 holds the payload with base
    // 4.
    EXPECT_EQ(results[0]->items[3]->analysis[0], 4);
    EXPECT_EQ(results[4]->items[0]->analysis[0], 7);

    const std::vector<std::string> records = exchange->records();
    // One request goes out per index, in the order artists, albums, songs.
    ASSERT_EQ(records.size(), 3u);
    const std::string catalog = jsonValue(records[0], "catalog");
    EXPECT_EQ(jsonValue(catalog, "path"), "\"/qmt.jsp\"");
    EXPECT_EQ(
        jsonValue(catalog, "params"),
        R"([["cvr", "20"], ["cid", "74920685137402968153720496318275"], )"
        R"(["index", "artists"], ["q", "blue AND monday"], ["withid", ""], ["withpop", ""]])");
    EXPECT_EQ(jsonValue(catalog, "headers"), R"(["Host", "User-Agent"])");
    EXPECT_EQ(jsonValue(catalog, "user_agent"), "\"Arvelo Mixer\"");
    EXPECT_NE(jsonValue(records[2], "catalog").find(R"(["index", "songs"])"), std::string::npos);
    EXPECT_NE(jsonValue(records[2], "catalog").find(R"(["withartist", ""])"), std::string::npos);
}

TEST_F(CatalogTest, TheBestPopularityOnlyGrows) {
    // A first album below the artists' best takes nothing and lowers nothing.
    serve(
        answer("artists", "<r><artist name=\"A\" pop=\"50\">" + songXml("s", 1) + "</artist></r>") +
        "," +
        answer("albums", "<r><album name=\"B\" pop=\"10\">" + songXml("s", 2) + "</album></r>") +
        "," +
        answer("songs",
               "<r><song name=\"C\" pop=\"20\" data=\"" + payload({}, 3, 70) + "\"/></r>"));
    std::string query = "x";
    ASSERT_TRUE(searchCatalog(query, results, nullptr, nullptr));
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0]->items.size(), 1u);
    EXPECT_EQ(results[1]->items.size(), 0u);
    // The best so far stays at 50. Had the album's 10 replaced it, the song's 20 would have been
    // enough to earn an item.
    EXPECT_EQ(results[2]->items.size(), 0u);
}

TEST_F(CatalogTest, FailedRequestsAddNothingAndACancelStopsTheSearch) {
    // The second answer is malformed XML and the third is well formed but has status 500. Neither
    // adds an entry, and neither keeps the next request from being sent.
    serve(answer("artists", "<r><artist name=\"Kept\"/></r>") + "," +
          answer("albums", "<r><album name=\"broken\"></r>") + "," +
          answer("songs", "<r><song name=\"Refused\"/></r>", 500));
    std::string query = "x";
    EXPECT_TRUE(searchCatalog(query, results, nullptr, nullptr));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0]->name, "Kept");
    EXPECT_EQ(exchange->records().size(), 3u);

    // Empties the list, so the next search is judged by its own entries.
    deleteQMTDataList(results);
    CancelAfterFirst listener;
    int context = 0;
    serve(answer("artists", "<r><artist name=\"Kept\"/></r>"));
    // The cancel takes effect after the artists request, whose entry is kept; that is why the
    // answer is still true.
    EXPECT_TRUE(searchCatalog(query, results, &listener, &context));
    EXPECT_EQ(listener.seen, &context);
    EXPECT_EQ(results.size(), 1u);
    EXPECT_EQ(exchange->records().size(), 1u);

    // Every request failing still answers for what the list already held.
    serve("");
    EXPECT_TRUE(searchCatalog(query, results, nullptr, nullptr));
    EXPECT_EQ(results.size(), 1u);
    EXPECT_EQ(exchange->records().size(), 3u);
}

TEST_F(CatalogTest, AnEntryIsReadAgainByItsKindAndId) {
    // An entry answer is filed under index, "#" and id. The artist answer has no id of its own, so
    // the one asked for must end up in the result.
    serve(answer("artists#a 1",
                 "<artist name=\"Again\">" + songXml("s", 1) + songXml("s", 2) + "</artist>") +
          "," +
          answer("songs#c1",
                 "<song><name>Tune</name><data>" + payload({}, 5, 70) + "</data></song>"));
    QMTData artist;
    artist.kind = 0;
    artist.id = "a 1";
    artist.popularity = 70;
    ASSERT_TRUE(lookupCatalogEntry(artist, results));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0]->name, "Again");
    EXPECT_EQ(results[0]->id, "a 1");
    // The 70 of the entry passed in is not carried over; an answer without a popularity gives 0.
    EXPECT_EQ(results[0]->popularity, 0);
    EXPECT_EQ(results[0]->items.size(), 2u);
    QMTData song;
    song.kind = 2;
    song.id = "c1";
    ASSERT_TRUE(lookupCatalogEntry(song, results));
    // The second look-up appends to the list and does not replace the first result.
    ASSERT_EQ(results.size(), 2u);
    ASSERT_EQ(results[1]->items.size(), 1u);
    EXPECT_EQ(results[1]->items[0]->analysis[0], 5);
    const std::string params = jsonValue(jsonValue(exchange->records()[0], "catalog"), "params");
    EXPECT_NE(params.find(R"(["index", "artists"], ["id", "a 1"])"), std::string::npos);

    // No known kind: nothing is sent, and the answer is about the list.
    QMTData unknown;
    unknown.kind = 5;
    unknown.id = "z";
    EXPECT_TRUE(lookupCatalogEntry(unknown, results));
    QMTDataList empty;
    EXPECT_FALSE(lookupCatalogEntry(unknown, empty));
    // A request that fails keeps the earlier records' answer.
    QMTData missing;
    missing.kind = 1;
    missing.id = "none";
    EXPECT_TRUE(lookupCatalogEntry(missing, results));
    EXPECT_EQ(results.size(), 2u);
    // Artist, song and the failed album make three; the two calls with kind 5 sent nothing.
    EXPECT_EQ(exchange->records().size(), 3u);
}

// The service's own layout: the payload on lines of its own, indented.
TEST_F(CatalogTest, AWrappedDataTextStillGivesItsItem) {
    // 76 bytes become 104 base64 characters, so wrapping at 64 splits the payload into lines of 64
    // and 40, with line feeds and indentation in between.
    serve(answer("songs#w", "<song>\n  <name>Wrapped</name>\n  <data>\n    " +
                                wrapped(payload({1, 0, 0, 0, 0, 0}, 7, 76), 64, "\n    ") +
                                "\n  </data>\n</song>\n"));
    QMTData song;
    song.kind = 2;
    song.id = "w";
    ASSERT_TRUE(lookupCatalogEntry(song, results));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0]->name, "Wrapped");
    ASSERT_EQ(results[0]->items.size(), 1u);
    EXPECT_EQ(results[0]->items[0]->analysis[0], 7);
    EXPECT_EQ(results[0]->items[0]->analysis[34], 41);
}

} // namespace

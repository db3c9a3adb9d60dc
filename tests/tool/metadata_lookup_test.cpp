// "-rmd=": the track service is asked for every identified song, and whatever
// it answers, standard output stays one well-formed document.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library/model/engine.h"
#include "library/model/song.h"
#include "services/service_settings.h"
#include "services/track_lookup.h"
#include "tests/tool/library_fixtures.h"
#include "tests/tool/tool_run.h"
#include "tests/tool/track_server.h"

namespace {

const std::string kOk = "HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\n\r\n";

// The request the tool should send for the cached song, made by the same
// code the tool runs, aimed at the test's endpoint.
std::string expectedRequest(const std::string& cache, const std::string& file) {
    // Loading the same cache file the tool is given yields the same song, so both sides build
    // their request from equal data.
    std::unique_ptr<Tonvale::Engine> engine = Tonvale::Engine::loadCache(
        std::wstring(cache.begin(), cache.end()).c_str(), false, false, nullptr, nullptr);
    if (!engine) return "no cache";
    Tonvale::Song* song = engine->findSongByPath(std::wstring(file.begin(), file.end()).c_str());
    if (song == nullptr) return "no song";
    // The host is a global of the linked code, so it is swapped only around the building of the
    // request and then put back for the other tests in this process.
    std::string host = trackServiceHost;
    trackServiceHost = "127.0.0.1";
    TrackRequest request = makeTrackRequest(*song, "orbiscan-1.1", kTestKey, false, 2);
    trackServiceHost = host;
    return "POST " + request.head + "\r\n" + request.body;
}

} // namespace

// Each case starts a server with one fixed reply, runs the tool over the same cached song and
// compares the whole of standard output, so a stray byte from a refused reply would show.
TEST(OrbiscanMetadata, EveryReplyLeavesOneWellFormedDocument) {
    ScratchFolder folder;
    // The ampersand in the name makes the file attribute need escaping in all the cases.
    const std::string song = folder / "a & b.wav";
    writeWave(song, 800);
    const std::string cache = folder / "lib.tqlib";
    writeCacheWithIdentifiedSong(cache, {song});
    // The two shapes the song can take: closed in its own tag when no metadata is accepted, opened
    // when there are lines to put inside.
    const std::string plain =
        "  <track file=\"" + folder.path() + "/a &amp; b.wav\" orbin=\"" + kOrbin + "\" />\n";
    const std::string opened =
        "  <track file=\"" + folder.path() + "/a &amp; b.wav\" orbin=\"" + kOrbin + "\">\n";

    // Only the first reply is usable; the others fail by status, by framing or by content. The NUL
    // case passes its length, 25, because a plain literal would end at the zero byte: 7 for the
    // opening track tag, 3 for the a tag, 3 for x, NUL and y, then 4 and 8 for the end tags.
    const struct {
        const char* name;
        std::string reply;
        std::string element; // the song's lines in the document
    } cases[] = {
        {"metadata", kOk + "<reply><track>\n  <title>A &amp; B</title>\n</track></reply>",
         opened + "    <title>A &amp; B</title>\n  </track>\n"},
        {"status 404", "HTTP/1.0 404 Not Found\r\n\r\n<track><title>x</title></track>", plain},
        {"empty body", kOk, plain},
        {"no blank line", "HTTP/1.0 200 OK\r\nX: y\r\n<track><title>x</title></track>", plain},
        {"closes the document", kOk + "<track></orbiscan></track>", plain},
        {"stray end tag", kOk + "<track><a>x</a></b></track>", plain},
        {"unclosed element", kOk + "<track><a>x</track>", plain},
        {"undeclared entity", kOk + "<track><a>&nbsp;</a></track>", plain},
        {"NUL", kOk + std::string("<track><a>x\0y</a></track>", 25), plain},
        {"not UTF-8", kOk + "<track><a>\xff\xfe</a></track>", plain},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TrackServer server(c.reply);
        ASSERT_NE(server.port(), 0);
        ToolRun run = runOrbiscanWithTrackService(
            {kTestKey, "-host", kNowhere, "-noanalysis", "-tqlib=" + cache, "-rmd=2", song},
            server.port());
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(isWellFormedXml(run.out)) << run.out;
        EXPECT_EQ(run.out, "<orbiscan songs=\"1\">\n" + c.element + "</orbiscan>\n");
        std::vector<std::string> requests = server.requests();
        // The server is new for this case, so one request means the tool asked once and did not
        // retry after a bad reply.
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0], expectedRequest(cache, song));
        // A search from the right that starts at position 0 can match only there, so this checks a
        // prefix. The length itself is left to the full comparison above.
        EXPECT_EQ(requests[0].rfind("POST /wzt/1/track HTTP/1.0\r\nHost: 127.0.0.1\r\n"
                                    "User-Agent: Orbiscan\r\nContent-Length: ",
                                    0),
                  0u);
        // The body starts straight after the blank line and carries the identifier in its dashed
        // form, with the level given by the option.
        EXPECT_NE(requests[0].find("\r\n\r\ncid=" + std::string(kTestKey) +
                                   "&cvr=orbiscan-1.1&uid=" + kOrbin + "&rmd=2&"),
                  std::string::npos)
            << requests[0];
    }
}

// With no answer at all the run still succeeds and the song keeps its identifier from the cache.
TEST(OrbiscanMetadata, NoServiceGivesTheSongWithoutMetadata) {
    ScratchFolder folder;
    const std::string song = folder / "a.wav";
    writeWave(song, 800);
    writeCacheWithIdentifiedSong(folder / "lib.tqlib", {song});
    // Port 9 on loopback: nothing listens, the connection is refused at once.
    ToolRun run =
        runOrbiscanWithTrackService({kTestKey, "-host", kNowhere, "-noanalysis",
                                     "-tqlib=" + folder / "lib.tqlib", "-rmd=1", "-data", song},
                                    9);
    EXPECT_EQ(run.status, 0) << run.err;
    // Write data alone opens the element: the metadata line stays empty.
    EXPECT_EQ(run.out, "<orbiscan songs=\"1\">\n  <track file=\"" + song + "\" orbin=\"" + kOrbin +
                           "\">\n    \n  </track>\n</orbiscan>\n");
}

// The whole road of one song per format against the stand-in server: a known
// file digest, a known fingerprint, and an unknown song that is analysed and
// submitted.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "foundation/file_digest.h"
#include "tests/services/standin_fixture.h"
#include "tests/tool/tool_run.h"

namespace {

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Each byte gives two lowercase digits, high half first, so 0xAB becomes "ab". Reading the bytes
// as unsigned matters: a negative char would index outside the digits.
std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// Returns what the shell line prints, its final line break included. The exit status is dropped,
// so callers have to judge success by the text; a pipe that cannot be opened gives an empty
// string.
std::string command(const std::string& line) {
    std::string out;
    FILE* pipe = popen(line.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
        out += buffer;
    pclose(pipe);
    return out;
}

// 12 s of two sweeping tones, loud enough for a whole fingerprint, in the format asked.
std::string makeSong(const ScratchFolder& folder, const std::string& extension) {
    // The tones are always made as a WAV first and then encoded, so every format starts from the
    // same sound. A failure in either step returns an empty path, which the tests assert against.
    const std::string wave = folder / "source.wav";
    const std::string song = folder / ("song." + extension);
    std::string make = "sox -D -n -r 44100 -c 2 -b 16 '" + wave +
                       "' synth 12 sine 220-880 sine 330-660 tremolo 3 60 norm -3 2>/dev/null";
    if (std::system(make.c_str()) != 0) return "";
    std::string convert;
    if (extension == "wav")
        convert = "cp '" + wave + "' '" + song + "'";
    else if (extension == "mp3")
        convert = "lame --quiet -b 128 '" + wave + "' '" + song + "'";
    else if (extension == "flac")
        convert = "flac --silent -f -o '" + song + "' '" + wave + "'";
    else if (extension == "ogg")
        convert = "oggenc --quiet --serial 7 -o '" + song + "' '" + wave + "'";
    else
        convert = "ffmpeg -v error -y -i '" + wave +
                  "' -c:a aac -b:a 128k -fflags +bitexact -map_metadata -1 '" + song + "'";
    return std::system(convert.c_str()) == 0 ? song : "";
}

// The bytes after the version byte of the helper's record for the file.
std::string helperRecord(const std::string& verb, const std::string& song,
                         const ScratchFolder& folder) {
    // The verb is part of the file name, so the "fp" and "analyze" records of one song can lie
    // side by side in the folder.
    const std::string out = folder / (verb + ".record");
    std::string run = "'" + std::string(ACOUSTOR_PATH) + "' " + verb + " '" + song + "' '" + out +
                      "' >/dev/null 2>&1";
    if (std::system(run.c_str()) != 0) return "";
    return readFile(out).substr(1);
}

// Reads the record as big-endian signed 16-bit values and prints them as a JSON list: the bytes 01
// 02 FF FE give "[258, -2]". The comma and space matter, because the result is searched for as
// plain text in the server's records. A single byte left at the end is ignored.
std::string analysisList(const std::string& record) {
    std::string out = "[";
    for (size_t i = 0; i + 1 < record.size(); i += 2) {
        int16_t value = static_cast<int16_t>((static_cast<unsigned char>(record[i]) << 8) |
                                             static_cast<unsigned char>(record[i + 1]));
        if (i > 0) out += ", ";
        out += std::to_string(value);
    }
    return out + "]";
}

// A copy of the tool whose helper beside it notes each verb in helper.log and
// then runs the built helper; its resources are the built ones.
std::string countingTool(const ScratchFolder& folder) {
    // The test calls this once per stage with the same folder, so it has to bear repeating: an
    // existing folder is accepted, the script and the tool are overwritten, and ln -sfn replaces
    // the old link.
    const std::string bin = folder / "bin";
    mkdir(bin.c_str(), 0700);
    std::string built = ORBISCAN_PATH;
    std::string resources = built.substr(0, built.rfind('/')) + "/Contents";
    // The script appends its first argument to the log, then exec hands all arguments to the built
    // helper, whose exit status thus reaches the tool unchanged.
    std::ofstream(bin + "/acoustor") << "#!/bin/sh\necho \"$1\" >> '" << folder / "helper.log"
                                     << "'\nexec '" << ACOUSTOR_PATH << "' \"$@\"\n";
    std::string make = "cp '" + built + "' '" + bin + "/orbiscan' && ln -sfn '" + resources +
                       "' '" + bin + "/Contents' && chmod 700 '" + bin + "/acoustor'";
    return std::system(make.c_str()) == 0 ? bin + "/orbiscan" : "";
}

// Both constants hold the same 32 digits: the plain form goes into the server's scenario, the
// hyphenated one is expected in the tool's output.
const char* const kOrbinHex = "0123456789abcdef0011223344556677";
const char* const kOrbinText = "01234567-89ab-cdef-0011-223344556677";

// The analysis holds 35 values, 100 to 134.
std::string scenarioRecord() {
    std::string analysis = "[";
    for (int i = 0; i < 35; ++i)
        analysis += (i ? ", " : "") + std::to_string(100 + i);
    return std::string("{\"number\": 77, \"processed\": true, \"orbin\": \"") + kOrbinHex +
           "\", \"analysis\": " + analysis + "]}";
}

} // namespace

// The parameter is the file extension, which makeSong uses to pick the encoder.
class OrbiscanRoad : public ::testing::TestWithParam<const char*> {};

TEST_P(OrbiscanRoad, EverySongFindsItsIdentifierTheShortestWay) {
    ScratchFolder folder;
    const std::string song = makeSong(folder, GetParam());
    ASSERT_FALSE(song.empty());
    const std::string sha1 = command("sha1sum '" + song + "' | cut -c1-40");
    // 40 digits and the line break that cut prints; the later uses take only the first 40
    // characters.
    ASSERT_EQ(sha1.size(), 41u);
    unsigned char whole[20], audio[20];
    std::wstring widePath(song.begin(), song.end());
    // The audio-frame digest exists for MP3 files only.
    int digests = digestFile(widePath.c_str(), whole, audio);
    ASSERT_TRUE(digests & digestWhole);
    // The digest code is checked against sha1sum first, so a mismatch in the server's records
    // further down points at the tool's requests.
    EXPECT_EQ(hex(std::string(reinterpret_cast<char*>(whole), 20)), sha1.substr(0, 40));
    const std::string audioHex = hex(std::string(reinterpret_cast<char*>(audio), 20));
    const std::string print = hex(helperRecord("fp", song, folder));
    const std::string values = analysisList(helperRecord("analyze", song, folder));
    // 564 bytes follow the version byte, at two digits each.
    ASSERT_EQ(print.size(), 1128u);

    struct Stage {
        const char* what;
        std::string match; // the scenario's match, empty: the server knows nothing
        bool expectPrint;
        bool expectSubmit;
        const char* helperRuns; // the verbs, one a line
    };
    // Each stage takes one step more than the one before: the file digest alone, then the
    // fingerprint, then analysis and submission. The expected helper verbs grow with it, from none
    // to "fp" to "fp" and "analyze".
    const Stage stages[] = {
        {"a known file digest", "{\"sha1\": \"" + sha1.substr(0, 40) + "\"}", false, false, ""},
        {"a known fingerprint", "{\"fingerprint\": \"" + print + "\"}", true, false, "fp\n"},
        {"an unknown song", "", true, true, "fp\nanalyze\n"},
    };
    for (const Stage& stage : stages) {
        SCOPED_TRACE(stage.what);
        std::string scenario = folder / "scenario.json";
        // With no match the song list is empty, and the identifier can only come from the
        // scenario's "submit" record.
        std::string songs = stage.match.empty() ? "[]"
                                                : "[{\"match\": " + stage.match +
                                                      ", \"record\": " + scenarioRecord() + "}]";
        std::ofstream(scenario) << "{\"songs\": " << songs << ", \"submit\": " << scenarioRecord()
                                << "}";
        StandinServer server({"--scenario", scenario, "--key", kTestKey});
        ASSERT_NE(server.port(), 0);
        const std::string cache = folder / "lib.tqlib";
        // All stages share one folder, so a cache left by the previous stage would answer for the
        // song before the server is asked.
        std::remove(cache.c_str());
        std::vector<std::string> args{kTestKey, "-host",
                                      "127.0.0.1:" + std::to_string(server.port()),
                                      "-tqlib=" + cache, song};
        const std::string tool = countingTool(folder);
        // The script only appends, so verbs from an earlier stage would otherwise be counted here.
        std::remove((folder / "helper.log").c_str());
        ToolRun run = runOrbiscan(args, "", "", tool);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(readFile(folder / "helper.log"), stage.helperRuns);
        EXPECT_TRUE(has(run.out, song + "\n orbin: " + kOrbinText + "\n")) << run.out;

        // Without a record the loop below would check nothing and still pass.
        ASSERT_FALSE(server.records().empty());
        bool sawPrint = false, sawSubmit = false;
        for (const std::string& record : server.records()) {
            EXPECT_EQ(jsonValue(record, "protocol_error"), "null") << record;
            EXPECT_TRUE(has(record, "\"sha1\": \"" + sha1.substr(0, 40) + "\"")) << record;
            // The audio digest is looked for only where digestFile reported one.
            if (digests & digestAudio) {
                EXPECT_TRUE(has(record, "\"audio_sha1\": \"" + audioHex + "\"")) << record;
            }
            std::string kind = jsonValue(record, "class");
            // jsonValue is compared with the quotes in place, so a string value has to be written
            // here with its own quotes.
            if (kind == "\"FPLookupRequest\"") {
                sawPrint = true;
                EXPECT_TRUE(has(record, print)) << record;
            }
            if (kind == "\"SubmitAnalysisRequest\"") {
                sawSubmit = true;
                EXPECT_TRUE(has(record, "\"analysis\": " + values)) << record;
            }
        }
        EXPECT_EQ(sawPrint, stage.expectPrint);
        EXPECT_EQ(sawSubmit, stage.expectSubmit);

        // The second run finds everything in the cache: no exchange, no helper.
        size_t before = server.records().size();
        // The log and the record count are taken before the second run and must be the same after
        // it, whichever stage this is.
        const std::string helperRuns = readFile(folder / "helper.log");
        ToolRun again = runOrbiscan(args, "", "", tool);
        EXPECT_EQ(readFile(folder / "helper.log"), helperRuns);
        EXPECT_EQ(again.status, 0);
        EXPECT_TRUE(has(again.out, song + "\n orbin: " + kOrbinText + "\n")) << again.out;
        EXPECT_EQ(server.records().size(), before);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryFormat, OrbiscanRoad,
                         ::testing::Values("wav", "mp3", "flac", "ogg", "m4a"));

// Whatever the server does wrong, the run has to exit with 0 and print well-formed XML that lists
// the song without an orbin attribute.
TEST(OrbiscanRoadFaults, AServerThatFailsLeavesSongsWithoutIdentifierAndTheRunEnds) {
    ScratchFolder folder;
    const std::string song = makeSong(folder, "wav");
    ASSERT_FALSE(song.empty());
    struct Case {
        const char* what;
        std::vector<std::string> server; // empty: nothing listens
    };
    const Case cases[] = {
        {"refused", {}},
        {"closed without an answer", {"--fault", "close"}},
        {"an answer of the wrong class", {"--fault", "wrong-class"}},
        {"a message cut short", {"--fault", "short-body"}},
        {"an error reply", {"--fault", "error"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<StandinServer> server;
        int port = 9; // discard: nothing listens on the loopback
        // An empty argument list starts no server, and the port stays at 9. Otherwise the server
        // lives until the end of this pass of the loop, long enough for the run.
        if (!c.server.empty()) {
            server = std::make_unique<StandinServer>(c.server);
            ASSERT_NE(server->port(), 0);
            port = server->port();
        }
        ToolRun run =
            runOrbiscan({kTestKey, "-host", "127.0.0.1:" + std::to_string(port), "-xml", song});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(isWellFormedXml(run.out)) << run.out;
        EXPECT_FALSE(has(run.out, "orbin=")) << run.out;
        // Either word is accepted, since the faults strike at different points of the exchange.
        EXPECT_TRUE(has(run.out, ".wav\">unknown</track>") ||
                    has(run.out, ".wav\">pending</track>"))
            << run.out;
    }
}

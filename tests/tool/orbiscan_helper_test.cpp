// The tool with a helper that is missing, cannot be run or crashes, and with
// files the helper cannot fingerprint: standard output keeps its specified
// lines, standard error says what failed, where and why.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/tool/tool_run.h"

namespace {

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

bool run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// A copy of the tool in a folder of its own, beside the helper the case
// makes; its tag helper's resources are the built ones.
std::string toolCopy(const ScratchFolder& folder) {
    const std::string bin = folder / "bin";
    const std::string built = ORBISCAN_PATH;
    const std::string resources = built.substr(0, built.rfind('/')) + "/Contents";
    if (!run("mkdir -p '" + bin + "' && cp '" + built + "' '" + bin + "/orbiscan' && ln -sfn '" +
             resources + "' '" + bin + "/Contents'"))
        return "";
    return bin + "/orbiscan";
}

TEST(OrbiscanHelper, AHelperThatCannotRunIsToldAndTheOutputStaysAsSpecified) {
    struct Case {
        const char* name;
        const char* helper; // "" no helper; "copy" the built one; else a shell body
        mode_t mode;
        const char* words;
    };
    const Case cases[] = {
        {"missing", "", 0, "could not be started: No such file or directory"},
        {"not executable", "copy", 0600, "could not be started: Permission denied"},
        {"crashes", "kill -SEGV $$", 0700, "crashed: signal 11 (Segmentation fault)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder folder;
        const std::string tool = toolCopy(folder);
        ASSERT_FALSE(tool.empty());
        const std::string helper = folder / "bin/acoustor";
        const std::string body = c.helper;
        if (body == "copy")
            ASSERT_TRUE(run(std::string("cp '") + ACOUSTOR_PATH + "' '" + helper + "'"));
        else if (!body.empty())
            std::ofstream(helper) << "#!/bin/sh\n" << body << "\n";
        if (!body.empty()) chmod(helper.c_str(), c.mode);
        const std::string song = folder / "song.wav";
        writeWave(song, 8000 * 12);
        const ToolRun result =
            runOrbiscan({kTestKey, "-host", kNowhere, "-noanalysis", song}, "", "", tool);
        EXPECT_EQ(result.status, 0) << result.err;
        // After the banner, the count and the song without an identifier.
        const std::string tail = "\nSongs to be scanned: 1\n" + song + "\n";
        ASSERT_GE(result.out.size(), tail.size()) << result.out;
        EXPECT_EQ(result.out.substr(result.out.size() - tail.size()), tail) << result.out;
        EXPECT_TRUE(has(result.err, "orbiscan: the helper program " + helper)) << result.err;
        EXPECT_TRUE(has(result.err, c.words)) << result.err;
        // The helper failed, not the file.
        EXPECT_FALSE(has(result.err, "Unable to process")) << result.err;
    }
}

TEST(OrbiscanHelper, SilenceIsToldAsSilenceAndAFileThatDoesNotDecodeAsSuch) {
    ScratchFolder folder;
    const std::string silence = folder / "silence.wav";
    ASSERT_TRUE(run("sox -D -n -r 8000 -c 1 -b 16 '" + silence + "' trim 0 180"));
    const std::string text = folder / "text.wav";
    std::ofstream(text) << std::string(4096, 'x');
    const ToolRun result =
        runOrbiscan({kTestKey, "-host", kNowhere, "-noanalysis", "-xml", silence, text});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(isWellFormedXml(result.out)) << result.out;
    EXPECT_TRUE(has(result.out, "silence.wav\">unanalyzable</track>")) << result.out;
    EXPECT_TRUE(has(result.out, "text.wav\">unanalyzable</track>")) << result.out;
    EXPECT_TRUE(has(result.err,
                    "Unable to process " + silence + ": it holds too little sound to fingerprint"))
        << result.err;
    EXPECT_TRUE(has(result.err,
                    "Unable to process " + text + ": its audio could not be decoded or analysed\n"))
        << result.err;
}

} // namespace

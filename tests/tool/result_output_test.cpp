// The result lines of songs after processing, in both output forms.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "library/model/song.h"
#include "tool/result_output.h"
#include "tool/tool_settings.h"

using Tonvale::Song;

namespace {

// The buffer and its size are valid only after fclose has flushed the stream, so the text is
// copied after that. The buffer belongs to the caller, hence the free.
std::string printed(const std::vector<Song*>& pending, bool analysisOn) {
    char* buffer = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&buffer, &size);
    printPendingSongs(out, pending, analysisOn);
    std::fclose(out);
    std::string text(buffer, size);
    std::free(buffer);
    return text;
}

// The settings are globals. Resetting them on both sides keeps a test from inheriting or leaving
// changes, even when it returns early.
struct ToolSettingsScope {
    ToolSettingsScope() { resetToolSettings(); }
    ~ToolSettingsScope() { resetToolSettings(); }
};

} // namespace

TEST(ResultOutput, StatusOfASongWithoutIdentifier) {
    struct Case {
        uint32_t flags;
        bool analysisOn;
        const char* word;
    };
    // Analyzed is looked at before Failed, and InsufficientResources adds the words in brackets.
    // With none of these set, analysisOn decides between "unknown" and "unavailable".
    const Case cases[] = {
        {Song::Analyzed, true, "pending"},
        {Song::Analyzed | Song::Failed, true, "pending"}, // analysed wins
        {Song::Failed | Song::InsufficientResources, true, "unanalyzable (insufficient resources)"},
        {Song::Failed, false, "unanalyzable"},
        {Song::HasFingerprint, true, "unknown"},
        {Song::HasFingerprint, false, "unavailable"},
    };
    ToolSettingsScope settings;
    xmlOutput = true;
    for (const Case& c : cases) {
        Song song;
        song.directory = L"/music";
        song.fileName = L"Tom & \"Jerry\".mp3";
        song.flags = c.flags;
        EXPECT_EQ(printed({&song}, c.analysisOn),
                  std::string("  <track file=\"/music/Tom &amp; &quot;Jerry&quot;.mp3\">") +
                      c.word + "</track>\n")
            << c.word;
    }
}

TEST(ResultOutput, TextLinesAfterProcessing) {
    ToolSettingsScope settings;
    Song known;
    known.directory = L"/music";
    known.fileName = L"a.flac";
    known.flags = Song::HasOrbin | Song::Processed | Song::Analyzed;
    // The bytes run from A0 to AF, all different, so a swapped or lost byte shows. They print in
    // groups of 4, 2, 2, 2 and 6 bytes.
    for (int i = 0; i < Song::orbinSize; ++i)
        known.orbin[i] = static_cast<uint8_t>(0xA0 + i);
    // Without flags the text form prints the path alone, with no status word.
    Song unknown;
    unknown.directory = L"/music";
    unknown.fileName = L"b.ogg";
    const std::string orbin = "a0a1a2a3-a4a5-a6a7-a8a9-aaabacadaeaf";

    EXPECT_EQ(printed({&known, &unknown}, true),
              "/music/a.flac\n orbin: " + orbin + "\n/music/b.ogg\n");
    // This stays set for the XML part below, which is why the file attribute there holds no
    // folder.
    noPath = true;
    EXPECT_EQ(printed({&known, &unknown}, true), "a.flac\n orbin: " + orbin + "\nb.ogg\n");
    // After processing no metadata line opens with write data alone.
    xmlOutput = true;
    writeData = true;
    std::string xml = printed({&known}, true);
    // Without a newline npos + 1 wraps to 0, and the empty string fails the comparison.
    EXPECT_EQ(xml.substr(0, xml.find('\n') + 1),
              "  <track file=\"a.flac\" orbin=\"" + orbin + "\">\n");
    EXPECT_EQ(xml.find("    \n"), std::string::npos);
    EXPECT_NE(xml.find("  <data>"), std::string::npos);
    // The closing line is 11 characters long, newline included.
    EXPECT_EQ(xml.substr(xml.size() - 11), "  </track>\n");
}

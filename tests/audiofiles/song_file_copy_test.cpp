// Song files copied with their payloads and tag edits applied to real files,
// through the registered formats.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "audiofiles/format_registration.h"
#include "audiofiles/library_format_lookup.h"
#include "foundation/platform_layer.h"
#include "library/files/song_file_moves.h"
#include "library/files/songs_from_tags.h"
#include "library/files/tag_edits.h"
#include "library/model/engine.h"
#include "library/model/song.h"
#include "library/records/auto_tags_table_row.h"
#include "library/tags/tag_decoder.h"
#include "tests/audiofiles/built_formats.h"
#include "tests/library/engine_test_library.h"

namespace {

using namespace enginetest;
namespace fs = std::filesystem;

// Reads in binary mode so that two files can be compared byte for byte. A file that can't be
// opened gives an empty string.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Gives each test its own scratch folder with a generated WAVE file, and an engine holding one
// song that points to it. The song has analysis values in memory that its file doesn't have, which
// is the difference the copy test relies on.
class SongFileCopy : public ::testing::Test {
protected:
    static void SetUpTestSuite() { useBuiltFormats(); }

    void SetUp() override {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/song-copy-XXXXXX";
        // mkdtemp replaces the six X's in place, so it needs the string's own writable characters,
        // and `pattern` holds the real folder name afterwards.
        ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
        scratch = pattern;
        source = scratch + "/song.wav";
        // Makes one second of a 440 Hz tone, mono, 16-bit at 8000 Hz. -D turns dithering off, so
        // no random noise gets into the samples.
        ASSERT_EQ(std::system(("LC_ALL=C.UTF-8 sox -D -n -r 8000 -c 1 -b 16 '" + source +
                               "' synth 1 sine 440 >/dev/null 2>&1")
                                  .c_str()),
                  0);
        song = addSong(engine, {toWideString(scratch).c_str(), L"song.wav", L"Tone"});
        // The flags mark the values set below as a finished analysis, without which there would be
        // nothing to archive in a copy.
        song->flags |= Song::Analyzed | Song::Processed;
        for (int i = 0; i < analysisValueCount; ++i)
            song->analysis[i] = int16_t(i * 10);
    }
    void TearDown() override { fs::remove_all(scratch); }

    static bool holdsAnalysis(const std::string& path) {
        std::unique_ptr<TagDecoder> reader(openTagDecoder(toWideString(path).c_str(), true));
        // A file that no decoder opens counts as holding no analysis.
        return reader && reader->hasAnalysisData();
    }

    std::string scratch, source;
    Engine engine{nullptr, false, false};
    Song* song = nullptr;
};

} // namespace

TEST_F(SongFileCopy, ACopyWithTagsHoldsTheAnalysisAndTheSourceStaysAsItWas) {
    const std::string before = readAll(source);
    const std::string target = scratch + "/out/deep/copy.wav";
    // The folders out and deep don't exist yet, so the copy has to create them. The analysis goes
    // into the new file only.
    ASSERT_TRUE(Tonvale::copyFile(toWideString(source), toWideString(target), nullptr, song, true));
    EXPECT_TRUE(holdsAnalysis(target));
    EXPECT_FALSE(holdsAnalysis(source));
    EXPECT_EQ(readAll(source), before);
    EXPECT_EQ(song->flags & Song::HasArchivedAnalysis, 0u) << "the song's own file lacks it";

    // Nothing to write: still a plain copy.
    const std::string plain = scratch + "/out/plain.wav";
    // The flag claims that the file already holds its analysis. copyFile goes by the flag and
    // doesn't look into the file, so the bytes stay equal to the source.
    song->flags |= Song::HasArchivedAnalysis;
    ASSERT_TRUE(Tonvale::copyFile(toWideString(source), toWideString(plain), nullptr, song, true));
    EXPECT_EQ(readAll(plain), before);
}

TEST_F(SongFileCopy, TagEditsReachTheFileAndTheLibrary) {
    AutoTagsTableRow title, artist;
    // Both edits name the same file, so they have to be gathered into one save: the song is
    // expected once in `saved`, while each edit is marked as applied.
    title.path = artist.path = song->getFullPath();
    // Fields are chosen by number: 3 is the title and 1 the artist, as the checks at the end
    // confirm.
    title.field = 3;
    title.newText = L"Written Title";
    artist.field = 1;
    artist.newText = L"Written Artist";
    title.setChecked(true);
    artist.setChecked(true);
    std::vector<AutoTagEdits*> edits = {&title, &artist};
    std::vector<std::wstring> failed;
    std::vector<Song*> saved;
    ASSERT_TRUE(applyEdits(engine, edits, failed, saved, nullptr, nullptr));
    EXPECT_TRUE(failed.empty());
    EXPECT_EQ(saved, std::vector<Song*>{song});
    EXPECT_EQ(title.applied, 1);
    EXPECT_EQ(artist.applied, 1);
    // A new decoder reads the tags back from the disk, and the song is then checked separately,
    // since an edit has to reach both.
    std::unique_ptr<TagDecoder> reader(openTagDecoder(toWideString(source).c_str(), true));
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->getTitle(), L"Written Title");
    EXPECT_EQ(reader->getArtist(), L"Written Artist");
    EXPECT_STREQ(song->getTitle(), L"Written Title");
    EXPECT_STREQ(song->artist->getName(), L"Written Artist");
}

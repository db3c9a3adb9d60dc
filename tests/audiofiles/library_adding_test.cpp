// A folder of real audio files, made by independent tools, added to a library
// through the format registry: WAVE and MP3 with ID3 tags (archived payloads
// among them), FLAC, Ogg and MP4 beside them, and what a scan must pass over
// (other files, hidden names, a link back up the tree) or read (a playlist).

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "audiofiles/format_registration.h"
#include "audiofiles/library_format_lookup.h"
#include "foundation/platform_layer.h"
#include "library/files/engine_adding.h"
#include "library/files/songs_from_tags.h"
#include "library/files/tag_payloads.h"
#include "library/model/album.h"
#include "library/model/artist.h"
#include "library/model/engine.h"
#include "library/model/song.h"
#include "library/model/user_playlist.h"
#include "library/records/fingerprint.h"
#include "library/records/genre.h"
#include "tests/audiofiles/built_formats.h"

namespace {

using namespace Tonvale;
namespace fs = std::filesystem;

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool run(const std::vector<std::string>& arguments) {
    std::string line = "LC_ALL=C.UTF-8 ";
    for (const std::string& argument : arguments)
        line += "'" + argument + "' ";
    return std::system((line + ">/dev/null 2>&1").c_str()) == 0;
}

// The base64 text of a payload made without separator.
std::string payloadText(std::unique_ptr<unsigned char[]> payload, int length,
                        size_t descriptionLength) {
    return std::string(reinterpret_cast<char*>(payload.get()) + descriptionLength,
                       size_t(length) - descriptionLength);
}

std::string narrow(const wchar_t* text) {
    return text ? toNarrowString(text) : std::string();
}

// Process-wide switches put back after each test.
struct Switches {
    ~Switches() {
        useArchivedAnalysis = true;
        createPlaylistsInFolders = false;
        addPlaylistsInFolders = false;
    }
};

//   music/tagged.wav        WAVE, ID3 tag with both archived payloads
//   music/plain_one.wav     WAVE without tag
//   music/notes.txt         not audio
//   music/.hidden.mp3       never scanned
//   music/list.m3u          relative entries, one line too long
//   music/album/song.mp3    lame, then an ID3v2.3 tag by id3v2
//   music/album/song.flac   flac
//   music/album/song.ogg    oggenc, with a title and an artist
//   music/album/song.m4a    ffmpeg, AAC in MP4
//   music/album/up -> ..    a loop back to music
//   music/again -> album    the same folder under a second name
class LibraryAdding : public ::testing::Test {
protected:
    static void SetUpTestSuite() { useBuiltFormats(); }

    void SetUp() override {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/library-add-XXXXXX";
        ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
        scratch = pattern;
        root = scratch + "/music";
        album = root + "/album";
        fs::create_directories(album);
        std::string tone = scratch + "/tone.wav";
        std::string stereo = scratch + "/stereo.wav";
        ASSERT_TRUE(run({"sox", "-D", "-n", "-r", "8000", "-c", "1", "-b", "16", tone, "synth", "2",
                         "sine", "440"}));
        ASSERT_TRUE(run({"sox", "-D", "-n", "-r", "44100", "-c", "2", "-b", "16", stereo, "synth",
                         "3", "sine", "440"}));

        // An archived analysis and fingerprint, as a previous run stored them.
        Song source;
        source.flags = Song::Analyzed | Song::Processed;
        for (int i = 0; i < analysisValueCount; ++i)
            source.analysis[i] = int16_t(i * 100 - 1700);
        source.serverSongNumber = 4711;
        source.fingerprint = std::make_unique<Fingerprint>();
        source.fingerprint->bands[5] = -321;
        int analysisLength = 0;
        std::unique_ptr<unsigned char[]> analysisPayload(
            makeAnalysisTag(source, analysisLength, false));
        std::string analysis = payloadText(std::move(analysisPayload), analysisLength, 12);
        int fingerprintLength = 0;
        std::unique_ptr<unsigned char[]> fingerprintPayload(
            makeFingerprintTag(source, fingerprintLength, false));
        std::string fingerprint = payloadText(std::move(fingerprintPayload), fingerprintLength, 19);

        // The tag is written alone by the tool, then put behind the data chunk.
        std::string tag = scratch + "/tag.id3";
        std::ofstream(tag).close();
        ASSERT_TRUE(run({"mid3v2", "-t", "Real Title", "-a", "Some Artist", "-A", "An Album", "-g",
                         "Jazz", "-T", "3/10", "--TXXX", "Tonvale Data:" + analysis, "--TXXX",
                         "Tonvale Fingerprint:" + fingerprint, tag}));
        std::ofstream(root + "/tagged.wav", std::ios::binary) << readAll(tone) << readAll(tag);
        fs::copy_file(tone, root + "/plain_one.wav");

        ASSERT_TRUE(
            run({"lame", "--quiet", "-b", "128", "--noreplaygain", stereo, album + "/song.mp3"}));
        // id3lib writes version 2.3, whose year frame the reader takes.
        ASSERT_TRUE(
            run({"id3v2", "-2", "-t", "Mp3 Title", "-a", "Mp3 Artist", "-A", "Mp3 Album", "--TCON",
                 "Blues", "-y", "98", "-T", "7", "--TCOM", "A Composer", album + "/song.mp3"}));
        ASSERT_TRUE(run({"flac", "--silent", "-o", album + "/song.flac", stereo}));
        ASSERT_TRUE(run({"oggenc", "--quiet", "-s", "1", "-t", "Ogg Title", "-a", "Ogg Artist",
                         "-o", album + "/song.ogg", stereo}));
        ASSERT_TRUE(
            run({"ffmpeg", "-nostdin", "-v", "error", "-i", stereo, "-c:a", "aac", "-b:a", "96k",
                 "-metadata", "title=M4a Title", "-fflags", "+bitexact", album + "/song.m4a"}));

        fs::copy_file(album + "/song.mp3", root + "/.hidden.mp3");
        std::ofstream(root + "/notes.txt") << "not audio\n";
        std::ofstream(root + "/list.m3u")
            << "#EXTM3U\n#EXTINF:2,Real Title\ntagged.wav\r\n"
            << std::string(70000, 'x') << "\nalbum/song.mp3\n\nalbum/song.ogg\n";
        fs::create_symlink("..", album + "/up");
        fs::create_symlink("album", root + "/again");
    }

    void TearDown() override {
        std::error_code ignored;
        if (!scratch.empty()) fs::remove_all(scratch, ignored);
    }

    Song* find(Engine& engine, const std::string& folder, const char* name) {
        return engine.findSong(toWideString(folder).c_str(), toWideString(name).c_str());
    }

    // The album folder has two names; the walk takes whichever it meets first.
    Song* findByName(Engine& engine, const char* name) {
        for (const auto& song : engine.songs)
            if (narrow(song->fileName) == name) return song.get();
        return nullptr;
    }

    bool add(Engine& engine, const std::string& path, SongList* found = nullptr) {
        return addPath(engine, toWideString(path).c_str(), found, nullptr, nullptr, nullptr,
                       nullptr);
    }

    Switches switches;
    std::string scratch, root, album;
};

TEST_F(LibraryAdding, EveryAudioFileBecomesOneSong) {
    createPlaylistsInFolders = true;
    Engine engine(nullptr, false, false);
    SongList found;
    ASSERT_TRUE(add(engine, root, &found));

    // Each file once, by one of its names: neither the loop nor the second
    // name of the album folder leads into it again.
    std::set<std::string> locations;
    for (const auto& song : engine.songs) {
        std::string location = narrow(song->directory) + "/" + narrow(song->fileName);
        EXPECT_TRUE(locations.insert(location).second) << location;
    }
    const std::set<std::string> fileNames = {"tagged.wav", "plain_one.wav", "song.mp3",
                                             "song.flac",  "song.ogg",      "song.m4a"};
    std::set<std::string> names;
    for (const auto& song : engine.songs)
        names.insert(narrow(song->fileName));
    EXPECT_EQ(names, fileNames);
    EXPECT_EQ(engine.songs.size(), fileNames.size());
    EXPECT_EQ(found.size(), fileNames.size());

    for (const auto& song : engine.songs) {
        SCOPED_TRACE(narrow(song->fileName));
        std::string path = narrow(song->directory) + "/" + narrow(song->fileName);
        struct stat facts;
        ASSERT_EQ(stat(path.c_str(), &facts), 0);
        EXPECT_EQ(song->fileSize, int32_t(facts.st_size));
        EXPECT_EQ(song->modifiedTime, int32_t(facts.st_mtime));
        EXPECT_TRUE(song->flags & Song::Seen);
    }

    // The playlist file met in the folder, read with its entries resolved
    // against its own folder and its overlong line left out.
    ASSERT_EQ(engine.userPlaylists.size(), 1u);
    UserPlaylist& playlist = *engine.userPlaylists.front();
    EXPECT_EQ(narrow(playlist.getName()), "list");
    EXPECT_TRUE(playlist.extended);
    EXPECT_TRUE(playlist.relative);
    std::vector<std::string> entries;
    for (const SongReference& reference : playlist.references)
        entries.push_back(toNarrowString(reference.path));
    const std::vector<std::string> expectedEntries = {
        root + "/tagged.wav", root + "/album/song.mp3", root + "/album/song.ogg"};
    EXPECT_EQ(entries, expectedEntries);

    // A second add meets the same songs and makes nothing new.
    found.clear();
    EXPECT_FALSE(add(engine, root + "/", &found));
    EXPECT_EQ(engine.songs.size(), fileNames.size());
    EXPECT_EQ(found.size(), fileNames.size());
    EXPECT_EQ(engine.userPlaylists.size(), 1u);
}

TEST_F(LibraryAdding, TagsStreamFactsAndArchivedPayloadsBecomeSongFields) {
    Engine engine(nullptr, false, false);
    ASSERT_TRUE(add(engine, root));

    Song* tagged = find(engine, root, "tagged.wav");
    ASSERT_NE(tagged, nullptr);
    EXPECT_EQ(narrow(tagged->getTitle()), "Real Title");
    EXPECT_EQ(narrow(tagged->artist->getName()), "Some Artist");
    EXPECT_EQ(narrow(tagged->album->getName()), "An Album");
    EXPECT_EQ(narrow(tagged->genre->getName()), "Jazz");
    EXPECT_EQ(tagged->track, 3);
    EXPECT_EQ(tagged->duration, 2);
    EXPECT_EQ(tagged->bitRate, 128);
    EXPECT_TRUE(tagged->isAnalyzed());
    EXPECT_EQ(tagged->analysis[0], -1700);
    EXPECT_EQ(tagged->analysis[34], 1700);
    EXPECT_EQ(tagged->serverSongNumber, 4711);
    ASSERT_TRUE(tagged->fingerprint);
    EXPECT_EQ(tagged->fingerprint->bands[5], -321);
    const uint32_t taken = Song::HasArchivedAnalysis | Song::Processed | Song::HasFingerprint;
    EXPECT_EQ(tagged->flags & (taken | Song::New), taken);

    Song* plain = find(engine, root, "plain_one.wav");
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(narrow(plain->getTitle()), "plain one");
    EXPECT_TRUE(plain->flags & Song::TitleDefaulted);
    EXPECT_EQ(narrow(plain->artist->getName()), "Various Artists");
    EXPECT_EQ(plain->duration, 2);
    EXPECT_FALSE(plain->isAnalyzed());
    EXPECT_TRUE(plain->flags & Song::New);

    Song* mp3 = findByName(engine, "song.mp3");
    ASSERT_NE(mp3, nullptr);
    EXPECT_EQ(narrow(mp3->getTitle()), "Mp3 Title");
    EXPECT_EQ(narrow(mp3->artist->getName()), "Mp3 Artist");
    EXPECT_EQ(narrow(mp3->album->getName()), "Mp3 Album");
    EXPECT_EQ(narrow(mp3->genre->getName()), "Blues");
    ASSERT_NE(mp3->getRoleArtist(Song::FieldComposer), nullptr);
    EXPECT_EQ(narrow(mp3->getRoleArtist(Song::FieldComposer)->getName()), "A Composer");
    EXPECT_EQ(mp3->year, 1998);
    EXPECT_EQ(mp3->track, 7);
    EXPECT_EQ(mp3->duration, 3);
    EXPECT_EQ(mp3->bitRate, 128);
    EXPECT_TRUE(mp3->flags & Song::IsVBR); // lame's "Info" header counts as one
    EXPECT_FALSE(mp3->isAnalyzed());
    EXPECT_TRUE(mp3->flags & Song::New);

    // FLAC and Ogg songs carry their comments and stream facts.
    Song* ogg = findByName(engine, "song.ogg");
    ASSERT_NE(ogg, nullptr);
    EXPECT_EQ(narrow(ogg->getTitle()), "Ogg Title");
    ASSERT_NE(ogg->artist, nullptr);
    EXPECT_EQ(narrow(ogg->artist->getName()), "Ogg Artist");
    EXPECT_EQ(ogg->duration, 3);
    EXPECT_GT(ogg->bitRate, 0);
    Song* flac = findByName(engine, "song.flac");
    ASSERT_NE(flac, nullptr);
    EXPECT_TRUE(flac->flags & Song::TitleDefaulted); // flac writes no title
    EXPECT_EQ(flac->duration, 3);
    EXPECT_GT(flac->bitRate, 0);

    // MP4 tags come through the tag helper.
    Song* m4a = findByName(engine, "song.m4a");
    ASSERT_NE(m4a, nullptr);
    EXPECT_EQ(narrow(m4a->getTitle()), "M4a Title");
    EXPECT_EQ(m4a->duration, 3);
    EXPECT_GT(m4a->bitRate, 0);
    EXPECT_EQ(m4a->flags & (Song::New | Song::Seen), Song::New | Song::Seen);
}

TEST_F(LibraryAdding, ArchivedPayloadsAreLeftAloneWhenToldNotToUseThem) {
    useArchivedAnalysis = false;
    Engine engine(nullptr, false, false);
    ASSERT_TRUE(add(engine, root + "/tagged.wav"));
    Song* tagged = find(engine, root, "tagged.wav");
    ASSERT_NE(tagged, nullptr);
    EXPECT_EQ(narrow(tagged->getTitle()), "Real Title");
    EXPECT_FALSE(tagged->isAnalyzed());
    EXPECT_FALSE(tagged->fingerprint);
    EXPECT_FALSE(tagged->flags & Song::HasArchivedAnalysis);
    EXPECT_TRUE(tagged->flags & Song::New);
}

} // namespace

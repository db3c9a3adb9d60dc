// A folder of files tagged by mutagen, added to a library: every format's
// songs carry the texts, numbers and stream facts mutagen reads from them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "audiofiles/file_format.h"
#include "audiofiles/format_registration.h"
#include "audiofiles/library_format_lookup.h"
#include "audiofiles/quicktime_format.h"
#include "foundation/platform_layer.h"
#include "id3_test_fixtures.h"
#include "library/files/engine_adding.h"
#include "library/model/album.h"
#include "library/model/artist.h"
#include "library/model/engine.h"
#include "library/model/song.h"
#include "library/records/genre.h"

using namespace Tonvale;
using namespace id3fixtures;

namespace {

// One file per row: how it is encoded from the generated WAVE file ({in},
// {out}), and the mutagen statements that tag `f` (a mutagen.File).
struct Row {
    const char* name;
    const char* encode;
    // Python source run before the shared part of the script in tagAndRead. It has to leave a tag
    // object named `f` behind, and may use `path`, which the script sets first.
    const char* tagging;
    // mutagen gives an Ogg Vorbis file's nominal rate from its header, the
    // song the stream's real average: these are only checked to be set.
    bool averageBitRate = false;
};

// The MP3 row builds an empty EasyID3 without a path, because a file fresh from lame has no ID3
// tag yet and loading one would raise. The other rows open the encoded file itself. All four
// objects accept the same keys and `f.save(path)`, so the rest of the script is shared.
const Row rows[] = {
    {"song.mp3", "lame --quiet -b 160 {in} {out}",
     "from mutagen.easyid3 import EasyID3\nf = EasyID3()\n"},
    {"song.m4a", "ffmpeg -v error -y -i {in} -c:a aac -b:a 96k -fflags +bitexact {out}",
     "from mutagen.easymp4 import EasyMP4\nf = EasyMP4(path)\n"},
    {"song.flac", "flac --silent -o {out} {in}", "from mutagen.flac import FLAC\nf = FLAC(path)\n"},
    {"song.ogg", "oggenc --quiet -o {out} {in}",
     "from mutagen.oggvorbis import OggVorbis\nf = OggVorbis(path)\n", true},
};

// Tags the file and prints what mutagen reads back, one "key=value" a line.
std::map<std::string, std::string> tagAndRead(const std::string& path, const Row& row) {
    // The doubled backslash leaves the accented letter as a Python escape, so the command line
    // stays plain ASCII whatever the shell's locale. After saving, the file is opened anew through
    // mutagen.File, so the printed values come from the disk and not from `f`.
    const std::string script =
        std::string("import sys\npath = sys.argv[1]\n") + row.tagging +
        "f['title'] = ['Caf\\xe9 Song']\nf['artist'] = ['The Artist']\n"
        "f['album'] = ['An Album']\nf['date'] = ['2004']\nf['tracknumber'] = ['5/9']\n"
        "f['genre'] = ['Jazz']\nf.save(path)\n"
        "import mutagen\nm = mutagen.File(path, easy=True)\n"
        "for k in ('title', 'artist', 'album', 'date', 'tracknumber', 'genre'):\n"
        "    print(k + '=' + m[k][0])\n"
        "print('length=%f' % m.info.length)\nprint('bitrate=%d' % m.info.bitrate)\n";
    const std::string out = capture(shellQuoted(mutagenPython()) + " -c " + shellQuoted(script) +
                                    " " + shellQuoted(path));
    // Each line is cut at its first equals sign, so a value may itself hold one. Lines without the
    // sign are dropped, and a last line without a newline still counts.
    std::map<std::string, std::string> read;
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        if (end == std::string::npos) end = out.size();
        const std::string line = out.substr(at, end - at);
        const size_t equals = line.find('=');
        if (equals != std::string::npos) read[line.substr(0, equals)] = line.substr(equals + 1);
        at = end + 1;
    }
    return read;
}

// A null text becomes an empty string, so a missing title shows up as a failed comparison and not
// as a crash.
std::string narrow(const wchar_t* text) {
    return toNarrowString(text ? text : L"");
}

} // namespace

TEST(MutagenTaggedFolderTest, SongsCarryWhatMutagenReads) {
    if (mutagenPython().empty() || !haveTool("lame") || !haveTool("ffmpeg"))
        GTEST_SKIP() << "mutagen, lame or ffmpeg missing";
    const std::string helperFolder = std::string(TEST_BINARY_DIR) + "/bin/Contents/Resources";
    // The registry is shared by the whole process, so formats are added only when no earlier test
    // has done so. The helper folder is set either way.
    if (FileFormat::formatRegistry().empty()) registerToolFormats(utf8Decode(helperFolder).c_str());
    QuickTimeFormat::instance().setTagHelperFolder(utf8Decode(helperFolder));
    connectLibraryFormatLookup();

    ScratchFolder music;
    std::map<std::string, std::map<std::string, std::string>> expected;
    for (const Row& row : rows) {
        const std::string made =
            encoded(std::string("mutagen-") + row.name, row.encode, 44100, 2, 4);
        ASSERT_FALSE(made.empty()) << row.name;
        const std::string path = music / row.name;
        // Tagging works on a copy in the scratch folder, which leaves the encoded file untouched.
        std::filesystem::copy_file(made, path);
        expected[row.name] = tagAndRead(path, row);
        // Six tag keys plus length and bitrate make eight. A script that fails part way prints
        // fewer lines and stops the test here.
        ASSERT_EQ(expected[row.name].size(), 8u) << row.name;
    }

    Engine engine(nullptr, false, false);
    ASSERT_TRUE(addPath(engine, utf8Decode(music.path()).c_str(), nullptr, nullptr, nullptr,
                        nullptr, nullptr));
    ASSERT_EQ(engine.songs.size(), std::size(rows));
    for (const auto& song : engine.songs) {
        const std::string name = narrow(song->fileName);
        SCOPED_TRACE(name);
        // Songs are matched by file name, so the order in which the folder was added doesn't
        // matter.
        const auto& m = expected.at(name);
        EXPECT_EQ(narrow(song->getTitle()), m.at("title"));
        ASSERT_NE(song->artist, nullptr);
        EXPECT_EQ(narrow(song->artist->getName()), m.at("artist"));
        ASSERT_NE(song->album, nullptr);
        EXPECT_EQ(narrow(song->album->getName()), m.at("album"));
        ASSERT_NE(song->genre, nullptr);
        EXPECT_EQ(narrow(song->genre->getName()), m.at("genre"));
        EXPECT_EQ(song->year, std::stoi(m.at("date")));
        // std::stoi stops at the slash, so "5/9" gives track 5.
        EXPECT_EQ(song->track, std::stoi(m.at("tracknumber")));
        // The song holds whole seconds, cut and not rounded: a length of 4.9 would be expected as
        // 4.
        EXPECT_EQ(song->duration, int(std::stod(m.at("length"))));
        const Row& row = *std::find_if(std::begin(rows), std::end(rows),
                                       [&](const Row& r) { return name == r.name; });
        if (row.averageBitRate)
            EXPECT_GT(song->bitRate, 0);
        else
            EXPECT_NEAR(song->bitRate, std::stoi(m.at("bitrate")) / 1000.0, 1.0);
    }
}

// The cache file: round trips, the layouts of older versions, refused and
// damaged files, the safe save and the archive library beside the cache.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "foundation/log_file.h"
#include "foundation/platform_layer.h"
#include "library/cache/cache_failure.h"
#include "library/records/engine_listener.h"
#include "library/records/feed.h"
#include "library/records/song_lyrics.h"
#include "tests/library/rich_library.h"
#include "tests/platform/scratch_folder.h"

namespace {

using namespace Tonvale;
using Bytes = std::vector<unsigned char>;

// Loads a library from memory. If the input reports a failure the result is null even when
// readCache returned an engine, so callers need to test just the pointer.
std::unique_ptr<Engine> loadBytes(const Bytes& bytes, bool asArchive = false) {
    BufferDataInput input(bytes.data(), int(bytes.size()));
    auto engine = Engine::readCache(input, nullptr, asArchive, false, nullptr, nullptr);
    if (input.failed()) return nullptr;
    return engine;
}

// Where two saves part, for a readable failure.
std::string difference(const Bytes& a, const Bytes& b) {
    // Index of the first byte that differs. When one save is a prefix of the other it ends as the
    // shorter length, which the size check below tells apart from equality.
    size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at])
        ++at;
    if (at == a.size() && at == b.size()) return "same";
    auto window = [&](const Bytes& bytes) {
        std::string text;
        // Shows up to 24 bytes before the difference and 8 from it on; at 30 that is bytes 6 to
        // 37. The test on 24 keeps the unsigned subtraction from wrapping near the start.
        for (size_t i = at >= 24 ? at - 24 : 0; i < std::min(bytes.size(), at + 8); ++i) {
            // Two hex digits, a space and the terminator fill the four characters.
            char hex[4];
            snprintf(hex, sizeof hex, "%02x ", bytes[i]);
            text += hex;
        }
        return text;
    };
    return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size()) +
           ", first difference at " + std::to_string(at) + ": " + window(a) + "| " + window(b);
}

void writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

Bytes fileBytes(const std::string& path) {
    std::string text = readFile(path);
    return Bytes(text.begin(), text.end());
}

// Turns the log on for one test and collects what it wrote.
class LogCapture {
public:
    // Remembers the global log settings and the destructor puts them back. Declare it after the
    // folder it writes to, so that it is destroyed first and the path no longer points there when
    // the folder object goes.
    explicit LogCapture(const ScratchFolder& folder)
        : path_(folder / "log.txt"), savedPath_(logFilePath), savedExceptions_(logExceptions) {
        logFilePath = toWideString(path_);
        logExceptions = true;
    }
    ~LogCapture() {
        logFilePath = savedPath_;
        logExceptions = savedExceptions_;
    }
    // Reads the whole file again on each call and clears nothing, so texts logged by earlier cases
    // of the same test are still in it.
    std::string text() const { return readFile(path_); }

private:
    std::string path_;
    std::wstring savedPath_;
    bool savedExceptions_;
};

// Sets the global digest switch for one scope. The destructor restores it also when a failed
// ASSERT leaves the test early.
class DigestSwitch {
public:
    explicit DigestSwitch(bool on) : saved_(fileDigestsEnabled) { fileDigestsEnabled = on; }
    ~DigestSwitch() { fileDigestsEnabled = saved_; }

private:
    bool saved_;
};

// --- Round trips -------------------------------------------------------------------

TEST(CacheFileTest, RichLibrarySavesLoadsAndSavesAgainToTheSameBytes) {
    Engine engine(nullptr, false, false);
    richlibrary::fill(engine, 60, 4, true);
    // This fifth playlist must not reach the file: four are expected after the load.
    auto transient = std::make_unique<UserPlaylist>();
    transient->type = 3; // not a kept kind
    engine.addPlaylist(std::move(transient));

    Bytes first = richlibrary::save(engine);
    ASSERT_FALSE(first.empty());
    // The first byte of a cache file is its version, and saving writes 32.
    EXPECT_EQ(first[0], 32);
    auto loaded = loadBytes(first);
    ASSERT_TRUE(loaded);
    // Comparing the second save with the first covers what the file holds without naming each
    // field; the checks below add what equal bytes cannot show, such as pointers and flags.
    EXPECT_EQ(difference(richlibrary::save(*loaded), first), "same");

    EXPECT_EQ(loaded->songs.size(), 60u);
    EXPECT_EQ(loaded->albums.size(), engine.albums.size());
    EXPECT_EQ(loaded->artists.size(), engine.artists.size());
    EXPECT_EQ(loaded->genres.size(), engine.genres.size());
    EXPECT_EQ(loaded->userPlaylists.size(), 4u);
    ASSERT_EQ(loaded->songFilters.size(), 1u);
    EXPECT_EQ(loaded->songFilters[0]->rowCount, 2);
    ASSERT_EQ(loaded->watchFolders.size(), 2u);
    EXPECT_EQ(loaded->watchFolders[1]->path, L"/music/ü");
    EXPECT_FALSE(loaded->watchFolders[1]->flagA);
    EXPECT_FALSE(loaded->watchDefaultA);
    ASSERT_TRUE(loaded->deviceThunk);
    EXPECT_TRUE(loaded->deviceThunk->keptInCache);
    // The cast is valid only as long as the device made for this library is a TextDevice.
    EXPECT_EQ(static_cast<richlibrary::TextDevice*>(loaded->deviceThunk)->state, L"player 1");
    ASSERT_EQ(loaded->serverArtists.size(), 1u);
    EXPECT_EQ(loaded->serverDataVersion, 12);
    ASSERT_TRUE(loaded->wordIndex);
    EXPECT_FALSE(loaded->wordIndex->words.empty());
    // Loading a file of the current version changes nothing that would have to be saved.
    EXPECT_FALSE(loaded->isDirty());

    // Songs point at the library's own pooled texts and the mix at loaded songs.
    Song* song = loaded->findSong(L"/music/Artist 0/Album 0", L"track 0.mp3");
    ASSERT_TRUE(song);
    EXPECT_EQ(song->directory, loaded->internText(L"/music/Artist 0/Album 0"));
    EXPECT_TRUE(song->fingerprint);
    EXPECT_TRUE(song->getCustomFieldPointer<SongLyrics>(Song::FieldLyrics));
    for (auto& playlist : loaded->userPlaylists) {
        // A playlist may have no current mix. For one that has, a negative index would mean that
        // the mix points at a song the loaded library does not hold.
        if (Playlist* mix = playlist->getCurrentMix()) {
            for (Song* member : mix->songs)
                EXPECT_GE(loaded->getSongIndex(member), 0);
        }
    }
}

TEST(CacheFileTest, EmptyLibraryRoundTrip) {
    Engine engine(nullptr, false, false);
    Bytes first = richlibrary::save(engine);
    auto loaded = loadBytes(first);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(richlibrary::save(*loaded), first);
    EXPECT_TRUE(loaded->songs.empty());
}

// --- Older versions ------------------------------------------------------------------

// Markers placed in the header fields a version holds.
struct Header {
    int32_t exactNames = 1;
    bool pending = true;
    int64_t contentTime = 1500000000;
    bool albumsByFolder = false;
    bool watchA = false, watchB = false;
};

// The engine-level fields of a file of that version, then empty item lists.
Bytes oldFile(int v, const Header& h) {
    // The order of these steps is the order in the file, and each condition names the versions
    // that hold the field. Fields that were dropped later, such as the number 77 of versions 11 to
    // 18, still have to be read past or all that follows shifts.
    BufferDataOutput out;
    out.writeByte(v);
    if (v >= 30) out.writeInt(0);
    if (v >= 27) {
        out.writeInt(0);
        // Read back as serverDataVersion.
        out.writeInt(5);
    }
    if (v >= 24) out.writeByte(0); // no custom fields
    if (v >= 23) out.writeLong(h.contentTime);
    if (v >= 22) out.writeBoolean(h.albumsByFolder);
    if (v >= 21) out.writeBoolean(false);
    if (v >= 19) out.writeLong(0);
    // The default for B comes before the one for A, though B was added a version later.
    if (v >= 15) out.writeBoolean(h.watchB);
    if (v >= 14) {
        out.writeBoolean(h.watchA);
        out.writeInt(1);
        out.writeUTF(L"/watched");
        // From version 16 on a folder carries its own two flags and no longer takes the defaults.
        if (v >= 16) {
            out.writeBoolean(true);
            out.writeBoolean(true);
        }
    }
    if (v >= 12) {
        out.writeInt(0);
        out.writeInt(0);
    }
    if (v >= 11 && v <= 18) out.writeInt(77);
    if (v >= 9) out.writeInt(h.exactNames);
    if (v >= 6 && v <= 7) {
        out.writeBoolean(true);
        out.writeLong(1);
    }
    if (v >= 4 && v <= 7) out.writeBoolean(h.pending);
    if (v >= 3 && v <= 7) out.writeLong(2);
    if (v >= 2 && v <= 5) out.writeLong(3);
    // Counts of genres, artists, albums and songs, 16 bytes together. Other helpers cut off these
    // bytes, and the boolean that follows from version 20 on, to put in lists of their own, so a
    // change here has to be made there too.
    for (int list = 0; list < 4; ++list)
        out.writeInt(0);
    if (v >= 20) out.writeBoolean(false);
    return out.bytes();
}

TEST(CacheFileTest, EveryOlderHeaderLayoutLoadsWithItsDefaults) {
    // With digests on, versions up to 28 set pendingWork by themselves, which would hide whether
    // the stored flag of versions 4 to 7 was read.
    DigestSwitch digests(false);
    Header h;
    for (int v = 1; v <= 32; ++v) {
        SCOPED_TRACE(v);
        Bytes bytes = oldFile(v, h);
        auto engine = loadBytes(bytes);
        ASSERT_TRUE(engine);
        EXPECT_EQ(engine->exactNames, v >= 9 ? 1 : 0);
        EXPECT_EQ(engine->contentTime, v >= 23 ? 1500000000 : 0);
        EXPECT_EQ(engine->albumsByFolder, v >= 22 ? false : true);
        EXPECT_EQ(engine->serverDataVersion, v >= 27 ? 5 : 0);
        if (v >= 14) {
            ASSERT_EQ(engine->watchFolders.size(), 1u);
            EXPECT_EQ(engine->watchFolders[0]->path, L"/watched");
            // Before 16 the folder takes the defaults; before 15 B is true.
            EXPECT_EQ(engine->watchFolders[0]->flagA, v >= 16);
            // Version 14 stores no B, so the folder gets true; version 15 stores false and passes
            // that on; from 16 the folder's own true counts.
            EXPECT_EQ(engine->watchFolders[0]->flagB, v >= 16 || v < 15);
        } else {
            EXPECT_TRUE(engine->watchFolders.empty());
        }
        if (v >= 4 && v <= 7) {
            EXPECT_TRUE(engine->pendingWork);
        }
        // A library from version 6 or older comes back dirty, so the next flush writes it in the
        // current layout.
        EXPECT_EQ(engine->isDirty(), v <= 6);

        // Cut anywhere, the same file gives no library.
        for (size_t cut = 0; cut < bytes.size(); ++cut) {
            // Takes each proper prefix, from no bytes at all to all but the last one. None may
            // load, so even the final byte of each layout is required.
            Bytes shorter(bytes.begin(), bytes.begin() + long(cut));
            EXPECT_FALSE(loadBytes(shorter)) << cut;
        }
    }
}

TEST(CacheFileTest, OldFilesWantTheFileDigests) {
    DigestSwitch digests(true);
    // 28 and 29 stand on either side of the limit: files up to version 28 ask for the digest work,
    // later ones do not.
    for (int v : {8, 28, 29, 32}) {
        Header h;
        h.pending = false;
        auto engine = loadBytes(oldFile(v, h));
        ASSERT_TRUE(engine);
        EXPECT_EQ(engine->pendingWork, v <= 28) << v;
    }
}

TEST(CacheFileTest, Version9ReadsEightBitTextsForThatLoadOnly) {
    // One genre (versions before 25 hold its name alone), no other items.
    auto withGenre = [](int v) {
        Bytes bytes = oldFile(v, Header());
        // The four list counts are 16 bytes, and one more byte follows from version 20 on. They
        // are removed so that a list with one genre can take their place.
        Bytes tail(bytes.end() - 16 - (v >= 20 ? 1 : 0), bytes.end());
        bytes.resize(bytes.size() - tail.size());
        BufferDataOutput out;
        out.writeInt(1);
        // From version 25 a genre record has a long and two ints in front of its name.
        if (v >= 25) {
            out.writeLong(0);
            out.writeInt(0);
            out.writeInt(0);
        }
        out.writeUTF(L"Łódź");
        for (int list = 0; list < 3; ++list)
            out.writeInt(0);
        if (v >= 20) out.writeBoolean(false);
        bytes.insert(bytes.end(), out.bytes().begin(), out.bytes().end());
        return bytes;
    };
    auto legacy = loadBytes(withGenre(9));
    ASSERT_TRUE(legacy);
    ASSERT_EQ(legacy->genres.size(), 1u);
    std::wstring name = legacy->genres[0]->getName();
    // The name holds letters above 255, such as U+0141. Read as eight-bit text, each unit stays
    // below 256, so the name cannot come out as it was written.
    EXPECT_NE(name, L"Łódź");
    for (wchar_t c : name)
        EXPECT_LT(unsigned(c), 256u);
    // The counter has to be back at zero once the load is over; the version 32 load that follows
    // reads the same name whole.
    EXPECT_EQ(legacyStrings.load(), 0);

    auto modern = loadBytes(withGenre(32));
    ASSERT_TRUE(modern);
    ASSERT_EQ(modern->genres.size(), 1u);
    EXPECT_STREQ(modern->genres[0]->getName(), L"Łódź");
}

TEST(CacheFileTest, LoadsOnTwoThreadsKeepTheirOwnTextForm) {
    Engine engine(nullptr, false, false);
    richlibrary::fill(engine, 30, 2, false);
    Bytes modern = richlibrary::save(engine);
    Bytes legacy = oldFile(9, Header());
    // Each flag is written by one thread and read here after join, so neither needs to be atomic.
    bool modernOk = true, legacyOk = true;
    // Runs current loads beside version 9 loads. If the eight-bit reading of one thread reached
    // the other, names would change and the new save would no longer match the bytes.
    std::thread a([&] {
        for (int i = 0; i < 20 && modernOk; ++i) {
            auto loaded = loadBytes(modern);
            modernOk = loaded && richlibrary::save(*loaded) == modern;
        }
    });
    std::thread b([&] {
        for (int i = 0; i < 200 && legacyOk; ++i)
            legacyOk = loadBytes(legacy) != nullptr;
    });
    a.join();
    b.join();
    EXPECT_TRUE(modernOk);
    EXPECT_TRUE(legacyOk);
}

// A version 4 file: albums are numbered in the file and songs name them by
// those numbers.
Bytes numberedAlbumsFile(int32_t firstNumber, int32_t secondNumber) {
    Bytes bytes = oldFile(4, Header());
    // Exactly 16 bytes, as version 4 has no boolean after the lists.
    bytes.resize(bytes.size() - 16); // the empty item lists
    BufferDataOutput out;
    out.writeInt(1);
    out.writeUTF(L"Rock");
    out.writeInt(1);
    out.writeUTF(L"Ann");
    out.writeInt(2);
    // The album called Second is stored first, so position and number disagree. With 7 and 70, the
    // album at position 0 has number 70, and a loader that took the number for an index would not
    // find it.
    for (auto [number, name] :
         {std::pair<int32_t, const wchar_t*>{secondNumber, L"Second"}, {firstNumber, L"First"}}) {
        out.writeInt(0);
        out.writeInt(number);
        out.writeUTF(name);
    }
    out.writeInt(2);
    // Each file name and folder is written as a number followed by its text. The numbers run on
    // through both songs, so "/m" is stored twice, as 2 and as 4.
    int32_t nextText = 1;
    for (auto [number, file] : {std::pair<int32_t, const wchar_t*>{firstNumber, L"one.mp3"},
                                {secondNumber, L"two.mp3"}}) {
        out.writeUTF(L"Title");
        out.writeBoolean(false);
        out.writeShort(0); // genre
        out.writeInt(0);   // artist
        out.writeInt(nextText++);
        out.writeUTF(file);
        out.writeInt(nextText++);
        out.writeUTF(L"/m");
        out.writeInt(number);
        out.writeShort(2001);
        out.writeByte(3);   // track
        out.writeInt(180);  // duration
        out.writeLong(100); // size
        out.writeLong(5);   // modified
        out.writeShort(0);  // flags
        // Each of the 35 values equals its index, so finding 34 in the last one shows that none
        // was lost or shifted.
        for (int v = 0; v < 35; ++v)
            out.writeShort(v);
    }
    bytes.insert(bytes.end(), out.bytes().begin(), out.bytes().end());
    return bytes;
}

// The album each song ended up in, by file name.
std::map<std::wstring, std::wstring> albumsOfSongs(const Engine& engine) {
    std::map<std::wstring, std::wstring> found;
    for (auto& song : engine.songs)
        found[song->fileName] = song->album ? song->album->getName() : L"";
    return found;
}

TEST(CacheFileTest, Version4SongsFindTheirAlbumsByNumberInEachLoad) {
    const std::map<std::wstring, std::wstring> expected{{L"one.mp3", L"First"},
                                                        {L"two.mp3", L"Second"}};
    auto engine = loadBytes(numberedAlbumsFile(7, 70));
    ASSERT_TRUE(engine);
    EXPECT_EQ(albumsOfSongs(*engine), expected);
    EXPECT_TRUE(engine->isDirty());
    // The map from numbers to albums belongs to one load. Left behind, it could tie songs of the
    // next file to albums of this one.
    EXPECT_FALSE(hasAlbumNumberMap());
    ASSERT_EQ(engine->songs.size(), 2u);
    EXPECT_EQ(engine->songs[0]->year, 2001);
    EXPECT_EQ(engine->songs[0]->analysis[34], 34);

    // Loads on two threads, numbered differently, keep their own numbers.
    bool ok[2] = {true, true};
    std::thread loads[2];
    // The lambda copies t because the loop goes on changing it while the threads run.
    for (int t = 0; t < 2; ++t)
        loads[t] = std::thread([&, t] {
            // The second thread swaps the numbers, so 7 means First in one file and Second in the
            // other. A map shared between the threads would give songs the wrong album.
            Bytes bytes = t == 0 ? numberedAlbumsFile(7, 70) : numberedAlbumsFile(70, 7);
            for (int i = 0; i < 200 && ok[t]; ++i) {
                auto loaded = loadBytes(bytes);
                ok[t] = loaded && albumsOfSongs(*loaded) == expected;
            }
        });
    for (auto& load : loads)
        load.join();
    EXPECT_TRUE(ok[0]);
    EXPECT_TRUE(ok[1]);
}

// --- Refused and damaged files ---------------------------------------------------------

TEST(CacheFileTest, VersionsOutsideTheRangeAreRefused) {
    ScratchFolder folder;
    LogCapture log(folder);
    struct Case {
        int version;
        bool newer;
        const char* logged;
    } cases[] = {{0, false, nullptr},
                 {33, false, "Unsupported!"},
                 {34, true, nullptr},
                 {255, true, nullptr}};
    for (const Case& c : cases) {
        Bytes bytes = oldFile(32, Header());
        // Just the version byte changes; the rest stays a well-formed version 32 file, so the
        // refusal must come from that byte.
        bytes[0] = uint8_t(c.version);
        // Set to the opposite of what is expected, so the check shows that the load writes the
        // flag both ways: false for 0 and 33, true from 34 on.
        newerCacheFound = !c.newer;
        EXPECT_FALSE(loadBytes(bytes)) << c.version;
        EXPECT_EQ(newerCacheFound.load(), c.newer) << c.version;
        std::string text = log.text();
        if (c.logged) {
            EXPECT_NE(text.find(c.logged), std::string::npos) << c.version;
        }
    }
    // First and last occurrence agree, so over all four loads the text was logged once, for
    // version 33.
    EXPECT_EQ(log.text().find("Unsupported!"), log.text().rfind("Unsupported!"));
}

TEST(CacheFileTest, BadCountsAndRecordsFailTheLoadWithAText) {
    ScratchFolder folder;
    LogCapture log(folder);
    // Writes the fields of version 32 in the order oldFile uses, without a watch folder, and stops
    // after the playlist count. The cases append what they need behind it.
    auto patched = [](int32_t playlistCount, int32_t genreCount, int playlistVersion) {
        auto holder = std::make_shared<BufferDataOutput>();
        BufferDataOutput& out = *holder;
        out.writeByte(32);
        out.writeInt(0);
        out.writeInt(0);
        out.writeInt(0);
        out.writeByte(0);
        out.writeLong(1);
        out.writeBoolean(true);
        out.writeBoolean(false);
        out.writeLong(0);
        out.writeBoolean(true);
        out.writeBoolean(true);
        out.writeInt(0);
        out.writeInt(playlistCount);
        // A playlist record starts with a version byte of its own, which is what the value 99 is
        // refused for.
        if (playlistCount > 0) out.writeByte(playlistVersion);
        return holder;
    };
    struct Case {
        std::function<Bytes()> make;
        const char* logged;
    } cases[] = {
        {[&] { return patched(1, 0, 99)->bytes(); }, "Unsupported version (UserPlaylist)"},
        {[&] { return patched(0x7FFFFFFF, 0, 7)->bytes(); }, "Bad playlist count"},
        {[&] {
             auto out = patched(0, 0, 0);
             out->writeInt(0);  // filters
             out->writeInt(0);  // exact names
             // Counts are signed in the file, so a negative one has to be caught before it is used
             // as a size.
             out->writeInt(-1); // genres
             return out->bytes();
         },
         "Bad genre count"},
        {[&] {
             auto out = patched(0, 0, 0);
             out->writeInt(0);
             out->writeInt(0);
             // The file ends right here, so it cannot hold that many genres. The count is refused
             // with the same text as the negative one.
             out->writeInt(0x7FFFFFFF);
             return out->bytes();
         },
         "Bad genre count"},
        {[&] {
             Bytes bytes = oldFile(32, Header());
             // Byte 0 is the version and bytes 1 to 4 are the feed count, high byte first, so a 1
             // at index 4 makes the count 1.
             bytes[4] = 1; // feed count 1
             return bytes;
         },
         "Unsupported feeds"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(loadBytes(c.make())) << c.logged;
        EXPECT_NE(log.text().find(c.logged), std::string::npos) << c.logged;
    }
    // This general line comes in addition to the text of the particular error.
    EXPECT_NE(log.text().find("Error loading cache."), std::string::npos);
}

TEST(CacheFileTest, CutOrFlippedRichFilesNeverCrash) {
    Engine engine(nullptr, false, true);
    richlibrary::fill(engine, 12, 2, true);
    Bytes bytes = richlibrary::save(engine);
    // Steps of 7 here and 5 below keep the number of loads down while the positions still fall on
    // different parts of the records.
    for (size_t cut = 0; cut < bytes.size(); cut += 7) {
        Bytes shorter(bytes.begin(), bytes.begin() + long(cut));
        EXPECT_FALSE(loadBytes(shorter)) << cut;
    }
    for (size_t at = 0; at < bytes.size(); at += 5) {
        Bytes flipped = bytes;
        // The mask has bits set, so the byte is sure to change.
        flipped[at] ^= 0xA5;
        loadBytes(flipped); // a library or none, never a crash
    }

    // The same through a file, with the reason in the log.
    ScratchFolder folder;
    LogCapture log(folder);
    std::string path = folder / "cut.tqlib";
    std::wstring widePath = toWideString(path);
    // One cut leaves the version byte alone, one ends inside the data and one lacks just the last
    // byte.
    for (size_t cut : {size_t(1), bytes.size() / 3, bytes.size() - 1}) {
        writeFile(path, Bytes(bytes.begin(), bytes.begin() + long(cut)));
        EXPECT_FALSE(Engine::loadCache(widePath.c_str(), false, true, nullptr, nullptr)) << cut;
    }
    EXPECT_NE(log.text().find("Error reading cache - file was probably corrupt."),
              std::string::npos);
    // A path with no file behind it gives null as well, not an empty library.
    EXPECT_FALSE(Engine::loadCache(toWideString(folder / "missing").c_str(), false, false, nullptr,
                                   nullptr));
}

TEST(CacheFileTest, DeviceRecordsOfUnknownKindsFailTheLoad) {
    Engine engine(nullptr, false, false);
    richlibrary::fill(engine, 3, 0, true);
    // This state makes the device record fail when it is read. The whole load must then give null,
    // not a library that has quietly lost its device.
    static_cast<richlibrary::TextDevice*>(engine.deviceThunk)->state = L"throw";
    EXPECT_FALSE(loadBytes(richlibrary::save(engine)));
}

// --- Clean-up after the load ---------------------------------------------------------

TEST(CacheFileTest, FuzzyDuplicateArtistsMergeIntoTheFirstOfTheirRun) {
    Engine engine(nullptr, false, false);
    engine.setExactNames(1); // keep all three apart while building
    Song* a =
        richlibrary::addSong(engine, L"/m/a", L"1.mp3", L"One", L"The Band", L"A", L"Rock", 1);
    Song* b = richlibrary::addSong(engine, L"/m/b", L"2.mp3", L"Two", L"Band", L"B", L"Rock", 1);
    Song* c = richlibrary::addSong(engine, L"/m/c", L"3.mp3", L"Three", L"band", L"C", L"Rock", 1);
    Song* d = richlibrary::addSong(engine, L"/m/d", L"4.mp3", L"Four", L"Other", L"D", L"Rock", 1);
    // Song d refers to the artist "band", one of the duplicates, through its composer field alone.
    // The merge has to redirect such role fields too, or they would point at an artist that is
    // gone.
    d->setCustomFieldPointer(Song::FieldComposer, c->artist);
    engine.sortSongs();
    ASSERT_EQ(engine.artists.size(), 4u);
    // Switched back before the save, so the file asks for loose name matching and the loader finds
    // "The Band", "Band" and "band" to be one artist.
    engine.setExactNames(0);
    (void)a;
    (void)b;

    auto loaded = loadBytes(richlibrary::save(engine));
    ASSERT_TRUE(loaded);
    // The merged artist and "Other" remain of the four.
    ASSERT_EQ(loaded->artists.size(), 2u);
    Artist* keeper = loaded->findArtist(L"band");
    ASSERT_TRUE(keeper);
    for (auto& song : loaded->songs) {
        if (wcscmp(song->getTitle(), L"Four") == 0) {
            EXPECT_EQ(song->getRoleArtist(Song::FieldComposer), keeper);
        } else {
            EXPECT_EQ(song->artist, keeper);
        }
    }
    EXPECT_EQ(keeper->albums.size(), 4u); // its own three and the composed one
    // Merging changed the library compared with its file, so it has to be saved again.
    EXPECT_TRUE(loaded->isDirty());
}

TEST(CacheFileTest, ItemsMadeDuringTheLoadAreFoundAfterIt) {
    for (int exact : {0, 1}) {
        Engine engine(nullptr, false, false);
        engine.setExactNames(exact);
        Song* lost = richlibrary::addSong(engine, L"/m", L"a.mp3", L"A", L"Aaron", L"X", L"G", 1);
        richlibrary::addSong(engine, L"/m", L"b.mp3", L"B", L"Zed", L"Y", L"G", 1);
        engine.sortSongs();
        lost->artist = nullptr; // written as -1: read back as "Various Artists"
        // A song without a genre comes back under "Miscellaneous", which the loader has to create.
        lost->genre = nullptr;
        auto loaded = loadBytes(richlibrary::save(engine));
        ASSERT_TRUE(loaded) << exact;
        EXPECT_TRUE(loaded->findArtist(L"Various Artists")) << exact;
        // Looking up an artist that came from the file shows that adding one during the load did
        // not upset the search.
        EXPECT_TRUE(loaded->findArtist(L"Zed")) << exact;
        EXPECT_TRUE(loaded->findGenre(L"Miscellaneous")) << exact;
        Song* back = loaded->findSong(L"/m", L"a.mp3");
        ASSERT_TRUE(back);
        EXPECT_EQ(back->artist, loaded->findArtist(L"Various Artists"));
        EXPECT_STREQ(back->album->getName(), L"X");
    }
}

// --- Save ------------------------------------------------------------------------------

class RecordingErrors : public EngineListener {
public:
    // Keeps a copy of each text, so the list stays usable after the caller's pointer is gone.
    void showError(const wchar_t* text, void*) override { errors.push_back(text); }
    std::vector<std::wstring> errors;
};

// A filled library with a cache path in its own folder. The order of the members matters: path
// needs folder, widePath needs path, and engine takes the address of listener. Destruction runs
// the other way, so the engine goes while its listener still exists.
struct SavedLibrary {
    ScratchFolder folder;
    std::string path = folder / "library.tqlib";
    std::wstring widePath = toWideString(path);
    RecordingErrors listener;
    Engine engine{&listener, false, false};
    SavedLibrary() {
        richlibrary::fill(engine, 20, 2, false);
        engine.setCachePath(widePath.c_str());
    }
};

TEST(CacheFileTest, FlushWritesADirtyLibraryOnce) {
    SavedLibrary lib;
    // Cleared by hand so that the first flush meets a clean library whatever filling it did to the
    // flag.
    lib.engine.dirty = false;
    EXPECT_TRUE(lib.engine.flush(false, nullptr)); // clean: nothing to do
    EXPECT_EQ(access(lib.path.c_str(), F_OK), -1);

    lib.engine.markDirty(false);
    ASSERT_TRUE(lib.engine.flush(false, nullptr));
    EXPECT_FALSE(lib.engine.isDirty());
    Bytes onDisk = fileBytes(lib.path);
    EXPECT_EQ(onDisk, richlibrary::save(lib.engine));
    struct stat record;
    ASSERT_EQ(stat(lib.path.c_str(), &record), 0);
    // A cache file that did not exist before is created readable and writable for its owner alone.
    EXPECT_EQ(record.st_mode & 0777, 0600u);
    // The new content is written under this name first; after a successful save nothing may be
    // left there.
    EXPECT_EQ(access((lib.path + "-saving").c_str(), F_OK), -1);

    auto loaded = Engine::loadCache(lib.widePath.c_str(), false, false, nullptr, nullptr);
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(loaded->isDirty());
    // The load remembers the stamp of the file it read. Were it different, the next flush would
    // take the file for one changed by another program.
    EXPECT_EQ(loaded->cacheStampLastSeen, stampCacheFile(lib.widePath.c_str()));
    EXPECT_EQ(difference(richlibrary::save(*loaded), onDisk), "same");
}

TEST(CacheFileTest, FlushLeavesAFileAnotherProgramChanged) {
    SavedLibrary lib;
    lib.engine.markDirty(false);
    ASSERT_TRUE(lib.engine.flush(false, nullptr));

    // Same second, same size: only the nanoseconds tell.
    struct stat record;
    ASSERT_EQ(stat(lib.path.c_str(), &record), 0);
    struct timespec times[2] = {record.st_atim, record.st_mtim};
    // The remainder wraps 999999999 to 0, so the value stays valid for utimensat and still differs
    // from the old one.
    times[1].tv_nsec = (times[1].tv_nsec + 1) % 1000000000;
    ASSERT_EQ(utimensat(AT_FDCWD, lib.path.c_str(), times, 0), 0);
    Bytes theirs = fileBytes(lib.path);

    lib.engine.markDirty(false);
    // Without force, a stamp that differs from the one last seen stops the save. The library stays
    // dirty, so the changes are not forgotten.
    EXPECT_FALSE(lib.engine.flush(false, nullptr));
    EXPECT_TRUE(lib.engine.changedOnDisk);
    EXPECT_TRUE(lib.engine.isDirty());
    EXPECT_EQ(fileBytes(lib.path), theirs);

    // A different size in the same time stamp is a change too.
    lib.engine.changedOnDisk = false;
    lib.engine.cacheStampLastSeen = stampCacheFile(lib.widePath.c_str());
    // The time stamp matches here and the remembered size is off by one, which has to be enough
    // for a refusal.
    lib.engine.cacheStampLastSeen.size += 1;
    EXPECT_FALSE(lib.engine.flush(false, nullptr));

    // With force the file is written over in spite of the difference, and both marks are cleared.
    EXPECT_TRUE(lib.engine.flush(true, nullptr));
    EXPECT_FALSE(lib.engine.changedOnDisk);
    EXPECT_FALSE(lib.engine.isDirty());
}

TEST(CacheFileTest, FlushReplacesALeftoverAndKeepsThePermissionBits) {
    SavedLibrary lib;
    writeFile(lib.path, {1, 2, 3});
    chmod(lib.path.c_str(), 0640);
    // The file was put there behind the engine's back. Without taking its stamp, the flush would
    // refuse it as a foreign change.
    lib.engine.cacheStampLastSeen = stampCacheFile(lib.widePath.c_str());
    // A leftover temporary that is a link must be replaced, never followed.
    std::string victim = lib.folder / "victim";
    writeFile(victim, {9, 9});
    ASSERT_EQ(symlink(victim.c_str(), (lib.path + "-saving").c_str()), 0);

    lib.engine.markDirty(false);
    ASSERT_TRUE(lib.engine.flush(false, nullptr));
    EXPECT_EQ(fileBytes(victim), (Bytes{9, 9}));
    EXPECT_EQ(fileBytes(lib.path), richlibrary::save(lib.engine));
    struct stat record;
    // lstat looks at the path itself, so a link moved into the place of the cache would be
    // noticed.
    ASSERT_EQ(lstat(lib.path.c_str(), &record), 0);
    EXPECT_TRUE(S_ISREG(record.st_mode));
    // An existing cache hands its mode on to the new file, instead of the 0600 a first save uses.
    EXPECT_EQ(record.st_mode & 0777, 0640u);
}

TEST(CacheFileTest, ACacheReachedThroughALinkIsSavedWhereTheLinkPoints) {
    SavedLibrary lib;
    ASSERT_EQ(mkdir((lib.folder / "real").c_str(), 0700), 0);
    std::string real = lib.folder / "real/library.tqlib";
    writeFile(real, {1, 2, 3});
    ASSERT_EQ(symlink(real.c_str(), lib.path.c_str()), 0);
    lib.engine.cacheStampLastSeen = stampCacheFile(lib.widePath.c_str());

    lib.engine.markDirty(false);
    ASSERT_TRUE(lib.engine.flush(false, nullptr));
    struct stat record;
    ASSERT_EQ(lstat(lib.path.c_str(), &record), 0);
    // The link has to survive. Renaming the new file onto the path as given would put a regular
    // file in its place and leave the real one old.
    EXPECT_TRUE(S_ISLNK(record.st_mode));
    EXPECT_EQ(fileBytes(real), richlibrary::save(lib.engine));
    // The stamp seen is the real file's, so the next save is not refused.
    lib.engine.markDirty(false);
    EXPECT_TRUE(lib.engine.flush(false, nullptr));
}

TEST(CacheFileTest, AFailedSaveKeepsTheOldFileAndTheDirtyFlag) {
    SavedLibrary lib;
    ScratchFolder folder;
    LogCapture log(folder);
    std::wstring missing = toWideString(lib.folder / "no-such-folder/library.tqlib");
    lib.engine.setCachePath(missing.c_str());
    lib.engine.markDirty(false);
    EXPECT_FALSE(lib.engine.flush(false, nullptr));
    EXPECT_TRUE(lib.engine.isDirty());
    // The user hears of the failure once, through the listener.
    ASSERT_EQ(lib.listener.errors.size(), 1u);
    EXPECT_EQ(lib.listener.errors[0], L"Error creating updated cache.");

    // A library that cannot be written (a feed) leaves the old file whole.
    lib.engine.setCachePath(lib.widePath.c_str());
    writeFile(lib.path, {7, 7, 7});
    lib.engine.cacheStampLastSeen = stampCacheFile(lib.widePath.c_str());
    // A library with a feed cannot be written, so this save fails after it has begun. The three
    // old bytes survive because the writing goes to the "-saving" file, which must be gone
    // afterwards.
    lib.engine.feeds.push_back(std::make_unique<Feed>());
    EXPECT_FALSE(lib.engine.flush(false, nullptr));
    EXPECT_EQ(fileBytes(lib.path), (Bytes{7, 7, 7}));
    EXPECT_EQ(access((lib.path + "-saving").c_str(), F_OK), -1);
    EXPECT_NE(log.text().find("Error saving cache [exception]."), std::string::npos);
    lib.engine.feeds.clear();
}

TEST(CacheFileTest, ALoadThatGivesNoLibrarySaysWhy) {
    Engine engine(nullptr, false, true);
    richlibrary::fill(engine, 6, 2, true);
    const Bytes saved = richlibrary::save(engine);
    Bytes badCount = oldFile(32, Header());
    // By the time the count is refused, 1 version byte and 4 count bytes have been read, which is
    // why the expected text names byte 5.
    badCount[4] = 1; // feed count 1
    Bytes newer = saved;
    newer[0] = 40;
    const size_t cut = saved.size() / 2;
    struct Case {
        const char* name;
        Bytes bytes;
        // Looked for as a part of the message, so a row may give just the piece that tells its
        // case apart.
        std::string why;
    } cases[] = {
        {"empty", {}, "it is empty"},
        {"version 0", Bytes(8, 0),
         "it is not a cache file, or one of an unknown version (its first byte is 0; versions 1 "
         "to 32 are read)"},
        {"version 33",
         {33, 0, 0, 0, 0},
         "it is not a cache file, or one of an unknown version (its first byte is 33; versions "
         "1 to 32 are read)"},
        {"newer", newer, "(its first byte is 40;"},
        {"cut", Bytes(saved.begin(), saved.begin() + long(cut)), "it was cut short or is damaged"},
        {"one byte", Bytes(saved.begin(), saved.begin() + 1),
         "it ends after 1 bytes, in the middle of a record: it was cut short or is damaged"},
        {"feeds", badCount,
         "it was cut short or is damaged at byte 5 of " + std::to_string(badCount.size()) +
             ": Unsupported feeds"},
    };
    ScratchFolder folder;
    const std::string path = folder / "library.tqlib";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(path, c.bytes);
        EXPECT_FALSE(Engine::loadCache(toWideString(path).c_str(), false, false, nullptr, nullptr));
        EXPECT_NE(cacheLoadFailure().find(c.why), std::string::npos) << cacheLoadFailure();
    }
    EXPECT_FALSE(
        Engine::loadCache(toWideString(folder.path()).c_str(), false, false, nullptr, nullptr));
    EXPECT_EQ(cacheLoadFailure(), "it is a folder, not a regular file");
    writeFile(path, saved);
    EXPECT_TRUE(Engine::loadCache(toWideString(path).c_str(), false, false, nullptr, nullptr));
    // A load that succeeds empties the text, so it does not go on describing an earlier failure.
    EXPECT_EQ(cacheLoadFailure(), "");
}

TEST(CacheFileTest, AFailedSaveSaysWhichStepFailedAndWhy) {
    SavedLibrary lib;
    const std::string missing = lib.folder / "no-such-folder";
    lib.engine.setCachePath(toWideString(missing + "/library.tqlib").c_str());
    lib.engine.markDirty(false);
    // Forced, so the comparison with the file on disk cannot be what stops the save.
    EXPECT_FALSE(lib.engine.flush(true, nullptr));
    EXPECT_EQ(cacheSaveFailure(),
              "cannot create the new cache file in " + missing + ": No such file or directory");

    lib.engine.setCachePath(lib.widePath.c_str());
    {
        // A full disk: past the file-size limit every write fails.
        rlimit saved{};
        getrlimit(RLIMIT_FSIZE, &saved);
        // Going over the limit sends SIGXFSZ, which by default ends the process. With the signal
        // ignored, the write fails with EFBIG instead, the "File too large" expected below.
        sighandler_t handler = signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved;
        // Only the soft limit is lowered, to 100 bytes, so the process may raise it again without
        // special rights.
        limit.rlim_cur = 100;
        setrlimit(RLIMIT_FSIZE, &limit);
        EXPECT_FALSE(lib.engine.flush(true, nullptr));
        // The limit holds for the whole process, so it is lifted before anything else is written.
        setrlimit(RLIMIT_FSIZE, &saved);
        signal(SIGXFSZ, handler);
    }
    EXPECT_EQ(cacheSaveFailure(),
              "cannot write the new cache file in " + lib.folder.path() + ": File too large");
    // The earlier save failed too, so there is still no file under the real name; a partly written
    // one must not turn up there.
    EXPECT_EQ(access(lib.path.c_str(), F_OK), -1);

    lib.engine.feeds.push_back(std::make_unique<Feed>());
    EXPECT_FALSE(lib.engine.flush(true, nullptr));
    EXPECT_EQ(cacheSaveFailure(), "the library could not be written: Unexpected feeds");
    lib.engine.feeds.clear();

    EXPECT_TRUE(lib.engine.flush(true, nullptr));
    EXPECT_EQ(cacheSaveFailure(), "");
}

// --- Archive library -------------------------------------------------------------------

TEST(CacheFileTest, TheArchiveBesideTheCacheIsLoadedOnce) {
    ScratchFolder folder;
    Engine archived(nullptr, false, false);
    richlibrary::fill(archived, 5, 0, false);
    // openArchive is given no path: it looks for this name in the folder of the cache path.
    writeFile(folder / "archive.tqlib", richlibrary::save(archived));

    Engine engine(nullptr, false, false);
    std::wstring path = toWideString(folder / "main.tqlib");
    engine.setCachePath(path.c_str());
    engine.openArchive(nullptr);
    ASSERT_TRUE(engine.archiveEngine);
    EXPECT_TRUE(engine.archiveEngine->archive);
    EXPECT_EQ(engine.archiveEngine->songs.size(), 5u);
    Engine* first = engine.archiveEngine.get();
    engine.openArchive(nullptr);
    // The same pointer after a second call shows that the archive was not read again, so first
    // stays valid.
    EXPECT_EQ(engine.archiveEngine.get(), first);

    // Its processed songs with fingerprints can be sent to the service.
    static std::vector<Song*> sent;
    sent.clear();
    archiveSongSender = [](Engine&, Song& song, void*) {
        sent.push_back(&song);
        return true;
    };
    // Song 1 loses its processed flag and song 2 its fingerprint, so of the five songs 0, 3 and 4
    // are left to send.
    first->songs[1]->flags &= ~Song::Processed;
    first->songs[2]->fingerprint.reset();
    engine.submitArchive(nullptr);
    // The sender is a global, so it is taken out before other tests run.
    archiveSongSender = nullptr;
    EXPECT_EQ(sent, (std::vector<Song*>{first->songs[0].get(), first->songs[3].get(),
                                        first->songs[4].get()}));

    // With a bare file name, or a file directly under the root, no archive is opened and
    // tryArchive stays false.
    for (const wchar_t* bare : {L"main.tqlib", L"/main.tqlib"}) {
        Engine other(nullptr, false, false);
        other.setCachePath(bare);
        other.openArchive(nullptr);
        EXPECT_FALSE(other.archiveEngine);
        EXPECT_FALSE(other.tryArchive);
    }
}

} // namespace

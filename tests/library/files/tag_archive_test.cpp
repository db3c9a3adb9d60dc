// Archiving analyses and fingerprints into files, over readers whose payloads
// and save results the test chooses.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "library/files/tag_archive.h"
#include "library/files/tag_payloads.h"
#include "library/records/fingerprint.h"
#include "tests/library/engine_test_library.h"
#include "tests/library/fake_tag_writer.h"

using namespace enginetest;
using namespace faketags;

namespace {

// What the archive did to each file, and the save result it gets.
struct Files {
    // Stands in for the disk: a writer starts from a copy of its entry, and a successful save puts
    // the copy back.
    std::map<std::wstring, TagValues> tags;
    std::map<std::wstring, int> saves;
    int result = Tonvale::TagSaved;
    bool throws = false;
};

// The fixture and the writers created through the lookup share this one state, so it must be reset
// for each test.
Files& files() {
    static Files held;
    return held;
}

class ArchivingWriter : public FakeTagWriter {
public:
    // The values are held as the writer's own copy, so payloads set on it stay pending until a
    // save succeeds.
    ArchivingWriter(const std::wstring& path, TagValues values)
        : FakeTagWriter(std::move(values)), path_(path) {}
    int savePendingChanges(bool) override { return save(); }
    // The target path is ignored: a save into a copy is counted and stored under the path the
    // writer was made with.
    int saveTo(const std::wstring&, bool) override { return save(); }

private:
    int save() {
        // Throws before counting, so saves holds the attempts that gave an answer, including
        // failed ones, but not those that threw.
        if (files().throws) throw std::runtime_error("disk gone");
        ++files().saves[path_];
        if (files().result == Tonvale::TagSaved) files().tags[path_] = v;
        return files().result;
    }
    std::wstring path_;
};

class TagArchiveTest : public ::testing::Test {
protected:
    TagArchiveTest()
        : lookup([](const std::wstring&) { return true; },
                 [](const std::wstring& path, bool) -> Tonvale::TagWriter* {
                     // Each path is accepted, and one not seen before gets an empty entry, which
                     // makes a file with no payloads.
                     return new ArchivingWriter(path, files().tags[path]);
                 }) {
        files() = Files();
    }

    // Gives the song an analysis and the pending mark. Without Processed it is a song that only
    // some of the archive modes will write.
    Song* marked(const wchar_t* file, const wchar_t* album = L"Album", bool processed = true) {
        Song* song = addSong(engine, {L"/music", file, L"Title", L"Artist", album});
        analyse(song, 12);
        song->flags |= Song::PendingArchive | (processed ? Song::Processed : 0);
        return song;
    }
    static std::wstring path(const wchar_t* file) { return std::wstring(L"/music/") + file; }

    // Declared before the engine and so destroyed after it, which keeps the fake formats in place
    // for the engine's whole life.
    ScopedFormatLookup lookup;
    Engine engine{nullptr, false, false};
};

// Builds the expected payload with the library's own function and copies it by length, since the
// bytes may include zeros that would end a plain C string.
std::string analysisPayloadOf(const Song& song, bool separator) {
    int length = 0;
    std::unique_ptr<unsigned char[]> payload(makeAnalysisTag(song, length, separator));
    return std::string(reinterpret_cast<char*>(payload.get()), size_t(length));
}

} // namespace

TEST_F(TagArchiveTest, WritesWhatTheFileLacksAndSkipsWhatItHolds) {
    Song* song = marked(L"a.mp3");
    ASSERT_TRUE(Engine::archiveSong(&engine, song));
    EXPECT_EQ(files().saves[path(L"a.mp3")], 1);
    // The fake is an ID3 writer: payloads with the zero byte.
    EXPECT_EQ(files().tags[path(L"a.mp3")].analysis, analysisPayloadOf(*song, true));
    EXPECT_TRUE(files().tags[path(L"a.mp3")].fingerprint.empty()) << "no fingerprint to write";
    EXPECT_TRUE(song->flags & Song::HasArchivedAnalysis);
    EXPECT_FALSE(song->flags & Song::PendingArchive);
    EXPECT_FALSE(song->flags & Song::Saving);

    // Both payloads already there, byte for byte: no save.
    song->fingerprint = std::make_unique<Fingerprint>();
    int length = 0;
    std::unique_ptr<unsigned char[]> fingerprint(makeFingerprintTag(*song, length, true));
    files().tags[path(L"a.mp3")].fingerprint.assign(reinterpret_cast<char*>(fingerprint.get()),
                                                    size_t(length));
    // Puts both bits back as they were before the first pass. If HasArchivedAnalysis is set
    // afterwards, the pass that skipped the save must have set it.
    song->flags = (song->flags & ~Song::HasArchivedAnalysis) | Song::PendingArchive;
    ASSERT_TRUE(Engine::archiveSong(&engine, song));
    EXPECT_EQ(files().saves[path(L"a.mp3")], 1);
    EXPECT_TRUE(song->flags & Song::HasArchivedAnalysis);
}

// A save can fail by its result or by an exception. Either way the mark must survive so the song
// can be tried again, and Saving must be cleared so it doesn't stay blocked.
TEST_F(TagArchiveTest, AFailedSaveKeepsTheMarkAndReportsFailure) {
    Song* song = marked(L"b.mp3");
    files().result = Tonvale::TagSaveWriteFailed;
    EXPECT_FALSE(Engine::archiveSong(&engine, song));
    EXPECT_TRUE(song->flags & Song::PendingArchive);
    EXPECT_FALSE(song->flags & Song::HasArchivedAnalysis);
    EXPECT_FALSE(song->flags & Song::Saving);

    // The result goes back to success, leaving the exception as the only cause of the second
    // failure.
    files().result = Tonvale::TagSaved;
    files().throws = true;
    EXPECT_FALSE(Engine::archiveSong(&engine, song));
    EXPECT_TRUE(song->flags & Song::PendingArchive);
    EXPECT_FALSE(song->flags & Song::Saving);

    // Into a target: saved, but the song's own file still lacks the payloads.
    files().throws = false;
    auto* writer = new ArchivingWriter(path(L"b.mp3"), TagValues());
    std::unique_ptr<Tonvale::TagWriter> owned(writer);
    EXPECT_TRUE(storeData::savePendingChanges(&engine, *writer, *song, L"/copies/b.mp3"));
    EXPECT_FALSE(song->flags & Song::HasArchivedAnalysis);

    // The two entry points answer differently for a read-only song: the direct save into its own
    // file refuses, while archiveSong reports success without saving.
    song->flags |= Song::ReadOnly;
    EXPECT_FALSE(storeData::savePendingChanges(&engine, *writer, *song, L""));
    // Earlier saves, the one into the target included, were counted under this same path, so only
    // the difference from here on means anything.
    const int saves = files().saves[path(L"b.mp3")];
    EXPECT_TRUE(Engine::archiveSong(&engine, song)) << "read-only: nothing to do";
    EXPECT_EQ(files().saves[path(L"b.mp3")], saves);
}

// "Open" holds one unprocessed and one processed song, "Done" two processed ones of which one
// lacks its analysis. The calls run from the strictest mode to the loosest, and each works on the
// marks the one before it left.
TEST_F(TagArchiveTest, ModesChooseWhichMarkedSongsAreWritten) {
    Song* unprocessed = marked(L"1.mp3", L"Open", false);
    Song* openAlbum = marked(L"2.mp3", L"Open");
    Song* complete = marked(L"3.mp3", L"Done");
    Song* notAnalysed = marked(L"4.mp3", L"Done");
    notAnalysed->flags &= ~Song::Analyzed;

    // Only song 3 is written: its album has no unprocessed song, and the missing analysis of song
    // 4 does not hold it back.
    EXPECT_EQ(Engine::archiveSongs(&engine, 2, nullptr), 1);
    EXPECT_EQ(files().saves.count(path(L"3.mp3")), 1u);
    EXPECT_FALSE(complete->flags & Song::PendingArchive);
    EXPECT_FALSE(unprocessed->flags & Song::PendingArchive) << "never qualifies: mark dropped";
    EXPECT_TRUE(openAlbum->flags & Song::PendingArchive) << "album not complete yet";
    EXPECT_TRUE(notAnalysed->flags & Song::PendingArchive);

    // Mode 1 looks at the song and not its album, so song 2 is written now. Song 4 still has no
    // analysis and adds nothing to the count.
    EXPECT_EQ(Engine::archiveSongs(&engine, 1, nullptr), 1);
    EXPECT_FALSE(openAlbum->flags & Song::PendingArchive);

    // Unprocessed like song 1, whose mark mode 2 dropped without writing. Mode 0 writes it all the
    // same.
    Song* any = marked(L"5.mp3", L"Other", false);
    EXPECT_EQ(Engine::archiveSongs(&engine, 0, nullptr), 1);
    EXPECT_FALSE(any->flags & Song::PendingArchive);
}

TEST_F(TagArchiveTest, ACancellingListenerStopsAfterTheFirstSong) {
    struct Cancelling : EngineListener {
        // Answers true only for its own address, so the test also proves that the context given to
        // archiveSongs reaches the listener unchanged.
        bool isCancelled(void* context) override { return context == this; }
    } listener;
    // The fixture's engine has no listener, so this test needs an engine of its own.
    Engine listened(&listener, false, false);
    for (const wchar_t* file : {L"x.mp3", L"y.mp3"}) {
        Song* song = addSong(listened, {L"/music", file});
        analyse(song, 3);
        song->flags |= Song::PendingArchive | Song::Processed;
    }
    // Cancelling is in force from the start and one song is still written, so the question is
    // asked after a song and not before the first.
    EXPECT_EQ(Engine::archiveSongs(&listened, 1, &listener), 1);
    EXPECT_EQ(files().saves.size(), 1u);
}

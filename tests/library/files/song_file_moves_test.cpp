// Renaming, moving and copying song files: nothing is replaced or lost, and
// the library points at the file that is really there.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/move_file.h"
#include "library/files/song_file_moves.h"
#include "library/files/tag_edits.h"
#include "library/records/auto_tags_table_row.h"
#include "tests/library/engine_test_library.h"
#include "tests/library/fake_tag_writer.h"
#include "tests/platform/scratch_folder.h"

using namespace enginetest;
namespace fs = std::filesystem;

namespace {

void writeText(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// lstat looks at the name itself and does not follow links, so a link whose target is gone still
// counts as existing.
bool exists(const std::string& path) {
    struct stat record;
    return lstat(path.c_str(), &record) == 0;
}

class SongFileMovesTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test goes on to build paths
    // from an empty folder name.
    void SetUp() override { ASSERT_FALSE(scratch.path().empty()); }

    // A song whose file holds its own title as bytes.
    Song* songAt(const std::string& folder, const std::string& file, const wchar_t* title,
                 const wchar_t* album = L"Album") {
        // The title doubles as the file's content, so reading a file later tells which song's
        // bytes ended up there.
        writeText(scratch / (folder + "/" + file), narrow(title));
        // The folder and name are kept in locals because addSong is given bare pointers into them,
        // which must stay valid during the call.
        const std::wstring dir = toWideString(scratch / folder);
        const std::wstring name = toWideString(file);
        return addSong(engine, {dir.c_str(), name.c_str(), title, L"Artist", album});
    }

    std::string pathOf(const Song* song) { return narrow(song->getFullPath().c_str()); }

    // A new folder in /dev/shm when that is another file system than the
    // scratch folder's; empty otherwise.
    std::string otherFileSystem() {
        struct stat here, shm;
        char pattern[] = "/dev/shm/moves-XXXXXX";
        // mkdtemp comes last so that a folder is created only once the two devices are known to
        // differ. It fills in the X's in place, hence the writable array. The folder lies outside
        // the scratch folder, so the calling test must remove it.
        if (stat(scratch.path().c_str(), &here) != 0 || stat("/dev/shm", &shm) != 0 ||
            here.st_dev == shm.st_dev || !mkdtemp(pattern))
            return std::string();
        return pattern;
    }

    // Rows own the edits, and the second list holds plain pointers to them. The row objects stay
    // where they are when the vector grows. Clearing the second list starts a new batch without
    // destroying earlier rows.
    AutoTagsTableRow* pathEdit(const std::string& from, const std::string& to) {
        rows.push_back(std::make_unique<AutoTagsTableRow>());
        rows.back()->path = toWideString(from);
        rows.back()->newText = toWideString(to);
        edits.push_back(rows.back().get());
        return rows.back().get();
    }

    bool applyEdits(bool copyMode, bool removeFolders) {
        return applyPathEdits(engine, edits, copyMode, removeFolders, failed, changed, nullptr,
                              nullptr);
    }

    // The formats the library knows, by extension: a rename must end in one.
    faketags::ScopedFormatLookup formats{
        [](const std::wstring& path) {
            // The comparison is exact in case, and the path must be longer than the extension:
            // "a.mp3" passes, "a.MP3" and ".mp3" do not.
            for (const wchar_t* extension : {L".mp3", L".flac"}) {
                const size_t n = wcslen(extension);
                if (path.size() > n && path.compare(path.size() - n, n, extension) == 0)
                    return true;
            }
            return false;
        },
        [](const std::wstring&, bool) -> TagWriter* { return nullptr; }};
    // Declared before the engine, so the engine is destroyed first, while the folder still exists.
    ScratchFolder scratch;
    Engine engine{nullptr, false, false};
    std::vector<std::unique_ptr<AutoTagsTableRow>> rows;
    std::vector<AutoTagsTableRow*> edits;
    std::vector<std::wstring> failed;
    std::vector<Song*> changed;
};

} // namespace

TEST_F(SongFileMovesTest, RenameFollowsThePatternAndNeverReplacesAnotherSong) {
    Song* first = songAt("m", "a.mp3", L"Same");
    Song* second = songAt("m", "b.mp3", L"Same");
    engine.dirty = false;
    ASSERT_TRUE(renameSongByPattern(engine, first, "%n.%x"));
    EXPECT_EQ(pathOf(first), scratch / "m/Same.mp3");
    EXPECT_EQ(readFile(scratch / "m/Same.mp3"), "Same");
    EXPECT_FALSE(exists(scratch / "m/a.mp3"));
    // The engine's own lookup has to find the song under its new name, not just the song's fields.
    EXPECT_EQ(engine.findSong(first->directory, L"Same.mp3"), first);
    EXPECT_TRUE(engine.dirty);

    // Two songs whose tags give one name: the second is refused.
    second->setTitle(L"Other");
    // Both files held "Same" until now. With different bytes, the checks below would notice if one
    // had replaced the other.
    writeText(scratch / "m/b.mp3", "Other");
    EXPECT_FALSE(renameSongByPattern(engine, second, "Same.%x"));
    EXPECT_EQ(readFile(scratch / "m/Same.mp3"), "Same");
    EXPECT_EQ(readFile(scratch / "m/b.mp3"), "Other");
    EXPECT_EQ(pathOf(second), scratch / "m/b.mp3");

    // Refused are a year the song was not given, a relative folder, a braced token and an empty
    // pattern. After each one both the record and the file must be where they were.
    const char* refused[] = {"%y.%x", "x/%n.%x", "%{1}", ""};
    for (const char* pattern : refused) {
        EXPECT_FALSE(renameSongByPattern(engine, second, pattern)) << pattern;
        EXPECT_EQ(pathOf(second), scratch / "m/b.mp3") << pattern;
        EXPECT_TRUE(exists(scratch / "m/b.mp3")) << pattern;
    }
}

TEST_F(SongFileMovesTest, MoveFormFilesTheSongIntoFoldersAndItsAlbum) {
    Song* song = songAt("in", "a.mp3", L"Title", L"Best");
    Album* oldAlbum = song->album;
    // A pattern that starts with a full path moves the song instead of just renaming it. The
    // backslashes separate folders and come out as slashes: lib/Artist/Best/Title.mp3.
    const std::string pattern = (scratch / "lib") + "\\%a\\%album\\%n.%x";
    engine.dirty = false;
    ASSERT_TRUE(renameSongByPattern(engine, song, pattern));
    const std::string moved = scratch / "lib/Artist/Best/Title.mp3";
    EXPECT_EQ(pathOf(song), moved);
    EXPECT_EQ(readFile(moved), "Title");
    EXPECT_FALSE(exists(scratch / "in/a.mp3"));
    EXPECT_TRUE(engine.dirty);
    ASSERT_NE(song->album, nullptr);
    EXPECT_STREQ(song->album->getName(), L"Best");
    // The moved song belongs to a new album object of the same name, and the engine's album lookup
    // must lead to that one.
    EXPECT_EQ(engine.getAlbum(L"Best", song, nullptr), song->album);
    // The old album may already be destroyed, so its pointer serves only as an address to search
    // for and must not be read through.
    EXPECT_FALSE(holds(engine.albums, oldAlbum)) << "the emptied album is gone";

    // The first two start from a relative folder. The third has a full path but asks for the
    // missing year, and one token without a value refuses the whole pattern.
    const std::string refused[] = {".\\%n.%x", "lib\\%n.%x", (scratch / "lib") + "\\%y\\%n"};
    for (const std::string& bad : refused) {
        EXPECT_FALSE(renameSongByPattern(engine, song, bad)) << bad;
        EXPECT_EQ(pathOf(song), moved);
        EXPECT_TRUE(exists(moved));
    }
}

TEST_F(SongFileMovesTest, LibraryLimitsAreCheckedBeforeTheDiskIsTouched) {
    Song* song = songAt("m", "a.mp3", L"Title");
    const std::string old = pathOf(song);
    const std::string tooLong = (scratch / "m/") + std::string(1100, 'x') + ".mp3";
    // A name of 256 characters is one more than the 255 bytes that common Linux file systems allow
    // for a single path component.
    const std::string longComponent = (scratch / "m/") + std::string(256, 'y') + "/a.mp3";
    for (const std::string& target : {tooLong, longComponent, std::string("relative/a.mp3")}) {
        // The check below compares the whole list, so a path left from the round before would make
        // it fail.
        failed.clear();
        edits.clear();
        pathEdit(old, target);
        EXPECT_FALSE(applyEdits(false, false));
        EXPECT_EQ(failed, std::vector<std::wstring>{toWideString(old)});
        EXPECT_EQ(readFile(old), "Title");
        EXPECT_EQ(pathOf(song), old);
        EXPECT_EQ(edits.front()->applied, 0);
    }
    // The target itself would be acceptable, so the flag is the one reason left for the refusal.
    song->flags |= Song::Saving;
    failed.clear();
    edits.clear();
    pathEdit(old, scratch / "m/b.mp3");
    EXPECT_FALSE(applyEdits(false, false)) << "a file being saved is not moved";
    EXPECT_TRUE(exists(old));
}

TEST_F(SongFileMovesTest, PathEditsMoveRefuseAndClearFolders) {
    Song* a = songAt("old/deep/er", "a.mp3", L"A");
    Song* b = songAt("other", "b.mp3", L"B");
    writeText(scratch / "loose.mp3", "loose");
    // The order of the rows matters: the first puts a file at new/a.mp3, and so the second finds
    // its target taken.
    AutoTagsTableRow* move = pathEdit(pathOf(a), scratch / "new/a.mp3");
    AutoTagsTableRow* onto = pathEdit(pathOf(b), scratch / "new/a.mp3");
    AutoTagsTableRow* empty = pathEdit(pathOf(b), "");
    // This file belongs to no song. It is moved all the same, but does not show up among the
    // changed songs.
    AutoTagsTableRow* loose = pathEdit(scratch / "loose.mp3", scratch / "new/loose.mp3");

    // The result is false as soon as a row is refused, yet the batch goes on: the last row is
    // still applied after two that were not.
    EXPECT_FALSE(applyEdits(false, true));
    EXPECT_EQ(move->applied, 1);
    EXPECT_EQ(onto->applied, 0);
    EXPECT_EQ(empty->applied, 0);
    EXPECT_EQ(loose->applied, 1);
    // Two rows name b.mp3 and neither is applied, but its path is listed once.
    EXPECT_EQ(failed, std::vector<std::wstring>{toWideString(scratch / "other/b.mp3")});
    EXPECT_EQ(changed, std::vector<Song*>{a});
    EXPECT_EQ(readFile(scratch / "new/a.mp3"), "A");
    EXPECT_EQ(readFile(scratch / "other/b.mp3"), "B") << "the refused song is untouched";
    EXPECT_EQ(readFile(scratch / "new/loose.mp3"), "loose");
    EXPECT_EQ(pathOf(a), scratch / "new/a.mp3");
    EXPECT_EQ(pathOf(b), scratch / "other/b.mp3");
    // Moving the song empties er, then deep, then old, and each goes in turn. The climb ends at
    // the scratch folder, which still holds "new" and "other".
    EXPECT_FALSE(exists(scratch / "old")) << "emptied folders are removed up the tree";
    EXPECT_TRUE(exists(scratch.path()));
}

TEST_F(SongFileMovesTest, CopyModeCopiesAndLeavesTheLibraryAlone) {
    Song* song = songAt("m", "a.mp3", L"Copied");
    const std::string old = pathOf(song);
    // The old content is longer than the song's six bytes, so a copy that wrote over it without
    // cutting the file short would leave a tail behind "Copied". No song owns this file, which is
    // why the copy may replace it.
    writeText(scratch / "copy/longer.mp3", "a longer file than the song");
    pathEdit(old, scratch / "copy/deep/a.mp3");
    pathEdit(old, scratch / "copy/longer.mp3");
    pathEdit(old, old);
    // Folder removal is asked for as well, but a copy leaves its source in place, so the song's
    // folder stays.
    EXPECT_TRUE(applyEdits(true, true));
    EXPECT_TRUE(failed.empty());
    EXPECT_TRUE(changed.empty());
    EXPECT_EQ(readFile(scratch / "copy/deep/a.mp3"), "Copied");
    EXPECT_EQ(readFile(scratch / "copy/longer.mp3"), "Copied");
    EXPECT_EQ(readFile(old), "Copied") << "a copy onto itself changes nothing";
    EXPECT_EQ(pathOf(song), old);
    for (const auto& row : rows)
        EXPECT_EQ(row->applied, 1);
}

TEST_F(SongFileMovesTest, PathEditsMoveToAnotherFileSystem) {
    const std::string other = otherFileSystem();
    if (other.empty()) GTEST_SKIP() << "no second file system beside the temporary folder";
    Song* song = songAt("m", "a.mp3", L"Far");
    const std::string old = pathOf(song);
    // A plain rename cannot cross file systems, so the bytes must be copied and the source deleted
    // afterwards.
    pathEdit(old, other + "/lib/a.mp3");
    EXPECT_TRUE(applyEdits(false, false));
    EXPECT_EQ(readFile(other + "/lib/a.mp3"), "Far");
    EXPECT_FALSE(exists(old));
    EXPECT_EQ(pathOf(song), other + "/lib/a.mp3");
    fs::remove_all(other);
}

TEST_F(SongFileMovesTest, NoCopyOrMoveLandsOnAnotherSongsPathWhetherItsFileIsThereOrNot) {
    Song* song = songAt("m", "a.mp3", L"Mine");
    Song* other = songAt("m", "b.mp3", L"Other, same size");
    Song* missing = songAt("m", "c.mp3", L"Gone");
    // Only the file goes; the song stays in the library. Its path is then free on disk but still
    // taken by a record.
    ASSERT_EQ(unlink((scratch / "m/c.mp3").c_str()), 0);
    AutoTagsTableRow* copyOnto = pathEdit(pathOf(song), pathOf(other));
    EXPECT_FALSE(applyEdits(true, false));
    EXPECT_EQ(copyOnto->applied, 0);
    EXPECT_EQ(readFile(pathOf(other)), "Other, same size") << "another song's only file";
    EXPECT_EQ(failed, std::vector<std::wstring>{song->getFullPath()});

    // Looking at the disk alone would find nothing in the way here, so the refusal has to come
    // from the library's records. Copying must be refused too, since it would put this song's
    // bytes where the library expects the other's.
    for (bool copyMode : {true, false}) {
        SCOPED_TRACE(copyMode ? "copy" : "move");
        failed.clear();
        edits.clear();
        AutoTagsTableRow* ontoMissing = pathEdit(pathOf(song), pathOf(missing));
        EXPECT_FALSE(applyEdits(copyMode, false));
        EXPECT_EQ(ontoMissing->applied, 0);
        EXPECT_FALSE(exists(pathOf(missing))) << "two songs on one path";
        EXPECT_EQ(failed, std::vector<std::wstring>{song->getFullPath()});
        EXPECT_EQ(pathOf(song), scratch / "m/a.mp3");
        EXPECT_EQ(readFile(pathOf(song)), "Mine");
    }
}

TEST_F(SongFileMovesTest, AMatchButForCaseMovesTheSongsOwnFileAndNothingElse) {
    Song* song = songAt("m", "a.mp3", L"Song");
    // The test needs a file system that tells a.mp3 from A.mp3; otherwise this would write over
    // the song's own file.
    writeText(scratch / "m/A.mp3", "unrelated");
    // Copying comes first because moving takes a.mp3 away, and the song must still be there for
    // both rounds.
    for (bool copyMode : {true, false}) {
        SCOPED_TRACE(copyMode ? "copy" : "move");
        edits.clear();
        const std::string to = scratch / (copyMode ? "copy/a.mp3" : "new/a.mp3");
        // The row names A.mp3, which no song has exactly. The song is matched without regard to
        // case, and from then on the path in its record decides which file is taken, so "Song"
        // arrives and "unrelated" stays.
        AutoTagsTableRow* row = pathEdit(scratch / "m/A.mp3", to);
        EXPECT_TRUE(applyEdits(copyMode, false));
        EXPECT_EQ(row->applied, 1);
        EXPECT_EQ(readFile(to), "Song");
        EXPECT_EQ(readFile(scratch / "m/A.mp3"), "unrelated");
    }
    EXPECT_EQ(pathOf(song), scratch / "new/a.mp3");
    EXPECT_FALSE(exists(scratch / "m/a.mp3"));
}

TEST_F(SongFileMovesTest, ARenameMustEndInAnExtensionAFormatOpens) {
    Song* song = songAt("m", "a.mp3", L"T");
    // With the title "T" these give "T", "T." and "T.txt", none of which ends in an extension the
    // fixture's lookup accepts.
    for (const char* pattern : {"%n", "%n.", "%n.txt"}) {
        EXPECT_FALSE(renameSongByPattern(engine, song, pattern)) << pattern;
        EXPECT_EQ(pathOf(song), scratch / "m/a.mp3") << pattern;
        EXPECT_EQ(readFile(scratch / "m/a.mp3"), "T");
    }
    EXPECT_TRUE(renameSongByPattern(engine, song, "%n.mp3"));
    EXPECT_EQ(readFile(scratch / "m/T.mp3"), "T");
}

TEST_F(SongFileMovesTest, AfterABatchTheSavedLibraryKnowsWhereTheFilesAre) {
    Song* song = songAt("m", "a.mp3", L"Saved");
    const std::string cache = scratch / "library.cache";
    engine.setCachePath(toWideString(cache).c_str());
    pathEdit(pathOf(song), scratch / "n/a.mp3");
    EXPECT_TRUE(applyEdits(false, false));
    // Nobody calls for a save here: with a cache path set, the batch writes the library itself.
    // Otherwise a crash after the move would leave a cache that points at the old place.
    EXPECT_FALSE(engine.isDirty());
    // Loading into a second engine checks what was written to disk, not what the first one holds
    // in memory.
    std::unique_ptr<Engine> loaded =
        Engine::loadCache(toWideString(cache).c_str(), false, false, nullptr, nullptr);
    ASSERT_NE(loaded, nullptr);
    ASSERT_EQ(loaded->songs.size(), 1u);
    EXPECT_EQ(narrow(loaded->songs[0]->getFullPath().c_str()), scratch / "n/a.mp3");

    // A single rename saves the library as well, not just a batch.
    ASSERT_TRUE(renameSongByPattern(engine, song, "%n.%x"));
    EXPECT_FALSE(engine.isDirty());
    loaded = Engine::loadCache(toWideString(cache).c_str(), false, false, nullptr, nullptr);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(narrow(loaded->songs[0]->getFullPath().c_str()), scratch / "n/Saved.mp3");
}

namespace {

// What a tag save asked for while the song was moved, and where the library
// had the song when the copy was placed.
struct DuringMove {
    // These are globals because the move hook is a plain function that receives just the step's
    // name. The pointers lead into the running test, which resets the whole record before use.
    Engine* engine = nullptr;
    Song* song = nullptr;
    std::vector<std::wstring> failed;
    int saves = 0;
    // Starts as true, so a false at the end shows that the archive was really tried and refused.
    bool archived = true;
    std::string locationAtPlacing;
} duringMove;

class CountingWriter : public faketags::FakeTagWriter {
public:
    CountingWriter() : FakeTagWriter({}) {}
    // Counts the save and reports success without writing, so a save that got this far would show
    // up in the count.
    int savePendingChanges(bool) override {
        ++duringMove.saves;
        return TagSaved;
    }
};

void saveTagsMidMove(const char* step) {
    const std::string name = step;
    // At this step the bytes are already copied but the source still stands. Tags written now
    // would go into a file about to be deleted, so the edit must end up in the failed list.
    if (name == "copied") {
        AutoTagsTableRow row;
        row.path = duringMove.song->getFullPath();
        row.field = 3;
        row.newText = L"New title";
        row.setChecked(true);
        std::vector<AutoTagEdits*> edits{&row};
        std::vector<Song*> saved;
        Tonvale::applyEdits(*duringMove.engine, edits, duringMove.failed, saved, nullptr, nullptr);
        duringMove.archived = Engine::archiveSong(duringMove.engine, duringMove.song);
    }
    if (name == "placed")
        duringMove.locationAtPlacing = narrow(duringMove.song->getFullPath().c_str());
}

} // namespace

TEST_F(SongFileMovesTest, ASongBeingMovedIsNotSavedAndTheLibraryFollowsBeforeTheSourceGoes) {
    const std::string other = otherFileSystem();
    if (other.empty()) GTEST_SKIP() << "no second file system beside the temporary folder";
    // Lies over the fixture's own lookup until the test ends. Every path now gets a writer, so a
    // refused save cannot be put down to a missing format.
    faketags::ScopedFormatLookup writers(
        [](const std::wstring&) { return true; },
        [](const std::wstring&, bool) -> TagWriter* { return new CountingWriter; });
    Song* song = songAt("m", "a.mp3", L"Old title");
    duringMove = DuringMove();
    duringMove.engine = &engine;
    duringMove.song = song;
    const std::string old = pathOf(song);
    pathEdit(old, other + "/a.mp3");
    setMoveFileStepHook(saveTagsMidMove);
    EXPECT_TRUE(applyEdits(false, false));
    // The hook is global, so it is taken out again before another test moves a file. The check
    // above it does not leave the test early, so this line is reached.
    setMoveFileStepHook(nullptr);
    EXPECT_EQ(duringMove.saves, 0) << "a save into the file being moved is lost";
    EXPECT_EQ(duringMove.failed, std::vector<std::wstring>{toWideString(old)});
    // The record already names the new place when the copy is placed. If the source went first, an
    // interruption would leave the library pointing at nothing.
    EXPECT_EQ(duringMove.locationAtPlacing, other + "/a.mp3");
    EXPECT_EQ(pathOf(song), other + "/a.mp3");
    EXPECT_STREQ(song->getTitle(), L"Old title");
    // The flag must not stay set after the move, since a song marked as being saved is refused by
    // later moves.
    EXPECT_EQ(song->flags & Song::Saving, 0u);
    EXPECT_FALSE(duringMove.archived) << "the archive waits for a later run";
    fs::remove_all(other);
}

namespace {

// At one step of a move across file systems, the target's folder is renamed
// away and a link to a folder that holds a file of the target's name takes
// its place.
struct FolderSwap {
    std::string step, folder, away, decoy;
} folderSwap;

void swapFolderAtStep(const char* step) {
    // The hook is called at several steps; the swap happens at the chosen one. Renaming the folder
    // first frees its name for the link.
    if (folderSwap.step != step) return;
    fs::rename(folderSwap.folder, folderSwap.away);
    fs::create_directory_symlink(folderSwap.decoy, folderSwap.folder);
}

} // namespace

TEST_F(SongFileMovesTest, AFolderSwappedForALinkMidMoveRefusesTheMoveAndTheLibraryStays) {
    const std::string other = otherFileSystem();
    if (other.empty()) GTEST_SKIP() << "no second file system beside the temporary folder";
    for (const char* step : {"created", "copied", "synced"}) {
        SCOPED_TRACE(step);
        // Each round needs a song of its own, because the refused one stays in the library with
        // its file. The folders carry the step's name too, such as lib-copied, away-copied and
        // decoy-copied.
        Song* song = songAt("m", std::string(step) + ".mp3", L"Mine");
        const std::string old = pathOf(song);
        folderSwap = {step, other + "/lib-" + step, other + "/away-" + step,
                      other + "/decoy-" + step};
        fs::create_directories(folderSwap.folder);
        // This file has the target's name, so a move that went by path after the swap would meet
        // it through the link and could harm it.
        writeText(folderSwap.decoy + "/a.mp3", "Someone else's");
        edits.clear();
        failed.clear();
        pathEdit(old, folderSwap.folder + "/a.mp3");
        setMoveFileStepHook(swapFolderAtStep);
        EXPECT_FALSE(applyEdits(false, false));
        setMoveFileStepHook(nullptr);
        EXPECT_EQ(failed, std::vector<std::wstring>{toWideString(old)});
        EXPECT_EQ(pathOf(song), old);
        EXPECT_EQ(readFile(old), "Mine");
        EXPECT_EQ(readFile(folderSwap.decoy + "/a.mp3"), "Someone else's");
        // The real target folder now goes by this name. A copy already made in it must be found
        // and removed there, although the path it was created under leads elsewhere.
        EXPECT_FALSE(exists(folderSwap.away + "/a.mp3")) << "the placed copy is taken back";
    }
    fs::remove_all(other);
}

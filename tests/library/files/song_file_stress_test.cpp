// Moves, tag saves and the archive on the same songs from several threads
// (run under ThreadSanitizer by scripts/tsan-scheduler): no saved tag edit is
// lost, every song's location holds its file, and no song's file is saved
// while it is being moved.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/file_replacement.h"
#include "foundation/move_file.h"
#include "foundation/mutex.h"
#include "library/files/song_file_moves.h"
#include "library/files/tag_edits.h"
#include "library/records/auto_tags_table_row.h"
#include "tests/library/engine_test_library.h"
#include "tests/library/fake_tag_writer.h"
#include "tests/platform/scratch_folder.h"

using namespace enginetest;
namespace fs = std::filesystem;

namespace {

// Reads the file as raw bytes. A file that can't be opened gives an empty string, because the
// stream iterator then starts at its end.
std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Which files are being moved and which saved, to catch the two at once.
struct Overlap {
    // Guards both maps. It is held only while a count changes, not during the save or move itself,
    // so the two can still meet if the library lets them.
    std::mutex lock;
    std::map<std::wstring, int> moving, saving;
    // Each side raises its own count and then looks at the other's under the same lock, so
    // whichever begins second sees the first and records the meeting here.
    std::atomic<int> both{0};
} overlap;

// The step hook is given only a step name, so the moving thread leaves the path here. In other
// threads it stays empty, which makes the hook ignore their steps.
thread_local std::wstring movingNow;

// Counts a move as running from its "created" step on, not from the call that asks for it. A move
// refused before that step is therefore never counted as meeting a save.
void noteMoveStep(const char* step) {
    if (std::string(step) != "created" || movingNow.empty()) return;
    std::lock_guard<std::mutex> hold(overlap.lock);
    ++overlap.moving[movingNow];
    if (overlap.saving[movingNow] > 0) ++overlap.both;
}

// Lowers the count only if the hook raised it, since a refused move may never reach "created".
// Clearing the path last keeps it usable as the key until then.
void endMove() {
    std::lock_guard<std::mutex> hold(overlap.lock);
    if (overlap.moving[movingNow] > 0) --overlap.moving[movingNow];
    movingNow.clear();
}

// A "tag" reader-writer whose file holds nothing but the title, saved
// through a real file replacement.
class TitleFile : public faketags::FakeTagWriter {
public:
    // Takes the title from the file at construction, so a reader opened after a save sees what
    // that save left on disk.
    explicit TitleFile(const std::wstring& path) : FakeTagWriter({}), path_(path) {
        v.title = toWideString(readText(toNarrowString(path)));
    }
    bool setTitle(const std::wstring& title) override {
        v.title = title;
        return true;
    }
    // The save is counted from before the replacement opens until after it commits or fails, so
    // the counted span covers the whole write. The inner block drops the lock in between.
    int savePendingChanges(bool) override {
        {
            std::lock_guard<std::mutex> hold(overlap.lock);
            ++overlap.saving[path_];
            if (overlap.moving[path_] > 0) ++overlap.both;
        }
        FileReplacement replacement(toNarrowString(path_));
        // A failed open or write skips the commit, and the save is then answered with
        // TagSaveWriteFailed.
        const bool saved = replacement.open() && replacement.write(toNarrowString(v.title)) &&
                           replacement.commit();
        std::lock_guard<std::mutex> hold(overlap.lock);
        --overlap.saving[path_];
        return saved ? TagSaved : TagSaveWriteFailed;
    }

private:
    std::wstring path_;
};

// Builds the returned string while the job mutex is still held, because the mover changes
// locations meanwhile. The path can be out of date once the lock is gone, so callers must accept
// that an edit made with it is not applied.
std::wstring locationOf(Song* song) {
    Lock lock(globalJobMutex(), 0);
    return song->getFullPath();
}

} // namespace

TEST(SongFileStress, MovesTagSavesAndTheArchiveNeverMeetOnOneFile) {
    ScratchFolder scratch;
    ASSERT_FALSE(scratch.path().empty());
    // Moves across file systems where there are two, so a move takes time.
    std::string far = scratch / "far";
    struct stat here {
    }, shm{};
    char pattern[] = "/dev/shm/stress-XXXXXX";
    // The order matters: mkdtemp runs only once both stats succeed and the devices differ, so no
    // folder is made that the test won't use. It fills in the X's of the pattern in place.
    // Otherwise the far folder stays inside the scratch folder.
    if (stat(scratch.path().c_str(), &here) == 0 && stat("/dev/shm", &shm) == 0 &&
        here.st_dev != shm.st_dev && mkdtemp(pattern))
        far = pattern;
    fs::create_directories(far);
    fs::create_directories(scratch / "near");
    faketags::ScopedFormatLookup formats(
        [](const std::wstring& path) {
            return path.size() > 4 && path.substr(path.size() - 4) == L".mp3";
        },
        [](const std::wstring& path, bool) -> TagWriter* { return new TitleFile(path); });

    Engine engine(nullptr, false, false);
    constexpr int songCount = 6;
    std::vector<Song*> songs;
    for (int i = 0; i < songCount; ++i) {
        const std::string name = "s" + std::to_string(i) + ".mp3";
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // the song is added. It equals the song's title and the first value in lastSaved.
        std::ofstream(scratch / ("near/" + name), std::ios::binary) << "start";
        songs.push_back(addSong(engine, {toWideString(scratch / "near").c_str(),
                                         toWideString(name).c_str(), L"start"}));
    }
    // Needs no lock: each element is written by one editor only, and the main thread reads them
    // after the joins.
    std::vector<std::wstring> lastSaved(songCount, L"start");
    setMoveFileStepHook(noteMoveStep);

    std::atomic<bool> stop{false};
    std::atomic<int> moves{0}, saves{0}, refused{0};
    std::thread mover([&] {
        // Makes 40 × 6 = 240 attempts. Each sends a song to the folder it is not in, so s2.mp3
        // goes from near to far in one round and back in the next. After a refusal the next round
        // tries the same direction again.
        for (int round = 0; round < 40; ++round) {
            for (int i = 0; i < songCount; ++i) {
                const std::wstring from = locationOf(songs[i]);
                const bool isNear = from.find(toWideString(scratch / "near")) == 0;
                const std::wstring to = toWideString((isNear ? far : scratch / "near") + "/s" +
                                                     std::to_string(i) + ".mp3");
                AutoTagsTableRow row;
                row.path = from;
                row.newText = to;
                std::vector<AutoTagsTableRow*> edits{&row};
                std::vector<std::wstring> failed;
                std::vector<Song*> changed;
                // Must be set before the call, since the hook runs on this thread inside it and
                // uses the path as its key.
                movingNow = from;
                applyPathEdits(engine, edits, false, false, failed, changed, nullptr, nullptr);
                endMove();
                moves += row.applied;
                refused += int(failed.size());
            }
        }
        // Set only after the last round, so the editors and the archiver keep working for as long
        // as there are moves to collide with.
        stop = true;
    });
    // Starting at 0 it takes songs 0, 2 and 4, starting at 1 songs 1, 3 and 5. No song has two
    // editors, so the last applied title is well defined.
    auto editor = [&](int first) {
        for (int k = 0; !stop; ++k) {
            for (int i = first; i < songCount; i += 2) {
                AutoTagsTableRow row;
                row.path = locationOf(songs[i]);
                row.field = 3;
                row.newText = L"title " + std::to_wstring(k);
                row.setChecked(true);
                std::vector<AutoTagEdits*> edits{&row};
                std::vector<std::wstring> failed;
                std::vector<Song*> saved;
                applyEdits(engine, edits, failed, saved, nullptr, nullptr);
                // An edit whose song moved away after its path was read may not be applied.
                // Recording only applied ones keeps lastSaved equal to what the file should hold.
                if (row.applied) {
                    lastSaved[i] = row.newText;
                    ++saves;
                }
            }
        }
    };
    std::thread editors[] = {std::thread(editor, 0), std::thread(editor, 1)};
    std::thread archiver([&] {
        while (!stop)
            for (Song* song : songs)
                Engine::archiveSong(&engine, song);
    });
    mover.join();
    for (std::thread& thread : editors)
        thread.join();
    archiver.join();
    // Cleared after the joins, when none of the test's threads can still be inside the hook.
    setMoveFileStepHook(nullptr);

    EXPECT_EQ(overlap.both, 0) << "a file was saved while it was moved";
    EXPECT_GT(moves, 0);
    EXPECT_GT(saves, 0);
    for (int i = 0; i < songCount; ++i) {
        const std::string path = toNarrowString(songs[i]->getFullPath());
        struct stat record;
        ASSERT_EQ(stat(path.c_str(), &record), 0)
            << "the library points where no file is: " << path;
        // The file and the library are checked separately: a save may reach the disk and be undone
        // by a move, or reach it without the song being updated.
        EXPECT_EQ(toWideString(readText(path)), lastSaved[i]) << "a saved tag edit is lost";
        EXPECT_EQ(songs[i]->getTitle(), lastSaved[i]);
        EXPECT_EQ(songs[i]->flags & Song::Saving, 0u);
        // Songs are named s0.mp3 to s5.mp3, so a leftover working file whose name does not start
        // with "s" fails here.
        for (const std::string& folder : {scratch / "near", far})
            for (const auto& entry : fs::directory_iterator(folder))
                EXPECT_EQ(entry.path().filename().string().rfind("s", 0), 0u) << entry.path();
    }
    std::cout << "moves " << moves << ", refused " << refused << ", saves " << saves << "\n";
    // Only the folder made by mkdtemp lies outside the scratch folder and needs its own removal.
    if (far.rfind("/dev/shm/", 0) == 0) fs::remove_all(far);
}

// Writing proposed tag edits into files: grouping, what counts as applied,
// failures, and the library reading back what was saved.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "library/files/tag_edits.h"
#include "library/records/auto_tags_table_row.h"
#include "tests/library/engine_test_library.h"
#include "tests/library/fake_tag_writer.h"

using namespace enginetest;

namespace {

// One file as the fake format sees it.
struct FakeFile {
    faketags::TagValues tags;
    int saveResult = 0;      // what a save answers
    bool saveThrows = false; // a save throws instead
    std::set<int> refused;   // fields whose setter answers false
    // The first counts openings that are not quick, the second only saves that succeeded.
    int opened = 0, saved = 0;
};

// Shared by the lookup and the writers it creates. References into the map stay good while other
// files are added, so a test may hold on to one.
std::map<std::wstring, FakeFile>& files() {
    static std::map<std::wstring, FakeFile> held;
    return held;
}

// Setters change a pending copy that a successful save puts in the file.
class EditableWriter : public faketags::FakeTagWriter {
public:
    explicit EditableWriter(const std::wstring& path)
        : FakeTagWriter(files()[path].tags), path(path) {}

    // A refusal leaves the pending value as it was, so a later save writes the old text for that
    // field and the edit must not count as applied.
    bool set(int field, std::wstring& slot, const std::wstring& value) {
        if (files()[path].refused.count(field)) return false;
        slot = value;
        return true;
    }
    // The numbers are those an edit carries in its field, so a test refuses a setter by naming the
    // same number it puts in the edit.
    bool setTitle(const std::wstring& value) override { return set(3, v.title, value); }
    bool setArtist(const std::wstring& value) override { return set(1, v.artist, value); }
    bool setAlbum(const std::wstring& value) override { return set(0, v.album, value); }
    bool setGenre(const std::wstring& value) override { return set(8, v.genre, value); }
    bool setComposer(const std::wstring& value) override { return set(14, v.composer, value); }
    bool setTrack(const std::wstring& value) override {
        // Checked before the conversion, because std::stoi throws on text that does not start with
        // a number.
        if (files()[path].refused.count(4)) return false;
        v.track = std::stoi(value);
        return true;
    }
    // Only result 0 moves the pending copy into the file. Other results and the exception leave
    // the file's tags as they were, as a failed save would.
    int savePendingChanges(bool) override {
        FakeFile& file = files()[path];
        if (file.saveThrows) throw std::runtime_error("disk on fire");
        if (file.saveResult == 0) {
            file.tags = v;
            ++file.saved;
        }
        return file.saveResult;
    }
    std::wstring path;
};

class TagEditsTest : public ::testing::Test {
protected:
    // A path is a known format only while it has an entry, so erasing the entry turns the file
    // into one that nothing can open.
    TagEditsTest()
        : lookup([](const std::wstring& path) { return files().count(path) > 0; },
                 [](const std::wstring& path, bool quick) -> TagWriter* {
                     if (!quick) ++files()[path].opened;
                     return new EditableWriter(path);
                 }) {}
    // The fixture owns the edits, which applyEdits leaves alive so that their results can be read.
    // The files are static and would otherwise carry over into the next test.
    ~TagEditsTest() override {
        for (AutoTagEdits* edit : edits)
            delete edit;
        files().clear();
    }

    // The song and its file begin with the same text, so a later difference in either comes from
    // an edit.
    Song* songWithFile(const wchar_t* file) {
        Song* song = addSong(engine, {L"/m", file, L"Old", L"Old Artist", L"Old Album"});
        FakeFile& fake = files()[song->getFullPath()];
        fake.tags.title = L"Old";
        fake.tags.artist = L"Old Artist";
        fake.tags.album = L"Old Album";
        return song;
    }

    AutoTagsTableRow* edit(const std::wstring& path, int field, const wchar_t* value,
                           bool selected = true) {
        auto* row = new AutoTagsTableRow();
        row->path = path;
        row->field = field;
        row->newText = value;
        row->setChecked(selected);
        // Preset to 1, so finding 0 afterwards proves that applyEdits set it and didn't merely
        // leave it alone.
        row->applied = 1;
        edits.push_back(row);
        return row;
    }

    bool apply() { return applyEdits(engine, edits, failed, saved, nullptr, nullptr); }

    faketags::ScopedFormatLookup lookup;
    Engine engine{nullptr, false, false};
    std::vector<AutoTagEdits*> edits;
    std::vector<std::wstring> failed;
    std::vector<Song*> saved;
};

class CancelAll : public EngineListener {
public:
    bool isCancelled(void*) override { return true; }
};

} // namespace

// The edits come in the order a, b, a, which checks that they are grouped by file: a is saved once
// with both its changes, and the saved songs follow the first appearance of each file.
TEST_F(TagEditsTest, OneSavePerFileAndOnlyKeptFieldsCountAsApplied) {
    Song* a = songWithFile(L"a.mp3");
    Song* b = songWithFile(L"b.mp3");
    files()[a->getFullPath()].refused = {14};
    AutoTagsTableRow* title = edit(a->getFullPath(), 3, L"New Title");
    AutoTagsTableRow* artist = edit(b->getFullPath(), 1, L"New Artist");
    AutoTagsTableRow* album = edit(a->getFullPath(), 0, L"New Album");
    AutoTagsTableRow* noSetter = edit(a->getFullPath(), 2, L"x");
    AutoTagsTableRow* refused = edit(a->getFullPath(), 14, L"Composer");
    AutoTagsTableRow* unselected = edit(a->getFullPath(), 8, L"Jazz", false);
    // Adding the songs may have set it, so it is cleared to make the later check speak for the
    // edits alone.
    engine.dirty = false;

    EXPECT_TRUE(apply());
    EXPECT_EQ(files()[a->getFullPath()].saved, 1);
    EXPECT_EQ(files()[b->getFullPath()].saved, 1);
    EXPECT_EQ(saved, (std::vector<Song*>{a, b}));
    EXPECT_TRUE(failed.empty());
    EXPECT_EQ(title->applied, 1);
    EXPECT_EQ(artist->applied, 1);
    EXPECT_EQ(album->applied, 1);
    EXPECT_EQ(noSetter->applied, 0);
    // One refused field does not stop the others: the title and album of the same file are still
    // saved.
    EXPECT_EQ(refused->applied, 0) << "the writer did not keep it";
    EXPECT_EQ(unselected->applied, 0);
    EXPECT_EQ(files()[a->getFullPath()].tags.genre, L"") << "unselected edits are not written";
    // The library shows what the files now hold.
    EXPECT_STREQ(a->getTitle(), L"New Title");
    EXPECT_STREQ(a->album->getName(), L"New Album");
    EXPECT_STREQ(b->artist->getName(), L"New Artist");
    EXPECT_TRUE(engine.dirty);
    EXPECT_EQ(a->flags & Song::Saving, 0u);
}

TEST_F(TagEditsTest, FailedSavesAndUnopenedFilesAreReportedAndNotApplied) {
    // The three cases fail at different points: the save answers 4, the save throws, or no writer
    // can be had at all. The outcome must be the same for each.
    const struct {
        const char* what;
        int saveResult;
        bool saveThrows;
        bool noFormat;
        bool reported;
    } cases[] = {
        {"save fails", 4, false, false, true},
        {"save throws", 0, true, false, true},
        {"no format opens the file", 0, false, true, true},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what);
        Song* song = songWithFile(L"x.mp3");
        const std::wstring path = song->getFullPath();
        files()[path].saveResult = row.saveResult;
        files()[path].saveThrows = row.saveThrows;
        // Must follow the two assignments above, as indexing the map again would bring the entry
        // back.
        if (row.noFormat) files().erase(path);
        AutoTagsTableRow* change = edit(path, 3, L"New");
        failed.clear();
        saved.clear();
        // The call returns true even though its only file failed. A caller learns of failures from
        // the list, not from the result.
        EXPECT_TRUE(apply());
        EXPECT_EQ(change->applied, 0);
        EXPECT_EQ(failed, std::vector<std::wstring>{path});
        EXPECT_TRUE(saved.empty());
        EXPECT_STREQ(song->getTitle(), L"Old");
        EXPECT_EQ(song->flags & Song::Saving, 0u);
        for (AutoTagEdits* held : edits)
            delete held;
        // Clears everything between cases: old edits would be applied again, and the next case
        // adds a song at the same path.
        edits.clear();
        engine.removeSong(song, nullptr);
        files().clear();
    }
}

TEST_F(TagEditsTest, BlockedSongsUnknownPathsAndCancelsWriteNothing) {
    Song* readOnly = songWithFile(L"ro.mp3");
    readOnly->flags |= Song::ReadOnly;
    Song* mp4 = songWithFile(L"song.m4a");
    Song* plain = songWithFile(L"plain.mp3");
    edit(readOnly->getFullPath(), 3, L"New");
    edit(mp4->getFullPath(), 3, L"New");
    // The library has no song at this path, and the next one has no folder part at all. Both must
    // be passed over quietly.
    edit(L"/elsewhere/none.mp3", 3, L"New");
    edit(L"no-separator.mp3", 3, L"New");
    // A process-wide switch, so it is put back directly after the call, before any check can end
    // the test.
    mp4TagWritingForbidden = true;
    EXPECT_TRUE(apply());
    mp4TagWritingForbidden = false;
    for (const auto& file : files())
        EXPECT_EQ(file.second.opened, 0) << narrow(file.first.c_str());
    // Skipped edits are not failures: a blocked or unknown song isn't listed as failed.
    EXPECT_TRUE(failed.empty());

    // This song could be written, so if its file stays unsaved the cancellation is the reason.
    edit(plain->getFullPath(), 3, L"New");
    CancelAll cancel;
    EXPECT_TRUE(applyEdits(engine, edits, failed, saved, &cancel, nullptr));
    EXPECT_EQ(files()[plain->getFullPath()].saved, 0);
    // Checks the skipped edits too. All rows started with 1, so each must have been set to 0 even
    // though its file was never reached.
    for (AutoTagEdits* held : edits)
        EXPECT_EQ(static_cast<AutoTagsTableRow*>(held)->applied, 0);
}

// Two songs differ only in case, so a search that ignores case could return either. The exact
// spelling must win when there is one.
TEST_F(TagEditsTest, EditsFindTheirSongByExactSpellingFirst) {
    Song* upper = addSong(engine, {L"/m", L"Song.mp3"});
    Song* lower = addSong(engine, {L"/m", L"song.mp3"});
    Song* slash = addSong(engine, {L"/m", L"a\\b.mp3"});
    AutoTagsTableRow row;
    const struct {
        const wchar_t* path;
        Song* expected;
    } cases[] = {
        {L"/m/song.mp3", lower}, {L"/m/Song.mp3", upper}, {L"/M/SONG.mp3", nullptr},
        {L"/m/a\\b.mp3", slash}, {L"song.mp3", nullptr},
    };
    for (const auto& c : cases) {
        row.path = c.path;
        Song* found = findSongForEdit(engine, &row);
        if (c.expected) {
            EXPECT_EQ(found, c.expected) << narrow(c.path);
        } else if (std::wstring(c.path).find(L'/') == std::wstring::npos) {
            EXPECT_EQ(found, nullptr);
        } else {
            EXPECT_TRUE(found == upper || found == lower) << "case-equal names still match";
        }
    }
}

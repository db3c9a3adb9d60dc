/*
 * Checks how the library picks free names, formats dates, decides whether a title was edited, and
 * chooses the listener its server uses. Name choice is tested first on the bare function with
 * tables of names, then through an Engine that gathers the names from the filters and playlists it
 * holds. The date test runs on the PinnedZone fixture because its expected texts depend on the
 * local time zone. The caption hook and the server listener are set through free functions, so
 * they are shared state and not part of one test object.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>

#include "foundation/platform_layer.h"
#include "library/files/title_changes.h"
#include "library/model/engine.h"
#include "library/model/server_listener.h"
#include "library/model/song.h"
#include "library/model/song_filter.h"
#include "library/model/unique_names.h"
#include "library/model/user_playlist.h"
#include "library/records/dates.h"
#include "library/records/engine_listener.h"
#include "library/records/localized_string.h"
#include "tests/library/pinned_zone.h"

using namespace Tonvale;

namespace {

// One call of chooseUniqueName. Here current is the name the renamed object already has, or null
// for a new object; others may contain it, and reserved is one more name to avoid.
struct NameCase {
    const char* name;
    const wchar_t* wanted;
    const wchar_t* current;
    std::vector<const wchar_t*> others;
    const wchar_t* reserved;
    const wchar_t* expected;
};

} // namespace

TEST(UniqueNames, ChooseUniqueName) {
    const NameCase cases[] = {
        {"free name", L"Rock", nullptr, {L"Jazz"}, nullptr, L"Rock"},
        {"taken twice", L"N", nullptr, {L"N", L"N 2"}, nullptr, L"N 3"},
        {"trimmed", L"  N \t", nullptr, {}, nullptr, L"N"},
        {"only spaces take the default", L"   ", nullptr, {}, nullptr, L"Untitled Filter"},
        {"null takes the default",
         nullptr,
         nullptr,
         {L"Untitled Filter"},
         nullptr,
         L"Untitled Filter 2"},
        {"own name kept", L"Mine", L"Mine", {L"Mine"}, nullptr, L"Mine"},
        {"renamed to a taken name", L"Other", L"Mine", {L"Other"}, nullptr, L"Other 2"},
        {"reserved wanted name", L"Library", nullptr, {}, L"Library", L"Library 2"},
        // The reserved name must not use up the last free candidate.
        {"reserved uses a candidate", L"N", nullptr, {L"N"}, L"N 2", L"N 3"},
        {"reserved and taken", L"N", nullptr, {L"N", L"N 3"}, L"N 2", L"N 4"},
        {"exact comparison", L"rock", nullptr, {L"Rock"}, nullptr, L"rock"},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Numbers count up from 2 until a candidate is free. With N and N 3 in others and N 2
        // reserved, three candidates fail and N 4 comes back.
        EXPECT_EQ(chooseUniqueName(c.wanted, c.current, c.others, L"Untitled Filter", c.reserved),
                  c.expected);
    }
}

TEST(UniqueNames, EngineNamesFiltersAndPlaylists) {
    Engine engine(nullptr, false, false);
    auto filter = [&](const wchar_t* name) {
        auto made = std::make_unique<SongFilter>(1);
        made->name = name;
        // The engine takes ownership; the pointer it returns serves later as the "current" filter.
        return engine.addSongFilter(std::move(made));
    };
    filter(L"N");
    SongFilter* second = filter(L"N 2");
    EXPECT_EQ(engine.uniqueFilterName(L"N", nullptr, L"Filter", nullptr), L"N 3");
    EXPECT_EQ(engine.uniqueFilterName(L"N 2", second, L"Filter", nullptr), L"N 2");
    // The second filter gives up N 2 by being renamed, so N 2 counts as free for it although N is
    // taken.
    EXPECT_EQ(engine.uniqueFilterName(L"N", second, L"Filter", nullptr), L"N 2");
    // An empty wish falls back to the default N; N and N 2 exist and N 3 is reserved, which leaves
    // N 4.
    EXPECT_EQ(engine.uniqueFilterName(L"", nullptr, L"N", L"N 3"), L"N 4");

    auto playlist = std::make_unique<UserPlaylist>();
    playlist->setName(L"Party");
    UserPlaylist* party = engine.addPlaylist(std::move(playlist));
    EXPECT_EQ(engine.uniquePlaylistName(L"Party", nullptr, L"Playlist"), L"Party 2");
    EXPECT_EQ(engine.uniquePlaylistName(L"Party", party, L"Playlist"), L"Party");
    EXPECT_EQ(engine.uniquePlaylistName(L" ", nullptr, L"Playlist"), L"Playlist");
}

namespace {

wchar_t* captionHook(int id) {
    return id == 40490 ? wstrdup(L"Added on %ls") : nullptr;
}

} // namespace

TEST_F(PinnedZone, FormatDate) {
    const time_t when = 1168000000; // 2007-01-05 12:26:40 UTC
    struct Case {
        bool longForm;
        int capacity;
        const wchar_t* expected;
    };
    const Case cases[] = {
        {true, 256, L"Jan 05, 2007"},
        {false, 256, L"01/05/07"},
        {true, 4, L"Jan"}, // cut to the buffer
        {true, 1, L""},
    };
    for (const Case& c : cases) {
        wchar_t buffer[256];
        // The filler makes the empty result at capacity 1 provable: it can come only from a
        // written terminator. Capacity counts that terminator, so 4 leaves room for "Jan".
        wmemset(buffer, L'#', 256);
        formatDate(buffer, c.capacity, when, c.longForm);
        EXPECT_STREQ(buffer, c.expected);
    }
    // With capacity 0 there is no room even for a terminator, so nothing may be written.
    wchar_t untouched[2] = {L'#', 0};
    formatDate(untouched, 0, when, true);
    EXPECT_EQ(untouched[0], L'#');

    // Installed before the caption is built, so that the hook can supply the text for its id; %ls
    // then takes the long date form.
    setLocalizedStringHook(captionHook);
    IString caption(40490);
    EXPECT_EQ(formatDateText(caption, when), L"Added on Jan 05, 2007");
}

TEST(TitleChanges, ComparesAgainstTagsOrTheFileName) {
    struct Case {
        const wchar_t* fileName;
        const wchar_t* newTitle;
        const wchar_t* tagTitle;
        bool changes;
    };
    // With an empty or null tag title the comparison uses a title made from the file name: the
    // part before the last '.', or "Untitled" if there is no dot, nothing before it or no name. A
    // null new title means no change, while an empty one differs from "Old".
    const Case cases[] = {
        {L"a.mp3", L"Same", L"Same", false},
        {L"a.mp3", L"New", L"Old", true},
        {L"a.mp3", L"", L"Old", true},
        {L"Song One.mp3", L"Song One", L"", false}, // shown title already
        {L"Song One.mp3", L"Song Two", L"", true},
        {L"Song.One.mp3", L"Song.One", nullptr, false}, // cut at the last '.'
        {L"noextension", L"Untitled", L"", false},
        {L"noextension", L"noextension", L"", true},
        {L".mp3", L"Untitled", L"", false},
        {nullptr, L"Untitled", L"", false},
        {L"a.mp3", nullptr, nullptr, false},
    };
    for (const Case& c : cases) {
        Song song;
        song.fileName = c.fileName;
        EXPECT_EQ(titleChanges(song, c.newTitle, c.tagTitle), c.changes)
            << (c.fileName ? toNarrowString(c.fileName) : "(null)") << " / "
            << (c.newTitle ? toNarrowString(c.newTitle) : "(null)");
    }
}

TEST(ServerListener, SetFromEngineOrDirectly) {
    struct Listener : EngineListener {};
    Listener first;
    Listener second;
    EXPECT_EQ(setServerListener(&first), &first);
    EXPECT_EQ(getServerListener(), &first);

    Engine engine(&second, false, false);
    // Takes over the listener the engine was constructed with; a null engine clears the setting.
    setServerListenerFromEngine(&engine);
    EXPECT_EQ(getServerListener(), &second);
    setServerListenerFromEngine(nullptr);
    EXPECT_EQ(getServerListener(), nullptr);
}

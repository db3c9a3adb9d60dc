/*
 * Tests two collectors that are offered items one by one and answer whether more should be
 * offered. An item that fits is collected and uses up the limit; one that does not fit counts as a
 * miss, and the tenth miss ends the search. Rejectors can refuse an item, which may then wait in a
 * list of at most 100 and be collected later, when another refusal calls for a substitute. The
 * song collector is tested first, then the similar profile collector and the helpers that sort
 * providers by type.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "library/model/album.h"
#include "library/model/artist.h"
#include "library/model/song.h"
#include "library/model/user_playlist.h"
#include "library/records/profile.h"
#include "library/similarity/profile_collector.h"
#include "library/similarity/song_collector.h"

using namespace Tonvale;

namespace {

// Refuses the songs in its set; holdBack as configured.
class SetRejector : public SongRejector {
public:
    // The set is borrowed, not copied: it must outlive the rejector, and a test can change the
    // verdict between two offers by editing it.
    SetRejector(std::set<Song*>* refused, bool keep) : refused_(refused), keep_(keep) {}
    // The flag is only ever cleared here. With keep_ set, the collector's own value stands and the
    // refused song may be held back.
    bool rejects(SongCollector*, Song* song, bool& holdBack) override {
        if (!refused_->count(song)) return false;
        if (!keep_) holdBack = false;
        return true;
    }
    std::wstring getName() const override { return L"SetRejector"; }

private:
    std::set<Song*>* refused_;
    bool keep_;
};

class RecordingModifier : public PlaylistModifier {
public:
    explicit RecordingModifier(std::vector<Song*>* seen) : seen_(seen) {}
    void songAdded(SongCollector*, Song* song) override { seen_->push_back(song); }

private:
    std::vector<Song*>* seen_;
};

// Owns the songs through unique_ptr, so the plain pointers that tests put into sets and collectors
// stay valid until this object goes.
struct Songs {
    explicit Songs(int count, int duration = 0, int size = 0) {
        for (int i = 0; i < count; ++i) {
            items.push_back(std::make_unique<Song>());
            items.back()->duration = static_cast<int16_t>(duration);
            items.back()->fileSize = size;
        }
    }
    Song* operator[](size_t i) { return items[i].get(); }
    std::vector<std::unique_ptr<Song>> items;
};

// Refuses a song of the same group (an artist, say) as the last collected.
class SeparationRejector : public SongRejector {
public:
    explicit SeparationRejector(std::map<Song*, int> groups) : groups_(std::move(groups)) {}
    bool rejects(SongCollector* collector, Song* song, bool&) override {
        // The empty test must come first, since back() needs an element. The map lookup inserts
        // group 0 for an unlisted song, so a song missing from the map would silently count as
        // group 0.
        return !collector->collected.empty() &&
               groups_[collector->collected.back()] == groups_[song];
    }
    std::wstring getName() const override { return L"SeparationRejector"; }

private:
    std::map<Song*, int> groups_;
};

// Keeps offering after a false answer, which lets the cases see what a collector says once it is
// full.
std::vector<bool> offerAll(SongCollector& collector, Songs& songs) {
    std::vector<bool> answers;
    for (auto& song : songs.items)
        answers.push_back(collector.addSong(song.get()));
    return answers;
}

} // namespace

TEST(SongCollector, LimitsInEachUnit) {
    struct Case {
        const char* name;
        int amount;
        int unit;
        int songCount;
        int duration;
        int size;
        std::vector<bool> answers;
        size_t collected;
    };
    // Nine true answers and a false one fit two rows for different reasons: the tenth song uses up
    // the limit, or the tenth song too long to fit is the tenth miss.
    const std::vector<bool> nineTrue(9, true);
    // Takes the vector by value, so nineTrue itself stays unchanged for the next row.
    auto then = [](std::vector<bool> v, bool last) {
        v.push_back(last);
        return v;
    };
    // Two songs of 90 seconds use up 180 exactly, so the second is collected and answered false.
    // In the two megabyte row the third song no longer fits, but as a first miss it is answered
    // true again. A zero limit behaves alike: the song is a miss, not a stop. An unknown unit
    // collects nothing and answers false at once.
    const Case cases[] = {
        {"ten songs", 10, 0, 10, 0, 0, then(nineTrue, false), 10},
        {"too long for three minutes", 3, 1, 10, 200, 0, then(nineTrue, false), 0},
        {"exactly three minutes", 3, 1, 2, 90, 0, {true, false}, 2},
        {"two megabytes", 2, 2, 3, 0, 1048576, {true, false, true}, 2},
        {"unknown unit", 5, 7, 2, 10, 10, {false, false}, 0},
        {"default limit is zero songs", 0, 0, 1, 0, 0, {true}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SongCollector collector(c.amount, c.unit);
        Songs songs(c.songCount, c.duration, c.size);
        EXPECT_EQ(offerAll(collector, songs), c.answers);
        EXPECT_EQ(collector.collected.size(), c.collected);
    }

    SongCollector bytes(2, SongCollector::Bytes);
    // Limits are kept in the small unit: 2 megabytes become 2 * 1048576 bytes, and 3 minutes
    // become 180 seconds.
    EXPECT_EQ(bytes.remaining, 2097152);
    SongCollector minutes(3, SongCollector::Seconds);
    EXPECT_EQ(minutes.remaining, 180);
    minutes.misses = 4;
    minutes.setMixLimit(1, 9); // unknown unit keeps remaining
    EXPECT_EQ(minutes.remaining, 180);
    // The misses are cleared even though the unit was not recognised and the limit stayed as it
    // was.
    EXPECT_EQ(minutes.misses, 0);
    minutes.setMixLimit(2, SongCollector::Songs);
    EXPECT_EQ(minutes.remaining, 2);
}

TEST(SongCollector, RefusedSongsAreHeldBackAndSubstituted) {
    Songs songs(3);
    std::set<Song*> refused = {songs[0], songs[1]};
    std::vector<Song*> modified;
    SongCollector collector(5, SongCollector::Songs);
    collector.rejectors.push_back(std::make_unique<SetRejector>(&refused, true));
    collector.modifiers.push_back(std::make_unique<RecordingModifier>(&modified));

    EXPECT_TRUE(collector.addSong(songs[0]));
    EXPECT_EQ(collector.heldBack, std::vector<Song*>{songs[0]});
    EXPECT_TRUE(collector.collected.empty());

    refused.erase(songs[0]); // the held-back song now passes
    // Song 1 is refused, so the collector goes through the held-back songs and takes song 0, which
    // passes now. Song 1 is held back in its turn, the modifier hears of the song collected rather
    // than the one offered, and the limit drops from 5 to 4.
    EXPECT_TRUE(collector.addSong(songs[1]));
    EXPECT_EQ(collector.collected, std::vector<Song*>{songs[0]});
    EXPECT_EQ(collector.heldBack, std::vector<Song*>{songs[1]}); // the substitute leaves it
    EXPECT_EQ(modified, std::vector<Song*>{songs[0]});
    EXPECT_EQ(collector.remaining, 4);
}

TEST(SongCollector, ASubstituteIsCollectedOnce) {
    // Two artists, two songs each, offered A1 A2 B1 B2 A3 B3 with artist
    // separation and no duplicate rejector.
    Songs songs(6);
    std::map<Song*, int> artists = {{songs[0], 0}, {songs[1], 0}, {songs[2], 1},
                                    {songs[3], 1}, {songs[4], 0}, {songs[5], 1}};
    SongCollector collector(6, SongCollector::Songs);
    collector.rejectors.push_back(std::make_unique<SeparationRejector>(artists));
    offerAll(collector, songs);
    // Step by step: A1 is taken, A2 held, B1 taken. B2 is refused after B1, so A2 steps in and B2
    // waits; A3 is refused after A2, so B2 steps in; B3 is refused after B2, so A3 steps in. B3 is
    // left waiting.
    EXPECT_EQ(collector.collected,
              (std::vector<Song*>{songs[0], songs[2], songs[1], songs[3], songs[4]}));
    EXPECT_EQ(collector.heldBack, std::vector<Song*>{songs[5]});

    // A held-back list filled with songs already taken leaves no room.
    Songs many(250);
    std::map<Song*, int> alternating;
    // Gives the groups 0, 0, 1, 1, 0, 0 and so on, so refusals and substitutions keep alternating
    // over more songs than the held-back list can take.
    for (size_t i = 0; i < many.items.size(); ++i)
        alternating[many[i]] = static_cast<int>(i / 2 % 2);
    SongCollector wide(1000, SongCollector::Songs);
    wide.rejectors.push_back(std::make_unique<SeparationRejector>(alternating));
    offerAll(wide, many);
    const std::set<Song*> distinct(wide.collected.begin(), wide.collected.end());
    // A set drops repeats, so equal sizes mean that no song was collected twice.
    EXPECT_EQ(distinct.size(), wide.collected.size());
    for (Song* held : wide.heldBack)
        EXPECT_EQ(distinct.count(held), 0u);
}

TEST(SongCollector, HeldBackListLimitsAndDropRequests) {
    Songs songs(103);
    std::set<Song*> refused;
    for (auto& song : songs.items)
        refused.insert(song.get());
    SongCollector collector(5, SongCollector::Songs);
    collector.rejectors.push_back(std::make_unique<SetRejector>(&refused, true));
    // All 101 refusals are answered true, so a refused song does not use up the ten misses allowed
    // for songs that do not fit.
    for (int i = 0; i < 101; ++i)
        EXPECT_TRUE(collector.addSong(songs[i]));
    EXPECT_EQ(collector.heldBack.size(), 100u);
    // Songs wait in order of arrival, and the one that came to a full list, song 100, was left
    // out.
    EXPECT_EQ(collector.heldBack.back(), songs[99]);

    EXPECT_TRUE(collector.holdBack(songs[101], false)); // full: not added, still true
    EXPECT_EQ(collector.heldBack.size(), 100u);
    // With true the song goes to the front, even though the list is full.
    EXPECT_TRUE(collector.holdBack(songs[102], true));
    EXPECT_EQ(collector.heldBack.front(), songs[102]);
    EXPECT_FALSE(collector.holdBack(songs[102], true)); // already held

    SongCollector dropping(5, SongCollector::Songs);
    dropping.rejectors.push_back(std::make_unique<SetRejector>(&refused, false));
    EXPECT_TRUE(dropping.addSong(songs[0]));
    EXPECT_TRUE(dropping.heldBack.empty());
    // Song 0 was refused without being held, so it still counts as new here. Song 1 below is
    // already collected and is turned down.
    EXPECT_TRUE(dropping.holdBack(songs[0], false));
    dropping.collected.push_back(songs[1]);
    EXPECT_FALSE(dropping.holdBack(songs[1], false));
}

TEST(SongCollector, ContainsLooksAtExemptSongsOnly) {
    Songs songs(2);
    SongCollector collector(5, SongCollector::Songs);
    EXPECT_FALSE(collector.contains(songs[0]));
    collector.collected.push_back(songs[0]);
    // A collected song is not reported, so contains() is no test for duplicates.
    EXPECT_FALSE(collector.contains(songs[0]));
    collector.exemptSongs.push_back(songs[1]);
    EXPECT_TRUE(collector.contains(songs[1]));
}

namespace {

class Provider : public ProfileProvider {
public:
    Profile* getProfile() override { return nullptr; }
    void* getProfileAssociation() override { return this; }
    int getProfileType() override { return 1; }
};

class SetProfileRejector : public ProfileRejector {
public:
    SetProfileRejector(std::set<ProfileProvider*>* refused, bool keep)
        : refused_(refused), keep_(keep) {}
    // Works like SetRejector: keep is cleared on a refusal that should drop the provider and is
    // otherwise left as it came.
    bool isRejected(ProfileCollector*, ProfileProvider* provider, bool& keep) override {
        if (!refused_->count(provider)) return false;
        if (!keep_) keep = false;
        return true;
    }
    std::wstring getName() const override { return L"SetProfileRejector"; }

private:
    std::set<ProfileProvider*>* refused_;
    bool keep_;
};

} // namespace

TEST(ProfileCollector, LimitMissesAndDefault) {
    // Sized once and never grown, so the addresses handed to the collector stay valid.
    std::vector<Provider> providers(14);
    ProfileCollector collector(3);
    std::vector<bool> answers;
    for (auto& provider : providers)
        answers.push_back(collector.addProfile(&provider));
    // The third provider uses up the limit and gets the first false. The remaining 11 are misses:
    // 1 to 9 are answered true again, 10 and 11 false, so a caller has to stop at the first false.
    std::vector<bool> expected = {true, true, false}; // the limit
    for (int miss = 1; miss <= 11; ++miss)
        expected.push_back(miss <= 9);
    EXPECT_EQ(answers, expected);
    EXPECT_EQ(collector.collected.size(), 3u);

    ProfileCollector empty;
    EXPECT_TRUE(empty.addProfile(&providers[0]));
    EXPECT_TRUE(empty.collected.empty());
    EXPECT_EQ(empty.misses, 1);
    EXPECT_FALSE(empty.contains(&providers[0]));
    // contains() looks at the given providers, and reset() below leaves them in place while it
    // renews the limit and clears the misses.
    empty.given.push_back(&providers[0]);
    EXPECT_TRUE(empty.contains(&providers[0]));
    EXPECT_FALSE(empty.contains(&providers[1]));

    empty.reset(2);
    EXPECT_EQ(empty.remaining, 2);
    EXPECT_EQ(empty.misses, 0);
    EXPECT_EQ(empty.given.size(), 1u);
}

TEST(ProfileCollector, WaitingListSubstitutes) {
    std::vector<Provider> providers(103);
    std::set<ProfileProvider*> refused;
    for (auto& provider : providers)
        refused.insert(&provider);
    ProfileCollector collector(5);
    collector.rejectors.push_back(std::make_unique<SetProfileRejector>(&refused, true));
    for (int i = 0; i < 101; ++i)
        EXPECT_TRUE(collector.addProfile(&providers[i]));
    EXPECT_EQ(collector.waiting.size(), 100u);

    refused.erase(&providers[3]);
    // Provider 101 is refused and finds the list full, so it is not kept. Provider 3 passes now,
    // leaves the list and is collected, which takes the list from 100 to 99.
    EXPECT_TRUE(collector.addProfile(&providers[101]));
    EXPECT_EQ(collector.collected, std::vector<ProfileProvider*>{&providers[3]});
    EXPECT_EQ(collector.waiting.size(), 99u); // the list was full when the refused one came
    EXPECT_EQ(std::count(collector.waiting.begin(), collector.waiting.end(), &providers[3]), 0);
    // Taken once only: the next refusal finds no substitute.
    EXPECT_TRUE(collector.addProfile(&providers[102]));
    EXPECT_EQ(collector.collected, std::vector<ProfileProvider*>{&providers[3]});
    EXPECT_EQ(collector.waiting.size(), 100u);

    ProfileCollector dropping(5);
    dropping.rejectors.push_back(std::make_unique<SetProfileRejector>(&refused, false));
    bool keep = false;
    EXPECT_TRUE(dropping.isRejected(&providers[0], keep));
    EXPECT_FALSE(keep);
    EXPECT_TRUE(dropping.addProfile(&providers[0]));
    EXPECT_TRUE(dropping.waiting.empty());
    // Provider 3 was taken out of the refused set above, so it passes. keep was false from the
    // call before and comes back true, so isRejected() sets it afresh.
    EXPECT_FALSE(dropping.isRejected(&providers[3], keep));
    EXPECT_TRUE(keep);
}

TEST(ProfileCollector, SelectAndAppendByType) {
    Album album;
    Artist artist;
    UserPlaylist playlist;
    std::vector<ProfileProvider*> providers = {&album, &artist, &playlist, nullptr, &artist};

    std::vector<Album*> albums;
    std::vector<Artist*> artists;
    std::vector<UserPlaylist*> playlists;
    // Selecting skips null and other types but keeps repeats, so the artist listed twice comes out
    // twice.
    selectAlbums(providers, albums);
    selectArtists(providers, artists);
    selectUserPlaylists(providers, playlists);
    EXPECT_EQ(albums, std::vector<Album*>{&album});
    EXPECT_EQ(artists, (std::vector<Artist*>{&artist, &artist}));
    EXPECT_EQ(playlists, std::vector<UserPlaylist*>{&playlist});

    std::vector<ProfileProvider*> out;
    // Appending does not filter: the null album goes into the list as it is, and each call adds
    // behind what is already there.
    appendAlbumProviders({&album, nullptr}, out);
    appendArtistProviders({&artist}, out);
    appendPlaylistProviders({&playlist}, out);
    EXPECT_EQ(out, (std::vector<ProfileProvider*>{&album, nullptr, &artist, &playlist}));
}

// Albums and artists ranked by profile closeness and by a profile distance.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "library/model/genre_filter.h"
#include "library/model/song_distance.h"
#include "library/records/profile.h"
#include "tests/library/engine_test_library.h"

using namespace enginetest;

namespace {

// With every value the same, closeness to the zero profile follows the order of the numbers given:
// 0.5 is nearer than 1.
std::unique_ptr<Profile> uniform(double value) {
    double values[profileValueCount];
    for (double& v : values)
        v = value;
    return std::make_unique<Profile>(values, 1);
}

// Refuses the albums and artists whose names start with 'x'.
class NoX : public GenreFilter {
public:
    bool acceptsAlbum(const Album* album) override { return album->getName()[0] != L'x'; }
    bool acceptsArtist(const Artist* artist) override { return artist->getName()[0] != L'x'; }
};

// The first profile value, except -1 and NaN for the values 7 and 8.
class FirstValue : public ProfileDistance {
public:
    // Reads the profile without a null check, so a ranking has to leave out items that have none
    // before it asks for a distance.
    double getDistance(Profile* profile) override {
        double v = profile->values[0];
        if (v == 7) return -1;
        if (v == 8) return std::numeric_limits<double>::quiet_NaN();
        return v;
    }
};

// One album and one artist per name, each with a uniform profile of its
// value (none for a negative value).
struct Ranked {
    Engine engine{nullptr, false, false};
    // The name serves as file, album and artist, so each new name yields one song with an album
    // and an artist of its own. Each of the two gets a separate Profile, because each owns the one
    // it holds.
    void add(const wchar_t* name, double value, bool hidden = false) {
        std::wstring file = std::wstring(name) + L".mp3";
        Song* song = addSong(engine, {L"/m", file.c_str(), L"T", name, name});
        // A negative value assigns no profile at all, while 0 is still a real one.
        if (value >= 0) {
            song->album->profile = uniform(value);
            song->artist->profile = uniform(value);
        }
        song->album->hidden = hidden;
        song->artist->setHidden(hidden);
    }
    template <typename Item>
    static std::vector<std::wstring> names(const std::vector<Item*>& items) {
        std::vector<std::wstring> out;
        for (const Item* item : items)
            out.push_back(item->getName());
        return out;
    }
};

using Names = std::vector<std::wstring>;

} // namespace

TEST(EngineRanking, ByProfile) {
    Ranked r;
    r.add(L"far", 5);
    r.add(L"near", 1);
    r.add(L"none", -1);
    r.add(L"xnear", 0.5);
    // Equal to the reference profile, so it would lead each list if the ranking by profile did not
    // skip hidden items.
    r.add(L"hidden", 0, true);
    r.add(L"middle", 3);
    auto zero = uniform(0);
    struct Case {
        GenreFilter* filter;
        unsigned count;
        Names expected;
    };
    NoX noX;
    // A count of 10 exceeds the candidates and yields them all. With noX and a count of 1 the
    // answer is near, not an empty list: xnear is closer, but once refused it must not use up the
    // only place.
    const Case cases[] = {
        {nullptr, 10, {L"xnear", L"near", L"middle", L"far"}},
        {nullptr, 2, {L"xnear", L"near"}},
        {nullptr, 0, {}},
        {&noX, 10, {L"near", L"middle", L"far"}},
        {&noX, 1, {L"near"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        EXPECT_EQ(Ranked::names(r.engine.rankAlbumsByProfile(c.filter, *zero, c.count)),
                  c.expected);
        EXPECT_EQ(Ranked::names(r.engine.rankArtistsByProfile(c.filter, *zero, c.count)),
                  c.expected);
    }
}

TEST(EngineRanking, ByDistanceKeepsHiddenItemsAndDropsRejectedOnes) {
    Ranked r;
    r.add(L"four", 4);
    r.add(L"refused", 7); // -1: rejected
    r.add(L"nan", 8);     // not a number: rejected
    r.add(L"hidden", 2, true);
    r.add(L"none", -1);
    r.add(L"xone", 1);
    FirstValue distance;
    NoX noX;
    // Smaller values rank earlier: xone 1, hidden 2, four 4. The item without a profile is absent
    // as well.
    EXPECT_EQ(Ranked::names(r.engine.rankAlbumsByDistance(nullptr, 10, distance)),
              (Names{L"xone", L"hidden", L"four"}));
    EXPECT_EQ(Ranked::names(r.engine.rankArtistsByDistance(&noX, 10, distance)),
              (Names{L"hidden", L"four"}));
    EXPECT_EQ(Ranked::names(r.engine.rankArtistsByDistance(nullptr, 1, distance)), Names{L"xone"});
    EXPECT_TRUE(r.engine.rankAlbumsByDistance(nullptr, 0, distance).empty());
}

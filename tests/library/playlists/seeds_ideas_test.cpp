/*
 * Checks the exact bytes of song, artist, album and profile seeds, then the stream forms of ideas
 * and music sources. The record tests write into memory and either compare sizes and bytes or read
 * the bytes back into a second object and write that again. The last two tests share one
 * process-wide list of music sources, so they fill it with replaceMusicSources and empty it before
 * they end; a leftover entry would be visible to a later lookup.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "library/playlists/ideas.h"
#include "library/playlists/seeds.h"
#include "library/records/music_source.h"
#include "library/records/profile.h"
#include "tests/library/record_test_support.h"

using namespace Tonvale;
using recordtest::ByteBuilder;
using recordtest::Bytes;

namespace {

template <typename Record> Bytes bytesOf(const Record& record) {
    BufferDataOutput out;
    record.write(out);
    return out.bytes();
}

TEST(Seeds, RecordsHaveTheirKindAndSize) {
    int16_t analysis[35] = {};
    analysis[0] = 7;
    double values[35] = {};
    Profile profile(values, 4);
    // 72 is one kind byte, 35 shorts (70 bytes) and a final byte that tells whether a profile
    // follows. With a profile the record grows by 285 to 357, the same 285 that ProfileSeed adds
    // to its own first byte.
    EXPECT_EQ(bytesOf(SongSeed(nullptr, analysis)).size(), 72u);
    Bytes withProfile = bytesOf(SongSeed(&profile, analysis));
    EXPECT_EQ(withProfile.size(), 357u);
    EXPECT_EQ(withProfile[0], 6);
    EXPECT_EQ(withProfile[2], 7);
    EXPECT_EQ(withProfile[71], 1) << "profile present";

    EXPECT_EQ(bytesOf(ArtistSeed(L"")), (Bytes{1, 0, 0}));
    EXPECT_EQ(bytesOf(AlbumSeed(L"a", L"b")), (Bytes{3, 0, 1, 'a', 0, 1, 'b'}));
    // Texts carry a two-byte length, so the empty one is 0, 0. The number is a big-endian int: 258
    // is 0x0102, hence 0, 0, 1, 2.
    EXPECT_EQ(bytesOf(SongNameSeed(L"", L"x", 258)), (Bytes{5, 0, 0, 0, 1, 'x', 0, 0, 1, 2}));
    Bytes profileSeed = bytesOf(ProfileSeed(&profile, 9));
    EXPECT_EQ(profileSeed.size(), 1u + 285u);
    EXPECT_EQ(profileSeed[0], 9);
}

TEST(Ideas, RecordsRoundTripAndRefuseOtherVersions) {
    SongIdea idea;
    idea.number = 5;
    idea.text1 = L"one";
    idea.text2 = L"two";
    idea.text3 = L"three";
    idea.text4 = L"four";
    idea.secondNumber = -3;
    idea.cdIdea = std::make_unique<CDIdea>();
    idea.cdIdea->text1 = L"cd";
    idea.cdIdea->number = 11;
    Bytes bytes = bytesOf(idea);
    BufferDataInput in(bytes.data(), int(bytes.size()));
    SongIdea back;
    back.read(in);
    EXPECT_FALSE(in.failed());
    EXPECT_EQ(back.text3, L"three");
    EXPECT_EQ(back.secondNumber, -3);
    ASSERT_NE(back.cdIdea, nullptr);
    EXPECT_EQ(back.cdIdea->number, 11);
    EXPECT_EQ(bytesOf(back), bytes);

    idea.cdIdea.reset();
    Bytes plain = bytesOf(idea);
    BufferDataInput again(plain.data(), int(plain.size()));
    // Reads into the object that already holds a CD idea, to show that a record without one clears
    // the old pointer.
    back.read(again);
    EXPECT_EQ(back.cdIdea, nullptr);

    for (int version : {0, 2}) {
        Bytes bad = ByteBuilder().byte(version).bytes();
        BufferDataInput badIn(bad.data(), int(bad.size()));
        CDIdea cd;
        EXPECT_THROW(cd.read(badIn), const char*);
    }
}

TEST(MusicSources, VersionsAndTheProcessList) {
    MusicSource source(L"Store", 4, true);
    source.text2 = L"t2";
    source.text3 = L"t3";
    Bytes bytes = bytesOf(source);
    EXPECT_EQ(bytes[0], 3);
    BufferDataInput in(bytes.data(), int(bytes.size()));
    MusicSource back;
    back.read(in);
    EXPECT_TRUE(back.flag);
    EXPECT_EQ(back.text3, L"t3");
    EXPECT_EQ(bytesOf(back), bytes);

    // A version 1 record ends after the id and the name, so the flag and text2 must keep their
    // defaults.
    Bytes v1 = ByteBuilder().byte(1).intValue(8).text(L"Old").bytes();
    BufferDataInput oldIn(v1.data(), int(v1.size()));
    MusicSource old;
    old.read(oldIn);
    EXPECT_EQ(old.id, 8);
    EXPECT_EQ(old.name, L"Old");
    EXPECT_FALSE(old.flag);
    EXPECT_TRUE(old.text2.empty());
    Bytes v4 = ByteBuilder().byte(4).bytes();
    BufferDataInput badIn(v4.data(), int(v4.size()));
    EXPECT_THROW(MusicSource().read(badIn), const char*);

    MusicSourceList list;
    // Both entries use id 1, so the lookup shows that the earlier one in the list wins.
    list.push_back(std::make_unique<MusicSource>(L"first", 1, false));
    list.push_back(std::make_unique<MusicSource>(L"second", 1, false));
    replaceMusicSources(std::move(list));
    std::shared_ptr<const MusicSource> found = findMusicSource(1);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->name, L"first");
    EXPECT_EQ(findMusicSource(2), nullptr);
    clearMusicSources();
    EXPECT_EQ(found->name, L"first") << "a source found before a refill stays alive";
    EXPECT_EQ(findMusicSource(1), nullptr);
}

TEST(MusicSources, RefillsRaceNoReader) {
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop) {
            // The shared pointer keeps the source alive while it is examined, even if the main
            // thread replaces the list meanwhile. It is null until the first refill.
            std::shared_ptr<const MusicSource> source = findMusicSource(3);
            if (source) {
                EXPECT_EQ(source->id, 3);
            }
        }
    });
    for (int i = 0; i < 2000; ++i) {
        MusicSourceList list;
        list.push_back(std::make_unique<MusicSource>(L"s", 3, false));
        replaceMusicSources(std::move(list));
    }
    // Must come before join(), since the reader's loop ends only on this flag.
    stop = true;
    reader.join();
    clearMusicSources();
}

} // namespace

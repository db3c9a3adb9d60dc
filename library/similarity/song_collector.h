#pragma once
// Gathers the songs of a playlist being generated: the mix offers candidates
// best first; the collector applies its size limit (songs, minutes or
// megabytes) and its rejectors, holds refused candidates back as later
// substitutes, and says when to stop.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Tonvale {

class Song;
class SongCollector;

// A collector rule; the mixing code implements the family.
class SongRejector {
public:
    virtual ~SongRejector() = default;
    // True refuses the song. Clearing holdBack keeps a refused song out of
    // the held-back list; the collector sets it true before asking.
    virtual bool rejects(SongCollector* collector, Song* song, bool& holdBack) = 0;
    virtual std::wstring getName() const = 0;
    // Keeps its slot; nothing calls it.
    virtual void reserved() {}
};

// Told of every song the collector accepts; nothing in the library
// implements it.
class PlaylistModifier {
public:
    virtual ~PlaylistModifier() = default;
    virtual void songAdded(SongCollector* collector, Song* song) = 0;
    virtual void reserved1() {}
    virtual void reserved2() {}
};

class SongCollector {
public:
    enum Unit { Songs = 0, Seconds = 1, Bytes = 2 };
    static constexpr size_t heldBackLimit = 100;
    static constexpr int missLimit = 9;

    SongCollector() = default;
    // unit 0: amount songs; 1: amount minutes; 2: amount megabytes. Any
    // other unit leaves nothing to collect.
    SongCollector(int amount, int unit);
    SongCollector(const SongCollector&) = delete;
    SongCollector& operator=(const SongCollector&) = delete;
    // Deletes the modifiers, then the rejectors; songs are not touched.
    virtual ~SongCollector();

    // True asks for more candidates, false says stop.
    virtual bool addSong(Song* song);
    // True when exemptSongs holds the song.
    virtual bool contains(Song* song);

    // Resets misses; remaining as the constructor sets it (an unknown unit
    // keeps the old remaining).
    void setMixLimit(int amount, int unit);
    // False when the song is already collected or held back. At the front
    // always; at the back only while fewer than 100 are held (true anyway).
    bool holdBack(Song* song, bool atFront);

    int64_t remaining = 0;
    int32_t unit = 0;
    int32_t misses = 0;
    std::vector<std::unique_ptr<SongRejector>> rejectors; // asked in order
    std::vector<std::unique_ptr<PlaylistModifier>> modifiers;
    std::vector<Song*> exemptSongs; // not owned
    std::vector<Song*> heldBack;    // not owned
    std::vector<Song*> collected;   // not owned; the result

private:
    bool isRejected(Song* song, bool& keep);
};

} // namespace Tonvale

#pragma once
// A recipe for a song list that can be run again. The library only tells the
// last one the mixing code built about items that leave the library, so that
// it drops its pointers to them before they are freed.

#include <memory>

namespace Tonvale {
class Album;
class Artist;
class Genre;
class Song;
} // namespace Tonvale

class ListGenerator {
public:
    virtual ~ListGenerator() = default;

    virtual bool genreRemoved(Tonvale::Genre* genre) { return false; }
    virtual void artistRemoved(Tonvale::Artist* artist) {}
    virtual void albumRemoved(Tonvale::Album* album) {}
    virtual void songRemoved(Tonvale::Song* song) {}
};

// The last list generator the mixing code built, or null. Process-wide.
ListGenerator* currentListGenerator();
// Replaces (and deletes) the current one; null clears it.
void setCurrentListGenerator(std::unique_ptr<ListGenerator> generator);

#pragma once
// Genre and artist look-ups in batches. Only their entry points exist so far:
// each batch is left unanswered, and nothing in the tool queues one.

#include <vector>

namespace Tonvale {
class Artist;
class Engine;
class Genre;
} // namespace Tonvale

// False: the batch stays unanswered.
bool talkToServerGenres(Tonvale::Engine& engine, const std::vector<Tonvale::Genre*>& genres);
bool talkToServerArtists(Tonvale::Engine& engine, const std::vector<Tonvale::Artist*>& artists);

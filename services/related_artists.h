#pragma once
// Related-artist look-ups, pumped by the scheduler one step per call. Only the
// entry points exist so far: there is never a list to work through.

namespace Tonvale {
class Engine;
}

// Armed by stuffArtists; taken by the scheduler.
extern bool relatedArtistsPending;
// True while pumpArtistLookups has more to do.
extern bool relatedArtistWork;

// True when there are artists to look up.
bool getLookupList(Tonvale::Engine& engine);
// One step; true while more remain.
bool pumpArtistLookups(Tonvale::Engine& engine);

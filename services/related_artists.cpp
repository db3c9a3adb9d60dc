#include "services/related_artists.h"

bool relatedArtistsPending = false;
bool relatedArtistWork = false;

bool getLookupList(Tonvale::Engine&) {
    return false;
}

bool pumpArtistLookups(Tonvale::Engine&) {
    return false;
}

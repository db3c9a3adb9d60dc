#include "services/other_lookups.h"

#include "foundation/log_file.h"

bool talkToServerGenres(Tonvale::Engine&, const std::vector<Tonvale::Genre*>& genres) {
    if (!genres.empty()) logMessage(-1, L"Genre look-ups are not available; batch skipped");
    return false;
}

bool talkToServerArtists(Tonvale::Engine&, const std::vector<Tonvale::Artist*>& artists) {
    if (!artists.empty()) logMessage(-1, L"Artist look-ups are not available; batch skipped");
    return false;
}

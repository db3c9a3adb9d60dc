#pragma once
// The track metadata look-up: one form-encoded HTTP/1.0 POST per identified
// song to the track service, and the content of the reply's track element.

#include <string>

namespace Tonvale {
class Song;
}

// The request the look-up sends: its head (the request line without the
// method, then the header lines) and its form body.
struct TrackRequest {
    std::string head;
    std::string body;
};
TrackRequest makeTrackRequest(const Tonvale::Song& song, const std::string& clientVersion,
                              const std::string& serviceKey, bool secure, int level);

// The reply body for a song with an acoustic identifier and a status-200
// reply; the empty text for every failure (nothing is sent for a song
// without identifier).
std::string lookupTrackMetadata(const Tonvale::Song& song, const std::string& clientVersion,
                                const std::string& serviceKey, bool secure, int level);

// The content between the first "<track>" and the last "</track>", white
// space around it removed; the empty text when there is none.
std::string extractTrackElement(const std::string& reply);

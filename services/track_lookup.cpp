/*
 * Builds and sends one metadata request for a song and cuts the useful part out of the answer.
 * lookupTrackMetadata gets head and body from makeTrackRequest, posts them and returns the raw
 * reply; the caller passes that text to extractTrackElement. No state is kept between calls, and
 * failures come back as empty text.
 */
#include "services/track_lookup.h"

#include <cctype>
#include <memory>

#include "foundation/platform_layer.h"
#include "foundation/url_encoding.h"
#include "library/model/album.h"
#include "library/model/artist.h"
#include "library/model/song.h"
#include "library/records/genre.h"
#include "services/http_client.h"
#include "services/service_settings.h"

using Tonvale::Song;

namespace {

// A missing name becomes an empty value, so its key is still sent.
std::string encodedName(const wchar_t* name) {
    return urlEncode(toNarrowString(name ? name : L""));
}

} // namespace

TrackRequest makeTrackRequest(const Song& song, const std::string& clientVersion,
                              const std::string& serviceKey, bool secure, int level) {
    TrackRequest request;
    std::string& body = request.body;
    body = "cid=" + urlEncode(serviceKey);
    body += "&cvr=" + urlEncode(clientVersion);
    body += "&uid=" + song.getOrbinText();
    body += "&rmd=" + std::to_string(level);
    body += "&brt=" + std::to_string(song.bitRate);
    const std::string file = toNarrowString(song.fileName ? song.fileName : L"");
    size_t dot = file.rfind('.');
    // Only what follows the last dot counts: "a.b.mp3" gives "mp3". Without a dot the field is
    // left out.
    if (dot != std::string::npos) body += "&fmt=" + urlEncode(file.substr(dot + 1));
    // The cast comes before the multiplication, so fractions of a second are dropped: 215.7 would
    // be sent as 215000.
    body += "&dur=" + std::to_string(static_cast<int>(song.duration) * 1000);
    body += "&art=" + encodedName(song.artist ? song.artist->getName() : nullptr);
    body += "&ttl=" + encodedName(song.getTitle());
    body += "&alb=" + encodedName(song.album ? song.album->getName() : nullptr);
    body += "&tnm=" + std::to_string(song.track);
    body += "&gnr=" + encodedName(song.genre ? song.genre->getName() : nullptr);
    body += "&yrr=" + std::to_string(song.year);

    const std::string& host = secure ? trackServiceSecureHost : trackServiceHost;
    // The body must be complete by now, because Content-Length is taken from its size.
    request.head = "/wzt/1/track HTTP/1.0\r\nHost: " + host +
                   "\r\nUser-Agent: Orbiscan\r\nContent-Length: " + std::to_string(body.size()) +
                   "\r\nContent-Type: application/x-www-form-urlencoded\r\n";
    return request;
}

std::string lookupTrackMetadata(const Song& song, const std::string& clientVersion,
                                const std::string& serviceKey, bool secure, int level) {
    if ((song.flags & Song::HasOrbin) == 0) return std::string();
    TrackRequest request = makeTrackRequest(song, clientVersion, serviceKey, secure, level);
    // Chosen by the same test as in makeTrackRequest, so that the Host header names the host
    // really contacted.
    const std::string& host = secure ? trackServiceSecureHost : trackServiceHost;
    const int port = secure ? trackServiceSecurePort : trackServicePort;
    int length = 0;
    int status = 0;
    std::unique_ptr<char[]> reply(sendHTTPRequest(
        "POST", host, port, request.head.data(), static_cast<int>(request.head.size()),
        request.body.data(), static_cast<int>(request.body.size()), length, status, 0));
    if (!reply || status != 200 || length <= 0) return std::string();
    // Built from the reported length, so the reply needs no terminating zero.
    return std::string(reply.get(), static_cast<size_t>(length));
}

std::string extractTrackElement(const std::string& reply) {
    static const std::string open = "<track>";
    static const std::string close = "</track>";
    size_t start = reply.find(open);
    if (start == std::string::npos) return std::string();
    // In "<track> a </track>" start moves from 0 to 7 and then past the space to 8; the closing
    // tag is found at 10, end steps back to 9, and "a" is returned.
    start += open.size();
    while (start < reply.size() && std::isspace(static_cast<unsigned char>(reply[start])))
        ++start;
    size_t end = reply.rfind(close);
    // A closing tag that stands before the opening one counts as no element.
    if (end == std::string::npos || end < start) return std::string();
    while (end > start && std::isspace(static_cast<unsigned char>(reply[end - 1])))
        --end;
    return reply.substr(start, end - start);
}

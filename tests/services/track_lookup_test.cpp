// The track metadata request and the cutting of the reply's track element.

#include <gtest/gtest.h>

#include <string>

#include "library/model/album.h"
#include "library/model/artist.h"
#include "library/model/song.h"
#include "library/records/genre.h"
#include "services/service_settings.h"
#include "services/track_lookup.h"

using Tonvale::Song;

// Compares head and body as whole strings, so the order of the fields is checked along with their
// values. The head's Content-Length is taken from the encoded body, not from the text before
// escaping.
TEST(TrackRequest, HeadAndBodyCarryTheSongInOrder) {
    resetServiceSettings();
    Tonvale::Artist artist;
    artist.setName(L"Sigur R\u00f3s");
    Tonvale::Album album;
    album.setName(L"( ) & more");
    Tonvale::Genre genre(1);
    genre.name.reset(new wchar_t[5]{L'P', L'o', L's', L't', 0});
    Song song;
    song.setTitle(L"Rock & Roll");
    song.fileName = L"take.two.mp3";
    song.artist = &artist;
    song.album = &album;
    song.genre = &genre;
    song.duration = 215;
    song.bitRate = 192;
    song.track = 7;
    song.year = 2002;
    // Bytes 0 to 15 make each position visible in uid, where they appear in order in groups of 4,
    // 2, 2, 2 and 6 bytes.
    for (int i = 0; i < Song::orbinSize; ++i)
        song.orbin[i] = static_cast<uint8_t>(i);
    song.flags |= Song::HasOrbin;

    TrackRequest request = makeTrackRequest(song, "orbiscan-1.1", "k e/y", false, 2);
    // A space becomes a plus sign, parentheses stay as they are, and other special characters
    // become lower-case hex escapes of their UTF-8 bytes, so the accented o takes two. The
    // duration goes out in milliseconds: 215 becomes 215000.
    const std::string body =
        "cid=k+e%2fy&cvr=orbiscan-1.1&uid=00010203-0405-0607-0809-0a0b0c0d0e0f&rmd=2&brt=192"
        "&fmt=mp3&dur=215000&art=Sigur+R%c3%b3s&ttl=Rock+%26+Roll&alb=(+)+%26+more&tnm=7"
        "&gnr=Post&yrr=2002";
    EXPECT_EQ(request.body, body);
    EXPECT_EQ(request.head,
              "/wzt/1/track HTTP/1.0\r\nHost: " + trackServiceHost +
                  "\r\nUser-Agent: Orbiscan\r\nContent-Length: " + std::to_string(body.size()) +
                  "\r\nContent-Type: application/x-www-form-urlencoded\r\n");
    EXPECT_NE(
        makeTrackRequest(song, "v", "k", true, 1).head.find("Host: " + trackServiceSecureHost),
        std::string::npos);

    // No '.' in the name: no fmt field; no artist, album or genre: empty values.
    Song bare;
    bare.fileName = L"noextension";
    std::string plain = makeTrackRequest(bare, "v", "k", false, 1).body;
    EXPECT_EQ(plain.find("fmt="), std::string::npos);
    EXPECT_NE(plain.find("&art=&ttl=&alb=&tnm=0&gnr=&yrr=0"), std::string::npos) << plain;
    // Without an identifier nothing is sent.
    trackServiceHost = "127.0.0.1";
    // Host and port name this machine, so even an attempt to send would stay local.
    trackServicePort = 9;
    EXPECT_EQ(lookupTrackMetadata(bare, "v", "k", false, 1), "");
    resetServiceSettings();
}

// The content runs from the first opening tag to the last closing one, so the second case keeps
// the inner tags. White space is trimmed only at the two ends. A missing closing tag, or one that
// comes before the opening tag, gives an empty string.
TEST(TrackReply, TheTrackElementsContentWithoutSurroundingWhiteSpace) {
    const struct {
        const char* reply;
        const char* content;
    } cases[] = {
        {"<r><track>\n  <title>T</title>\n</track></r>", "<title>T</title>"},
        {"<track><a/></track> <track><b/></track>", "<a/></track> <track><b/>"},
        {"<track></track>", ""},
        {"<track>   </track>", ""},
        {"<track>  x", ""},
        {"no element at all", ""},
        {"</track><track>x", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(extractTrackElement(c.reply), c.content) << c.reply;
}

#pragma once
// A song's analysis and fingerprint archived in the audio file's own tags:
// the description ("Tonvale Data" / "Tonvale Fingerprint"), an optional NUL
// separator (ID3 user frames need it), then the base64 text of the record.
// Every program reads and writes the same bytes.

#include <cstdint>
#include <string>

class Fingerprint;

namespace Tonvale {

class Artist;
class MusicData;
class Song;
class TagDecoder;

// Analysis record sizes: version 1, version 2 (with group values), and the
// unversioned form of the values alone that readers still accept.
constexpr int analysisRecordSize = 76;
constexpr int groupAnalysisRecordSize = 146;
constexpr int bareAnalysisRecordSize = 70;

// A new payload (delete[] by the caller) and its length; null and length 0
// when the song is not analysed. Version 2 carries the album's, else the
// artist's average, else the artist's server profile.
unsigned char* makeAnalysisTag(const Song& song, int& length, bool separator);
// Null and length 0 when the song has no fingerprint; needs no analysis.
unsigned char* makeFingerprintTag(const Song& song, int& length, bool separator);

// The archived values and service song number of a payload as a reader holds
// it (skip bytes between description and base64). False for anything that is
// not a well-formed analysis payload.
bool parseAnalysisPayload(const unsigned char* bytes, int length, int skip, int16_t* values,
                          int32_t& serverSongNumber);

// The fingerprint of a payload as a reader holds it; false, with the
// fingerprint in an unspecified state, for anything its tag-form reader
// refuses.
bool parseFingerprintPayload(const unsigned char* bytes, int length, int skip,
                             Fingerprint& fingerprint);

// Takes the decoder's analysis payload into the song; true when the song's
// analysis was replaced. A refused or absent payload only clears
// HasArchivedAnalysis.
bool readAnalysisTag(Song& song, TagDecoder& decoder);
// Only for an analysed song: takes the decoder's fingerprint payload, marks
// the song processed and drops its file digests. False leaves it unchanged.
bool readFingerprintTag(Song& song, TagDecoder& decoder);

// Base64 of the item's analysis record; "" when it is not analysed. Items
// other than library songs always give a version 1 record with a zero header.
std::string getAnalysisText(const MusicData& item);
// Base64 of a version 1 record of the artist's song average (byte 1 = 0) or
// of its server profile (byte 1 = 1), with its server artist id; "" when it
// has neither.
std::string getArtistAnalysisText(const Artist& artist);

// A query for an outside recommendation service. Offered to a host.
std::wstring makeRecommendationQuery(const Song& song, const wchar_t* baseAddress, float rwh,
                                     int store, const wchar_t* language, int rt);

} // namespace Tonvale

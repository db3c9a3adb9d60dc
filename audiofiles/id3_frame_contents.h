#pragma once
// Readers of one ID3v2 frame's content (the bytes after the frame header,
// starting with the text-encoding byte), the decoding of ID3 texts, genre
// normalisation, and the genre and language lists. Every length is bounded
// by the frame: nothing outside [content, content + size) is read.

#include <cstddef>
#include <string>

#include "audiofiles/id3_tag_values.h"

namespace Tonvale {

constexpr int genreNameCount = 148;

struct ID3LanguageName {
    const char* code; // three letters
    const wchar_t* name;
};

// The ID3v1 genre list with its common extension, index 0 to 147.
const wchar_t* const* genreNames();
// 70 pairs, then one of two null pointers.
const ID3LanguageName* languageNames();

// Decodes an ID3 text of length bytes in the frame encoding: 0 ISO-8859-1,
// 1 UTF-16 with a byte-order mark, 2 UTF-16 big-endian, 3 UTF-8. Stops at the
// first zero byte (zero unit for UTF-16). A missing byte-order mark is logged
// with logPath when the text is not plainly little-endian.
std::wstring decodeID3Text(const unsigned char* bytes, size_t length, int encoding,
                           const std::wstring& logPath = std::wstring());

// "(17)" and "(17)Live" give "Rock", "(RX)Remix" gives "Remix"; a text that
// would become empty stays as it is.
std::wstring normalizeGenre(const std::wstring& text);

// Each returns whether it took the frame. size counts the whole content,
// encoding byte included; encoding is that byte (0 above 3).
bool readID3TextFrame(ID3TagValues& values, const unsigned char* content, size_t size, int index,
                      int encoding);
// COMM and USLT (index 9 or 10).
bool readID3CommentsFrame(ID3TagValues& values, const unsigned char* content, size_t size,
                          int index, int encoding);
// TXXX: index turns to 15 for the fingerprint payload, to ID3NoFrame for
// frames that leave no position.
bool readID3UserFrame(ID3TagValues& values, const unsigned char* content, size_t size, int& index,
                      int encoding);
// APIC; PIC of a version 2.2 tag has a three-letter image format in place
// of the MIME type and no terminator after it.
bool readID3PictureFrame(ID3TagValues& values, const unsigned char* content, size_t size,
                         int encoding, bool threeLetterFormat);
// POPM: read as a whole, there is no encoding byte.
bool readID3PopularimeterFrame(ID3TagValues& values, const unsigned char* content, size_t size);

// The reader above that handles the frame index; version is the tag's major
// version.
bool readID3Frame(ID3TagValues& values, const unsigned char* content, size_t size, int& index,
                  int encoding, int version);

} // namespace Tonvale

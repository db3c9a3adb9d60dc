/*
 * Turns the content of single ID3 frames into fields of ID3TagValues, and holds the genre and
 * language tables. readID3Frame picks a reader by frame index. Except for popularimeter frames,
 * which have no encoding byte, the reader skips that first byte, takes the encoding from its
 * caller and cuts the rest at its terminators. Text, comments and lyrics keep the first value that
 * is not empty, while a picture gives way to one of a lower type, so the order in which frames are
 * passed in affects what is kept.
 */
#include "audiofiles/id3_frame_contents.h"

#include <locale.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/encodings.h"
#include "foundation/log_file.h"
#include "foundation/platform_layer.h"
#include "foundation/text_utilities.h"

namespace Tonvale {

namespace {

// The position is the ID3 genre number, so the order must not change: 17 is Rock. The table must
// also hold genreNameCount names, since genreOrEmpty checks against that count and an entry left
// out would be a null pointer.
const wchar_t* const genres[genreNameCount] = {
    L"Blues", L"Classic Rock", L"Country", L"Dance", L"Disco", L"Funk", L"Grunge", L"Hip-Hop",
    L"Jazz", L"Metal", L"New Age", L"Oldies", L"Other", L"Pop", L"R&B", L"Rap", L"Reggae", L"Rock",
    L"Techno", L"Industrial", L"Alternative", L"Ska", L"Death Metal", L"Pranks", L"Soundtrack",
    L"Euro-Techno", L"Ambient", L"Trip-Hop", L"Vocal", L"Jazz+Funk", L"Fusion", L"Trance",
    L"Classical", L"Instrumental", L"Acid", L"House", L"Game", L"Sound Clip", L"Gospel", L"Noise",
    L"AlternRock", L"Bass", L"Soul", L"Punk", L"Space", L"Meditative", L"Instrumental Pop",
    L"Instrumental Rock", L"Ethnic", L"Gothic", L"Darkwave", L"Techno-Industrial", L"Electronic",
    L"Pop-Folk", L"Eurodance", L"Dream", L"Southern Rock", L"Comedy", L"Cult", L"Gangsta",
    L"Top 40", L"Christian Rap", L"Pop/Funk", L"Jungle", L"Native American", L"Cabaret",
    L"New Wave", L"Psychadelic", L"Rave", L"Showtunes", L"Trailer", L"Lo-Fi", L"Tribal",
    L"Acid Punk", L"Acid Jazz", L"Polka", L"Retro", L"Musical", L"Rock & Roll", L"Hard Rock",
    // The common extension of the list.
    L"Folk", L"Folk-Rock", L"National Folk", L"Swing", L"Fast Fusion", L"Bebob", L"Latin",
    L"Revival", L"Celtic", L"Bluegrass", L"Avantgarde", L"Gothic Rock", L"Progressive Rock",
    L"Psychedelic Rock", L"Symphonic Rock", L"Slow Rock", L"Big Band", L"Chorus", L"Easy Listening",
    L"Acoustic", L"Humour", L"Speech", L"Chanson", L"Opera", L"Chamber Music", L"Sonata",
    L"Symphony", L"Booty Bass", L"Primus", L"Porn Groove", L"Satire", L"Slow Jam", L"Club",
    L"Tango", L"Samba", L"Folklore", L"Ballad", L"Power Ballad", L"Rhythmic Soul", L"Freestyle",
    L"Duet", L"Punk Rock", L"Drum Solo", L"A capella", L"Euro-House", L"Dance Hall", L"Goa",
    L"Drum & Bass", L"Club-House", L"Hardcore", L"Terror", L"Indie", L"BritPop", L"Negerpunk",
    L"Polsk Punk", L"Beat", L"Christian Gangsta Rap", L"Heavy Metal", L"Black Metal", L"Crossover",
    L"Contemporary Christian", L"Christian Rock", L"Merengue", L"Salsa", L"Thrash Metal", L"Anime",
    L"JPop", L"SynthPop"};

// languageNames hands this out without a count, so the null pair at the end is what stops a loop
// over it.
const ID3LanguageName languages[] = {
    {"afk", L"Afrikaans"},      {"aae", L"Albanian"},   {"abv", L"Arabic"},
    {"arm", L"Armenian"},       {"azb", L"Azeri"},      {"bsq", L"Basque"},
    {"ruw", L"Belarusian"},     {"bng", L"Bengali"},    {"blg", L"Bulgarian"},
    {"bms", L"Burmese"},        {"cln", L"Catalan"},    {"chn", L"Chinese"},
    {"src", L"Serbo-Croatian"}, {"czc", L"Czech"},      {"dns", L"Danish"},
    {"dut", L"Dutch"},          {"eng", L"English"},    {"est", L"Estonian"},
    {"prs", L"Farsi"},          {"fin", L"Finnish"},    {"frm", L"French"},
    {"gln", L"Galician"},       {"geo", L"Georgian"},   {"ger", L"German"},
    {"grk", L"Greek"},          {"gjr", L"Gujarati"},   {"hbr", L"Hebrew"},
    {"hnd", L"Hindi"},          {"hng", L"Hungarian"},  {"ice", L"Icelandic"},
    {"inz", L"Indonesian"},     {"itn", L"Italian"},    {"jpn", L"Japanese"},
    {"kjv", L"Kannada"},        {"knk", L"Konkani"},    {"kkn", L"Korean"},
    {"lat", L"Latvian"},        {"lit", L"Lithuanian"}, {"mkj", L"Macedonian"},
    {"mli", L"Malay"},          {"mjs", L"Malayalam"},  {"mbf", L"Maori"},
    {"mls", L"Maltese"},        {"mrt", L"Marathi"},    {"khk", L"Mongolian"},
    {"nrk", L"Norwegian"},      {"pql", L"Polish"},     {"por", L"Portuguese"},
    {"qcl", L"Quechua"},        {"rum", L"Romanian"},   {"rus", L"Russian"},
    {"skt", L"Sanskrit"},       {"slo", L"Slovak"},     {"slv", L"Slovenian"},
    {"spn", L"Spanish"},        {"swa", L"Swahili"},    {"swd", L"Swedish"},
    {"syc", L"Syriac"},         {"tcv", L"Tamil"},      {"ttr", L"Tatar"},
    {"tcw", L"Telugu"},         {"thj", L"Thai"},       {"trk", L"Turkish"},
    {"ukr", L"Ukrainian"},      {"urd", L"Urdu"},       {"uzb", L"Uzbek"},
    {"vie", L"Vietnamese"},     {"wls", L"Welsh"},      {"xos", L"Xhosa"},
    {"zuu", L"Zulu"},           {nullptr, nullptr}};

bool isTwoByteEncoding(int encoding) {
    return encoding == 1 || encoding == 2;
}

// Offset of the text's terminator within n bytes (n when there is none):
// a zero byte, or for UTF-16 a zero pair at an even distance from the start.
size_t terminatorAt(const unsigned char* bytes, size_t n, int encoding) {
    if (isTwoByteEncoding(encoding)) {
        // Steps by whole units: 41 00 00 01 is little-endian A and U+0100, and the two zeros in
        // its middle belong to different characters.
        for (size_t i = 0; i + 1 < n; i += 2)
            if (bytes[i] == 0 && bytes[i + 1] == 0) return i;
        return n;
    }
    const void* zero = std::memchr(bytes, 0, n);
    return zero != nullptr ? static_cast<size_t>(static_cast<const unsigned char*>(zero) - bytes)
                           : n;
}

size_t terminatorLength(int encoding) {
    return isTwoByteEncoding(encoding) ? 2 : 1;
}

std::wstring decodeUtf16(const unsigned char* bytes, size_t length, bool bigEndian) {
    // One unit more than the text needs stays zero and ends it for utf16ToWideString, which gets
    // no length. Five bytes make three units: two are filled, and the odd last byte is dropped.
    std::vector<Utf16Unit> units(length / 2 + 1, 0);
    for (size_t i = 0; i < length / 2; ++i) {
        const unsigned char a = bytes[2 * i];
        const unsigned char b = bytes[2 * i + 1];
        units[i] = static_cast<Utf16Unit>(bigEndian ? (a << 8) | b : (b << 8) | a);
    }
    return utf16ToWideString(units.data());
}

std::string bytesUpToZero(const unsigned char* bytes, size_t length) {
    return std::string(reinterpret_cast<const char*>(bytes), terminatorAt(bytes, length, 0));
}

bool startsWith(const std::string& text, const char* prefix) {
    const size_t n = std::strlen(prefix);
    return text.size() >= n && text.compare(0, n, prefix) == 0;
}

int parseInteger(const std::string& text) {
    const long value = std::strtol(text.c_str(), nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

// Gains are written with a '.' whatever the user's locale is.
double parseDecimal(const std::string& text) {
    // Made once and kept for the whole run. In a locale with a decimal comma strtod would read
    // -6.54 as -6; with this one "-6.54 dB" gives -6.54, as parsing stops at the space.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    if (cLocale == static_cast<locale_t>(0)) return std::strtod(text.c_str(), nullptr);
    return strtod_l(text.c_str(), nullptr, cLocale);
}

// At least one decimal digit and nothing else.
bool isGenreNumber(const std::wstring& text) {
    if (text.empty()) return false;
    for (wchar_t c : text)
        if (c < L'0' || c > L'9') return false;
    return true;
}

// The listed genre a number names; empty past the list. Long digit runs
// saturate and name none.
std::wstring genreOrEmpty(const std::wstring& digits) {
    const long n = wtoi(digits.c_str());
    return n >= 0 && n < genreNameCount ? std::wstring(genres[n]) : std::wstring();
}

} // namespace

const wchar_t* const* genreNames() {
    return genres;
}

const ID3LanguageName* languageNames() {
    return languages;
}

std::wstring decodeID3Text(const unsigned char* bytes, size_t length, int encoding,
                           const std::wstring& logPath) {
    if (bytes == nullptr || length == 0) return std::wstring();
    switch (encoding) {
    case 0: {
        std::wstring text;
        for (size_t i = 0; i < length && bytes[i] != 0; ++i)
            text += static_cast<wchar_t>(bytes[i]);
        return text;
    }
    case 3:
        return toWideString(bytesUpToZero(bytes, length));
    case 1:
        if (length >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF)
            return decodeUtf16(bytes + 2, length - 2, true);
        if (length >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE)
            return decodeUtf16(bytes + 2, length - 2, false);
        // Without a mark the first byte decides the order: 00 41 is taken as big-endian A, and
        // anything else is read as little-endian, as 41 00 would be.
        if (bytes[0] == 0) return decodeUtf16(bytes, length, true);
        if (length >= 2 && bytes[1] != 0) {
            logMessage(-1, logPath.c_str());
            logMessage(0, L"Error decoding ID3 tag (Missing BOM)");
        }
        return decodeUtf16(bytes, length, false);
    case 2:
        return decodeUtf16(bytes, length, true);
    default:
        return std::wstring();
    }
}

// Replaces a bracketed genre number by its name: "(17)" and "(17)Other" both give Rock. Brackets
// without a listed number are dropped, so "(Live)Pop" gives Pop. When nothing would remain, as
// with "(Live)", the text is returned as it came. A bare "17" stays a number.
std::wstring normalizeGenre(const std::wstring& text) {
    const std::wstring trimmed = wtrim(text.c_str());
    std::wstring result = trimmed;
    const size_t close = trimmed.find(L')');
    if (!trimmed.empty() && trimmed[0] == L'(' && close != std::wstring::npos) {
        const std::wstring inside = trimmed.substr(1, close - 1);
        const std::wstring named = isGenreNumber(inside) ? genreOrEmpty(inside) : std::wstring();
        result = named.empty() ? trimmed.substr(close + 1) : named;
    }
    return result.empty() ? text : result;
}

bool readID3TextFrame(ID3TagValues& values, const unsigned char* content, size_t size, int index,
                      int encoding) {
    std::wstring* field = values.textField(index);
    if (field == nullptr || content == nullptr || size == 0) return false;
    // An empty frame leaves the field free for a later one.
    if (!field->empty()) return false;
    std::wstring text = decodeID3Text(content + 1, size - 1, encoding, values.path);
    if (index == ID3Genre) text = normalizeGenre(text);
    *field = text;
    return true;
}

// After the encoding byte come three language bytes, a description, its terminator and the text.
// For encoding 0 and the bytes eng, 00, Hi, n is 6, the terminator is at 3 and the text starts at
// 4. With the language left out, as in 00, Hi, the text starts at 1 and there is no description.
bool readID3CommentsFrame(ID3TagValues& values, const unsigned char* content, size_t size,
                          int index, int encoding) {
    if (content == nullptr || size == 0 || (index != ID3Comments && index != ID3Lyrics))
        return false;
    const unsigned char* bytes = content + 1;
    const size_t n = size - 1;
    if (n < 3) return false;

    std::string language;
    std::wstring description;
    size_t textStart;
    // A zero first byte means the writer left the language out, unless all
    // three language bytes are zero: a blank language that some writers put
    // before the description.
    const bool blankLanguage = bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 0;
    if (bytes[0] == 0 && !blankLanguage) {
        language = "eng";
        textStart = 1;
    } else {
        language = blankLanguage ? std::string("eng")
                                 : std::string(reinterpret_cast<const char*>(bytes), 3);
        // Measured from the description's own start, because a UTF-16 terminator has to lie at an
        // even distance from there.
        const size_t end = 3 + terminatorAt(bytes + 3, n - 3, encoding);
        description = decodeID3Text(bytes + 3, end - 3, encoding, values.path);
        // Without a terminator there is no room for the text.
        if (end == n) return false;
        textStart = end + terminatorLength(encoding);
        if (textStart > n) return false;
    }
    const std::wstring text =
        decodeID3Text(bytes + textStart, n - textStart, encoding, values.path);

    const bool lyrics = index == ID3Lyrics;
    std::wstring& heldText = lyrics ? values.lyrics : values.comments;
    if (!heldText.empty()) return false;
    // Text, description and language are stored together, so a kept description belongs to the
    // kept text. An empty text is stored too, and a later frame can then replace all three.
    heldText = text;
    (lyrics ? values.lyricsDescription : values.commentsDescription) = description;
    (lyrics ? values.lyricsLanguage : values.commentsLanguage) = language;
    return true;
}

// The description decides what the frame is, and index is changed to match. Encodings 1 and 2 are
// turned away because the description is compared as single bytes. For play_count, 00, 12, n is
// 13, the zero is at 10 and the value is the 2 bytes from 11.
bool readID3UserFrame(ID3TagValues& values, const unsigned char* content, size_t size, int& index,
                      int encoding) {
    if (content == nullptr || size == 0 || (encoding != 0 && encoding != 3)) {
        index = ID3NoFrame;
        return false;
    }
    const unsigned char* bytes = content + 1;
    const size_t n = size - 1;
    const size_t zero = terminatorAt(bytes, n, 0);
    const std::string description(reinterpret_cast<const char*>(bytes), zero);
    const std::string value = zero < n ? bytesUpToZero(bytes + zero + 1, n - zero - 1) : "";

    if (startsWith(description, tonvaleDataName)) {
        // All n bytes are stored, so the payload keeps the description and its terminator in front
        // of the data.
        values.analysis.assign(bytes, n);
        index = ID3AnalysisPayload;
        return true;
    }
    if (startsWith(description, tonvaleFingerprintName)) {
        values.fingerprint.assign(bytes, n);
        index = ID3FingerprintPayload;
        return true;
    }
    // From here on a recognized description still returns true, though index names no frame for
    // it.
    index = ID3NoFrame;
    if (description == "play_count") {
        values.playCount = parseInteger(value);
        return true;
    }
    // The pointer to member ties each description to its field, so one loop serves all of them.
    // Names must match exactly, letter case included.
    struct Gain {
        const char* name;
        double ID3TagValues::*field;
    };
    static const Gain gains[] = {{"replaygain_track_gain", &ID3TagValues::trackGain},
                                 {"replaygain_track_peak", &ID3TagValues::trackPeak},
                                 {"replaygain_album_gain", &ID3TagValues::albumGain},
                                 {"replaygain_album_peak", &ID3TagValues::albumPeak}};
    for (const Gain& gain : gains) {
        if (description == gain.name) {
            values.*gain.field = parseDecimal(value);
            return true;
        }
    }
    return false;
}

// There are two layouts: the old one starts with a bare three-letter format, so PNG becomes
// image/PNG, the other with a zero-terminated MIME type. Then both have the type byte, a
// description in the frame's encoding, and the image.
bool readID3PictureFrame(ID3TagValues& values, const unsigned char* content, size_t size,
                         int encoding, bool threeLetterFormat) {
    if (content == nullptr || size == 0) return false;
    const unsigned char* bytes = content + 1;
    const size_t n = size - 1;

    std::string mime;
    size_t typeAt; // position of the picture type byte
    if (threeLetterFormat) {
        if (n < 3) return false;
        mime = bytesUpToZero(bytes, 3);
        typeAt = 3;
    } else {
        const size_t zero = terminatorAt(bytes, n, 0);
        mime.assign(reinterpret_cast<const char*>(bytes), zero);
        typeAt = zero + 1;
    }
    // ID3 puts this in place of a MIME type when the frame holds a link instead of image data.
    if (mime == "-->") return false;
    // A MIME type that runs to the end leaves no picture type.
    if (typeAt >= n) return false;
    if (!startsWith(mime, "image/")) mime = "image/" + mime;
    const int type = static_cast<signed char>(bytes[typeAt]);

    // -1 means no picture is held yet. Otherwise only a lower type replaces it: with type 3 held,
    // a 4 or a second 3 is passed over and a 0 is taken.
    if (values.pictureType != -1 && type >= values.pictureType) return false;
    values.pictureMimeType = mime;
    values.pictureType = type;

    // typeAt is below n, so this is at most n and the unsigned n - descriptionStart cannot wrap.
    // At n the description is empty.
    const size_t descriptionStart = typeAt + 1;
    const size_t end =
        descriptionStart + terminatorAt(bytes + descriptionStart, n - descriptionStart, encoding);
    values.pictureDescription =
        decodeID3Text(bytes + descriptionStart, end - descriptionStart, encoding, values.path);
    const size_t imageStart = end + terminatorLength(encoding);
    if (end >= n || imageStart >= n) {
        // The type and description now come from this frame, so an image from an earlier one must
        // not stay beside them.
        values.picture.reset();
        return false;
    }
    values.picture.assign(bytes + imageStart, n - imageStart);
    return true;
}

// The content is an email, a zero, the rating and a big-endian counter. For me, 00, C4, 00 00 00
// 05 the size is 8, the zero is at 2, the rating is 196 and the count is 5. Of a longer counter
// the last four bytes are used; a missing one leaves playCount alone.
bool readID3PopularimeterFrame(ID3TagValues& values, const unsigned char* content, size_t size) {
    if (content == nullptr) return false;
    // A play count from a user frame also counts as held, so a popularimeter frame after it is
    // skipped whole. In the other order readID3UserFrame overwrites the count.
    if (!values.popularimeterEmail.empty() || values.rating != 0 || values.playCount != 0)
        return false;
    const size_t zero = terminatorAt(content, size, 0);
    values.popularimeterEmail.assign(reinterpret_cast<const char*>(content), zero);
    values.rating = zero + 1 < size ? content[zero + 1] : 0;
    // The first test must come first: without it the unsigned subtraction would wrap when the
    // rating is missing.
    if (zero + 2 <= size && size - (zero + 2) >= 4) {
        const unsigned char* last = content + size - 4;
        values.playCount = static_cast<int>((uint32_t(last[0]) << 24) | (uint32_t(last[1]) << 16) |
                                            (uint32_t(last[2]) << 8) | uint32_t(last[3]));
    }
    return true;
}

// index is a reference because a user frame is told apart by its description; both payload
// constants lead to the same reader. Indexes without a case go to the text reader, which answers
// false when values has no text field for them.
bool readID3Frame(ID3TagValues& values, const unsigned char* content, size_t size, int& index,
                  int encoding, int version) {
    switch (index) {
    case ID3Comments:
    case ID3Lyrics:
        return readID3CommentsFrame(values, content, size, index, encoding);
    case ID3AnalysisPayload:
    case ID3FingerprintPayload:
        return readID3UserFrame(values, content, size, index, encoding);
    case ID3Picture:
        return readID3PictureFrame(values, content, size, encoding, version <= 2);
    case ID3Popularimeter:
        return readID3PopularimeterFrame(values, content, size);
    default:
        return readID3TextFrame(values, content, size, index, encoding);
    }
}

} // namespace Tonvale

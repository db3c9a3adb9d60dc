/*
 * Sorts comments of the form KEY=value into a TagValues record, a base64 cover text and two byte
 * payloads, and hands them back as bytes for saving. readComment takes one comment per call and
 * matches its key prefix; for texts and the cover the first non-empty value stays, while for gains
 * the last one does. Setters replace the held value, and those for savable kinds also raise a flag
 * in changed_. Nothing here writes a file: valueFor supplies the value of a kind.
 */
#include "audiofiles/vorbis_comment_tags.h"

#include <locale.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/base64.h"
#include "foundation/file_utilities.h"
#include "foundation/platform_layer.h"

namespace Tonvale {

namespace {

// Indexed by VorbisCommentKey, so the order must follow that enum. The '=' is part of each key, so
// "ALBUM=" does not match "ALBUMARTIST=x".
const char* const keys[VorbisKeyCount] = {
    "TITLE=",       "ARTIST=",    "COMPOSER=", "PUBLISHER=",  "DESCRIPTION=", "LYRICIST=",
    "ORCHESTRA=",   "CONDUCTOR=", "LYRICS=",   "ALBUM=",      "GENRE=",       "DATE=",
    "TRACKNUMBER=", "COVERART=",  "ANALYSIS=", "FINGERPRINT="};

// Gains are written with a '.' whatever the user's locale is; a leading '+'
// is allowed, and text without a number gives 0.
double parseGain(const std::string& text) {
    // Created on the first call and kept for the life of the process. Under a locale with a
    // decimal comma, plain strtod would read "-6.5" as -6; it is used only if the C locale cannot
    // be created.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    if (cLocale == static_cast<locale_t>(0)) return std::strtod(text.c_str(), nullptr);
    return strtod_l(text.c_str(), nullptr, cLocale);
}

// Changes ASCII letters only, so matching does not depend on the locale and bytes of UTF-8
// sequences pass unchanged.
char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c;
}

// Text values end at the first NUL, as C texts do.
std::string textBytes(const char* bytes, size_t length) {
    // The search is bounded by length, so the bytes need no terminator of their own.
    const void* nul = std::memchr(bytes, '\0', length);
    return std::string(bytes, nul ? static_cast<const char*>(nul) - bytes : length);
}

// Takes ownership of bytes and frees the former buffer with delete[], so bytes must come from
// new[]. A null pointer or a count below 1 gives length 0, which handOut reports as no payload.
void storePayload(std::unique_ptr<unsigned char[]>& buffer, int& length, unsigned char* bytes,
                  int count) {
    buffer.reset(bytes);
    length = bytes != nullptr && count > 0 ? count : 0;
}

std::unique_ptr<unsigned char[]> copyBytes(const char* bytes, size_t count) {
    // An empty payload still gets a non-null buffer, so payloadText can tell it from one that was
    // not set.
    std::unique_ptr<unsigned char[]> copy(new unsigned char[count > 0 ? count : 1]);
    if (count > 0) std::memcpy(copy.get(), bytes, count);
    return copy;
}

// When the comment carries key: true, and the payload after it is kept
// unless one was seen before.
bool takePayload(const char* comment, size_t length, const char* key, bool& seen,
                 std::unique_ptr<unsigned char[]>& buffer, int& held) {
    if (!startsWithKey(comment, length, key)) return false;
    const size_t n = std::strlen(key);
    // True means that the key was recognised, even if the payload is dropped, so the caller stops
    // looking. One too long for an int leaves seen unset, and a later comment can still fill the
    // slot.
    if (seen || length - n > INT_MAX) return true;
    seen = true;
    buffer = copyBytes(comment + n, length - n);
    held = static_cast<int>(length - n);
    return true;
}

// The held payload, still owned by the reader; false when there is none.
bool handOut(const std::unique_ptr<unsigned char[]>& buffer, int held, const unsigned char*& bytes,
             int& length, uint8_t& skip) {
    skip = 0;
    // On false, bytes and length keep whatever the caller had in them; only skip has been set.
    if (!buffer || held <= 0) return false;
    bytes = buffer.get();
    length = held;
    return true;
}

// Unlike handOut, this accepts a held payload of length 0 and gives an empty text with true. The
// value ends at the first NUL, so it suits payloads that are text.
bool payloadText(const std::unique_ptr<unsigned char[]>& buffer, int length, std::string& value) {
    if (!buffer) return false;
    const char* bytes = reinterpret_cast<const char*>(buffer.get());
    value = textBytes(bytes, static_cast<size_t>(length));
    return true;
}

} // namespace

const char* vorbisCommentKey(VorbisCommentKey key) {
    return key >= 0 && key < VorbisKeyCount ? keys[key] : "";
}

bool startsWithKey(const char* comment, size_t length, const char* prefix) {
    // Measured before the null test, so prefix must not be null, while a null comment simply fails
    // to match. Both sides are upper-cased below: "title=Abc" matches "TITLE=".
    const size_t n = std::strlen(prefix);
    if (comment == nullptr || length < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (upper(comment[i]) != upper(prefix[i])) return false;
    return true;
}

// Converts the text on each call, so a track set through setText shows at once.
int VorbisCommentTags::getTrack() {
    return static_cast<int>(wtoi(values_.track.c_str()));
}

int VorbisCommentTags::getYear() {
    return static_cast<int>(wtoi(values_.year.c_str()));
}

std::wstring* VorbisCommentTags::textField(VorbisCommentKey key) {
    // Casting const away is allowed here because this object is not const; one switch thus serves
    // both overloads.
    return const_cast<std::wstring*>(static_cast<const VorbisCommentTags*>(this)->textField(key));
}

const std::wstring* VorbisCommentTags::textField(VorbisCommentKey key) const {
    switch (key) {
    case VorbisTitle:
        return &values_.title;
    case VorbisArtist:
        return &values_.artist;
    case VorbisComposer:
        return &values_.composer;
    case VorbisPublisher:
        return &values_.publisher;
    case VorbisDescription:
        return &values_.comments;
    case VorbisLyricist:
        return &values_.lyricist;
    case VorbisOrchestra:
        return &values_.orchestra;
    case VorbisConductor:
        return &values_.conductor;
    case VorbisLyrics:
        return &values_.lyrics;
    case VorbisAlbum:
        return &values_.album;
    case VorbisGenre:
        return &values_.genre;
    case VorbisDate:
        return &values_.year;
    case VorbisTrackNumber:
        return &values_.track;
    // The cover and the two payloads live outside TagValues, so their keys have no text field.
    default:
        return nullptr;
    }
}

// The key must be one that textField maps to a field. The flag is raised even if the new value
// equals the old one.
bool VorbisCommentTags::setText(VorbisCommentKey key, const std::wstring& value) {
    *textField(key) = value;
    changed_[key] = true;
    return true;
}

// No key in the table stands for this value, so it stays in the reader; the false result and the
// absent flag say that there is nothing to save.
bool VorbisCommentTags::setPartOfSet(const std::wstring& value) {
    values_.partOfSet = value;
    return false;
}

// Tries text keys, gains, cover and payloads in turn and stops at the first match. A comment with
// an unknown key, or a null one, changes nothing.
void VorbisCommentTags::readComment(const char* comment, size_t length, bool ensembleIsOrchestra) {
    struct TextKey {
        const char* key;
        // A pointer to member lets one loop fill whichever field the matching row names.
        std::wstring TagValues::*field;
    };
    static const TextKey textKeys[] = {
        {"TITLE=", &TagValues::title},
        {"ARTIST=", &TagValues::artist},
        {"COMPOSER=", &TagValues::composer},
        {"PUBLISHER=", &TagValues::publisher},
        {"DESCRIPTION=", &TagValues::comments},
        {"LYRICIST=", &TagValues::lyricist},
        {"ORCHESTRA=", &TagValues::orchestra},
        {"ENSEMBLE=", &TagValues::orchestra},
        {"CONDUCTOR=", &TagValues::conductor},
        {"LYRICS=", &TagValues::lyrics},
        {"ALBUM=", &TagValues::album},
        {"GENRE=", &TagValues::genre},
        {"DATE=", &TagValues::year},
        {"TRACKNUMBER=", &TagValues::track},
    };
    struct GainKey {
        const char* key;
        double TagValues::*field;
    };
    // Old and new names feed the same values; the last one read wins.
    static const GainKey gainKeys[] = {
        {"RG_RADIO=", &TagValues::trackGain},
        {"RG_PEAK=", &TagValues::trackPeak},
        {"RG_AUDIOPHILE=", &TagValues::albumGain},
        {"REPLAYGAIN_TRACK_GAIN=", &TagValues::trackGain},
        {"REPLAYGAIN_TRACK_PEAK=", &TagValues::trackPeak},
        {"REPLAYGAIN_ALBUM_GAIN=", &TagValues::albumGain},
        {"REPLAYGAIN_ALBUM_PEAK=", &TagValues::albumPeak},
    };

    for (const TextKey& entry : textKeys) {
        if (!startsWithKey(comment, length, entry.key)) continue;
        // Returns instead of continuing, since the key has been recognised and its value is
        // unwanted.
        if (!ensembleIsOrchestra && std::strcmp(entry.key, "ENSEMBLE=") == 0) return;
        std::wstring& field = values_.*entry.field;
        const size_t n = std::strlen(entry.key);
        // An empty value does not block a later one: "ARTIST=", "ARTIST=A", "ARTIST=B" leaves "A".
        // ORCHESTRA and ENSEMBLE share a field, so the first non-empty of the two stays.
        if (field.empty()) field = toWideString(textBytes(comment + n, length - n));
        return;
    }
    for (const GainKey& entry : gainKeys) {
        if (!startsWithKey(comment, length, entry.key)) continue;
        const size_t n = std::strlen(entry.key);
        // Parsing stops after the number, so "REPLAYGAIN_TRACK_GAIN=-6.5 dB" stores -6.5. The
        // assignment is unconditional: a later gain without a number resets the value to 0.
        values_.*entry.field = parseGain(textBytes(comment + n, length - n));
        return;
    }
    const char* coverKey = keys[VorbisCoverArt];
    if (startsWithKey(comment, length, coverKey)) {
        const size_t n = std::strlen(coverKey);
        // Kept as base64 text and decoded only when getCoverArt asks, so valueFor can return it
        // unchanged.
        if (coverArt_.empty()) coverArt_ = textBytes(comment + n, length - n);
        return;
    }
    // Only the first payload of each kind counts, even an empty one.
    if (takePayload(comment, length, keys[VorbisAnalysis], analysisSeen_, analysis_,
                    analysisLength_))
        return;
    takePayload(comment, length, keys[VorbisFingerprint], fingerprintSeen_, fingerprint_,
                fingerprintLength_);
}

// False means there is no value to give. Texts and the cover count as absent when empty, payloads
// only when no buffer is held.
bool VorbisCommentTags::valueFor(VorbisCommentKey key, std::string& value) const {
    switch (key) {
    case VorbisCoverArt:
        value = coverArt_;
        return !coverArt_.empty();
    case VorbisAnalysis:
        return payloadText(analysis_, analysisLength_, value);
    case VorbisFingerprint:
        return payloadText(fingerprint_, fingerprintLength_, value);
    default:
        break;
    }
    const std::wstring* text = textField(key);
    if (text == nullptr || text->empty()) return false;
    value = toNarrowString(*text);
    return true;
}

bool VorbisCommentTags::getAnalysisData(const unsigned char*& bytes, int& length, uint8_t& skip) {
    return handOut(analysis_, analysisLength_, bytes, length, skip);
}

bool VorbisCommentTags::getFingerprintData(const unsigned char*& bytes, int& length,
                                           uint8_t& skip) {
    return handOut(fingerprint_, fingerprintLength_, bytes, length, skip);
}

// Takes over bytes, as storePayload does. It leaves analysisSeen_ alone, so set after reading the
// comments: a first ANALYSIS comment read later would replace this payload.
bool VorbisCommentTags::setAnalysisData(unsigned char* bytes, int length) {
    storePayload(analysis_, analysisLength_, bytes, length);
    changed_[VorbisAnalysis] = true;
    return true;
}

bool VorbisCommentTags::setFingerprintData(unsigned char* bytes, int length) {
    storePayload(fingerprint_, fingerprintLength_, bytes, length);
    changed_[VorbisFingerprint] = true;
    return true;
}

unsigned char* VorbisCommentTags::getCoverArt(int& length, std::string& mimeType) {
    // base64Decode takes an int length, so a longer text is treated as no picture.
    if (coverArt_.empty() || coverArt_.size() > INT_MAX) return nullptr;
    // Decoding works on a copy, so coverArt_ stays intact for later calls and for valueFor.
    std::vector<char> text(coverArt_.begin(), coverArt_.end());
    int count = 0;
    unsigned char* picture = base64Decode(text.data(), static_cast<int>(text.size()), count);
    // length is written only on success, and mimeType is left as the caller passed it.
    if (picture != nullptr) length = count;
    return picture;
}

bool VorbisCommentTags::setCoverArt(const std::wstring& imagePath) {
    // base64 grows the picture by a third; keep the text within an int.
    std::vector<unsigned char> image;
    // The limit is 536870911 * 3 - 3 = 1610612730 bytes, which encode to 2147483640 characters,
    // just under INT_MAX. A failed read keeps the former picture and raises no flag.
    if (!readWholeFile(imagePath, image, INT_MAX / 4 * 3 - 3)) return false;
    coverArt_ = base64Encode(image.data(), static_cast<int>(image.size()));
    changed_[VorbisCoverArt] = true;
    return true;
}

bool VorbisCommentTags::clearCoverArt() {
    // Clearing the picture is a change to save like any other.
    coverArt_.clear();
    // valueFor now answers false for the cover, and the raised flag is what tells a removed
    // picture from one that was never there.
    changed_[VorbisCoverArt] = true;
    return true;
}

} // namespace Tonvale

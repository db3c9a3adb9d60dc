/*
 * Maps each SongNumber to one read of a song and returns it as a double, so numbers, times, gains
 * and flags all fit one return type. songNumber picks the read, and the small helpers turn flag
 * bits and custom fields into numbers. A missing value comes out as 0, not as an error.
 */
#pragma once
// The song facts that are a plain read of the song record or its custom
// fields, by number: the field nodes give them, and compiled expressions
// read them without a call per song.

#include <cstdint>

#include "library/model/song.h"

enum class SongNumber : uint8_t {
    None, // not a plain read
    Year,
    Seconds,
    Bytes,
    DateAdded,
    Modified,
    BitRate,
    Rating,
    PlayCount,
    LastPlayed,
    TrackGain,
    AlbumGain,
    HasFields,
    IsVBR,
    HasLyrics,
    HasAnalysis,
    HasImage,
    HasDRM,
    Duplicate,
    Enabled,
};

namespace songnumbers {

// Gives exactly 1 or 0, not the masked bit, so results compare equal whichever bit was tested.
inline double flag(const Tonvale::Song& song, uint32_t bit) {
    return (song.flags & bit) ? 1.0 : 0.0;
}

// The field is reached through a pointer that is null when there is no value, so an absent gain
// and a stored gain of 0 read the same.
inline double gain(const Tonvale::Song& song, int id) {
    const double* value = song.getCustomFieldPointer<double>(id);
    return value ? *value : 0.0;
}

inline double custom(const Tonvale::Song& song, int id) {
    return static_cast<double>(song.getCustomField(id));
}

} // namespace songnumbers

inline double songNumber(SongNumber field, const Tonvale::Song& song) {
    using Tonvale::Song;
    using namespace songnumbers;
    // There is no default case, which lets a compiler warn when a new enumerator is left out; None
    // and unlisted values reach the 0 at the end.
    switch (field) {
    case SongNumber::None:
        break;
    case SongNumber::Year:
        return song.year;
    case SongNumber::Seconds:
        return song.duration;
    case SongNumber::Bytes:
        return song.fileSize;
    case SongNumber::DateAdded:
        return song.addedTime;
    case SongNumber::Modified:
        return song.modifiedTime;
    case SongNumber::BitRate:
        return song.bitRate;
    case SongNumber::Rating:
        return custom(song, Song::FieldRating);
    case SongNumber::PlayCount:
        return custom(song, Song::FieldPlayCount);
    case SongNumber::LastPlayed:
        return custom(song, Song::FieldLastPlayed);
    case SongNumber::TrackGain:
        return gain(song, Song::FieldTrackGain);
    case SongNumber::AlbumGain:
        return gain(song, Song::FieldAlbumGain);
    case SongNumber::HasFields:
        return song.hasUserFields(Song::FieldUserFields) ? 1.0 : 0.0;
    case SongNumber::IsVBR:
        return flag(song, Song::IsVBR);
    case SongNumber::HasLyrics:
        return flag(song, Song::HasLyrics);
    case SongNumber::HasAnalysis:
        return flag(song, Song::HasArchivedAnalysis);
    case SongNumber::HasImage:
        return flag(song, Song::HasImage);
    case SongNumber::HasDRM:
        return flag(song, Song::HasDRM);
    case SongNumber::Duplicate:
        return flag(song, Song::HasDuplicate);
    case SongNumber::Enabled:
        // The song stores the opposite bit, so the answer is turned round: Disabled set gives 0.
        return (song.flags & Song::Disabled) ? 0.0 : 1.0;
    }
    return 0.0;
}

/*
 * Tags flow one way here, from an open decoder into a Song and the engine's artist, album and
 * genre objects. A caller may pass its own decoder or let one be opened from the path for the
 * length of the call. Title and artist are settled before the album, because the album lookup is
 * given the song itself. After each change of link the new object is attached first, then the old
 * one is pruned and dropped if nothing is left in it. The returned flag covers just some of the
 * fields; the rest are refreshed silently.
 */
#include "library/files/songs_from_tags.h"

#include <sys/stat.h>

#include <cstring>
#include <cwchar>
#include <memory>
#include <vector>

#include "foundation/number_conversion.h"
#include "foundation/platform_layer.h"
#include "foundation/text_utilities.h"
#include "library/files/tag_payloads.h"
#include "library/lyrics/lyric_statistics.h"
#include "library/model/album.h"
#include "library/model/artist.h"
#include "library/model/engine.h"
#include "library/model/song.h"
#include "library/model/word_index.h"
#include "library/records/genre.h"
#include "library/records/song_lyrics.h"
#include "library/tags/format_lookup.h"
#include "library/tags/tag_writer.h"

namespace Tonvale {

// Read at the analysis step of updateSongFromTags. When off, neither the analysis nor the
// fingerprint is looked for in the tags, and HasArchivedAnalysis keeps the value it had.
bool useArchivedAnalysis = true;

namespace {

// A title made from the file name: the part before its last '.', with '_'
// as space and runs of spaces closed; empty for a name without '.'.
std::wstring titleFromFileName(const wchar_t* fileName) {
    // The last '.' decides, so "01_Blue_Sky.live.mp3" gives "01 Blue Sky.live". A name such as
    // ".mp3" leaves nothing before the dot, and the caller then falls back to "Untitled".
    if (!fileName) return std::wstring();
    std::wstring name(fileName);
    size_t dot = name.rfind(L'.');
    if (dot == std::wstring::npos) return std::wstring();
    name.erase(dot);
    return normalizeSpaces(name);
}

// A new[] copy of a non-empty text as a custom-field value; 0 removes.
CustomFieldValue ownedText(const std::wstring& text) {
    if (text.empty()) return 0;
    // The extra element holds the terminating zero, which the copy below takes along with the
    // text.
    auto* copy = new wchar_t[text.size() + 1];
    std::wmemcpy(copy, text.c_str(), text.size() + 1);
    return reinterpret_cast<CustomFieldValue>(copy);
}

// Exactly 0.0 means absent; anything else, a NaN too, is kept.
CustomFieldValue ownedDouble(double value) {
    // Negative zero compares equal to 0.0 and so counts as absent as well.
    if (value == 0.0) return 0;
    return reinterpret_cast<CustomFieldValue>(new double(value));
}

void songArtists(const Song& song, std::vector<Artist*>& out) {
    // Emptied first, so that a reused vector ends up with this song's artists alone.
    out.clear();
    song.getArtists(out);
}

// Pairs a custom field with the decoder method that reads it, so one loop can handle the roles
// alike. A further role needs a row in the table and no new code in the loop.
struct RoleSlot {
    int field;
    std::wstring (TagDecoder::*read)();
};

// Role artists in the order they are read.
const RoleSlot roleSlots[] = {
    {Song::FieldComposer, &TagDecoder::getComposer},
    {Song::FieldLyricist, &TagDecoder::getLyricist},
    {Song::FieldConductor, &TagDecoder::getConductor},
    {Song::FieldOrchestra, &TagDecoder::getOrchestra},
};

} // namespace

// The object returned is in fact a TagWriter; callers that want to save get back to it with a
// dynamic_cast.
TagDecoder* openTagDecoder(const wchar_t* path, bool quick) {
    if (!path) return nullptr;
    // A pipe or device under an audio name would block the reader's open.
    struct stat facts;
    // Only a path that can be examined and is no regular file is turned away here. If wstat fails,
    // the decision is left to the reader created below.
    if (wstat(path, &facts) == 0 && !S_ISREG(facts.st_mode)) return nullptr;
    std::unique_ptr<TagWriter> writer(createTagWriterForPath(path, quick));
    if (!writer || !writer->isValid()) return nullptr;
    // Until this release the unique_ptr owns the reader, so one that reports itself invalid is
    // destroyed on the way out.
    return writer.release();
}

// Text of nothing but blanks counts as missing. The caller's string is changed too, and a null
// default gives an empty string.
std::wstring tagTextOrDefault(std::wstring& text, const wchar_t* defaultText, bool& defaulted) {
    text = wtrim(text.c_str());
    if (!text.empty()) {
        defaulted = false;
        return text;
    }
    defaulted = true;
    return defaultText ? std::wstring(defaultText) : std::wstring();
}

bool updateSongFromTags(Engine& engine, const wchar_t* path, Song& song, TagDecoder* decoder,
                        void* context, bool quick) {
    // Stays empty when the caller brought a decoder, so only a decoder opened here is closed at
    // the end. No job mutex is taken in this function; applyGroup calls it with the mutex held.
    std::unique_ptr<TagDecoder> opened;
    if (!decoder) {
        opened.reset(openTagDecoder(path, quick));
        if (!opened) return false;
        decoder = opened.get();
    }
    bool changed = false;
    // Kept apart from changed: a new title or artist can mark the song as New further down, while
    // a new title alone does not make the function return true.
    bool nameChanged = false;
    bool defaulted = false;
    std::vector<Artist*> people;

    // Title.
    std::wstring text = decoder->getTitle();
    std::wstring title = tagTextOrDefault(text, L"", defaulted);
    if (!defaulted) {
        song.flags &= ~Song::TitleDefaulted;
    } else {
        song.flags |= Song::TitleDefaulted;
        title = titleFromFileName(song.fileName);
        if (title.empty()) title = L"Untitled";
    }
    // The null test comes first because wcscmp must not be given a null title.
    if (!song.title || std::wcscmp(song.getTitle(), title.c_str()) != 0) {
        song.setTitle(title.c_str());
        nameChanged = true;
    }

    // Artist.
    text = decoder->getArtist();
    std::wstring name = tagTextOrDefault(text, L"Various Artists", defaulted);
    if (defaulted)
        song.flags |= Song::ArtistDefaulted;
    else
        song.flags &= ~Song::ArtistDefaulted;
    Artist* previousArtist = nullptr;
    bool artistChanged = false;
    Artist* artist = engine.getArtist(name.c_str(), context);
    // Objects are compared, not text: a different spelling for which the engine returns the same
    // artist is no change.
    if (artist != song.artist) {
        previousArtist = song.artist;
        song.artist = artist;
        artistChanged = true;
        changed = true;
        nameChanged = true;
    }

    // Album. Its defaulted state gets no bit: the bits it would share belong
    // to the title and the artist, and nothing reads them for the album.
    text = decoder->getAlbum();
    name = tagTextOrDefault(text, L"Miscellaneous", defaulted);
    Album* previousAlbum = song.album;
    // song.artist already holds the new artist at this point, so the album lookup sees the song
    // with its current artist.
    Album* album = engine.getAlbum(name.c_str(), &song, context);
    bool albumChanged = false;
    if (album != song.album) {
        song.setAlbum(album, &engine);
        albumChanged = true;
        changed = true;
    }
    if (albumChanged || artistChanged) {
        // The new artist receives the album before the former one is pruned, and the song has left
        // both its old artist and its old album by then. Pruning earlier would still find the old
        // links.
        if (song.artist) song.artist->addAlbum(song.album);
        if (previousArtist) {
            previousArtist->pruneAlbums();
            if (previousArtist->albums.empty()) {
                engine.removeArtist(previousArtist, context);
                // Cleared because the artist has just been removed; the genre step below tests
                // this pointer before it uses it.
                previousArtist = nullptr;
            }
        }
        if (albumChanged && previousAlbum && previousAlbum->songs.empty())
            engine.removeAlbum(previousAlbum, context);
    }

    // Year: two-digit years are moved into the 1900s (0 and 99 stay). The
    // song keeps the moved value, so that is what a re-read compares with;
    // comparing the tag's own 98 with a stored 1998 would report a change
    // on every read.
    int year = decoder->getYear();
    // Narrowed to 16 bits before the comparison, so the value compared is exactly the value that
    // would be stored.
    int16_t storedYear = clampToInt16(year >= 1 && year <= 98 ? year + 1900 : year);
    if (storedYear != song.year) {
        song.year = storedYear;
        changed = true;
    }

    // Track: re-sorts the album, but is no change of its own.
    int track = decoder->getTrack();
    if (track != song.track) {
        song.track = clampToInt16(track);
        if (song.album && song.album->sortSongs()) engine.reseatAlbum(song.album);
    }

    // Genre.
    text = decoder->getGenre();
    name = tagTextOrDefault(text, L"Miscellaneous", defaulted);
    if (defaulted)
        song.flags |= Song::GenreDefaulted;
    else
        song.flags &= ~Song::GenreDefaulted;
    Genre* genre = engine.getGenre(name.c_str(), context);
    if (genre != song.genre) {
        Genre* previousGenre = song.genre;
        song.genre = genre;
        songArtists(song, people);
        // Replacing a genre can take it away from the song's artists, so their genre lists are
        // built anew. A song that had no genre can only add one, and the cheaper addition is
        // enough.
        if (previousGenre) {
            engine.removeGenre(previousGenre, context);
            for (Artist* someone : people)
                someone->rebuildGenres();
        } else {
            for (Artist* someone : people)
                someone->addGenreOf(&song);
        }
        changed = true;
    }
    // The former artist is no longer among the song's artists, so the loops above did not reach
    // it. It is null here if it was removed with its last album.
    if (artistChanged && previousArtist) previousArtist->rebuildGenres();

    // Stream facts.
    song.duration = clampToInt16(decoder->getDuration());
    // Bits per second become thousands, so 320000 is kept as 320. Stream facts are overwritten on
    // each read and never count as a change.
    song.bitRate = clampToInt16(decoder->getBitrate() / 1000);
    if (decoder->isVBR())
        song.flags |= Song::IsVBR;
    else
        song.flags &= ~Song::IsVBR;

    // Role artists.
    for (const RoleSlot& slot : roleSlots) {
        text = (decoder->*slot.read)();
        name = tagTextOrDefault(text, L"", defaulted);
        // An empty name means that nobody has this role. The engine is not asked for it, so no
        // artist without a name can come of it.
        Artist* someone = name.empty() ? nullptr : engine.getArtist(name.c_str(), context);
        Artist* old = song.getRoleArtist(slot.field);
        if (someone == old) continue;
        // The field is switched before the old artist is pruned, so that pruning no longer finds
        // this song linked to that artist through the role.
        song.setCustomFieldPointer(slot.field, someone);
        if (someone && song.album) someone->addAlbum(song.album);
        if (old) {
            old->pruneAlbums();
            old->rebuildGenres();
            if (old->albums.empty()) engine.removeArtist(old, context);
        }
        changed = true;
    }

    // Archived analysis and fingerprint.
    if (useArchivedAnalysis && !song.isAnalyzed() && readAnalysisTag(song, *decoder)) {
        song.flags |= Song::HasArchivedAnalysis;
        if (!song.fingerprint) readFingerprintTag(song, *decoder);
        changed = true;
    }
    // Placed after the archived analysis on purpose: a song that has just become analysed through
    // its tags is not marked New.
    if (nameChanged && !song.isAnalyzed()) song.flags |= Song::New;

    // Lyrics.
    std::wstring lyrics = decoder->getLyrics();
    if (!lyrics.empty())
        song.flags |= Song::HasLyrics;
    else
        song.flags &= ~Song::HasLyrics;
    if (!lyrics.empty()) {
        // Without lyric indexing only the song's own record is filled.
        setSongLyrics(engine.wordIndex.get(), &song, lyrics);
    } else if (auto* record = song.getCustomFieldPointer<SongLyrics>(Song::FieldLyrics)) {
        // The words leave the index while the record still exists, since the removal works from
        // that record; the field goes afterwards.
        removeSongWords(record, &song, engine.wordIndex.get());
        song.removeCustomField(Song::FieldLyrics);
    }

    // Clears as well as sets, so a flag from an earlier read does not outlive the tag or file
    // state it stood for.
    auto setFlag = [&song](uint32_t bit, bool on) {
        if (on)
            song.flags |= bit;
        else
            song.flags &= ~bit;
    };
    setFlag(Song::HasImage, decoder->hasCoverArt());
    setFlag(Song::HasDRM, decoder->isProtected());
    // Tag archiving relies on this bit: archiveSong passes over a song that has it, and
    // savePendingChanges refuses it.
    setFlag(Song::ReadOnly, decoder->isReadOnly());

    // These values are stored anew each time without a comparison. A text or number that has gone
    // from the tags becomes 0 and removes the field.
    song.setCustomField(Song::FieldPublisher, ownedText(decoder->getPublisher()));
    song.setCustomField(Song::FieldPartOfSet, ownedText(decoder->getPartOfSet()));

    song.setCustomField(Song::FieldTrackGain, ownedDouble(decoder->getTrackGain()));
    song.setCustomField(Song::FieldTrackPeak, ownedDouble(decoder->getTrackPeak()));
    song.setCustomField(Song::FieldAlbumGain, ownedDouble(decoder->getAlbumGain()));
    song.setCustomField(Song::FieldAlbumPeak, ownedDouble(decoder->getAlbumPeak()));

    return changed;
}

} // namespace Tonvale

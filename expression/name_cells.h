#pragma once
// The name columns (album, artist, title, genre) read straight from the
// names, as the song table shows them: a filter asks for one of these of
// every song, so the read is inline.

#include "library/model/album.h"
#include "library/model/artist.h"
#include "library/model/song.h"
#include "library/model/song_table.h"
#include "library/records/genre.h"

inline bool isNameColumn(int column) {
    return column == Tonvale::ColumnAlbum || column == Tonvale::ColumnArtist ||
           column == Tonvale::ColumnTitle || column == Tonvale::ColumnGenre;
}

// Null for any other column.
inline const wchar_t* songNameCell(const Tonvale::Song& song, int column) {
    switch (column) {
    case Tonvale::ColumnAlbum:
        return song.album ? song.album->getName() : L"";
    case Tonvale::ColumnArtist:
        return song.artist ? song.artist->getName() : L"";
    case Tonvale::ColumnTitle:
        return song.getTitle();
    case Tonvale::ColumnGenre:
        return song.genre ? song.genre->getName() : L"";
    default:
        return nullptr;
    }
}

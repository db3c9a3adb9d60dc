/*
 * Gives the record tests an engine to fill with songs, and ways to turn records into bytes and
 * back. Library builds songs directly or reads them from bytes, and in both cases the engine's
 * song list owns the result while the test gets a plain pointer. writeSong and writeRecord go the
 * other way, and ByteBuilder makes input that the current writers would not produce, such as older
 * versions or damaged data.
 */
#pragma once
// Small in-memory libraries and byte helpers for the record tests.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/data_input.h"
#include "foundation/data_output.h"
#include "library/model/album.h"
#include "library/model/artist.h"
#include "library/model/engine.h"
#include "library/model/song.h"
#include "library/records/genre.h"

namespace recordtest {

using Bytes = std::vector<unsigned char>;

// A library whose songs point at pooled texts. Texts read through a load's
// string table are adopted here, so they outlive the songs that use them.
struct Library {
    Tonvale::Engine engine{nullptr, false, false};
    std::vector<std::unique_ptr<wchar_t[]>> adopted;

    // The folder and file must be given, while a null genre, artist or album name leaves that link
    // unset.
    Tonvale::Song* addSong(const wchar_t* folder, const wchar_t* file, const wchar_t* title,
                           const wchar_t* artistName, const wchar_t* albumName,
                           const wchar_t* genreName, int16_t track = 0) {
        auto song = std::make_unique<Tonvale::Song>();
        song->directory = engine.internText(folder);
        song->fileName = engine.internText(file);
        song->setTitle(title);
        song->track = track;
        if (genreName) song->genre = engine.getGenre(genreName, nullptr);
        if (artistName) song->artist = engine.getArtist(artistName, nullptr);
        // Taken before the move, because song is null afterwards. The song joins the engine's list
        // before its album is looked up and set.
        Tonvale::Song* added = song.get();
        engine.songs.push_back(std::move(song));
        if (albumName) added->setAlbum(engine.getAlbum(albumName, added, nullptr), &engine);
        return added;
    }

    // Reads a song record as the cache reader does, with the loading flag on.
    Tonvale::Song* readSong(const Bytes& bytes, int version, bool* failed = nullptr) {
        // A fresh table for each call, so a record cannot refer to texts from a song read earlier.
        StringReadTable strings;
        auto song = std::make_unique<Tonvale::Song>();
        BufferDataInput input(bytes.data(), int(bytes.size()));
        engine.loading = true;
        try {
            song->read(input, version, engine, strings, nullptr);
        } catch (...) {
            // The flag is reset and the texts are adopted on this path too, so a test that expects
            // a throw can go on using the library. The song is not added then.
            engine.loading = false;
            adopt(strings);
            throw;
        }
        engine.loading = false;
        adopt(strings);
        // A short input need not throw: the song is still added, and the caller learns of the
        // failure only through this optional result.
        if (failed) *failed = input.failed();
        Tonvale::Song* added = song.get();
        engine.songs.push_back(std::move(song));
        return added;
    }

    void adopt(StringReadTable& strings) {
        for (wchar_t* text : strings)
            adopted.emplace_back(text);
        // Empties the table once the pointers have a new owner, so a second call would not adopt
        // them twice.
        strings.clear();
    }
};

inline Bytes writeSong(Tonvale::Song& song, Tonvale::Engine& engine) {
    BufferDataOutput output;
    // Starting with an empty table keeps the bytes independent of songs written before.
    StringWriteTable strings;
    song.write(output, engine, strings);
    return output.bytes();
}

template <typename Item> Bytes writeRecord(Item& item) {
    BufferDataOutput output;
    item.write(output);
    return output.bytes();
}

// Assembles big-endian byte strings by hand.
struct ByteBuilder {
    BufferDataOutput out;
    ByteBuilder& byte(int v) {
        out.writeByte(v);
        return *this;
    }
    ByteBuilder& boolean(bool v) {
        out.writeBoolean(v);
        return *this;
    }
    ByteBuilder& shortValue(int v) {
        out.writeShort(v);
        return *this;
    }
    ByteBuilder& intValue(int32_t v) {
        out.writeInt(v);
        return *this;
    }
    ByteBuilder& longValue(int64_t v) {
        out.writeLong(v);
        return *this;
    }
    ByteBuilder& doubleValue(double v) {
        out.writeDouble(v);
        return *this;
    }
    ByteBuilder& text(const wchar_t* v) {
        out.writeUTF(v);
        return *this;
    }
    ByteBuilder& raw(const Bytes& v) {
        for (unsigned char b : v)
            out.writeByte(b);
        return *this;
    }
    ByteBuilder& repeat(int count, int v) {
        for (int i = 0; i < count; ++i)
            out.writeByte(v);
        return *this;
    }
    Bytes bytes() const { return out.bytes(); }
};

} // namespace recordtest

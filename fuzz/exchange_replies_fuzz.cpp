// Applies arbitrary bytes as the replies of the genre, artist, name, disc,
// update, music-source, related-artist and metadata exchanges to a small
// library, as catalog reply bodies, and as an edit log read back for a song.
// The first byte picks the reader, the second the options; the rest is the
// reply as the transport hands it on.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/platform_layer.h"
#include "fuzz_input_file.h"
#include "library/model/album.h"
#include "library/model/artist.h"
#include "library/model/engine.h"
#include "library/model/song.h"
#include "library/records/genre.h"
#include "services/auto_tags.h"
#include "services/catalog_search.h"
#include "services/edit_log.h"
#include "services/other_lookups.h"
#include "services/related_artists.h"
#include "services/server_exchange.h"

namespace {

// Keeps one small library alive for the whole process and lets each input apply a single reply to
// it, so changes a reader makes can carry over into later inputs. Most kinds pass through a shared
// wrapper that takes the reply rule and calls the reader; the catalog bodies go in as strings and
// the edit log goes through a temporary file.
struct Library {
    // Declared first because the constructor gets the genres and artists from it; it is also
    // destroyed last, after the songs that point to them.
    Tonvale::Engine engine{nullptr, false, false};
    std::vector<Tonvale::Genre*> genres;
    std::vector<Tonvale::Artist*> artists;
    Tonvale::Album album;
    Tonvale::Song songs[3];
    // The song list holds addresses into this array, so a Library must not be copied or moved.
    std::vector<Tonvale::Song*> songList;

    Library() {
        for (const wchar_t* name : {L"Rock", L"Pop", L"Jazz"})
            genres.push_back(engine.getGenre(name, nullptr));
        for (const wchar_t* name : {L"The One", L"Two", L"Three"})
            artists.push_back(engine.getArtist(name, nullptr));
        album.setName(L"Album");
        // One index ties the lists together: song 1 gets genre Pop, artist Two, server number 2
        // and track 1.
        for (int i = 0; i < 3; ++i) {
            Tonvale::Song& song = songs[i];
            song.artist = artists[size_t(i)];
            song.genre = genres[size_t(i)];
            song.album = &album;
            song.setTitle(L"Title");
            song.directory = L"/music";
            song.fileName = L"song.mp3";
            song.serverSongNumber = i + 1;
            song.year = 1990;
            song.track = int16_t(i);
            songList.push_back(&song);
        }
        songs[1].setCustomFieldPointer(Tonvale::Song::FieldComposer, artists[2]);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Two bytes are needed for the selectors; an input of just those two gives an empty reply.
    if (size < 2 || size > (1u << 20)) return 0;
    static Library library;
    const int kind = data[0] % 11;
    const int options = data[1];
    const unsigned char* reply = data + 2;
    const int length = static_cast<int>(size - 2);
    Tonvale::Engine& engine = library.engine;
    auto read = [&](const ReplyExpectation& rule,
                    const std::function<void(DataInput&, int)>& reader) {
        readServerReply(reply, length, "fuzz", rule, reader);
    };
    switch (kind) {
    case 0:
        read(ReplyRules::genre,
             [&](DataInput& in, int) { readGenreBatchReply(engine, library.genres, in); });
        break;
    case 1:
        read(ReplyRules::artist, [&](DataInput& in, int version) {
            readArtistBatchReply(engine, library.artists, in, version);
        });
        break;
    case 2:
        read(ReplyRules::artist,
             [&](DataInput& in, int version) { readArtistNameReply(engine, in, version); });
        break;
    case 3: {
        std::vector<std::unique_ptr<SongDescription>> songs;
        read(ReplyRules::cd, [&](DataInput& in, int) { readCDInfoReply(in, songs); });
        break;
    }
    case 4: {
        std::wstring text, notes;
        read(ReplyRules::update,
             [&](DataInput& in, int) { readUpdateNotesReply(in, text, notes); });
        break;
    }
    case 5:
        read(ReplyRules::musicSource, [](DataInput& in, int) { readMusicSourcesReply(in); });
        break;
    case 6:
        read(ReplyRules::artist, [&](DataInput& in, int version) {
            readArtistIDReply(engine, {5, 6, 7}, in, version);
        });
        // The library outlives this input, so the entries are dropped here rather than left to
        // build up.
        engine.serverArtists.clear();
        break;
    case 7: {
        AutoTagOptions choice;
        // The option bits overlap on purpose of space: 0xE3 gives low flags 3 plus
        // TrackFromAlternatives, genre mode 3 % 3 = 0 and year source 1, since bit 5 sets both the
        // track flag and the year source.
        choice.flags =
            (options & 0x1F) | ((options & 0x20) ? AutoTagOptions::TrackFromAlternatives : 0);
        choice.genreMode = (options >> 6) % 3;
        choice.yearSource = (options >> 5) & 1;
        AutoTagRows rows;
        read(ReplyRules::metaData, [&](DataInput& in, int version) {
            // The two booleans reuse the lowest flag bits, so they are not independent of
            // choice.flags.
            readMetaDataEditsReply(library.songList, rows, choice, options & 1, options & 2, in,
                                   version);
        });
        AutoTagClusters clusters;
        clusterEdits(rows, clusters);
        break;
    }
    case 8: {
        QMTDataList results;
        // Starts between 0 and 127 and is passed as a variable, so the reader can replace it.
        int32_t best = options & 0x7F;
        readCatalogSearchReply(options % 3,
                               std::string(reinterpret_cast<const char*>(reply), size_t(length)),
                               results, best);
        // The list holds entries that must be freed explicitly, whatever the reader managed to
        // add.
        deleteQMTDataList(results);
        break;
    }
    case 9: {
        QMTDataList results;
        QMTData entry;
        entry.kind = options % 3;
        readCatalogEntryReply(
            entry, std::string(reinterpret_cast<const char*>(reply), size_t(length)), results);
        deleteQMTDataList(results);
        break;
    }
    // Reached only for kind 10, for example with a first byte of 21.
    default: {
        if (!fuzz_input::writeInput(reply, size_t(length))) break;
        // The log reader takes no path argument, so the global has to be set before the call.
        editLogPath = toWideString(fuzz_input::inputPath().c_str());
        AutoTagRows rows;
        readEditLog(library.songs[options % 3], rows);
        break;
    }
    }
    return 0;
}

/*
 * Asks the server for song descriptions and turns their differences from the current tags into
 * proposed edit rows. autoTagSongs first looks up songs that have a fingerprint but no server
 * number, then sends the numbered ones in chunks through getMetaDataEdits, whose replies are read
 * by readMetaDataEditsReply. Lookups, metadata exchanges and the closing of the connection take
 * the global job mutex. clusterEdits is a separate step that groups rows proposing the same
 * change.
 */
#include "services/auto_tags.h"

#include <map>
#include <memory>

#include "foundation/mutex.h"
#include "foundation/platform_layer.h"
#include "library/model/album.h"
#include "library/model/artist.h"
#include "library/model/engine.h"
#include "library/model/song.h"
#include "library/records/engine_listener.h"
#include "library/records/genre.h"
#include "services/other_lookups.h"
#include "services/server_exchange.h"
#include "services/server_messages.h"
#include "services/song_lookups.h"
#include "services/transport.h"

using Tonvale::Song;

namespace {

// 0 means unknown and shows as empty text. Track numbers go through here as well.
std::wstring yearText(int year) {
    return year == 0 ? std::wstring() : std::to_wstring(year);
}

// Holds references only, so it must not outlive the song or the row list.
struct Proposer {
    const Song& song;
    AutoTagRows& rows;

    void propose(int field, const std::wstring& oldValue, const std::wstring& newValue) {
        // The row is built first because the song's suppression test takes a finished row; a
        // suppressed one is dropped here.
        std::unique_ptr<AutoTagsTableRow> row = makeEditRow(song, field, oldValue, newValue);
        if (!song.isEditSuppressed(*row)) rows.push_back(std::move(row));
    }
};

// Mode 1 keeps the part before the first slash: "Rock/Pop" becomes "Rock". Mode 2 sorts the two
// parts, so "Rock/Pop" and "Pop/Rock" both give "Pop/Rock". A leading slash does not split in
// either mode, and other modes return the genre unchanged.
std::wstring applyGenreMode(const std::wstring& genre, int mode) {
    if (mode == 1) {
        const size_t slash = genre.find(L'/');
        if (slash != std::wstring::npos && slash != 0) return genre.substr(0, slash);
    } else if (mode == 2 && !genre.empty()) {
        const size_t slash = genre.find(L'/', 1);
        if (slash != std::wstring::npos) {
            const std::wstring a = genre.substr(0, slash), b = genre.substr(slash + 1);
            if (a > b) return b + L"/" + a;
        }
    }
    return genre;
}

// Proposes a row only where the server has a value and it differs from the song's, so an empty
// answer does not clear a tag.
void proposeFromDescription(Proposer& out, const SongDescription& d, int modeBits,
                            const AutoTagOptions& options, bool ignoreCase, bool trim) {
    const Song& song = out.song;
    if (!d.title.empty() && !sameTagValue(d.title, song.getTitle(), ignoreCase, trim))
        out.propose(3, song.getTitle(), d.title);
    std::wstring artist = d.artist;
    // This name is treated as no answer, so it does not replace the song's own artist.
    if (wcsCaseCompare(artist.c_str(), L"Various Artists") == 0) artist.clear();
    const std::wstring songArtist = currentFieldValue(song, 1);
    if (!artist.empty() && !sameNameIgnoringArticle(artist, songArtist, true))
        out.propose(1, songArtist, artist);
    const std::pair<int, const std::wstring*> roles[] = {
        {14, &d.composer}, {15, &d.conductor}, {16, &d.orchestra}, {17, &d.lyricist}};
    for (const auto& role : roles) {
        if (role.second->empty()) continue;
        const std::wstring name = currentFieldValue(song, role.first);
        // An empty current name gets the proposal without a comparison.
        if (name.empty() || !sameNameIgnoringArticle(*role.second, name, true))
            out.propose(role.first, name, *role.second);
    }
    if (!d.genre.empty()) {
        // The mode is applied before comparing; otherwise a song already tagged "Pop/Rock" would
        // get a row for "Rock/Pop" in mode 2.
        const std::wstring genre = applyGenreMode(d.genre, options.genreMode);
        const std::wstring songGenre = currentFieldValue(song, 8);
        if (!genre.empty() && !sameTagValue(genre, songGenre, ignoreCase, trim))
            out.propose(8, songGenre, genre);
    }
    // This tests the derived mode bits, not options.flags, so a change in modeBitsOf also changes
    // which years are proposed.
    if ((modeBits & AutoTagOptions::Year) && d.year != 0 && d.year != song.year)
        out.propose(5, yearText(song.year), std::to_wstring(d.year));
}

using Alternatives = std::vector<std::unique_ptr<MetaDataAlternative>>;

// Alternatives of different songs count as the same release when title and year agree, as in
// "Live@1999".
std::wstring alternativeKey(const MetaDataAlternative& alternative) {
    return alternative.albumTitle + L"@" + std::to_wstring(alternative.year);
}

void proposeFromAlternatives(Proposer& out, const Alternatives& alternatives,
                             const std::map<std::wstring, int>& counts,
                             const AutoTagOptions& options) {
    const Song& song = out.song;
    // The list must not be empty, and `counts` must hold each key, since at() throws on a missing
    // one. readMetaDataEditsReply ensures both.
    const MetaDataAlternative* chosen = alternatives.front().get();
    for (size_t k = 1; k < alternatives.size(); ++k) {
        const MetaDataAlternative& c = *alternatives[k];
        // One advantage is enough to replace the current choice. With a choice of count 3, year
        // 1990 and score 80, a candidate of count 1, year 1985 and score 50 wins by its year. The
        // order of the list therefore matters.
        if (counts.at(alternativeKey(c)) > counts.at(alternativeKey(*chosen)) ||
            isEarlierYear(c.year, chosen->year) || c.score > chosen->score)
            chosen = &c;
    }
    if (options.flags & AutoTagOptions::AlbumFromAlternatives) {
        const std::wstring album = currentFieldValue(song, 0);
        if (!chosen->albumTitle.empty() &&
            !sameNameIgnoringArticle(chosen->albumTitle, album, false))
            out.propose(0, album, chosen->albumTitle);
    }
    if ((options.flags & AutoTagOptions::Year) && options.yearSource != 0 && chosen->year != 0 &&
        chosen->year != song.year)
        out.propose(5, yearText(song.year), std::to_wstring(chosen->year));
    if ((options.flags & AutoTagOptions::TrackFromAlternatives) && chosen->track != 0 &&
        chosen->track != song.track)
        out.propose(4, yearText(song.track), std::to_wstring(chosen->track));
}

// The low four flag bits pass through. Bit 0x8 asks for alternatives, which tracks and a nonzero
// yearSource need; with yearSource 0 the year sets 0x10 instead. Low bits of 0x1 with Year give
// 0x11 or, with a yearSource, 0x9. Request and reply reading both derive their bits here and must
// agree.
int modeBitsOf(const AutoTagOptions& options) {
    int bits = options.flags & 0xF;
    if (options.flags & AutoTagOptions::TrackFromAlternatives) bits |= 0x8;
    if (options.flags & AutoTagOptions::Year) bits |= options.yearSource != 0 ? 0x8 : 0x10;
    return bits;
}

bool cancelled(Tonvale::Engine& engine) {
    // Without a listener a run cannot be cancelled.
    return engine.listener && engine.listener->isCancelled(nullptr);
}

void reportProgress(Tonvale::Engine& engine, double percent) {
    if (engine.listener) engine.listener->progressPercent(percent, nullptr);
}

} // namespace

std::unique_ptr<AutoTagsTableRow> makeEditRow(const Song& song, int field,
                                              const std::wstring& oldValue,
                                              const std::wstring& newValue) {
    std::unique_ptr<AutoTagsTableRow> row(new AutoTagsTableRow());
    row->field = field;
    row->path = song.getFullPath();
    row->fileName = song.fileName ? song.fileName : L"";
    row->oldText = oldValue;
    row->newText = newValue;
    row->serverSongNumber = song.serverSongNumber;
    return row;
}

// 0 is an unknown year and loses to a known one: (1985, 0) is true, while (0, 1985) and two equal
// years are false.
bool isEarlierYear(int a, int b) {
    return a != 0 && (b == 0 || a < b);
}

// A missing album, artist, role or genre reads as empty, as does an unknown field id. Track and
// year of 0 read as "0" here, unlike in yearText.
std::wstring currentFieldValue(const Song& song, int fieldId) {
    auto roleName = [&song](int field) {
        const Tonvale::Artist* person = song.getRoleArtist(field);
        return std::wstring(person ? person->getName() : L"");
    };
    switch (fieldId) {
    case 0:
        return song.album ? song.album->getName() : L"";
    case 1:
        return song.artist ? song.artist->getName() : L"";
    case 3:
        return song.getTitle();
    case 4:
        return std::to_wstring(song.track);
    case 5:
        return std::to_wstring(song.year);
    case 8:
        return song.genre ? song.genre->getName() : L"";
    case 14:
        return roleName(Song::FieldComposer);
    case 15:
        return roleName(Song::FieldConductor);
    case 16:
        return roleName(Song::FieldOrchestra);
    case 17:
        return roleName(Song::FieldLyricist);
    default:
        return std::wstring();
    }
}

// Works in two passes, because the choice among alternatives needs the counts over the whole
// reply. Entries are matched to songs by position, so `songs` must have the order of the request.
// The counts cover this reply only, not earlier chunks.
void readMetaDataEditsReply(const std::vector<Song*>& songs, AutoTagRows& rows,
                            const AutoTagOptions& options, bool ignoreCase, bool trim,
                            DataInput& input, int version) {
    const int modeBits = modeBitsOf(options);
    // The value is not used, but it must be read to reach the entry count.
    input.readLong();
    const int32_t count = readEntryCount(input);
    // Limits the loop to the songs at hand, so a larger count cannot index past them.
    const size_t answered = std::min<size_t>(size_t(count), songs.size());
    std::map<std::wstring, int> counts;
    std::vector<std::pair<size_t, Alternatives>> withAlternatives;
    for (size_t i = 0; i < answered; ++i) {
        MetaDataEntry entry;
        readMetaDataEntry(input, version, entry);
        // An absent entry has still used up its place, which keeps the index in step with the
        // songs.
        if (!entry.present) continue;
        Proposer out{*songs[i], rows};
        proposeFromDescription(out, *entry.description, modeBits, options, ignoreCase, trim);
        // Alternatives nobody asked for are not taken.
        if ((modeBits & 0x8) && !entry.alternatives.empty()) {
            for (const auto& alternative : entry.alternatives)
                ++counts[alternativeKey(*alternative)];
            // Moves the list out of the entry, which ends with this round; the index finds the
            // song again in the second pass.
            withAlternatives.emplace_back(i, std::move(entry.alternatives));
        }
    }
    for (const auto& found : withAlternatives) {
        Proposer out{*songs[found.first], rows};
        proposeFromAlternatives(out, found.second, counts, options);
    }
}

bool getMetaDataEdits(Tonvale::Engine&, const std::vector<Song*>& songs, AutoTagRows& rows,
                      const AutoTagOptions& options, bool ignoreCase, bool trim) {
    BufferDataOutput request;
    if (!buildServerRequest(request, "talkToServer(v)", [&](BufferDataOutput& out) {
            std::vector<MetaDataQuery> queries;
            for (const Song* song : songs)
                queries.push_back({song->serverSongNumber, song});
            // The queries keep the order of `songs`, which is how the answers find their songs.
            writeMetaDataRequest(out, modeBitsOf(options), queries);
        }))
        return false;
    // The songs are read while workers may change them: under their lock.
    Lock lock(globalJobMutex(), hostExchangeLockId);
    // The reply is read in the callback, so `rows` may already hold proposals when the exchange
    // returns false.
    return runServerExchange(
        request, "talkToServer(v)", ReplyRules::metaData, [&](DataInput& input, int version) {
            readMetaDataEditsReply(songs, rows, options, ignoreCase, trim, input, version);
        });
}

// True means the run finished, also when no song had a server number. False means it was cancelled
// or an exchange failed; rows from earlier chunks then stay in the list.
bool autoTagSongs(Tonvale::Engine& engine, const std::vector<Song*>& songs, AutoTagRows& rows,
                  const AutoTagOptions& options, bool ignoreCase, bool trim) {
    rows.clear();
    bool exchanged = false;
    std::vector<Song*> gathered;
    auto lookUpGathered = [&] {
        if (gathered.empty()) return;
        {
            // The inner block releases the mutex right after the lookup, so workers can take it
            // between batches.
            Lock lock(globalJobMutex(), hostExchangeLockId);
            doMultipleLookups(engine, gathered, FingerprintLookup);
        }
        exchanged = true;
        gathered.clear();
    };
    // The close may send queued feedback and drops the connection a worker
    // could be using: under the job mutex like every exchange.
    auto close = [] {
        Lock lock(globalJobMutex(), hostExchangeLockId);
        closeServerConnection();
    };
    auto stop = [&] {
        // Before the metadata stage there is a connection to close only if a lookup has run.
        if (exchanged) close();
        return false;
    };
    // At least 1, so a setting of 0 or less sends songs one at a time.
    const size_t batch = size_t(std::max(fingerprintLookupBatchSize, 1));
    for (Song* song : songs) {
        if (song->serverSongNumber == 0 && song->fingerprint) {
            gathered.push_back(song);
            if (gathered.size() >= batch) lookUpGathered();
        }
        if (cancelled(engine)) return stop();
    }
    // Sends the last batch, which may be smaller than the others.
    lookUpGathered();

    // Collected after the lookups, so a song that received its number there is included. Numbers
    // of 0 or below are left out.
    std::vector<Song*> known;
    for (Song* song : songs) {
        if (song->serverSongNumber > 0) known.push_back(song);
        if (cancelled(engine)) return stop();
    }
    if (known.empty()) {
        if (exchanged) close();
        return true;
    }
    bool result = true;
    if (known.size() < size_t(metaDataChunkSize)) {
        result = getMetaDataEdits(engine, known, rows, options, ignoreCase, trim);
        if (result) reportProgress(engine, 100.0);
    } else {
        std::vector<Song*> chunk;
        size_t done = 0;
        long lastReported = -1;
        // With a chunk size of 100 and 250 songs, the loop sends two chunks and reports 0, 40 and
        // 80 percent; the remaining 50 go out after it, followed by 100.
        for (Song* song : known) {
            chunk.push_back(song);
            if (chunk.size() == size_t(metaDataChunkSize)) {
                result = getMetaDataEdits(engine, chunk, rows, options, ignoreCase, trim);
                done += chunk.size();
                chunk.clear();
            }
            // Asked after each song, so a cancel during one exchange stops the run before the
            // next.
            if (cancelled(engine)) result = false;
            if (!result) break;
            const double percent = double(done) * 100.0 / double(known.size());
            const long tenths = long(percent * 10);
            // The percentage moves only when a chunk is done, so repeats are held back. Starting
            // at -1 lets a first value of 0 through.
            if (tenths != lastReported) {
                lastReported = tenths;
                reportProgress(engine, percent);
            }
        }
        // A cancelled run sends nothing more.
        if (result && !chunk.empty()) {
            result = getMetaDataEdits(engine, chunk, rows, options, ignoreCase, trim);
            if (result) reportProgress(engine, 100.0);
        }
    }
    // No `exchanged` test is needed, as at least one metadata request has been tried by now.
    close();
    return result;
}

// Groups rows with the same field, old text and new text. A cluster is made only when a second
// match turns up, so a lone row gets none: rows A, B, A, A give one cluster of the three A rows.
// Each row is compared with the later ones, so the cost grows with the square of the row count.
void clusterEdits(const AutoTagRows& rows, AutoTagClusters& clusters) {
    for (size_t r = 0; r < rows.size(); ++r) {
        AutoTagsTableRow& first = *rows[r];
        // Skips rows that already belong to a cluster, which would otherwise be grouped again.
        if (first.cluster) continue;
        AutoTagsCluster* cluster = nullptr;
        for (size_t q = r + 1; q < rows.size(); ++q) {
            AutoTagsTableRow& other = *rows[q];
            if (other.cluster || other.field != first.field || other.oldText != first.oldText ||
                other.newText != first.newText)
                continue;
            if (!cluster) {
                clusters.emplace_back(new AutoTagsCluster());
                cluster = clusters.back().get();
                cluster->addRow(&first);
            }
            cluster->addRow(&other);
        }
    }
}

/*
 * Exchanges with the identification service are run in two halves: one writes a request into a
 * buffer and gives up if that fails, the other reads the reply inside the callback given to
 * runServerExchange. Genre and artist batches carry no keys in the reply, so entries are matched
 * to the request by position. Replies also steer later work, by changing the scheduler's batch
 * sizes and the engine's data version. The exchanges that touch such shared state hold the job
 * mutex until they return, while the others write only to the caller's objects or the music-source
 * list.
 */
#include "services/other_lookups.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>

#include "foundation/log_file.h"
#include "foundation/mutex.h"
#include "library/model/artist.h"
#include "library/model/engine.h"
#include "library/records/auto_tags_table_row.h"
#include "library/records/genre.h"
#include "library/records/music_source.h"
#include "services/job_scheduler.h"
#include "services/server_exchange.h"

namespace {

// Set by readMusicSourcesReply once the list is in place, and doubles as the result of
// getCDIdeaSources.
std::atomic<bool> musicSourcesLoaded{false};

int32_t now() {
    return static_cast<int32_t>(time(nullptr));
}

} // namespace

// The reply version decides what may be touched. Fields that a version does not carry keep their
// old value, whereas a missing profile, or an empty related list from version 3 on, erases what
// the artist had.
void applyArtistEntry(Tonvale::Artist& artist, const ArtistEntry& entry, int version,
                      int32_t lookupTime) {
    using Tonvale::Artist;
    artist.serverArtistId = entry.number;
    artist.type = static_cast<uint32_t>(entry.value);
    if (entry.hasProfile) {
        std::unique_ptr<double[]> profile(new double[Artist::serverProfileSize]);
        for (int i = 0; i < Tonvale::analysisValueCount; ++i)
            profile[i] = entry.profile[i];
        // The last slot holds the sample count, not a profile value, so readers of the array must
        // treat it separately.
        profile[Artist::serverProfileSize - 1] = entry.samples;
        artist.serverProfile = std::move(profile);
    } else {
        artist.serverProfile.reset();
    }
    if (version >= 3) {
        if (entry.related.empty()) {
            artist.removeCustomField(Artist::FieldRelatedArtists);
        } else {
            // The array carries its own length in front, since the custom field is a bare pointer:
            // related numbers 7 and 9 are stored as 2, 7, 9. It is handed over here and not freed
            // afterwards.
            int32_t* related = new int32_t[entry.related.size() + 1];
            related[0] = static_cast<int32_t>(entry.related.size());
            std::copy(entry.related.begin(), entry.related.end(), related + 1);
            artist.setCustomFieldPointer(Artist::FieldRelatedArtists, related);
        }
        artist.serverExtra = static_cast<uint32_t>(entry.boundValue);
    }
    // Unlike the profile, an absent identifier leaves an earlier one in place.
    if (version >= 4 && entry.hasIdentifier) {
        artist.setHasArtistId(true);
        memcpy(artist.artistId, entry.identifier, sizeof artist.artistId);
    }
    artist.serverTime = lookupTime;
}

// Writes the scheduler's artistBatchSize, so the job mutex must be held. A hint of zero or less
// keeps the current size.
void takeArtistReplyHead(Tonvale::Engine& engine, const ArtistReply& head) {
    if (head.version >= 3) engine.setServerDataVersion(head.dataVersion);
    if (head.version >= 2 && head.batchHint > 0) artistBatchSize = head.batchHint;
}

void readGenreBatchReply(Tonvale::Engine& engine, const std::vector<Tonvale::Genre*>& genres,
                         DataInput& input) {
    const int32_t lookupTime = now();
    const int32_t hint = input.readInt();
    const int32_t dataVersion = input.readInt();
    // Checked before the hint and data version are used, so a reply cut off here changes neither
    // the batch size nor the engine.
    requireComplete(input);
    if (hint > 0) genreBatchSize = hint;
    engine.setServerDataVersion(dataVersion);
    const int32_t count = readEntryCount(input);
    // Twelve entries for ten genres apply ten; three entries for ten genres leave the last seven
    // untouched, including their responseTime.
    const size_t applied = std::min<size_t>(size_t(count), genres.size());
    // Marked before the loop because a reply that breaks off midway still leaves the earlier
    // genres changed.
    if (count > 0) engine.markDirty(false);
    for (size_t i = 0; i < applied; ++i) {
        const int32_t a = input.readInt();
        const int32_t b = input.readInt();
        // Both values are read and checked before either is stored, so a genre never gets half an
        // entry.
        requireComplete(input);
        genres[i]->serverValue1 = a;
        genres[i]->serverValue2 = b;
        genres[i]->responseTime = lookupTime;
    }
}

bool talkToServerGenres(Tonvale::Engine& engine, const std::vector<Tonvale::Genre*>& genres) {
    BufferDataOutput request;
    if (!buildServerRequest(request, "talkToServerGenres", [&](BufferDataOutput& out) {
            std::vector<std::wstring> names;
            // The names must keep the order of genres, as the reply is applied by index.
            for (const Tonvale::Genre* genre : genres)
                names.emplace_back(genre->getName());
            writeGenreRequest(out, names);
        }))
        return false;
    // Taken after the request is built and held through the exchange, because the reader writes to
    // the genres, the engine and genreBatchSize.
    Lock lock(globalJobMutex(), 4);
    return runServerExchange(
        request, "talkToServerGenres", ReplyRules::genre,
        [&](DataInput& input, int) { readGenreBatchReply(engine, genres, input); });
}

// The order of reads follows the reply: head, then count. The head is taken even when no entries
// follow.
size_t readArtistReplyStart(Tonvale::Engine& engine, DataInput& input, int version,
                            size_t requested) {
    ArtistReply head;
    readArtistReplyHead(input, version, head);
    takeArtistReplyHead(engine, head);
    const int32_t count = readEntryCount(input);
    if (count > 0) engine.markDirty(false);
    return std::min<size_t>(size_t(count), requested);
}

void readArtistBatchReply(Tonvale::Engine& engine, const std::vector<Tonvale::Artist*>& artists,
                          DataInput& input, int version) {
    const int32_t lookupTime = now();
    const size_t applied = readArtistReplyStart(engine, input, version, artists.size());
    for (size_t i = 0; i < applied; ++i) {
        // A fresh entry each round keeps values of one artist from reaching the next, and it is
        // applied only after it has been read whole.
        ArtistEntry entry;
        readArtistEntry(input, version, entry);
        applyArtistEntry(*artists[i], entry, version, lookupTime);
    }
}

bool talkToServerArtists(Tonvale::Engine& engine, const std::vector<Tonvale::Artist*>& artists) {
    BufferDataOutput request;
    if (!buildServerRequest(request, "talkToServerArtists", [&](BufferDataOutput& out) {
            std::vector<std::wstring> names;
            for (const Tonvale::Artist* artist : artists)
                names.emplace_back(artist->getName());
            writeArtistRequest(out, names);
        }))
        return false;
    Lock lock(globalJobMutex(), 4);
    return runServerExchange(request, "talkToServerArtists", ReplyRules::artist,
                             [&](DataInput& input, int version) {
                                 readArtistBatchReply(engine, artists, input, version);
                             });
}

// Nothing is applied to an artist, but the head still counts: a name request can change the batch
// size and data version too. With no entries the name stays empty.
std::wstring readArtistNameReply(Tonvale::Engine& engine, DataInput& input, int version) {
    ArtistReply head;
    readArtistReplyHead(input, version, head);
    takeArtistReplyHead(engine, head);
    // One number was asked for: one entry is all a reply can answer.
    const int32_t count = std::min<int32_t>(readEntryCount(input), 1);
    std::wstring name;
    for (int32_t i = 0; i < count; ++i) {
        ArtistEntry entry;
        readArtistEntry(input, version, entry);
        name = entry.name;
    }
    return name;
}

std::wstring getNameFromServer(Tonvale::Engine& engine, int32_t serverArtistNumber) {
    BufferDataOutput request;
    if (!buildServerRequest(request, "getNameFromServer", [&](BufferDataOutput& out) {
            writeArtistIDRequest(out, {serverArtistNumber});
        }))
        return std::wstring();
    std::wstring name;
    Lock lock(globalJobMutex(), hostExchangeLockId);
    // The result can be ignored: name is assigned only after the reader returns, so a failed
    // exchange yields the empty string.
    runServerExchange(
        request, "getNameFromServer", ReplyRules::artist,
        [&](DataInput& input, int version) { name = readArtistNameReply(engine, input, version); });
    return name;
}

void readCDInfoReply(DataInput& input, std::vector<std::unique_ptr<SongDescription>>& out) {
    // Each record takes at least 15 bytes, so the loop ends with the reply:
    // at the first record that fails to read, keeping those before it.
    const int32_t count = readEntryCount(input);
    for (int32_t i = 0; i < count; ++i)
        out.push_back(readSongDescription(input));
}

// Failure is not reported; the caller can only see whether out has grown, and a reply that broke
// off may have added some records.
void getCDInfo(const std::string& discId, std::vector<std::unique_ptr<SongDescription>>& out) {
    BufferDataOutput request;
    if (!buildServerRequest(request, "getCDInfo",
                            [&](BufferDataOutput& output) { writeCDRequest(output, discId); }))
        return;
    runServerExchange(request, "getCDInfo", ReplyRules::cd,
                      [&](DataInput& input, int) { readCDInfoReply(input, out); });
}

// One entry is sent per row, with the text before and after the correction. The acknowledgement is
// read but its content dropped, so the caller learns nothing of the outcome.
void sendTagFeedback(const std::vector<AutoTagsTableRow*>& rows) {
    BufferDataOutput request;
    if (!buildServerRequest(request, "sendTagFeedback", [&](BufferDataOutput& output) {
            std::vector<TagFeedbackEntry> entries;
            for (const AutoTagsTableRow* row : rows)
                entries.push_back({row->serverSongNumber, row->field, row->oldText, row->newText});
            writeTagFeedbackRequest(output, entries);
        }))
        return;
    runServerExchange(request, "sendTagFeedback", ReplyRules::ok,
                      [](DataInput& input, int version) {
                          OKReply reply;
                          readOKReply(input, version, reply);
                      });
}

// Notes "A" and "B" add "A", a blank line and "B". The separator goes only between notes of this
// reply, so text already in notes runs straight into the first one.
int32_t readUpdateNotesReply(DataInput& input, std::wstring& text, std::wstring& notes) {
    UpdateReply reply;
    readUpdateReply(input, reply);
    text = reply.text;
    for (size_t i = 0; i < reply.notes.size(); ++i) {
        if (i > 0) notes += L"\n\n";
        notes += reply.notes[i].note;
    }
    return static_cast<int32_t>(reply.notes.size());
}

bool checkForUpdates(std::wstring& text, std::wstring& notes) {
    BufferDataOutput request;
    if (!buildServerRequest(request, "checkForUpdates",
                            [](BufferDataOutput& output) { writeUpdateRequest(output); }))
        return false;
    // Stays 0 unless the reply is read to its end, so a failed exchange answers false. A reply
    // without notes does too, although text has then been replaced.
    int32_t count = 0;
    runServerExchange(request, "checkForUpdates", ReplyRules::update, [&](DataInput& input, int) {
        count = readUpdateNotesReply(input, text, notes);
    });
    return count > 0;
}

void readMusicSourcesReply(DataInput& input) {
    MusicSourceReply reply;
    readMusicSourceReply(input, reply);
    // Swapped in whole, so a failed reply leaves the list as it was.
    Tonvale::MusicSourceList sources;
    for (const MusicSourceEntry& entry : reply.sources) {
        std::unique_ptr<Tonvale::MusicSource> source(
            new Tonvale::MusicSource(entry.name, entry.id, entry.flag));
        source->text2 = entry.text2;
        source->text3 = entry.text3;
        sources.push_back(std::move(source));
    }
    Tonvale::replaceMusicSources(std::move(sources));
    // Set after the swap, so a thread that sees true finds the new list. An empty list from the
    // server also counts as loaded.
    musicSourcesLoaded = true;
}

bool getCDIdeaSources() {
    if (musicSourcesLoaded) return true;
    BufferDataOutput request;
    if (!buildServerRequest(request, "getCDIdeaSources",
                            [](BufferDataOutput& output) { writeMusicSourceRequest(output); }))
        return false;
    runServerExchange(request, "getCDIdeaSources", ReplyRules::musicSource,
                      [](DataInput& input, int) { readMusicSourcesReply(input); });
    // The flag, not the result of the exchange, is the answer; while it is false, a later call
    // asks again.
    return musicSourcesLoaded;
}

// Clears only the flag; the old list stays until another reply replaces it.
void resetCDIdeaSources() {
    musicSourcesLoaded = false;
}

/*
 * Asks the server about songs and writes its answers into them. talkToServer picks the request
 * kind from one song's state, while doMultipleLookups is given a kind for a batch; both go through
 * lookUp, which sends the request, reads the whole reply and only then hands record i to
 * applyRecord for song i. doOrbinLookups runs its own exchange and fills separate items instead of
 * songs. The two batch sizes are shared state that a reply can change. logJobResult stands apart
 * and appends to the log file.
 */
#include "services/song_lookups.h"

#include <cstdio>
#include <cstring>

#include "foundation/log_file.h"
#include "foundation/mutex.h"
#include "foundation/platform_layer.h"
#include "library/model/engine.h"
#include "library/model/song.h"
#include "services/server_exchange.h"
#include "services/server_messages.h"

using Tonvale::Song;

int nameLookupBatchSize = 10;
int fingerprintLookupBatchSize = 10;

namespace {

const ReplyExpectation songReply{MessageName::SongResponse, 1, 6};

// Both digests go together, and the engine is marked dirty even when the song had neither.
void dropDigests(Tonvale::Engine& engine, Song& song) {
    song.removeCustomField(Song::FieldFileDigest);
    song.removeCustomField(Song::FieldAudioDigest);
    engine.markDirty(false);
}

// Acts only for a digest look-up on a song that has no fingerprint yet. The song gets its own
// copy, because the record goes away with the reply.
void takeFingerprint(Song& song, const SongResponseRecord& record, int kind) {
    if (kind != DigestLookup || song.fingerprint || !record.fingerprint) return;
    song.fingerprint.reset(new Fingerprint(*record.fingerprint));
    song.flags |= Song::HasFingerprint;
    song.flags &= ~Song::New;
}

// Number and orbin are handled first, apart from the analysis values. Then the song's flags
// decide: a Processed song keeps its values, an Analyzed one accepts only processed values, and
// any other song accepts whatever values the record carries.
void applyRecord(Tonvale::Engine& engine, Song& song, const SongResponseRecord& record, int kind) {
    if (kind != NameLookup) {
        // A record without a number (0, or version 1) keeps the number we know.
        if (record.number != 0) {
            song.serverSongNumber = record.number;
            engine.markDirty(false);
        }
        if (record.orbinPresent) {
            engine.markDirty(false);
            memcpy(song.orbin, record.orbin, sizeof song.orbin);
            song.flags |= Song::HasOrbin;
        }
        // Without a number or orbin in the record this step leaves the digests in place, so that a
        // later digest look-up still has something to send.
        if ((record.number != 0 || record.orbinPresent) &&
            song.getCustomField(Song::FieldFileDigest) != 0) {
            song.flags |= Song::DigestAnswered;
            dropDigests(engine, song);
        }
    }
    // This must be tested before Analyzed, since a song can carry both bits and its processed
    // values would then be overwritten below.
    if (song.flags & Song::Processed) {
        song.flags &= ~Song::AnalyzedLocally;
        dropDigests(engine, song);
    } else if (song.flags & Song::Analyzed) {
        // A processed record without values would copy values nobody sent.
        if (record.processed() && record.carriesValues()) {
            memcpy(song.analysis, record.analysis, sizeof song.analysis);
            takeFingerprint(song, record, kind);
            song.flags |= Song::Processed | Song::Analyzed | Song::PendingArchive;
            engine.markDirty(false);
        }
    } else if (record.carriesValues()) {
        memcpy(song.analysis, record.analysis, sizeof song.analysis);
        takeFingerprint(song, record, kind);
        song.flags |= Song::Analyzed | Song::PendingArchive;
        // For example, unprocessed values leave a fresh song Analyzed but not Processed; a later
        // processed record with values then takes the branch above and replaces them.
        if (record.processed())
            song.flags |= Song::Processed;
        else
            song.flags &= ~Song::Processed;
        engine.markDirty(false);
        engine.touchContentTime();
    }
}

const char* requestName(int kind) {
    switch (kind) {
    case NameLookup:
        return MessageName::NameLookupRequest;
    case FingerprintLookup:
        return MessageName::FPLookupRequest;
    case DigestLookup:
        return MessageName::SHALookupRequest;
    case SubmitLookup:
        return MessageName::SubmitAnalysisRequest;
    default:
        return nullptr;
    }
}

// A hint of 25 in a version 4 reply to a name look-up makes nameLookupBatchSize 25. Version 3, or
// a hint of 0, changes nothing, and digest and submit replies have no size to set.
void takeBatchHint(const SongReply& reply, int kind) {
    if (reply.version < 4 || reply.batchHint <= 0) return;
    if (kind == NameLookup)
        nameLookupBatchSize = reply.batchHint;
    else if (kind == FingerprintLookup)
        fingerprintLookupBatchSize = reply.batchHint;
}

// Sends the songs, reads the whole reply, then applies record i to song i;
// records beyond the request's songs are dropped.
bool lookUp(Tonvale::Engine& engine, const std::vector<Song*>& songs, int kind, bool noExtras,
            bool noAnalysis, const char* operation) {
    BufferDataOutput request;
    std::vector<const Song*> sent(songs.begin(), songs.end());
    writeSongRequest(request, requestName(kind), sent, noExtras, noAnalysis);
    lockTracePoint = 2;
    SongReply reply;
    bool read =
        runServerExchange(request, operation, songReply, [&reply](DataInput& input, int version) {
            lockTracePoint = 6;
            readSongReply(input, version, reply);
        });
    lockTracePoint = 3;
    // Nothing has been applied up to here, so a failed exchange leaves the songs and the batch
    // sizes as they were.
    if (!read) return false;
    takeBatchHint(reply, kind);
    // Songs and records are paired by position alone. With 5 songs and 3 records, songs 0 to 2 are
    // updated and songs 3 and 4 keep their New bit.
    for (size_t i = 0; i < songs.size() && i < reply.records.size(); ++i) {
        songs[i]->flags &= ~Song::New;
        applyRecord(engine, *songs[i], *reply.records[i], kind);
    }
    return true;
}

} // namespace

void talkToServer(Tonvale::Engine& engine, Song& song) {
    lockTracePoint = 1;
    int kind;
    // The order matters: a processed song is submitted even if it has a fingerprint, a fingerprint
    // goes before a file digest, and the name is used when there is nothing else.
    if (song.flags & Song::Processed) {
        if (song.duration <= 9) {
            logMessage(0, L"Unexpected song less than 10 seconds in SubmitAnalysis");
            return;
        }
        kind = SubmitLookup;
    } else if (song.fingerprint) {
        kind = FingerprintLookup;
    } else if (song.getCustomField(Song::FieldFileDigest) != 0) {
        kind = DigestLookup;
    } else {
        kind = NameLookup;
    }
    // A song reply clears the new-song bit even when it holds no record.
    std::vector<Song*> songs{&song};
    if (lookUp(engine, songs, kind, false, false, "talkToServer")) song.flags &= ~Song::New;
    lockTracePoint = 10;
}

bool doMultipleLookups(Tonvale::Engine& engine, const std::vector<Song*>& songs, int kind) {
    // SubmitLookup is refused here; submitting goes through talkToServer, one song at a time.
    if (kind != NameLookup && kind != FingerprintLookup && kind != DigestLookup) return false;
    return lookUp(engine, songs, kind, kind != FingerprintLookup, kind == FingerprintLookup,
                  "doMultipleLookups");
}

bool doOrbinLookups(const std::vector<const uint8_t*>& orbins,
                    std::vector<std::unique_ptr<Tonvale::VirtualData>>& items) {
    BufferDataOutput request;
    writeOrbinLookupRequest(request, orbins);
    SongReply reply;
    if (!runServerExchange(
            request, "doOrbinLookups", songReply,
            [&reply](DataInput& input, int version) { readSongReply(input, version, reply); }))
        return false;
    // A record without values still adds a null entry, which keeps new entries in the order of the
    // orbins. Entries are appended, so an index matches its orbin only if the caller passes an
    // empty vector.
    for (size_t i = 0; i < reply.records.size() && i < orbins.size(); ++i) {
        const SongResponseRecord& record = *reply.records[i];
        std::unique_ptr<Tonvale::VirtualData> item;
        if (record.carriesValues()) {
            item.reset(new Tonvale::VirtualData());
            memcpy(item->analysis, record.analysis, sizeof item->analysis);
        }
        items.push_back(std::move(item));
    }
    return true;
}

void logJobResult(time_t time, int elapsedSeconds, const wchar_t* message, const Song& song) {
    if (!loggingEnabled || logFilePath.empty()) return;
    if (time < 0) time = ::time(nullptr);
    FILE* file = fopen(toNarrowString(logFilePath).c_str(), "a");
    if (file == nullptr) return;
    const std::string text = toNarrowString(message ? message : L"");
    const std::string name = toNarrowString(song.fileName ? song.fileName : L"");
    char buffer[64];
    // The text from ctime_r ends in a line break, so the result follows on a second line; the
    // fallback writes its own break to keep that layout. An elapsed time of 125 seconds prints as
    // [2:05].
    const char* stamp = ctime_r(&time, buffer);
    if (stamp)
        fprintf(file, "%s [%d:%02d] %s: %s\n", stamp, elapsedSeconds / 60, elapsedSeconds % 60,
                text.c_str(), name.c_str());
    else
        fprintf(file, "%ld\n [%d:%02d] %s: %s\n", static_cast<long>(time), elapsedSeconds / 60,
                elapsedSeconds % 60, text.c_str(), name.c_str());
    fclose(file);
}

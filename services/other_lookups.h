#pragma once
// The exchanges with the identification service that are not song look-ups:
// the server's data about genres and artists, an artist's name by its server
// number, the songs of a disc, tag corrections, the update notice and the
// music-source list. Every count in a reply is bounded by what the request
// named before anything is allocated or applied; an entry that fails to read
// ends the reply, and the entries applied before it stay.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "services/server_messages.h"

class AutoTagsTableRow;

namespace Tonvale {
class Artist;
class Engine;
class Genre;
} // namespace Tonvale

// Batches of at most genreBatchSize / artistBatchSize (the scheduler's);
// false when no reply was read to its end.
bool talkToServerGenres(Tonvale::Engine& engine, const std::vector<Tonvale::Genre*>& genres);
bool talkToServerArtists(Tonvale::Engine& engine, const std::vector<Tonvale::Artist*>& artists);
// Holds the job mutex through the exchange. Empty when no name came.
std::wstring getNameFromServer(Tonvale::Engine& engine, int32_t serverArtistNumber);
// The records are appended as they are read and belong to the caller.
void getCDInfo(const std::string& discId, std::vector<std::unique_ptr<SongDescription>>& out);
void sendTagFeedback(const std::vector<AutoTagsTableRow*>& rows);
// True when the reply had notes; text is set, the notes are appended to notes
// with a blank line between them.
bool checkForUpdates(std::wstring& text, std::wstring& notes);
// Whether the process-wide music-source list is loaded; one exchange until it
// is. A failure leaves the list as it was.
bool getCDIdeaSources();
// Lets the next getCDIdeaSources ask again (tests).
void resetCDIdeaSources();

// Lock id of the exchanges a host's thread makes.
constexpr int hostExchangeLockId = 8;

// The reading halves of the exchanges above, over a reply opened by the
// reply rule (the fuzzer drives them too).
void readGenreBatchReply(Tonvale::Engine& engine, const std::vector<Tonvale::Genre*>& genres,
                         DataInput& input);
void readArtistBatchReply(Tonvale::Engine& engine, const std::vector<Tonvale::Artist*>& artists,
                          DataInput& input, int version);
std::wstring readArtistNameReply(Tonvale::Engine& engine, DataInput& input, int version);
void readCDInfoReply(DataInput& input, std::vector<std::unique_ptr<SongDescription>>& out);
// The number of notes.
int32_t readUpdateNotesReply(DataInput& input, std::wstring& text, std::wstring& notes);
void readMusicSourcesReply(DataInput& input);

// What one artist entry of a reply of that version gives the artist.
void applyArtistEntry(Tonvale::Artist& artist, const ArtistEntry& entry, int version,
                      int32_t lookupTime);
// The data version and the batch hint of an artist reply, taken by the engine
// and the scheduler.
void takeArtistReplyHead(Tonvale::Engine& engine, const ArtistReply& head);
// Reads and takes an artist reply's head and count; the number of entries to
// read, at most requested. The engine is dirty when the reply has entries.
size_t readArtistReplyStart(Tonvale::Engine& engine, DataInput& input, int version,
                            size_t requested);

#pragma once
// Proposing tag corrections from what the identification service knows about
// library songs. Runs on a host's thread: every exchange, and the applying of
// its reply, holds the job mutex, so running workers never see a song change
// under them.

#include <string>
#include <vector>

#include "foundation/data_input.h"
#include "library/records/auto_tags_table_row.h"

namespace Tonvale {
class Engine;
class Song;
} // namespace Tonvale

struct AutoTagOptions {
    static constexpr int AlbumFromAlternatives = 0x8;
    static constexpr int Year = 0x10;
    static constexpr int TrackFromAlternatives = 0x400;

    int flags = 0;      // bits 0-2 go to the server as they are
    int genreMode = 0;  // 0 as given, 1 the part before '/', 2 the parts of A/B in order
    int yearSource = 0; // 0 the description's year, otherwise the chosen album's
};

constexpr int metaDataChunkSize = 200;

// Songs without a server number are first looked up by fingerprint, then the
// known ones are asked for in chunks of 200. False when cancelled or a chunk
// failed; the rows found before stay.
bool autoTagSongs(Tonvale::Engine& engine, const std::vector<Tonvale::Song*>& songs,
                  AutoTagRows& rows, const AutoTagOptions& options, bool ignoreCase, bool trim);
// One request for at most 200 songs; rows are appended. True when the reply
// was read to its end.
bool getMetaDataEdits(Tonvale::Engine& engine, const std::vector<Tonvale::Song*>& songs,
                      AutoTagRows& rows, const AutoTagOptions& options, bool ignoreCase, bool trim);
// The reading half of getMetaDataEdits: entry i answers songs[i].
void readMetaDataEditsReply(const std::vector<Tonvale::Song*>& songs, AutoTagRows& rows,
                            const AutoTagOptions& options, bool ignoreCase, bool trim,
                            DataInput& input, int version);
// Rows with the same field and exactly the same values share a cluster.
void clusterEdits(const AutoTagRows& rows, AutoTagClusters& clusters);
// A new unchecked row of the song: its path, file name and server number.
std::unique_ptr<AutoTagsTableRow> makeEditRow(const Tonvale::Song& song, int field,
                                              const std::wstring& oldValue,
                                              const std::wstring& newValue);
// The song's value of a field as auto-tagging compares it.
std::wstring currentFieldValue(const Tonvale::Song& song, int fieldId);
// a is a year, and earlier than b or b is none.
bool isEarlierYear(int a, int b);

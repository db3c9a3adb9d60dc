#pragma once
// The client of the music-catalog search service: text searches for artists,
// albums and songs, and the re-reading of one entry. Results may carry the
// analysis of sample songs as virtual items.

#include <cstdint>
#include <string>
#include <vector>

#include "services/virtual_data.h"

namespace Tonvale {
class EngineListener;
}

// One catalog result; it owns its items.
class QMTData {
public:
    enum Kind { Artist = 0, Album = 1, Song = 2 };

    QMTData() = default;
    ~QMTData();
    QMTData(const QMTData&) = delete;
    QMTData& operator=(const QMTData&) = delete;

    int32_t kind = 0;
    int32_t popularity = 0;
    std::vector<Tonvale::VirtualData*> items; // owned; up to four samples
    std::string name; // albums and songs: "name by artist" when the reply names one
    std::string id;
};

// Owned records.
using QMTDataList = std::vector<QMTData*>;

// The query's words joined with " AND ".
std::string joinSearchWords(const std::string& query);
// Replaces the query by its joined form and appends what the three indexes
// answer. True when the list is not empty afterwards.
bool searchCatalog(std::string& query, QMTDataList& results, Tonvale::EngineListener* listener,
                   void* listenerContext);
// Appends one new record for the entry (kind and id from a search). An entry
// of no known kind sends nothing. True when the list is not empty afterwards.
bool lookupCatalogEntry(const QMTData& entry, QMTDataList& results);
void deleteQMTDataList(QMTDataList& results);

// The reading halves over a reply body: records are appended; best is the
// best first-entry popularity so far.
void readCatalogSearchReply(int kind, const std::string& body, QMTDataList& results, int32_t& best);
// The entry's kind must be a known one.
void readCatalogEntryReply(const QMTData& entry, const std::string& body, QMTDataList& results);

// The item of one decoded "data" payload, or null (tests and the fuzzer).
Tonvale::VirtualData* catalogItemFromPayload(const std::string& base64Text);
// A decimal integer that saturates at the bounds of 32 bits; 0 without digits.
int32_t parseCatalogPopularity(const std::string& text);
// The request text after the method, up to the blank line.
std::string catalogRequestText(const std::string& indexPart);

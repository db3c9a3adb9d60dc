#pragma once
// Asking the identification service about library songs and writing its
// answers into them: server song number, acoustic identifier, analysis values
// with their processed state and, for digest look-ups, a fingerprint.

#include <cstdint>
#include <ctime>
#include <memory>
#include <vector>

#include "services/virtual_data.h"

namespace Tonvale {
class Engine;
class Song;
} // namespace Tonvale

enum LookupKind { NameLookup = 1, FingerprintLookup = 2, DigestLookup = 3, SubmitLookup = 4 };

// Batch sizes, 10 each; a song reply's batch hint above 0 replaces its kind's.
extern int nameLookupBatchSize;
extern int fingerprintLookupBatchSize;

// One exchange for one song; its request follows what the song has.
void talkToServer(Tonvale::Engine& engine, Tonvale::Song& song);
// One exchange for songs of one kind (name, fingerprint or digest). True when
// a song reply was read to its end.
bool doMultipleLookups(Tonvale::Engine& engine, const std::vector<Tonvale::Song*>& songs, int kind);
// One entry per reply record: an item with the record's values, or null.
bool doOrbinLookups(const std::vector<const uint8_t*>& orbins,
                    std::vector<std::unique_ptr<Tonvale::VirtualData>>& items);

// The jobs' result line in the log; a negative time means now.
void logJobResult(time_t time, int elapsedSeconds, const wchar_t* message,
                  const Tonvale::Song& song);

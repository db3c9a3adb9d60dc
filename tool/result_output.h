#pragma once
// What the identifier tool prints for the songs of its library: the count,
// the songs already identified, and after processing the others with their
// identifier or a word for why they have none. Text or one XML document.

#include <cstdio>
#include <string>
#include <vector>

namespace Tonvale {
class Engine;
class Song;
} // namespace Tonvale

// The file name with "-nopath", else the full path.
std::string getDisplayName(const Tonvale::Song& song);
std::string getXMLDisplayName(const Tonvale::Song& song);

// "Songs to be scanned: 1,234" or the document's opening element.
void printSongCount(FILE* out, int count);
// Prints every identified song of the library in its order and appends the
// others to pending.
void printKnownSongs(FILE* out, const Tonvale::Engine& engine,
                     std::vector<Tonvale::Song*>& pending);
// After processing. analysisOn tells "unknown" from "unavailable".
void printPendingSongs(FILE* out, const std::vector<Tonvale::Song*>& pending, bool analysisOn);
// The document's closing element.
void printDocumentEnd(FILE* out);

// A line on messages for each pending song that could not be decoded or
// analysed, saying why in words.
void reportFailedSongs(FILE* messages, const std::vector<Tonvale::Song*>& pending);

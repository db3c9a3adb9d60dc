#pragma once
// The catalog import: a text file of catalog data (a header row naming the
// columns, then one row per artist, album or track) into the catalog fields of
// the library's existing items and, for tracks, into their title, artist,
// album and genre. Offered to a host; the tool itself does not call it.

#include <map>
#include <string>
#include <vector>

namespace Tonvale {
class Engine;
class Song;
} // namespace Tonvale

// Import kinds.
constexpr int importArtists = 0;
constexpr int importAlbums = 1;
constexpr int importTracks = 2;

// Imports path into engine. message receives "Imported N of M rows." or why
// nothing was imported; errorFilePath the file listing the refused rows (empty
// when no row failed). True when the header was accepted, at least one row
// followed and nothing unexpected ended the import.
bool importData(Tonvale::Engine& engine, int kind, const std::wstring& path, std::wstring& message,
                std::wstring& errorFilePath);

// The state of one import.
class QKImporter {
public:
    explicit QKImporter(int kind) : kind(kind) {}

    // Reads the header row; false with error set when it is refused.
    bool loadTitles(Tonvale::Engine& engine, const std::string& header);
    // The field id of a header word; -1 unrecognised, -2 refused for the kind
    // (error set).
    int lookupTitle(const std::string& word);
    // One row of cells, one per column; false when its item is not found or
    // a cell cannot be taken, and then nothing was changed.
    bool setArtist(Tonvale::Engine& engine, const std::vector<std::string>& cells);
    bool setAlbum(Tonvale::Engine& engine, const std::vector<std::string>& cells);
    bool setTrack(Tonvale::Engine& engine, const std::vector<std::string>& cells);

    std::wstring error;
    std::vector<int> columns; // field ids in column order
    int kind;
    char separator = '\t';
    bool foundByLocation = false;
    std::map<std::wstring, std::vector<Tonvale::Song*>> titleIndex;
    std::map<std::wstring, std::vector<Tonvale::Song*>> fileIndex;

private:
    int columnOf(int id) const;
};

// Splits a row at every separator (n separators give n + 1 cells).
std::vector<std::string> splitCells(const std::string& row, char separator);

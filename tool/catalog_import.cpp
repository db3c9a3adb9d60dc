/*
 * Reads a delimited text file whose header row names the columns, and stores the cells of each
 * later row into the artist, album or song that the row identifies. importData drives one
 * QKImporter for one kind of item: loadTitles has to succeed first, since it sets the separator,
 * the columns and, for tracks, the lookup indexes that the rows rely on. Cells and columns run in
 * parallel, so cell i belongs to columns[i]. Rows that find no item, or cannot settle on one, go
 * to an error file made at the first failure, and the import goes on.
 */
#include "tool/catalog_import.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <memory>

#include "foundation/log_file.h"
#include "foundation/platform_layer.h"
#include "foundation/text_utilities.h"
#include "library/model/album.h"
#include "library/model/artist.h"
#include "library/model/engine.h"
#include "library/model/song.h"
#include "library/records/engine_listener.h"
#include "library/records/genre.h"

using Tonvale::Album;
using Tonvale::Artist;
using Tonvale::Engine;
using Tonvale::Genre;
using Tonvale::Song;

namespace {

// The ids stay at zero or above, because lookupTitle returns its failures as negative numbers.
enum Field {
    FieldName = 0,
    FieldPopularity = 1,
    FieldType = 2,
    FieldInternalId = 3,
    FieldUpc = 4,
    FieldBrowseUrl = 5,
    FieldImageUrl = 6,
    FieldSampleUrl = 7,
    FieldDownloadUrl = 8,
    FieldArtist = 9,
    FieldAlbum = 10,
    FieldGenre = 11,
    FieldPath = 12,
    FieldComments = 13,
    FieldPrice = 14,
    FieldLicense = 15,
    FieldSkip = 16,
    FieldTrack = 17,
    FieldFile = 18,
};

// Which kinds take a word: any, only one, or all but one.
enum class Takes { Any, Only, Not };

// kind is read only for Only and Not. refusal is the message when the kind does not fit, so it may
// be null only for Any, which is never refused.
struct Word {
    const char* word;
    int id;
    Takes takes;
    int kind;
    const char* refusal;
};

// The first entry that matches decides, so a second entry for the same word would not be reached.
// The words are compared without regard to ASCII case.
const Word kWords[] = {
    {"name", FieldName, Takes::Any, 0, nullptr},
    {"popularity", FieldPopularity, Takes::Any, 0, nullptr},
    {"type", FieldType, Takes::Only, importArtists, "Type field only applies to artists."},
    {"internalid", FieldInternalId, Takes::Any, 0, nullptr},
    {"upc", FieldUpc, Takes::Only, importAlbums, "UPC field only applies to albums."},
    {"browseurl", FieldBrowseUrl, Takes::Any, 0, nullptr},
    {"imageurl", FieldImageUrl, Takes::Any, 0, nullptr},
    {"sampleurl", FieldSampleUrl, Takes::Only, importTracks,
     "SampleURL field only applies to tracks."},
    {"downloadurl", FieldDownloadUrl, Takes::Only, importTracks,
     "DownloadURL field only applies to tracks."},
    {"artist", FieldArtist, Takes::Only, importTracks, "Artist field only applies to tracks."},
    {"album", FieldAlbum, Takes::Only, importTracks, "Album field only applies to tracks."},
    {"genre", FieldGenre, Takes::Only, importTracks, "Genre field only applies to tracks."},
    {"path", FieldPath, Takes::Not, importArtists, "Path field does not apply to artists."},
    {"file", FieldFile, Takes::Only, importTracks, "File field only applies to tracks."},
    {"comments", FieldComments, Takes::Any, 0, nullptr},
    {"price", FieldPrice, Takes::Not, importArtists, "Price field does not apply to artists."},
    {"license", FieldLicense, Takes::Not, importArtists,
     "License field does not apply to artists."},
    {"skip", FieldSkip, Takes::Any, 0, nullptr},
    {"track", FieldTrack, Takes::Not, importTracks, "Key track field does not apply to tracks."},
};

// The catalog key a column stores into; null for the columns that store
// nothing there.
const wchar_t* catalogKey(int id) {
    // Each id that a set method passes to storeCatalogFields needs a case here; otherwise
    // setUserField would be handed a null key.
    switch (id) {
    case FieldPopularity:
        return L"QK::Popularity";
    case FieldType:
        return L"QK::Type";
    case FieldInternalId:
        return L"QK::InternalID";
    case FieldUpc:
        return L"QK::UPC";
    case FieldBrowseUrl:
        return L"QK::BrowseURL";
    case FieldImageUrl:
        return L"QK::ImageURL";
    case FieldSampleUrl:
        return L"QK::SampleURL";
    case FieldDownloadUrl:
        return L"QK::DownloadURL";
    case FieldComments:
        return L"QK::Comments";
    case FieldPrice:
        return L"QK::Price";
    case FieldLicense:
        return L"QK::License";
    default:
        return nullptr;
    }
}

// Bytes are classified as ASCII, whatever the locale: a byte of a UTF-8
// sequence is never a letter here.
bool isAsciiAlnum(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

template <typename Char> Char asciiLower(Char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<Char>(c - 'A' + 'a') : c;
}

std::string lowerAscii(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        c = asciiLower(c);
    return out;
}

std::wstring lowerAscii(const std::wstring& text) {
    std::wstring out = text;
    for (wchar_t& c : out)
        c = asciiLower(c);
    return out;
}

// Lowering keeps the length, so texts of different size are told apart without building copies.
// Letters outside ASCII must match exactly: "É" and "é" differ.
bool sameIgnoringAsciiCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && lowerAscii(a) == lowerAscii(b);
}

bool isSpaceByte(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// With TAB between cells a TAB at either end is an empty cell, not white
// space: only blanks and line ends are trimmed then.
std::string trimRow(const std::string& row, char separator) {
    // For TAB, "\tx\t" stays as it is and splits into three cells, the outer two empty; trimmed as
    // white space it would lose two columns and fail the cell count.
    auto trimmable = [separator](unsigned char c) {
        return separator == '\t' ? (c == ' ' || c == '\n' || c == '\r') : isSpaceByte(c);
    };
    size_t start = 0;
    size_t end = row.size();
    while (start < end && trimmable(static_cast<unsigned char>(row[start])))
        ++start;
    while (end > start && trimmable(static_cast<unsigned char>(row[end - 1])))
        --end;
    return row.substr(start, end - start);
}

// The longest line taken, as the fixed line buffer of the format allowed.
constexpr size_t kLongestLine = 40959;

// When tooLong is set, text holds only the first kLongestLine bytes. NUL bytes are kept in text
// and only flagged.
struct Line {
    std::string text;
    bool tooLong = false;
    bool hasNul = false;
};

// One line ended by LF, CR, CRLF or LFCR; false at the end of the file. A
// longer line is read to its end and marked, never split into rows.
bool readRow(FILE* file, Line& line) {
    line = Line();
    int c = std::getc(file);
    // Only an end of file before any byte means no line. A last line without a line end is still
    // returned, and a line end at the very end of the file adds no empty row.
    if (c == EOF) return false;
    while (c != EOF && c != '\n' && c != '\r') {
        if (c == '\0') line.hasNul = true;
        if (line.text.size() < kLongestLine)
            line.text += static_cast<char>(c);
        else
            line.tooLong = true;
        c = std::getc(file);
    }
    if (c != EOF) {
        // CRLF and LFCR end one line; any other byte starts the next.
        int next = std::getc(file);
        // The two bytes must differ: "\n\n" is two line ends with an empty row between them, while
        // "\r\n" is one.
        bool pair = (c == '\r' && next == '\n') || (c == '\n' && next == '\r');
        if (!pair && next != EOF) std::ungetc(next, file);
    }
    return true;
}

// A new error file in the private temporary folder; null when none can be made.
FILE* makeErrorFile(std::wstring& path) {
    const wchar_t* folder = getTempDirectory();
    if (folder == nullptr) folder = initTempDirectory();
    if (folder == nullptr) return nullptr;
    std::string name = toNarrowString(folder) + "/import-errors-XXXXXX";
    // mkstemp creates the file and writes the real name over the X's, so it needs the string's own
    // buffer, and name is right for path only after the call.
    int fd = ::mkstemp(&name[0]);
    if (fd < 0) return nullptr;
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    path = toWideString(name);
    FILE* file = ::fdopen(fd, "w");
    // A failed fdopen leaves the descriptor open, so it is closed here.
    if (file == nullptr) ::close(fd);
    return file;
}

std::wstring importedMessage(int imported, int rows) {
    wchar_t done[formatThousandsCapacity];
    wchar_t all[formatThousandsCapacity];
    formatThousands(done, imported);
    formatThousands(all, rows);
    return L"Imported " + std::wstring(done) + L" of " + std::wstring(all) + L" rows.";
}

// Stores the cells whose column is in taken and passes over the others. The caller must have
// checked that there are as many cells as columns. Empty cells are passed on too, unlike the name,
// artist, album and genre cells in setTrack.
void storeCatalogFields(Tonvale::CustomFieldContainer& item, int map,
                        const std::vector<int>& columns, const std::vector<std::string>& cells,
                        std::initializer_list<int> taken) {
    for (size_t i = 0; i < columns.size(); ++i) {
        for (int id : taken) {
            if (columns[i] == id) item.setUserField(map, catalogKey(id), toWideString(cells[i]));
        }
    }
}

// The cell title-cased into name; false when that is the current name but
// for letter case.
bool isNewName(const std::wstring& cell, const wchar_t* current, std::wstring& name) {
    // name is filled in either way. With the current name "Rock" the cell "ROCK" gives false; a
    // null current name counts as empty, so any other name is new.
    name = titleCase(cell, true);
    return wcsCaseCompare(name.c_str(), current ? current : L"") != 0;
}

} // namespace

// Always gives at least one cell: an empty row gives one empty cell, and "a,,b" gives "a", "" and
// "b". Quotes have no meaning, so a separator inside them splits as well.
std::vector<std::string> splitCells(const std::string& row, char separator) {
    std::vector<std::string> cells;
    size_t start = 0;
    for (;;) {
        size_t end = row.find(separator, start);
        if (end == std::string::npos) {
            cells.push_back(row.substr(start));
            return cells;
        }
        cells.push_back(row.substr(start, end - start));
        start = end + 1;
    }
}

// Only the skip column can occur more than once, so for any other id the first match is the only
// one.
int QKImporter::columnOf(int id) const {
    for (size_t i = 0; i < columns.size(); ++i)
        if (columns[i] == id) return static_cast<int>(i);
    return -1;
}

// Returns the column id, -1 for an unknown word, or -2 for a known word that this kind of import
// does not take. Both failures leave their message in error.
int QKImporter::lookupTitle(const std::string& word) {
    for (const Word& entry : kWords) {
        if (!sameIgnoringAsciiCase(word, entry.word)) continue;
        bool taken = entry.takes == Takes::Any ||
                     (entry.takes == Takes::Only && kind == entry.kind) ||
                     (entry.takes == Takes::Not && kind != entry.kind);
        if (taken) return entry.id;
        error = toWideString(entry.refusal);
        return -2;
    }
    error = L"Unrecognized field: " + toWideString(word);
    return -1;
}

bool QKImporter::loadTitles(Engine& engine, const std::string& header) {
    // The first byte of the header that is neither an ASCII letter, a digit nor a space becomes
    // the separator: "name;artist" gives ";". A header of one plain word has none and keeps TAB.
    separator = '\t';
    for (unsigned char c : header) {
        if (!isAsciiAlnum(c) && c != ' ') {
            separator = static_cast<char>(c);
            break;
        }
    }
    columns.clear();
    for (const std::string& word : splitCells(header, separator)) {
        int id = lookupTitle(word);
        if (id < 0) return false;
        // Any number of columns may be skipped, but a repeated column of another sort would leave
        // two cells competing for one field.
        if (id != FieldSkip && columnOf(id) >= 0) {
            error = L"Each field can only appear at most once: " + toWideString(word);
            return false;
        }
        columns.push_back(id);
    }
    auto has = [this](int id) { return columnOf(id) >= 0; };
    if (kind == importArtists && !has(FieldName) && !has(FieldTrack)) {
        error = L"Artist import requires Name field.";
        return false;
    }
    if (kind == importAlbums && !has(FieldName) && !has(FieldUpc) && !has(FieldPath) &&
        !has(FieldTrack)) {
        error = L"Album import requires Name, UPC, or Path field.";
        return false;
    }
    if (kind == importTracks && !has(FieldName) && !has(FieldPath) && !has(FieldFile)) {
        error = L"Track import requires Name or Path field.";
        return false;
    }
    // Built once, so that each row needs a lookup and not a walk through the songs. The title
    // index does not go stale: it is searched only when there is no path or file column, and in
    // that case setTrack changes no titles.
    if (kind == importTracks) {
        for (const auto& song : engine.songs) {
            // Songs sharing a title are all kept under it, which lets setTrack see that the title
            // is ambiguous.
            if (has(FieldName))
                titleIndex[lowerAscii(std::wstring(song->getTitle()))].push_back(song.get());
            if (has(FieldFile) && song->fileName != nullptr)
                fileIndex[lowerAscii(std::wstring(song->fileName))].push_back(song.get());
        }
    }
    return true;
}

bool QKImporter::setArtist(Engine& engine, const std::vector<std::string>& cells) {
    Artist* artist = nullptr;
    int track = columnOf(FieldTrack);
    if (track >= 0) {
        // The key track comes first. A path that finds no song, or a song without an artist,
        // leaves the name to decide.
        if (Song* song = engine.findSongByPath(toWideString(cells[track]).c_str()))
            artist = song->artist;
    }
    int name = columnOf(FieldName);
    if (artist == nullptr && name >= 0 && !cells[name].empty()) {
        for (const auto& candidate : engine.artists) {
            if (!sameIgnoringAsciiCase(toNarrowString(candidate->getName()), cells[name])) continue;
            // A second artist of that name makes the row ambiguous, so it fails before anything is
            // stored.
            if (artist != nullptr) return false;
            artist = candidate.get();
        }
    }
    if (artist == nullptr) return false;
    storeCatalogFields(*artist, Artist::FieldUserFields, columns, cells,
                       {FieldPopularity, FieldInternalId, FieldBrowseUrl, FieldImageUrl,
                        FieldComments, FieldType});
    return true;
}

// Tries the key track, the path, the UPC and then the name, each only while no album has been
// found. A key without a match passes on to the next one, but a UPC or name that fits two albums
// fails the row.
bool QKImporter::setAlbum(Engine& engine, const std::vector<std::string>& cells) {
    Album* album = nullptr;
    for (int key : {FieldTrack, FieldPath}) {
        int column = columnOf(key);
        if (album == nullptr && column >= 0 && !cells[column].empty()) {
            if (Song* song = engine.findSongByPath(toWideString(cells[column]).c_str()))
                album = song->album;
        }
    }
    // False only at a second match; no match at all is true and leaves album null. It relies on
    // album being null when called, since any earlier find would count as the first match.
    auto unique = [&engine, &album](auto matches) {
        for (const auto& candidate : engine.albums) {
            if (!matches(*candidate)) continue;
            if (album != nullptr) return false;
            album = candidate.get();
        }
        return true;
    };
    int upc = columnOf(FieldUpc);
    if (album == nullptr && upc >= 0 && !cells[upc].empty()) {
        const std::wstring code = toWideString(cells[upc]);
        if (!unique([&code](Album& item) {
                // Compared as text, so "0123" and "123" are different codes.
                return item.findUserField(Album::FieldUserFields, L"QK::UPC") == code;
            }))
            return false;
    }
    int name = columnOf(FieldName);
    if (album == nullptr && name >= 0 && !cells[name].empty()) {
        const std::string& wanted = cells[name];
        if (!unique([&wanted](Album& item) {
                return sameIgnoringAsciiCase(toNarrowString(item.getName()), wanted);
            }))
            return false;
    }
    if (album == nullptr) return false;
    // The UPC is among the stored fields, so an album found by its name takes over the code in its
    // row.
    storeCatalogFields(*album, Album::FieldUserFields, columns, cells,
                       {FieldPopularity, FieldInternalId, FieldUpc, FieldBrowseUrl, FieldImageUrl,
                        FieldComments, FieldPrice, FieldLicense});
    return true;
}

bool QKImporter::setTrack(Engine& engine, const std::vector<std::string>& cells) {
    Song* song = nullptr;
    bool byLocation = false;
    auto fromIndex = [&song](const std::map<std::wstring, std::vector<Song*>>& index,
                             const std::string& cell) {
        auto found = index.find(lowerAscii(toWideString(cell)));
        // Only a single song under the key counts; two songs with one title leave song null and
        // the row fails.
        if (found == index.end() || found->second.size() != 1) return;
        song = found->second[0];
    };
    // The columns present choose the key, not what the cells hold: with a path column, a path that
    // finds nothing fails the row even if a file or name cell would have matched.
    if (int path = columnOf(FieldPath); path >= 0) {
        song = engine.findSongByPath(toWideString(cells[path]).c_str());
        byLocation = true;
    } else if (int file = columnOf(FieldFile); file >= 0) {
        fromIndex(fileIndex, cells[file]);
        byLocation = true;
    } else if (int name = columnOf(FieldName); name >= 0) {
        fromIndex(titleIndex, cells[name]);
    }
    if (song == nullptr) return false;
    foundByLocation = foundByLocation || byLocation;

    storeCatalogFields(*song, Song::FieldUserFields, columns, cells,
                       {FieldPopularity, FieldInternalId, FieldBrowseUrl, FieldImageUrl,
                        FieldSampleUrl, FieldDownloadUrl, FieldComments, FieldPrice, FieldLicense});
    // The cells are applied in column order, and artist and album may come either way round. Each
    // case reads the song's current links, so the new artist ends up with the new album in both
    // orders.
    for (size_t i = 0; i < columns.size(); ++i) {
        // An empty cell keeps the field: no item gets an empty name.
        if (cells[i].empty()) continue;
        const std::wstring text = toWideString(cells[i]);
        switch (columns[i]) {
        case FieldName:
            // For a song found by its title the cell is the key itself and differs at most in
            // letter case, so the title is left alone.
            if (byLocation) song->setTitle(text.c_str());
            break;
        case FieldArtist: {
            std::wstring name;
            if (!isNewName(text, song->artist ? song->artist->getName() : nullptr, name)) break;
            Artist* artist = engine.getArtist(name.c_str(), nullptr);
            if (artist == nullptr || artist == song->artist) break;
            // Kept before the link changes, because the old artist's albums and genres are brought
            // up to date only after the song has moved.
            Artist* previous = song->artist;
            song->artist = artist;
            if (song->album) artist->addAlbum(song->album);
            artist->addGenreOf(song);
            if (previous) {
                previous->pruneAlbums();
                previous->rebuildGenres();
            }
            break;
        }
        case FieldAlbum: {
            std::wstring name;
            if (!isNewName(text, song->album ? song->album->getName() : nullptr, name)) break;
            Album* album = engine.getAlbum(name.c_str(), song, nullptr);
            if (album == nullptr || album == song->album) break;
            Artist* artist = song->artist;
            song->setAlbum(album, &engine);
            if (artist) {
                // The new album is added before the prune, which runs once the song has left its
                // old album.
                artist->addAlbum(album);
                artist->pruneAlbums();
            }
            break;
        }
        case FieldGenre: {
            std::wstring name;
            if (!isNewName(text, song->genre ? song->genre->getName() : nullptr, name)) break;
            Genre* genre = engine.getGenre(name.c_str(), nullptr);
            if (genre == nullptr || genre == song->genre) break;
            // The link has to change first, so that the rebuild sees the new genre.
            song->genre = genre;
            if (song->artist) song->artist->rebuildGenres();
            break;
        }
        default:
            break;
        }
    }
    return true;
}

// True when the header was accepted and at least one row followed, even if some or all of those
// rows failed; message and errorFilePath tell how it went. Rows stored before a cancel or an
// exception stay in the library.
bool importData(Engine& engine, int kind, const std::wstring& path, std::wstring& message,
                std::wstring& errorFilePath) {
    errorFilePath.clear();
    std::unique_ptr<FILE, int (*)(FILE*)> file(wfopen(path.c_str(), L"rt"), &std::fclose);
    if (!file) {
        message = L"Unable to open file: " + path;
        return false;
    }
    QKImporter importer(kind);
    std::unique_ptr<FILE, int (*)(FILE*)> errors(nullptr, &std::fclose);
    bool errorFileTried = false;
    int rows = 0;
    int imported = 0;
    bool headerRead = false;
    bool accepted = false;
    auto listFailure = [&](const std::string& row) {
        if (!errorFileTried) {
            // Set before the attempt, so that a file that cannot be made is not tried again for
            // each bad row. An import without failures makes no file.
            errorFileTried = true;
            errors.reset(makeErrorFile(errorFilePath));
        }
        if (errors) std::fprintf(errors.get(), "** Error importing: %s\n", row.c_str());
    };
    try {
        Line line;
        while (readRow(file.get(), line)) {
            if (engine.listener != nullptr && engine.listener->isCancelled(nullptr)) {
                importer.error = L"Import cancelled.";
                break;
            }
            if (!headerRead) {
                headerRead = true;
                std::string header = line.text;
                // A UTF-8 byte order mark would otherwise be taken for the separator, being the
                // first byte that is no letter or digit.
                if (header.compare(0, 3, "\xEF\xBB\xBF") == 0) header.erase(0, 3);
                // The separator is not known yet; passing a blank makes TABs at the ends count as
                // white space.
                header = trimRow(header, ' ');
                if (line.tooLong || line.hasNul) {
                    importer.error = L"The header row is too long or holds a NUL byte.";
                    break;
                }
                if (!importer.loadTitles(engine, header)) break;
                accepted = true;
                continue;
            }
            ++rows;
            const std::string row = trimRow(line.text, importer.separator);
            // A blank row counts as read and as imported: three good rows and one blank give 4 of
            // 4. An overlong line is kept out, since its stored part may be blank while the rest
            // was not.
            if (row.empty() && !line.tooLong) {
                ++imported;
                continue;
            }
            bool ok = false;
            if (!line.tooLong && !line.hasNul) {
                std::vector<std::string> cells = splitCells(row, importer.separator);
                // The set methods index cells by column position without a check, so a row with
                // too few cells must not reach them.
                if (cells.size() == importer.columns.size()) {
                    if (kind == importArtists)
                        ok = importer.setArtist(engine, cells);
                    else if (kind == importAlbums)
                        ok = importer.setAlbum(engine, cells);
                    else if (kind == importTracks)
                        ok = importer.setTrack(engine, cells);
                }
            }
            // A row with a NUL byte is listed only up to that byte.
            if (ok)
                ++imported;
            else
                listFailure(line.hasNul ? std::string(row.c_str()) : row);
        }
    } catch (...) {
        logTrappedException(L"importData");
        file.reset();
        message = L"Error importing data.";
        // Earlier rows have already changed the library, so it is marked here as on the normal way
        // out.
        if (imported > 0) engine.markDirty(false);
        return false;
    }
    file.reset();
    // Only rows after the header are counted, so a refused header leaves 0 and its own message is
    // shown.
    if (rows > 0)
        message = importedMessage(imported, rows);
    else
        message = importer.error.empty() ? L"Error importing data." : importer.error;
    if (imported > 0) engine.markDirty(false);
    // Flushed here because the closing deleter would drop a write error. The failure is only
    // logged and does not change the result.
    if (errors && (std::fflush(errors.get()) != 0 || std::ferror(errors.get())))
        logMessage(-1,
                   (L"importData: the error file could not be written: " + errorFilePath).c_str());
    return accepted && rows > 0;
}

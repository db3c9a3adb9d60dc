/*
 * Moves songs between M3U files, playlists and the library, and writes song lists as M3U, ASX or
 * property list. Reading goes through readPlaylistEntries, which hands over absolute paths:
 * loadM3U turns them into songs or kept paths, while readM3UPaths only lists them for
 * findPlaylistSongs. Each writer builds the whole text in memory, leaves out entries whose
 * location holds a line break, and calls replaceFile last, so the old file is not touched before
 * the new text is complete. Titles in the extended M3U files made from songs depend on the shared
 * playlistTitlePattern.
 */
#include "library/playlists/playlist_files.h"

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "foundation/file_replacement.h"
#include "foundation/log_file.h"
#include "foundation/markup_escaping.h"
#include "foundation/path_utilities.h"
#include "foundation/platform_layer.h"
#include "library/model/album.h"
#include "library/model/artist.h"
#include "library/model/engine.h"
#include "library/model/naming_pattern.h"
#include "library/model/song.h"
#include "library/model/user_playlist.h"
#include "library/playlists/m3u_reader.h"
#include "library/records/engine_host_interfaces.h"
#include "library/records/genre.h"

namespace Tonvale {

// Looked up again for each song, so a change during a write would mix two kinds of title in one
// file. writeSongs also takes a set pattern as the sign to write extended M3U.
std::string playlistTitlePattern;

namespace {

// A path that cannot be looked up counts as not regular, so callers need no separate test for a
// missing file.
bool isRegularFile(const std::wstring& path) {
    struct stat record;
    return wstat(path.c_str(), &record) == 0 && S_ISREG(record.st_mode);
}

// 0 stands for "not known"; callers then keep the fileTime they have instead of storing 0.
int32_t fileModificationTime(const wchar_t* path) {
    struct stat record;
    if (!path || wstat(path, &record) != 0) return 0;
    return int32_t(record.st_mtime);
}

// CR counts as well as LF: the M3U reader strips trailing blanks, so a path ending in CR would
// come back as another name.
bool holdsLineBreak(const std::wstring& text) {
    return text.find_first_of(L"\r\n") != std::wstring::npos;
}

// A title on an "#EXTINF" line: blanked, as UTF-8. Paths are written as they
// are (one holding a line break is left out): any other character is part
// of the file's name.
std::string lineText(const std::wstring& text) {
    return toNarrowString(blankControls(text, false));
}

std::string xmlText(const std::wstring& text) {
    // Blanking works on the wide text, before the conversion to bytes, because there a forbidden
    // code point can still be tested as one character. Escaping comes last.
    return xmlEscape(toNarrowString(blankControls(text, true)));
}

std::string xmlText(const wchar_t* text) {
    // Null counts as empty text; building a std::wstring straight from a null pointer would be
    // undefined.
    return xmlText(std::wstring(text ? text : L""));
}

// Without an artist the result is empty text, never null, so the ASX and property-list writers
// still write the element, with nothing in it. albumName and genreName treat a missing album or
// genre the same way.
const wchar_t* artistName(const Song& song) {
    return song.artist ? song.artist->getName() : L"";
}
const wchar_t* albumName(const Song& song) {
    return song.album ? song.album->getName() : L"";
}
const wchar_t* genreName(const Song& song) {
    return song.genre ? song.genre->getName() : L"";
}

// Both tests matter. The flag alone does not prove the type, which getStreamLocation needs for its
// static_cast; the type without the flag is written by its file path like any other song.
bool isMusicSourceItem(const Song& song) {
    return (song.flags & Song::Remote) && dynamic_cast<const RecommendableSong*>(&song);
}

// The title the extended writers give a song: the title pattern expanded,
// or the song's title when no pattern is set or a part has no value.
std::wstring entryTitle(const Song& song, Engine* engine) {
    if (playlistTitlePattern.empty()) return song.getTitle();
    bool ok = true;
    const std::string title =
        formatPattern(playlistTitlePattern, engine, const_cast<Song*>(&song), ok, false);
    if (!ok) return song.getTitle();
    return toWideString(title);
}

// 215 seconds and the title "A", line feed, "B" give "#EXTINF:215,A B" and one line end. The line
// describes the path that follows it, so callers must add that path directly afterwards.
void appendExtInf(std::string& out, int seconds, const std::wstring& title) {
    out += "#EXTINF:" + std::to_string(seconds) + "," + lineText(title) + "\n";
}

// The whole file in place of the old one; false (and a log line saying why)
// when any step fails, the old file then untouched.
bool replaceFile(const std::wstring& path, const std::string& bytes) {
    FileReplacement replacement(toNarrowString(path));
    // The chain stops at the first step that fails, so a file whose write failed is never
    // committed.
    if (replacement.open() && replacement.write(bytes) && replacement.commit()) return true;
    std::string line =
        "Cannot write playlist file " + toNarrowString(path) + ": " + replacement.error();
    logMessageNarrow(0, line.c_str());
    return false;
}

// Appends the songs of the M3U file at path; the number appended.
int appendFileSongs(Engine& engine, const std::wstring& path, std::vector<Song*>& out) {
    std::vector<std::wstring> paths;
    // An unreadable file gives 0, the same answer as a file with no known songs.
    if (!readM3UPaths(path, paths)) return 0;
    int count = 0;
    // Entries the library does not know are passed over and not counted: a file of 5 entries with
    // 3 known ones appends 3 songs. Order and repeats stay as in the file.
    for (const std::wstring& entry : paths)
        if (Song* song = engine.findSongByPath(entry.c_str())) {
            out.push_back(song);
            ++count;
        }
    return count;
}

} // namespace

// Characters are replaced one for one, so the length stays the same: CR LF becomes two spaces. The
// space itself (0x20) is the first value left alone.
std::wstring blankControls(const std::wstring& text, bool forXML) {
    std::wstring out = text;
    for (wchar_t& c : out) {
        const unsigned long u = static_cast<unsigned long>(c);
        bool blank = u < 0x20 || u == 0x7F;
        // Where wchar_t holds a whole code point, a value in the surrogate range can only be a
        // lone surrogate, so the full range is blanked without looking for pairs.
        if (forXML) blank = blank || (u >= 0xD800 && u <= 0xDFFF) || u == 0xFFFE || u == 0xFFFF;
        if (blank) c = L' ';
    }
    return out;
}

std::wstring getStreamLocation(const Song* song) {
    if (!song || !isMusicSourceItem(*song)) return std::wstring();
    // The static_cast relies on isMusicSourceItem having just confirmed the type; keep that test
    // in front of it.
    const wchar_t* location = static_cast<const RecommendableSong*>(song)->remoteLocation;
    return location ? std::wstring(location) : std::wstring();
}

std::wstring resolvePath(const UserPlaylist& playlist, const std::wstring& entry,
                         bool& wasRelative) {
    // A playlist without a path gives an empty base. Base and entry are both copied, so neither
    // the playlist's path nor the caller's text is changed.
    std::wstring base = playlist.path ? std::wstring(playlist.path.get()) : std::wstring();
    std::wstring relative = entry;
    return resolveRelativePath(base, relative, wasRelative);
}

bool loadM3U(UserPlaylist& playlist, Engine* engine) {
    // Regular files only: opening a FIFO would block for ever.
    if (!playlist.path || !isRegularFile(playlist.path.get())) return false;
    FILE* file = wfopen(playlist.path.get(), L"rt");
    if (!file) return false;
    // Cleared only once the file is open, so a failed open does not cost the playlist its entries.
    playlist.clearSongs();
    int relativeCount = 0;
    int absoluteCount = 0;
    readPlaylistEntries(
        file, playlist.path.get(), [&] { playlist.setExtended(true, true); },
        [&](std::wstring& resolved, bool wasRelative) {
            if (wasRelative)
                ++relativeCount;
            else
                ++absoluteCount;
            // A song not (yet) in the library, or on a disk that is not
            // mounted, keeps its path, so writing the playlist keeps it too.
            Song* song = engine ? engine->findSongByPath(resolved.c_str()) : nullptr;
            if (song)
                playlist.addSong(song);
            else
                playlist.addPath(resolved.c_str());
        });
    std::fclose(file);
    // Only a file of one kind decides the flag: 4 relative entries set it and 4 absolute ones
    // clear it, while 3 of one and 1 of the other, or no entries, leave it as it was.
    if (absoluteCount > 0 && relativeCount == 0) playlist.setRelativePaths(false, false);
    if (relativeCount > 0 && absoluteCount == 0) playlist.setRelativePaths(true, false);
    if (int32_t time = fileModificationTime(playlist.path.get())) playlist.fileTime = time;
    if (engine) engine->markDirty(false);
    playlist.loaded = true;
    return true;
}

bool readM3UPaths(const std::wstring& path, std::vector<std::wstring>& out) {
    if (!isRegularFile(path)) return false;
    FILE* file = wfopen(path.c_str(), L"rt");
    if (!file) return false;
    // Emptied only after the open has succeeded; on false the caller's list is still what it was.
    out.clear();
    // The path may be moved out because the reader makes a new string for every entry and does not
    // use it after the call.
    readPlaylistEntries(
        file, path, [] {},
        [&](std::wstring& resolved, bool) { out.push_back(std::move(resolved)); });
    std::fclose(file);
    return true;
}

// The first playlist that matches settles the search: even when it yields no songs the result is 0
// and no file is tried. A name must match exactly, a path in any case. Songs are added behind
// those already in out.
int findPlaylistSongs(Engine& engine, const std::wstring& nameOrPath, std::vector<Song*>& out) {
    for (auto& held : engine.userPlaylists) {
        UserPlaylist& playlist = *held;
        const bool named = nameOrPath == playlist.getName();
        const bool atPath =
            playlist.path && wcsCaseCompare(playlist.path.get(), nameOrPath.c_str()) == 0;
        if (!named && !atPath) continue;
        // The result is not needed: when the file cannot be opened, loadM3U leaves the entries
        // alone and the songs come from those.
        if (!playlist.isLoaded(false)) loadM3U(playlist, &engine);
        // Gathered in a list of their own, so the count covers this playlist and not what out held
        // before.
        std::vector<Song*> songs;
        playlist.getSongs(songs, &engine);
        out.insert(out.end(), songs.begin(), songs.end());
        return int(songs.size());
    }
    if (isRegularFile(nameOrPath)) return appendFileSongs(engine, nameOrPath, out);
    HostContext* host = engine.getHostContext();
    if (!host) return 0;
    // The host is asked only when the text is not itself a regular file, and its answer has to
    // name one.
    std::wstring mapped = host->mapPath(nameOrPath);
    if (mapped.empty() || !isRegularFile(mapped)) return 0;
    return appendFileSongs(engine, mapped, out);
}

bool writePlaylistFile(UserPlaylist& playlist, Engine* engine) {
    if (!playlist.path) return false;
    std::string bytes;
    if (playlist.extended) bytes += "#EXTM3U\n";
    for (SongReference& reference : playlist.references) {
        // A line break would end the entry early and make a second one.
        if (holdsLineBreak(reference.path)) continue;
        Song* song = UserPlaylist::getSong(reference, engine);
        // An entry whose song is not found gets no title line but still gets its path below, so
        // saving does not lose it.
        if (playlist.extended && song)
            appendExtInf(bytes, song->duration, entryTitle(*song, engine));
        // The path is made relative only in the text written; the reference keeps its own. The
        // base is the playlist's file, the same one loadM3U resolves against when reading back.
        if (playlist.relative)
            bytes +=
                toNarrowString(relativePath(playlist.path.get(), reference.path.c_str(), false));
        else
            bytes += toNarrowString(reference.path);
        bytes += '\n';
    }
    if (!replaceFile(playlist.path.get(), bytes)) return false;
    // Taken after the replacement, since the new file has a modification time of its own.
    if (int32_t time = fileModificationTime(playlist.path.get())) playlist.fileTime = time;
    if (engine) engine->markDirty(false);
    return true;
}

bool writeEntriesM3U(const std::wstring& path, const std::vector<PlaylistEntry>& entries) {
    std::string bytes = "#EXTM3U\n";
    for (const PlaylistEntry& entry : entries) {
        // Tested before the title is added; otherwise an "#EXTINF" line would stay behind without
        // its path and seem to describe the next entry.
        if (holdsLineBreak(entry.location)) continue;
        appendExtInf(bytes, entry.seconds, entry.title);
        bytes += toNarrowString(entry.location) + "\n";
    }
    return replaceFile(path, bytes);
}

bool writeSongsM3U(const std::wstring& path, Engine* engine, const std::vector<Song*>& songs,
                   bool extended) {
    std::string bytes;
    if (extended) bytes += "#EXTM3U\n";
    for (const Song* song : songs) {
        if (!song) continue;
        const bool source = isMusicSourceItem(*song);
        const std::wstring location = source ? getStreamLocation(song) : song->getFullPath();
        // A source item without a location has nothing to put on the path line, so it is left out,
        // title included.
        if (source && location.empty()) continue;
        if (holdsLineBreak(location)) continue;
        if (extended) appendExtInf(bytes, song->duration, entryTitle(*song, engine));
        bytes += toNarrowString(location) + "\n";
    }
    return replaceFile(path, bytes);
}

bool writeSongs(const std::wstring& path, Engine* engine, const std::vector<Song*>& songs) {
    // One source item makes the whole file extended: without a pattern, three ordinary songs give
    // a plain list, and adding one source item gives all four a title line.
    bool extended = !playlistTitlePattern.empty();
    for (const Song* song : songs)
        if (song && isMusicSourceItem(*song)) extended = true;
    return writeSongsM3U(path, engine, songs, extended);
}

bool writeASX(const std::wstring& path, const std::vector<Song*>& songs) {
    std::string bytes = "<ASX VERSION=\"3.0\">\n"
                        "<Param Name=\"Name\" Value=\"Tonvale Mixer\"/>\n"
                        "<Param Name=\"AllowShuffle\" Value=\"Yes\"/>\n";
    for (const Song* song : songs) {
        if (!song) continue;
        const bool source = isMusicSourceItem(*song);
        const std::wstring location = source ? getStreamLocation(song) : song->getFullPath();
        // xmlText would turn the line break into a space and the entry would then name a different
        // file, so the song is left out.
        if (holdsLineBreak(location)) continue;
        const std::string title = xmlText(song->getTitle());
        const std::string artist = xmlText(artistName(*song));
        bytes += "<Entry>";
        bytes += "<Title>" + title + "</Title>\n";
        bytes += "<Param Name=\"Name\" Value=\"" + title + "\" />\n";
        bytes += "<Param Name=\"Genre\" Value=\"" + xmlText(genreName(*song)) + "\" />\n";
        bytes += "<Param Name=\"Artist\" Value=\"" + artist + "\" />\n";
        bytes += "<Author>" + artist + "</Author>\n";
        bytes += "<Param Name=\"Album\" Value=\"" + xmlText(albumName(*song)) + "\" />\n";
        bytes += "<Param Name=\"MediaType\" Value=\"audio\" />\n";
        // A source item without a location keeps its entry here and only lacks the REF, whereas
        // writeSongsM3U drops it.
        if (!location.empty()) bytes += "<REF HREF=\"" + xmlText(location) + "\" />\n";
        bytes += "</Entry>";
    }
    bytes += "</ASX>";
    return replaceFile(path, bytes);
}

bool writePlist(const std::wstring& path, const std::vector<Song*>& songs) {
    // Filtered once, up front: both passes below number this same list, and a test made in only
    // one of them would shift the ids.
    std::vector<const Song*> written;
    for (const Song* song : songs)
        if (song && !holdsLineBreak(song->getFullPath())) written.push_back(song);

    std::string bytes = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                        "<!DOCTYPE plist PUBLIC \"-//Apple Computer//DTD PLIST 1.0//EN\" "
                        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                        "<plist version=\"1.0\">\n"
                        "<dict>\n"
                        "  <key>Major Version</key><integer>1</integer>\n"
                        "  <key>Minor Version</key><integer>1</integer>\n"
                        "  <key>Application Version</key><integer>4.0</integer>\n"
                        "  <key>Tracks</key>\n"
                        "  <dict>\n";
    int id = 50000;
    for (const Song* song : written) {
        const std::string number = std::to_string(id++);
        bytes += "    <key>" + number + "</key>\n";
        bytes += "    <dict>\n";
        bytes += "      <key>Track ID</key><integer>" + number + "</integer>\n";
        bytes += "      <key>Name</key><string>" + xmlText(song->getTitle()) + "</string>\n";
        bytes += "      <key>Artist</key><string>" + xmlText(artistName(*song)) + "</string>\n";
        bytes += "      <key>Kind</key><string>MPEG audio strean</string>\n";
        bytes += "      <key>Genre</key><string>" + xmlText(genreName(*song)) + "</string>\n";
        bytes += "      <key>Album</key><string>" + xmlText(albumName(*song)) + "</string>\n";
        bytes += "      <key>Location</key><string>file://localhost/" +
                 xmlText(song->getFullPath()) + "</string>\n";
        bytes += "    </dict>\n";
    }
    bytes += "  </dict>\n"
             "  <key>Playlists</key>\n"
             "  <array>\n"
             "    <dict>\n"
             "      <key>Name</key><string>Test Playlist</string>\n"
             "      <key>All Items</key><true/>\n"
             "      <key>Playlist Items</key>\n"
             "      <array>\n";
    // Starts again from the first id, so the third song is 50002 both as a track and as a playlist
    // item. A song listed twice gets two ids.
    id = 50000;
    for (size_t i = 0; i < written.size(); ++i) {
        bytes += "        <dict>\n";
        bytes += "          <key>TrackID</key><integer>" + std::to_string(id++) + "</integer>\n";
        bytes += "        </dict>\n";
    }
    bytes += "      </array>\n"
             "    </dict>\n"
             "  </array>\n"
             "</dict>\n"
             "</plist>\n";
    return replaceFile(path, bytes);
}

} // namespace Tonvale

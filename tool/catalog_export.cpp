/*
 * Writes the library as one XML document and, through exportCatalogFile, puts it at a path.
 * writeCatalogXML goes through genres, artists, albums and then songs; the first three passes each
 * fill a map from item to id that later passes use for their references, so this order has to
 * stay. Ids come from makeCatalogId, with one prefix worked out before the first of them is made.
 * exportCatalogFile passes no flags, so its documents give songs as files and make no pictures,
 * and it commits a replacement only after the document is whole and its stream has closed without
 * error.
 */
#include "tool/catalog_export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "foundation/encodings.h"
#include "foundation/file_placement.h"
#include "foundation/file_replacement.h"
#include "foundation/platform_layer.h"
#include "foundation/sha1.h"
#include "library/files/songs_from_tags.h"
#include "library/files/tag_payloads.h"
#include "library/model/album.h"
#include "library/model/artist.h"
#include "library/model/engine.h"
#include "library/model/song.h"
#include "library/records/engine_listener.h"
#include "library/records/genre.h"
#include "library/tags/tag_decoder.h"
#include "tool/xml_text.h"

using Tonvale::Album;
using Tonvale::Artist;
using Tonvale::Engine;
using Tonvale::Genre;
using Tonvale::Song;

namespace {

const std::wstring kId = L"QK::ID";
// Only read here. An item's value is used as its id in the document, and a single such value
// anywhere in the library changes the prefix of the numbered ids.
const std::wstring kInternalId = L"QK::InternalID";

bool cancelled(Engine& engine) {
    return engine.listener != nullptr && engine.listener->isCancelled(nullptr);
}

// The item's catalog field, read without adding an empty entry.
template <typename Item> std::wstring field(const Item& item, int map, const wchar_t* key) {
    return item.findUserField(map, key);
}

void writeLink(FILE* out, const char* type, const std::wstring& url) {
    // No url, no element. The type goes out unescaped, so callers must pass a plain word.
    if (!url.empty())
        std::fprintf(out, "    <link type=\"%s\" url=\"%s\" />\n", type,
                     xmlDocumentText(url).c_str());
}

// A catalog field read as a leading decimal number (0 when there is none),
// held within the range of an int.
void writeNumber(FILE* out, const char* element, const std::wstring& value) {
    if (value.empty()) return;
    // Text after the digits is ignored: "12abc" gives 12, and "abc" still writes the element, with
    // 0.
    long number = std::wcstol(value.c_str(), nullptr, 10);
    // Where long is wider than int, the cast below would change a large value: "3000000000" is
    // written as 2147483647.
    number = std::min<long>(std::max<long>(number, INT_MIN), INT_MAX);
    std::fprintf(out, "    <%s>%d</%s>\n", element, static_cast<int>(number), element);
}

// The base64 text of the song's analysis or fingerprint payload, after its
// description; empty when the song has none.
std::string payloadText(const Song& song, bool fingerprint) {
    int length = 0;
    std::unique_ptr<unsigned char[]> payload(fingerprint
                                                 ? Tonvale::makeFingerprintTag(song, length, false)
                                                 : Tonvale::makeAnalysisTag(song, length, false));
    // The payload starts with its name, without a terminating NUL, and length counts that name
    // too. A payload no longer than the name therefore has no text, and the check keeps the
    // subtraction below from wrapping.
    size_t prefix = std::strlen(fingerprint ? tonvaleFingerprintName : tonvaleDataName);
    if (!payload || length < 0 || static_cast<size_t>(length) <= prefix) return std::string();
    return std::string(reinterpret_cast<const char*>(payload.get()) + prefix,
                       static_cast<size_t>(length) - prefix);
}

// Genres are numbered from 1, so 0 is free to mean a null genre or one outside the engine's list.
int genreNumber(const std::unordered_map<const Genre*, int>& genres, const Genre* genre) {
    auto found = genres.find(genre);
    return found == genres.end() ? 0 : found->second;
}

// A null item, or one that was not written, gives an empty id; the song's reference element is
// still written around it.
template <typename Item>
std::string idOf(const std::unordered_map<const Item*, std::string>& ids, const Item* item) {
    auto found = ids.find(item);
    return found == ids.end() ? std::string() : found->second;
}

// The folder "images" beside the export file, made when it is missing: "/a/cat.xml" gives
// "/a/images/". A path without a separator, or something other than a folder under that name,
// gives an empty text, which exportAlbumArt takes as no pictures.
std::wstring imagesFolderFor(const std::wstring& exportPath) {
    size_t cut = exportPath.find_last_of(L"/\\");
    if (cut == std::wstring::npos) return std::wstring();
    std::wstring folder = exportPath.substr(0, cut + 1) + L"images";
    std::string narrow = toNarrowString(folder);
    struct stat record;
    if (::stat(narrow.c_str(), &record) != 0) {
        // The folder may have been made by another process since the stat, so EEXIST is no
        // failure.
        if (::mkdir(narrow.c_str(), 0777) != 0 && errno != EEXIST) return std::wstring();
    } else if (!S_ISDIR(record.st_mode)) {
        return std::wstring();
    }
    return folder + L"/";
}

std::string hexDigest(const unsigned char* bytes, size_t count) {
    Sha1Context context;
    unsigned char digest[sha1DigestSize];
    sha1Init(context);
    sha1Update(context, bytes, count);
    sha1Final(digest, context);
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : digest) {
        text += digits[byte >> 4];
        text += digits[byte & 0xF];
    }
    return text;
}

// Writes the bytes to a new file in target's folder and links it in under
// the target's name, which must not exist yet: a picture file is complete or
// absent. False when it cannot be written; true when the name exists.
bool writeNewFile(const std::string& target, const unsigned char* bytes, size_t count) {
    FilePlacement picture(target);
    if (!picture.create(0644) || !picture.write(bytes, count)) return false;
    // The name is the digest of the bytes, so a file already there is taken to hold this same
    // picture.
    return picture.placeNew() || picture.error() == EEXIST;
}

void writeArtist(FILE* out, Artist& artist, const std::string& id,
                 const std::unordered_map<const Genre*, int>& genres) {
    const int map = Artist::FieldUserFields;
    std::fputs("  <artist>\n", out);
    std::fprintf(out, "    <id>%s</id>\n", xmlDocumentText(id).c_str());
    std::fprintf(out, "    <name>%s</name>\n",
                 xmlDocumentText(std::wstring(artist.getName())).c_str());
    writeLink(out, "browse", field(artist, map, L"QK::BrowseURL"));
    writeLink(out, "image", field(artist, map, L"QK::ImageURL"));
    writeNumber(out, "popularity", field(artist, map, L"QK::Popularity"));
    // Only a single genre is written; an artist with several, or with none, gets no genre element.
    if (artist.genres.size() == 1)
        std::fprintf(out, "    <genre>%d</genre>\n", genreNumber(genres, artist.genres[0]));
    writeNumber(out, "type", field(artist, map, L"QK::Type"));
    std::fputs("  </artist>\n", out);
}

void writeAlbum(FILE* out, Album& album, const std::string& id, int flags,
                const std::wstring& imagesFolder) {
    const int map = Album::FieldUserFields;
    std::fputs("  <album>\n", out);
    std::fprintf(out, "    <id>%s</id>\n", xmlDocumentText(id).c_str());
    std::fprintf(out, "    <name>%s</name>\n",
                 xmlDocumentText(std::wstring(album.getName())).c_str());
    writeNumber(out, "popularity", field(album, map, L"QK::Popularity"));
    // The album keeps no year of its own: its first song's.
    std::fprintf(out, "    <year>%d</year>\n", album.songs.empty() ? 0 : album.songs[0]->year);
    writeLink(out, "browse", field(album, map, L"QK::BrowseURL"));
    std::wstring image = field(album, map, L"QK::ImageURL");
    // A stored image link wins over the picture in the song file. The tags are opened only when
    // there is no link and the caller asked for pictures.
    if (image.empty() && (flags & catalogAlbumPictures))
        image = exportAlbumArt(&album, imagesFolder);
    writeLink(out, "image", image);
    std::fputs("  </album>\n", out);
}

void writeSong(FILE* out, Song& song, const std::string& id, int flags,
               const std::unordered_map<const Genre*, int>& genres,
               const std::unordered_map<const Artist*, std::string>& artists,
               const std::unordered_map<const Album*, std::string>& albums) {
    const int map = Song::FieldUserFields;
    const std::string path = xmlDocumentText(song.getPath());
    // These three are kept as locals because the loop near the end holds pointers to them.
    const std::wstring sample = field(song, map, L"QK::SampleURL");
    const std::wstring download = field(song, map, L"QK::DownloadURL");
    const std::wstring stream = field(song, map, L"QK::StreamURL");
    std::fputs("  <song>\n", out);
    std::fprintf(out, "    <id>%s</id>\n", xmlDocumentText(id).c_str());
    // These are the song's own flags, not the export flags passed in as flags.
    if (song.flags & Song::HasOrbin)
        std::fprintf(out, "    <orbin>%s</orbin>\n", song.getOrbinText().c_str());
    std::fprintf(out, "    <name>%s</name>\n",
                 xmlDocumentText(std::wstring(song.getTitle())).c_str());
    if (flags & catalogStreamLinks)
        std::fprintf(out, "    <link type=\"stream\" url=\"%s\" />\n", path.c_str());
    else
        std::fprintf(out, "    <file>%s</file>\n", path.c_str());
    writeLink(out, "sample", sample);
    writeLink(out, "download", download);
    // Base64 has no character that XML reserves, so both payloads go out unescaped.
    std::string data = payloadText(song, false);
    if (!data.empty()) std::fprintf(out, "    <data>%s</data>\n", data.c_str());
    std::string print = payloadText(song, true);
    if (!print.empty()) std::fprintf(out, "    <print>%s</print>\n", print.c_str());
    std::fprintf(out, "    <seconds>%d</seconds>\n", song.duration);
    std::fprintf(out, "    <genre>%d</genre>\n", genreNumber(genres, song.genre));
    std::fprintf(out, "    <artist>%s</artist>\n",
                 xmlDocumentText(idOf(artists, song.artist)).c_str());
    std::fprintf(out, "    <album id=\"%s\" track=\"%d\"/>\n",
                 xmlDocumentText(idOf(albums, song.album)).c_str(), song.track);
    for (const auto& link :
         {std::make_pair("download", &download), std::make_pair("sample", &sample),
          std::make_pair("stream", &stream)}) {
        if (link.second->empty()) continue;
        std::fprintf(out, "    <link type=\"%s\"", link.first);
        std::fprintf(out, " url=\"%s\"", xmlDocumentText(*link.second).c_str());
        std::fputs("/>\n", out);
    }
    std::fputs("  </song>\n", out);
}

} // namespace

// The scan takes in songs that are not analysed, though the export leaves them out. With the
// prefix a numbered id such as "arv7" stays apart from an item whose internal id is plain "7".
std::string getCatalogIdPrefix(Engine& engine) {
    for (const auto& artist : engine.artists)
        if (!artist->findUserField(Artist::FieldUserFields, kInternalId).empty()) return "arv";
    for (const auto& album : engine.albums)
        if (!album->findUserField(Album::FieldUserFields, kInternalId).empty()) return "arv";
    for (const auto& song : engine.songs)
        if (!song->findUserField(Song::FieldUserFields, kInternalId).empty()) return "arv";
    return std::string();
}

// For number 3, the internal id "A17" gives "A17"; without one, the prefix "arv" gives "arv3" and
// an empty prefix gives "3". Each kind is numbered on its own, so an artist and an album can have
// the same id.
std::string makeCatalogId(const std::wstring& internalId, int number, const std::string& prefix) {
    if (!internalId.empty()) return toNarrowString(internalId);
    return prefix + std::to_string(number);
}

std::wstring exportAlbumArt(const Album* album, const std::wstring& imagesFolder) {
    if (album == nullptr || album->songs.empty() || imagesFolder.empty()) return std::wstring();
    // The first song stands for the whole album: when its tags hold no usable picture, the others
    // are not tried.
    std::unique_ptr<Tonvale::TagDecoder> reader(
        Tonvale::openTagDecoder(album->songs[0]->getPath().c_str(), true));
    if (!reader) return std::wstring();
    int length = 0;
    std::string mime;
    std::unique_ptr<unsigned char[]> picture(reader->getCoverArt(length, mime));
    // The file is named ".jpg", so a picture of another type is passed over.
    if (!picture || length <= 0 || (mime != "image/jpeg" && mime != "image/jpg"))
        return std::wstring();
    // Albums with the same picture bytes share one file, since the name depends on nothing else.
    std::wstring name = imagesFolder +
                        toWideString(hexDigest(picture.get(), static_cast<size_t>(length))) +
                        L".jpg";
    if (!writeNewFile(toNarrowString(name), picture.get(), static_cast<size_t>(length)))
        return std::wstring();
    return name;
}

bool writeCatalogXML(FILE* out, Engine& engine, int flags, const std::wstring& exportPath) {
    std::wstring imagesFolder;
    // Without the flag the folder text stays empty and no folder is made.
    if (flags & catalogAlbumPictures) imagesFolder = imagesFolderFor(exportPath);
    std::fputs("<cache>\n", out);

    std::unordered_map<const Genre*, int> genres;
    int number = 0;
    for (const auto& genre : engine.genres) {
        genres.emplace(genre.get(), ++number);
        std::fputs("  <genre>\n", out);
        std::fprintf(out, "    <id>%d</id>\n", number);
        std::fprintf(out, "    <name>%s</name>\n",
                     xmlDocumentText(std::wstring(genre->getName())).c_str());
        std::fputs("  </genre>\n", out);
        // A cancel is noticed only between items, and the root element is then left open, so the
        // caller must not use what was written.
        if (cancelled(engine)) return false;
    }

    const std::string prefix = getCatalogIdPrefix(engine);
    std::unordered_map<const Artist*, std::string> artists;
    number = 0;
    for (const auto& artist : engine.artists) {
        ++number;
        std::string id = makeCatalogId(artist->findUserField(Artist::FieldUserFields, kInternalId),
                                       number, prefix);
        artists.emplace(artist.get(), id);
        writeArtist(out, *artist, id, genres);
        // The field gets the running number even when the document carries the internal id.
        artist->setUserField(Artist::FieldUserFields, kId, std::to_wstring(number));
        if (cancelled(engine)) return false;
    }

    std::unordered_map<const Album*, std::string> albums;
    number = 0;
    for (const auto& album : engine.albums) {
        ++number;
        std::string id = makeCatalogId(album->findUserField(Album::FieldUserFields, kInternalId),
                                       number, prefix);
        albums.emplace(album.get(), id);
        writeAlbum(out, *album, id, flags, imagesFolder);
        album->setUserField(Album::FieldUserFields, kId, std::to_wstring(number));
        if (cancelled(engine)) return false;
    }

    number = 0;
    for (const auto& song : engine.songs) {
        // Skipped before the count, so the numbers have no gaps: if only the first and third songs
        // are analysed, they get 1 and 2.
        if (!song->isAnalyzed()) continue;
        ++number;
        std::string id =
            makeCatalogId(song->findUserField(Song::FieldUserFields, kInternalId), number, prefix);
        writeSong(out, *song, id, flags, genres, artists, albums);
        song->setUserField(Song::FieldUserFields, kId, std::to_wstring(number));
        if (cancelled(engine)) return false;
    }

    std::fputs("</cache>\n", out);
    engine.markDirty(false);
    return true;
}

int exportCatalogFile(const std::string& path, Engine& engine, FILE* messages) {
    struct stat record;
    // A missing path fails the stat and so counts as replaceable. A device or pipe must be written
    // directly, since a rename would put a regular file in its place.
    const bool inPlace = ::stat(path.c_str(), &record) == 0 && !S_ISREG(record.st_mode);
    std::unique_ptr<FileReplacement> replacement;
    FILE* out = nullptr;
    if (inPlace) {
        out = std::fopen(path.c_str(), "w");
    } else {
        // The link is followed first, so that the rename replaces the file it points to and not
        // the link.
        replacement = std::make_unique<FileReplacement>(followLinks(path));
        // fclose closes the stream's descriptor, so the stream gets a duplicate and the
        // replacement keeps its own for the commit.
        int fd = replacement->open() ? ::dup(replacement->descriptor()) : -1;
        out = fd >= 0 ? ::fdopen(fd, "w") : nullptr;
        if (out == nullptr && fd >= 0) ::close(fd);
    }
    if (out == nullptr) {
        std::string why = replacement && !replacement->error().empty() ? replacement->error()
                                                                       : std::strerror(errno);
        std::fprintf(messages, "Error opening TQXML file: %s (%s)\n", path.c_str(), why.c_str());
        return 1;
    }
    bool complete = writeCatalogXML(out, engine, 0, std::wstring());
    int error = 0;
    if (std::fflush(out) != 0 || std::ferror(out)) error = errno;
    // The close can be the first to report a failed write. The earliest error is kept, and EIO
    // fills in when errno is not set, so a failed close cannot pass as success.
    if (std::fclose(out) != 0 && error == 0) error = errno ? errno : EIO;
    bool ok = complete && error == 0;
    // The stream has to be flushed and closed by now, or the renamed file could lack its end.
    // Output written in place has nothing to commit.
    if (ok && replacement && !replacement->commit()) {
        std::fprintf(messages, "Error creating TQXML file: %s (%s)\n", path.c_str(),
                     replacement->error().c_str());
        return 1;
    }
    // With error still 0 the only cause left is a cancel, which is how the message tells the two
    // apart.
    if (!ok) {
        // The temporary file goes with the replacement; an earlier catalog stays.
        std::fprintf(messages, "Error creating TQXML file: %s (%s)\n", path.c_str(),
                     error ? std::strerror(error) : "the export was cancelled");
        return 1;
    }
    return 0;
}

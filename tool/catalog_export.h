#pragma once
// The catalog export: the whole library as one XML document rooted at
// "cache", with every genre, artist, album and analysed song under a catalog
// id. Each written artist, album and song keeps its running number in its
// "QK::ID" catalog field.

#include <cstdio>
#include <string>

namespace Tonvale {
class Album;
class Engine;
} // namespace Tonvale

// Export flags.
constexpr int catalogAlbumPictures = 1; // album pictures into an "images" folder
constexpr int catalogStreamLinks = 2;   // song locations as stream links

// Writes the document to stream (opened and closed by the caller). True when
// it was written to its end; false when the host cancelled. Write errors are
// the caller's check on the stream.
bool writeCatalogXML(FILE* stream, Tonvale::Engine& engine, int flags,
                     const std::wstring& exportPath);

// "arv" when any artist, album or song has a "QK::InternalID", else "".
std::string getCatalogIdPrefix(Tonvale::Engine& engine);
// The internal id narrowed when there is one, else prefix + number.
std::string makeCatalogId(const std::wstring& internalId, int number, const std::string& prefix);
// The path of the album's JPEG picture in imagesFolder (ending in "/"),
// named by the SHA-1 of its bytes; empty when it has none or it cannot be
// written.
std::wstring exportAlbumArt(const Tonvale::Album* album, const std::wstring& imagesFolder);

// Opens the export file, writes the catalog and closes it. A regular file
// (or a missing one) is replaced through a temporary file beside it, so a
// failed export leaves any earlier catalog as it was; anything else (a
// device, a pipe) is written in place. Returns 0, else the exit status 1
// after the message on messages.
int exportCatalogFile(const std::string& path, Tonvale::Engine& engine, FILE* messages);

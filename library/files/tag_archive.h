#pragma once
// Archiving a song's analysis and fingerprint in its own audio file, as
// payloads in its tags, so that another library can take them back instead
// of computing them again. The engine's archiveSong and archiveSongs are
// defined with these.

#include <string>

namespace Tonvale {
class Engine;
class Song;
class TagWriter;
} // namespace Tonvale

namespace storeData {

// Hands the song's payloads to the writer and saves (target empty: in place,
// else into that path). True when the file already held both payloads or the
// save succeeded; false for a read-only song or a failed save. engine may be
// null.
bool savePendingChanges(Tonvale::Engine* engine, Tonvale::TagWriter& writer, Tonvale::Song& song,
                        const std::wstring& target);

} // namespace storeData

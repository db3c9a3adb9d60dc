/*
 * Prints the songs of a run as plain text or as one XML document, and explains failures on a
 * stream of the caller's choice. printSongCount opens the document, printKnownSongs prints the
 * identified songs and gathers the rest in pending, printPendingSongs goes over that list after
 * processing, and printDocumentEnd closes the root element. The XML is complete only when they are
 * called in that order. The song's flags choose between identifier and status word, and the tool's
 * settings choose the form.
 */
#include "tool/result_output.h"

#include <unistd.h>

#include <string>

#include "foundation/markup_escaping.h"
#include "foundation/platform_layer.h"
#include "foundation/regular_file.h"
#include "foundation/text_utilities.h"
#include "library/files/tag_payloads.h"
#include "library/model/engine.h"
#include "library/model/song.h"
#include "services/helper_failures.h"
#include "services/track_lookup.h"
#include "tool/tool_settings.h"
#include "tool/xml_text.h"

using Tonvale::Song;

namespace {

const char* const kClientVersion = "orbiscan-1.1";

bool hasOrbin(const Song& song) {
    return (song.flags & Song::HasOrbin) != 0;
}

// The service's text goes into the document unescaped, so it is taken only
// when it is a well-formed piece of element content; anything else is
// treated as no metadata.
std::string metadataText(const Song& song) {
    std::string text = extractTrackElement(
        lookupTrackMetadata(song, kClientVersion, serviceKey, trackServiceSecure, metadataLevel));
    return isWellFormedFragment(text) ? text : std::string();
}

// Without metadata or "-data" the element closes itself; otherwise the metadata and the payload
// become its content.
void printTrack(FILE* out, const Song& song, bool beforeProcessing) {
    std::string name = getXMLDisplayName(song);
    std::string orbin = song.getOrbinText();
    std::string metadata = metadataLookup ? metadataText(song) : std::string();
    if (metadata.empty() && !writeData) {
        std::fprintf(out, "  <track file=\"%s\" orbin=\"%s\" />\n", name.c_str(), orbin.c_str());
        return;
    }
    std::fprintf(out, "  <track file=\"%s\" orbin=\"%s\">\n", name.c_str(), orbin.c_str());
    // In the first pass the metadata line is written even when empty, which leaves a line of four
    // spaces under "-data"; after processing an empty one is left out.
    if (beforeProcessing || !metadata.empty()) std::fprintf(out, "    %s\n", metadata.c_str());
    if (writeData) {
        std::string payload = Tonvale::getAnalysisText(song);
        if (!payload.empty()) std::fprintf(out, "  <data>%s</data>\n", payload.c_str());
    }
    std::fputs("  </track>\n", out);
}

// The order of the tests counts: a song with both Analyzed and Failed is "pending",
// InsufficientResources matters only together with Failed, and analysisOn decides only when
// neither flag is set.
const char* statusWord(const Song& song, bool analysisOn) {
    if (song.flags & Song::Analyzed) return "pending";
    if (song.flags & Song::Failed)
        return (song.flags & Song::InsufficientResources) ? "unanalyzable (insufficient resources)"
                                                          : "unanalyzable";
    return analysisOn ? "unknown" : "unavailable";
}

} // namespace

std::string getDisplayName(const Song& song) {
    if (noPath) return toNarrowStringOrEmpty(song.fileName);
    return toNarrowString(song.getPath());
}

std::string getXMLDisplayName(const Song& song) {
    // A std::wstring must not be built from a null pointer, so a song without a file name gets an
    // empty one.
    return xmlDocumentText(noPath ? std::wstring(song.fileName ? song.fileName : L"")
                                  : song.getPath());
}

void printSongCount(FILE* out, int count) {
    if (xmlOutput) {
        std::fprintf(out, "<orbiscan songs=\"%d\">\n", count);
        return;
    }
    wchar_t digits[formatThousandsCapacity];
    formatThousands(digits, count);
    std::fprintf(out, "Songs to be scanned: %s\n", toNarrowString(digits).c_str());
}

void printKnownSongs(FILE* out, const Tonvale::Engine& engine, std::vector<Song*>& pending) {
    for (const std::unique_ptr<Song>& owned : engine.songs) {
        Song& song = *owned;
        if (!hasOrbin(song)) {
            // The engine keeps ownership; these plain pointers are good only while the song stays
            // in engine.songs. The list is appended to, never cleared here.
            pending.push_back(&song);
        } else if (xmlOutput) {
            printTrack(out, song, true);
        } else {
            std::fprintf(out, "%s\n orbin: %s\n", getDisplayName(song).c_str(),
                         song.getOrbinText().c_str());
        }
    }
}

void printPendingSongs(FILE* out, const std::vector<Song*>& pending, bool analysisOn) {
    for (const Song* song : pending) {
        if (xmlOutput) {
            // The flag is tested again because processing may have given the song an identifier
            // since it was put on the list.
            if (hasOrbin(*song))
                printTrack(out, *song, false);
            else
                std::fprintf(out, "  <track file=\"%s\">%s</track>\n",
                             getXMLDisplayName(*song).c_str(), statusWord(*song, analysisOn));
            continue;
        }
        std::fprintf(out, "%s\n", getDisplayName(*song).c_str());
        if (hasOrbin(*song)) std::fprintf(out, " orbin: %s\n", song->getOrbinText().c_str());
    }
}

void printDocumentEnd(FILE* out) {
    if (xmlOutput) std::fputs("</orbiscan>\n", out);
}

void reportFailedSongs(FILE* messages, const std::vector<Song*>& pending) {
    for (const Song* song : pending) {
        if (hasOrbin(*song) || !(song->flags & Song::Failed)) continue;
        const std::string path = toNarrowString(song->getPath());
        // Later reasons replace earlier ones: a lack of resources overrides the file's recorded
        // fault, the general wording fills in only when no fault was recorded, and a failure to
        // open overrides them all.
        std::string why = fileFaultReason(song->getPath());
        if (song->flags & Song::InsufficientResources)
            why = "its analysis was stopped for lack of memory or time";
        else if (why.empty())
            why = "its audio could not be decoded or analysed";
        // A file that cannot even be opened says so rather than blame its audio.
        const int fd = openRegularFile(path.c_str());
        // The file is opened only as a test, so the descriptor is closed at once and a long list
        // cannot use them up.
        if (fd < 0)
            why = regularFileFailure();
        else
            ::close(fd);
        std::fprintf(messages, "Unable to process %s: %s\n", path.c_str(), why.c_str());
    }
}

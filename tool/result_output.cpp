#include "tool/result_output.h"

#include "foundation/markup_escaping.h"
#include "foundation/platform_layer.h"
#include "foundation/text_utilities.h"
#include "library/engine.h"
#include "library/song.h"
#include "library/tag_payloads.h"
#include "tool/tool_settings.h"

using Tonvale::Song;

namespace {

bool hasOrbin(const Song& song) {
    return (song.flags & Song::HasOrbin) != 0;
}

// The metadata look-up is not part of this tool yet: its text stays empty.
std::string metadataText(const Song&) {
    return std::string();
}

void printTrack(FILE* out, const Song& song, bool beforeProcessing) {
    std::string name = getXMLDisplayName(song);
    std::string orbin = song.getOrbinText();
    std::string metadata = metadataLookup ? metadataText(song) : std::string();
    if (metadata.empty() && !writeData) {
        std::fprintf(out, "  <track file=\"%s\" orbin=\"%s\" />\n", name.c_str(), orbin.c_str());
        return;
    }
    std::fprintf(out, "  <track file=\"%s\" orbin=\"%s\">\n", name.c_str(), orbin.c_str());
    if (beforeProcessing || !metadata.empty()) std::fprintf(out, "    %s\n", metadata.c_str());
    if (writeData) {
        std::string payload = Tonvale::getAnalysisText(song);
        if (!payload.empty()) std::fprintf(out, "  <data>%s</data>\n", payload.c_str());
    }
    std::fputs("  </track>\n", out);
}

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
    // A file name may hold bytes that are no UTF-8 and control characters;
    // neither may stand in an XML document, even as a reference, so each
    // becomes U+FFFD and the document stays well-formed.
    std::wstring name = noPath ? std::wstring(song.fileName ? song.fileName : L"") : song.getPath();
    for (wchar_t& c : name) {
        bool undecodable = c >= 0xDC80 && c <= 0xDCFF;
        bool control = c < 0x20 && c != L'\t' && c != L'\n' && c != L'\r';
        if (undecodable || control || c == 0xFFFE || c == 0xFFFF) c = 0xFFFD;
    }
    return xmlEscape(toNarrowString(name));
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
        const char* why = (song->flags & Song::InsufficientResources)
                              ? "its analysis was stopped for lack of memory or time"
                              : "its audio could not be decoded or analysed";
        std::fprintf(messages, "Unable to process %s: %s\n",
                     toNarrowString(song->getPath()).c_str(), why);
    }
}

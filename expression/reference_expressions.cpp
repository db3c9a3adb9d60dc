/*
 * Evaluates expression nodes that read library and mix state through the ExpressionContext: its
 * engine, current item, parameters, seeds and collector. Filter and playlist nodes find their
 * target by name in the engine's lists and keep a raw pointer, which they compare with the lists
 * again before using it. An engine, name, parameter or song seed that cannot be found goes through
 * missing(), whereas nodes reading a field of an absent current song give 0 or empty text without
 * a flag. A per-thread list of running filters ends cycles.
 */
#include "expression/reference_expressions.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <vector>

#include "analysis/song/analysis_value_table.h"
#include "expression/expression_context.h"
#include "expression/name_cells.h"
#include "foundation/platform_layer.h"
#include "library/model/album.h"
#include "library/model/artist.h"
#include "library/model/engine.h"
#include "library/model/song.h"
#include "library/model/song_filter.h"
#include "library/model/song_table.h"
#include "library/model/user_playlist.h"
#include "library/playlists/playlist_files.h"
#include "library/records/genre.h"
#include "library/similarity/song_collector.h"

using Tonvale::Song;

namespace {

// The filters this thread is matching a song against, outermost first. A
// filter that reaches itself again is a cycle: with "filter F or filter F"
// even a depth limit alone would branch exponentially before it stopped.
thread_local std::vector<const Tonvale::SongFilter*> activeFilters;

bool isActive(const Tonvale::SongFilter* filter) {
    return std::find(activeFilters.begin(), activeFilters.end(), filter) != activeFilters.end();
}

// Keeps a filter on the list exactly as long as its match runs, also when the match throws. Guards
// end in reverse order of creation, so pop_back removes the guard's own entry.
class NestingGuard {
public:
    explicit NestingGuard(const Tonvale::SongFilter* filter) { activeFilters.push_back(filter); }
    ~NestingGuard() { activeFilters.pop_back(); }
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;
};

// Adds its bit to the flags already raised and returns 0, so a number node can return the call
// directly.
double missing(ExpressionContext& context) {
    context.errorFlags |= kMissingValueError;
    return 0.0;
}

std::string narrowText(const wchar_t* wide) {
    std::string out;
    narrowInto(out, wide);
    return out;
}

// The operand's text with the flags raised before it kept.
std::wstring operandKey(Expression* operand, ExpressionContext& context) {
    return operand ? toWideString(operand->evaluateString(context)) : std::wstring();
}

} // namespace

// --- Filter --------------------------------------------------------------------

double FilterExpression::evaluate(ExpressionContext& context) {
    Tonvale::Engine* engine = context.engine;
    if (!engine) return missing(context);
    // The cycle check below cannot stop a long chain of different filters; this does. With 32
    // already running, the next one is refused.
    if (activeFilters.size() >= static_cast<size_t>(kMaxFilterNesting)) return missing(context);
    bool listed = false;
    Tonvale::SongFilter* found = nullptr;
    for (const auto& candidate : engine->songFilters) {
        if (!candidate || candidate->name != name) continue;
        // Only addresses are compared here, since the cached filter may have been deleted; it is
        // dereferenced only once it is found in the list under this name.
        if (candidate.get() == filter) {
            listed = true;
            break;
        }
        if (!found) found = candidate.get();
    }
    if (!listed) {
        filter = found;
        if (!filter) return missing(context);
    }
    // Must come before the guard, which would put this filter on the list and make the test always
    // true.
    if (isActive(filter)) return missing(context);
    NestingGuard guard(filter);
    return filter->matchesChain(engine, currentItem(context)) ? 1.0 : 0.0;
}

std::string FilterExpression::toString() const {
    return "filter " + toNarrowString(name);
}

// --- Playlist ------------------------------------------------------------------

namespace {

bool namesPlaylist(const Tonvale::UserPlaylist& playlist, const std::wstring& name) {
    return name == playlist.getName() ||
           (playlist.path && wcsCaseCompare(playlist.path.get(), name.c_str()) == 0);
}

} // namespace

bool PlaylistExpression::stillListed(ExpressionContext& context) const {
    // The caller has checked that engine and playlist are set. The cached pointer is read only
    // after a listed playlist turns out to have the same address.
    for (const auto& candidate : context.engine->userPlaylists)
        if (candidate.get() == playlist) return namesPlaylist(*playlist, name);
    return false;
}

// Loads first, because the references come from the file, and notes the count last, so that
// evaluate compares against the loaded list.
void PlaylistExpression::resolve(Tonvale::Engine* engine) {
    if (!playlist->isLoaded(false)) Tonvale::loadM3U(*playlist, engine);
    for (Tonvale::SongReference& reference : playlist->references)
        Tonvale::UserPlaylist::getSong(reference, engine);
    referenceCount_ = playlist->references.size();
}

double PlaylistExpression::evaluate(ExpressionContext& context) {
    Tonvale::Engine* engine = context.engine;
    if (!engine) return missing(context);
    // A playlist removed or renamed since is looked up again.
    if (playlist && !stillListed(context)) playlist = nullptr;
    if (!playlist) {
        for (const auto& candidate : engine->userPlaylists) {
            if (candidate && namesPlaylist(*candidate, name)) {
                playlist = candidate.get();
                break;
            }
        }
        // The pointer stays null, so a later evaluation searches again and can find a playlist
        // added meanwhile.
        if (!playlist) return missing(context);
        resolve(engine);
    } else if (playlist->references.size() != referenceCount_) {
        // If the list had 12 references when resolved and has 13 now, they are looked up again; an
        // equal count skips this work.
        resolve(engine);
    }
    return playlist->containsSong(currentItem(context)) ? 1.0 : 0.0;
}

std::string PlaylistExpression::toString() const {
    return "playlist " + toNarrowString(name);
}

// --- Column look-up ------------------------------------------------------------

double LookupExpression::evaluate(ExpressionContext& context) {
    const std::string text = evaluateString(context);
    // atof reads a leading number, so "128 bpm" gives 128 and text without one gives 0.
    return text.empty() ? 0.0 : std::atof(text.c_str());
}

const wchar_t* LookupExpression::libraryText(ExpressionContext& context) {
    const Song* song = currentItem(context);
    return song ? songNameCell(*song, column) : nullptr;
}

std::string LookupExpression::evaluateString(ExpressionContext& context) {
    const Song* song = currentItem(context);
    if (!song) return std::string();
    if (const wchar_t* name = songNameCell(*song, column)) return narrowText(name);
    // Reused: a filter asks for a cell of every song.
    thread_local std::wstring cell;
    Tonvale::songFieldText(cell, song, column, false);
    return narrowText(cell.c_str());
}

std::string LookupExpression::toString() const {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "song[%d]", column);
    return buffer;
}

// --- User field ----------------------------------------------------------------

bool UserFieldExpression::value(ExpressionContext& context, std::wstring& out) {
    // The key is evaluated before the song is checked, so errors in the operand are flagged even
    // without a song.
    const std::wstring key = operandKey(operand, context);
    const Song* song = currentItem(context);
    if (!song) return false;
    out = song->findUserField(Song::FieldUserFields, key);
    return true;
}

double UserFieldExpression::evaluate(ExpressionContext& context) {
    std::wstring text;
    if (!value(context, text) || text.empty()) return 0.0;
    return std::atof(toNarrowString(text).c_str());
}

std::string UserFieldExpression::evaluateString(ExpressionContext& context) {
    std::wstring text;
    if (!value(context, text)) return std::string();
    return toNarrowString(text);
}

std::string UserFieldExpression::toString() const {
    return "field " + (operand ? operand->toString() : std::string());
}

// --- Parameter -----------------------------------------------------------------

Expression* ParamExpression::bound(ExpressionContext& context) {
    // Looked up without adding an entry: a name computed per song would
    // grow a mix's long-lived context by one entry per song.
    const std::wstring key = operandKey(operand, context);
    auto found = context.params.find(key);
    // Null stands for both an unknown name and an entry holding no expression; otherwise the
    // context keeps ownership.
    return found == context.params.end() ? nullptr : found->second.get();
}

double ParamExpression::evaluate(ExpressionContext& context) {
    Expression* value = bound(context);
    if (!value) return missing(context);
    return value->evaluate(context);
}

std::string ParamExpression::evaluateString(ExpressionContext& context) {
    Expression* value = bound(context);
    if (!value) {
        missing(context);
        return std::string();
    }
    return value->evaluateString(context);
}

std::string ParamExpression::toString() const {
    return "param " + (operand ? operand->toString() : std::string());
}

// --- Seed ----------------------------------------------------------------------

namespace {

bool seedIsSong(const ExpressionContext& context) {
    // The bounds test comes first, so an empty seed list or an index past the end never reaches
    // the element.
    return context.seedIndex < context.seeds.size() && context.seeds[context.seedIndex] &&
           context.seeds[context.seedIndex]->getDataKind() == 2;
}

// Counting lets seed nodes nest: leaving the inner one takes the depth from 2 back to 1, so the
// outer operand still counts as inside a seed. The destructor restores the depth on exceptions
// too.
class SeedDepth {
public:
    explicit SeedDepth(ExpressionContext& context) : context_(context) { ++context_.seedDepth; }
    ~SeedDepth() { --context_.seedDepth; }
    SeedDepth(const SeedDepth&) = delete;
    SeedDepth& operator=(const SeedDepth&) = delete;

private:
    ExpressionContext& context_;
};

} // namespace

double SeedExpression::evaluate(ExpressionContext& context) {
    if (!operand || !seedIsSong(context)) return missing(context);
    SeedDepth depth(context);
    return operand->evaluate(context);
}

std::string SeedExpression::evaluateString(ExpressionContext& context) {
    if (!operand || !seedIsSong(context)) {
        missing(context);
        return std::string();
    }
    SeedDepth depth(context);
    return operand->evaluateString(context);
}

std::string SeedExpression::toString() const {
    return "seed " + (operand ? operand->toString() : std::string());
}

// --- Mix state -----------------------------------------------------------------

double ListSizeExpression::evaluate(ExpressionContext& context) {
    if (!context.collector) return missing(context);
    // Four collected items give 5, and an empty collector gives 1.
    return static_cast<double>(context.collector->collected.size()) + 1.0;
}

double SeedCountExpression::evaluate(ExpressionContext& context) {
    return static_cast<double>(context.seeds.size());
}

double AcousticParamExpression::evaluate(ExpressionContext& context) {
    if (index < 0 || index >= kAnalysisValueCount) return missing(context);
    const Song* song = currentItem(context);
    if (!song) return 0.0;
    // Undoes a stored value of (feature + offset) * scale: with scale 2 and offset 3, a stored 16
    // gives 16 / 2 - 3 = 5.
    return song->analysis[index] / analysisScales[index] - analysisOffsets[index];
}

double NowExpression::evaluate(ExpressionContext& context) {
    // Zero means not yet taken. The time is kept in the context, so later nodes evaluated with it
    // see the same moment.
    if (context.now == 0) context.now = Tonvale::currentTime32();
    return context.now;
}

double HasSpotExpression::evaluate(ExpressionContext& context) {
    const Song* song = currentItem(context);
    if (!song) return 0.0;
    // With flags 3 the song is asked first, and the artist only when the song's field is empty.
    if ((flags & 1) && !song->findUserField(Song::FieldUserFields, L"spotdj").empty()) return 1.0;
    if ((flags & 2) && song->artist &&
        !song->artist->findUserField(Tonvale::Artist::FieldUserFields, L"spotdj").empty())
        return 1.0;
    return 0.0;
}

std::string HasSpotExpression::toString() const {
    if (flags == 1) return "hassongspot";
    if (flags == 2) return "hasartistspot";
    return "hasspot";
}

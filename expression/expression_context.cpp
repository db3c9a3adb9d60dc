/*
 * Runs expressions against a song, a genre or seeds, and builds song selection on top of that. The
 * evaluate calls clear errorFlags, run the tree or its compiled program, and turn an exception
 * into a flag, a log entry and a neutral result. Flags therefore describe the latest evaluation
 * alone and must be read before the next one. Selection and seed matching go by the value being
 * nonzero and don't look at the flags.
 */
#include "expression/expression_context.h"

#include <cmath>
#include <exception>

#include "expression/parse_expression.h"
#include "foundation/log_file.h"
#include "foundation/platform_layer.h"
#include "library/model/song.h"
#include "library/model/song_filter.h"
#include "library/records/music_data.h"

namespace {

void logEvaluationError(Expression* expression) {
    std::wstring operation = L"Expression evaluation error: ";
    // Printing the tree can throw as well, for instance when memory is short; the entry is then
    // logged with what text there is.
    try {
        operation += toWideString(expression->toString());
    } catch (...) {
    }
    logTrappedException(operation.c_str());
}

} // namespace

ExpressionContext::ExpressionContext(Tonvale::Engine* engine, Tonvale::Song* song)
    : engine(engine), currentSong(song) {}

ExpressionContext::ExpressionContext(Tonvale::Engine* engine, Tonvale::Song* song,
                                     const ExpressionControls* recipe)
    : engine(engine), currentSong(song) {
    if (!recipe) return;
    for (size_t i = 0; i < recipe->controlCount(); ++i) {
        const int kind = recipe->controlKind(i);
        if (kind != 1 && kind != 2) continue;
        double value = recipe->controlValue(i);
        // Controls of kind 1 are reduced to 0 or 1, so 5 becomes 1.0; kind 2 keeps its value.
        if (kind == 1) value = value != 0 ? 1.0 : 0.0;
        setParam(recipe->controlName(i), std::make_unique<NumberExpression>(value));
    }
}

ExpressionContext::ExpressionContext(Tonvale::Engine* engine, Tonvale::Genre* genre)
    : engine(engine), currentGenre(genre) {}

ExpressionContext::~ExpressionContext() = default;

void ExpressionContext::setParam(const std::wstring& name,
                                 std::unique_ptr<NumberExpression> value) {
    // A later value under the same name replaces and frees the earlier one.
    params[name] = std::move(value);
}

double ExpressionContext::evaluate(Expression* expression) {
    errorFlags = 0;
    if (!expression) return 0;
    try {
        return expression->evaluate(*this);
    } catch (...) {
        // Flagged, so a text form falls back to the text value.
        errorFlags |= kMissingValueError;
        logEvaluationError(expression);
        return 0;
    }
}

double ExpressionContext::evaluate(const CompiledExpression& compiled) {
    errorFlags = 0;
    try {
        return compiled.run(*this);
    } catch (...) {
        errorFlags |= kMissingValueError;
        if (compiled.tree()) logEvaluationError(compiled.tree());
        return 0;
    }
}

std::string ExpressionContext::evaluateString(Expression* expression) {
    errorFlags = 0;
    if (!expression) return std::string();
    try {
        return expression->evaluateString(*this);
    } catch (...) {
        errorFlags |= kMissingValueError;
        logEvaluationError(expression);
        return std::string();
    }
}

// Text comes first and the number is tried only when that raised a flag: a plain number 3 has no
// text of its own, so it ends up as "3". If both fail, the text of the first attempt is returned,
// and the flags are those of the number.
std::string ExpressionContext::evaluateToText(Expression* expression) {
    std::string text = evaluateString(expression);
    if (errorFlags == 0) return text;
    const double value = evaluate(expression);
    if (errorFlags == 0) return formatExpressionNumber(value);
    return text;
}

bool matchSeeds(ExpressionContext& context, Expression* condition,
                const std::vector<Tonvale::MusicData*>& seeds, bool matchAny) {
    // Without seed nodes the answer is the same for every seed, so one evaluation with no current
    // song settles it, even when seeds is empty.
    if (countSeedReferences(condition) == 0) {
        context.currentSong = nullptr;
        return context.evaluate(condition) != 0;
    }
    for (size_t i = 0; i < seeds.size(); ++i) {
        context.seedIndex = static_cast<uint32_t>(i);
        // The index counts over seeds, but the item comes from context.seeds, as in seedItem. An
        // entry that is no song counts as not matching: it ends an all-match and is passed over in
        // an any-match.
        const bool song =
            i < context.seeds.size() && context.seeds[i] && context.seeds[i]->getDataKind() == 2;
        // NaN counts as holding.
        if (song && context.evaluate(condition) != 0) {
            if (matchAny) return true;
        } else if (!matchAny) {
            return false;
        }
    }
    // With no seeds to go through, all-match gives true and any-match false.
    return !matchAny;
}

bool selectSongsByExpression(Expression* expression, Tonvale::Engine* engine,
                             const std::vector<Tonvale::Song*>& songs,
                             std::vector<Tonvale::Song*>& out, Tonvale::SongFilter* filter) {
    // Clearing comes first, so out must not be the same vector as songs.
    out.clear();
    ExpressionContext context(engine, static_cast<Tonvale::Song*>(nullptr));
    const CompiledExpression compiled(expression);
    const size_t count = songs.size();
    for (size_t i = 0; i < count; ++i) {
        Tonvale::prefetchSongsAhead(songs, i);
        Tonvale::Song* song = songs[i];
        // The filter runs before the expression, so rejected songs cost no evaluation.
        if (filter && !filter->matchesChain(engine, song)) continue;
        context.currentSong = song;
        if (context.evaluate(compiled) != 0) out.push_back(song);
    }
    return true;
}

bool selectSongsByText(const std::wstring& text, Tonvale::Engine* engine,
                       const std::vector<Tonvale::Song*>& songs, std::vector<Tonvale::Song*>& out,
                       Tonvale::SongFilter* filter) {
    out.clear();
    // The tree must live until the call below returns, since the program compiled there only
    // points to it. Text that doesn't parse leaves out empty.
    std::unique_ptr<Expression> expression(parseExpression(toNarrowString(text).c_str(), 0));
    if (!expression) return false;
    return selectSongsByExpression(expression.get(), engine, songs, out, filter);
}

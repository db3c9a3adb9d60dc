#pragma once
// What an expression is evaluated against: the library, the current song,
// the seeds and collector of a mix, named parameters, and the error flags in
// which nodes report missing values. One context is used by one thread.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "expression/compiled_expression.h"
#include "expression/expression.h"

namespace Tonvale {
class Engine;
class Genre;
class MusicData;
class Song;
class SongCollector;
class SongFilter;
} // namespace Tonvale

// The inputs a mix recipe offers; the context binds each as a parameter.
// The mixing code implements it, so expressions never link against mixing.
class ExpressionControls {
public:
    virtual ~ExpressionControls() = default;
    virtual size_t controlCount() const = 0;
    // 1 a checkbox, 2 a slider; any other kind binds nothing.
    virtual int controlKind(size_t index) const = 0;
    virtual std::wstring controlName(size_t index) const = 0;
    // A checkbox gives 1 when on and 0 when off, a slider its value.
    virtual double controlValue(size_t index) const = 0;
};

class ExpressionContext {
public:
    // engine and song may be null; neither is owned.
    ExpressionContext(Tonvale::Engine* engine, Tonvale::Song* song);
    // The same, with the recipe's controls bound in its order (not owned;
    // read only here).
    ExpressionContext(Tonvale::Engine* engine, Tonvale::Song* song,
                      const ExpressionControls* recipe);
    ExpressionContext(Tonvale::Engine* engine, Tonvale::Genre* genre);
    ExpressionContext(const ExpressionContext&) = delete;
    ExpressionContext& operator=(const ExpressionContext&) = delete;
    ~ExpressionContext();

    // Binds the name to the expression, which the context then owns; an
    // earlier binding is deleted.
    void setParam(const std::wstring& name, std::unique_ptr<NumberExpression> value);

    // Clears the flags and evaluates; an exception is logged with the
    // expression's text and gives 0 with error bit 0.
    double evaluate(Expression* expression);
    // The same through the tree's compiled program: the same value and flags.
    double evaluate(const CompiledExpression& compiled);
    // The text value when it raises no flag, else the number when that
    // raises none, else the text value after all.
    std::string evaluateToText(Expression* expression);
    // Clears the flags, then the expression's text value (exceptions give
    // "" and are logged as for evaluate).
    std::string evaluateString(Expression* expression);

    Tonvale::Engine* engine = nullptr;
    Tonvale::Song* currentSong = nullptr;
    std::vector<Tonvale::MusicData*> seeds; // items not owned
    Tonvale::SongCollector* collector = nullptr;
    Tonvale::Genre* currentGenre = nullptr;
    int32_t seedDepth = 0;
    uint32_t seedIndex = 0;
    int32_t now = 0;
    // An entry may bind nothing (a parameter that was asked for, unbound).
    std::map<std::wstring, std::unique_ptr<Expression>> params;
    int32_t errorFlags = 0;
};

// The item song-field nodes read: in seed mode the seed at the seed index
// when it is a song, else the current song. May be null.
inline Tonvale::Song* currentItem(ExpressionContext& context) {
    return context.seedDepth > 0 ? seedItem(context) : context.currentSong;
}

// Whether the condition holds for the seeds of a mix. Without seed nodes it
// is evaluated once with no current song; otherwise once per index of the
// list, the seed index set to it: any holding song answers in match-any
// mode, every index must hold a song for which it holds in match-all mode.
// The current song and seed index stay as the call leaves them.
bool matchSeeds(ExpressionContext& context, Expression* condition,
                const std::vector<Tonvale::MusicData*>& seeds, bool matchAny);

// Appends to out (emptied first), in list order, the songs the filter (when
// given) passes and for which the expression is non-zero or NaN. True.
bool selectSongsByExpression(Expression* expression, Tonvale::Engine* engine,
                             const std::vector<Tonvale::Song*>& songs,
                             std::vector<Tonvale::Song*>& out, Tonvale::SongFilter* filter);
// The same for an expression text; false (out empty) when it does not parse.
bool selectSongsByText(const std::wstring& text, Tonvale::Engine* engine,
                       const std::vector<Tonvale::Song*>& songs, std::vector<Tonvale::Song*>& out,
                       Tonvale::SongFilter* filter);

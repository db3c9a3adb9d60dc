#pragma once
// What an expression is evaluated against: the library, the current song,
// the seeds and collector of a mix, named parameters, and the error flags in
// which nodes report missing values. One context is used by one thread.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "expression/expression.h"

namespace Tonvale {
class Engine;
class Genre;
class MusicData;
class Song;
class SongCollector;
class SongFilter;
} // namespace Tonvale

class ExpressionContext {
public:
    // engine and song may be null; neither is owned.
    ExpressionContext(Tonvale::Engine* engine, Tonvale::Song* song);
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

// Appends to out (emptied first), in list order, the songs the filter (when
// given) passes and for which the expression is non-zero or NaN. True.
bool selectSongsByExpression(Expression* expression, Tonvale::Engine* engine,
                             const std::vector<Tonvale::Song*>& songs,
                             std::vector<Tonvale::Song*>& out, Tonvale::SongFilter* filter);
// The same for an expression text; false (out empty) when it does not parse.
bool selectSongsByText(const std::wstring& text, Tonvale::Engine* engine,
                       const std::vector<Tonvale::Song*>& songs, std::vector<Tonvale::Song*>& out,
                       Tonvale::SongFilter* filter);

#pragma once
// Collector rules that evaluate expressions: the constraint rejector of a
// recipe's constraint spice, and the bumper inserter.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "library/similarity/song_collector.h"

class ConstraintSpice;
class Expression;
class ExpressionContext;

namespace Tonvale {
class Engine;
class MixEngine;
} // namespace Tonvale

// Refuses songs that would break a constraint of its spice. Its counters
// belong to its own collector, so a spice serving several collectors of one
// mix keeps their shares apart; a song refused again (a held-back song
// offered once more) counts once towards the cutoff. It evaluates in the
// context the mix engine holds at each test: a later mix on the same engine
// replaces that context while this rejector may still be asked.
class ConstraintRejector : public Tonvale::SongRejector {
public:
    ConstraintRejector(ConstraintSpice* spice, Tonvale::MixEngine* mix);
    ~ConstraintRejector() override;
    bool rejects(Tonvale::SongCollector* collector, Tonvale::Song* song, bool& holdBack) override;
    std::wstring getName() const override { return L"ConstraintRejector"; }

    struct Counters {
        std::unordered_set<Tonvale::Song*> refused;
        size_t matched = 0;
        size_t examined = 0;
    };

    ConstraintSpice* spice;         // not owned
    Tonvale::MixEngine* mix;        // not owned
    std::vector<Counters> counters; // one per constraint of the spice
};

struct BumperSettings {
    int recentCount = 0;
    int interval = 0;
    std::unique_ptr<Expression> test; // a song is a bumper when it holds
};

// Refuses nothing. Each time the playlist has grown by the interval since
// the last insertion, it appends a bumper directly to the collected songs
// (past rejectors and size limit): the last song of the library that is a
// bumper and not among the recent bumpers of the playlist.
class BumperInserter : public Tonvale::SongRejector {
public:
    BumperInserter(BumperSettings settings, Tonvale::Engine* engine);
    ~BumperInserter() override;
    bool rejects(Tonvale::SongCollector* collector, Tonvale::Song* song, bool& holdBack) override;
    std::wstring getName() const override { return L"BumperInserter"; }

    BumperSettings settings;
    Tonvale::Engine* engine; // not owned
    size_t lastInsertion = 0;

private:
    bool isBumper(Tonvale::Song* song);
};

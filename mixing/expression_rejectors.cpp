/*
 * Decides, each time a song is offered to a collector, whether a rule based on expressions speaks
 * against it, and slips bumpers into the list. Both rules read the collector's list and remember
 * between offers how far they have read or where they last inserted, so they need a list that
 * grows at its end. The constraint test works in the mix's shared context and sets its current
 * song before each evaluation; the bumper test builds a context of its own.
 */
#include "mixing/expression_rejectors.h"

#include <algorithm>

#include "expression/expression.h"
#include "expression/expression_context.h"
#include "library/model/engine.h"
#include "library/model/song.h"
#include "mixing/constraint_spices.h"
#include "mixing/mix_engine.h"

ConstraintRejector::ConstraintRejector(ConstraintSpice* spice, Tonvale::MixEngine* mix)
    : spice(spice), mix(mix), counters(spice->constraints.size()) {}

ConstraintRejector::~ConstraintRejector() = default;

bool ConstraintRejector::rejects(Tonvale::SongCollector* collector, Tonvale::Song* song,
                                 bool& holdBack) {
    ExpressionContext* context = mix->context.get();
    if (!context) return false;
    const auto& collected = collector->collected;
    for (size_t i = 0; i < spice->constraints.size() && i < counters.size(); ++i) {
        Constraint& constraint = *spice->constraints[i];
        Counters& count = counters[i];
        const size_t cutoff = constraint.cutoff > 0 ? size_t(constraint.cutoff) : 0;
        // Checked before a new refusal is counted: with a cutoff of 3 the constraint refuses four
        // distinct songs and then lapses. A cutoff of 0 or less never lapses.
        if (cutoff > 0 && count.refused.size() > cutoff) continue;
        if (constraint.condition) {
            context->currentSong = nullptr;
            if (context->evaluate(constraint.condition.get()) == 0) continue;
        }
        if (collector->contains(song)) continue;
        double minimum = constraint.minimum;
        double maximum = constraint.maximum;
        if (constraint.minimumExpression) {
            context->currentSong = nullptr;
            minimum = context->evaluate(constraint.minimumExpression.get()) / constraint.scale;
        }
        if (constraint.maximumExpression) {
            context->currentSong = nullptr;
            maximum = context->evaluate(constraint.maximumExpression.get()) / constraint.scale;
        }
        // An empty list has no share yet; taken as 0, it would refuse a first song that fails the
        // test under any minimum above 0. Only a maximum of 0 or a minimum of 1 binds the first
        // song.
        if (maximum > 0 && minimum < 1 && collected.empty()) continue;

        double share;
        if (minimum == 1) {
            share = 1;
        } else if (maximum == 0) {
            share = 0;
        } else {
            // Songs the bumper inserter appended count like any other.
            for (size_t k = count.examined; k < collected.size(); ++k) {
                context->currentSong = collected[k];
                if (context->evaluate(constraint.test.get()) != 0) ++count.matched;
            }
            count.examined = collected.size();
            share = collected.empty() ? 0 : double(count.matched) / double(count.examined);
        }

        context->currentSong = song;
        const bool holds = context->evaluate(constraint.test.get()) != 0;
        // The share is that of the list before this song. With a maximum of 0.25 and 1 match in 4,
        // a matching song still passes and makes it 2 in 5; the next one is refused.
        const bool refused =
            holds ? (maximum <= 0 || share > maximum) : (minimum >= 1 || share < minimum);
        if (refused) {
            count.refused.insert(song);
            // Between the absolute limits the share can still move, so the song may fit later.
            holdBack = maximum > 0 && minimum < 1;
            return true;
        }
    }
    return false;
}

BumperInserter::BumperInserter(BumperSettings settings, Tonvale::Engine* engine)
    : settings(std::move(settings)), engine(engine) {}

BumperInserter::~BumperInserter() = default;

bool BumperInserter::isBumper(Tonvale::Song* song) {
    ExpressionContext context(engine, song);
    return context.evaluate(settings.test.get()) != 0;
}

bool BumperInserter::rejects(Tonvale::SongCollector* collector, Tonvale::Song*, bool&) {
    auto& collected = collector->collected;
    if (!settings.test || !engine) return false;
    // The collector's list can shrink under us only if someone else edits it.
    if (lastInsertion > collected.size()) lastInsertion = collected.size();
    // With an interval of 3 the first bumper becomes the 4th song and the next waits for size 7,
    // as the bumper itself is not growth.
    const int64_t grown = int64_t(collected.size() - lastInsertion);
    if (grown < settings.interval) return false;

    std::vector<Tonvale::Song*> recent;
    for (size_t k = collected.size();
         k > 0 && int64_t(recent.size()) < int64_t(settings.recentCount); --k)
        if (isBumper(collected[k - 1])) recent.push_back(collected[k - 1]);

    Tonvale::Song* choice = nullptr;
    for (auto& candidate : engine->songs)
        if (isBumper(candidate.get()) &&
            std::find(recent.begin(), recent.end(), candidate.get()) == recent.end())
            choice = candidate.get();
    // Without a choice lastInsertion stays put, so the next offer tries again.
    if (choice) {
        collected.push_back(choice);
        lastInsertion = collected.size();
    }
    return false;
}

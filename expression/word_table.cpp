/*
 * Turns an identifier into a parser token and, where the word carries a value, a newly built
 * expression node. lookupWord first replaces an alias, then tries column words, node words, the
 * optional acoustic words and power words, and falls back to plain text, so an earlier table hides
 * a later one. The scanner's wordMode decides whether a column word reads the song or stands for
 * itself. byArtist builds the test for a "by" phrase from a text node made earlier.
 */
#include "expression/word_table.h"

#include <strings.h>

#include "expression/expression_context.h"
#include "expression/expression_lexer.h"
#include "expression/expression_tokens.h"
#include "expression/operator_expressions.h"
#include "expression/reference_expressions.h"
#include "expression/song_field_expressions.h"
#include "library/model/song_table.h"

bool acousticWordsEnabled = false;

std::map<std::string, std::string>& expressionAliases() {
    // A function-local static is built on the first call, so the map is ready even for code that
    // runs during static initialisation.
    static std::map<std::string, std::string> aliases;
    return aliases;
}

std::map<std::string, std::unique_ptr<PowerWord>>& powerWords() {
    static std::map<std::string, std::unique_ptr<PowerWord>> words;
    return words;
}

namespace {

struct OperatorWord {
    const char* word;
    int token;
};

// Searched only with the text an alias stands for. A directly spelled word is not matched against
// this table, and these words give a token without a node.
const OperatorWord operatorWords[] = {
    {"abs", TokenAbs},
    {"and", TokenAnd},
    {"by", TokenBy},
    {"casecontains", TokenCaseContains},
    {"contains", TokenContains},
    {"day", TokenDay},
    {"days", TokenDays},
    {"endswith", TokenEndsWith},
    {"field", TokenField},
    {"hour", TokenHour},
    {"hours", TokenHours},
    {"listsize", TokenListSize},
    {"minute", TokenMinute},
    {"minutes", TokenMinutes},
    {"not", TokenNot},
    {"or", TokenOr},
    {"overlap", TokenOverlap},
    {"param", TokenParam},
    {"seed", TokenSeed},
    {"startswith", TokenStartsWith},
    {"strlen", TokenStrlen},
    {"week", TokenWeek},
    {"weeks", TokenWeeks},
    {"with", TokenWith},
    {"without", TokenWithout},
};

// Field words that read a song-table column.
struct ColumnWord {
    const char* word;
    int column;
    int token;
};

// The first match wins, and a word found here is never looked for among the node words. Several
// words may share a column, as "file", "filename" and "path" do.
const ColumnWord columnWords[] = {
    {"album", Tonvale::ColumnAlbum, TokenString},
    {"artist", Tonvale::ColumnArtist, TokenString},
    {"title", Tonvale::ColumnTitle, TokenString},
    {"name", Tonvale::ColumnTitle, TokenString},
    {"track", Tonvale::ColumnTrack, TokenEither},
    {"status", Tonvale::ColumnStatus, TokenString},
    {"genre", Tonvale::ColumnGenre, TokenString},
    {"file", Tonvale::ColumnLocation, TokenString},
    {"filename", Tonvale::ColumnLocation, TokenString},
    {"path", Tonvale::ColumnLocation, TokenString},
    {"artisttype", Tonvale::ColumnArtistType, TokenString},
    {"composer", Tonvale::ColumnComposer, TokenString},
    {"conductor", Tonvale::ColumnConductor, TokenString},
    {"orchestra", Tonvale::ColumnOrchestra, TokenString},
    {"lyricist", Tonvale::ColumnLyricist, TokenString},
    {"publisher", Tonvale::ColumnPublisher, TokenString},
    {"disk", Tonvale::ColumnPartOfSet, TokenEither},
    {"partofset", Tonvale::ColumnPartOfSet, TokenEither},
};

// Field words that build a node of their own.
struct NodeWord {
    const char* word;
    int token;
    // Builds a new node at each call; lookupWord hands it on to its caller, who owns it.
    Expression* (*make)();
};

template <typename T> Expression* make() {
    return new T();
}
// The flags combine as bits: "hasspot" passes 3, which is 1 for "hassongspot" and 2 for
// "hasartistspot" together.
template <int Flags> Expression* makeSpot() {
    return new HasSpotExpression(Flags);
}

// "disabled" holds for disabled songs: the logical not of "enabled".
Expression* makeDisabled() {
    return new NotExpression(new IsEnabledExpression());
}

// True when the play count column equals 0. The weight is set outright, replacing whatever the
// constructor worked out from the two operands.
Expression* makeUnplayed() {
    auto* node =
        new EqExpression(new LookupExpression(Tonvale::ColumnPlayCount), new NumberExpression(0));
    node->weight = 3;
    return node;
}

// "songs" and "tracks" restrict nothing, so their node is the constant 1, true for every song.
Expression* makeOne() {
    return new NumberExpression(1.0);
}

const NodeWord nodeWords[] = {
    {"length", TokenNumber, make<SecondsExpression>},
    {"seconds", TokenNumber, make<SecondsExpression>},
    {"year", TokenNumber, make<YearExpression>},
    {"size", TokenNumber, make<SizeExpression>},
    {"bytes", TokenNumber, make<SizeExpression>},
    {"added", TokenNumber, make<DateAddedExpression>},
    {"dateadded", TokenNumber, make<DateAddedExpression>},
    {"artisttracks", TokenNumber, make<ArtistTracksExpression>},
    {"bitrate", TokenNumber, make<BitRateExpression>},
    {"bps", TokenNumber, make<BitRateExpression>},
    {"rating", TokenNumber, make<RatingExpression>},
    {"hasfields", TokenBoolean, make<HasFieldsExpression>},
    {"vbr", TokenBoolean, make<IsVBRExpression>},
    {"hasimage", TokenBoolean, make<HasImageExpression>},
    {"haslyrics", TokenBoolean, make<HasLyricsExpression>},
    {"hassongspot", TokenBoolean, makeSpot<1>},
    {"hasartistspot", TokenBoolean, makeSpot<2>},
    {"hasspot", TokenBoolean, makeSpot<3>},
    {"isstream", TokenBoolean, make<IsStreamExpression>},
    {"hasanalysis", TokenBoolean, make<HasArchivedAnalysisExpression>},
    {"lastmodified", TokenNumber, make<LastModifiedExpression>},
    {"modified", TokenNumber, make<LastModifiedExpression>},
    {"albumtracks", TokenNumber, make<AlbumTracksExpression>},
    {"albumartists", TokenNumber, make<AlbumArtistsExpression>},
    {"albumgain", TokenNumber, make<AlbumGainExpression>},
    {"trackgain", TokenNumber, make<TrackGainExpression>},
    {"buddy", TokenString, make<BuddyExpression>},
    {"hasdrm", TokenBoolean, make<HasDRMExpression>},
    {"drm", TokenBoolean, make<HasDRMExpression>},
    {"lastplayed", TokenNumber, make<LastPlayedExpression>},
    {"playcount", TokenNumber, make<PlayCountExpression>},
    {"enabled", TokenBoolean, make<IsEnabledExpression>},
    {"disabled", TokenBoolean, makeDisabled},
    {"unplayed", TokenAdjective, makeUnplayed},
    {"artistgenres", TokenNumber, make<ArtistGenres>},
    {"artistalbums", TokenNumber, make<ArtistAlbums>},
    {"albumgenres", TokenNumber, make<AlbumGenres>},
    {"songs", TokenNoun, makeOne},
    {"tracks", TokenNoun, makeOne},
    {"now", TokenNumber, make<NowExpression>},
    {"duplicate", TokenBoolean, make<HasDuplicateExpression>},
    {"seedcount", TokenNumber, make<SeedCountExpression>},
};

bool same(const std::string& a, const char* b) {
    return strcasecmp(a.c_str(), b) == 0;
}

// One context serves all calls, so whoever evaluates in it must clear its error flags afterwards.
// The cast gives the null a type, which selects the constructor that takes a song.
ExpressionContext& emptyContext() {
    // Only constant nodes are evaluated in it, under the parser mutex.
    static ExpressionContext context(nullptr, static_cast<Tonvale::Song*>(nullptr));
    return context;
}

} // namespace

int lookupWord(const std::string& spelled, ExpressionScanner& scanner, Expression*& value) {
    // Cleared first because several returns below give a token alone, and the caller must then see
    // null.
    value = nullptr;
    std::string word = spelled;

    auto& aliases = expressionAliases();
    auto alias = aliases.find(word);
    // The alias key must match in exact case, but its text is compared without case: an alias
    // standing for "AND" returns TokenAnd. An alias with empty text is ignored.
    if (alias != aliases.end() && !alias->second.empty()) {
        for (const OperatorWord& op : operatorWords)
            if (same(alias->second, op.word)) return op.token;
        // Replaced once only; the new text is not looked up as an alias again, so aliases that
        // name each other cannot loop.
        word = alias->second;
    }

    const ColumnWord* column = nullptr;
    for (const ColumnWord& entry : columnWords) {
        if (same(word, entry.word)) {
            column = &entry;
            break;
        }
    }
    if (!column) {
        if (same(word, "listsize")) return TokenListSize;
        // These words keep their meaning in every wordMode: "year" builds its node and gives
        // TokenNumber even where "album" would be read as text.
        for (const NodeWord& entry : nodeWords) {
            if (same(word, entry.word)) {
                value = entry.make();
                return entry.token;
            }
        }
    }

    if (acousticWordsEnabled) {
        if (same(word, "acoustic")) return TokenAcoustic;
        if (same(word, "tempo")) {
            value = new AcousticParamExpression(4);
            return TokenNumber;
        }
    }

    if (column) {
        // In mode 0 a column word reads the song's column. In other modes it is ordinary text,
        // except that in mode 1 "title" and "name" read the name of the context's genre.
        if (scanner.wordMode == 0) {
            value = new LookupExpression(column->column);
            return column->token;
        }
        if (scanner.wordMode == 1 && column->column == Tonvale::ColumnTitle)
            value = new GenreNameExpression();
        else
            value = new StringExpression(word);
        return TokenString;
    }

    auto& words = powerWords();
    // Power words are matched in exact case, unlike the field words above, so "Mellow" does not
    // find an entry "mellow".
    auto power = words.find(word);
    if (power != words.end() && power->second) {
        const PowerWord& entry = *power->second;
        if (entry.expression) {
            // The size is charged before the clone is made, so a refused word allocates nothing.
            // The total runs on across lookups with the same scanner: a word of 50 nodes used
            // three times counts 150.
            scanner.nodesCloned += entry.expression->size;
            if (scanner.nodesCloned > kParseNodeBudget) return TokenRefused;
            // The map keeps its own tree; the caller gets a copy it can change or delete.
            value = entry.expression->clone();
        }
        // An entry without an expression still gives its token, with value left null.
        return entry.token;
    }

    // Nothing matched, so the word is text, in the alias's wording if one was applied.
    value = new StringExpression(word);
    return TokenString;
}

// Four constant words test the artist's type number, so "women" becomes type equal to 3. Other
// text becomes a caseless search in the artist column.
Expression* byArtist(Expression* text) {
    struct ArtistType {
        const char* word;
        double type;
    };
    static const ArtistType types[] = {
        {"men", 2}, {"women", 3}, {"groups", 10}, {"collaborations", 20}};
    // Only constant text can be read now; text that depends on the song has no value until
    // evaluation and goes to the search below.
    if (text && text->isConstant(0)) {
        const std::string value = text->evaluateString(emptyContext());
        // Keeps an error raised here from showing up in the next evaluation in the shared context.
        emptyContext().errorFlags = 0;
        for (const ArtistType& entry : types) {
            if (same(value, entry.word)) {
                // The type test does not use the text node, and this function owns it, so it is
                // freed here; its value was copied above.
                delete text;
                auto* node =
                    new EqExpression(new ArtistTypeExpression(), new NumberExpression(entry.type));
                node->weight = 0;
                return node;
            }
        }
    }
    auto* node = new IContainsExpression(new LookupExpression(Tonvale::ColumnArtist), text);
    // Added to the weight the constructor set, whereas the type test above has its weight set to
    // 0.
    node->weight += 3;
    return node;
}

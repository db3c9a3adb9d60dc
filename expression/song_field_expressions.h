#pragma once
// Leaves that read one fact about the current item: numbers, flags and counts
// of the song, its album, its artist and its custom fields, the buddy name of
// the song's library and the name of the context's genre. No current item
// gives 0 (or "") without an error flag.

#include <string>

#include "expression/expression.h"

namespace Tonvale {
class Song;
}

// A leaf whose value is a function of the current song.
class SongFieldExpression : public Expression {
public:
    using Expression::Expression;
    double evaluate(ExpressionContext& context) override;
    // The value for a song that exists.
    virtual double songValue(const Tonvale::Song& song) const = 0;
};

#define SONG_FIELD_CLASS(Name, Word, Type, Weight)                                                 \
    class Name : public SongFieldExpression {                                                      \
    public:                                                                                        \
        Name() : SongFieldExpression(Weight) {}                                                    \
        double songValue(const Tonvale::Song& song) const override;                                \
        std::string toString() const override { return Word; }                                     \
        Expression* clone() const override { return new Name(); }                                  \
        int resultType() const override { return Type; }                                           \
    };

SONG_FIELD_CLASS(YearExpression, "year", kNumberType, 0)
SONG_FIELD_CLASS(SecondsExpression, "seconds", kNumberType, 0)
SONG_FIELD_CLASS(SizeExpression, "bytes", kNumberType, 0)
SONG_FIELD_CLASS(DateAddedExpression, "dateadded", kNumberType, 0)
SONG_FIELD_CLASS(LastModifiedExpression, "modified", kNumberType, 0)
SONG_FIELD_CLASS(BitRateExpression, "bitrate", kNumberType, 0)
SONG_FIELD_CLASS(RatingExpression, "rating", kNumberType, 0)
SONG_FIELD_CLASS(PlayCountExpression, "playcount", kNumberType, 0)
SONG_FIELD_CLASS(LastPlayedExpression, "lastplayed", kNumberType, 0)
SONG_FIELD_CLASS(TrackGainExpression, "trackgain", kNumberType, 0)
SONG_FIELD_CLASS(AlbumGainExpression, "albumgain", kNumberType, 0)
SONG_FIELD_CLASS(HasFieldsExpression, "hasfields", kBooleanType, 0)
SONG_FIELD_CLASS(IsVBRExpression, "vbr", kBooleanType, 0)
SONG_FIELD_CLASS(HasLyricsExpression, "haslyrics", kBooleanType, 0)
SONG_FIELD_CLASS(HasArchivedAnalysisExpression, "hasanalysis", kBooleanType, 0)
SONG_FIELD_CLASS(HasImageExpression, "hasimage", kBooleanType, 0)
SONG_FIELD_CLASS(HasDRMExpression, "hasdrm", kBooleanType, 0)
SONG_FIELD_CLASS(HasDuplicateExpression, "duplicate", kBooleanType, 0)
SONG_FIELD_CLASS(IsEnabledExpression, "enabled", kBooleanType, 0)
SONG_FIELD_CLASS(IsStreamExpression, "isstream", kBooleanType, 0)
SONG_FIELD_CLASS(ArtistTracksExpression, "artisttracks", kNumberType, 0)
SONG_FIELD_CLASS(ArtistAlbums, "artistalbums", kNumberType, 1)
SONG_FIELD_CLASS(ArtistGenres, "artistgenres", kNumberType, 10)
SONG_FIELD_CLASS(AlbumTracksExpression, "albumtracks", kNumberType, 0)
SONG_FIELD_CLASS(AlbumArtistsExpression, "albumartists", kNumberType, 0)
SONG_FIELD_CLASS(AlbumGenres, "albumgenres", kNumberType, 9)

#undef SONG_FIELD_CLASS

// The artist's type number; no current item is logged (when exception
// logging is on) and gives 0.
class ArtistTypeExpression : public Expression {
public:
    double evaluate(ExpressionContext& context) override;
    std::string toString() const override { return "artisttype"; }
    Expression* clone() const override { return new ArtistTypeExpression(); }
    int resultType() const override { return kNumberType; }
};

// The name in the buddy record of the library the song belongs to.
class BuddyExpression : public Expression {
public:
    std::string evaluateString(ExpressionContext& context) override;
    std::string toString() const override { return "buddy"; }
    Expression* clone() const override { return new BuddyExpression(); }
    int resultType() const override { return kStringType; }
};

class GenreNameExpression : public Expression {
public:
    std::string evaluateString(ExpressionContext& context) override;
    std::string toString() const override { return "name"; }
    Expression* clone() const override { return new GenreNameExpression(); }
    int resultType() const override { return kStringType; }
};

#pragma once
// Leaves that read one fact about the current item: numbers, flags and counts
// of the song, its album, its artist and its custom fields, the buddy name of
// the song's library and the name of the context's genre. No current item
// gives 0 (or "") without an error flag.

#include <cstdint>
#include <string>

#include "expression/expression.h"
#include "expression/song_numbers.h"

// A leaf whose value is a function of the current song.
class SongFieldExpression : public Expression {
public:
    using Expression::Expression;
    // Final: compiled programs read songValue in its place.
    double evaluate(ExpressionContext& context) final;
    // The value for a song that exists.
    virtual double songValue(const Tonvale::Song& song) const = 0;
};

// A field that is a plain read (songNumber).
class SongNumberExpression : public SongFieldExpression {
public:
    explicit SongNumberExpression(SongNumber field) : field(field) {}

    const SongNumber field;
};

#define SONG_NUMBER_CLASS(Name, Word, Type, Field)                                                 \
    class Name : public SongNumberExpression {                                                     \
    public:                                                                                        \
        Name() : SongNumberExpression(SongNumber::Field) {}                                        \
        double songValue(const Tonvale::Song& song) const final {                                  \
            return songNumber(SongNumber::Field, song);                                            \
        }                                                                                          \
        std::string toString() const override { return Word; }                                     \
        Expression* clone() const override { return new Name(); }                                  \
        int resultType() const override { return Type; }                                           \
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

SONG_NUMBER_CLASS(YearExpression, "year", kNumberType, Year)
SONG_NUMBER_CLASS(SecondsExpression, "seconds", kNumberType, Seconds)
SONG_NUMBER_CLASS(SizeExpression, "bytes", kNumberType, Bytes)
SONG_NUMBER_CLASS(DateAddedExpression, "dateadded", kNumberType, DateAdded)
SONG_NUMBER_CLASS(LastModifiedExpression, "modified", kNumberType, Modified)
SONG_NUMBER_CLASS(BitRateExpression, "bitrate", kNumberType, BitRate)
SONG_NUMBER_CLASS(RatingExpression, "rating", kNumberType, Rating)
SONG_NUMBER_CLASS(PlayCountExpression, "playcount", kNumberType, PlayCount)
SONG_NUMBER_CLASS(LastPlayedExpression, "lastplayed", kNumberType, LastPlayed)
SONG_NUMBER_CLASS(TrackGainExpression, "trackgain", kNumberType, TrackGain)
SONG_NUMBER_CLASS(AlbumGainExpression, "albumgain", kNumberType, AlbumGain)
SONG_NUMBER_CLASS(HasFieldsExpression, "hasfields", kBooleanType, HasFields)
SONG_NUMBER_CLASS(IsVBRExpression, "vbr", kBooleanType, IsVBR)
SONG_NUMBER_CLASS(HasLyricsExpression, "haslyrics", kBooleanType, HasLyrics)
SONG_NUMBER_CLASS(HasArchivedAnalysisExpression, "hasanalysis", kBooleanType, HasAnalysis)
SONG_NUMBER_CLASS(HasImageExpression, "hasimage", kBooleanType, HasImage)
SONG_NUMBER_CLASS(HasDRMExpression, "hasdrm", kBooleanType, HasDRM)
SONG_NUMBER_CLASS(HasDuplicateExpression, "duplicate", kBooleanType, Duplicate)
SONG_NUMBER_CLASS(IsEnabledExpression, "enabled", kBooleanType, Enabled)

#undef SONG_NUMBER_CLASS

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

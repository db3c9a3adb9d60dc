#pragma once
// Nodes that reach past a song's fixed fields: named song filters and user
// playlists, song-table columns, user fields, parameters, the seeds and
// collector of a mix, acoustic values, the time of evaluation and the spot
// marker. Filter and playlist nodes cache what they resolved, never own it,
// and check it is still in the library before each use.

#include <string>

#include "expression/expression.h"

namespace Tonvale {
class Engine;
class SongFilter;
class UserPlaylist;
} // namespace Tonvale

// How deep filter nodes may nest on one thread. A filter that reaches itself
// (through a column or an expression filter) stops at its second visit.
constexpr int kMaxFilterNesting = 32;

class FilterExpression : public Expression {
public:
    explicit FilterExpression(std::wstring name) : Expression(3), name(std::move(name)) {
        size = 1 + textCost(this->name.size());
    }
    // Without an engine, an unknown name, a filter that reaches itself or
    // too deep a nesting: error bit 0 and 0.
    double evaluate(ExpressionContext& context) override;
    std::string toString() const override;
    Expression* clone() const override { return new FilterExpression(name); }
    int resultType() const override { return kBooleanType; }
    bool isAtomic() const override { return true; }

    std::wstring name;
    Tonvale::SongFilter* filter = nullptr; // not owned; checked before use
};

class PlaylistExpression : public Expression {
public:
    explicit PlaylistExpression(std::wstring name) : Expression(3), name(std::move(name)) {
        size = 1 + textCost(this->name.size());
    }
    // Without an engine or an unknown name: error bit 0 and 0. The playlist
    // found is read from its file when not loaded yet, and its references
    // are looked up once, so one restored from the cache (paths only)
    // matches its songs.
    double evaluate(ExpressionContext& context) override;
    std::string toString() const override;
    Expression* clone() const override { return new PlaylistExpression(name); }
    int resultType() const override { return kBooleanType; }
    bool isAtomic() const override { return true; }

    std::wstring name;
    Tonvale::UserPlaylist* playlist = nullptr; // not owned; checked before use

private:
    bool stillListed(ExpressionContext& context) const;
    void resolve(Tonvale::Engine* engine);

    // The reference count when last looked up: contents replaced since are
    // looked up again.
    size_t referenceCount_ = 0;
};

// One song-table column (0-44) of the current item.
class LookupExpression : public Expression {
public:
    explicit LookupExpression(int column) : Expression(3), column(column) {}
    double evaluate(ExpressionContext& context) override;
    std::string evaluateString(ExpressionContext& context) override;
    // The name columns (album, artist, title, genre) give the name itself.
    const wchar_t* libraryText(ExpressionContext& context) override;
    std::string toString() const override;
    Expression* clone() const override { return new LookupExpression(column); }
    int resultType() const override { return kEitherType; }

    int column;
};

// The song's user field (custom field 200) under the operand's text. Reads
// without inserting the key.
class UserFieldExpression : public UnaryExpression {
public:
    explicit UserFieldExpression(Expression* key) : UnaryExpression(key, 3) {}
    double evaluate(ExpressionContext& context) override;
    std::string evaluateString(ExpressionContext& context) override;
    bool isConstant(int) const override { return false; }
    std::string toString() const override;
    Expression* clone() const override { return new UserFieldExpression(cloneExpression(operand)); }
    int resultType() const override { return kEitherType; }

private:
    bool value(ExpressionContext& context, std::wstring& out);
};

class ParamExpression : public UnaryExpression {
public:
    explicit ParamExpression(Expression* name) : UnaryExpression(name, 3) {}
    double evaluate(ExpressionContext& context) override;
    std::string evaluateString(ExpressionContext& context) override;
    bool isConstant(int level) const override { return level == 1; }
    std::string toString() const override;
    Expression* clone() const override { return new ParamExpression(cloneExpression(operand)); }
    int nodeKind() const override { return 2; }
    int resultType() const override { return kEitherType; }
    bool isAtomic() const override { return true; }

private:
    Expression* bound(ExpressionContext& context);
};

// The operand evaluated for the seed at the context's seed index, which it
// leaves where it is (so matching any seed and every seed differ).
class SeedExpression : public UnaryExpression {
public:
    explicit SeedExpression(Expression* operand) : UnaryExpression(operand, 1) {}
    double evaluate(ExpressionContext& context) override;
    std::string evaluateString(ExpressionContext& context) override;
    std::string toString() const override;
    Expression* clone() const override { return new SeedExpression(cloneExpression(operand)); }
    int nodeKind() const override { return 1; }
    int resultType() const override { return operand ? operand->resultType() : kNumberType; }
    bool isAtomic() const override { return true; }
};

class ListSizeExpression : public Expression {
public:
    ListSizeExpression() : Expression(1) {}
    double evaluate(ExpressionContext& context) override;
    std::string toString() const override { return "listsize"; }
    Expression* clone() const override { return new ListSizeExpression(); }
    int nodeKind() const override { return 3; }
    int resultType() const override { return kNumberType; }
    bool isAtomic() const override { return true; }
};

class SeedCountExpression : public Expression {
public:
    double evaluate(ExpressionContext& context) override;
    std::string toString() const override { return "seedcount"; }
    Expression* clone() const override { return new SeedCountExpression(); }
    int resultType() const override { return kNumberType; }
};

// One analysis value turned back into its feature. An index outside 0-34:
// error bit 0 and 0.
class AcousticParamExpression : public Expression {
public:
    explicit AcousticParamExpression(int index) : index(index) {}
    double evaluate(ExpressionContext& context) override;
    std::string toString() const override { return "param"; }
    Expression* clone() const override { return new AcousticParamExpression(index); }
    int resultType() const override { return kNumberType; }

    int index;
};

// The context's time, taken at its first use.
class NowExpression : public Expression {
public:
    double evaluate(ExpressionContext& context) override;
    std::string toString() const override { return "now"; }
    Expression* clone() const override { return new NowExpression(); }
    int resultType() const override { return kNumberType; }
    bool isAtomic() const override { return true; }
};

// flags 1: the song's "spotdj" user field; 2: its artist's; 3: either.
class HasSpotExpression : public Expression {
public:
    explicit HasSpotExpression(int flags) : flags(flags) {}
    double evaluate(ExpressionContext& context) override;
    std::string toString() const override;
    Expression* clone() const override { return new HasSpotExpression(flags); }
    int resultType() const override { return kBooleanType; }

    int flags;
};

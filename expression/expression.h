#pragma once
// The node base of the expression language: every parsed expression is a tree
// of Expression objects that evaluate to a number or a text for the song an
// ExpressionContext names. Nodes own their operands; deleting the root frees
// the tree. Evaluation never throws of its own accord: a missing value raises
// a flag in the context and gives a fixed value.

#include <cstdint>
#include <string>

class ExpressionContext;
class ExpressionVisitor;

namespace Tonvale {
class MusicData;
class Song;
} // namespace Tonvale

// Value types of nodes (the grammar's token numbers).
constexpr int kBooleanType = 272;
constexpr int kNumberType = 273;
constexpr int kStringType = 274;
constexpr int kEitherType = 276;

// Error flags of a context.
constexpr int32_t kMissingValueError = 1;
constexpr int32_t kDivisionByZeroError = 2;

// The deepest tree the parser builds. Evaluation, printing, copying and
// deletion recurse, so deeper nesting is refused as a syntax error; a run of
// and (or of or) is walked in a loop and counts as one level.
constexpr int kMaxExpressionDepth = 400;

class Expression {
public:
    Expression() = default;
    explicit Expression(int weight) : weight(weight) {}
    Expression(const Expression&) = delete;
    Expression& operator=(const Expression&) = delete;
    virtual ~Expression() = default;

    // Defaults: raise the missing-value flag, give 1.0 or "".
    virtual double evaluate(ExpressionContext& context);
    virtual std::string evaluateString(ExpressionContext& context);
    // The text evaluateString would give, as a wide text the library holds,
    // or null when the node has none (the default). Lets text tests skip a
    // copy of their own for each song.
    virtual const wchar_t* libraryText(ExpressionContext&) { return nullptr; }
    // The node's fixed text, or null when it has none (the default): spares
    // a test a copy of its constant operand for each song.
    virtual const std::string* constantText() const { return nullptr; }
    // True when no song, library or (below level 1) parameter is needed.
    virtual bool isConstant(int level) const { return false; }
    virtual std::string toString() const = 0;
    // A deep copy; the caller owns it.
    virtual Expression* clone() const = 0;
    virtual void accept(ExpressionVisitor& visitor);
    // 1 seed, 2 parameter, 3 list size, 0 anything else.
    virtual int nodeKind() const { return 0; }
    virtual int resultType() const = 0;
    virtual bool isAtomic() const { return false; }

    int32_t weight = 0;
    // Height of the tree below and including this node, and its size: the
    // node count plus the text it holds (textCost); both fixed at
    // construction (a joined text grows its size with its text). Budgets on
    // copies are kept in this size.
    int32_t depth = 1;
    int64_t size = 1;
    // 1 for and, 2 for or, else 0: which run of and/or nodes the node goes
    // on with (operator_expressions.h).
    uint8_t chainKind = 0;
};

class UnaryExpression : public Expression {
public:
    // Takes ownership; the weight is the operand's.
    explicit UnaryExpression(Expression* operand);
    UnaryExpression(Expression* operand, int weight);
    ~UnaryExpression() override;
    bool isConstant(int level) const override;
    void accept(ExpressionVisitor& visitor) override;

    Expression* operand;
};

class BinaryExpression : public Expression {
public:
    // Takes ownership of both; the weight is the sum of theirs.
    BinaryExpression(Expression* left, Expression* right);
    ~BinaryExpression() override;
    bool isConstant(int level) const override;
    void accept(ExpressionVisitor& visitor) override;
    // The heavier operand first; equal weights keep their order.
    void orderOperands();

    Expression* left;
    Expression* right;
};

class NumberExpression : public Expression {
public:
    explicit NumberExpression(double value) : value(value) {}
    double evaluate(ExpressionContext&) override { return value; }
    bool isConstant(int) const override { return true; }
    // A whole number in the int32 range as "%ld", anything else "%lf".
    std::string toString() const override;
    Expression* clone() const override { return new NumberExpression(value); }
    int resultType() const override { return kNumberType; }
    bool isAtomic() const override { return true; }

    double value;
};

// What a held text adds to a node's size: joined texts double with every
// use, so they count against the same budgets as nodes.
inline int64_t textCost(size_t bytes) {
    return static_cast<int64_t>(bytes / 16);
}

class StringExpression : public Expression {
public:
    explicit StringExpression(std::string text) : text(std::move(text)) {
        size = 1 + textCost(this->text.size());
    }
    std::string evaluateString(ExpressionContext&) override { return text; }
    const std::string* constantText() const override { return &text; }
    bool isConstant(int) const override { return true; }
    // Between double quotes, nothing escaped.
    std::string toString() const override { return "\"" + text + "\""; }
    Expression* clone() const override { return new StringExpression(text); }
    int resultType() const override { return kStringType; }
    bool isAtomic() const override { return true; }

    std::string text;
};

class ExpressionVisitor {
public:
    virtual ~ExpressionVisitor() = default;
    virtual void visit(Expression* node) = 0;
};

class SeedCounter : public ExpressionVisitor {
public:
    void visit(Expression* node) override {
        if (node->nodeKind() == 1) ++count;
    }
    int count = 0;
};

// "" for null, the text of an atomic node, else the text in parentheses.
std::string operandToString(const Expression* node);
// Seed nodes in the tree; 0 for null.
int countSeedReferences(Expression* expression);
// Null-safe clone.
inline Expression* cloneExpression(const Expression* node) {
    return node ? node->clone() : nullptr;
}

// currentItem (expression_context.h) in seed mode.
Tonvale::Song* seedItem(ExpressionContext& context);

// The narrow form of a wide text into out, reusing its storage: plain ASCII
// copied as it is, anything else through toNarrowString.
void narrowInto(std::string& out, const wchar_t* wide);

// A number as the expression language prints it ("%ld" when whole and in
// the int32 range, else "%lf"), in a sized buffer.
std::string formatExpressionNumber(double value);

#pragma once
// Operator nodes: absolute value, not, negation and text length over one
// operand; arithmetic, comparisons, and/or, the text predicates, text joins
// and the word-overlap tests over two.

#include <cstddef>
#include <string>
#include <vector>

#include "expression/expression.h"

// One-operand nodes that differ only in their value and print form.
#define UNARY_EXPRESSION_CLASS(Name, Type, Atomic)                                                 \
    class Name : public UnaryExpression {                                                          \
    public:                                                                                        \
        using UnaryExpression::UnaryExpression;                                                    \
        double evaluate(ExpressionContext& context) override;                                      \
        std::string toString() const override;                                                     \
        Expression* clone() const override;                                                        \
        int resultType() const override { return Type; }                                           \
        bool isAtomic() const override { return Atomic; }                                          \
    };

UNARY_EXPRESSION_CLASS(AbsExpression, kNumberType, true)
UNARY_EXPRESSION_CLASS(NotExpression, kBooleanType, false)
// The operand with its sign bit inverted.
UNARY_EXPRESSION_CLASS(NegateExpression, kNumberType, false)
// Bytes of the operand's text.
UNARY_EXPRESSION_CLASS(StrlenExpression, kNumberType, true)

#undef UNARY_EXPRESSION_CLASS

// Two-operand nodes that differ only in their value and print word.
#define BINARY_EXPRESSION_CLASS(Name, Type)                                                        \
    class Name : public BinaryExpression {                                                         \
    public:                                                                                        \
        using BinaryExpression::BinaryExpression;                                                  \
        double evaluate(ExpressionContext& context) override;                                      \
        std::string toString() const override;                                                     \
        Expression* clone() const override;                                                        \
        int resultType() const override { return Type; }                                           \
    };

BINARY_EXPRESSION_CLASS(PlusExpression, kNumberType)
BINARY_EXPRESSION_CLASS(MinusExpression, kNumberType)
BINARY_EXPRESSION_CLASS(MultExpression, kNumberType)
// Divisor first; a zero divisor sets the flags to 2 and gives 1.0.
BINARY_EXPRESSION_CLASS(DivExpression, kNumberType)
// Remainder of the int32 truncations; a zero divisor as for division, and
// INT_MIN % -1 gives 0.
BINARY_EXPRESSION_CLASS(ModExpression, kNumberType)
BINARY_EXPRESSION_CLASS(GTExpression, kBooleanType)
BINARY_EXPRESSION_CLASS(GEExpression, kBooleanType)
BINARY_EXPRESSION_CLASS(LTExpression, kBooleanType)
BINARY_EXPRESSION_CLASS(LEExpression, kBooleanType)
BINARY_EXPRESSION_CLASS(EqExpression, kBooleanType)
BINARY_EXPRESSION_CLASS(NotEqExpression, kBooleanType)
// Case-sensitive (source word casecontains).
BINARY_EXPRESSION_CLASS(ContainsExpression, kBooleanType)
// Caseless (source word contains).
BINARY_EXPRESSION_CLASS(IContainsExpression, kBooleanType)
BINARY_EXPRESSION_CLASS(StartsWithExpression, kBooleanType)
BINARY_EXPRESSION_CLASS(EndsWithExpression, kBooleanType)
BINARY_EXPRESSION_CLASS(StreqExpression, kBooleanType)
BINARY_EXPRESSION_CLASS(StrneExpression, kBooleanType)

#undef BINARY_EXPRESSION_CLASS

// And and or. A run of one of them (a or b or c) is one chain: its operands
// are walked in a loop, so the run's length does not count as depth and
// nothing recurses along it; only nesting of other kinds does.
class ChainExpression : public BinaryExpression {
public:
    using BinaryExpression::BinaryExpression;
    ~ChainExpression() override;
    bool isConstant(int level) const override;
    void accept(ExpressionVisitor& visitor) override;
    std::string toString() const override;
    int resultType() const override { return kBooleanType; }

    // True when the node goes on with this chain (a node of the same kind).
    bool continues(const Expression* node) const { return node && node->chainKind == chainKind; }
    // The chain's operands left to right (null ones too), the order the
    // tree reads them, until visit answers false; false then.
    template <typename Visit> bool forEachOperand(Visit&& visit) const;

protected:
    // Depth as a chain counts it; the constructors of the kinds call it.
    void setChainDepth();
    Expression* cloneChain() const;

private:
    virtual const char* joinWord() const = 0;
    virtual Expression* make(Expression* left, Expression* right) const = 0;
};

class AndExpression : public ChainExpression {
public:
    AndExpression(Expression* left, Expression* right) : ChainExpression(left, right) {
        chainKind = 1;
        setChainDepth();
    }
    double evaluate(ExpressionContext& context) override;
    Expression* clone() const override { return cloneChain(); }

private:
    const char* joinWord() const override { return ") && ("; }
    Expression* make(Expression* left, Expression* right) const override;
};

class OrExpression : public ChainExpression {
public:
    OrExpression(Expression* left, Expression* right) : ChainExpression(left, right) {
        chainKind = 2;
        setChainDepth();
    }
    double evaluate(ExpressionContext& context) override;
    Expression* clone() const override { return cloneChain(); }

private:
    const char* joinWord() const override { return ") || ("; }
    Expression* make(Expression* left, Expression* right) const override;
};

template <typename Visit> bool ChainExpression::forEachOperand(Visit&& visit) const {
    // The right operands still to read, innermost last; most chains need
    // only the inline slots.
    constexpr size_t kInline = 16;
    Expression* inlineSlots[kInline];
    std::vector<Expression*> spilled;
    size_t pending = 0;
    auto push = [&](Expression* node) {
        if (pending < kInline)
            inlineSlots[pending] = node;
        else
            spilled.push_back(node);
        ++pending;
    };
    auto pop = [&]() {
        --pending;
        if (pending < kInline) return inlineSlots[pending];
        Expression* node = spilled.back();
        spilled.pop_back();
        return node;
    };
    const BinaryExpression* node = this;
    for (;;) {
        // Down the left side to the first operand that is not the chain's.
        Expression* operand = node->left;
        push(node->right);
        while (continues(operand)) {
            node = static_cast<const BinaryExpression*>(operand);
            push(node->right);
            operand = node->left;
        }
        if (!visit(operand)) return false;
        for (;;) {
            if (pending == 0) return true;
            Expression* next = pop();
            if (continues(next)) {
                node = static_cast<const BinaryExpression*>(next);
                break;
            }
            if (!visit(next)) return false;
        }
    }
}

class StrCatExpression : public BinaryExpression {
public:
    using BinaryExpression::BinaryExpression;
    std::string evaluateString(ExpressionContext& context) override;
    std::string toString() const override;
    Expression* clone() const override;
    int resultType() const override { return kStringType; }
};

// How many distinct words of the left text the right text also uses: runs of
// letters, lower-cased, the common words of the lyric lists skipped, each
// shared word counted once.
class OverlapExpression : public BinaryExpression {
public:
    using BinaryExpression::BinaryExpression;
    double evaluate(ExpressionContext& context) override;
    std::string toString() const override;
    Expression* clone() const override;
    int resultType() const override { return kNumberType; }
    bool isAtomic() const override { return true; }
};

// Whether the right text uses a word of the list that prepareWords took from
// the left text (common words skipped). Never prepared, the list is empty and
// the answer 0; a clone starts with an empty list.
class HasOverlapExpression : public BinaryExpression {
public:
    using BinaryExpression::BinaryExpression;
    double evaluate(ExpressionContext& context) override;
    void prepareWords(ExpressionContext& context);
    std::string toString() const override;
    Expression* clone() const override;
    int resultType() const override { return kBooleanType; }

    std::vector<std::string> words;
};

// And/Or built as the grammar and clone build them: operands ordered.
Expression* makeAnd(Expression* left, Expression* right);
Expression* makeOr(Expression* left, Expression* right);

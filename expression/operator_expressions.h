#pragma once
// Operator nodes: absolute value, not, negation and text length over one
// operand; arithmetic, comparisons, and/or, the text predicates, text joins
// and the word-overlap tests over two.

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
BINARY_EXPRESSION_CLASS(AndExpression, kBooleanType)
BINARY_EXPRESSION_CLASS(OrExpression, kBooleanType)
// Case-sensitive (source word casecontains).
BINARY_EXPRESSION_CLASS(ContainsExpression, kBooleanType)
// Caseless (source word contains).
BINARY_EXPRESSION_CLASS(IContainsExpression, kBooleanType)
BINARY_EXPRESSION_CLASS(StartsWithExpression, kBooleanType)
BINARY_EXPRESSION_CLASS(EndsWithExpression, kBooleanType)
BINARY_EXPRESSION_CLASS(StreqExpression, kBooleanType)
BINARY_EXPRESSION_CLASS(StrneExpression, kBooleanType)

#undef BINARY_EXPRESSION_CLASS

class StrCatExpression : public BinaryExpression {
public:
    using BinaryExpression::BinaryExpression;
    std::string evaluateString(ExpressionContext& context) override;
    std::string toString() const override;
    Expression* clone() const override;
    int resultType() const override { return kStringType; }
};

// Shared words of two texts. The lyric word lists are not part of the
// library yet, so the count is missing: error bit 0 and 0.
class OverlapExpression : public BinaryExpression {
public:
    using BinaryExpression::BinaryExpression;
    double evaluate(ExpressionContext& context) override;
    std::string toString() const override;
    Expression* clone() const override;
    int resultType() const override { return kNumberType; }
    bool isAtomic() const override { return true; }
};

// Whether the right text has a word of the prepared list. Without the lyric
// word lists nothing can be prepared: error bit 0 and 0.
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

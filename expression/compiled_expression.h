#pragma once
// An expression tree lowered into a flat program for evaluation over many
// songs: a loop over small ops on a stack of numbers instead of a virtual
// call per node. Song fields and their comparisons with constants,
// arithmetic, and/or chains with their short cuts, division and remainder
// with their flags, `now` and the text tests of name columns against fixed
// texts run as ops; any other node runs as the tree's own, so every value
// and flag is the tree's. Once built the program itself is only read, but a
// node it runs as the tree's own writes the caches the tree's evaluation
// writes (the filter or playlist it resolved, word lists): a program is used
// by one thread at a time, as its tree is. One that runs no node as the
// tree's (treeNodeCount() 0) reads only songs and its own ops, and threads
// may share it, each with its own context.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "expression/text_predicates.h"

class Expression;
class ExpressionContext;

namespace Tonvale {
class Song;
}

class CompiledExpression {
public:
    // The tree is not owned; it must outlive the program and stay as it is.
    // Null runs as the tree's evaluation of null does (0).
    explicit CompiledExpression(Expression* tree);

    // What tree->evaluate(context) gives, flags raised alike. Callers go
    // through ExpressionContext::evaluate, which clears the flags first and
    // stops exceptions as for a tree.
    double run(ExpressionContext& context) const;

    Expression* tree() const { return tree_; }
    // Nodes the program hands to the tree's own evaluation (1 when the tree
    // as a whole is).
    size_t treeNodeCount() const;

    using FieldTest = bool (*)(const Tonvale::Song&, double);
    using FieldRead = double (*)(const Tonvale::Song&);
    using NameRead = const wchar_t* (*)(const Tonvale::Song&);

private:
    enum class Code : uint8_t;
    enum class Branch : uint8_t { Push, And, Or };
    struct Op {
        Code code;
        uint8_t kind = 0;    // arithmetic comparisons
        bool noItem = false; // field tests: the answer without a current item
        int32_t target = 0;  // short cuts: the op to go on at
        double number = 0.0;
        Expression* node = nullptr;
        FieldTest test = nullptr;
        FieldRead read = nullptr;
        size_t text = 0; // text tests: the operand
    };
    // A name column tested against a fixed text.
    struct TextOperand {
        textpredicates::TextTest test = textpredicates::TextTest::Contains;
        NameRead name = nullptr;
        Expression* left = nullptr;        // read the tree's way when there is no item
        const std::string* part = nullptr; // the tree's own constant
        // The part through the test's case table, as its wide test reads
        // it, and the table's key: another locale's table maps again.
        std::string mapped;
        size_t length = 0;
        const void* mappedWith = nullptr;
    };

    bool lower(Expression* node);
    void lowerChain(Expression* node, bool isAnd);
    bool emitTest(Expression* node, Branch branch, bool truthOnly);
    bool emitFieldTest(int comparison, int field, double constant, Branch branch);
    bool emitTextTest(Expression* node, Branch branch);
    void emit(const Op& op, int pushed);
    void threadJumps();
    static bool fieldHolds(const Op& op, const Tonvale::Song* song);
    static bool textHolds(const TextOperand& text, const Tonvale::Song* song,
                          ExpressionContext& context);
    static bool textWithoutItem(const TextOperand& text, ExpressionContext& context);
    static bool textTheLongWay(const TextOperand& text, const wchar_t* name);

    Expression* tree_;
    std::vector<Op> ops_;
    std::vector<TextOperand> texts_;
    int depth_ = 0;
    int maxDepth_ = 0;
};

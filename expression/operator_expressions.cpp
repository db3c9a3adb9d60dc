/*
 * Gives the operator nodes their values, print forms and copies. Evaluation runs down the tree
 * with one shared context, in whose error flags a zero divisor is reported. And and or differ from
 * the rest: a run of one kind is worked through in a loop instead of by recursion, whether it is
 * evaluated, visited, printed, cloned or deleted. The text predicates share one template that
 * prefers the library's own wide text and falls back to narrow text. HasOverlapExpression needs
 * prepareWords before evaluate.
 */
#include "expression/operator_expressions.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "expression/expression_context.h"
#include "expression/text_predicates.h"
#include "foundation/number_conversion.h"
#include "foundation/platform_layer.h"
#include "foundation/text_utilities.h"
#include "library/lyrics/word_overlap.h"

namespace {

double truth(bool value) {
    return value ? 1.0 : 0.0;
}

// Non-zero or NaN.
bool isTrue(double value) {
    return value != 0.0;
}

std::string wrapped(const BinaryExpression& node, const char* word) {
    return operandToString(node.left) + word + operandToString(node.right);
}

std::string plain(const BinaryExpression& node, const char* word) {
    return (node.left ? node.left->toString() : std::string()) + word +
           (node.right ? node.right->toString() : std::string());
}

// Rebuilds the node from copies of its operands alone, so a field set after construction does not
// come along. A class with such state must deal with it in its own clone, as HasOverlapExpression
// does with weight.
template <typename T> Expression* cloneBinary(const BinaryExpression& node) {
    Expression* left = cloneExpression(node.left);
    Expression* right = cloneExpression(node.right);
    return new T(left, right);
}

template <typename T> Expression* cloneUnary(const UnaryExpression& node) {
    return new T(cloneExpression(node.operand));
}

// A missing operand counts as 0.0, and as the empty text in the function below, so the nodes built
// on these two need no null test of their own.
double number(Expression* node, ExpressionContext& context) {
    return node ? node->evaluate(context) : 0.0;
}

std::string text(Expression* node, ExpressionContext& context) {
    return node ? node->evaluateString(context) : std::string();
}

// The operand's text: its own when it is fixed, else evaluated into held.
const std::string& textOf(Expression* node, ExpressionContext& context, std::string& held) {
    // The result refers either to the node's own text or to held, so held must live as long as the
    // result is used, and two operands need a holder each.
    if (node)
        if (const std::string* fixed = node->constantText()) return *fixed;
    held = text(node, context);
    return held;
}

using textpredicates::TextTest;

// Runs one predicate, with two ways to read the left operand. If it offers a library text, that
// wide text is tested directly; wideTest may answer kNotPlain, and then the name is narrowed and
// tested the ordinary way. Otherwise both operands are read as narrow text, left first.
template <TextTest test>
bool evaluateTextTest(Expression* left, Expression* right, ExpressionContext& context) {
    std::string heldLeft, heldRight;
    if (const wchar_t* name = left ? left->libraryText(context) : nullptr) {
        const std::string& p = textOf(right, context, heldRight);
        const int quick = textpredicates::wideTest(test, name, p);
        if (quick != textpredicates::kNotPlain) return quick != 0;
        return textpredicates::narrowTest(test, toNarrowString(name), p);
    }
    const std::string& s = textOf(left, context, heldLeft);
    const std::string& p = textOf(right, context, heldRight);
    return textpredicates::narrowTest(test, s, p);
}

} // namespace

Expression* makeAnd(Expression* left, Expression* right) {
    auto* node = new AndExpression(left, right);
    node->orderOperands();
    return node;
}

Expression* makeOr(Expression* left, Expression* right) {
    auto* node = new OrExpression(left, right);
    node->orderOperands();
    return node;
}

// --- Unary ---------------------------------------------------------------------

double AbsExpression::evaluate(ExpressionContext& context) {
    const double x = number(operand, context);
    // NaN is passed through as it is; without the second test it would fall to the negation. -0.0
    // also passes unchanged, since it compares equal to 0.
    return (x >= 0 || std::isnan(x)) ? x : -x;
}
std::string AbsExpression::toString() const {
    return "abs(" + (operand ? operand->toString() : std::string()) + ")";
}
Expression* AbsExpression::clone() const {
    return cloneUnary<AbsExpression>(*this);
}

double NotExpression::evaluate(ExpressionContext& context) {
    return truth(!isTrue(number(operand, context)));
}
std::string NotExpression::toString() const {
    return "!" + operandToString(operand);
}
Expression* NotExpression::clone() const {
    return cloneUnary<NotExpression>(*this);
}

double NegateExpression::evaluate(ExpressionContext& context) {
    return -number(operand, context);
}
std::string NegateExpression::toString() const {
    return "-" + operandToString(operand);
}
Expression* NegateExpression::clone() const {
    return cloneUnary<NegateExpression>(*this);
}

double StrlenExpression::evaluate(ExpressionContext& context) {
    return static_cast<double>(text(operand, context).size());
}
std::string StrlenExpression::toString() const {
    return "strlen(" + (operand ? operand->toString() : std::string()) + ")";
}
Expression* StrlenExpression::clone() const {
    return cloneUnary<StrlenExpression>(*this);
}

// --- Arithmetic ----------------------------------------------------------------

#define ARITHMETIC(Name, op, word)                                                                 \
    double Name::evaluate(ExpressionContext& context) {                                            \
        const double a = number(left, context);                                                    \
        return a op number(right, context);                                                        \
    }                                                                                              \
    std::string Name::toString() const {                                                           \
        return wrapped(*this, word);                                                               \
    }                                                                                              \
    Expression* Name::clone() const {                                                              \
        return cloneBinary<Name>(*this);                                                           \
    }

// The left value is stored before the right is read: C++ leaves the order of the two sides of an
// arithmetic operator open, and both may touch the context's flags.
ARITHMETIC(PlusExpression, +, " + ")
ARITHMETIC(MinusExpression, -, " - ")
ARITHMETIC(MultExpression, *, " * ")

#undef ARITHMETIC

double DivExpression::evaluate(ExpressionContext& context) {
    const double d = number(right, context);
    // Any flag already set ends the division, whether the divisor raised it or a node evaluated
    // earlier in the same context; the dividend is then not read.
    if (context.errorFlags != 0) return 0.0;
    if (d == 0.0) {
        context.errorFlags = kDivisionByZeroError;
        return 1.0;
    }
    return number(left, context) / d;
}
std::string DivExpression::toString() const {
    return wrapped(*this, " / ");
}
Expression* DivExpression::clone() const {
    return cloneBinary<DivExpression>(*this);
}

double ModExpression::evaluate(ExpressionContext& context) {
    // Fractions go before the division: 7.9 % 2.5 is 7 % 2 and gives 1, and a divisor of 0.5
    // counts as zero. The sign follows the left operand, so -7 % 3 gives -1.
    const int32_t a = toInt32(number(left, context));
    const int32_t b = toInt32(number(right, context));
    // Neither a zero divisor nor INT_MIN / -1 may reach the processor.
    if (b == 0) {
        context.errorFlags = kDivisionByZeroError;
        return 1.0;
    }
    if (b == -1) return 0.0;
    return static_cast<double>(a % b);
}
std::string ModExpression::toString() const {
    return wrapped(*this, " % ");
}
Expression* ModExpression::clone() const {
    return cloneBinary<ModExpression>(*this);
}

// --- Comparisons ---------------------------------------------------------------

#define COMPARISON(Name, op, word)                                                                 \
    double Name::evaluate(ExpressionContext& context) {                                            \
        const double a = number(left, context);                                                    \
        const double b = number(right, context);                                                   \
        return truth(a op b);                                                                      \
    }                                                                                              \
    std::string Name::toString() const {                                                           \
        return wrapped(*this, word);                                                               \
    }                                                                                              \
    Expression* Name::clone() const {                                                              \
        return cloneBinary<Name>(*this);                                                           \
    }

// With a NaN on either side each of these gives 0 except !=, which gives 1. Equality is exact on
// doubles: 0.1 + 0.2 = 0.3 is false.
COMPARISON(GTExpression, >, " > ")
COMPARISON(GEExpression, >=, " >= ")
COMPARISON(LTExpression, <, " < ")
COMPARISON(LEExpression, <=, " <= ")
COMPARISON(EqExpression, ==, " = ")
COMPARISON(NotEqExpression, !=, " != ")

#undef COMPARISON

// --- And, or --------------------------------------------------------------------

ChainExpression::~ChainExpression() {
    // The chain's own nodes are taken apart here, one after another; any
    // other operand goes as usual.
    std::vector<Expression*> nodes;
    // Moves an operand out of its node. And and Or nodes of either kind are queued, so mixed
    // nesting is flattened too; anything else is deleted at once. The slot is set to null so that
    // nothing deletes the operand a second time.
    auto take = [&nodes](Expression*& operand) {
        if (operand && operand->chainKind != 0)
            nodes.push_back(operand);
        else
            delete operand;
        operand = nullptr;
    };
    take(left);
    take(right);
    while (!nodes.empty()) {
        auto* node = static_cast<ChainExpression*>(nodes.back());
        nodes.pop_back();
        take(node->left);
        take(node->right);
        delete node;
    }
}

// Must run after chainKind is set, since continues compares it. An operand of the same chain
// passes its depth on unchanged, others add one. With a, b and c of depth 1, (a or b) or c has
// depth 2 at both nodes, and an and around it has 3.
void ChainExpression::setChainDepth() {
    auto below = [this](const Expression* operand) {
        if (!operand) return 1;
        return continues(operand) ? operand->depth : operand->depth + 1;
    };
    depth = std::max(below(left), below(right));
}

bool ChainExpression::isConstant(int level) const {
    return forEachOperand(
        [level](Expression* operand) { return operand && operand->isConstant(level); });
}

void ChainExpression::accept(ExpressionVisitor& visitor) {
    visitor.visit(this);
    // A stack, so the right operand goes in first to have the left one visited first. The visitor
    // thus sees a node, then its left side, then its right, as a recursive walk would give.
    std::vector<Expression*> pending = {right, left};
    while (!pending.empty()) {
        Expression* node = pending.back();
        pending.pop_back();
        if (!continues(node)) {
            if (node) node->accept(visitor);
            continue;
        }
        // Not node->accept, which would walk the operands itself; they are pushed below and would
        // be visited twice.
        visitor.visit(node);
        auto* chain = static_cast<BinaryExpression*>(node);
        pending.push_back(chain->right);
        pending.push_back(chain->left);
    }
}

std::string ChainExpression::toString() const {
    // "(" left word right ")" for every node of the chain, as printing each
    // one by itself would give.
    struct Step {
        const BinaryExpression* node;
        int done; // operands printed
    };
    std::string out;
    std::vector<Step> steps = {{this, 0}};
    while (!steps.empty()) {
        Step& step = steps.back();
        if (step.done == 2) {
            out += ')';
            steps.pop_back();
            continue;
        }
        // joinWord closes the left operand's bracket and opens the right one's; one word serves
        // the whole chain, as its nodes are of one kind. (a and b) and c prints as ((a) && (b)) &&
        // (c).
        out += step.done == 0 ? "(" : joinWord();
        const Expression* operand = step.done == 0 ? step.node->left : step.node->right;
        // Counted before the push: push_back may move the vector's elements, after which step must
        // not be used.
        ++step.done;
        if (continues(operand))
            steps.push_back({static_cast<const BinaryExpression*>(operand), 0});
        else if (operand)
            out += operand->toString();
    }
    return out;
}

Expression* ChainExpression::cloneChain() const {
    // Copies of the operands first, then each node from its two, ordered
    // as the grammar orders them.
    struct Step {
        const ChainExpression* node;
        int done; // operands copied
    };
    // Copies wait here like values in a postfix calculation. For (a and b) and c the list goes a;
    // a, b; ab; ab, c; abc.
    std::vector<std::unique_ptr<Expression>> made;
    std::vector<Step> steps = {{this, 0}};
    while (!steps.empty()) {
        Step& step = steps.back();
        if (step.done < 2) {
            const Expression* operand = step.done == 0 ? step.node->left : step.node->right;
            ++step.done;
            if (continues(operand))
                steps.push_back({static_cast<const ChainExpression*>(operand), 0});
            else
                made.emplace_back(cloneExpression(operand));
            continue;
        }
        std::unique_ptr<Expression> second = std::move(made.back());
        made.pop_back();
        std::unique_ptr<Expression> first = std::move(made.back());
        made.pop_back();
        const ChainExpression* node = step.node;
        steps.pop_back();
        // make goes through makeAnd or makeOr, so orderOperands runs again on the copies.
        made.emplace_back(node->make(first.release(), second.release()));
    }
    return made.back().release();
}

double AndExpression::evaluate(ExpressionContext& context) {
    // The first false operand ends the chain.
    double value = 1.0;
    // Operands after the first false one are not evaluated, so they raise no flags. NaN counts as
    // true and a missing operand as false. The result is 1 or 0, not an operand's value: 5 and 3
    // gives 1.
    forEachOperand([&](Expression* operand) {
        if (isTrue(number(operand, context))) return true;
        value = 0.0;
        return false;
    });
    return value;
}
Expression* AndExpression::make(Expression* left, Expression* right) const {
    return makeAnd(left, right);
}

double OrExpression::evaluate(ExpressionContext& context) {
    // The first true operand ends the chain.
    double value = 0.0;
    // Returning true from the visitor means going on, here past a false or missing operand; if
    // none is true the answer stays 0.
    forEachOperand([&](Expression* operand) {
        if (!isTrue(number(operand, context))) return true;
        value = 1.0;
        return false;
    });
    return value;
}
Expression* OrExpression::make(Expression* left, Expression* right) const {
    return makeOr(left, right);
}

// --- Text predicates -----------------------------------------------------------

// The library's own wide text answers when the left operand reads one
// (kNotPlain: the narrow way after all).
#define TEXT_PREDICATE(Name, test, print, word)                                                    \
    double Name::evaluate(ExpressionContext& context) {                                            \
        return truth(evaluateTextTest<test>(left, right, context));                                \
    }                                                                                              \
    std::string Name::toString() const {                                                           \
        return print(*this, word);                                                                 \
    }                                                                                              \
    Expression* Name::clone() const {                                                              \
        return cloneBinary<Name>(*this);                                                           \
    }

// The print words are not the source words: the case-sensitive test prints contains, which in
// source text names the caseless one, and icontains is no keyword.
TEXT_PREDICATE(ContainsExpression, TextTest::Contains, plain, " contains ")
TEXT_PREDICATE(IContainsExpression, TextTest::IContains, wrapped, " icontains ")
TEXT_PREDICATE(StartsWithExpression, TextTest::StartsWith, plain, " startswith ")
TEXT_PREDICATE(EndsWithExpression, TextTest::EndsWith, plain, " endswith ")
TEXT_PREDICATE(StreqExpression, TextTest::Streq, wrapped, " str= ")
TEXT_PREDICATE(StrneExpression, TextTest::Strne, wrapped, " str!= ")

#undef TEXT_PREDICATE

std::string StrCatExpression::evaluateString(ExpressionContext& context) {
    std::string joined = text(left, context);
    joined += ' ';
    joined += text(right, context);
    return joined;
}
std::string StrCatExpression::toString() const {
    return wrapped(*this, " strcat ");
}
Expression* StrCatExpression::clone() const {
    return cloneBinary<StrCatExpression>(*this);
}

// --- Word overlap --------------------------------------------------------------

double OverlapExpression::evaluate(ExpressionContext& context) {
    // Both operands must be present: they are called directly, not through text, which would
    // accept null.
    return Tonvale::countSharedWords(left->evaluateString(context), right->evaluateString(context),
                                     true);
}
std::string OverlapExpression::toString() const {
    return "overlap(" + plain(*this, ",") + ")";
}
Expression* OverlapExpression::clone() const {
    return cloneBinary<OverlapExpression>(*this);
}

// Reads the left operand once, in the context of this call. evaluate looks only at the stored
// words, so call this first, and again whenever the left text may have changed. Clearing keeps a
// second call from adding to the old words.
void HasOverlapExpression::prepareWords(ExpressionContext& context) {
    words.clear();
    Tonvale::splitWords(left->evaluateString(context), words, true);
}
double HasOverlapExpression::evaluate(ExpressionContext& context) {
    return Tonvale::containsAnyWord(words, right->evaluateString(context), true) ? 1.0 : 0.0;
}
std::string HasOverlapExpression::toString() const {
    return "overlap(" + plain(*this, ",") + ") != 0";
}
Expression* HasOverlapExpression::clone() const {
    Expression* copy = cloneBinary<HasOverlapExpression>(*this);
    // cloneBinary builds the copy through the inherited constructor, which knows nothing of this
    // kind's extra 4, so it is added here.
    copy->weight += 4;
    return copy;
}

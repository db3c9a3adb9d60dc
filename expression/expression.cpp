/*
 * Holds the shared workings of the expression tree: fallback evaluation, ownership and measuring
 * of operands, number printing and text narrowing. Constructors derive weight, depth and size from
 * operands that are already complete, so trees grow from the leaves up. A visitor sees a node
 * before its operands, which is how countSeedReferences walks a whole tree. Trouble during
 * evaluation is only added to the context's errorFlags here; clearing them is left to the caller.
 */
#include "expression/expression.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cwchar>

#include "expression/expression_context.h"
#include "foundation/number_conversion.h"
#include "foundation/platform_layer.h"
#include "library/model/song.h"
#include "library/records/music_data.h"

namespace {

// Saturates instead of overflowing: with both inputs at or below the cap, their sum is at most
// half of INT64_MAX, so the addition is done before the clamp without risk.
int64_t addSizes(int64_t a, int64_t b) {
    constexpr int64_t cap = INT64_MAX / 4;
    return std::min(cap, a + b);
}

} // namespace

double Expression::evaluate(ExpressionContext& context) {
    // The 1.0 returned below would pass a test for nonzero, so only this flag tells a missing
    // value from a real one.
    context.errorFlags |= kMissingValueError;
    return 1.0;
}

std::string Expression::evaluateString(ExpressionContext& context) {
    context.errorFlags |= kMissingValueError;
    return std::string();
}

void Expression::accept(ExpressionVisitor& visitor) {
    visitor.visit(this);
}

UnaryExpression::UnaryExpression(Expression* operand)
    : UnaryExpression(operand, operand ? operand->weight : 0) {}

UnaryExpression::UnaryExpression(Expression* operand, int weight)
    : Expression(weight), operand(operand) {
    // A null operand leaves the base values, depth 1 and size 1.
    if (operand) {
        depth = operand->depth + 1;
        size = addSizes(operand->size, 1);
    }
}

UnaryExpression::~UnaryExpression() {
    delete operand;
}

bool UnaryExpression::isConstant(int level) const {
    return operand && operand->isConstant(level);
}

void UnaryExpression::accept(ExpressionVisitor& visitor) {
    visitor.visit(this);
    if (operand) operand->accept(visitor);
}

// Operands of depth 3, size 5 and depth 1, size 1 give depth 4 and size 1 + 5 + 1 = 7. A null
// operand adds nothing.
BinaryExpression::BinaryExpression(Expression* left, Expression* right) : left(left), right(right) {
    int leftDepth = 0, rightDepth = 0;
    int64_t total = 1;
    if (left) {
        weight += left->weight;
        leftDepth = left->depth;
        total = addSizes(total, left->size);
    }
    if (right) {
        weight += right->weight;
        rightDepth = right->depth;
        total = addSizes(total, right->size);
    }
    depth = std::max(leftDepth, rightDepth) + 1;
    size = total;
}

BinaryExpression::~BinaryExpression() {
    delete left;
    delete right;
}

bool BinaryExpression::isConstant(int level) const {
    return left && left->isConstant(level) && right && right->isConstant(level);
}

void BinaryExpression::accept(ExpressionVisitor& visitor) {
    visitor.visit(this);
    if (left) left->accept(visitor);
    if (right) right->accept(visitor);
}

// A null operand weighs 0. Depth and size don't depend on which side an operand is on, so they
// stay right after a swap.
void BinaryExpression::orderOperands() {
    const int32_t leftWeight = left ? left->weight : 0;
    const int32_t rightWeight = right ? right->weight : 0;
    if (leftWeight < rightWeight) std::swap(left, right);
}

std::string formatExpressionNumber(double value) {
    const int32_t whole = toInt32(value);
    char buffer[32];
    // 3.0 prints as "3", while 2.5 leaves a remainder and goes on to "%lf" as "2.500000". NaN
    // fails the comparison and goes on too.
    if (whole != kInvalidInt32 && value - whole == 0.0) {
        std::snprintf(buffer, sizeof buffer, "%ld", static_cast<long>(whole));
        return buffer;
    }
    // INT32_MIN itself is whole; toInt32 reserves it for failure.
    if (value == -2147483648.0) return "-2147483648";
    // A double near 1e300 needs some 300 digits, so the length snprintf reports decides whether
    // the text fits or is printed again into a string of that size.
    const int needed = std::snprintf(buffer, sizeof buffer, "%lf", value);
    if (needed >= 0 && static_cast<size_t>(needed) < sizeof buffer) return buffer;
    // The extra character is room for the terminator, which the resize below drops.
    std::string text(static_cast<size_t>(needed) + 1, '\0');
    std::snprintf(&text[0], text.size(), "%lf", value);
    text.resize(static_cast<size_t>(needed));
    return text;
}

std::string NumberExpression::toString() const {
    return formatExpressionNumber(value);
}

std::string operandToString(const Expression* node) {
    if (!node) return std::string();
    if (node->isAtomic()) return node->toString();
    return "(" + node->toString() + ")";
}

int countSeedReferences(Expression* expression) {
    if (!expression) return 0;
    SeedCounter counter;
    expression->accept(counter);
    return counter.count;
}

// The wide text must be non-null and terminated, as its length is taken first.
void narrowInto(std::string& out, const wchar_t* wide) {
    const size_t length = std::wcslen(wide);
    out.resize(length);
    char* to = &out[0];
    // Four at a time, the bits of all of them gathered: one test at the end
    // tells whether every character was ASCII.
    uint32_t bits = 0;
    size_t i = 0;
    for (; i + 4 <= length; i += 4) {
        const uint32_t a = static_cast<uint32_t>(wide[i]), b = static_cast<uint32_t>(wide[i + 1]),
                       c = static_cast<uint32_t>(wide[i + 2]),
                       d = static_cast<uint32_t>(wide[i + 3]);
        bits |= a | b | c | d;
        to[i] = static_cast<char>(a);
        to[i + 1] = static_cast<char>(b);
        to[i + 2] = static_cast<char>(c);
        to[i + 3] = static_cast<char>(d);
    }
    for (; i < length; ++i) {
        bits |= static_cast<uint32_t>(wide[i]);
        to[i] = static_cast<char>(wide[i]);
    }
    // Values below 0x80 can't combine to 0x80 or more, and one larger value is enough to get
    // there: 0x41 | 0xE9 is 0xE9. The truncated bytes written so far are then replaced as a whole.
    if (bits >= 0x80) out = toNarrowString(wide);
}

Tonvale::Song* seedItem(ExpressionContext& context) {
    if (context.seedIndex >= context.seeds.size()) return nullptr;
    Tonvale::MusicData* seed = context.seeds[context.seedIndex];
    // The kind has to be checked before the cast below, which verifies nothing itself.
    if (!seed || seed->getDataKind() != 2) return nullptr;
    return static_cast<Tonvale::Song*>(seed);
}

#include "expression/compiled_expression.h"

#include <array>
#include <cmath>
#include <cstring>
#include <typeinfo>
#include <utility>

#include "expression/expression.h"
#include "expression/expression_context.h"
#include "expression/name_cells.h"
#include "expression/operator_expressions.h"
#include "expression/reference_expressions.h"
#include "expression/song_field_expressions.h"
#include "expression/song_numbers.h"
#include "foundation/number_conversion.h"
#include "foundation/platform_layer.h"
#include "library/model/engine.h"
#include "library/model/song_table.h"

using textpredicates::CaseTable;
using textpredicates::TextTest;
using Tonvale::Song;

enum class CompiledExpression::Code : uint8_t {
    End,
    Number, // push number
    Field,  // push read's value for the item
    // A test pushes 1 or 0; its And form, when false, pushes 0 and jumps,
    // its Or form, when true, pushes 1 and jumps; either goes on otherwise.
    FieldTest, // test(item, number), noItem without one
    FieldTestAnd,
    FieldTestOr,
    TextTest, // texts_[text]
    TextTestAnd,
    TextTestOr,
    SongValue, // push node's songValue for the item
    Now,
    Tree, // push node->evaluate
    Add,
    Subtract,
    Multiply,
    Negate,
    Abs,
    Not,
    Compare,   // kind: the comparison
    DivCheck,  // the divisor on top: a raised flag or 0 jump with the value
    DivFinish, // dividend over divisor
    Mod,
    AndTest, // false (not NaN): 0 and jump; else pop
    OrTest,  // true: 1 and jump; else pop
    ToBool,
};

namespace {

// What the run loop's stack holds at most; deeper programs run as a tree.
constexpr int kStackLimit = 64;

enum Comparison : uint8_t { Greater, GreaterEqual, Less, LessEqual, Equal, NotEqual };
constexpr int kComparisons = 6;

double truth(bool value) {
    return value ? 1.0 : 0.0;
}

template <int kind> bool compareAs(double a, double b) {
    if constexpr (kind == Greater) return a > b;
    if constexpr (kind == GreaterEqual) return a >= b;
    if constexpr (kind == Less) return a < b;
    if constexpr (kind == LessEqual) return a <= b;
    if constexpr (kind == Equal) return a == b;
    if constexpr (kind == NotEqual) return a != b;
}

bool compare(uint8_t kind, double a, double b) {
    switch (kind) {
    case Greater:
        return compareAs<Greater>(a, b);
    case GreaterEqual:
        return compareAs<GreaterEqual>(a, b);
    case Less:
        return compareAs<Less>(a, b);
    case LessEqual:
        return compareAs<LessEqual>(a, b);
    case Equal:
        return compareAs<Equal>(a, b);
    default:
        return compareAs<NotEqual>(a, b);
    }
}

// a op b as b op' a.
uint8_t mirrored(int kind) {
    switch (kind) {
    case Greater:
        return Less;
    case GreaterEqual:
        return LessEqual;
    case Less:
        return Greater;
    case LessEqual:
        return GreaterEqual;
    default:
        return static_cast<uint8_t>(kind);
    }
}

// One function per song number and comparison, so a test is one read and
// one comparison.
constexpr size_t kSongNumbers = static_cast<size_t>(SongNumber::Enabled) + 1;

template <size_t field, int kind> bool fieldTestOf(const Song& song, double constant) {
    return compareAs<kind>(songNumber(static_cast<SongNumber>(field), song), constant);
}
template <size_t field> double fieldReadOf(const Song& song) {
    return songNumber(static_cast<SongNumber>(field), song);
}

template <int kind, size_t... fields>
constexpr std::array<CompiledExpression::FieldTest, kSongNumbers>
testRow(std::index_sequence<fields...>) {
    return {{&fieldTestOf<fields, kind>...}};
}
template <size_t... fields>
constexpr std::array<CompiledExpression::FieldRead, kSongNumbers>
readRow(std::index_sequence<fields...>) {
    return {{&fieldReadOf<fields>...}};
}

constexpr auto kFields = std::make_index_sequence<kSongNumbers>();
constexpr std::array<std::array<CompiledExpression::FieldTest, kSongNumbers>, kComparisons>
    fieldTests = {testRow<Greater>(kFields), testRow<GreaterEqual>(kFields),
                  testRow<Less>(kFields),    testRow<LessEqual>(kFields),
                  testRow<Equal>(kFields),   testRow<NotEqual>(kFields)};
constexpr std::array<CompiledExpression::FieldRead, kSongNumbers> fieldReads = readRow(kFields);

template <int column> const wchar_t* nameOf(const Song& song) {
    return songNameCell(song, column);
}

CompiledExpression::NameRead nameRead(int column) {
    switch (column) {
    case Tonvale::ColumnAlbum:
        return nameOf<Tonvale::ColumnAlbum>;
    case Tonvale::ColumnArtist:
        return nameOf<Tonvale::ColumnArtist>;
    case Tonvale::ColumnTitle:
        return nameOf<Tonvale::ColumnTitle>;
    default:
        return nameOf<Tonvale::ColumnGenre>;
    }
}

template <typename T> bool is(const Expression* node) {
    return node && typeid(*node) == typeid(T);
}

int comparisonOf(const Expression* node) {
    if (is<GTExpression>(node)) return Greater;
    if (is<GEExpression>(node)) return GreaterEqual;
    if (is<LTExpression>(node)) return Less;
    if (is<LEExpression>(node)) return LessEqual;
    if (is<EqExpression>(node)) return Equal;
    if (is<NotEqExpression>(node)) return NotEqual;
    return -1;
}

int textTestOf(const Expression* node) {
    if (is<ContainsExpression>(node)) return static_cast<int>(TextTest::Contains);
    if (is<IContainsExpression>(node)) return static_cast<int>(TextTest::IContains);
    if (is<StartsWithExpression>(node)) return static_cast<int>(TextTest::StartsWith);
    if (is<EndsWithExpression>(node)) return static_cast<int>(TextTest::EndsWith);
    if (is<StreqExpression>(node)) return static_cast<int>(TextTest::Streq);
    if (is<StrneExpression>(node)) return static_cast<int>(TextTest::Strne);
    return -1;
}

// Nodes whose value needs no song, context or flag: worked out once.
bool isPure(const Expression* node) {
    if (!node) return false;
    if (is<NumberExpression>(node)) return true;
    if (is<AndExpression>(node) || is<OrExpression>(node))
        return static_cast<const ChainExpression*>(node)->forEachOperand(
            [](Expression* operand) { return isPure(operand); });
    if (comparisonOf(node) >= 0 || is<PlusExpression>(node) || is<MinusExpression>(node) ||
        is<MultExpression>(node)) {
        const auto* binary = static_cast<const BinaryExpression*>(node);
        return isPure(binary->left) && isPure(binary->right);
    }
    if (is<NegateExpression>(node) || is<AbsExpression>(node) || is<NotExpression>(node))
        return isPure(static_cast<const UnaryExpression*>(node)->operand);
    return false;
}

double pureValue(Expression* node) {
    ExpressionContext scratch(nullptr, static_cast<Song*>(nullptr));
    return node->evaluate(scratch);
}

// The song number a node reads, or None.
SongNumber numberOf(const Expression* node) {
    const auto* field = dynamic_cast<const SongNumberExpression*>(node);
    return field ? field->field : SongNumber::None;
}

// The operands of a run of and (or or) nodes in the order they are read:
// a chain's value is its first false (true) operand's, else its last's.
void chainOperands(Expression* node, std::vector<Expression*>& out) {
    static_cast<const ChainExpression*>(node)->forEachOperand([&out](Expression* operand) {
        out.push_back(operand);
        return true;
    });
}

} // namespace

CompiledExpression::CompiledExpression(Expression* tree) : tree_(tree) {
    lower(tree);
    emit(Op{Code::End}, 0);
    if (maxDepth_ > kStackLimit) {
        ops_.clear();
        texts_.clear();
        Op whole{Code::Tree};
        whole.node = tree;
        ops_.push_back(whole);
        ops_.push_back(Op{Code::End});
    }
    threadJumps();
}

void CompiledExpression::emit(const Op& op, int pushed) {
    ops_.push_back(op);
    depth_ += pushed;
    // A short cut pushes its value as it leaves.
    if (depth_ + 1 > maxDepth_) maxDepth_ = depth_ + 1;
}

bool CompiledExpression::emitFieldTest(int comparison, int field, double constant, Branch branch) {
    Op op{static_cast<Code>(static_cast<int>(Code::FieldTest) + static_cast<int>(branch))};
    op.number = constant;
    op.test = fieldTests[static_cast<size_t>(comparison)][static_cast<size_t>(field)];
    op.noItem = compare(static_cast<uint8_t>(comparison), 0.0, constant);
    emit(op, branch == Branch::Push ? 1 : 0);
    return true;
}

// Emits the node as one test op; false (nothing emitted) when it is none.
// Where only its truth counts, a field is a test of its own: x != 0 holds
// for NaN as truth does.
bool CompiledExpression::emitTest(Expression* node, Branch branch, bool truthOnly) {
    if (!node || isPure(node)) return false;
    if (truthOnly) {
        const SongNumber field = numberOf(node);
        if (field != SongNumber::None)
            return emitFieldTest(NotEqual, static_cast<int>(field), 0.0, branch);
    }
    const int comparison = comparisonOf(node);
    if (comparison >= 0) {
        // A field against a constant; neither side raises a flag, so which
        // one is read first makes no difference.
        auto* binary = static_cast<BinaryExpression*>(node);
        const SongNumber leftField = numberOf(binary->left);
        if (leftField != SongNumber::None && isPure(binary->right))
            return emitFieldTest(comparison, static_cast<int>(leftField), pureValue(binary->right),
                                 branch);
        const SongNumber rightField = numberOf(binary->right);
        if (rightField != SongNumber::None && isPure(binary->left))
            return emitFieldTest(mirrored(comparison), static_cast<int>(rightField),
                                 pureValue(binary->left), branch);
        return false;
    }
    if (is<NotExpression>(node)) {
        // !x is x = 0, NaN included (neither holds for it).
        const SongNumber field = numberOf(static_cast<UnaryExpression*>(node)->operand);
        if (field != SongNumber::None)
            return emitFieldTest(Equal, static_cast<int>(field), 0.0, branch);
        return false;
    }
    return emitTextTest(node, branch);
}

bool CompiledExpression::emitTextTest(Expression* node, Branch branch) {
    const int test = textTestOf(node);
    if (test < 0) return false;
    auto* binary = static_cast<BinaryExpression*>(node);
    const auto* lookup = dynamic_cast<const LookupExpression*>(binary->left);
    const std::string* part = binary->right ? binary->right->constantText() : nullptr;
    if (!lookup || !isNameColumn(lookup->column) || !part) return false;
    TextOperand text;
    text.test = static_cast<TextTest>(test);
    text.name = nameRead(lookup->column);
    text.left = binary->left;
    text.part = part;
    // The mapped part: contains reads up to the part's first NUL, startswith
    // its whole length, str= and str!= up to and with its first NUL.
    const size_t untilNul = std::strlen(part->c_str());
    const bool upper = text.test == TextTest::IContains;
    const CaseTable table = upper ? CaseTable::upper() : CaseTable::lower();
    switch (text.test) {
    case TextTest::IContains:
        text.length = untilNul;
        break;
    case TextTest::StartsWith:
        text.length = part->size();
        break;
    case TextTest::Streq:
    case TextTest::Strne:
        text.length = untilNul + 1;
        break;
    default:
        break; // no wide test
    }
    for (size_t k = 0; k < text.length; ++k)
        text.mapped.push_back(static_cast<char>(table(textpredicates::byteAt(*part, k))));
    text.mappedWith = table.key();
    texts_.push_back(std::move(text));
    Op op{static_cast<Code>(static_cast<int>(Code::TextTest) + static_cast<int>(branch))};
    op.text = texts_.size() - 1;
    emit(op, branch == Branch::Push ? 1 : 0);
    return true;
}

void CompiledExpression::lowerChain(Expression* node, bool isAnd) {
    std::vector<Expression*> operands;
    chainOperands(node, operands);
    std::vector<size_t> exits;
    for (size_t i = 0; i + 1 < operands.size(); ++i) {
        exits.push_back(ops_.size());
        if (emitTest(operands[i], isAnd ? Branch::And : Branch::Or, true)) continue;
        lower(operands[i]);
        exits.back() = ops_.size();
        emit(Op{isAnd ? Code::AndTest : Code::OrTest}, -1);
    }
    // The last operand's truth is the chain's.
    if (!emitTest(operands.back(), Branch::Push, true) && !lower(operands.back()))
        emit(Op{Code::ToBool}, 0);
    for (size_t exit : exits)
        ops_[exit].target = static_cast<int32_t>(ops_.size());
}

// Emits ops that push the node's value; true when it is 0 or 1 exactly.
bool CompiledExpression::lower(Expression* node) {
    if (!node) {
        emit(Op{Code::Number}, 1);
        return false;
    }
    if (isPure(node)) {
        Op op{Code::Number};
        op.number = pureValue(node);
        emit(op, 1);
        return op.number == 1.0 || (op.number == 0.0 && !std::signbit(op.number));
    }
    if (emitTest(node, Branch::Push, false)) return true;
    const SongNumber field = numberOf(node);
    if (field != SongNumber::None) {
        Op op{Code::Field};
        op.read = fieldReads[static_cast<size_t>(field)];
        emit(op, 1);
        return false;
    }
    if (is<AndExpression>(node) || is<OrExpression>(node)) {
        lowerChain(node, is<AndExpression>(node));
        return true;
    }
    const int comparison = comparisonOf(node);
    if (comparison >= 0) {
        auto* binary = static_cast<BinaryExpression*>(node);
        lower(binary->left);
        lower(binary->right);
        Op op{Code::Compare};
        op.kind = static_cast<uint8_t>(comparison);
        emit(op, -1);
        return true;
    }
    if (is<NotExpression>(node)) {
        lower(static_cast<UnaryExpression*>(node)->operand);
        emit(Op{Code::Not}, 0);
        return true;
    }
    if (is<NegateExpression>(node) || is<AbsExpression>(node)) {
        lower(static_cast<UnaryExpression*>(node)->operand);
        emit(Op{is<NegateExpression>(node) ? Code::Negate : Code::Abs}, 0);
        return false;
    }
    if (is<PlusExpression>(node) || is<MinusExpression>(node) || is<MultExpression>(node) ||
        is<ModExpression>(node)) {
        auto* binary = static_cast<BinaryExpression*>(node);
        lower(binary->left);
        lower(binary->right);
        const Code code = is<PlusExpression>(node)    ? Code::Add
                          : is<MinusExpression>(node) ? Code::Subtract
                          : is<MultExpression>(node)  ? Code::Multiply
                                                      : Code::Mod;
        emit(Op{code}, -1);
        return false;
    }
    if (is<DivExpression>(node)) {
        // The divisor first, as the node reads it.
        auto* binary = static_cast<BinaryExpression*>(node);
        lower(binary->right);
        const size_t check = ops_.size();
        emit(Op{Code::DivCheck}, 0);
        lower(binary->left);
        emit(Op{Code::DivFinish}, -1);
        ops_[check].target = static_cast<int32_t>(ops_.size());
        return false;
    }
    if (is<NowExpression>(node)) {
        emit(Op{Code::Now}, 1);
        return false;
    }
    Op op{Code::Tree};
    if (dynamic_cast<SongFieldExpression*>(node)) op.code = Code::SongValue;
    op.node = node;
    emit(op, 1);
    return false;
}

void CompiledExpression::threadJumps() {
    // A short cut that lands on a test of its own kind lands where that one
    // would send the same value, and a value that is 0 or 1 passes ToBool.
    auto same = [](Code a, Code b) {
        const bool andA = a == Code::AndTest || a == Code::FieldTestAnd || a == Code::TextTestAnd;
        const bool orA = a == Code::OrTest || a == Code::FieldTestOr || a == Code::TextTestOr;
        return (andA && b == Code::AndTest) || (orA && b == Code::OrTest);
    };
    for (Op& op : ops_) {
        const bool shortCut = op.code == Code::AndTest || op.code == Code::OrTest ||
                              op.code == Code::FieldTestAnd || op.code == Code::FieldTestOr ||
                              op.code == Code::TextTestAnd || op.code == Code::TextTestOr;
        if (!shortCut) continue;
        for (;;) {
            const Op& next = ops_[static_cast<size_t>(op.target)];
            if (same(op.code, next.code))
                op.target = next.target;
            else if (next.code == Code::ToBool)
                ++op.target;
            else
                break;
        }
    }
}

size_t CompiledExpression::treeNodeCount() const {
    size_t count = 0;
    for (const Op& op : ops_)
        if (op.code == Code::Tree) ++count;
    return count;
}

inline bool CompiledExpression::fieldHolds(const Op& op, const Song* song) {
    return song ? op.test(*song, op.number) : op.noItem;
}

// The ways a text test leaves the quick path, kept out of it so that it
// stays short: no item (the column read as the tree reads it), and a name
// that is not plain ASCII or tables that are not the ones mapped with.
__attribute__((noinline)) bool CompiledExpression::textWithoutItem(const TextOperand& text,
                                                                   ExpressionContext& context) {
    return textpredicates::narrowTest(text.test, text.left->evaluateString(context), *text.part);
}

__attribute__((noinline)) bool CompiledExpression::textTheLongWay(const TextOperand& text,
                                                                  const wchar_t* name) {
    const int quick = textpredicates::wideTest(text.test, name, *text.part);
    if (quick != textpredicates::kNotPlain) return quick != 0;
    return textpredicates::narrowTest(text.test, toNarrowString(name), *text.part);
}

// kNotPlain when the answer is the long way's to give.
template <typename Test>
inline int mappedTest(CaseTable table, const void* mappedWith, const Test& test) {
    return table.key() && table.key() == mappedWith ? test(table) : textpredicates::kNotPlain;
}

__attribute__((always_inline)) inline bool
CompiledExpression::textHolds(const TextOperand& text, const Song* song,
                              ExpressionContext& context) {
    if (!song) return textWithoutItem(text, context);
    const wchar_t* name = text.name(*song);
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.mapped.data());
    const auto mapped = [bytes](size_t k) { return bytes[k]; };
    int quick = textpredicates::kNotPlain;
    switch (text.test) {
    case TextTest::IContains:
        quick = mappedTest(CaseTable::upper(), text.mappedWith, [&](CaseTable upper) {
            return textpredicates::wideContainsMapped(name, text.length, mapped, upper);
        });
        break;
    case TextTest::StartsWith:
        quick = mappedTest(CaseTable::lower(), text.mappedWith, [&](CaseTable lower) {
            return textpredicates::wideStartsWithMapped(name, text.length, mapped, lower);
        });
        break;
    case TextTest::Streq:
    case TextTest::Strne:
        quick = mappedTest(CaseTable::lower(), text.mappedWith, [&](CaseTable lower) {
            return textpredicates::wideEqualMapped(name, mapped, lower);
        });
        if (text.test == TextTest::Strne) quick = textpredicates::negated(quick);
        break;
    default:
        break;
    }
    if (quick != textpredicates::kNotPlain) return quick != 0;
    return textTheLongWay(text, name);
}

double CompiledExpression::run(ExpressionContext& context) const {
    // Slot 0 is never a value: top starts on it, so that the first push
    // lands in slot 1 without pointing before the array.
    double stack[kStackLimit + 1];
    double* top = stack;
    const Op* const ops = ops_.data();
    const Op* op = ops;
    // Read once: only a node run as the tree could move it.
    const Song* item = currentItem(context);
    // Goes on at the op's target (the loop steps past the one before it).
#define JUMP() op = ops + op->target - 1
    for (;; ++op) {
        switch (op->code) {
        case Code::End:
            return *top;
        case Code::Number:
            *++top = op->number;
            break;
        case Code::Field:
            *++top = item ? op->read(*item) : 0.0;
            break;
        case Code::FieldTest:
            *++top = truth(fieldHolds(*op, item));
            break;
        case Code::FieldTestAnd:
            if (!fieldHolds(*op, item)) {
                *++top = 0.0;
                JUMP();
            }
            break;
        case Code::FieldTestOr:
            if (fieldHolds(*op, item)) {
                *++top = 1.0;
                JUMP();
            }
            break;
        case Code::TextTest:
            *++top = truth(textHolds(texts_[op->text], item, context));
            break;
        case Code::TextTestAnd:
            if (!textHolds(texts_[op->text], item, context)) {
                *++top = 0.0;
                JUMP();
            }
            break;
        case Code::TextTestOr:
            if (textHolds(texts_[op->text], item, context)) {
                *++top = 1.0;
                JUMP();
            }
            break;
        case Code::SongValue:
            *++top = item ? static_cast<SongFieldExpression*>(op->node)->songValue(*item) : 0.0;
            break;
        case Code::Now:
            if (context.now == 0) context.now = Tonvale::currentTime32();
            *++top = context.now;
            break;
        case Code::Tree:
            *++top = op->node->evaluate(context);
            item = currentItem(context);
            break;
        case Code::Add:
            top[-1] = top[-1] + top[0];
            --top;
            break;
        case Code::Subtract:
            top[-1] = top[-1] - top[0];
            --top;
            break;
        case Code::Multiply:
            top[-1] = top[-1] * top[0];
            --top;
            break;
        case Code::Negate:
            *top = -*top;
            break;
        case Code::Abs:
            if (!(*top >= 0 || std::isnan(*top))) *top = -*top;
            break;
        case Code::Not:
            *top = truth(!(*top != 0.0));
            break;
        case Code::Compare:
            top[-1] = truth(compare(op->kind, top[-1], top[0]));
            --top;
            break;
        case Code::DivCheck:
            if (context.errorFlags != 0) {
                *top = 0.0;
                JUMP();
            } else if (*top == 0.0) {
                context.errorFlags = kDivisionByZeroError;
                *top = 1.0;
                JUMP();
            }
            break;
        case Code::DivFinish:
            top[-1] = top[0] / top[-1];
            --top;
            break;
        case Code::Mod: {
            const int32_t a = toInt32(top[-1]);
            const int32_t b = toInt32(top[0]);
            --top;
            // Neither a zero divisor nor INT_MIN / -1 may reach the processor.
            if (b == 0) {
                context.errorFlags = kDivisionByZeroError;
                *top = 1.0;
            } else {
                *top = b == -1 ? 0.0 : static_cast<double>(a % b);
            }
            break;
        }
        case Code::AndTest:
            if (*top == 0.0) {
                *top = 0.0; // not -0
                JUMP();
            } else {
                --top;
            }
            break;
        case Code::OrTest:
            if (*top != 0.0) {
                *top = 1.0;
                JUMP();
            } else {
                --top;
            }
            break;
        case Code::ToBool:
            *top = truth(*top != 0.0);
            break;
        }
    }
#undef JUMP
}

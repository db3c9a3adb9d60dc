#include "expression/operator_expressions.h"

#include <strings.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "expression/expression_context.h"
#include "foundation/number_conversion.h"
#include "foundation/platform_layer.h"
#include "foundation/text_utilities.h"
#include "library/word_overlap.h"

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

template <typename T> Expression* cloneBinary(const BinaryExpression& node) {
    Expression* left = cloneExpression(node.left);
    Expression* right = cloneExpression(node.right);
    return new T(left, right);
}

template <typename T> Expression* cloneUnary(const UnaryExpression& node) {
    return new T(cloneExpression(node.operand));
}

double number(Expression* node, ExpressionContext& context) {
    return node ? node->evaluate(context) : 0.0;
}

std::string text(Expression* node, ExpressionContext& context) {
    return node ? node->evaluateString(context) : std::string();
}

// The operand's text: its own when it is fixed, else evaluated into held.
const std::string& textOf(Expression* node, ExpressionContext& context, std::string& held) {
    if (node)
        if (const std::string* fixed = node->constantText()) return *fixed;
    held = text(node, context);
    return held;
}

// Each byte's upper and lower case in the character-type locale, as toupper
// and tolower give them. With the C library's own tables (the ones those
// functions read), fetched once per test instead of a call per character.
class CaseTables {
public:
#if defined(__GLIBC__)
    CaseTables() : upper_(*__ctype_toupper_loc()), lower_(*__ctype_tolower_loc()) {}
    unsigned char upper(unsigned char c) const {
        return static_cast<unsigned char>(upper_[c]);
    }
    unsigned char lower(unsigned char c) const {
        return static_cast<unsigned char>(lower_[c]);
    }

private:
    const int32_t* upper_;
    const int32_t* lower_;
#else
    unsigned char upper(unsigned char c) const {
        return static_cast<unsigned char>(std::toupper(c));
    }
    unsigned char lower(unsigned char c) const {
        return static_cast<unsigned char>(std::tolower(c));
    }
#endif
};

CaseTables caseTables() {
    return CaseTables();
}

unsigned char byteAt(const std::string& text, size_t at) {
    return static_cast<unsigned char>(text[at]);
}

// strFindNoCase's answer, up to the first NUL as the C-string search reads.
bool containsCaseless(const std::string& text, const std::string& part) {
    const size_t length = std::strlen(text.c_str());
    const size_t wanted = std::strlen(part.c_str());
    if (wanted == 0) return true;
    if (wanted > length) return false;
    const CaseTables cases = caseTables();
    const unsigned char first = cases.upper(byteAt(part, 0));
    for (size_t i = 0; i + wanted <= length; ++i) {
        if (cases.upper(byteAt(text, i)) != first) continue;
        size_t k = 1;
        while (k < wanted && cases.upper(byteAt(text, i + k)) == cases.upper(byteAt(part, k)))
            ++k;
        if (k == wanted) return true;
    }
    return false;
}

// The same tests straight on a wide library text. While the characters read
// are ASCII they are the narrow text's bytes, so the answers are the narrow
// tests' own; at a character that is not, -1 asks for the narrow text.
constexpr int kNotPlain = -1;

bool isPlain(wchar_t c) {
    return static_cast<uint32_t>(c) < 0x80;
}

int wideContainsCaseless(const wchar_t* text, const std::string& part) {
    const size_t wanted = std::strlen(part.c_str());
    if (wanted == 0) return 1;
    const CaseTables cases = caseTables();
    const unsigned char first = cases.upper(byteAt(part, 0));
    for (size_t i = 0; text[i]; ++i) {
        if (!isPlain(text[i])) return kNotPlain;
        if (cases.upper(static_cast<unsigned char>(text[i])) != first) continue;
        for (size_t k = 1;; ++k) {
            if (k == wanted) return 1;
            const wchar_t c = text[i + k];
            if (c == 0) return 0; // too little text left for any later place
            if (!isPlain(c)) return kNotPlain;
            if (cases.upper(static_cast<unsigned char>(c)) != cases.upper(byteAt(part, k))) break;
        }
    }
    return 0;
}

// strncasecmp over the prefix's length, the text at least as long.
int wideStartsWith(const wchar_t* text, const std::string& prefix) {
    const CaseTables cases = caseTables();
    for (size_t k = 0; k < prefix.size(); ++k) {
        const wchar_t c = text[k];
        if (c == 0) return 0;
        if (!isPlain(c)) return kNotPlain;
        if (cases.lower(static_cast<unsigned char>(c)) != cases.lower(byteAt(prefix, k))) return 0;
    }
    return 1;
}

// strcasecmp == 0.
int wideEqualCaseless(const wchar_t* text, const std::string& other) {
    const CaseTables cases = caseTables();
    const char* b = other.c_str();
    for (size_t k = 0;; ++k) {
        const wchar_t c = text[k];
        if (!isPlain(c)) return kNotPlain;
        if (cases.lower(static_cast<unsigned char>(c)) !=
            cases.lower(static_cast<unsigned char>(b[k])))
            return 0;
        if (c == 0) return 1;
    }
}

int negated(int answer) {
    return answer == kNotPlain ? kNotPlain : !answer;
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

ARITHMETIC(PlusExpression, +, " + ")
ARITHMETIC(MinusExpression, -, " - ")
ARITHMETIC(MultExpression, *, " * ")

#undef ARITHMETIC

double DivExpression::evaluate(ExpressionContext& context) {
    const double d = number(right, context);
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

COMPARISON(GTExpression, >, " > ")
COMPARISON(GEExpression, >=, " >= ")
COMPARISON(LTExpression, <, " < ")
COMPARISON(LEExpression, <=, " <= ")
COMPARISON(EqExpression, ==, " = ")
COMPARISON(NotEqExpression, !=, " != ")

#undef COMPARISON

double AndExpression::evaluate(ExpressionContext& context) {
    if (!isTrue(number(left, context))) return 0.0;
    return truth(isTrue(number(right, context)));
}
std::string AndExpression::toString() const {
    return "(" + plain(*this, ") && (") + ")";
}
Expression* AndExpression::clone() const {
    Expression* a = cloneExpression(left);
    return makeAnd(a, cloneExpression(right));
}

double OrExpression::evaluate(ExpressionContext& context) {
    if (isTrue(number(left, context))) return 1.0;
    return truth(isTrue(number(right, context)));
}
std::string OrExpression::toString() const {
    return "(" + plain(*this, ") || (") + ")";
}
Expression* OrExpression::clone() const {
    Expression* a = cloneExpression(left);
    return makeOr(a, cloneExpression(right));
}

// --- Text predicates -----------------------------------------------------------

// wideTest answers from the library's own wide text when the left operand
// reads one (kNotPlain: the narrow way after all).
#define TEXT_PREDICATE(Name, test, wideTest, print, word)                                          \
    double Name::evaluate(ExpressionContext& context) {                                            \
        std::string heldLeft, heldRight;                                                           \
        if (const wchar_t* name = left ? left->libraryText(context) : nullptr) {                   \
            const std::string& p = textOf(right, context, heldRight);                              \
            const int quick = wideTest;                                                            \
            if (quick != kNotPlain) return truth(quick != 0);                                      \
            const std::string s = toNarrowString(name);                                            \
            return truth(test);                                                                    \
        }                                                                                          \
        const std::string& s = textOf(left, context, heldLeft);                                    \
        const std::string& p = textOf(right, context, heldRight);                                  \
        return truth(test);                                                                        \
    }                                                                                              \
    std::string Name::toString() const {                                                           \
        return print(*this, word);                                                                 \
    }                                                                                              \
    Expression* Name::clone() const {                                                              \
        return cloneBinary<Name>(*this);                                                           \
    }

TEXT_PREDICATE(ContainsExpression, std::strstr(s.c_str(), p.c_str()) != nullptr, kNotPlain, plain,
               " contains ")
TEXT_PREDICATE(IContainsExpression, containsCaseless(s, p), wideContainsCaseless(name, p), wrapped,
               " icontains ")
TEXT_PREDICATE(StartsWithExpression,
               s.size() >= p.size() && strncasecmp(s.c_str(), p.c_str(), p.size()) == 0,
               wideStartsWith(name, p), plain, " startswith ")
TEXT_PREDICATE(EndsWithExpression,
               s.size() >= p.size() &&
                   strcasecmp(s.c_str() + (s.size() - p.size()), p.c_str()) == 0,
               kNotPlain, plain, " endswith ")
TEXT_PREDICATE(StreqExpression, strcasecmp(s.c_str(), p.c_str()) == 0, wideEqualCaseless(name, p),
               wrapped, " str= ")
TEXT_PREDICATE(StrneExpression, strcasecmp(s.c_str(), p.c_str()) != 0,
               negated(wideEqualCaseless(name, p)), wrapped, " str!= ")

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
    return Tonvale::countSharedWords(left->evaluateString(context), right->evaluateString(context),
                                     true);
}
std::string OverlapExpression::toString() const {
    return "overlap(" + plain(*this, ",") + ")";
}
Expression* OverlapExpression::clone() const {
    return cloneBinary<OverlapExpression>(*this);
}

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
    copy->weight += 4;
    return copy;
}

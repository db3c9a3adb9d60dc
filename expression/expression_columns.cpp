/*
 * Turns expression text into a song table column that owns its parsed tree. Each read builds a
 * fresh context with no engine, so flags don't carry over between songs; texts come from the tree
 * and numbers from the compiled program.
 */
#include "expression/expression_columns.h"

#include <memory>

#include "expression/expression_context.h"
#include "expression/parse_expression.h"
#include "foundation/platform_layer.h"

namespace {

class ParsedColumnExpression : public Tonvale::ColumnExpression {
public:
    explicit ParsedColumnExpression(std::unique_ptr<Expression> expression)
        : expression_(std::move(expression)), compiled_(expression_.get()) {}

    std::wstring evaluateToText(const Tonvale::Song& song) override {
        ExpressionContext context(nullptr, const_cast<Tonvale::Song*>(&song));
        return toWideString(context.evaluateToText(expression_.get()));
    }

    bool evaluateToNumber(const Tonvale::Song& song, double& value) override {
        ExpressionContext context(nullptr, const_cast<Tonvale::Song*>(&song));
        value = context.evaluate(compiled_);
        return context.errorFlags == 0;
    }

private:
    // Must stay declared before compiled_: members are initialised in that order and destroyed in
    // reverse, and compiled_ holds a bare pointer into this tree.
    const std::unique_ptr<Expression> expression_;
    // Sorting by the column reads it for every song.
    const CompiledExpression compiled_;
};

} // namespace

bool addExpressionColumn(const char* name, const char* text, bool numeric) {
    std::unique_ptr<Expression> expression(parseExpression(text, 0));
    if (!expression) return false;
    auto column = std::make_shared<ParsedColumnExpression>(std::move(expression));
    return Tonvale::addExpressionColumn(toWideString(name ? name : ""), std::move(column), numeric);
}

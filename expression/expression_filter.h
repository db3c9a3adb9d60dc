#pragma once
// A song filter that matches songs by one expression.

#include <memory>

#include "expression/compiled_expression.h"
#include "expression/expression.h"
#include "library/model/song_filter.h"

namespace Tonvale {

class ExpressionFilter : public SongFilter {
public:
    // Takes ownership of the expression (may be null: matches nothing).
    ExpressionFilter(Expression* expression, int kind);

    bool isExpressionFilter() const override { return true; }
    // Non-zero or NaN; the error flags are not consulted.
    bool matches(Engine* engine, const Song* song) override;

    // Fixed at construction: the compiled program reads it.
    const std::unique_ptr<Expression> expression;

private:
    const CompiledExpression compiled_;
};

// Lets the library's engine filters take expression texts ("?" first).
void installExpressionFilters();

} // namespace Tonvale

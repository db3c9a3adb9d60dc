#include "expression/expression_filter.h"

#include "expression/expression_context.h"

namespace Tonvale {

ExpressionFilter::ExpressionFilter(Expression* expression, int kind)
    : SongFilter(kind), expression(expression) {}

bool ExpressionFilter::matches(Engine* engine, const Song* song) {
    ExpressionContext context(engine, const_cast<Song*>(song));
    return context.evaluate(expression.get()) != 0;
}

} // namespace Tonvale

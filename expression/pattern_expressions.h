#pragma once
// Lets the %{...} parts of naming patterns reach the expression language.

namespace Tonvale {

// Sets the naming patterns' expression hooks; once at start, before any
// pattern is expanded on another thread.
void installPatternExpressions();

} // namespace Tonvale

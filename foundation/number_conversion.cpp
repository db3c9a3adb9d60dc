#include "foundation/number_conversion.h"

// The conversions are inline in the header; this unit keeps the header
// compiling on its own.

#pragma once
// Expression columns of the song table: a parsed expression per column,
// evaluated for one song with no library.

#include "library/model/song_table.h"

// Parses the text and takes the next free column (33-42). False when the
// text does not parse or every column is taken.
bool addExpressionColumn(const char* name, const char* text, bool numeric);

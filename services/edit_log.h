#pragma once
// The log of applied tag edits: three lines per edit ("#number *time @field :
// path", the old value, the new value), appended to; read back for one song
// as proposals that restore what the song had before its first logged edit
// of each field. A line break inside a text is written as a blank, so a
// value can never shift the records.

#include <string>

#include "library/records/auto_tags_table_row.h"

namespace Tonvale {
class Song;
}

// None by default: the log is then neither written nor read.
extern std::wstring editLogPath;

// The checked rows; false without a path or when the log cannot be written.
bool writeEditLog(const AutoTagRows& rows);
// Rows are appended; false without a path or when the log cannot be read.
bool readEditLog(const Tonvale::Song& song, AutoTagRows& rows);

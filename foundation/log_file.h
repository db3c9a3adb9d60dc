#pragma once
// The append-only log: opened, written and closed for every entry.

#include <ctime>
#include <string>

extern std::wstring logFilePath; // empty: no log file, nothing is written
extern bool loggingEnabled;      // on at start
extern bool logExceptions;       // off at start; read by the error paths, not the writers

// time: 0 no stamp, negative the current time, positive that time.
void logMessage(time_t time, const wchar_t* text);
void logMessageNarrow(time_t time, const char* text);
void logTrappedException(const wchar_t* operation);

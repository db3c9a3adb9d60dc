/*
 * Appends entries to the log, opening and closing the file around each one, so no handle is kept
 * between calls. Both writers go through openLog, which yields null when logging is off, no path
 * is set or the open fails, and the entry is then dropped. The time argument selects the layout:
 * an unstamped line, or a stamp line followed by the text indented by one space.
 */
#include "foundation/log_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "foundation/failure_notices.h"
#include "foundation/platform_layer.h"

std::wstring logFilePath;
bool loggingEnabled = true;
bool logExceptions = false;

namespace {

FILE* openLog() {
    if (!loggingEnabled || logFilePath.empty()) return nullptr;
    FILE* file = wfopen(logFilePath.c_str(), L"at");
    if (file == nullptr) {
        const int error = errno;
        // Told once; every entry lost after it is only counted.
        noticeFirstFailure(
            "log entries not written",
            "orbiscan: " + toNarrowString(logFilePath) +
                ": the log file cannot be opened, so nothing is logged: " + std::strerror(error));
    }
    return file;
}

time_t resolveTime(time_t t) {
    return t < 0 ? time(nullptr) : t;
}

// ctime's 24 characters and its own line break, or null.
const char* stampText(time_t t, char* buffer) {
    return ctime_r(&t, buffer);
}

} // namespace

void logMessage(time_t t, const wchar_t* text) {
    FILE* f = openLog();
    if (!f) return;
    std::string narrow = toNarrowString(text);
    if (t == 0) {
        fprintf(f, "%s\n", narrow.c_str());
    } else {
        t = resolveTime(t);
        char buffer[64];
        // The stamp brings its own line break, so the text starts the next line after a space.
        // When ctime_r cannot express the time, the plain seconds are written with an explicit
        // break to keep that layout.
        if (const char* stamp = stampText(t, buffer))
            fprintf(f, "%s %s\n", stamp, narrow.c_str());
        else
            fprintf(f, "%ld\n %s\n", static_cast<long>(t), narrow.c_str());
    }
    fclose(f);
}

void logMessageNarrow(time_t t, const char* text) {
    FILE* f = openLog();
    if (!f) return;
    if (!text) text = "";
    // A text that already holds a line break is written without adding another.
    bool hasBreak = strchr(text, '\n') != nullptr;
    if (t == 0) {
        fprintf(f, hasBreak ? "%s" : "%s\n", text);
    } else {
        t = resolveTime(t);
        char buffer[64];
        if (const char* stamp = stampText(t, buffer))
            fprintf(f, hasBreak ? "%s %s" : "%s %s\n", stamp, text);
        else
            fprintf(f, hasBreak ? "%ld\n %s" : "%ld\n %s\n", static_cast<long>(t), text);
    }
    fclose(f);
}

void logTrappedException(const wchar_t* operation) {
    std::wstring line = L"Trapped exception in ";
    if (operation) line += operation;
    logMessage(0, line.c_str());
}

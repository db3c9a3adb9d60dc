/*
 * Keeps a text log of checked tag edits and offers to take them back. Each edit is three lines: a
 * head with song number, time, field and path, then the old text, then the new. writeEditLog
 * appends such records; readEditLog scans them for one song and builds rows leading from its
 * current value to the logged old one. Both need editLogPath set first and return false while it
 * is empty.
 */
#include "services/edit_log.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <set>

#include "foundation/platform_layer.h"
#include "foundation/text_utilities.h"
#include "library/model/song.h"
#include "services/auto_tags.h"

std::wstring editLogPath;

namespace {

constexpr size_t maxLineCharacters = 2047;
constexpr int highestFieldId = 44;

// A line break inside a value would add a line and put every later record out of step, so breaks
// become spaces.
std::string logText(const std::wstring& text) {
    std::string narrow = toNarrowString(text);
    for (char& c : narrow)
        if (c == '\n' || c == '\r') c = ' ';
    return narrow;
}

// A whole line without its break, cut to its first 2047 characters; false at
// the end of the file.
bool readLine(FILE* file, std::string& line) {
    line.clear();
    int c = getc(file);
    if (c == EOF) return false;
    while (c != EOF && c != '\n') {
        if (line.size() < maxLineCharacters) line += static_cast<char>(c);
        c = getc(file);
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

// The field id after the '@' that follows the '*'; 0 when either is missing.
long fieldIdOf(const std::string& line) {
    const size_t star = line.find('*');
    if (star == std::string::npos) return 0;
    // The first '@' behind the '*' counts and the path comes last, so an '@' in a path does no
    // harm: "#12 *900 @5 : a@b" gives 5.
    const size_t at = line.find('@', star);
    if (at == std::string::npos) return 0;
    return strtol(line.c_str() + at + 1, nullptr, 10);
}

} // namespace

bool writeEditLog(const AutoTagRows& rows) {
    if (editLogPath.empty()) return false;
    FILE* file = fopen(toNarrowString(editLogPath).c_str(), "a");
    if (!file) return false;
    bool written = true;
    const long now = static_cast<long>(time(nullptr));
    for (const auto& row : rows) {
        if (!row->isChecked()) continue;
        if (fprintf(file, "#%d *%ld @%d : %s\n%s\n%s\n", row->serverSongNumber, now, row->field,
                    logText(row->path).c_str(), logText(row->oldText).c_str(),
                    logText(row->newText).c_str()) < 0)
            written = false;
    }
    if (fclose(file) != 0) written = false;
    return written;
}

bool readEditLog(const Tonvale::Song& song, AutoTagRows& rows) {
    if (editLogPath.empty()) return false;
    if (song.serverSongNumber == 0) return true;
    FILE* file = fopen(toNarrowString(editLogPath).c_str(), "r");
    if (!file) return false;
    std::set<long> seen;
    std::string head, oldLine, newLine;
    while (readLine(file, head)) {
        const bool ours = head.size() > 1 && head[0] == '#' &&
                          strtol(head.c_str() + 1, nullptr, 10) == song.serverSongNumber;
        // Both lines are read for other songs too, so that the next read starts at a head.
        const bool complete = readLine(file, oldLine) && readLine(file, newLine);
        if (!ours || !complete) continue;
        const long field = fieldIdOf(head);
        // The log grows at its end, so the first record of a field holds the oldest value: after A
        // to B and B to C, A is offered. A field counts as seen even when no row comes of it.
        if (field < 0 || field > highestFieldId || !seen.insert(field).second) continue;
        const std::wstring loggedOld = wtrim(toWideString(oldLine.c_str()).c_str());
        const int id = static_cast<int>(field);
        std::wstring current = currentFieldValue(song, id);
        switch (id) {
        case 0:
        case 1:
        case 3:
        case 4:
        case 5:
        case 8:
        case 14:
        case 15:
        case 16:
        case 17:
            break;
        default:
            // The remaining fields are compared with their own logged value, so they give no row.
            current = loggedOld;
        }
        if (sameTagValue(current, loggedOld, true, true)) continue;
        rows.push_back(makeEditRow(song, id, current, loggedOld));
    }
    fclose(file);
    return true;
}

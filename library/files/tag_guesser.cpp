/*
 * Matches text against a parse pattern and turns the pieces into proposed tag edits. The pattern
 * is cut into segments, a first pass walks text and segments together and keeps what the tokens
 * took, and a second pass cleans those pieces and appends rows where they differ from the song's
 * values. Rows are made only after the whole pattern has matched, so a mismatch leaves the list of
 * edits as it was. The path and field entry points build the text and choose whether a backslash
 * marks a folder.
 */
#include "library/files/tag_guesser.h"

#include <cctype>
#include <cwctype>

#include "foundation/platform_layer.h"
#include "foundation/text_utilities.h"
#include "library/model/naming_pattern.h"
#include "library/model/song.h"
#include "library/records/auto_tags_table_row.h"

namespace Tonvale {

namespace {

enum SegmentKind { Literal = 0, TextToken = 1, NumberToken = 2, FolderMark = 3 };

enum TransformBit {
    ToUpper = 1,
    ToLower = 2,
    UnderscoresToBlanks = 4,
    TitleSmallWords = 8,
    FoldAccents = 16,
    TitleAllWords = 32,
    SplitCamel = 64
};

// A guessed track or year above this is no match.
constexpr long largestNumber = 9999;

// Only a Literal fills text, and only the two token kinds fill name and flags; a FolderMark stands
// for one '/' and carries nothing.
struct Segment {
    int kind;
    std::wstring text;
    std::string name; // tokens
    int flags = 0;
};

// The si names count as numbers here but have no row in fieldIdOf, so they consume digits and
// propose nothing.
bool isNumberToken(const std::string& name) {
    for (const char* candidate :
         {"t", "0t", "track", "0track", "si", "0si", "00si", "000si", "year", "y"})
        if (sameTokenName(name.c_str(), candidate)) return true;
    return false;
}

// The edit's field id, -1 for a token that only consumes text.
int fieldIdOf(const std::string& name) {
    static const struct {
        const char* name;
        int field;
    } table[] = {{"album", 0},      {"artist", 1},   {"a", 1},         {"name", 3},
                 {"n", 3},          {"title", 3},    {"t", 4},         {"track", 4},
                 {"0t", 4},         {"0track", 4},   {"year", 5},      {"y", 5},
                 {"genre", 8},      {"g", 8},        {"composer", 14}, {"conductor", 15},
                 {"orchestra", 16}, {"lyricist", 17}};
    for (const auto& row : table)
        if (sameTokenName(name.c_str(), row.name)) return row.field;
    return -1;
}

std::vector<Segment> segmentsOf(const std::string& pattern, bool backslashIsFolder) {
    std::vector<Segment> segments;
    std::wstring pending;
    auto flush = [&]() {
        if (pending.empty()) return;
        segments.push_back({Literal, pending, std::string(), 0});
        pending.clear();
    };
    size_t i = 0;
    while (i < pattern.size()) {
        const char c = pattern[i];
        if (backslashIsFolder && c == '\\') {
            flush();
            segments.push_back({FolderMark, std::wstring(), std::string(), 0});
            ++i;
            continue;
        }
        if (c != '%') {
            // Bytes are widened one by one: only ASCII literals can match.
            pending += wchar_t(static_cast<signed char>(c));
            ++i;
            continue;
        }
        if (i + 1 == pattern.size() || pattern[i + 1] == '%') {
            pending += L'%';
            i += 2;
            continue;
        }
        // Adds nothing to match but ends a token name: "%a%.b" is token a followed by the literal
        // b, where "%ab" would be one token named ab.
        if (pattern[i + 1] == '.') {
            i += 2;
            continue;
        }
        ++i;
        // Underscores turn into blanks unless the token carries '_', so "%a" reads Pink_Sky as
        // Pink Sky and "%_a" keeps it.
        int flags = UnderscoresToBlanks;
        int mode = 0, maxLength = 32;
        std::wstring ellipsis;
        for (; i < pattern.size(); ++i) {
            const char m = pattern[i];
            if (m == '^')
                flags |= ToUpper;
            else if (m == ',')
                flags |= ToLower;
            else if (m == '_')
                flags &= ~UnderscoresToBlanks;
            else if (m == '~')
                flags |= TitleSmallWords;
            else if (m == '@')
                flags |= FoldAccents;
            else if (m == '!')
                flags |= TitleAllWords;
            else if (m == '#')
                flags |= SplitCamel;
            else if (m == '<' || m == '>')
                i += size_t(parseLengthLimit(pattern.c_str() + i, mode, maxLength, ellipsis));
            else
                break;
        }
        const size_t start = i;
        while (i < pattern.size() && (std::isalnum(static_cast<unsigned char>(pattern[i])) &&
                                      static_cast<unsigned char>(pattern[i]) < 0x80))
            ++i;
        const std::string name = pattern.substr(start, i - start);
        flush();
        segments.push_back(
            {isNumberToken(name) ? NumberToken : TextToken, std::wstring(), name, flags});
    }
    flush();
    return segments;
}

std::wstring applyFlags(std::wstring value, int flags) {
    if (flags == 0) return value;
    // Upper case is applied before lower, so a token with both flags ends in lower case. The
    // whole-string steps follow, with camel case split before title case, which then sees the
    // separate words.
    for (wchar_t& c : value) {
        if (flags & ToUpper) c = wchar_t(towupper(wint_t(c)));
        if (flags & ToLower) c = wchar_t(towlower(wint_t(c)));
        if ((flags & UnderscoresToBlanks) && c == L'_') c = L' ';
        if (flags & FoldAccents) c = foldAccent(c);
    }
    if (flags & SplitCamel) value = splitCamelCase(value);
    if (flags & TitleSmallWords) value = titleCase(value, true);
    if (flags & TitleAllWords) value = titleCase(value, false);
    return value;
}

// The number a digit run stands for, saturated above largestNumber.
long digitValue(const std::wstring& digits) {
    // Stopping at the first value above the limit keeps long digit runs from overflowing: 123456
    // returns 10000 once 12345 is reached.
    long value = 0;
    for (wchar_t c : digits) {
        value = value * 10 + (c - L'0');
        if (value > largestNumber) return largestNumber + 1;
    }
    return value;
}

} // namespace

// With "%a - %t %n" and the text "Mira - 07 Rain", a takes Mira up to " - ", t takes 07, the blank
// is matched and n takes Rain. The rows then offer Mira, 7 and Rain where these differ from the
// song.
void guessTags(Engine* engine, Song* song, const std::wstring& text, const std::string& pattern,
               std::vector<AutoTagsTableRow*>& edits, bool backslashIsFolder, bool ignoreCase,
               bool trim) {
    if (!song) return;
    const std::vector<Segment> segments = segmentsOf(pattern, backslashIsFolder);
    std::vector<std::wstring> values(segments.size());
    size_t position = 0;
    for (size_t s = 0; s < segments.size(); ++s) {
        const Segment& segment = segments[s];
        switch (segment.kind) {
        case Literal:
            if (text.compare(position, segment.text.size(), segment.text) != 0) return;
            position += segment.text.size();
            break;
        case FolderMark:
            if (position >= text.size() || text[position] != L'/') return;
            ++position;
            break;
        case NumberToken: {
            size_t end = position;
            while (end < text.size() && text[end] >= L'0' && text[end] <= L'9')
                ++end;
            if (end == position) return;
            values[s] = text.substr(position, end - position);
            if (digitValue(values[s]) > largestNumber) return;
            position = end;
            break;
        }
        default: {
            // A last text token takes all that is left, even nothing; an empty piece still matches
            // and is dropped in the second pass.
            if (s + 1 == segments.size()) {
                values[s] = position < text.size() ? text.substr(position) : std::wstring();
                position = text.size();
                break;
            }
            const Segment& after = segments[s + 1];
            // Two tokens side by side leave no mark to show where the text ends, so the whole
            // match is given up.
            if (after.kind != Literal && after.kind != FolderMark) return;
            const std::wstring mark = after.kind == Literal ? after.text : std::wstring(L"/");
            if (position + 1 > text.size()) return;
            // Searching from position + 1 makes the piece at least one character long, and the
            // first hit wins: "%a - %n" on "A - B - C" gives A and "B - C".
            const size_t found = text.find(mark, position + 1);
            if (found == std::wstring::npos) return;
            values[s] = text.substr(position, found - position);
            position = found + mark.size();
            ++s; // the following literal or folder mark is matched too
            break;
        }
        }
    }
    for (size_t s = 0; s < segments.size(); ++s) {
        const Segment& segment = segments[s];
        if (segment.kind != TextToken && segment.kind != NumberToken) continue;
        const int field = fieldIdOf(segment.name);
        if (field < 0) continue;
        bool found = false;
        const std::wstring current = getSongPatternValue(engine, song, segment.name.c_str(), found);
        // Trimming comes before the flags, which can create new blanks: "___" becomes three
        // blanks, so emptiness is tested again on a trimmed copy.
        std::wstring guessed = applyFlags(wtrim(values[s].c_str()), segment.flags);
        // An empty guess never clears a tag.
        if (wtrim(guessed.c_str()).empty()) continue;
        if (found) {
            // Numbers are compared by value, so a stored 7 equals a guessed 07 and no row is made
            // for the zero.
            const bool same = segment.kind == NumberToken
                                  ? wtoi(current.c_str()) == wtoi(guessed.c_str())
                                  : sameTagValue(current, guessed, ignoreCase, trim);
            if (same) continue;
        }
        // Only the track is rewritten to fit its token: 007 becomes 7 for t and 07 for 0t. A year
        // skips this step.
        if (segment.kind == NumberToken && field == 4) {
            wchar_t buffer[64];
            swprintf(buffer, 64, segment.name[0] == '0' ? L"%02d" : L"%d",
                     int(wtoi(guessed.c_str())));
            guessed = buffer;
        }
        // Two tokens for the same field can each add a row, since nothing here merges them.
        auto* row = new AutoTagsTableRow();
        row->field = field;
        row->path = song->getFullPath();
        row->fileName = wstringOrEmpty(song->fileName);
        row->oldText = current;
        row->newText = guessed;
        row->setChecked(true);
        edits.push_back(row);
    }
}

void guessTagsFromPath(Engine* engine, Song* song, const std::string& pattern,
                       std::vector<AutoTagsTableRow*>& edits, bool ignoreCase, bool trim) {
    if (!song) return;
    size_t folders = 0;
    for (char c : pattern)
        if (c == '\\') ++folders;
    std::wstring text;
    if (folders == 0) {
        text = wstringOrEmpty(song->fileName);
    } else {
        const std::wstring path = song->getFullPath();
        size_t end = path.size();
        // Steps back over one slash more than there are folders. For one folder in "/Music/Mira/07
        // Rain.mp3", end moves to 11 and then 6, and the text starts at 7 with "Mira/07 Rain.mp3".
        // A path with too few levels proposes nothing.
        for (size_t n = 0; n <= folders; ++n) {
            const size_t slash = end == 0 ? std::wstring::npos : path.rfind(L'/', end - 1);
            if (slash == std::wstring::npos) return;
            end = slash;
        }
        text = path.substr(end + 1);
    }
    const size_t dot = text.rfind(L'.');
    if (dot != std::wstring::npos) text.resize(dot);
    guessTags(engine, song, text, pattern, edits, true, ignoreCase, trim);
}

void guessTagsFromFields(Engine* engine, Song* song, const std::string& sourcePattern,
                         const std::string& parsePattern, std::vector<AutoTagsTableRow*>& edits,
                         bool ignoreCase, bool trim) {
    if (!song) return;
    bool ok = true;
    const std::string source = formatPattern(sourcePattern, engine, song, ok, false);
    if (!ok) return;
    // The source is plain text, not a path, so a backslash in the parse pattern is matched as an
    // ordinary character.
    guessTags(engine, song, toWideString(source), parsePattern, edits, false, ignoreCase, trim);
}

} // namespace Tonvale

/*
 * Expands naming patterns by walking the text once, copying literals and replacing each '%' part
 * with a value from the field provider or from the expression hooks. formatPattern builds the text
 * and checkPattern only tests it; both read tokens and expressions through the same helpers, which
 * move a shared index forward. In file-name mode the work has two stages: unsafe characters inside
 * each value are replaced first, then the joined text is cleaned component by component. The song
 * and path functions at the end supply token values. The hooks are process-wide and must be set
 * before expression parts can expand.
 */
#include "library/model/naming_pattern.h"

#include <climits>
#include <cwctype>
#include <vector>

#include "foundation/path_utilities.h"
#include "foundation/platform_layer.h"
#include "foundation/text_utilities.h"
#include "library/model/album.h"
#include "library/model/artist.h"
#include "library/model/engine.h"
#include "library/model/song.h"
#include "library/records/engine_host_interfaces.h"
#include "library/records/engine_listener.h"
#include "library/records/field_provider.h"
#include "library/records/genre.h"

namespace Tonvale {

namespace {

// Both pointers are null until set, so each use tests its pointer before calling through it.
PatternExpressionHooks expressionHooks;

// Decides where a token name ends: in "%artist-%n" the first name stops at '-'. Fixed ASCII ranges
// keep this independent of the locale.
bool isAsciiAlnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Has to agree with the switch in readModifiers: a character added here without a case there would
// be parsed as a length limit.
bool isModifier(char c) {
    switch (c) {
    case '^':
    case ',':
    case '_':
    case '@':
    case '#':
    case '~':
    case '!':
    case '<':
    case '>':
        return true;
    default:
        return false;
    }
}

// Characters a file name may not take from a value: the separators, the
// ones other systems refuse, and every control character (NUL included).
template <typename Char> bool isFileNameUnsafe(Char c) {
    switch (c) {
    case '"':
    case '*':
    case '/':
    case ':':
    case '?':
    case '\\':
        return true;
    default:
        // Where char is signed, bytes of 0x80 and above are negative; without the c >= 0 test they
        // would count as control characters and be replaced.
        return (c >= 0 && c < 0x20) || c == 0x7f;
    }
}

// The defaults matter for a bare '<' or '>': it sets limited but leaves maxLength at 32 and the
// ellipsis at three dots. The any flag lets formatPattern skip transform when no modifier was
// read.
struct TokenModifiers {
    bool lower = false, upper = false, blanksToUnderscores = false, foldAccents = false;
    bool splitCamel = false, titleSmallWords = false, titleAllWords = false, limited = false;
    bool any = false;
    int limitMode = KeepEnd;
    int maxLength = 32;
    std::wstring ellipsis = L"...";
};

// Reads the modifiers at pattern[i]; i ends on the first other character.
void readModifiers(const std::string& pattern, size_t& i, TokenModifiers& m) {
    while (i < pattern.size() && isModifier(pattern[i])) {
        switch (pattern[i]) {
        case '^':
            m.lower = true;
            break;
        case ',':
            m.upper = true;
            break;
        case '_':
            m.blanksToUnderscores = true;
            break;
        case '@':
            m.foldAccents = true;
            break;
        case '#':
            m.splitCamel = true;
            break;
        case '~':
            m.titleSmallWords = true;
            break;
        case '!':
            m.titleAllWords = true;
            break;
        default:
            // parseLengthLimit returns one less than it consumed because the ++i below takes the
            // last character: for "<{10}" it returns 4. A later limit overrides the mode but keeps
            // a length it does not name, so "<{10}>" ends as KeepStart with 10.
            i +=
                size_t(parseLengthLimit(pattern.c_str() + i, m.limitMode, m.maxLength, m.ellipsis));
            m.limited = true;
            break;
        }
        m.any = true;
        ++i;
    }
}

std::string readTokenName(const std::string& pattern, size_t& i) {
    const size_t start = i;
    while (i < pattern.size() && isAsciiAlnum(pattern[i]))
        ++i;
    return pattern.substr(start, i - start);
}

// The modifiers and the name of the token at pattern[i] (just past its
// '%'), and the provider's value for it; i ends past the name.
std::wstring readToken(const std::string& pattern, size_t& i, Engine* engine,
                       FieldProvider* provider, TokenModifiers& modifiers, bool& found) {
    readModifiers(pattern, i, modifiers);
    const std::string name = readTokenName(pattern, i);
    // Cleared first, so a provider has to report a value explicitly, and a null provider counts as
    // having none.
    found = false;
    return provider ? provider->getField(engine, name.c_str(), found) : std::wstring();
}

std::wstring transform(std::wstring value, const TokenModifiers& m, bool fileNameMode) {
    // The steps run in this fixed order, whatever their order in the pattern. With both case
    // modifiers set, upper wins because it is applied second.
    for (wchar_t& c : value) {
        if (fileNameMode && isFileNameUnsafe(c)) c = L'_';
        if (m.lower) c = wchar_t(towlower(wint_t(c)));
        if (m.upper) c = wchar_t(towupper(wint_t(c)));
        if (m.blanksToUnderscores && iswspace(wint_t(c))) c = L'_';
        if (m.foldAccents) c = foldAccent(c);
    }
    if (m.splitCamel) value = splitCamelCase(value);
    if (m.titleSmallWords) value = titleCase(value, true);
    if (m.titleAllWords) value = titleCase(value, false);
    // The limit comes last so that it measures the text after the word changes above.
    if (m.limited) value = abbreviate(value, m.limitMode, size_t(m.maxLength), m.ellipsis);
    return value;
}

// The text of %{...} at pattern[i] (on the '{'); i ends past the '}'.
std::string readExpression(const std::string& pattern, size_t& i) {
    const size_t start = i + 1;
    // The first '}' closes the part, so an expression cannot contain one. Without a closing brace
    // the rest of the pattern is the expression and the scan ends.
    const size_t close = pattern.find('}', start);
    if (close == std::string::npos) {
        i = pattern.size();
        return pattern.substr(start);
    }
    i = close + 1;
    return pattern.substr(start, close - start);
}

template <typename Char> bool isSeparator(Char c) {
    return c == '/' || c == '\\';
}

// One path component through the clean-up state machine.
template <typename Text> Text cleanComponent(const Text& text) {
    // Blanks and dots are dropped at the start and when they repeat the one just written, so " ..a
    // b." becomes "a b": the last dot is written first and then taken off by the pop_back.
    enum { Start, Word, Dot, Space } state = Start;
    Text out;
    for (auto c : text) {
        if (c == ' ') {
            if (state == Word || state == Dot) {
                out += c;
                state = Space;
            }
        } else if (c == '.') {
            if (state == Word || state == Space) {
                out += c;
                state = Dot;
            }
        } else {
            out += c;
            state = Word;
        }
    }
    // Dot and Space are entered only after a character was written, so out is not empty here.
    if (state == Dot || state == Space) out.pop_back();
    return out;
}

// Separators are kept and each piece between them is cleaned alone. A piece that cleans to nothing
// stays empty, unlike in cleanExpansion: "a/../b" gives "a//b".
template <typename Text> Text cleanPath(const Text& text) {
    Text out, component;
    for (auto c : text) {
        if (isSeparator(c)) {
            out += cleanComponent(component);
            out += c;
            component.clear();
        } else {
            component += c;
        }
    }
    out += cleanComponent(component);
    return out;
}

// The file-name clean-up of a whole expansion. A component that held
// something before the clean-up, or that a value went into, and is empty
// after it becomes "_": tag text such as ".." or " " then names no folder
// above the pattern's own and makes no path absolute.
std::string cleanExpansion(const std::string& text, const std::vector<bool>& expanded) {
    std::string out, component;
    size_t index = 0;
    auto flush = [&]() {
        std::string cleaned = cleanComponent(component);
        // The index counts separators just as formatPattern does, which ties each flag to its
        // component. The vector ends at the last component that took a value, hence the bounds
        // test.
        const bool valued = index < expanded.size() && expanded[index];
        // With an empty album value, "%album/%n" becomes "_/" and the title, while an empty
        // component written in the pattern itself, as before a leading '/', stays empty.
        if (cleaned.empty() && (!component.empty() || valued)) cleaned = "_";
        out += cleaned;
        component.clear();
        ++index;
    };
    for (char c : text) {
        if (isSeparator(c)) {
            flush();
            out += c;
        } else {
            component += c;
        }
    }
    flush();
    return out;
}

void markExpanded(std::vector<bool>& expanded, size_t component) {
    if (expanded.size() <= component) expanded.resize(component + 1, false);
    expanded[component] = true;
}

// The cast is valid only for the song provider type. For other providers the result is null, and
// the expression is evaluated without a song.
Song* songOf(FieldProvider* provider) {
    if (!provider || provider->getProviderType() != SongFieldProvider) return nullptr;
    return static_cast<Song*>(provider->getProviderObject());
}

std::wstring number(const wchar_t* format, int value) {
    wchar_t buffer[64];
    swprintf(buffer, 64, format, value);
    return buffer;
}

// Only ever sets found to false, so the caller must have set it to true beforehand.
std::wstring roleName(const Song* song, int field, bool& found) {
    Artist* someone = song->getRoleArtist(field);
    if (!someone) {
        found = false;
        return std::wstring();
    }
    return someone->getName();
}

} // namespace

void setPatternExpressionHooks(const PatternExpressionHooks& hooks) {
    expressionHooks = hooks;
}

bool sameTokenName(const char* a, const char* b) {
    for (;; ++a, ++b) {
        char x = *a, y = *b;
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        // Strings of different length also stop here, at the end of the shorter one, so neither is
        // read past its terminator.
        if (x != y) return false;
        if (x == 0) return true;
    }
}

int parseLengthLimit(const char* spec, int& mode, int& maxLength, std::wstring& ellipsis) {
    size_t i = 0;
    // The two-character forms are tested before the single ones; otherwise "<>" would be read as
    // '<' followed by a second limit.
    if (spec[0] == '<' && spec[1] == '>') {
        mode = KeepBothEnds;
        i = 2;
    } else if (spec[0] == '>' && spec[1] == '<') {
        mode = KeepMiddle;
        i = 2;
    } else {
        mode = spec[0] == '>' ? KeepStart : KeepEnd;
        i = 1;
    }
    if (spec[i] != '{') return int(i) - 1;
    ++i;
    long long n = 0;
    while (spec[i] >= '0' && spec[i] <= '9') {
        n = n * 10 + (spec[i] - '0');
        // Capping after every digit keeps n * 10 within long long however long the digit run is.
        if (n > INT_MAX) n = INT_MAX;
        ++i;
    }
    // Zero or missing digits leave the caller's length alone, so "<{,~}" changes the ellipsis
    // only.
    if (n > 0) maxLength = int(n);
    if (spec[i] == ',') {
        ++i;
        const size_t start = i;
        while (spec[i] != 0 && spec[i] != '}')
            ++i;
        ellipsis = toWideString(std::string(spec + start, i - start));
    }
    if (spec[i] == '}') ++i;
    // The closing brace is optional at the end of the text. For "<{20,~}" all 7 characters are
    // taken and 6 is returned.
    return int(i) - 1;
}

std::string cleanFileName(const std::string& text) {
    return cleanPath(text);
}

std::wstring cleanFileName(const std::wstring& text) {
    return cleanPath(text);
}

std::wstring fileNamePrefix(const std::wstring& text, size_t n) {
    // Cleaning comes before the cut, so skipped characters do not use up n: "..Abba" with n = 1
    // gives "A".
    std::wstring cleaned = cleanFileName(text);
    if (cleaned.size() > n) cleaned.resize(n);
    return cleaned;
}

std::string formatPattern(const std::string& pattern, Engine* engine, FieldProvider* provider,
                          bool& ok, bool fileNameMode) {
    ok = true;
    std::string result;
    std::vector<bool> expanded; // per component: a value went into it
    size_t component = 0;
    size_t i = 0;
    while (i < pattern.size()) {
        const char c = pattern[i];
        if (c != '%') {
            // Only separators written in the pattern are counted. In file-name mode values lose
            // theirs before they are appended, so this count matches the components cleanExpansion
            // later finds.
            if (isSeparator(c)) ++component;
            result += c;
            ++i;
            continue;
        }
        if (i + 1 == pattern.size()) {
            // A lone '%' at the end is kept as text here, whereas checkPattern rejects it.
            result += '%';
            break;
        }
        const char next = pattern[i + 1];
        if (next == '%') {
            result += '%';
            i += 2;
            continue;
        }
        // "%." expands to nothing and serves to end a token name: in "%n%.1" the 1 is literal
        // text, while "%n1" would ask for a token named n1.
        if (next == '.') {
            i += 2;
            continue;
        }
        if (next == '{') {
            ++i;
            const std::string expression = readExpression(pattern, i);
            std::string text;
            // A hook that is not set is treated like a failed expression: the part is left out, ok
            // turns false and the scan goes on.
            if (!expressionHooks.evaluate ||
                !expressionHooks.evaluate(expression, engine, songOf(provider), text)) {
                ok = false;
                continue;
            }
            if (fileNameMode) {
                for (char& b : text)
                    if (isFileNameUnsafe(b)) b = '_';
                markExpanded(expanded, component);
            }
            result += text;
            continue;
        }
        ++i;
        TokenModifiers modifiers;
        bool found = false;
        std::wstring value = readToken(pattern, i, engine, provider, modifiers, found);
        if (!found) {
            ok = false;
            continue;
        }
        if (fileNameMode || modifiers.any) value = transform(value, modifiers, fileNameMode);
        // An empty value is marked too, which is how cleanExpansion knows to put "_" in a
        // component that would otherwise vanish.
        if (fileNameMode) markExpanded(expanded, component);
        result += toNarrowString(value);
    }
    // Cleaning waits for the whole text because literals and values share components: the pattern
    // "%n." with the title "Live" gives "Live".
    if (fileNameMode) result = cleanExpansion(result, expanded);
    return result;
}

// Walks the same syntax as formatPattern, so a change to one has to be made in the other. It stops
// at the first part that fails.
bool checkPattern(const std::string& pattern, Engine* engine, FieldProvider* provider,
                  int& reserved) {
    reserved = 0;
    size_t i = 0;
    while (i < pattern.size()) {
        if (pattern[i] != '%') {
            ++i;
            continue;
        }
        if (i + 1 == pattern.size()) return false;
        const char next = pattern[i + 1];
        if (next == '%' || next == '.') {
            i += 2;
            continue;
        }
        if (next == '{') {
            ++i;
            const std::string expression = readExpression(pattern, i);
            // Expressions are only parsed here, not evaluated, so one that parses passes whatever
            // its result would be.
            if (!expressionHooks.parses || !expressionHooks.parses(expression)) return false;
            continue;
        }
        ++i;
        TokenModifiers modifiers;
        bool found = false;
        readToken(pattern, i, engine, provider, modifiers, found);
        // A known token without a value fails just like an unknown name, as readToken reports both
        // through found.
        if (!found) return false;
    }
    return true;
}

bool pathPatternValue(const std::wstring& path, const std::wstring& fileName, const char* tokenName,
                      int maxLevel, std::wstring& value, bool& found) {
    found = true;
    value.clear();
    if (sameTokenName(tokenName, "file") || sameTokenName(tokenName, "f")) {
        value = fileName;
        return true;
    }
    if (sameTokenName(tokenName, "x") || sameTokenName(tokenName, "ext")) {
        // The last dot counts, so "a.b.mp3" gives "mp3". A name with no dot or with nothing after
        // it is still a recognized token, only without a value.
        const size_t dot = fileName.rfind(L'.');
        if (dot == std::wstring::npos || dot + 1 == fileName.size())
            found = false;
        else
            value = fileName.substr(dot + 1);
        return true;
    }
    if (tokenName[0] >= '1' && tokenName[0] <= '9' && tokenName[1] == 0) {
        const int level = tokenName[0] - '0';
        // Here and at the end, false is returned while found is still true, so the caller must
        // settle found itself.
        if (level > maxLevel) return false;
        value = pathComponent(path, level, found);
        return true;
    }
    return false;
}

std::wstring getSongPatternValue(Engine* engine, const Song* song, const char* tokenName,
                                 bool& found) {
    found = true;
    if (!song || !tokenName) {
        found = false;
        return std::wstring();
    }
    auto is = [tokenName](const char* name) { return sameTokenName(tokenName, name); };
    // A song without an artist, album or genre gives empty text with found still true, whereas a
    // missing role artist, year or track counts as no value.
    if (is("artist") || is("a")) return song->artist ? song->artist->getName() : L"";
    if (is("composer")) return roleName(song, Song::FieldComposer, found);
    if (is("lyricist")) return roleName(song, Song::FieldLyricist, found);
    if (is("orchestra")) return roleName(song, Song::FieldOrchestra, found);
    if (is("conductor")) return roleName(song, Song::FieldConductor, found);
    if (is("name") || is("n") || is("title")) return song->getTitle();
    if (is("album")) return song->album ? song->album->getName() : L"";
    if (is("genre") || is("g")) return song->genre ? song->genre->getName() : L"";
    if (is("year") || is("y") || is("track") || is("t") || is("0track") || is("0t")) {
        const bool year = is("year") || is("y");
        const int value = year ? song->year : song->track;
        if (value == 0) {
            found = false;
            return std::wstring();
        }
        // The leading zero of the name selects the padding: track 5 gives "05" for "0track" and
        // "5" for "track".
        return number(tokenName[0] == '0' ? L"%02d" : L"%d", value);
    }
    if (is("si") || is("0si") || is("00si") || is("000si")) {
        // The position comes from the host, so without an engine, a listener or a host context it
        // stays 0 and the token has no value.
        HostContext* host =
            engine && engine->listener ? engine->listener->getHostContext() : nullptr;
        const int position = host ? host->getSongPosition(const_cast<Song*>(song)) : 0;
        if (position <= 0) {
            found = false;
            return std::wstring();
        }
        static const wchar_t* const formats[] = {L"%d", L"%02d", L"%03d", L"%04d"};
        size_t zeros = 0;
        // The names accepted above have at most three zeros, which keeps the index inside formats:
        // "00si" at position 7 gives "007".
        while (tokenName[zeros] == '0')
            ++zeros;
        return number(formats[zeros], position);
    }
    if (is("abc") || is("abc2") || is("abc3")) {
        // The fourth character is either the terminator, meaning one letter, or the digit 2 or 3
        // itself.
        const size_t n = tokenName[3] == 0 ? 1 : size_t(tokenName[3] - '0');
        return fileNamePrefix(song->artist ? song->artist->getSortName() : L"", n);
    }
    std::wstring value;
    if (pathPatternValue(song->getFullPath(), wstringOrEmpty(song->fileName), tokenName, 9, value,
                         found))
        return value;
    // Needed because pathPatternValue sets found to true even when it does not know the token.
    found = false;
    return std::wstring();
}

} // namespace Tonvale

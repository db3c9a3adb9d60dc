/*
 * Changes the capitalisation, spacing and length of titles and masks certain characters in them.
 * titleCase cuts a text into words and passes each to titleCaseWord, which tries the small words,
 * then the fixed spellings, then a letter-by-letter rule. The remaining functions work
 * independently of these two. Apart from the in-place normalizeSpaces, which rewrites the caller's
 * buffer, they return new strings.
 */
#include <cwctype>

#include "foundation/platform_layer.h"
#include "foundation/text_utilities.h"

namespace {

bool isSpace(wchar_t c) {
    return iswspace(static_cast<wint_t>(c)) != 0;
}
bool isLetter(wchar_t c) {
    return iswalpha(static_cast<wint_t>(c)) != 0;
}
bool isUpper(wchar_t c) {
    return iswupper(static_cast<wint_t>(c)) != 0;
}
bool isLower(wchar_t c) {
    return iswlower(static_cast<wint_t>(c)) != 0;
}
wchar_t toUpper(wchar_t c) {
    return static_cast<wchar_t>(towupper(static_cast<wint_t>(c)));
}
wchar_t toLower(wchar_t c) {
    return static_cast<wchar_t>(towlower(static_cast<wint_t>(c)));
}

// A match returns the table's spelling, so entries have to be in lower case; titleCaseWord raises
// just the first character, and only at an edge.
const wchar_t* const smallWordTable[] = {
    L"a",   L"and", L"an", L"as",  L"at", L"but", L"by", L"for", L"in",  L"'n'", L"n'",
    L"nor", L"of",  L"o'", L"on",  L"or", L"the", L"to", L"der", L"und", L"de",  L"du",
    L"et",  L"la",  L"le", L"les", L"un", L"une", L"y",  L"con", L"di",  L"da",  L"del"};

// Returned exactly as spelt here, even at an edge, so "Vs" as the first word still becomes "vs".
const wchar_t* const fixedFormTable[] = {
    L"vs",  L"vs.",  L"feat", L"featuring", L"feat.", L"DJ",   L"MC",  L"TV", L"MTV",
    L"EP",  L"LP",   L"I",    L"II",        L"III",   L"IIII", L"IV",  L"V",  L"VI",
    L"VII", L"VIII", L"IX",   L"X",         L"BWV",   L"YMCA", L"NYC", L"R&B"};

bool isDash(wchar_t c) {
    return c == L'-' || c == L'.';
}

} // namespace

// edge marks the first or last word of a title. With smallWords, "THE" gives "the" inside a title
// and "The" at an edge; without it the word reaches the letter rule below and gives "The"
// anywhere.
std::wstring titleCaseWord(const std::wstring& word, bool edge, bool smallWords) {
    if (smallWords) {
        for (const wchar_t* small : smallWordTable) {
            if (wcsCaseCompare(word.c_str(), small) != 0) continue;
            std::wstring result = small;
            if (edge) result[0] = toUpper(result[0]);
            return result;
        }
    }
    for (const wchar_t* fixed : fixedFormTable) {
        if (wcsCaseCompare(word.c_str(), fixed) == 0) return fixed;
    }
    std::wstring result;
    result.reserve(word.size());
    // The flag stays set until a letter uses it up, so "(live" gives "(Live". A dash or dot sets
    // it again: "AC-DC" gives "Ac-Dc", while the apostrophe in "don't" leaves the t small.
    bool capitalise = true;
    for (wchar_t c : word) {
        if (isLetter(c)) {
            if (capitalise) {
                if (isLower(c)) c = toUpper(c);
                capitalise = false;
            } else if (isUpper(c)) {
                c = toLower(c);
            }
        } else if (isDash(c)) {
            capitalise = true;
        }
        result += c;
    }
    return result;
}

// The result is built from the words alone, so white-space runs become one space and those at the
// ends vanish. With smallWords, "lord of the rings" gives "Lord of the Rings"; a single word
// counts as an edge.
std::wstring titleCase(const std::wstring& text, bool smallWords) {
    std::vector<std::wstring> words;
    size_t i = 0, n = text.size();
    while (i < n) {
        while (i < n && isSpace(text[i]))
            ++i;
        size_t start = i;
        while (i < n && !isSpace(text[i]))
            ++i;
        if (i > start) words.push_back(text.substr(start, i - start));
    }
    std::wstring result;
    for (size_t w = 0; w < words.size(); ++w) {
        if (w > 0) result += L' ';
        bool edge = w == 0 || w + 1 == words.size();
        result += titleCaseWord(words[w], edge, smallWords);
    }
    return result;
}

std::wstring splitCamelCase(const std::wstring& text) {
    std::wstring result;
    result.reserve(text.size() * 2);
    bool afterSpace = false; // copy up to the next letter untested
    for (wchar_t c : text) {
        if (isSpace(c)) {
            afterSpace = true;
        } else if (afterSpace) {
            // The first letter after white space is copied without a test, otherwise it would get
            // a second space: "fooBar Baz" gives "foo Bar Baz".
            if (isLetter(c)) afterSpace = false;
        } else if (isUpper(c)) {
            result += L' ';
        }
        result += c;
    }
    return result;
}

std::wstring abbreviate(const std::wstring& text, int mode, size_t max,
                        const std::wstring& ellipsis) {
    size_t n = text.size();
    if (n <= max) return text;
    long long m = static_cast<long long>(ellipsis.size());
    // k is the number of original characters kept, so that they and the ellipsis together fill max
    // exactly. Mode 3 puts an ellipsis at both ends and pays for it twice.
    long long k = static_cast<long long>(max) - (mode == 3 ? 2 * m : m);
    // With no room beside the ellipsis the text comes back uncut, so the result can then be longer
    // than max.
    if (k <= 0) return text;
    size_t kk = static_cast<size_t>(k); // k < max < n
    switch (mode) {
    case 0:
        return ellipsis + text.substr(n - kk);
    case 1: {
        // The head takes the odd character: "abcdefghij" with max 8 and "..." has k = 5 and gives
        // "abc...ij".
        size_t head = (kk + 1) / 2, tail = kk / 2;
        return text.substr(0, head) + ellipsis + text.substr(n - tail);
    }
    case 2:
        return text.substr(0, kk) + ellipsis;
    case 3:
        return ellipsis + text.substr((n - kk) / 2, kk) + ellipsis;
    default:
        return text;
    }
}

wchar_t* normalizeSpaces(wchar_t* text) {
    if (!text) return text;
    wchar_t* out = text;
    bool seenOther = false;
    // out never passes p, so writing in place cannot overwrite unread text. "__a_ b_" ends as "a
    // b".
    for (const wchar_t* p = text; *p; ++p) {
        wchar_t c = *p == L'_' ? L' ' : *p;
        if (c == L' ') {
            // seenOther drops leading spaces and also guarantees that out[-1] lies inside the
            // buffer.
            if (seenOther && out[-1] != L' ') *out++ = c;
        } else {
            *out++ = c;
            seenOther = true;
        }
    }
    // At most one trailing space can be left, because runs were already reduced to one.
    if (out > text && out[-1] == L' ') --out;
    *out = 0;
    return text;
}

std::wstring normalizeSpaces(const std::wstring& text) {
    if (text.empty()) return text;
    std::wstring copy = text; // ends at the first zero character, like the in-place form
    normalizeSpaces(&copy[0]);
    return std::wstring(copy.c_str());
}

std::wstring maskSpecialChars(const std::wstring& text) {
    std::wstring result = text;
    for (wchar_t& c : result) {
        switch (c) {
        case L'!':
        case L'(':
        case L')':
        case L'*':
        case L'+':
        case L':':
        case L'[':
        case L']':
        case L'{':
        case L'}':
        case L'~':
            c = L'?';
            break;
        default:
            break;
        }
    }
    return result;
}

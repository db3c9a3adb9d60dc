#include <cstdint>
#include <cwchar>
#include <cwctype>

#include "foundation/platform_layer.h"
#include "foundation/text_utilities.h"

namespace {

bool isSpace(wchar_t c) {
    return iswspace(static_cast<wint_t>(c)) != 0;
}

// Next significant character of a name from pos: punctuation is skipped, a
// white-space run counts as its first character, and a run that reaches the
// end of the text is not significant. Both sides of compareNames read names
// through this, so trailing white space is ignored alike on either side.
bool nextSignificant(const wchar_t* s, size_t length, size_t& pos, wchar_t& c) {
    while (pos < length) {
        wchar_t ch = s[pos];
        if (isSpace(ch)) {
            size_t end = pos + 1;
            while (end < length && isSpace(s[end]))
                ++end;
            if (end >= length) {
                pos = length;
                return false;
            }
            pos = end;
            c = ch;
            return true;
        }
        ++pos;
        if (!isNamePunctuation(ch)) {
            c = ch;
            return true;
        }
    }
    return false;
}

// Article letters are ASCII; only their two cases match.
bool sameLetter(wchar_t c, wchar_t lowerAscii) {
    return c == lowerAscii || c == lowerAscii - (L'a' - L'A');
}

// True when text starts with the given lower-case ASCII article followed by
// white space; end is set just past the article.
bool startsWithArticle(const wchar_t* text, const wchar_t* article, const wchar_t*& end) {
    const wchar_t* p = text;
    for (; *article; ++article, ++p) {
        if (!*p || !sameLetter(*p, *article)) return false;
    }
    if (!isSpace(*p)) return false;
    end = p;
    return true;
}

} // namespace

int compareNames(const wchar_t* a, const wchar_t* b) {
    if (!a) a = L"";
    if (!b) b = L"";
    size_t lengthA = wcslen(a), lengthB = wcslen(b);
    size_t i = 0, j = 0;
    for (;;) {
        wchar_t c, e;
        bool hasA = nextSignificant(a, lengthA, i, c);
        bool hasB = nextSignificant(b, lengthB, j, e);
        if (!hasA) return hasB ? -1 : 0;
        if (!hasB) return 1;
        long long d = foldedLower(c), f = foldedLower(e);
        if (d != f) {
            long long diff = d - f;
            // Codes outside Unicode could overflow an int; keep the sign.
            if (diff > INT32_MAX) return 1;
            if (diff < INT32_MIN) return -1;
            return static_cast<int>(diff);
        }
    }
}

std::wstring nameKey(const std::wstring& name) {
    std::wstring key;
    for (wchar_t c : name) {
        if (isSpace(c)) {
            if (key.empty() || !isSpace(key.back())) key += c;
        } else {
            wchar_t f = foldedLower(c);
            if (!isNamePunctuation(f)) key += f;
        }
    }
    return key;
}

long findFolded(const wchar_t* text, const wchar_t* needle) {
    if (!needle || !*needle) return 0;
    if (!text) return -1;
    size_t n = wcslen(text), m = wcslen(needle);
    if (m > n) return -1;
    for (size_t start = 0; start <= n - m; ++start) {
        size_t k = 0;
        while (k < m && foldedLowerAt(text, start + k) == foldedLowerAt(needle, k))
            ++k;
        if (k == m) return static_cast<long>(start);
    }
    return -1;
}

long findIgnoringPunctuation(const wchar_t* text, const wchar_t* needle) {
    if (!text) text = L"";
    if (!needle) needle = L"";
    if (!*text) return *needle ? -1 : 0;
    if (!*needle) return 0;
    size_t n = wcslen(text), m = wcslen(needle);
    if (m > n) return -1;
    for (size_t start = 0; start <= n - m; ++start) {
        if (foldedLower(text[start]) != needle[0]) continue;
        size_t k = 1, p = start + 1;
        while (k < m) {
            if (p >= n) return -1;
            wchar_t c = text[p++];
            if (isNamePunctuation(c)) continue;
            if (foldedLower(c) != needle[k]) break;
            ++k;
        }
        if (k == m) return static_cast<long>(start);
    }
    return -1;
}

const wchar_t* skipArticle(const wchar_t* text) {
    if (!text) return text;
    const wchar_t* end = nullptr;
    if (!startsWithArticle(text, L"the", end) && !startsWithArticle(text, L"an", end) &&
        !startsWithArticle(text, L"a", end))
        return text;
    while (*end && isSpace(*end))
        ++end;
    return *end ? end : text;
}

bool endsWithNoCase(const wchar_t* text, const wchar_t* suffix) {
    if (!text) text = L"";
    if (!suffix) suffix = L"";
    size_t n = wcslen(text), m = wcslen(suffix);
    if (m > n) return false;
    return wcsCaseCompare(text + (n - m), suffix) == 0;
}

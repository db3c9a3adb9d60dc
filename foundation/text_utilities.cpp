/*
 * Small helpers for searching, trimming, number text, word and line splitting, and path prefixes.
 * Narrow and wide text go through separate classification helpers that convert each character to
 * the range the C library accepts. The functions keep no state between calls, and most build their
 * result in a new string or vector; the narrow searches return pointers into the caller's text
 * instead.
 */
#include "foundation/text_utilities.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <cwctype>

#include "foundation/platform_layer.h"

namespace {

// Without the cast, UTF-8 bytes from 0x80 up could be negative, for which isspace is undefined.
bool isNarrowSpace(char c) {
    return isspace(static_cast<unsigned char>(c)) != 0;
}
int narrowUpper(char c) {
    return toupper(static_cast<unsigned char>(c));
}
bool isWideSpace(wchar_t c) {
    return iswspace(static_cast<wint_t>(c)) != 0;
}

// The narrow classification on a wide character: only byte values can be
// white space (the narrow functions are undefined for larger values).
bool isByteSpace(wchar_t c) {
    return c >= 0 && c <= 255 && isspace(static_cast<int>(c)) != 0;
}

wchar_t lowerIfUpper(wchar_t c) {
    return iswupper(static_cast<wint_t>(c)) ? static_cast<wchar_t>(towlower(static_cast<wint_t>(c)))
                                            : c;
}

char lowerIfUpper(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return isupper(u) ? static_cast<char>(tolower(u)) : c;
}

// The result moves only when a matching '/' is passed, so a partly equal folder name does not
// count: "/music/a/x" and "/music/ab/x" give 7, the length of "/music/".
template <typename Char> long folderPrefix(const Char* a, const Char* b, bool ignoreCase) {
    if (!a || !b || !*a || !*b) return -1;
    long result = -1;
    for (size_t i = 0; a[i] && b[i]; ++i) {
        bool equal = a[i] == b[i] || (ignoreCase && lowerIfUpper(a[i]) == lowerIfUpper(b[i]));
        if (!equal) break;
        if (a[i] == Char('/')) result = static_cast<long>(i + 1);
    }
    return result;
}

} // namespace

// --- Narrow searches ---------------------------------------------------------

const char* strChrNoCase(const char* text, int c) {
    if (!text) return nullptr;
    int wanted = narrowUpper(static_cast<char>(c));
    for (const char* p = text;; ++p) {
        // The match is tested before the end, so that a search for 0 finds the terminator.
        if (narrowUpper(*p) == wanted) return p;
        if (!*p) return nullptr;
    }
}

const char* strFindNoCase(const char* text, const char* needle) {
    if (!needle || !*needle) return text;
    for (const char* p = strChrNoCase(text, needle[0]); p && *p;
         p = strChrNoCase(p + 1, needle[0])) {
        size_t k = 1;
        // At the end of the text p[k] is 0 and differs from the non-zero needle character, so the
        // loop cannot read past the terminator.
        while (needle[k] && narrowUpper(p[k]) == narrowUpper(needle[k]))
            ++k;
        if (!needle[k]) return p;
    }
    return nullptr;
}

bool equalBytes(const void* a, size_t lengthA, const void* b, size_t lengthB) {
    if (lengthA != lengthB) return false;
    // Two empty ranges are equal even when a pointer is null; the test after this one keeps null
    // away from memcmp.
    if (lengthA == 0) return true;
    if (!a || !b) return false;
    return memcmp(a, b, lengthA) == 0;
}

// --- Small strings, numbers and lines ----------------------------------------

size_t wideLength(const wchar_t* text) {
    return text ? wcslen(text) : 0;
}

std::wstring wstringOrEmpty(const wchar_t* text) {
    return text ? std::wstring(text) : std::wstring();
}

std::string stringOrEmpty(const char* text) {
    return text ? std::string(text) : std::string();
}

std::string narrowString(const wchar_t* text) {
    return toNarrowString(text ? text : L"");
}

std::string trim(const char* text) {
    if (!text) return std::string();
    while (*text && isNarrowSpace(*text))
        ++text;
    size_t n = strlen(text);
    while (n > 0 && isNarrowSpace(text[n - 1]))
        --n;
    return std::string(text, n);
}

std::string trimString(const std::string& text) {
    return trim(text.c_str());
}

std::wstring wtrim(const wchar_t* text) {
    if (!text) return std::wstring();
    while (*text && isWideSpace(*text))
        ++text;
    size_t n = wcslen(text);
    while (n > 0 && isWideSpace(text[n - 1]))
        --n;
    return std::wstring(text, n);
}

wchar_t* formatThousands(wchar_t* out, int value) {
    if (!out) return out;
    // The digit count lives in this call, so concurrent calls are safe.
    unsigned int magnitude = static_cast<unsigned int>(value);
    if (value < 0) {
        *out++ = L'-';
        // Unsigned negation also covers the smallest int: -2147483648 gives 2147483648, which has
        // no int form. Written out it takes 14 characters and the terminator, the full capacity.
        magnitude = 0u - magnitude;
    }
    wchar_t digits[10];
    int count = 0;
    // Digits are collected from the last one up, and the body runs at least once so that 0 gives
    // "0".
    do {
        digits[count++] = static_cast<wchar_t>(L'0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    for (int i = count - 1; i >= 0; --i) {
        *out++ = digits[i];
        // i digits are still to come, so a comma belongs here when they form whole groups: 1234567
        // gets one at i = 6 and i = 3, giving "1,234,567".
        if (i > 0 && i % 3 == 0) *out++ = L',';
    }
    *out = 0;
    return out;
}

// "3/12" gives 3 here and 12 from parseDenominator. Without a slash the whole text is the
// numerator and the denominator is 0.
long parseNumerator(const std::wstring& text) {
    std::wstring::size_type slash = text.find(L'/');
    if (slash == std::wstring::npos) return wtoi(text.c_str());
    return wtoi(text.substr(0, slash).c_str());
}

long parseDenominator(const std::wstring& text) {
    std::wstring::size_type slash = text.find(L'/');
    if (slash == std::wstring::npos) return 0;
    return wtoi(text.c_str() + slash + 1);
}

// A quote has a meaning only where a word starts: a "b c" gives the words a and b c, but in ab"c
// d" the quotes are ordinary characters and the space still splits.
std::vector<std::wstring> splitQuoted(const wchar_t* text) {
    std::vector<std::wstring> words;
    if (!text) return words;
    const wchar_t* p = text;
    for (;;) {
        while (*p && isByteSpace(*p))
            ++p;
        if (!*p) break;
        if (*p == L'"') {
            const wchar_t* start = ++p;
            while (*p && *p != L'"')
                ++p;
            // Empty quotes add no word. An unclosed quote runs to the end of the text, where there
            // is no closing character to step over.
            if (p > start) words.emplace_back(start, p);
            if (*p) ++p;
        } else {
            const wchar_t* start = p;
            while (*p && !isByteSpace(*p))
                ++p;
            words.emplace_back(start, p);
        }
    }
    return words;
}

// lines is emptied first, so a failed open leaves it empty; an empty file gives true with no
// lines.
bool readLines(const std::wstring& path, std::vector<std::string>& lines) {
    lines.clear();
    FILE* f = wfopen(path.c_str(), L"rt");
    if (!f) return false;
    char buffer[2048];
    while (fgets(buffer, sizeof buffer, f)) {
        size_t n = strlen(buffer);
        // This also removes the line ending that fgets keeps, including a carriage return.
        while (n > 0 && isNarrowSpace(buffer[n - 1]))
            --n;
        if (n > 0) lines.emplace_back(buffer, n);
    }
    fclose(f);
    return true;
}

// --- Text operations on paths ------------------------------------------------

long commonFolderPrefix(const wchar_t* a, const wchar_t* b, bool ignoreCase) {
    return folderPrefix(a, b, ignoreCase);
}

long commonFolderPrefix(const char* a, const char* b, bool ignoreCase) {
    return folderPrefix(a, b, ignoreCase);
}

std::wstring replacePathPrefix(const std::wstring& path, const std::wstring& oldPrefix,
                               const std::wstring& newPrefix) {
    // A path shorter than oldPrefix compares unequal and comes back unchanged. The comparison is
    // exact in case and slash direction; only the part after the prefix gets its slashes
    // converted, newPrefix is used as given.
    if (path.compare(0, oldPrefix.size(), oldPrefix) != 0) return path;
    return newPrefix + backslashesToSlashes(path.substr(oldPrefix.size()));
}

std::wstring backslashesToSlashes(const std::wstring& text) {
    std::wstring result = text;
    for (wchar_t& c : result)
        if (c == L'\\') c = L'/';
    return result;
}

std::wstring baseNameNoExtension(const std::wstring& path) {
    std::wstring::size_type slash = path.find_last_of(L"/\\");
    std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
    // The name is cut at its first dot, not its last: "/a/b.tar.gz" gives "b".
    std::wstring::size_type dot = name.find(L'.');
    return dot == std::wstring::npos ? name : name.substr(0, dot);
}

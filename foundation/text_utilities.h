#pragma once
// Text operations on names, titles and small values. White space and case are
// the C library's classification (iswspace/towupper for wide text, isspace/
// toupper for narrow text); the programs run in a UTF-8 locale, nothing else
// of the locale matters. A null text is read as the empty text throughout.

#include <cstddef>
#include <string>
#include <vector>

// --- Names, case and comparison ----------------------------------------------

// Plain base letter of an accented Latin-1 letter, and of U+009A, U+010D, U+0159.
wchar_t foldAccent(wchar_t c);
wchar_t foldedLower(wchar_t c);
wchar_t foldedLowerAt(const wchar_t* text, size_t index);
bool isNamePunctuation(wchar_t c);

// Fuzzy name order used by sorts: white-space runs count as one character,
// punctuation is skipped, accents folded, case ignored. 0 equal, negative a
// before b, positive a after b.
int compareNames(const wchar_t* a, const wchar_t* b);
std::wstring nameKey(const std::wstring& name);

long findFolded(const wchar_t* text, const wchar_t* needle);
// The needle must already be folded and lower-cased.
long findIgnoringPunctuation(const wchar_t* text, const wchar_t* needle);
// Points into text, past a leading "The", "A" or "An" and its white space.
const wchar_t* skipArticle(const wchar_t* text);

std::wstring titleCase(const std::wstring& text, bool smallWords);
std::wstring titleCaseWord(const std::wstring& word, bool edge, bool smallWords);
std::wstring splitCamelCase(const std::wstring& text);
std::wstring abbreviate(const std::wstring& text, int mode, size_t max,
                        const std::wstring& ellipsis);
std::wstring normalizeSpaces(const std::wstring& text);
// In place on a zero-terminated text; returns text.
wchar_t* normalizeSpaces(wchar_t* text);
std::wstring maskSpecialChars(const std::wstring& text);
bool endsWithNoCase(const wchar_t* text, const wchar_t* suffix);

// --- Narrow searches ---------------------------------------------------------

// The terminator when c is 0; null when absent.
const char* strChrNoCase(const char* text, int c);
// text itself for an empty needle; null when absent.
const char* strFindNoCase(const char* text, const char* needle);
bool equalBytes(const void* a, size_t lengthA, const void* b, size_t lengthB);

// --- Small strings, numbers and lines ----------------------------------------

size_t wideLength(const wchar_t* text);
std::wstring wstringOrEmpty(const wchar_t* text);
std::string stringOrEmpty(const char* text);
std::string narrowString(const wchar_t* text);
std::string trim(const char* text);
std::string trimString(const std::string& text);
std::wstring wtrim(const wchar_t* text);

// The buffer holds at least formatThousandsCapacity characters. Returns the
// written terminator.
constexpr size_t formatThousandsCapacity = 15;
wchar_t* formatThousands(wchar_t* out, int value);
long parseNumerator(const std::wstring& text);
long parseDenominator(const std::wstring& text);
std::vector<std::wstring> splitQuoted(const wchar_t* text);
// Lines with trailing white space cut and empty ones skipped; lines longer than
// 2047 bytes come back in pieces. False when the file cannot be opened.
bool readLines(const std::wstring& path, std::vector<std::string>& lines);

// --- Text operations on paths ------------------------------------------------

// Length of the common beginning up to and including its last '/', -1 when none.
long commonFolderPrefix(const wchar_t* a, const wchar_t* b, bool ignoreCase);
long commonFolderPrefix(const char* a, const char* b, bool ignoreCase);
std::wstring replacePathPrefix(const std::wstring& path, const std::wstring& oldPrefix,
                               const std::wstring& newPrefix);
std::wstring backslashesToSlashes(const std::wstring& text);
std::wstring baseNameNoExtension(const std::wstring& path);

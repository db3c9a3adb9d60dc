/*
 * Reduces wide characters to plain lower-case letters, so that names can be compared and searched
 * without regard to accents or case, and tells which characters count as punctuation in names. It
 * keeps no state, but case follows the current C locale.
 */
#include <cwctype>

#include "foundation/text_utilities.h"

wchar_t foldAccent(wchar_t c) {
    // Stops at 196: 197 and 198 (Å and Æ) are not folded and come back unchanged.
    if (c >= 192 && c <= 196) return L'A';
    if (c == 199) return L'C';
    if (c >= 200 && c <= 203) return L'E';
    if (c >= 204 && c <= 207) return L'I';
    if (c == 209) return L'N';
    if (c >= 210 && c <= 214) return L'O';
    if (c >= 217 && c <= 220) return L'U';
    if (c == 221) return L'Y';
    if ((c >= 224 && c <= 228) || c == 180) return L'a';
    if (c == 231 || c == 0x010D) return L'c';
    if (c >= 232 && c <= 235) return L'e';
    if (c >= 236 && c <= 239) return L'i';
    if (c == 241) return L'n';
    if (c >= 242 && c <= 246) return L'o';
    if (c >= 249 && c <= 252) return L'u';
    if (c == 253 || c == 255) return L'y';
    if (c == 154) return L's';
    if (c == 0x0159) return L'r';
    return c;
}

wchar_t foldedLower(wchar_t c) {
    // Accents go first, so É (201) becomes E and then e even in a locale that knows just ASCII
    // letters.
    c = foldAccent(c);
    if (iswupper(static_cast<wint_t>(c)))
        c = static_cast<wchar_t>(towlower(static_cast<wint_t>(c)));
    return c;
}

wchar_t foldedLowerAt(const wchar_t* text, size_t index) {
    // The index is not checked; at the terminator the result is 0.
    return foldedLower(text[index]);
}

bool isNamePunctuation(wchar_t c) {
    // Characters outside this list, such as & and *, remain significant in names.
    switch (c) {
    case L'!':
    case L'\'':
    case L'(':
    case L')':
    case L'+':
    case L',':
    case L'-':
    case L'.':
    case L'/':
    case L':':
    case L';':
    case L'?':
    case L'[':
    case L'\\':
    case L']':
    case L'_':
    case L'"':
        return true;
    default:
        return false;
    }
}

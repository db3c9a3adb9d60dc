#pragma once
// Buffer-to-buffer converters between UTF-8, UTF-16 and UTF-32 (wide text),
// with well-defined results and cursor positions on every stop,
// and whole-string wrappers that log a failure. This is not the narrow/wide
// codec used at the operating-system border (foundation/utf8_codec.h).

#include <cstddef>
#include <string>

#include "foundation/utf8_codec.h"

using Utf8Byte = unsigned char;

enum class ConversionResult {
    ok = 0,              // the whole source was converted
    sourceExhausted = 1, // the source ends inside a character
    targetExhausted = 2, // the next character does not fit
    sourceIllegal = 3    // illegal sequence or value in the source
};

enum class ConversionMode {
    strict = 0, // illegal values stop the conversion
    lenient = 1 // illegal values are replaced or passed through
};

// Each converter leaves both cursors where it stopped: the source cursor at
// the start of the first character not converted, the target cursor just past
// the last unit written. Nothing is terminated.
ConversionResult convertUtf32ToUtf16(const wchar_t*& source, const wchar_t* sourceEnd,
                                     Utf16Unit*& target, Utf16Unit* targetEnd, ConversionMode mode);
ConversionResult convertUtf16ToUtf32(const Utf16Unit*& source, const Utf16Unit* sourceEnd,
                                     wchar_t*& target, wchar_t* targetEnd, ConversionMode mode);
ConversionResult convertUtf16ToUtf8(const Utf16Unit*& source, const Utf16Unit* sourceEnd,
                                    Utf8Byte*& target, Utf8Byte* targetEnd, ConversionMode mode);
ConversionResult convertUtf32ToUtf8(const wchar_t*& source, const wchar_t* sourceEnd,
                                    Utf8Byte*& target, Utf8Byte* targetEnd, ConversionMode mode);
ConversionResult convertUtf8ToUtf16(const Utf8Byte*& source, const Utf8Byte* sourceEnd,
                                    Utf16Unit*& target, Utf16Unit* targetEnd, ConversionMode mode);
ConversionResult convertUtf8ToUtf32(const Utf8Byte*& source, const Utf8Byte* sourceEnd,
                                    wchar_t*& target, wchar_t* targetEnd, ConversionMode mode);

// Reads exactly length bytes from source (lengths outside 1..4 read nothing).
bool isLegalUtf8(const Utf8Byte* source, int length);
// False when the sequence announced by the lead byte does not fit before end.
bool isLegalUtf8Sequence(const Utf8Byte* source, const Utf8Byte* end);
// The first character of a zero-terminated text is legal and complete.
bool isLegalUtf8Start(const char* text);
// Every lead byte announces a sequence of 1 to 3 bytes; trailing bytes unchecked.
bool looksLikeUtf8(const char* text);

// New zero-terminated array; the caller owns it and frees it with delete[].
// On failure the line is logged and the array holds only the terminator.
Utf16Unit* utf8ToUtf16(const std::string& text);
// New zero-terminated array; the caller owns it and frees it with delete[].
Utf16Unit* utf32ToUtf16(const std::wstring& text);
// "" on failure (logged) and for null.
std::wstring utf16ToUtf32(const Utf16Unit* text);
size_t utf16Length(const Utf16Unit* text);

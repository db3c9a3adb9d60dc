/*
 * Converts text between three Unicode forms through a single template loop that works on code
 * points. Each form supplies reading, unit counting and writing, and a small rule table per pair
 * decides what happens to surrogates and to values beyond U+10FFFF. The loop moves the caller's
 * cursors itself, so a stopped conversion can be resumed from them. The string wrappers size their
 * buffers for the worst case, run the loop in lenient mode and give up the whole result when it
 * does not end with ok.
 */
#include "foundation/unicode_conversions.h"

#include <cstdint>
#include <cstring>
#include <memory>

#include "foundation/log_file.h"

namespace {

constexpr uint32_t replacementChar = 0xFFFD;
constexpr uint32_t maxBmp = 0xFFFF;
constexpr uint32_t maxLegalUtf32 = 0x10FFFF;
constexpr uint32_t surHighStart = 0xD800;
constexpr uint32_t surHighEnd = 0xDBFF;
constexpr uint32_t surLowStart = 0xDC00;
constexpr uint32_t surLowEnd = 0xDFFF;
constexpr uint32_t halfBase = 0x10000;
constexpr int halfShift = 10;
constexpr uint32_t halfMask = 0x3FF;

// Judges by the lead byte alone. A stray trailing byte (0x80..0xBF) also yields 0, and leads from
// 0xF8 up yield 4 or 5; isLegalUtf8 refuses both kinds afterwards.
int trailingBytes(Utf8Byte lead) {
    if (lead < 0xC0) return 0;
    if (lead < 0xE0) return 1;
    if (lead < 0xF0) return 2;
    if (lead < 0xF8) return 3;
    if (lead < 0xFC) return 4;
    return 5;
}

// Sum of the marker bits that readUtf8 leaves in its total, indexed by the number of trailing
// bytes. For C3 A9 the total is (0xC3 << 6) + 0xA9 = 0x3169, and subtracting 0x3080 gives U+00E9.
constexpr uint32_t offsetsFromUtf8[6] = {0x00000000, 0x00003080, 0x000E2080,
                                         0x03C82080, 0xFA082080, 0x82082080};
// Indexed by the total number of bytes, not of trailing bytes. Entry 1 is zero so that ASCII is
// written unchanged.
constexpr Utf8Byte firstByteMark[5] = {0x00, 0x00, 0xC0, 0xE0, 0xF0};

bool isSurrogate(uint32_t c) {
    return c >= surHighStart && c <= surLowEnd;
}
bool isHigh(uint32_t c) {
    return c >= surHighStart && c <= surHighEnd;
}
bool isLow(uint32_t c) {
    return c >= surLowStart && c <= surLowEnd;
}

// Writes ch as bytesToWrite bytes at target; room was checked by the caller.
void writeUtf8(uint32_t ch, int bytesToWrite, Utf8Byte* target) {
    // Fills from the back, because the lowest six bits belong in the last byte. U+20AC in three
    // bytes: AC is stored and 0x82 remains, then 82 is stored and 2 remains, and the lead becomes
    // 2 | 0xE0 = E2.
    for (int i = bytesToWrite - 1; i > 0; --i) {
        target[i] = static_cast<Utf8Byte>((ch | 0x80) & 0xBF);
        ch >>= 6;
    }
    target[0] = static_cast<Utf8Byte>(ch | firstByteMark[bytesToWrite]);
}

int utf8Length(uint32_t ch) {
    if (ch < 0x80) return 1;
    if (ch < 0x800) return 2;
    if (ch < 0x10000) return 3;
    return 4;
}

// Reads one UTF-16 character: 0 when ch is set and source advanced, else the
// stop result with source untouched.
ConversionResult readUtf16(const Utf16Unit*& source, const Utf16Unit* sourceEnd, uint32_t& ch,
                           ConversionMode mode) {
    // Works on a copy, so that each early return leaves the caller's cursor at the start of the
    // character. The caller guarantees at least one unit.
    const Utf16Unit* p = source;
    ch = *p++;
    if (isHigh(ch)) {
        // A high surrogate as the last unit counts as a cut-off character in lenient mode too,
        // since its partner may be in the next chunk.
        if (p >= sourceEnd) return ConversionResult::sourceExhausted;
        uint32_t ch2 = *p;
        if (isLow(ch2)) {
            // D83D DE00 gives (0x3D << 10) + 0x200 + 0x10000 = U+1F600. In lenient mode an
            // unpaired high surrogate skips this, stays in ch as it is, and the unit after it is
            // left for the next read.
            ch = ((ch - surHighStart) << halfShift) + (ch2 - surLowStart) + halfBase;
            ++p;
        } else if (mode == ConversionMode::strict) {
            return ConversionResult::sourceIllegal;
        }
    } else if (mode == ConversionMode::strict && isLow(ch)) {
        return ConversionResult::sourceIllegal;
    }
    source = p;
    return ConversionResult::ok;
}

// Reads one UTF-8 character; on a stop source is untouched. The sequence is
// known to fit before sourceEnd before any trailing byte is read.
ConversionResult readUtf8(const Utf8Byte*& source, const Utf8Byte* sourceEnd, uint32_t& ch,
                          int& length) {
    int extra = trailingBytes(*source);
    // Tested before legality, because isLegalUtf8 reads all the announced bytes. A cut-off
    // sequence therefore reports sourceExhausted even when its lead byte could never be legal,
    // such as F8 at the very end.
    if (extra >= sourceEnd - source) return ConversionResult::sourceExhausted;
    // No mode is passed in, so a sequence refused here stops lenient conversions as well. Encoded
    // surrogates and values beyond U+10FFFF are refused at this point and never reach treatmentOf.
    if (!isLegalUtf8(source, extra + 1)) return ConversionResult::sourceIllegal;
    ch = 0;
    // Adds whole bytes without masking their marker bits; the one subtraction after the loop
    // removes them all.
    for (int i = 0; i <= extra; ++i) {
        if (i > 0) ch <<= 6;
        ch += source[i];
    }
    ch -= offsetsFromUtf8[extra];
    length = extra + 1;
    source += length;
    return ConversionResult::ok;
}

const char* resultName(ConversionResult r) {
    switch (r) {
    case ConversionResult::sourceExhausted:
        return "sourceExhausted";
    case ConversionResult::targetExhausted:
        return "targetExhausted";
    case ConversionResult::sourceIllegal:
        return "sourceIllegal";
    default:
        return "ok";
    }
}

void logFailure(const char* what, ConversionResult r) {
    std::string line = std::string("Error converting ") + what + ": " + resultName(r);
    logMessageNarrow(0, line.c_str());
}

// What a converter does with a code point it may not pass on as it is.
enum class Treatment {
    keep,          // pass it on
    replace,       // write the replacement character instead
    replaceMarked, // write the replacement and end with sourceIllegal
    dropMarked,    // write nothing and end with sourceIllegal
    stop           // stop before it with sourceIllegal
};

// The rules of one pair of forms, as each converter has always applied them:
// a decoded surrogate stops a strict conversion; a lenient one treats it by
// surrogateLenient. A value beyond U+10FFFF is treated by beyondStrict or
// beyondLenient.
struct CodePointRules {
    Treatment surrogateLenient;
    Treatment beyondStrict;
    Treatment beyondLenient;
};

// The surrogate rule has no strict entry in the table because strict mode stops at a surrogate for
// every pair.
Treatment treatmentOf(uint32_t ch, ConversionMode mode, const CodePointRules& rules) {
    const bool strict = mode == ConversionMode::strict;
    if (isSurrogate(ch)) return strict ? Treatment::stop : rules.surrogateLenient;
    if (ch > maxLegalUtf32) return strict ? rules.beyondStrict : rules.beyondLenient;
    return Treatment::keep;
}

struct Utf32Form {
    using Unit = wchar_t;
    static ConversionResult read(const Unit*& source, const Unit*, uint32_t& ch, ConversionMode) {
        // The cast to unsigned turns a negative wchar_t into a huge value, which the limit check
        // in treatmentOf then catches.
        ch = static_cast<uint32_t>(*source++);
        return ConversionResult::ok;
    }
    // Wide and UTF-16 targets need room for one unit before a character is looked at.
    static constexpr bool roomFirst = true;
    static int units(uint32_t) { return 1; }
    static void write(uint32_t ch, Unit*& target) { *target++ = static_cast<Unit>(ch); }
};

struct Utf16Form {
    using Unit = Utf16Unit;
    static ConversionResult read(const Unit*& source, const Unit* sourceEnd, uint32_t& ch,
                                 ConversionMode mode) {
        return readUtf16(source, sourceEnd, ch, mode);
    }
    static constexpr bool roomFirst = true;
    static int units(uint32_t ch) { return ch > maxBmp ? 2 : 1; }
    static void write(uint32_t ch, Unit*& target) {
        if (ch <= maxBmp) {
            *target++ = static_cast<Unit>(ch);
            return;
        }
        // U+1F600 leaves 0xF600 here: the upper part 0x3D gives D83D and the lower ten bits 0x200
        // give DE00. The caller has already made sure of room for both units.
        ch -= halfBase;
        *target++ = static_cast<Unit>((ch >> halfShift) + surHighStart);
        *target++ = static_cast<Unit>((ch & halfMask) + surLowStart);
    }
};

struct Utf8Form {
    using Unit = Utf8Byte;
    static ConversionResult read(const Unit*& source, const Unit* sourceEnd, uint32_t& ch,
                                 ConversionMode) {
        int length;
        return readUtf8(source, sourceEnd, ch, length);
    }
    // With no early room check, a character that must stop the conversion is reported as
    // sourceIllegal even when the target is full.
    static constexpr bool roomFirst = false;
    static int units(uint32_t ch) { return utf8Length(ch); }
    static void write(uint32_t ch, Unit*& target) {
        const int bytes = utf8Length(ch);
        writeUtf8(ch, bytes, target);
        target += bytes;
    }
};

// The one conversion loop: read a code point, treat it by the pair's rules,
// write it. On every stop the source cursor is back at the character's start.
template <class From, class To>
ConversionResult convertForms(const typename From::Unit*& source,
                              const typename From::Unit* sourceEnd, typename To::Unit*& target,
                              typename To::Unit* targetEnd, ConversionMode mode,
                              const CodePointRules& rules) {
    // Marked treatments set this to sourceIllegal and let the loop go on. A later stop overwrites
    // it, so the final value names the last problem met, not the first.
    ConversionResult result = ConversionResult::ok;
    while (source < sourceEnd) {
        const typename From::Unit* start = source;
        uint32_t ch;
        ConversionResult r = From::read(source, sourceEnd, ch, mode);
        // The readers leave source untouched when they fail, so nothing has to be restored here,
        // unlike at the stops below.
        if (r != ConversionResult::ok) {
            result = r;
            break;
        }
        // Comes before the treatment, so for wide and UTF-16 targets a full buffer wins over an
        // illegal value: the result is targetExhausted, and the value is judged again once there
        // is room.
        if (To::roomFirst && target >= targetEnd) {
            source = start;
            result = ConversionResult::targetExhausted;
            break;
        }
        const Treatment treatment = treatmentOf(ch, mode, rules);
        if (treatment == Treatment::stop) {
            source = start;
            result = ConversionResult::sourceIllegal;
            break;
        }
        if (treatment == Treatment::replaceMarked || treatment == Treatment::dropMarked)
            result = ConversionResult::sourceIllegal;
        // The source has already moved past the character, so continuing drops it without output.
        if (treatment == Treatment::dropMarked) continue;
        if (treatment != Treatment::keep) ch = replacementChar;
        // Measured after the replacement, since U+FFFD may need a different number of units than
        // the original value. A character is written whole or not at all: with one UTF-16 unit
        // left, U+1F600 stops the loop and the source goes back to its start.
        if (targetEnd - target < To::units(ch)) {
            source = start;
            result = ConversionResult::targetExhausted;
            break;
        }
        To::write(ch, target);
    }
    return result;
}

// UTF-16 sources never yield a surrogate in strict mode (readUtf16 refuses a
// lone one) nor a value beyond U+10FFFF.
constexpr CodePointRules fromUtf16{Treatment::keep, Treatment::replace, Treatment::replace};

} // namespace

// Lenient mode writes U+FFFD for surrogates and for values beyond U+10FFFF and can still end with
// ok. Strict mode stops at a surrogate but leaves out a value beyond U+10FFFF, carries on, and
// reports sourceIllegal at the end.
ConversionResult convertUtf32ToUtf16(const wchar_t*& source, const wchar_t* sourceEnd,
                                     Utf16Unit*& target, Utf16Unit* targetEnd,
                                     ConversionMode mode) {
    return convertForms<Utf32Form, Utf16Form>(
        source, sourceEnd, target, targetEnd, mode,
        {Treatment::replace, Treatment::dropMarked, Treatment::replace});
}

ConversionResult convertUtf16ToUtf32(const Utf16Unit*& source, const Utf16Unit* sourceEnd,
                                     wchar_t*& target, wchar_t* targetEnd, ConversionMode mode) {
    return convertForms<Utf16Form, Utf32Form>(source, sourceEnd, target, targetEnd, mode,
                                              fromUtf16);
}

// In lenient mode an unpaired surrogate is encoded like any other three-byte value, so D800
// becomes ED A0 80. readUtf8 refuses those bytes, so such output cannot be converted back here.
ConversionResult convertUtf16ToUtf8(const Utf16Unit*& source, const Utf16Unit* sourceEnd,
                                    Utf8Byte*& target, Utf8Byte* targetEnd, ConversionMode mode) {
    return convertForms<Utf16Form, Utf8Form>(source, sourceEnd, target, targetEnd, mode, fromUtf16);
}

// A value beyond U+10FFFF becomes U+FFFD in both modes and the rest is still converted, so
// sourceIllegal here can come with complete output. Compare the source cursor with its end to tell
// this from a stop.
ConversionResult convertUtf32ToUtf8(const wchar_t*& source, const wchar_t* sourceEnd,
                                    Utf8Byte*& target, Utf8Byte* targetEnd, ConversionMode mode) {
    return convertForms<Utf32Form, Utf8Form>(
        source, sourceEnd, target, targetEnd, mode,
        {Treatment::keep, Treatment::replaceMarked, Treatment::replaceMarked});
}

ConversionResult convertUtf8ToUtf16(const Utf8Byte*& source, const Utf8Byte* sourceEnd,
                                    Utf16Unit*& target, Utf16Unit* targetEnd, ConversionMode mode) {
    return convertForms<Utf8Form, Utf16Form>(
        source, sourceEnd, target, targetEnd, mode,
        {Treatment::replace, Treatment::stop, Treatment::replace});
}

ConversionResult convertUtf8ToUtf32(const Utf8Byte*& source, const Utf8Byte* sourceEnd,
                                    wchar_t*& target, wchar_t* targetEnd, ConversionMode mode) {
    return convertForms<Utf8Form, Utf32Form>(
        source, sourceEnd, target, targetEnd, mode,
        {Treatment::replace, Treatment::replaceMarked, Treatment::replaceMarked});
}

// The length must be the one the lead byte announces, as both callers derive it from
// trailingBytes. It is not compared with the lead: C3 with length 1 passes.
bool isLegalUtf8(const Utf8Byte* source, int length) {
    if (length < 1 || length > 4) return false;
    if (length == 4 && (source[3] < 0x80 || source[3] > 0xBF)) return false;
    if (length >= 3 && (source[2] < 0x80 || source[2] > 0xBF)) return false;
    if (length >= 2) {
        Utf8Byte a = source[1];
        if (a > 0xBF) return false;
        // Some leads narrow the second byte further. E0 9F BF (0x7FF) and F0 8F BF BF (0xFFFF) are
        // refused because shorter forms exist, ED A0 80 because it is U+D800, and F4 90 80 80
        // because it is 0x110000.
        switch (source[0]) {
        case 0xE0:
            if (a < 0xA0) return false;
            break;
        case 0xED:
            if (a > 0x9F) return false;
            break;
        case 0xF0:
            if (a < 0x90) return false;
            break;
        case 0xF4:
            if (a > 0x8F) return false;
            break;
        default:
            if (a < 0x80) return false;
        }
    }
    // Covers trailing bytes in lead position as well as C0 and C1, which could only begin overlong
    // forms of ASCII.
    if (source[0] >= 0x80 && source[0] < 0xC2) return false;
    if (source[0] > 0xF4) return false;
    return true;
}

bool isLegalUtf8Sequence(const Utf8Byte* source, const Utf8Byte* end) {
    // No lead byte to look at: nothing fits.
    if (!source || source >= end) return false;
    int length = trailingBytes(*source) + 1;
    // Must come before isLegalUtf8, which reads length bytes without knowing where the text ends.
    if (length > end - source) return false;
    return isLegalUtf8(source, length);
}

bool isLegalUtf8Start(const char* text) {
    if (!text) return false;
    const Utf8Byte* p = reinterpret_cast<const Utf8Byte*>(text);
    // An empty text gives equal pointers and therefore false.
    return isLegalUtf8Sequence(p, p + strlen(text));
}

bool looksLikeUtf8(const char* text) {
    if (!text) return true;
    const Utf8Byte* p = reinterpret_cast<const Utf8Byte*>(text);
    while (*p) {
        // The upper four bits pick the class: C3 gives 0xC and a step of 2. Stray trailing bytes
        // (8..B) and four-byte leads (F) end the scan with false, so a text with U+1F600 in UTF-8
        // does not pass. Null and empty texts do.
        int high = *p >> 4;
        int step;
        if (high < 8)
            step = 1;
        else if (high == 0xC || high == 0xD)
            step = 2;
        else if (high == 0xE)
            step = 3;
        else
            return false;
        // Skip trailing bytes unchecked, but never past the terminator.
        ++p;
        for (int i = 1; i < step && *p; ++i)
            ++p;
    }
    return true;
}

Utf16Unit* utf8ToUtf16(const std::string& text) {
    size_t n = text.size();
    // One unit per byte is enough: sequences of one to three bytes become one unit, and four bytes
    // become two. The extra element holds the terminator.
    Utf16Unit* out = new Utf16Unit[n + 1];
    const Utf8Byte* source = reinterpret_cast<const Utf8Byte*>(text.data());
    Utf16Unit* target = out;
    ConversionResult r =
        convertUtf8ToUtf16(source, source + n, target, out + n, ConversionMode::lenient);
    if (r == ConversionResult::ok) {
        *target = 0;
    } else {
        logFailure("UTF8 to UTF16", r);
        // Discards whatever was converted before the stop, so callers never see a partial text.
        out[0] = 0;
    }
    return out;
}

Utf16Unit* utf32ToUtf16(const std::wstring& text) {
    size_t n = text.size();
    // Each wide character needs at most two UTF-16 units, plus the terminator.
    Utf16Unit* out = new Utf16Unit[2 * n + 1];
    const wchar_t* source = text.data();
    Utf16Unit* target = out;
    ConversionResult r =
        convertUtf32ToUtf16(source, source + n, target, out + 2 * n, ConversionMode::lenient);
    if (r == ConversionResult::ok) {
        *target = 0;
    } else {
        logFailure("UTF32 to UTF16", r);
        out[0] = 0;
    }
    return out;
}

std::wstring utf16ToUtf32(const Utf16Unit* text) {
    if (!text) return std::wstring();
    size_t n = utf16Length(text);
    // A UTF-16 unit never yields more than one wide character, so n elements hold the result.
    std::unique_ptr<wchar_t[]> buffer(new wchar_t[n + 1]);
    const Utf16Unit* source = text;
    wchar_t* target = buffer.get();
    ConversionResult r =
        convertUtf16ToUtf32(source, text + n, target, buffer.get() + n, ConversionMode::lenient);
    // Lenient mode passes unpaired surrogates on, but a text that ends in a high surrogate still
    // gives sourceExhausted, and so an empty string.
    if (r != ConversionResult::ok) {
        logFailure("UTF16 to UTF32", r);
        return std::wstring();
    }
    return std::wstring(buffer.get(), static_cast<size_t>(target - buffer.get()));
}

// Counts units, not characters: a surrogate pair counts as two.
size_t utf16Length(const Utf16Unit* text) {
    if (!text) return 0;
    size_t n = 0;
    while (text[n])
        ++n;
    return n;
}

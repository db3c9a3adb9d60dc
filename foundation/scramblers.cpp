/*
 * Scrambles text by a 13-place letter rotation or by exclusive-or with a repeating key, each its
 * own inverse; the byte and wide exclusive-or versions share one template.
 */
#include "foundation/scramblers.h"

namespace {

const char scrambleKey[] = "q7Lm2Vx9Rk4Tb8Nw3Hc6Jp5";
// Leaves out the literal's closing zero, which would pass every 24th character through unchanged.
const size_t keyLength = sizeof scrambleKey - 1;
static_assert(sizeof scrambleKey - 1 == 23, "the key has 23 characters");

template <typename String> String scrambleWithKey(const String& text) {
    using Char = typename String::value_type;
    String out;
    for (size_t i = 0; i < text.size() && text[i] != 0; ++i) {
        Char c = Char(text[i] ^ Char((unsigned char)scrambleKey[i % keyLength]));
        // A character equal to its key character gives zero and ends the result there, so the rest
        // of the text is lost.
        if (c == 0) break;
        out += c;
    }
    return out;
}

} // namespace

std::string rot13(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == 0) break;
        // Adding in the first half and subtracting in the second stays within the alphabet: 'm'
        // (109) becomes 'z' (122), and back.
        if ((c >= 'A' && c <= 'M') || (c >= 'a' && c <= 'm'))
            c = char(c + 13);
        else if ((c >= 'N' && c <= 'Z') || (c >= 'n' && c <= 'z'))
            c = char(c - 13);
        out += c;
    }
    return out;
}

std::string scramble(const std::string& text) {
    return scrambleWithKey(text);
}

std::wstring scrambleWide(const std::wstring& text) {
    return scrambleWithKey(text);
}

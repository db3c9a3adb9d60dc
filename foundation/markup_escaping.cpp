/*
 * Translates between plain text and the references used in markup. Decoding works on single bytes:
 * decodeEntities finds each reference in the text and turns it into a Latin-1 byte through
 * decodeEntity's table or through the low byte of its number. Escaping goes the other way, with
 * one template serving narrow and wide strings for XML and separate loops for JSON and for direct
 * output to a stream. The only shared state is the entity table, which is not changed after it is
 * built.
 */
#include "foundation/markup_escaping.h"

#include <map>

namespace {

// The HTML 4 entity names of code points 160 to 255, in code point order.
const char* const latin1EntityNames[] = {
    "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",
    "copy",   "ordf",   "laquo",  "not",    "shy",    "reg",    "macr",   "deg",    "plusmn",
    "sup2",   "sup3",   "acute",  "micro",  "para",   "middot", "cedil",  "sup1",   "ordm",
    "raquo",  "frac14", "frac12", "frac34", "iquest", "Agrave", "Aacute", "Acirc",  "Atilde",
    "Auml",   "Aring",  "AElig",  "Ccedil", "Egrave", "Eacute", "Ecirc",  "Euml",   "Igrave",
    "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde", "Ograve", "Oacute", "Ocirc",  "Otilde",
    "Ouml",   "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",   "Yacute", "THORN",
    "szlig",  "agrave", "aacute", "acirc",  "atilde", "auml",   "aring",  "aelig",  "ccedil",
    "egrave", "eacute", "ecirc",  "euml",   "igrave", "iacute", "icirc",  "iuml",   "eth",
    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide", "oslash", "ugrave",
    "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml"};
static_assert(sizeof latin1EntityNames / sizeof latin1EntityNames[0] == 96,
              "one name for each of 160..255");

// No table name is longer than this; longer names need no look-up.
const size_t longestEntityName = 6;

// Built once, thread-safely, on first use.
const std::map<std::string, std::string>& entityTable() {
    static const std::map<std::string, std::string> table = [] {
        std::map<std::string, std::string> t;
        // The array index gives the byte: "eacute" stands at index 73, so it maps to 160 + 73 =
        // 233. The array's order therefore must not change.
        for (int i = 0; i < 96; ++i)
            t[latin1EntityNames[i]] = std::string(1, char(160 + i));
        t["quot"] = "\"";
        t["amp"] = "&";
        t["lt"] = "<";
        t["gt"] = ">";
        return t;
    }();
    return table;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Only the low eight bits survive charString, so the value is kept modulo 256
// and a long run of digits cannot overflow.
int lowByteOfDecimal(const std::string& text, size_t from, size_t to) {
    // The range must hold digits only, which both callers check first. For "8364" the value runs
    // 8, 83, 68, 172, and 172 is also 8364 modulo 256, since dropping the higher bits early does
    // not alter the low eight.
    int value = 0;
    for (size_t i = from; i < to; ++i)
        value = (value * 10 + (text[i] - '0')) & 0xFF;
    return value;
}

// Each character is replaced on its own, without checking whether an ampersand already begins a
// reference, so "&lt;" becomes "&amp;lt;". Apply it once to raw text. length must not exceed the
// string's size, and reserve is only a lower estimate because references are longer than what they
// replace.
template <typename String> String xmlEscapeRange(const String& text, size_t length) {
    using Char = typename String::value_type;
    static const Char quot[] = {'&', 'q', 'u', 'o', 't', ';', 0};
    static const Char amp[] = {'&', 'a', 'm', 'p', ';', 0};
    static const Char lt[] = {'&', 'l', 't', ';', 0};
    static const Char gt[] = {'&', 'g', 't', ';', 0};
    // A parser reads these three back as blanks in an attribute (and a
    // carriage return as a line feed in text); as references they survive.
    static const Char tab[] = {'&', '#', '9', ';', 0};
    static const Char lineFeed[] = {'&', '#', '1', '0', ';', 0};
    static const Char carriageReturn[] = {'&', '#', '1', '3', ';', 0};
    String out;
    out.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        Char c = text[i];
        switch (c) {
        case '"':
            out += quot;
            break;
        case '&':
            out += amp;
            break;
        case '<':
            out += lt;
            break;
        case '>':
            out += gt;
            break;
        case '\t':
            out += tab;
            break;
        case '\n':
            out += lineFeed;
            break;
        case '\r':
            out += carriageReturn;
            break;
        default:
            out += c;
            break;
        }
    }
    return out;
}

} // namespace

std::string charString(int code) {
    char byte = char(code & 0xFF);
    // Codes 0 and 256 both give an empty string, which keeps a zero byte from ending the text
    // early where it is later used as a C string.
    return byte ? std::string(1, byte) : std::string();
}

std::string decodeEntity(const std::string& name) {
    const auto& table = entityTable();
    auto found = table.find(name);
    if (found != table.end()) return found->second;
    if (name.size() > 1 && name[0] == '#') {
        // One character that is not a digit rejects the whole name, so hexadecimal forms such as
        // "#x41" come back empty and decodeEntities leaves them in the text.
        for (size_t i = 1; i < name.size(); ++i)
            if (!isDigit(name[i])) return std::string();
        return charString(lowByteOfDecimal(name, 1, name.size()));
    }
    return std::string();
}

std::string decodeEntities(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    size_t s = 0;
    // The last ';' found; npos once none is left, so a text full of '&' and no
    // ';' is not searched again and again.
    size_t semicolon = 0;
    bool semicolonKnown = false;
    for (;;) {
        size_t p = text.find('&', s);
        if (p == std::string::npos) {
            out.append(text, s, std::string::npos);
            return out;
        }
        // Decimal references are handled before names because their end is found by the digits,
        // not by a semicolon. The semicolon is optional: "&#65B" gives "AB". A number whose low
        // byte is 0 vanishes from the output.
        if (p + 2 < text.size() && text[p + 1] == '#' && isDigit(text[p + 2])) {
            size_t end = p + 2;
            while (end < text.size() && isDigit(text[end]))
                ++end;
            out.append(text, s, p - s);
            out += charString(lowByteOfDecimal(text, p + 2, end));
            if (end < text.size() && text[end] == ';') ++end;
            s = end;
            continue;
        }
        // The remembered semicolon stays valid while it lies behind the current ampersand in the
        // text; a new search is made only once the scan has passed it.
        if (!semicolonKnown || (semicolon != std::string::npos && semicolon < p)) {
            semicolon = text.find(';', p);
            semicolonKnown = true;
        }
        if (semicolon != std::string::npos) {
            // The search began at the ampersand, so the semicolon lies at least one place after it
            // and the subtraction cannot wrap below zero.
            size_t nameLength = semicolon - p - 1;
            std::string replacement;
            if (nameLength <= longestEntityName)
                replacement = decodeEntity(text.substr(p + 1, nameLength));
            if (!replacement.empty()) {
                out.append(text, s, p - s);
                out += replacement;
                // Scanning resumes after the semicolon, so a replacement is not decoded a second
                // time: "&amp;lt;" yields "&lt;", not "<".
                s = semicolon + 1;
                continue;
            }
        }
        // Only the ampersand is passed over, not the text up to the semicolon, since another
        // reference may start there. In "&x &amp;" the first try looks up "x &amp" and fails, then
        // the second ampersand is decoded, giving "&x &".
        out.append(text, s, p + 1 - s);
        s = p + 1;
    }
}

std::string xmlEscape(const std::string& text) {
    return xmlEscapeRange(text, text.size());
}

std::string xmlEscapeText(const char* text) {
    if (!text) return std::string();
    std::string s(text);
    return xmlEscapeRange(s, s.size());
}

std::wstring xmlEscapeWide(const std::wstring& text) {
    return xmlEscapeRange(text, text.size());
}

std::string jsonEscape(const char* text) {
    std::string out;
    if (!text) return out;
    for (const char* p = text; *p; ++p) {
        switch (*p) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\f':
            out += "\\f";
            break;
        default:
            out += *p;
            break;
        }
    }
    return out;
}

int writeEntityText(FILE* stream, const wchar_t* text) {
    if (!stream || !text) return 0;
    for (const wchar_t* p = text; *p; ++p) {
        // The number is the whole character value in decimal, so 8364 is written as "&#8364;". The
        // result is 0 even when a write fails, and the stream stays open for the caller.
        if (*p > 128)
            std::fprintf(stream, "&#%d;", int(*p));
        else
            std::fputc(int(*p) & 0xFF, stream);
    }
    return 0;
}

/*
 * Turns tag keys and values into lines of text and back. appendTagHelperLine escapes a value while
 * writing it; parseTagHelperOutput first cuts the text at raw line feeds and only then unescapes
 * each value. That order holds because an escaped value has no raw line feed left in it.
 */
#include "audiofiles/tag_helper_output.h"

namespace Tonvale {

std::string escapeTagHelperValue(const std::string& value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\0':
            out += "\\0";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string unescapeTagHelperValue(const std::string& value) {
    std::string out;
    out.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i) {
        // A backslash in last place has no partner byte; copying it here also keeps the ++i below
        // within the string.
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        const char next = value[++i];
        switch (next) {
        case '\\':
            out += '\\';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case '0':
            out += '\0';
            break;
        default:
            out += '\\';
            out += next;
        }
    }
    return out;
}

bool appendTagHelperLine(std::string& out, const std::string& key, const std::string& value) {
    // The parser splits at the first blank, so a blank inside a key would push its tail into the
    // value. The test comes before out is touched, so a refusal leaves no partial line.
    if (key.empty() || key.find_first_of(" \n\r") != std::string::npos) return false;
    out += key;
    out += ' ';
    out += escapeTagHelperValue(value);
    out += '\n';
    return true;
}

std::vector<TagHelperEntry> parseTagHelperOutput(const std::string& text) {
    std::vector<TagHelperEntry> entries;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        size_t lineEnd = end;
        // Drops the CR of a CRLF line end; a CR that belongs to an escaped value arrives as a
        // backslash and an 'r', so it is kept.
        if (lineEnd > at && text[lineEnd - 1] == '\r') --lineEnd;
        const size_t blank = text.find(' ', at);
        // The search can run on into later lines, hence the check against lineEnd. "TITLE A b"
        // splits into "TITLE" and "A b".
        if (blank != std::string::npos && blank < lineEnd) {
            entries.emplace_back(text.substr(at, blank - at), unescapeTagHelperValue(text.substr(
                                                                  blank + 1, lineEnd - blank - 1)));
        }
        at = end + 1;
    }
    return entries;
}

} // namespace Tonvale

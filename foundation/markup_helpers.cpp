/*
 * Picks elements, tags, attributes and text out of markup by searching for delimiters, without
 * building a tree. The int-based scans check their start through startOf and report the end by
 * setting the position to -1, so a caller can loop until then. nextElementContent instead uses an
 * unsigned position and ends at the text's size. nextTagParts hands its attribute text, closing
 * bracket included, to callers in the form attributeValue accepts.
 */
#include "foundation/markup_helpers.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "foundation/markup_escaping.h"
#include "foundation/text_utilities.h"

namespace {

bool isSpace(char c) {
    // isspace is undefined for negative values other than EOF, which bytes above 127 become where
    // char is signed; the cast prevents that.
    return isspace(static_cast<unsigned char>(c)) != 0;
}

// The scan's start, or false when the position has ended it.
bool startOf(int position, const std::string& text, size_t& start) {
    if (position < 0) return false;
    start = static_cast<size_t>(position);
    // A start equal to the size is allowed: the searches that follow simply find nothing and end
    // the scan.
    return start <= text.size();
}

} // namespace

int findNoCaseIndex(const std::string& string, const char* text) {
    if (text == nullptr) return -1;
    const char* found = strFindNoCase(string.c_str(), text);
    return found == nullptr ? -1 : static_cast<int>(found - string.c_str());
}

int firstSpaceIndex(const std::string& string) {
    for (size_t i = 0; i < string.size(); ++i)
        if (isSpace(string[i])) return static_cast<int>(i);
    return -1;
}

// Tracks nesting by depth, and ignores angle brackets between quotation marks so attribute values
// may contain them. For "<a><b>x</b></a>" the first ">" sets start to 3, the "</" at 11 brings
// depth to 0 and end to 10, and the ">" at 14 moves position to 15; the result is "<b>x</b>".
std::string nextElementContent(unsigned int& position, const std::string& text) {
    const long long size = static_cast<long long>(text.size());
    if (position >= text.size()) return std::string();
    bool inQuote = false;
    bool inTag = false;
    int depth = 0;
    long long start = -1;
    long long end = -1;
    long long i = position;
    // Set ahead of the loop so that an element that is never closed leaves the position at the end
    // and a repeated call stops.
    position = static_cast<unsigned int>(text.size());
    for (; i < size; ++i) {
        const char c = text[i];
        if (c == '"') {
            inQuote = !inQuote;
        } else if (inQuote) {
            continue;
        } else if (c == '<' && !inTag) {
            inTag = true;
            if (i + 1 < size && text[i + 1] == '/') {
                if (--depth == 0) end = i - 1;
            } else {
                ++depth;
            }
        } else if (c == '/' && inTag && i + 1 < size && text[i + 1] == '>') {
            if (--depth == 0) end = start;
        } else if (c == '>' && inTag) {
            inTag = false;
            if (start < 0) start = i + 1;
            if (depth == 0) {
                position = static_cast<unsigned int>(i + 1);
                break;
            }
        }
    }
    // An empty element such as "<a></a>" has end one below start, and a self-closing one leaves
    // end at -1; both return an empty string although the position has moved on.
    if (start > 0 && end >= start) return text.substr(start, end - start + 1);
    return std::string();
}

// The start tag must match exactly, letter case included and without attributes, and the first end
// tag after it closes the content, even if an element of the same name is nested inside. An empty
// element ends the scan just as a missing one does.
std::string tagContent(int* position, const std::string& text, const char* tag) {
    int local = 0;
    int& at = position != nullptr ? *position : local;
    size_t from = 0;
    if (tag != nullptr && startOf(at, text, from)) {
        const std::string startTag = std::string("<") + tag + ">";
        const std::string endTag = std::string("</") + tag + ">";
        size_t open = text.find(startTag, from);
        if (open != std::string::npos) {
            const size_t content = open + startTag.size();
            size_t close = text.find(endTag, content);
            if (close != std::string::npos && close > content) {
                at = static_cast<int>(close + endTag.size());
                return decodeEntities(text.substr(content, close - content));
            }
        }
    }
    at = -1;
    return std::string();
}

int tagContentInt(int* position, const std::string& text, const char* tag) {
    // A missing tag and a content of "0" both give 0; only the position, -1 for the missing tag,
    // tells them apart.
    return atoi(tagContent(position, text, tag).c_str());
}

long tagContentLong(int* position, const std::string& text, const char* tag) {
    return atol(tagContent(position, text, tag).c_str());
}

std::string nextTag(int& position, const std::string& text) {
    size_t from = 0;
    if (startOf(position, text, from)) {
        size_t open = text.find('<', from);
        if (open != std::string::npos) {
            // The first ">" closes the tag here even inside quotation marks, unlike in
            // nextTagParts.
            size_t close = text.find('>', open + 1);
            if (close != std::string::npos && close - open - 1 >= 2) {
                position = static_cast<int>(open);
                return text.substr(open + 1, close - open - 1);
            }
        }
    }
    position = -1;
    return std::string();
}

bool nextTagParts(int& position, const std::string& text, std::string& name,
                  std::string& attributes) {
    size_t from = 0;
    size_t open = std::string::npos;
    if (startOf(position, text, from)) open = text.find('<', from);
    if (open == std::string::npos) {
        position = -1;
        return false;
    }
    // One past the closing ">", found outside quotation marks: the tag a href="x>y" in brackets is
    // split into the name "a" and attributes that keep the inner bracket.
    size_t tagEnd = text.size();
    bool inQuote = false;
    for (size_t i = open + 1; i < text.size(); ++i) {
        if (text[i] == '"') {
            inQuote = !inQuote;
        } else if (text[i] == '>' && !inQuote) {
            tagEnd = i + 1;
            break;
        }
    }
    if (tagEnd <= open + 2) {
        position = -1;
        return false;
    }
    const std::string tag = text.substr(open + 1, tagEnd - open - 1);
    position = static_cast<int>(open);
    size_t space = std::string::npos;
    for (size_t i = 0; i < tag.size(); ++i) {
        if (isSpace(tag[i])) {
            space = i;
            break;
        }
    }
    if (space == std::string::npos || space == 0) {
        name = tag.substr(0, tag.size() - 1);
        attributes.clear();
    } else {
        name = tag.substr(0, space);
        attributes = tag.substr(space + 1);
    }
    return true;
}

std::string attributeValue(const std::string& attributes, const char* name) {
    if (name == nullptr) return std::string();
    const std::string key = std::string(name) + "=";
    size_t at = attributes.find(key);
    // Only a whole name counts: "xid=" does not hold the attribute id.
    while (at != std::string::npos && at > 0 && !isSpace(attributes[at - 1]))
        at = attributes.find(key, at + 1);
    if (at == std::string::npos) return std::string();
    std::string value;
    bool inQuote = false;
    for (size_t i = at + key.size(); i < attributes.size(); ++i) {
        const char c = attributes[i];
        if (c == '"') {
            if (inQuote) break;
            inQuote = true;
            continue;
        }
        // Outside quotation marks the tag's own ending is left out, as nextTagParts passes it
        // along: "width=5/>" gives "5". Inside them, slashes and brackets belong to the value.
        if (!inQuote) {
            if (c == '>') continue;
            if (c == '/' && i + 1 < attributes.size() && attributes[i + 1] == '>') continue;
        }
        value += c;
    }
    return value;
}

std::string nextText(int& position, const std::string& text) {
    size_t from = 0;
    if (startOf(position, text, from)) {
        size_t close = text.find('>', from);
        if (close != std::string::npos) {
            size_t open = text.find('<', close + 1);
            if (open != std::string::npos) {
                // Leaving the position on "<" lets the next call skip that tag by itself. With
                // "<a>x<b>y<" successive calls return "x" at 4 and "y" at 8, then -1. Adjacent
                // tags give an empty string, so test the position to detect the end.
                position = static_cast<int>(open);
                return text.substr(close + 1, open - close - 1);
            }
        }
    }
    position = -1;
    return std::string();
}

void TextPieces::appendTo(std::string& out) const {
    // Joined from the pieces themselves, so a totalLength that fell out of step
    // cannot overrun anything.
    std::string joined;
    // totalLength is only a capacity hint, and a negative one counts as 0.
    joined.reserve(totalLength > 0 ? static_cast<size_t>(totalLength) : 0);
    for (const std::string& piece : pieces)
        joined += piece;
    out.append(joined.c_str());
}

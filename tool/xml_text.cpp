/*
 * Prepares text for the XML output in two ways: xmlDocumentText filters and then escapes plain
 * text, while isWellFormedFragment lets expat judge whether ready markup can be inserted as it
 * stands.
 */
#include "tool/xml_text.h"

#include <expat.h>

#include <cstring>

#include "foundation/markup_escaping.h"
#include "foundation/platform_layer.h"

namespace {

// Where the platform's decoder puts a byte that is no UTF-8: U+DC80 + byte.
constexpr wchar_t kUndecodedFirst = 0xDC80;
constexpr wchar_t kUndecodedLast = 0xDCFF;

bool isXmlCharacter(wchar_t c) {
    if (c == L'\t' || c == L'\n' || c == L'\r') return true;
    if (c < 0x20) return false;
    if (c >= 0xD800 && c <= 0xDFFF) return false;
    if (c == 0xFFFE || c == 0xFFFF) return false;
    return static_cast<unsigned long>(c) <= 0x10FFFF;
}

} // namespace

std::string xmlDocumentText(const std::wstring& text) {
    std::wstring kept;
    kept.reserve(text.size());
    for (wchar_t c : text) {
        // Tested before isXmlCharacter, which would drop this range as surrogates. Byte 0xE9
        // arrives as 0xDCE9 and becomes 0xE9.
        if (c >= kUndecodedFirst && c <= kUndecodedLast)
            kept += static_cast<wchar_t>(c - 0xDC00);
        else if (isXmlCharacter(c))
            kept += c;
    }
    return toNarrowString(xmlEscapeWide(kept));
}

std::string xmlDocumentText(const std::string& text) {
    return xmlDocumentText(toWideString(text));
}

bool isWellFormedFragment(const std::string& text) {
    if (std::memchr(text.data(), '\0', text.size()) != nullptr) return false;
    const std::string document = "<x>" + text + "</x>";
    XML_Parser parser = XML_ParserCreate("UTF-8");
    // Without a parser nothing can be proved, so the text counts as not well-formed.
    if (parser == nullptr) return false;
    bool ok =
        XML_Parse(parser, document.data(), static_cast<int>(document.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(parser);
    return ok;
}

#pragma once
// Library texts made safe to stand in the tool's XML documents: whatever a
// tag or a file name holds, the document stays well-formed.

#include <string>

// The text escaped for element content and attribute values: &, <, > and the
// double quote as entities, tab, line feed and carriage return as character
// references; the characters XML 1.0 forbids (the other controls, U+FFFE,
// U+FFFF, surrogates) dropped; a byte that did not decode as UTF-8 written as
// its Latin-1 character. Every other character stays as it is. Narrow UTF-8 result.
std::string xmlDocumentText(const std::wstring& text);
// The same for a narrow UTF-8 text (undecodable bytes included).
std::string xmlDocumentText(const std::string& text);

// True when text holds no NUL and <x>text</x> is one well-formed UTF-8
// document: the text may then be placed inside an element unchanged.
bool isWellFormedFragment(const std::string& text);

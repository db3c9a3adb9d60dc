#pragma once
// Character references and escaping for HTML, XML and JSON text.

#include <cstdio>
#include <string>

// The low eight bits of code as a one-byte string; empty when that byte is 0.
std::string charString(int code);
// Replacement for an entity name without '&' and ';': the Latin-1 byte of the
// HTML 4 Latin-1 names and of quot, amp, lt, gt (case matters), or of a
// "#digits" name; empty for anything else.
std::string decodeEntity(const std::string& name);
// One pass over the text; unrecognised references stay as they are.
std::string decodeEntities(const std::string& text);

// Quotation mark, ampersand, less-than and greater-than as entities; tab,
// line feed and carriage return as character references.
std::string xmlEscape(const std::string& text); // the whole string
std::string xmlEscapeText(const char* text);    // up to the terminator
std::wstring xmlEscapeWide(const std::wstring& text);
// Backslash escapes for " \ and backspace, tab, line feed, form feed; nothing
// else changes and no quotes are added.
std::string jsonEscape(const char* text);

// Writes characters above 128 as "&#N;" and the rest as their low byte; 0.
int writeEntityText(FILE* stream, const wchar_t* text);

#pragma once
// Light string-level helpers for markup held in a narrow string, without a
// parser. A scan walks through the text with a byte position that the caller
// passes in and gets back; -1 means the scan has ended, and a position of -1
// handed in finds nothing.

#include <string>
#include <vector>

// Index of the first case-insensitive occurrence of text, or -1.
int findNoCaseIndex(const std::string& string, const char* text);
// Index of the first white-space character, or -1.
int firstSpaceIndex(const std::string& string);

// The content of the next element, nested markup included; the position moves
// past its end tag. Comments and declarations count as start tags.
std::string nextElementContent(unsigned int& position, const std::string& text);

// The entity-decoded content between "<tag>" and "</tag>"; the position moves
// past the end tag. position may be null (the search starts at 0).
std::string tagContent(int* position, const std::string& text, const char* tag);
int tagContentInt(int* position, const std::string& text, const char* tag);
long tagContentLong(int* position, const std::string& text, const char* tag);

// The text between the next "<" and the ">" after it; the position is left on
// the "<", so the caller moves it on. A tag of one character ends the scan.
std::string nextTag(int& position, const std::string& text);
// Splits the next tag into its name and its attribute text (closing ">"
// included); the position is left on the "<".
bool nextTagParts(int& position, const std::string& text, std::string& name,
                  std::string& attributes);
// The value of one attribute, without its quotes; empty when absent.
std::string attributeValue(const std::string& attributes, const char* name);
// The text between the next ">" and the "<" after it; the position is left on
// the "<".
std::string nextText(int& position, const std::string& text);

// Text pieces joined into one string; the user fills both fields directly and
// keeps totalLength equal to the sum of the pieces' lengths.
class TextPieces {
public:
    TextPieces() = default;
    // Appends the joined pieces, up to the first zero byte.
    void appendTo(std::string& out) const;

    std::vector<std::string> pieces;
    int totalLength = 0;
};

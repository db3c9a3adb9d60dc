#pragma once
// Naming patterns: a short text with '%' tokens that turns the fields of one
// item (a library song, a user playlist, a file) into a file or folder name,
// a title or the source text of the tag guesser. Tokens take modifiers
// (^ lower, , upper, _ blanks to underscores, @ fold accents, # split camel
// case, ~ and ! title case, < > length limits) and %{...} holds an
// expression.

#include <string>

namespace Tonvale {

class Engine;
class FieldProvider;
class Song;

// LengthLimitMode values.
enum LengthLimitMode { KeepEnd = 0, KeepBothEnds = 1, KeepStart = 2, KeepMiddle = 3 };

// The expression parts reach the expression language, which the library does
// not link, through these; installPatternExpressions (expression folder)
// sets them. Until then an expression part counts as one that does not parse.
struct PatternExpressionHooks {
    // True with text set when the expression parses; song may be null.
    bool (*evaluate)(const std::string& expression, Engine* engine, Song* song,
                     std::string& text) = nullptr;
    // True when the expression parses.
    bool (*parses)(const std::string& expression) = nullptr;
};
void setPatternExpressionHooks(const PatternExpressionHooks& hooks);

// Expands the pattern for the provider. ok is set to true on entry and to
// false for every part that has no value (that part is left out). In file-name
// mode the values can make no path of their own: separators, control
// characters and the other characters file names avoid become '_', every
// component is cleaned (cleanFileName), and a component that an expansion
// left empty becomes "_". Literal '/' and '\' in the pattern stay separators.
std::string formatPattern(const std::string& pattern, Engine* engine, FieldProvider* provider,
                          bool& ok, bool fileNameMode);

// True when every part of the pattern would expand; reserved is set to 0.
bool checkPattern(const std::string& pattern, Engine* engine, FieldProvider* provider,
                  int& reserved);

// Reads a length limit from spec (which starts at its '<' or '>') into mode,
// maxLength and ellipsis; returns the characters it takes minus one. Digit
// runs saturate.
int parseLengthLimit(const char* spec, int& mode, int& maxLength, std::wstring& ellipsis);

// No component begins with a blank or a dot, runs of blanks and of dots
// shrink to one, and one blank or dot at the end of a component goes.
std::string cleanFileName(const std::string& text);
std::wstring cleanFileName(const std::wstring& text);
// cleanFileName, then the first n characters.
std::wstring fileNamePrefix(const std::wstring& text, size_t n);

// The value of one token for a library song; found false when it has none.
std::wstring getSongPatternValue(Engine* engine, const Song* song, const char* tokenName,
                                 bool& found);

// The value of a token that needs only the location: "file", "f", "x",
// "ext" from fileName and the folder levels "1" to maxLevel from path.
// False when the token is not one of them.
bool pathPatternValue(const std::wstring& path, const std::wstring& fileName, const char* tokenName,
                      int maxLevel, std::wstring& value, bool& found);

// Token names compare ignoring ASCII case.
bool sameTokenName(const char* a, const char* b);

} // namespace Tonvale

#pragma once
// The exchange text of the MP4 tag helper: one line per tag, the key, one
// blank, then the value. Values are escaped ("\\" for a backslash, "\n",
// "\r" and "\0" for those bytes), so no value can start a line of its own or
// lose a byte at a line end; the helper writes with escapeTagHelperValue and
// the reader reads with parseTagHelperOutput.

#include <string>
#include <utility>
#include <vector>

namespace Tonvale {

using TagHelperEntry = std::pair<std::string, std::string>; // key, value

std::string escapeTagHelperValue(const std::string& value);
// An unknown escape keeps its two bytes; a lone backslash at the end stays.
std::string unescapeTagHelperValue(const std::string& value);

// "key value\n" with the value escaped; a key holding a blank or a line end is
// not written (false).
bool appendTagHelperLine(std::string& out, const std::string& key, const std::string& value);

// Every line with a blank, in order; empty lines and lines without a blank
// are skipped. A last line without its line end counts.
std::vector<TagHelperEntry> parseTagHelperOutput(const std::string& text);

} // namespace Tonvale

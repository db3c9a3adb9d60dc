// Reads arbitrary bytes as the MP4 tag helper's exchange text, and checks
// that what it read writes back into lines that read the same again.

#include <cstddef>
#include <cstdint>
#include <string>

#include "audiofiles/tag_helper_output.h"

using namespace Tonvale;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto entries = parseTagHelperOutput(text);
    std::string written;
    std::vector<TagHelperEntry> kept;
    for (const TagHelperEntry& entry : entries) {
        const std::string escaped = escapeTagHelperValue(entry.second);
        if (escaped.find_first_of("\r\n") != std::string::npos) __builtin_trap();
        if (unescapeTagHelperValue(escaped) != entry.second) __builtin_trap();
        if (appendTagHelperLine(written, entry.first, entry.second)) kept.push_back(entry);
    }
    if (parseTagHelperOutput(written) != kept) __builtin_trap();
    return 0;
}

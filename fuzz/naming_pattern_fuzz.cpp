// Expands arbitrary patterns with arbitrary tag values in file-name mode and
// checks that the values never change the path's shape: as many separators
// as the pattern's literals hold, no component "." or "..", no control
// character. Then reads tags back out of the text with the same pattern.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "expression/pattern_expressions.h"
#include "foundation/platform_layer.h"
#include "library/files/tag_guesser.h"
#include "library/model/engine.h"
#include "library/model/naming_pattern.h"
#include "library/model/song.h"
#include "library/records/auto_tags_table_row.h"

namespace {

class ValueProvider : public Tonvale::FieldProvider {
public:
    std::wstring getField(Tonvale::Engine*, const char*, bool& found) override {
        found = true;
        return value;
    }
    int getProviderType() const override { return Tonvale::FileFieldProviderType; }
    void* getProviderObject() override { return this; }
    std::wstring value;
};

// Separators a pattern writes itself, outside tokens and expressions;
// npos when a length limit's ellipsis (literal text too) is in it.
size_t literalSeparators(const std::string& pattern) {
    size_t count = 0;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '/' || pattern[i] == '\\') {
            ++count;
            continue;
        }
        if (pattern[i] != '%' || i + 1 == pattern.size()) continue;
        if (pattern[i + 1] == '%' || pattern[i + 1] == '.') {
            ++i;
        } else if (pattern[i + 1] == '{') {
            const size_t close = pattern.find('}', i + 2);
            if (close == std::string::npos) break;
            i = close;
        } else {
            for (size_t j = i + 1; j < pattern.size(); ++j) {
                const char m = pattern[j];
                if (m == '<' || m == '>') return std::string::npos;
                if (m != '^' && m != ',' && m != '_' && m != '@' && m != '#' && m != '~' &&
                    m != '!')
                    break;
            }
        }
    }
    return count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    static const bool installed = (Tonvale::installPatternExpressions(), true);
    (void)installed;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find('\n');
    const std::string pattern = input.substr(0, split);
    const std::string valueText = split == std::string::npos ? "" : input.substr(split + 1);

    ValueProvider provider;
    provider.value = toWideString(valueText);
    bool ok = true;
    const std::string name = Tonvale::formatPattern(pattern, nullptr, &provider, ok, true);
    const size_t expected = literalSeparators(pattern);
    bool patternHasControls = false;
    for (char c : pattern)
        if ((unsigned char)c < 0x20 || c == 0x7f) patternHasControls = true;
    size_t separators = 0;
    std::string component;
    for (size_t i = 0; i <= name.size(); ++i) {
        const char c = i < name.size() ? name[i] : '/';
        if (c == '/' || c == '\\') {
            if (component == "." || component == "..") __builtin_trap();
            component.clear();
            if (i < name.size()) ++separators;
            continue;
        }
        // Control characters come only from the pattern's own literals.
        if (((unsigned char)c < 0x20 || c == 0x7f) && !patternHasControls) __builtin_trap();
        component += c;
    }
    if (expected != std::string::npos && separators != expected) __builtin_trap();

    Tonvale::Engine engine(nullptr, false, false);
    Tonvale::Song song;
    song.directory = L"/music/folder";
    song.fileName = L"file.mp3";
    std::vector<AutoTagsTableRow*> edits;
    Tonvale::guessTags(&engine, &song, provider.value, pattern, edits, true, false, true);
    for (AutoTagsTableRow* edit : edits) {
        if (edit->newText.empty()) __builtin_trap();
        delete edit;
    }
    return 0;
}

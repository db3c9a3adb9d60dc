#pragma once
// The narrow text a record reader throws, for tests of bad records.

#include <string>

namespace recordtest {

// The thrown text, or "(no throw)" when the call returned.
template <typename Call> std::string thrownText(Call&& call) {
    try {
        call();
    } catch (const char* text) {
        return text;
    }
    return "(no throw)";
}

} // namespace recordtest

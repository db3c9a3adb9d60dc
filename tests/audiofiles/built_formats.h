#pragma once
// Registers the formats the tool registers, with the tag helper this build
// made, and lets the library open songs through them. Once per test program.

#include <string>

#include "audiofiles/file_format.h"
#include "audiofiles/format_registration.h"
#include "audiofiles/library_format_lookup.h"
#include "foundation/platform_layer.h"

inline void useBuiltFormats() {
    if (Tonvale::FileFormat::formatRegistry().empty())
        Tonvale::registerToolFormats(
            toWideString(std::string(TEST_BINARY_DIR) + "/bin/Contents/Resources").c_str());
    Tonvale::connectLibraryFormatLookup();
}

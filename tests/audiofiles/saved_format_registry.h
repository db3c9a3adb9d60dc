#pragma once
// Puts back, at the end of a scope, the process-wide format registry and the
// QuickTime format's settings that a registration changes: the program's
// other tests find the registry as the program started it.

#include <string>
#include <vector>

#include "audiofiles/file_format.h"
#include "audiofiles/quicktime_format.h"

class SavedFormatRegistry {
public:
    SavedFormatRegistry()
        : formats_(Tonvale::FileFormat::formatRegistry()),
          handlesMP3_(Tonvale::QuickTimeFormat::instance().handlesMP3()),
          helperFolder_(Tonvale::QuickTimeFormat::instance().tagHelperFolder()) {}
    ~SavedFormatRegistry() {
        // The registry offers no removal (a program registers once); it is a
        // plain vector, so the test puts the saved entries back in place.
        const_cast<std::vector<Tonvale::FileFormat*>&>(Tonvale::FileFormat::formatRegistry()) =
            formats_;
        Tonvale::setQuickTimeHandlesMP3(handlesMP3_);
        Tonvale::QuickTimeFormat::instance().setTagHelperFolder(helperFolder_);
    }
    SavedFormatRegistry(const SavedFormatRegistry&) = delete;
    SavedFormatRegistry& operator=(const SavedFormatRegistry&) = delete;

private:
    std::vector<Tonvale::FileFormat*> formats_;
    bool handlesMP3_;
    std::wstring helperFolder_;
};

#include "library/song_filter.h"

#include <vector>

#include "foundation/data_input.h"
#include "foundation/data_output.h"

namespace Tonvale {

bool SongFilter::matches(Engine* engine, const Song* song) {
    if (rowCount == 0) return true;
    if (!song) return false;
    // No row holds or fails on its own yet, so the walk ends without a
    // deciding row.
    return negate ? !matchAll : matchAll;
}

bool SongFilter::matchesFile(const wchar_t* path, int32_t modificationTime, int64_t size) {
    if (rowCount == 0) return true;
    // As in matches: no row decides on its own yet.
    return negate ? !matchAll : matchAll;
}

bool SongFilter::matchesChain(Engine* engine, const Song* song) {
    std::vector<const SongFilter*> walked;
    for (SongFilter* filter = this; filter; filter = filter->next) {
        for (const SongFilter* seen : walked)
            if (seen == filter) return true;
        walked.push_back(filter);
        if (!filter->matches(engine, song)) return false;
    }
    return true;
}

} // namespace Tonvale

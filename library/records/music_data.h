#pragma once
// An analysed item: 35 signed 16-bit analysis values and the profile
// interface. Library songs and outside (service or catalog) answers share it.

#include <cstdint>

#include "library/records/profile.h"

namespace Tonvale {

constexpr int analysisValueCount = 35;

class MusicData : public ProfileProvider {
public:
    MusicData() = default;
    ~MusicData() override = default;

    virtual bool isAnalyzed() const = 0;
    // 2 for a library song, 1 for an outside answer.
    virtual int getDataKind() const = 0;

    int16_t analysis[analysisValueCount] = {};
};

} // namespace Tonvale

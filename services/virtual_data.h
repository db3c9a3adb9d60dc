#pragma once
// An analysed item that is not a song of the library: an identifier look-up's
// answer, a catalog sample, an interpolated mix point. It takes part in
// distances and mixes while its data kind tells it from a library song.

#include "library/records/music_data.h"

namespace Tonvale {

class VirtualData : public MusicData {
public:
    VirtualData() = default;
    ~VirtualData() override = default;

    Profile* getProfile() override { return nullptr; }
    void* getProfileAssociation() override { return this; }
    int getProfileType() override { return 100; }
    bool isAnalyzed() const override { return true; }
    int getDataKind() const override { return 1; }
};

} // namespace Tonvale

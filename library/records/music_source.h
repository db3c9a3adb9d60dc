#pragma once
// Music sources: the stores or services a recommended item can come from,
// kept in one process-wide list that the music-source exchange fills.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class DataInput;
class DataOutput;

namespace Tonvale {

class MusicSource {
public:
    MusicSource() = default;
    MusicSource(std::wstring name, int32_t id, bool flag)
        : name(std::move(name)), id(id), flag(flag) {}

    // Written as version 3: flag, text 3, text 2, id, name.
    void write(DataOutput& output) const;
    // Versions 1-3 (1 has only the id and the name); another version throws
    // "unsupported version". The caller checks the stream for a short record.
    void read(DataInput& input);

    std::wstring name;
    std::wstring text2;
    std::wstring text3;
    int32_t id = 0;
    bool flag = false;
};

using MusicSourceList = std::vector<std::unique_ptr<MusicSource>>;

// Swaps the new sources in under the list's lock; the old ones are freed once
// no reader holds them.
void replaceMusicSources(MusicSourceList sources);
void clearMusicSources();
// A snapshot a reader may keep while the list is refilled.
std::shared_ptr<const MusicSourceList> musicSources();
// The first source with that id, or null; it keeps its list alive, so a
// refill meanwhile does not free it.
std::shared_ptr<const MusicSource> findMusicSource(int32_t id);

} // namespace Tonvale

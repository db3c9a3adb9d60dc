/*
 * Holds the music sources as one shared, read-only list that is replaced as a whole. Readers copy
 * the shared pointer under the lock and then walk their snapshot without it, so a replacement
 * never changes a list somebody is reading. Records are written in the newest form and read in
 * three.
 */
#include "library/records/music_source.h"

#include <mutex>

#include "foundation/data_input.h"
#include "foundation/data_output.h"

namespace Tonvale {

namespace {

std::mutex& listLock() {
    static std::mutex lock;
    return lock;
}

std::shared_ptr<const MusicSourceList>& currentList() {
    static std::shared_ptr<const MusicSourceList> list = std::make_shared<MusicSourceList>();
    return list;
}

} // namespace

void MusicSource::write(DataOutput& output) const {
    output.writeByte(3);
    output.writeBoolean(flag);
    output.writeUTF(text3.c_str());
    output.writeUTF(text2.c_str());
    output.writeInt(id);
    output.writeUTF(name.c_str());
}

void MusicSource::read(DataInput& input) {
    int version = input.readByte();
    if (version < 1 || version > 3) throw "unsupported version";
    // Later versions put their fields in front: version 1 starts at the id, version 2 at text3,
    // version 3 at the flag. Fields an older record lacks keep their present values.
    if (version >= 3) flag = input.readBoolean();
    if (version >= 2) {
        text3 = readUTFString(input);
        text2 = readUTFString(input);
    }
    id = input.readInt();
    name = readUTFString(input);
}

void replaceMusicSources(MusicSourceList sources) {
    auto fresh = std::make_shared<const MusicSourceList>(std::move(sources));
    std::shared_ptr<const MusicSourceList> old;
    {
        std::lock_guard<std::mutex> guard(listLock());
        old = std::move(currentList());
        currentList() = std::move(fresh);
    }
    // The old sources are freed here, outside the lock, unless a reader
    // still holds them.
}

void clearMusicSources() {
    replaceMusicSources(MusicSourceList());
}

std::shared_ptr<const MusicSourceList> musicSources() {
    std::lock_guard<std::mutex> guard(listLock());
    return currentList();
}

std::shared_ptr<const MusicSource> findMusicSource(int32_t id) {
    std::shared_ptr<const MusicSourceList> list = musicSources();
    // The returned pointer shares ownership of the whole list while pointing at one source.
    for (const auto& source : *list)
        if (source->id == id) return std::shared_ptr<const MusicSource>(list, source.get());
    return nullptr;
}

} // namespace Tonvale

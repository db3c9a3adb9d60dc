/*
 * Turns each kind of seed into bytes through one virtual write. The leading byte (1, 3, 5, 6 or a
 * profile seed's own kind) comes before the data, whose layout differs by class.
 */
#include "library/playlists/seeds.h"

#include "foundation/data_output.h"
#include "library/records/music_data.h"
#include "library/records/profile.h"

namespace Tonvale {

void ProfileSeed::write(DataOutput& output) const {
    output.writeByte(kind);
    // Needs a profile; only SongSeed may be written without one.
    profile->writeVersioned(output);
}

void SongSeed::write(DataOutput& output) const {
    output.writeByte(6);
    // The count is fixed: without analysis, zeros fill the places, so the presence flag keeps its
    // position.
    for (int i = 0; i < analysisValueCount; ++i)
        output.writeShort(analysis ? analysis[i] : 0);
    output.writeBoolean(profile != nullptr);
    if (profile) profile->writeVersioned(output);
}

void ArtistSeed::write(DataOutput& output) const {
    output.writeByte(1);
    output.writeUTF(name.c_str());
}

void AlbumSeed::write(DataOutput& output) const {
    output.writeByte(3);
    output.writeUTF(firstName.c_str());
    output.writeUTF(secondName.c_str());
}

void SongNameSeed::write(DataOutput& output) const {
    output.writeByte(5);
    output.writeUTF(firstName.c_str());
    output.writeUTF(secondName.c_str());
    output.writeInt(number);
}

} // namespace Tonvale

/*
 * Keeps a genre's name and server fields and moves them through a stream in one fixed order.
 */
#include "library/records/genre.h"

#include "foundation/platform_layer.h"

namespace Tonvale {

// The copy is made before reset frees the old text, so text may point into the current name.
void Genre::setName(const wchar_t* text) {
    name.reset(text ? wstrdup(text) : nullptr);
}

void Genre::write(DataOutput& output) const {
    output.writeLong(responseTime);
    output.writeInt(serverValue1);
    output.writeInt(serverValue2);
    output.writeUTF(getName());
}

void Genre::read(DataInput& input, int version) {
    if (version > 24) {
        responseTime = int32_t(input.readLong());
        serverValue1 = input.readInt();
        serverValue2 = input.readInt();
    }
    name.reset(input.readUTF());
}

void deleteGenre(Genre* genre) {
    delete genre;
}

} // namespace Tonvale

/*
 * Turns CD and song ideas into versioned binary records and back. The records hold no field names,
 * so each read must take the fields in the very order its write puts them. A SongIdea nests a
 * whole CDIdea record, version byte included.
 */
#include "library/playlists/ideas.h"

#include <memory>

#include "foundation/data_input.h"
#include "foundation/data_output.h"

namespace Tonvale {

void CDIdea::write(DataOutput& output) const {
    output.writeByte(1);
    output.writeUTF(text1.c_str());
    output.writeUTF(text2.c_str());
    output.writeUTF(text3.c_str());
    output.writeUTF(text4.c_str());
    output.writeInt(number);
}

void CDIdea::read(DataInput& input) {
    // What is thrown is a string literal, so a caller must catch const char*, not std::exception.
    if (input.readByte() != 1) throw "unsupported version";
    text1 = readUTFString(input);
    text2 = readUTFString(input);
    text3 = readUTFString(input);
    text4 = readUTFString(input);
    number = input.readInt();
}

void SongIdea::write(DataOutput& output) const {
    output.writeByte(1);
    output.writeUTF(text1.c_str());
    output.writeUTF(text4.c_str());
    output.writeInt(number);
    output.writeUTF(text2.c_str());
    output.writeUTF(text3.c_str());
    output.writeBoolean(cdIdea != nullptr);
    if (cdIdea) cdIdea->write(output);
    output.writeInt(secondNumber);
}

void SongIdea::read(DataInput& input) {
    if (input.readByte() != 1) throw "unsupported version";
    text1 = readUTFString(input);
    text4 = readUTFString(input);
    number = input.readInt();
    text2 = readUTFString(input);
    text3 = readUTFString(input);
    // Dropped first, so an object read a second time keeps no old CD idea when the flag is clear.
    cdIdea.reset();
    if (input.readBoolean()) {
        // Filled before it is stored: if the nested read throws, cdIdea stays null.
        auto idea = std::make_unique<CDIdea>();
        idea->read(input);
        cdIdea = std::move(idea);
    }
    secondNumber = input.readInt();
}

} // namespace Tonvale

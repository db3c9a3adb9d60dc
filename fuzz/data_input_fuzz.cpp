// Reads records of every kind from a memory stream over arbitrary bytes: the
// first byte of each step picks what to read next.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "foundation/data_input.h"

// Makes one pass over the input with a single stream, where a selector byte and the record it
// picks come from the same bytes, so each read shifts where the next selector is found. Strings
// and arrays returned by the plain readers are freed at once, while those behind string references
// stay in a table until the loop ends.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    BufferDataInput in(data, int(size));
    StringReadTable table;
    for (int step = 0; step < 4096 && !in.failed(); ++step) {
        switch (in.readByte() % 12) {
        case 0:
            in.readByte();
            break;
        case 1:
            in.readBoolean();
            break;
        case 2:
            in.readShort();
            break;
        case 3:
            in.readInt();
            break;
        case 4:
            in.readLong();
            break;
        case 5:
            in.readDouble();
            break;
        case 6:
            delete[] in.readUTF();
            break;
        case 7: {
            // This flag is global, so it must go back to 0 or later string reads, even in the next
            // input, would use it.
            legacyStrings = 1;
            delete[] in.readUTF();
            legacyStrings = 0;
            break;
        }
        case 8:
            delete[] readNullableUTF(in);
            break;
        case 9:
            delete[] readUTFOrNull(in);
            break;
        case 10: {
            unsigned char* bytes = nullptr;
            int32_t length = 0;
            readByteArray(in, bytes, length);
            if (bytes && length > 0) bytes[length - 1] ^= 1; // must all be ours
            delete[] bytes;
            break;
        }
        default:
            readStringRef(in, table);
            break;
        }
    }
    // The table owns these strings, which is why the default case above does not delete its
    // result.
    for (wchar_t* text : table)
        delete[] text;
    return 0;
}

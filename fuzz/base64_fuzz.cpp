// Decodes arbitrary text as base64, and checks that encoding any bytes
// decodes back to the same bytes.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "foundation/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    std::string text(reinterpret_cast<const char*>(data), size);
    int count = -1;
    std::unique_ptr<unsigned char[]> decoded(base64Decode(&text[0], int(size), count));
    if (!decoded && count != 0) __builtin_trap();
    if (decoded && count > 0) decoded[count - 1] ^= 1;

    std::string encoded = base64Encode(data, int(size));
    int back = -1;
    std::unique_ptr<unsigned char[]> again(base64Decode(&encoded[0], int(encoded.size()), back));
    if (!again || size_t(back) != size || (size && std::memcmp(again.get(), data, size) != 0))
        __builtin_trap();
    return 0;
}

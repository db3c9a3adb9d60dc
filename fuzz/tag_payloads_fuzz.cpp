// Arbitrary bytes as an archived analysis or fingerprint payload, with and
// without the NUL separator, as a tag reader would hold them.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "library/files/tag_payloads.h"
#include "library/records/fingerprint.h"
#include "library/records/music_data.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    // A buffer of exactly the input's size, so that a read past the payload's
    // end is caught.
    std::vector<unsigned char> payload(data, data + size);
    const unsigned char* bytes = payload.empty() ? nullptr : payload.data();
    const int length = static_cast<int>(size);
    for (int skip : {0, 1}) {
        int16_t values[Tonvale::analysisValueCount];
        int32_t number = 0;
        Tonvale::parseAnalysisPayload(bytes, length, skip, values, number);
        Fingerprint fingerprint;
        Tonvale::parseFingerprintPayload(bytes, length, skip, fingerprint);
    }
    return 0;
}

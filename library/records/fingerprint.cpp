/*
 * Converts fingerprints between doubles, streams and byte buffers, and compares two of them. The
 * byte forms put the high byte of a value first, and both stream readers with an ownership result
 * build on read. The fill paths fromValues, read and fromBytes end in sortKeys, so the keys they
 * leave run from largest to smallest. The comparisons matches and distance share one measure, the
 * sum of the seven band distances, while sharesKeys looks at the keys alone.
 */
#include "library/records/fingerprint.h"

#include <cmath>
#include <utility>

#include "foundation/data_input.h"
#include "foundation/data_output.h"
#include "foundation/number_conversion.h"

double fingerprintMatchTolerance = 50.0;

namespace {

// Two int16_t values can differ by up to 65535, whose square exceeds a 32-bit int, so the
// difference is held as a double before it is multiplied.
double bandSquares(const int16_t* a, const int16_t* b) {
    double sum = 0.0;
    for (int i = 0; i < Fingerprint::valuesPerBand; ++i) {
        double difference = static_cast<int>(a[i]) - static_cast<int>(b[i]);
        sum += difference * difference;
    }
    return sum;
}

} // namespace

// Six fixed compare-and-swap steps: the first three bring the largest key to slot 0, the next two
// settle slot 1, the last orders the rest. For example 3, 9, 5, 7 becomes 9, 3, 5, 7, then 9, 7,
// 3, 5, then 9, 7, 5, 3.
void Fingerprint::sortKeys() {
    static const int pairs[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
    for (const auto& pair : pairs) {
        if (keys[pair[1]] > keys[pair[0]]) std::swap(keys[pair[0]], keys[pair[1]]);
    }
}

void Fingerprint::fromValues(const double* values, const int* newKeys) {
    for (int i = 0; i < valueCount; ++i)
        // Unit-length vectors stay in range; damaged input saturates, NaN gives 0.
        bands[i] = truncToInt16(values[i] * 32767.0);
    for (int j = 0; j < keyCount; ++j)
        keys[j] = static_cast<uint8_t>(newKeys[j] & 0xFF);
    sortKeys();
}

void Fingerprint::write(DataOutput& output) const {
    for (int16_t value : bands)
        output.writeShort(value);
    for (uint8_t key : keys)
        output.writeByte(key);
}

void Fingerprint::read(DataInput& input) {
    // One read for the whole record: a library load reads many of them.
    unsigned char bytes[valueCount * 2 + keyCount];
    input.readFully(bytes, int(sizeof bytes));
    // The pair is joined as unsigned and then reinterpreted as signed: bytes FF FE give 0xFFFE,
    // which is -2.
    for (int i = 0; i < valueCount; ++i)
        bands[i] = int16_t(uint16_t(bytes[2 * i] << 8 | bytes[2 * i + 1]));
    for (int j = 0; j < keyCount; ++j)
        keys[j] = bytes[valueCount * 2 + j];
    sortKeys();
}

void Fingerprint::writeVersioned(DataOutput& output) const {
    output.writeByte(1);
    write(output);
}

std::unique_ptr<Fingerprint> Fingerprint::readVersioned(DataInput& input) {
    if (input.readByte() != 1) {
        input.setError("Unsupported version");
        return nullptr;
    }
    auto fingerprint = std::make_unique<Fingerprint>();
    fingerprint->read(input);
    if (input.failed()) return nullptr;
    return fingerprint;
}

std::unique_ptr<Fingerprint> readFingerprint(DataInput& input) {
    if (input.failed()) return nullptr;
    auto fingerprint = std::make_unique<Fingerprint>();
    fingerprint->read(input);
    if (input.failed()) return nullptr;
    return fingerprint;
}

int Fingerprint::toBytes(unsigned char* buffer) const {
    if (!buffer) return byteSize;
    buffer[0] = 1;
    unsigned char* cursor = buffer + 1;
    for (int16_t value : bands) {
        uint16_t bits = static_cast<uint16_t>(value);
        *cursor++ = static_cast<unsigned char>(bits >> 8);
        *cursor++ = static_cast<unsigned char>(bits & 0xFF);
    }
    for (uint8_t key : keys)
        *cursor++ = key;
    return byteSize;
}

bool Fingerprint::fromBytes(const unsigned char* bytes, int length) {
    // All checks come before the first store, so a rejected buffer leaves the record as it was.
    if (!bytes || length != byteSize || bytes[0] != 1) return false;
    const unsigned char* cursor = bytes + 1;
    for (int16_t& value : bands) {
        value = static_cast<int16_t>(static_cast<uint16_t>((cursor[0] << 8) | cursor[1]));
        cursor += 2;
    }
    for (uint8_t& key : keys)
        key = *cursor++;
    sortKeys();
    return true;
}

bool Fingerprint::matches(const Fingerprint& other) const {
    // This is the tolerance turned into raw units, the inverse of the scaling in distance: at 50
    // the budget is 114684.5, so apart from rounding a match means a distance of at most 50.
    double budget = 7.0 * fingerprintMatchTolerance * 327.67;
    for (int band = 0; band < bandCount; ++band) {
        const int start = band * valuesPerBand;
        budget -= std::sqrt(bandSquares(bands + start, other.bands + start));
        // Band distances are not negative, so an overspent budget cannot recover and the remaining
        // bands are skipped. A budget of exactly zero still matches.
        if (budget < 0.0) return false;
    }
    return true;
}

double Fingerprint::distance(const Fingerprint& other) const {
    double sum = 0.0;
    for (int band = 0; band < bandCount; ++band) {
        const int start = band * valuesPerBand;
        sum += std::sqrt(bandSquares(bands + start, other.bands + start));
    }
    return sum / 32767.0 / 7.0 * 100.0;
}

bool Fingerprint::sharesKeys(const Fingerprint& other) const {
    int count = 0;
    for (uint8_t key : keys) {
        for (uint8_t otherKey : other.keys) {
            if (key == otherKey) {
                ++count;
                // Stopping at the first hit counts a key once even if the other record repeats it.
                break;
            }
        }
    }
    return count >= 3;
}

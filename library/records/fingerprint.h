#pragma once
// The acoustic fingerprint of one song: 7 bands of 40 signed 16-bit values
// (unit 1/32767) and four key notes kept largest first. Serial forms: the
// unversioned 564 bytes of the cache, and the 565-byte versioned form of the
// helper record, the server messages and the tag payloads.

#include <cstdint>
#include <memory>

class DataInput;
class DataOutput;

// Scales the match budget; 50 unless a duplicate search changes it.
extern double fingerprintMatchTolerance;

class Fingerprint {
public:
    static constexpr int bandCount = 7;
    static constexpr int valuesPerBand = 40;
    static constexpr int valueCount = bandCount * valuesPerBand; // 280
    static constexpr int keyCount = 4;
    static constexpr int byteSize = 1 + valueCount * 2 + keyCount; // 565

    Fingerprint() = default;
    Fingerprint(const Fingerprint& other) = default;
    Fingerprint& operator=(const Fingerprint& other) = default;

    // values: 280 doubles band-major, each x 32767 truncated toward zero
    // (through the checked conversion); keys: the low 8 bits of each int.
    void fromValues(const double* values, const int* keys);
    void copyFrom(const Fingerprint& other) { *this = other; }

    // Unversioned: 280 shorts then 4 key bytes (564 bytes).
    void write(DataOutput& output) const;
    // Reads the unversioned form and sorts the keys. Errors stay on the stream.
    void read(DataInput& input);
    // The byte 1, then write(): 565 bytes.
    void writeVersioned(DataOutput& output) const;
    // The one contract for every caller: a new fingerprint when the version
    // byte is 1 and the whole record was read; otherwise null, with the error
    // ("Unsupported version", or the stream's own) recorded on the stream.
    // Never throws.
    static std::unique_ptr<Fingerprint> readVersioned(DataInput& input);

    // With a null buffer only the size (565); else fills 565 bytes.
    int toBytes(unsigned char* buffer) const;
    // False and unchanged unless length is 565 and byte 0 is 1. The keys are
    // sorted, as every outside source of keys is; reserved is left alone.
    bool fromBytes(const unsigned char* bytes, int length);

    // The band-by-band budget test against fingerprintMatchTolerance.
    bool matches(const Fingerprint& other) const;
    // Mean per-band Euclidean distance in percent of full scale.
    double distance(const Fingerprint& other) const;
    // At least three of this record's keys occur among the other's.
    bool sharesKeys(const Fingerprint& other) const;

    int16_t value(int band, int index) const { return bands[band * valuesPerBand + index]; }

    int16_t bands[valueCount] = {};
    uint8_t keys[keyCount] = {};
    int32_t reserved = 0; // copied with the record; in no serial form

private:
    void sortKeys();
};

// Null when the stream has already failed; else a new fingerprint read by
// Fingerprint::read, or null when the stream failed during that read.
std::unique_ptr<Fingerprint> readFingerprint(DataInput& input);

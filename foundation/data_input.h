#pragma once
// Big-endian binary input: the reading half of every cache record, protocol
// message and helper record. Reads never throw; a stream keeps its first error
// text and a sticky failed flag that the caller checks after a whole record.
// A read that runs out sets the flag and yields zeros for the missing bytes.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// While nonzero, DataInput::readUTF reads the old 8-bit string form (caches
// before version 10) on every stream. A reader of one stream sets the
// stream's own switch instead (setLegacyStrings).
extern std::atomic<unsigned char> legacyStrings;

class DataInput {
public:
    DataInput() = default;
    DataInput(const DataInput&) = delete;
    DataInput& operator=(const DataInput&) = delete;
    virtual ~DataInput();

    // Delivers up to count bytes into buffer; returns how many it delivered.
    virtual int read(void* buffer, int count) = 0;
    // Bytes the stream can still give, or -1 when that is not known.
    virtual int64_t available() { return -1; }

    int readByte(); // 0..255
    bool readBoolean();
    int16_t readShort();
    int32_t readInt();
    int64_t readLong();
    double readDouble();

    // New zero-terminated text, never null; the caller delete[]s it. Its
    // array is sized by what the stream still holds, never by the stored
    // count alone.
    wchar_t* readUTF();
    // New zero-terminated 8-bit text, never null; the caller delete[]s it.
    char* readLegacyUTF();

    // The old 8-bit string form for this stream only.
    void setLegacyStrings(bool on) { legacyStrings_ = on; }
    bool readsLegacyStrings() const { return legacyStrings_ || legacyStrings; }

    // Keeps only the first error.
    void setError(const std::string& text);
    void versionError(const std::string& what, int number);

    bool failed() const { return failed_; }
    const std::string& errorText() const { return errorText_; }

    // Reads exactly count bytes, zero-filling whatever did not come; false on
    // a short read (the stream has failed then).
    bool readFully(void* buffer, int count);

private:
    bool failed_ = false;
    bool legacyStrings_ = false;
    std::string errorText_;
};

// Reads a byte range that the caller owns and keeps alive; never copies it.
class BufferDataInput : public DataInput {
public:
    BufferDataInput(const void* bytes, int length);
    int read(void* buffer, int count) override;
    int64_t available() override { return length_ - (cursor_ - start_); }

private:
    const unsigned char* start_;
    const unsigned char* cursor_;
    int32_t length_;
};

// Reads a file through one owned descriptor and a 2048-byte buffer.
class FileDataInput : public DataInput {
public:
    FileDataInput() = default;
    ~FileDataInput() override;

    // Only a regular file opens; the reason otherwise: regularFileFailure.
    bool open(const wchar_t* path);
    bool fill();
    int read(void* buffer, int count) override;
    int64_t available() override;
    void close();

private:
    int32_t fd_ = -1;
    unsigned char buffer_[2048];
    int32_t cursor_ = 0;
    int32_t valid_ = 0;
    int64_t size_ = -1;    // of a regular file, taken at open
    int64_t position_ = 0; // of the end of the buffer in the file
};

// The boolean, then the text when it was true; null otherwise. delete[].
wchar_t* readNullableUTF(DataInput& input);
// True when count items of at least bytesEach bytes can still come (always
// when the stream does not know what it holds); false for a negative count.
// Checked before a count read from a stream is allocated or looped over.
bool fitsRemaining(DataInput& input, int64_t count, int64_t bytesEach);
// readUTF as a string.
std::wstring readUTFString(DataInput& input);
// readUTF, but an empty text gives null. delete[].
wchar_t* readUTFOrNull(DataInput& input);
// A new array (delete[]) of the stored length, null for length 0. A negative
// length or one beyond what the stream holds fails the stream and gives null
// and 0 without allocating.
void readByteArray(DataInput& input, unsigned char*& bytes, int32_t& length);

// Texts read through one table, in index order; the table's owner frees them.
using StringReadTable = std::vector<wchar_t*>;
// The table's own text for a known index (not a copy), null for index 0.
wchar_t* readStringRef(DataInput& input, StringReadTable& table);

#pragma once
// Big-endian binary output, the writing half of the records DataInput reads.
// Strings are modified UTF-8 behind an unsigned 16-bit byte count; a text
// above U+FFFF goes out as its UTF-16 surrogate pair.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class DataOutput {
public:
    DataOutput() = default;
    DataOutput(const DataOutput&) = delete;
    DataOutput& operator=(const DataOutput&) = delete;

    virtual void write(unsigned char byte) = 0;
    virtual ~DataOutput();

    void writeByte(int value); // the low 8 bits
    void writeBoolean(bool value);
    void writeShort(int value); // the low 16 bits
    void writeInt(int32_t value);
    void writeLong(int64_t value);
    void writeDouble(double value);

    // Both throw the narrow text "UTFDataFormatException" before writing
    // anything when the encoded text would exceed 65535 bytes. Null writes
    // the empty text.
    void writeUTF(const wchar_t* text);
    // Bytes are taken as Latin-1.
    void writeUTF(const char* text);
};

// The bytes stay owned by the stream; data() and size() hand them on.
class BufferDataOutput : public DataOutput {
public:
    void write(unsigned char byte) override { bytes_.push_back(byte); }
    int writeBytes(const void* bytes, int count);

    const unsigned char* data() const { return bytes_.data(); }
    size_t size() const { return bytes_.size(); }
    const std::vector<unsigned char>& bytes() const { return bytes_; }

private:
    std::vector<unsigned char> bytes_;
};

// Writes a file through a 2048-byte buffer. The owner calls close() and then
// checks failed(); the destructor closes a file still open.
class FileDataOutput : public DataOutput {
public:
    FileDataOutput() = default;
    ~FileDataOutput() override;

    // Creates or opens read-write with mode 0600 and does not truncate: an
    // existing longer file keeps its bytes beyond the last one written.
    bool open(const wchar_t* path);
    void write(unsigned char byte) override;
    void flush(const unsigned char* bytes, int count);
    void close();
    bool failed() const { return failed_; }

private:
    int32_t fd_ = -1;
    unsigned char buffer_[2048];
    unsigned char* cursor_ = buffer_;
    unsigned char* end_ = buffer_ + sizeof buffer_;
    bool failed_ = false;
};

// False for null, else true and the text.
void writeNullableUTF(DataOutput& output, const wchar_t* text);
// The text, or the empty text for null.
void writeUTFOrEmpty(DataOutput& output, const wchar_t* text);
void writeUTFOrEmpty(DataOutput& output, const char* text);
// Int length (0 for null), then the bytes.
void writeByteArray(DataOutput& output, const void* bytes, int32_t length);

// Text to index for one record set; belongs to the caller.
using StringWriteTable = std::map<std::wstring, int32_t>;
void writeStringRef(DataOutput& output, const wchar_t* text, StringWriteTable& table);

/*
 * Turns numbers and text into big-endian bytes that all pass one by one through the virtual
 * write(byte), so the same encoders serve memory and files. The text writers walk their text
 * twice: first to count the encoded bytes and refuse a text that is too long, then to write the
 * count and the bytes. The file stream gathers bytes in its buffer and hands them to the
 * descriptor when it is full and at close; an error there sets failed_, which then stays set. The
 * composite forms at the end build on these writers, and writeStringRef keeps its state in the
 * caller's table.
 */
#include "foundation/data_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cwchar>

#include "foundation/log_file.h"
#include "foundation/platform_layer.h"

namespace {

// The largest value the 16-bit count in front of a text can hold.
const uint32_t maxUtfBytes = 65535;

// A wide character as the 16-bit units the stream carries: itself up to
// U+FFFF, a surrogate pair above, U+FFFD for what is no character at all.
int utf16Units(wchar_t character, uint16_t units[2]) {
    uint32_t c = uint32_t(character);
    if (c > 0x10FFFF) c = 0xFFFD;
    if (c < 0x10000) {
        units[0] = uint16_t(c);
        return 1;
    }
    // U+1F600 leaves 0xF600 here; its upper bits 0x3D and lower bits 0x200 give the pair 0xD83D,
    // 0xDE00.
    c -= 0x10000;
    units[0] = uint16_t(0xD800 + (c >> 10));
    units[1] = uint16_t(0xDC00 + (c & 0x3FF));
    return 2;
}

// Zero would take two bytes, but both writeUTF forms stop at the terminator and never ask for it.
// Each half of a surrogate pair is above 0x800, so a pair takes six bytes.
uint32_t unitSize(uint32_t u) {
    if (u >= 0x01 && u <= 0x7F) return 1;
    return u >= 0x800 ? 3 : 2;
}

// Must write exactly as many bytes as unitSize reports, because the count goes out first and the
// reader finds the end of the text by it. 0xE9 becomes C3 A9.
void writeUnit(DataOutput& output, uint32_t u) {
    switch (unitSize(u)) {
    case 1:
        output.write((unsigned char)u);
        break;
    case 2:
        output.write((unsigned char)(0xC0 | (u >> 6 & 0x1F)));
        output.write((unsigned char)(0x80 | (u & 0x3F)));
        break;
    default:
        output.write((unsigned char)(0xE0 | (u >> 12 & 0x0F)));
        output.write((unsigned char)(0x80 | (u >> 6 & 0x3F)));
        output.write((unsigned char)(0x80 | (u & 0x3F)));
        break;
    }
}

[[noreturn]] void throwTooLong() {
    // A plain const char*, so a handler for std::exception does not catch it.
    throw "UTFDataFormatException";
}

} // namespace

DataOutput::~DataOutput() = default;

void DataOutput::writeByte(int value) {
    write((unsigned char)(value & 0xFF));
}

void DataOutput::writeBoolean(bool value) {
    write(value ? 1 : 0);
}

void DataOutput::writeShort(int value) {
    write((unsigned char)(value >> 8 & 0xFF));
    write((unsigned char)(value & 0xFF));
}

void DataOutput::writeInt(int32_t value) {
    uint32_t v = uint32_t(value);
    for (int shift = 24; shift >= 0; shift -= 8)
        write((unsigned char)(v >> shift & 0xFF));
}

void DataOutput::writeLong(int64_t value) {
    uint64_t v = uint64_t(value);
    for (int shift = 56; shift >= 0; shift -= 8)
        write((unsigned char)(v >> shift & 0xFF));
}

void DataOutput::writeDouble(double value) {
    int64_t bits;
    // Copies the bit pattern, which DataInput::readDouble restores the same way.
    std::memcpy(&bits, &value, sizeof bits);
    writeLong(bits);
}

void DataOutput::writeUTF(const wchar_t* text) {
    if (!text) text = L"";
    uint32_t count = 0;
    uint16_t units[2];
    for (const wchar_t* p = text; *p; ++p) {
        int n = utf16Units(*p, units);
        for (int i = 0; i < n; ++i)
            count += unitSize(units[i]);
        // Tested after each character, which adds at most six bytes, so count cannot wrap around
        // however long the text is.
        if (count > maxUtfBytes) throwTooLong();
    }
    writeShort(int(count));
    for (const wchar_t* p = text; *p; ++p) {
        int n = utf16Units(*p, units);
        for (int i = 0; i < n; ++i)
            writeUnit(*this, units[i]);
    }
}

void DataOutput::writeUTF(const char* text) {
    if (!text) text = "";
    uint32_t count = 0;
    // Read as unsigned: a negative char such as 0xE9 would otherwise widen to a huge value and be
    // sized as three bytes.
    for (const unsigned char* p = (const unsigned char*)text; *p; ++p) {
        count += unitSize(*p);
        if (count > maxUtfBytes) throwTooLong();
    }
    writeShort(int(count));
    for (const unsigned char* p = (const unsigned char*)text; *p; ++p)
        writeUnit(*this, *p);
}

// --- Buffer output -------------------------------------------------------------

int BufferDataOutput::writeBytes(const void* bytes, int count) {
    if (!bytes || count <= 0) return 0;
    auto* b = static_cast<const unsigned char*>(bytes);
    // Growth may move the bytes, so a pointer from data() holds only until the next write.
    bytes_.insert(bytes_.end(), b, b + count);
    return count;
}

// --- File output ---------------------------------------------------------------

FileDataOutput::~FileDataOutput() {
    close();
}

bool FileDataOutput::open(const wchar_t* path) {
    close();
    if (!path) return false;
    fd_ = wopenMode(path, O_CREAT | O_RDWR, 0600);
    if (fd_ < 0) fd_ = -1;
    // Drops whatever was written while no file was open.
    cursor_ = buffer_;
    return fd_ >= 0;
}

void FileDataOutput::write(unsigned char byte) {
    *cursor_++ = byte;
    // Emptied as soon as it is full, so there is always room for the next byte. The cursor goes
    // back even when the flush failed; later bytes are then dropped rather than written past the
    // buffer.
    if (cursor_ == end_) {
        flush(buffer_, int(sizeof buffer_));
        cursor_ = buffer_;
    }
}

void FileDataOutput::flush(const unsigned char* bytes, int count) {
    // After a failure nothing more reaches the file, since later bytes would land at the wrong
    // place.
    if (failed_ || count <= 0) return;
    ssize_t written;
    do {
        written = ::write(fd_, bytes, size_t(count));
    } while (written < 0 && errno == EINTR);
    if (written < count) {
        // Saved first, because formatting and logging can change errno.
        int error = errno;
        wchar_t message[1024];
        swprintf(message, 1024, L"Write failed (%d vs. %d) %d %d", count, int(written), fd_, error);
        logMessage(0, message);
        failed_ = true;
    }
}

void FileDataOutput::close() {
    // Makes the destructor's call do nothing after the owner has closed the file.
    if (fd_ == -1) return;
    // Unlike a bare write, the last bytes are checked: a cache that lost its
    // tail must not pass as saved.
    flush(buffer_, int(cursor_ - buffer_));
    cursor_ = buffer_;
    // Some file systems report a failed write only at close.
    if (::close(fd_) != 0) failed_ = true;
    fd_ = -1;
}

// --- Composite forms -----------------------------------------------------------

void writeNullableUTF(DataOutput& output, const wchar_t* text) {
    output.writeBoolean(text != nullptr);
    if (text) output.writeUTF(text);
}

// Null and empty text come out alike, as a zero count; writeNullableUTF keeps them apart.
void writeUTFOrEmpty(DataOutput& output, const wchar_t* text) {
    output.writeUTF(text ? text : L"");
}

void writeUTFOrEmpty(DataOutput& output, const char* text) {
    output.writeUTF(text ? text : "");
}

void writeByteArray(DataOutput& output, const void* bytes, int32_t length) {
    // A negative length would make a record no reader accepts; it counts as empty.
    if (!bytes || length <= 0) {
        output.writeInt(0);
        return;
    }
    output.writeInt(length);
    auto* b = static_cast<const unsigned char*>(bytes);
    for (int32_t i = 0; i < length; ++i)
        output.write(b[i]);
}

// The texts a, b, a go out as 1 with its text, 2 with its text, then 1 alone. The reader expects a
// text whenever the index is beyond its own table, so both tables must start empty together and
// meet the references in the same order.
void writeStringRef(DataOutput& output, const wchar_t* text, StringWriteTable& table) {
    if (!text) {
        output.writeInt(0);
        return;
    }
    auto found = table.find(text);
    if (found != table.end()) {
        output.writeInt(found->second);
        return;
    }
    // Counted from 1, as 0 stands for null.
    int32_t index = int32_t(table.size()) + 1;
    table.emplace(text, index);
    output.writeInt(index);
    output.writeUTF(text);
}

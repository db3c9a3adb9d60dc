#include "foundation/data_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "foundation/log_file.h"
#include "foundation/platform_layer.h"
#include "foundation/regular_file.h"
#include "foundation/text_utilities.h"

std::atomic<unsigned char> legacyStrings{0};

namespace {

const char tooFewBytes[] = "Too few bytes";

bool isHighSurrogate(uint32_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool isLowSurrogate(uint32_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// Decodes the character forms of one counted string, handing each value to
// emit. A lead byte 0x80..0xBF or 0xF0..0xFF ends the text early and leaves
// the rest of the count unread; so does a short read. A sequence that starts
// inside the count is read whole even when it reaches beyond it.
template <typename Emit> void decodeCounted(DataInput& input, unsigned count, Emit emit) {
    unsigned consumed = 0;
    while (consumed < count) {
        unsigned char lead;
        if (!input.readFully(&lead, 1)) return;
        uint32_t value;
        switch (lead >> 4) {
        case 0:
        case 1:
        case 2:
        case 3:
        case 4:
        case 5:
        case 6:
        case 7:
            value = lead;
            consumed += 1;
            break;
        case 12:
        case 13: {
            unsigned char c;
            if (!input.readFully(&c, 1)) return;
            value = uint32_t(lead & 0x1F) << 6 | (c & 0x3F);
            consumed += 2;
            break;
        }
        case 14: {
            unsigned char cd[2];
            if (!input.readFully(cd, 2)) return;
            value = uint32_t(lead & 0x0F) << 12 | uint32_t(cd[0] & 0x3F) << 6 | (cd[1] & 0x3F);
            consumed += 3;
            break;
        }
        default:
            return;
        }
        emit(value);
    }
}

} // namespace

DataInput::~DataInput() = default;

bool DataInput::readFully(void* buffer, int count) {
    if (count <= 0) return true;
    int delivered = read(buffer, count);
    if (delivered < 0) delivered = 0;
    if (delivered >= count) return true;
    std::memset(static_cast<unsigned char*>(buffer) + delivered, 0, size_t(count - delivered));
    setError(tooFewBytes);
    return false;
}

int DataInput::readByte() {
    unsigned char b;
    readFully(&b, 1);
    return b;
}

bool DataInput::readBoolean() {
    return readByte() != 0;
}

int16_t DataInput::readShort() {
    unsigned char b[2];
    readFully(b, 2);
    return int16_t(uint16_t(b[0] << 8 | b[1]));
}

int32_t DataInput::readInt() {
    unsigned char b[4];
    readFully(b, 4);
    return int32_t(uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]);
}

int64_t DataInput::readLong() {
    unsigned char b[8];
    readFully(b, 8);
    uint64_t value = 0;
    for (unsigned char byte : b)
        value = value << 8 | byte;
    return int64_t(value);
}

double DataInput::readDouble() {
    int64_t bits = readLong();
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

namespace {

// Room for the characters of a counted text: never more than the count, nor
// than the bytes the stream still holds (each character takes at least one).
unsigned textRoom(DataInput& input, unsigned count) {
    int64_t left = input.available();
    if (left >= 0 && int64_t(count) > left) return unsigned(left);
    return count;
}

// A larger array for a text that outgrew its room (a stream that gave more
// than it said it held); never more than the count.
template <typename Char> Char* grown(Char* text, unsigned length, unsigned& room, unsigned count) {
    room = std::min(count, room * 2 + 16);
    auto* larger = new Char[room + 1];
    std::memcpy(larger, text, sizeof(Char) * length);
    delete[] text;
    return larger;
}

// The text in an array of its own length when the decoded text came out
// shorter than its room.
template <typename Char> Char* fitted(Char* text, unsigned length, unsigned room) {
    if (length == room) return text;
    auto* exact = new Char[length + 1];
    std::memcpy(exact, text, sizeof(Char) * (length + 1));
    delete[] text;
    return exact;
}

} // namespace

wchar_t* DataInput::readUTF() {
    if (legacyStrings_ || legacyStrings) {
        // Old caches hold Latin-1 bytes (the folding above maps onto that
        // range): widen each byte to its own code point, so accented letters
        // come back as letters rather than as undecodable-byte stand-ins.
        std::unique_ptr<char[]> narrow(readLegacyUTF());
        size_t length = std::strlen(narrow.get());
        auto* wide = new wchar_t[length + 1];
        for (size_t i = 0; i <= length; ++i)
            wide[i] = wchar_t(static_cast<unsigned char>(narrow[i]));
        return wide;
    }
    unsigned count = uint16_t(readShort());
    unsigned room = textRoom(*this, count);
    auto* text = new wchar_t[room + 1];
    unsigned length = 0;
    bool afterHigh = false; // the last stored character is an unpaired high surrogate
    decodeCounted(*this, count, [&](uint32_t c) {
        if (afterHigh && isLowSurrogate(c)) {
            uint32_t high = uint32_t(text[length - 1]);
            text[length - 1] = wchar_t(0x10000 + ((high - 0xD800) << 10) + (c - 0xDC00));
            afterHigh = false;
        } else {
            if (length == room) text = grown(text, length, room, count);
            if (length < room) text[length++] = wchar_t(c);
            afterHigh = isHighSurrogate(c);
        }
    });
    text[length] = 0;
    return fitted(text, length, room);
}

char* DataInput::readLegacyUTF() {
    unsigned count = uint16_t(readShort());
    unsigned room = textRoom(*this, count);
    auto* text = new char[room + 1];
    unsigned length = 0;
    decodeCounted(*this, count, [&](uint32_t c) {
        if (c >= 256) c = uint32_t(foldAccent(wchar_t(c)));
        if (length == room) text = grown(text, length, room, count);
        if (length < room) text[length++] = char(c & 0xFF);
    });
    text[length] = 0;
    return fitted(text, length, room);
}

void DataInput::setError(const std::string& text) {
    if (failed_) return;
    if (logExceptions) {
        logMessageNarrow(0, "Read failed:");
        logMessageNarrow(0, text.c_str());
    }
    errorText_ = text;
    failed_ = true;
}

void DataInput::versionError(const std::string& what, int number) {
    setError("Invalid version in " + what + ": " + std::to_string(number));
}

// --- Buffer input --------------------------------------------------------------

BufferDataInput::BufferDataInput(const void* bytes, int length)
    : start_(static_cast<const unsigned char*>(bytes)), cursor_(start_),
      length_(bytes && length > 0 ? length : 0) {}

int BufferDataInput::read(void* buffer, int count) {
    if (count <= 0) return 0;
    int left = int(length_ - (cursor_ - start_));
    int n = std::min(count, left);
    if (n > 0) {
        std::memcpy(buffer, cursor_, size_t(n));
        cursor_ += n;
    }
    if (n < count) setError(tooFewBytes);
    return n;
}

// --- File input ----------------------------------------------------------------

FileDataInput::~FileDataInput() {
    close();
}

bool FileDataInput::open(const wchar_t* path) {
    close();
    if (!path) return false;
    // Never a FIFO or a device: their open or read could wait for ever.
    fd_ = openRegularFile(path);
    if (fd_ < 0) {
        fd_ = -1;
        return false;
    }
    // The size is taken once: asking the file for every text read would
    // cost two system calls each.
    struct stat record;
    size_ = fstat(fd_, &record) == 0 && S_ISREG(record.st_mode) ? int64_t(record.st_size) : -1;
    position_ = 0;
    fill();
    return true;
}

bool FileDataInput::fill() {
    ssize_t n;
    do {
        n = ::read(fd_, buffer_, sizeof buffer_);
    } while (n < 0 && errno == EINTR);
    valid_ = n > 0 ? int32_t(n) : 0;
    cursor_ = 0;
    if (n > 0) position_ += n;
    return n > 0;
}

int FileDataInput::read(void* buffer, int count) {
    if (count <= 0) return 0;
    auto* out = static_cast<unsigned char*>(buffer);
    int copied = 0;
    while (copied < count) {
        if (cursor_ >= valid_ && !fill()) {
            if (!failed()) {
                setError(tooFewBytes);
                logMessageNarrow(0, "Read failed: too few bytes");
            }
            break;
        }
        int n = std::min(valid_ - cursor_, count - copied);
        std::memcpy(out + copied, buffer_ + cursor_, size_t(n));
        cursor_ += n;
        copied += n;
    }
    return copied;
}

int64_t FileDataInput::available() {
    if (fd_ < 0) return 0;
    if (size_ < 0) return -1;
    int64_t buffered = valid_ > cursor_ ? valid_ - cursor_ : 0;
    return buffered + std::max<int64_t>(0, size_ - position_);
}

void FileDataInput::close() {
    if (fd_ != -1) {
        ::close(fd_);
        fd_ = -1;
    }
    cursor_ = 0;
    valid_ = 0;
}

// --- Composite forms -----------------------------------------------------------

wchar_t* readNullableUTF(DataInput& input) {
    return input.readBoolean() ? input.readUTF() : nullptr;
}

bool fitsRemaining(DataInput& input, int64_t count, int64_t bytesEach) {
    if (count < 0) return false;
    int64_t left = input.available();
    if (left < 0 || bytesEach <= 0) return true;
    return count <= left / bytesEach;
}

std::wstring readUTFString(DataInput& input) {
    std::unique_ptr<wchar_t[]> text(input.readUTF());
    return text.get();
}

wchar_t* readUTFOrNull(DataInput& input) {
    wchar_t* text = input.readUTF();
    if (text[0] == 0) {
        delete[] text;
        return nullptr;
    }
    return text;
}

void readByteArray(DataInput& input, unsigned char*& bytes, int32_t& length) {
    bytes = nullptr;
    length = input.readInt();
    if (length == 0) return;
    int64_t left = input.available();
    if (length < 0 || (left >= 0 && length > left)) {
        input.setError("Invalid byte array length " + std::to_string(length));
        length = 0;
        return;
    }
    if (left >= 0) {
        std::unique_ptr<unsigned char[]> array(new unsigned char[size_t(length)]);
        if (!input.readFully(array.get(), length)) {
            length = 0;
            return;
        }
        bytes = array.release();
        return;
    }
    // Size unknown: grow in bounded steps so a bogus length cannot make us
    // allocate more than the stream really holds.
    std::vector<unsigned char> collected;
    const int step = 65536;
    while (int(collected.size()) < length) {
        int want = std::min(step, length - int(collected.size()));
        size_t at = collected.size();
        collected.resize(at + size_t(want));
        if (!input.readFully(collected.data() + at, want)) {
            length = 0;
            return;
        }
    }
    bytes = new unsigned char[size_t(length)];
    std::memcpy(bytes, collected.data(), size_t(length));
}

wchar_t* readStringRef(DataInput& input, StringReadTable& table) {
    uint32_t index = uint32_t(input.readInt());
    if (index == 0) return nullptr;
    if (index <= table.size()) return table[index - 1];
    wchar_t* text = input.readUTF();
    table.push_back(text);
    return text;
}

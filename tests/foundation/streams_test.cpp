/*
 * Checks the binary data streams against exact bytes: big-endian numbers, texts behind a two-byte
 * length, byte arrays behind a four-byte one, and string references numbered through a table. Many
 * tests are tables whose hex rows are turned into bytes for a buffer input, or compared with what
 * a buffer output collected. The file tests run the same calls through buffered files in a folder
 * of their own. Texts and arrays that the readers return belong to the caller, but a referenced
 * string is shared through its table and freed once. Near the end the global array new is
 * replaced, for the whole program, to measure one allocation.
 */
#include "foundation/data_input.h"
#include "foundation/data_output.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/log_file.h"
#include "foundation/platform_layer.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Splits at white space and reads each group as base 16, so "FF FE" gives the bytes 255 and 254.
// An empty string gives no bytes, which the short-read rows use. A group that does not start with
// a hex number makes stoul throw.
Bytes hex(const std::string& text) {
    Bytes out;
    std::istringstream in(text);
    std::string pair;
    while (in >> pair)
        out.push_back((unsigned char)std::stoul(pair, nullptr, 16));
    return out;
}

// Adds two digits and a space per byte, then drops the last space, so the bytes 1 and 255 give "01
// FF". The four chars of b just hold the digits, the space and the terminator.
std::string toHex(const Bytes& bytes) {
    std::string out;
    char b[4];
    for (unsigned char c : bytes) {
        std::snprintf(b, sizeof b, "%02X ", c);
        out += b;
    }
    if (!out.empty()) out.pop_back();
    return out;
}

std::string written(const std::function<void(DataOutput&)>& write) {
    BufferDataOutput out;
    write(out);
    return toHex(out.bytes());
}

// Takes over an array made with new[] and deletes it at the end of the scope. It must not be
// copied, or two objects would delete the same array. A null text reads as "<null>", so
// comparisons can tell it from an empty one.
struct Owned {
    wchar_t* text;
    explicit Owned(wchar_t* t) : text(t) {}
    ~Owned() { delete[] text; }
    std::wstring str() const { return text ? std::wstring(text) : std::wstring(L"<null>"); }
};

class TempFolder {
public:
    TempFolder() {
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/streams-test-XXXXXX";
        path_ = mkdtemp(pattern);
    }
    ~TempFolder() { std::filesystem::remove_all(path_); }
    std::wstring file(const char* name) const { return (path_ / name).wstring(); }
    std::filesystem::path path(const char* name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Reads in binary, so the result can be compared byte for byte. A file that cannot be opened gives
// an empty string.
std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// --- Writing: every form, byte for byte ---------------------------------------

TEST(DataOutputTest, WritesTheWireLayouts) {
    struct Case {
        const char* what;
        std::function<void(DataOutput&)> write;
        const char* bytes;
    };
    // Texts beyond U+FFFF are written as two surrogates of three bytes each, not as four-byte
    // UTF-8. U+1F600 splits into D83D and DE00, which become ED A0 BD and ED B8 80, so its length
    // is 6. A lone surrogate is kept, while a value above U+10FFFF becomes U+FFFD. Narrow texts
    // are taken as Latin-1: the single byte E9 grows to C3 A9.
    const Case cases[] = {
        {"byte low bits", [](DataOutput& o) { o.writeByte(0x1FF); }, "FF"},
        {"booleans", [](DataOutput& o) { o.writeBoolean(true), o.writeBoolean(false); }, "01 00"},
        {"short", [](DataOutput& o) { o.writeShort(-2); }, "FF FE"},
        {"short low bits", [](DataOutput& o) { o.writeShort(0x12345); }, "23 45"},
        {"int", [](DataOutput& o) { o.writeInt(-2147483647 - 1); }, "80 00 00 00"},
        {"long", [](DataOutput& o) { o.writeLong(0x0102030405060708LL); },
         "01 02 03 04 05 06 07 08"},
        {"double", [](DataOutput& o) { o.writeDouble(1.0); }, "3F F0 00 00 00 00 00 00"},
        {"empty text", [](DataOutput& o) { o.writeUTF(L""); }, "00 00"},
        {"null text", [](DataOutput& o) { o.writeUTF((const wchar_t*)nullptr); }, "00 00"},
        {"ascii", [](DataOutput& o) { o.writeUTF(L"Ab"); }, "00 02 41 62"},
        {"two bytes", [](DataOutput& o) { o.writeUTF(L"\u00E9"); }, "00 02 C3 A9"},
        {"two-byte edges", [](DataOutput& o) { o.writeUTF(L"\u0080\u07FF"); }, "00 04 C2 80 DF BF"},
        {"three bytes", [](DataOutput& o) { o.writeUTF(L"\u20AC"); }, "00 03 E2 82 AC"},
        {"first three-byte", [](DataOutput& o) { o.writeUTF(L"\u0800"); }, "00 03 E0 A0 80"},
        {"surrogate pair", [](DataOutput& o) { o.writeUTF(L"\U0001F600"); },
         "00 06 ED A0 BD ED B8 80"},
        {"raw-byte stand-in", [](DataOutput& o) { o.writeUTF(L"\xDCE9"); }, "00 03 ED B3 A9"},
        {"beyond Unicode",
         [](DataOutput& o) { o.writeUTF(std::wstring(1, wchar_t(0x110000)).c_str()); },
         "00 03 EF BF BD"},
        {"narrow latin-1", [](DataOutput& o) { o.writeUTF("\xE9"); }, "00 02 C3 A9"},
        {"narrow mixed", [](DataOutput& o) { o.writeUTF("a\x80"); }, "00 03 61 C2 80"},
        {"nullable null", [](DataOutput& o) { writeNullableUTF(o, nullptr); }, "00"},
        {"nullable text", [](DataOutput& o) { writeNullableUTF(o, L"A"); }, "01 00 01 41"},
        {"or-empty null wide", [](DataOutput& o) { writeUTFOrEmpty(o, (const wchar_t*)nullptr); },
         "00 00"},
        {"or-empty null narrow", [](DataOutput& o) { writeUTFOrEmpty(o, (const char*)nullptr); },
         "00 00"},
        {"byte array null", [](DataOutput& o) { writeByteArray(o, nullptr, 5); }, "00 00 00 00"},
        {"byte array empty", [](DataOutput& o) { writeByteArray(o, "x", 0); }, "00 00 00 00"},
        {"byte array negative", [](DataOutput& o) { writeByteArray(o, "x", -3); }, "00 00 00 00"},
        {"byte array", [](DataOutput& o) { writeByteArray(o, "\x01\xFF", 2); },
         "00 00 00 02 01 FF"},
        {"string refs",
         [](DataOutput& o) {
             // The table numbers texts from 1 in the order they first appear. The first X writes 1
             // and the text, Y writes 2 and its text, the second X writes only 1, and null writes
             // 0.
             StringWriteTable table;
             writeStringRef(o, L"X", table);
             writeStringRef(o, L"Y", table);
             writeStringRef(o, L"X", table);
             writeStringRef(o, nullptr, table);
         },
         "00 00 00 01 00 01 58 00 00 00 02 00 01 59 00 00 00 01 00 00 00 00"},
        {"raw bytes",
         [](DataOutput& o) { static_cast<BufferDataOutput&>(o).writeBytes("\x00\x07", 2); },
         "00 07"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(written(c.write), c.bytes) << c.what;
}

// The length field has two bytes, so a text may take at most 65535 bytes once encoded. It is the
// encoded size that counts, not the number of characters.
TEST(DataOutputTest, TooLongTextThrowsBeforeWriting) {
    struct Case {
        const char* what;
        std::function<void(DataOutput&)> write;
        size_t expectBytes; // 0: must throw
    };
    const std::wstring limit(21845, L'\u0800'); // 65535 bytes
    const std::wstring over(21846, L'\u0800');
    // One wchar_t holds the whole character here, yet it is written as two surrogates of three
    // bytes. 10922 of them take 65532 bytes; one more makes 65538 and no longer fits.
    const std::wstring pairs(10922, wchar_t(0x1F600)); // 65532 bytes
    const std::wstring pairsOver(10923, wchar_t(0x1F600));
    // Each E9 becomes two bytes, so 32768 of them make 65536, one byte over the limit.
    const std::string narrowOver(32768, '\xE9');
    const Case cases[] = {
        {"wide at limit", [&](DataOutput& o) { o.writeUTF(limit.c_str()); }, 65537},
        {"wide over", [&](DataOutput& o) { o.writeUTF(over.c_str()); }, 0},
        {"pairs at limit", [&](DataOutput& o) { o.writeUTF(pairs.c_str()); }, 65534},
        {"pairs over", [&](DataOutput& o) { o.writeUTF(pairsOver.c_str()); }, 0},
        {"narrow over", [&](DataOutput& o) { o.writeUTF(narrowOver.c_str()); }, 0},
    };
    for (const Case& c : cases) {
        BufferDataOutput out;
        // This byte marks the state before the call: a size of 1 after the throw shows that
        // neither the length nor part of the text was written.
        out.writeByte(7);
        const char* thrown = nullptr;
        try {
            c.write(out);
        } catch (const char* text) {
            thrown = text;
        }
        // The expected sizes include the two length bytes: 65535 + 2 gives 65537. The extra 1
        // below is the marker byte.
        if (c.expectBytes) {
            EXPECT_EQ(thrown, nullptr) << c.what;
            EXPECT_EQ(out.size(), 1 + c.expectBytes) << c.what;
        } else {
            ASSERT_NE(thrown, nullptr) << c.what;
            EXPECT_STREQ(thrown, "UTFDataFormatException") << c.what;
            EXPECT_EQ(out.size(), 1u) << c.what; // untouched and still usable
        }
    }
}

// --- Reading ---------------------------------------------------------------------

TEST(DataInputTest, ReadsNumbers) {
    struct Case {
        const char* bytes;
        std::function<double(DataInput&)> read;
        double expect;
    };
    // Shorts, ints and longs are signed, so FF FE reads as -2, but a single byte is not: FF reads
    // as 255. Every value here fits a double exactly, which lets one result type serve all rows.
    const Case cases[] = {
        {"FF FE", [](DataInput& i) { return i.readShort(); }, -2},
        {"7F FF", [](DataInput& i) { return i.readShort(); }, 32767},
        {"FF", [](DataInput& i) { return i.readByte(); }, 255},
        {"02", [](DataInput& i) { return i.readBoolean(); }, 1},
        {"00", [](DataInput& i) { return i.readBoolean(); }, 0},
        {"80 00 00 00", [](DataInput& i) { return i.readInt(); }, -2147483648.0},
        {"FF FF FF FE", [](DataInput& i) { return i.readInt(); }, -2},
        {"FF FF FF FF FF FF FF FD", [](DataInput& i) { return double(i.readLong()); }, -3},
        {"3F F0 00 00 00 00 00 00", [](DataInput& i) { return i.readDouble(); }, 1.0},
        {"C0 09 21 FB 54 44 2D 18", [](DataInput& i) { return i.readDouble(); },
         -3.141592653589793},
    };
    for (const Case& c : cases) {
        Bytes b = hex(c.bytes);
        BufferDataInput in(b.data(), int(b.size()));
        EXPECT_EQ(c.read(in), c.expect) << c.bytes;
        EXPECT_FALSE(in.failed()) << c.bytes;
    }
    // This long needs 54 significant bits, one more than a double holds, so it is compared as an
    // integer and not in the table.
    Bytes b = hex("01 02 03 04 05 06 07 08");
    BufferDataInput in(b.data(), int(b.size()));
    EXPECT_EQ(in.readLong(), 0x0102030405060708LL);
}

TEST(DataInputTest, DecodesStrings) {
    struct Case {
        const char* what;
        const char* bytes;
        std::wstring expect;
        int leftOver; // bytes still unread afterwards
    };
    // The count is in bytes, and it is checked only where a character starts: with a count of 1,
    // C3 A9 is still read whole. A byte that cannot lead a character is consumed and ends the
    // text, so 41 80 42 gives "A" and leaves 42 unread. Only the low six bits of a following byte
    // are used, hence C3 29 decodes like C3 A9. A high surrogate joins a low one only if that one
    // directly follows inside the count.
    const Case cases[] = {
        {"empty", "00 00", L"", 0},
        {"bad lead stops early", "00 03 41 80 42", L"A", 1},
        {"F0 lead stops", "00 02 F0 41", L"", 1},
        {"sequence reaches past count", "00 01 C3 A9", L"\u00E9", 0},
        {"three bytes", "00 03 E2 82 AC", L"\u20AC", 0},
        {"continuation not checked", "00 02 C3 29", L"\u00E9", 0},
        {"pair joins", "00 06 ED A0 BD ED B8 80", L"\U0001F600", 0},
        {"lone high", "00 03 ED A0 BD", L"\xD83D", 0},
        {"high then letter", "00 04 ED A0 BD 41",
         L"\xD83D"
         L"A",
         0},
        {"high then high", "00 06 ED A0 BD ED A0 BD", L"\xD83D\xD83D", 0},
        {"lone low", "00 03 ED B3 A9", L"\xDCE9", 0},
        {"low then high stays apart", "00 06 ED B8 80 ED A0 BD", L"\xDE00\xD83D", 0},
        {"low outside the count stays unread", "00 03 ED A0 BD ED B8 80", L"\xD83D", 3},
        {"zero byte inside", "00 03 41 00 42", std::wstring(L"A\0B", 3), 0},
        {"two-byte zero", "00 02 C0 80", std::wstring(1, L'\0'), 0},
    };
    for (const Case& c : cases) {
        Bytes b = hex(c.bytes);
        BufferDataInput in(b.data(), int(b.size()));
        wchar_t* text = in.readUTF();
        size_t length = c.expect.size();
        // The length comes from the expected text because some rows hold a zero character, where a
        // search for the terminator would stop too early. The terminator is checked separately on
        // the next line.
        EXPECT_EQ(std::wstring(text, length), c.expect) << c.what;
        EXPECT_EQ(text[length], 0) << c.what;
        EXPECT_EQ(in.available(), c.leftOver) << c.what;
        EXPECT_FALSE(in.failed()) << c.what;
        delete[] text;
    }
}

TEST(DataInputTest, WideTextsSurviveTheRoundTrip) {
    const std::wstring texts[] = {
        L"",
        L"plain ascii",
        L"caf\u00E9 \u20AC \uFFFF \u0800\u07FF",
        L"\U0001F600\U00010000\U0010FFFF",
        L"file\xDC80name\xDCFF", // undecodable bytes of a file name
        std::wstring(21845, L'\u0800'),
    };
    for (const std::wstring& text : texts) {
        BufferDataOutput out;
        out.writeUTF(text.c_str());
        writeNullableUTF(out, text.c_str());
        writeUTFOrEmpty(out, text.c_str());
        BufferDataInput in(out.data(), int(out.size()));
        // Declarators are initialised from left to right, so the three reads follow the order of
        // the three writes above.
        Owned a(in.readUTF()), b(readNullableUTF(in)), c(readUTFOrNull(in));
        EXPECT_EQ(a.str(), text);
        EXPECT_EQ(b.str(), text);
        // The or-empty form stores null and "" as the same two zero bytes. The reader cannot tell
        // them apart and gives null for both.
        EXPECT_EQ(c.str(), text.empty() ? L"<null>" : text);
        EXPECT_EQ(in.available(), 0);
        EXPECT_FALSE(in.failed());
    }
}

TEST(DataInputTest, LegacyStringsReadEightBitTexts) {
    struct Case {
        const char* bytes;
        std::string narrow; // the 8-bit text before widening
    };
    const Case cases[] = {
        {"00 02 C4 8D", "c"},       // U+010D folds to c
        {"00 02 C5 99", "r"},       // U+0159 folds to r
        {"00 03 E2 82 AC", "\xAC"}, // low 8 bits of U+20AC
        {"00 02 C3 A9", "\xE9"},    // below 256: unchanged
        {"00 03 41 80 42", "A"},    // same stop rule
    };
    // Puts the global switch back even if a read throws, so that the tests after this one still
    // see the normal form.
    struct Reset {
        ~Reset() { legacyStrings = 0; }
    } reset;
    for (const Case& c : cases) {
        Bytes b = hex(c.bytes);
        legacyStrings = 1;
        BufferDataInput in(b.data(), int(b.size()));
        std::unique_ptr<char[]> narrow(in.readLegacyUTF());
        EXPECT_EQ(std::string(narrow.get()), c.narrow) << c.bytes;

        // The first stream has used up its bytes, so a second one reads them again. With the
        // switch on, readUTF also folds before it widens: C4 8D gives L"c", not U+010D.
        BufferDataInput again(b.data(), int(b.size()));
        Owned wide(again.readUTF());
        // Each 8-bit character widens to its Latin-1 code point.
        std::wstring latin1;
        // The loop variable is unsigned because AC held in a signed char would be negative and
        // would not widen to U+00AC.
        for (unsigned char ch : c.narrow)
            latin1 += wchar_t(ch);
        EXPECT_EQ(wide.str(), latin1) << c.bytes;
        legacyStrings = 0;
    }
}

TEST(DataInputTest, StringRefsShareTheTablesText) {
    BufferDataOutput out;
    StringWriteTable writeTable;
    // The cast gives all elements of the list one type; with a bare nullptr the type of the list
    // could not be deduced.
    for (const wchar_t* t : {L"X", L"Y", L"X", (const wchar_t*)nullptr, L"Y"})
        writeStringRef(out, t, writeTable);
    EXPECT_EQ(writeTable.size(), 2u);

    BufferDataInput in(out.data(), int(out.size()));
    StringReadTable table;
    wchar_t* x1 = readStringRef(in, table);
    wchar_t* y1 = readStringRef(in, table);
    wchar_t* x2 = readStringRef(in, table);
    wchar_t* none = readStringRef(in, table);
    wchar_t* y2 = readStringRef(in, table);
    EXPECT_EQ(std::wstring(x1), L"X");
    EXPECT_EQ(std::wstring(y1), L"Y");
    // Pointers are compared here, not texts: a repeated number must return the very array that its
    // first use created.
    EXPECT_EQ(x1, x2);
    EXPECT_EQ(y1, y2);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(table.size(), 2u);
    EXPECT_FALSE(in.failed());
    // Each array is freed once through the table. x2 and y2 point to the same arrays as x1 and y1,
    // so deleting the returned pointers one by one would free them twice.
    for (wchar_t* t : table)
        delete[] t;
}

TEST(DataInputTest, ByteArrays) {
    struct Case {
        const char* what;
        const char* bytes;
        int expectLength;
        bool fails;
    };
    // A bad length and a length of zero both give a null array and length 0. Only the failed flag
    // tells damaged data from an empty array.
    const Case cases[] = {
        {"two bytes", "00 00 00 02 AA BB", 2, false},
        {"zero length is null", "00 00 00 00", 0, false},
        {"negative length", "FF FF FF FF AA", 0, true},
        {"length beyond the data", "00 00 00 03 AA BB", 0, true},
        {"huge length", "7F FF FF FF AA", 0, true},
        {"length itself cut short", "00 00", 0, true},
    };
    for (const Case& c : cases) {
        Bytes b = hex(c.bytes);
        BufferDataInput in(b.data(), int(b.size()));
        // Neither start value is a valid result, so the checks below also prove that readByteArray
        // sets both outputs on every path, failures included.
        unsigned char* bytes = reinterpret_cast<unsigned char*>(1);
        int32_t length = -1;
        readByteArray(in, bytes, length);
        EXPECT_EQ(length, c.expectLength) << c.what;
        EXPECT_EQ(bytes == nullptr, c.expectLength == 0) << c.what;
        EXPECT_EQ(in.failed(), c.fails) << c.what;
        if (bytes && length == 2) {
            EXPECT_EQ(toHex(Bytes(bytes, bytes + 2)), "AA BB");
        }
        delete[] bytes;
    }
}

// A source whose size is not known in advance, like a pipe.
class TrickleInput : public DataInput {
public:
    explicit TrickleInput(Bytes bytes) : bytes_(std::move(bytes)) {}
    // Hands out at most what is left and returns 0 at the end, without setting an error itself.
    // The class overrides nothing else, so a caller learns where the data ends only by reading.
    int read(void* buffer, int count) override {
        int n = std::min<int>(count, int(bytes_.size() - at_));
        std::memcpy(buffer, bytes_.data() + at_, size_t(n));
        at_ += size_t(n);
        return n;
    }

private:
    Bytes bytes_;
    size_t at_ = 0;
};

TEST(DataInputTest, ByteArrayOfUnknownSizeSource) {
    TrickleInput bogus(hex("7F FF FF FF 01 02 03"));
    unsigned char* bytes = nullptr;
    int32_t length = 0;
    readByteArray(bogus, bytes, length);
    EXPECT_EQ(bytes, nullptr);
    EXPECT_EQ(length, 0);
    EXPECT_TRUE(bogus.failed());

    // The header 00 01 00 01 means 65537. The resize keeps these four bytes and fills the rest
    // with 5A, so exactly the promised number of bytes follows.
    Bytes good = hex("00 01 00 01");
    good.resize(4 + 65536 + 1, 0x5A); // crosses a growth step
    TrickleInput fine(good);
    readByteArray(fine, bytes, length);
    // The checks below index up to byte 65536, so the test has to stop here if the array came out
    // shorter.
    ASSERT_EQ(length, 65536 + 1);
    EXPECT_EQ(bytes[0], 0x5A);
    EXPECT_EQ(bytes[65536], 0x5A);
    EXPECT_FALSE(fine.failed());
    delete[] bytes;
}

TEST(DataInputTest, ShortReadsFailAndGiveZeros) {
    struct Case {
        const char* what;
        const char* bytes;
        std::function<double(DataInput&)> read;
        double expect;
    };
    // Missing low bytes count as zero: 12 34 read as an int gives 0x12340000. A text keeps the
    // characters that arrived whole, so a count of 5 with two letters gives "AB", while a C3
    // without its second byte gives nothing.
    const Case cases[] = {
        {"int from two bytes", "12 34", [](DataInput& i) { return i.readInt(); }, 0x12340000},
        {"short from nothing", "", [](DataInput& i) { return i.readShort(); }, 0},
        {"long from three", "FF FF FF", [](DataInput& i) { return double(i.readLong()); },
         double(int64_t(0xFFFFFF0000000000ULL))},
        {"text cut short", "00 05 41 42",
         [](DataInput& i) {
             Owned t(i.readUTF());
             return double(t.str() == L"AB");
         },
         1},
        {"sequence cut short", "00 02 C3",
         [](DataInput& i) {
             Owned t(i.readUTF());
             return double(t.str().size());
         },
         0},
        {"boolean from nothing", "", [](DataInput& i) { return i.readBoolean(); }, 0},
    };
    for (const Case& c : cases) {
        Bytes b = hex(c.bytes);
        BufferDataInput in(b.data(), int(b.size()));
        EXPECT_EQ(c.read(in), c.expect) << c.what;
        EXPECT_TRUE(in.failed()) << c.what;
        EXPECT_EQ(in.errorText(), "Too few bytes") << c.what;
    }

    unsigned char buffer[4];
    // Asking an exhausted stream for zero bytes is no failure. A null source counts as empty
    // whatever size it was given, so reading from it fails instead of touching memory.
    BufferDataInput empty(buffer, 0);
    EXPECT_EQ(empty.read(buffer, 0), 0);
    EXPECT_FALSE(empty.failed());
    BufferDataInput none(nullptr, 10);
    EXPECT_EQ(none.readInt(), 0);
    EXPECT_TRUE(none.failed());
}

// versionError sets the text first and the setError after it must not replace it, so the cause
// that is reported is the earliest one.
TEST(DataInputTest, FirstErrorIsKept) {
    Bytes b = hex("01");
    BufferDataInput in(b.data(), int(b.size()));
    in.versionError("Song", 7);
    in.setError("later");
    EXPECT_TRUE(in.failed());
    EXPECT_EQ(in.errorText(), "Invalid version in Song: 7");
    // A failed stream still delivers what it holds.
    EXPECT_EQ(in.readByte(), 1);
}

// --- Files -----------------------------------------------------------------------

class FileStreamTest : public ::testing::Test {
protected:
    // Made anew for each test. The streams are locals of the test body and are gone before the
    // folder is removed.
    TempFolder folder;
};

TEST_F(FileStreamTest, RecordsRoundTripAcrossBufferBoundaries) {
    const std::wstring path = folder.file("record.bin");
    std::wstring longText(3000, L'\u20AC');
    {
        FileDataOutput out;
        ASSERT_TRUE(out.open(path.c_str()));
        for (int i = 0; i < 1000; ++i)
            out.writeInt(i * 7919);
        out.writeUTF(longText.c_str());
        writeByteArray(out, "\x01\x02\x03", 3);
        out.writeDouble(-0.5);
        out.close();
        // Asked after close, because bytes still in the buffer are written only then and a failure
        // would not show earlier.
        EXPECT_FALSE(out.failed());
    }
    struct stat record;
    ASSERT_EQ(wstat(path.c_str(), &record), 0);
    EXPECT_EQ(record.st_mode & 0777, 0600u);
    // 1000 ints take 4000 bytes, the text 2 + 3000 * 3, the byte array 4 + 3 and the double 8,
    // which makes 13017.
    EXPECT_EQ(record.st_size, 4000 + 2 + 9000 + 4 + 3 + 8);

    FileDataInput in;
    ASSERT_TRUE(in.open(path.c_str()));
    bool intsMatch = true;
    for (int i = 0; i < 1000; ++i)
        intsMatch = intsMatch && in.readInt() == i * 7919;
    EXPECT_TRUE(intsMatch);
    Owned text(in.readUTF());
    EXPECT_EQ(text.str(), longText);
    unsigned char* bytes = nullptr;
    int32_t length = 0;
    readByteArray(in, bytes, length);
    EXPECT_EQ(length, 3);
    delete[] bytes;
    EXPECT_EQ(in.readDouble(), -0.5);
    EXPECT_EQ(in.available(), 0);
    EXPECT_FALSE(in.failed());
}

// Writing starts at the first byte and keeps what lies behind it: 10 new bytes over 100 old ones
// leave 90 old. A shorter record over a longer one would therefore keep the old tail.
TEST_F(FileStreamTest, OpenDoesNotTruncate) {
    const auto p = folder.path("old.bin");
    std::ofstream(p, std::ios::binary) << std::string(100, 'o');
    FileDataOutput out;
    ASSERT_TRUE(out.open(p.wstring().c_str()));
    for (int i = 0; i < 10; ++i)
        out.writeByte('n');
    out.close();
    EXPECT_FALSE(out.failed());
    EXPECT_EQ(slurp(p), std::string(10, 'n') + std::string(90, 'o'));
}

// Nothing calls close here; leaving the scope must write the two buffered bytes. 0x4142 goes out
// high byte first, which reads as "AB".
TEST_F(FileStreamTest, DestructorWritesWhatIsBuffered) {
    const auto p = folder.path("scoped.bin");
    {
        FileDataOutput out;
        ASSERT_TRUE(out.open(p.wstring().c_str()));
        out.writeShort(0x4142);
    }
    EXPECT_EQ(slurp(p), "AB");
}

TEST_F(FileStreamTest, ShortWriteSetsTheFailedFlag) {
    // This device can be opened, but every write to it fails as on a full disk.
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    FileDataOutput out;
    ASSERT_TRUE(out.open(L"/dev/full"));
    out.writeInt(1); // only buffered so far
    EXPECT_FALSE(out.failed());
    out.close();
    EXPECT_TRUE(out.failed());

    FileDataOutput big;
    ASSERT_TRUE(big.open(L"/dev/full"));
    for (int i = 0; i < 3000; ++i)
        big.writeByte(i);
    EXPECT_TRUE(big.failed()); // the first full buffer already failed
    big.close();
    EXPECT_TRUE(big.failed());
}

TEST_F(FileStreamTest, ReadingPastTheEnd) {
    const auto p = folder.path("two.bin");
    std::ofstream(p, std::ios::binary) << "\x01\x02";
    const auto log = folder.path("log.txt");
    // Both settings are global. Reset clears them on every way out, including a failed ASSERT, so
    // later tests do not log into a removed folder.
    logFilePath = log.wstring();
    logExceptions = true;
    struct Reset {
        ~Reset() { logFilePath.clear(), logExceptions = false; }
    } reset;

    FileDataInput in;
    ASSERT_TRUE(in.open(p.wstring().c_str()));
    unsigned char buffer[4] = {9, 9, 9, 9};
    // A partial read hands over the two bytes it has and fails at once; the caller does not need
    // another call to learn of the end.
    EXPECT_EQ(in.read(buffer, 4), 2);
    EXPECT_TRUE(in.failed());
    EXPECT_EQ(in.errorText(), "Too few bytes");
    EXPECT_EQ(in.read(buffer, 4), 0);
    EXPECT_EQ(in.errorText(), "Too few bytes");
    EXPECT_EQ(in.readInt(), 0);
    // Three reads fell short above, but only two entries are expected, so repeated failures do not
    // each add one.
    EXPECT_EQ(slurp(log), "Read failed:\nToo few bytes\nRead failed: too few bytes\n");
}

TEST_F(FileStreamTest, BadFilesAndUnopenedStreams) {
    FileDataInput missing;
    // A failed open is told by its return value alone and leaves the failed flag clear. The flag
    // is set by the read that follows.
    EXPECT_FALSE(missing.open(folder.file("missing.bin").c_str()));
    EXPECT_FALSE(missing.failed());
    EXPECT_FALSE(missing.open(nullptr));
    EXPECT_EQ(missing.readInt(), 0); // reading an unopened stream just fails
    EXPECT_TRUE(missing.failed());

    FileDataOutput nowhere;
    EXPECT_FALSE(nowhere.open(folder.file("no/such/folder.bin").c_str()));

    // A huge stored length in a small file fails without allocating it.
    const auto p = folder.path("bogus.bin");
    // The first four bytes declare a length of 2147483632, and only three bytes follow.
    std::ofstream(p, std::ios::binary) << std::string("\x7F\xFF\xFF\xF0xyz", 7);
    FileDataInput in;
    ASSERT_TRUE(in.open(p.wstring().c_str()));
    unsigned char* bytes = nullptr;
    int32_t length = 0;
    readByteArray(in, bytes, length);
    EXPECT_EQ(bytes, nullptr);
    EXPECT_EQ(length, 0);
    EXPECT_TRUE(in.failed());
}

} // namespace

namespace {

// The largest array-new of the calls below, while recording.
size_t largestArray = 0;
// Switched on only around the measured call, so that other arrays do not count. Both variables are
// plain, so only one thread may allocate arrays while it is on.
bool recordArrays = false;

} // namespace

// A replacement has to stand outside any namespace and then serves the whole program. malloc may
// return null for zero bytes, but new must not, so at least one byte is asked for.
void* operator new[](size_t size) {
    if (recordArrays && size > largestArray) largestArray = size;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// Arrays now come from malloc, so both delete forms have to give them back with free.
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
    std::free(p);
}

namespace {

// A text's array follows what the stream holds, not the count it declares:
// a short record must not reserve 256 KiB per text.
TEST(DataInputTest, TextArraysAreSizedByWhatRemains) {
    struct Case {
        const char* name;
        std::string bytes;
        bool legacy;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"count beyond the stream", "FF FF 68 65 6C 6C 6F", false, "hello"},
        {"old form, count beyond the stream", "FF FF 68 65 6C 6C 6F", true, "hello"},
        {"multi-byte characters shrink", "00 06 C3 A9 C3 A9 C3 A9", false,
         "\xC3\xA9\xC3\xA9\xC3\xA9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes b = hex(c.bytes);
        BufferDataInput in(b.data(), int(b.size()));
        in.setLegacyStrings(c.legacy);
        largestArray = 0;
        // Recording covers readUTF alone; the vector, the stream and the checks stay outside.
        recordArrays = true;
        wchar_t* text = in.readUTF();
        recordArrays = false;
        std::unique_ptr<wchar_t[]> owned(text);
        // The first row has 7 bytes, so 8 characters or 32 bytes are allowed where wchar_t has
        // four. Its declared count of 65535 would ask for 262144 bytes.
        EXPECT_LE(largestArray, (b.size() + 1) * sizeof(wchar_t));
        if (c.legacy) {
            std::wstring expected;
            for (unsigned char ch : c.text)
                expected += wchar_t(ch);
            EXPECT_EQ(std::wstring(text), expected);
        } else {
            EXPECT_EQ(toNarrowString(text), c.text);
        }
        // Only the third name starts with m, and only that row holds all the bytes it declares.
        // The other two give their text but leave the stream failed.
        EXPECT_EQ(in.failed(), c.name[0] != 'm') << "a count beyond the stream fails it";
    }

    // A stream that holds more than it says still gives the whole text.
    class Understated : public BufferDataInput {
    public:
        using BufferDataInput::BufferDataInput;
        // Claims one byte while 50 are there. A reader that takes its array size from this has to
        // grow the array to hold all 48 letters.
        int64_t available() override { return 1; }
    };
    // 00 30 declares 48 bytes, which the loop below supplies.
    Bytes long_ = hex("00 30");
    for (int i = 0; i < 48; ++i)
        long_.push_back('a' + i % 26);
    Understated understated(long_.data(), int(long_.size()));
    std::unique_ptr<wchar_t[]> whole(understated.readUTF());
    EXPECT_EQ(std::wcslen(whole.get()), 48u);
    EXPECT_FALSE(understated.failed());

    // The switch of one stream leaves the others alone.
    Bytes b = hex("00 02 C3 A9");
    BufferDataInput old(b.data(), int(b.size())), current(b.data(), int(b.size()));
    old.setLegacyStrings(true);
    std::unique_ptr<wchar_t[]> a(old.readUTF()), c(current.readUTF());
    // U+00E9 lies below 256, where folding changes nothing, so both streams give the same text.
    // The two flags below are what shows that the switch stayed with one stream.
    EXPECT_EQ(std::wstring(a.get()), L"\u00E9");
    EXPECT_EQ(std::wstring(c.get()), L"\u00E9");
    EXPECT_TRUE(old.readsLegacyStrings());
    EXPECT_FALSE(current.readsLegacyStrings());

    Bytes few = hex("00 00 00 10");
    BufferDataInput counted(few.data(), int(few.size()));
    // Four bytes remain. One item of 4 fits exactly, two would need 8, none always fits, and a
    // negative count is refused. The checks read nothing, so one item still fits after the others
    // were asked about.
    EXPECT_TRUE(fitsRemaining(counted, 0, 4));
    EXPECT_FALSE(fitsRemaining(counted, 2, 4));
    EXPECT_TRUE(fitsRemaining(counted, 1, 4));
    EXPECT_FALSE(fitsRemaining(counted, -1, 4));
}

} // namespace

/*
 * Pins down the byte form of a column layout, its refusal of damaged records, and its ownership by
 * a custom field container. The stream tests compare written bytes with literal ones and read them
 * back. The ownership test hands layouts to a Holder, which keeps them as field 201 and deletes
 * them through its freeCustomField override.
 */
#include "library/records/column_layout.h"

#include <gtest/gtest.h>

#include <vector>

#include "foundation/data_input.h"
#include "foundation/data_output.h"
#include "library/records/custom_field_container.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes bytesOf(const ColumnLayout& layout) {
    BufferDataOutput out;
    layout.write(out);
    return out.bytes();
}

// A holder in the manner of the engine: the layout is custom field 201.
class Holder : public Tonvale::CustomFieldContainer, public Tonvale::ColumnLayoutContainer {
public:
    // The clearing has to happen here: once the base destructor runs, virtual calls no longer
    // reach this class, and the layout would not be deleted as a ColumnLayout.
    ~Holder() override { clearCustomFields(); }
    void freeCustomField(int id, Tonvale::CustomFieldValue value) override {
        if (id == 201) {
            delete reinterpret_cast<ColumnLayout*>(value);
        } else {
            CustomFieldContainer::freeCustomField(id, value);
        }
    }
    ColumnLayout* getColumnLayout() const override {
        return getCustomFieldPointer<ColumnLayout>(201);
    }
    void setColumnLayout(ColumnLayout* layout) override { setCustomFieldPointer(201, layout); }
};

} // namespace

TEST(ColumnLayout, StreamForms) {
    // Version 1, a column count of 0, the value -1 as four 0xFF bytes, and the flag set: these are
    // the defaults of a new layout.
    EXPECT_EQ(bytesOf(ColumnLayout()), (Bytes{1, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 1}));

    ColumnLayout two;
    two.setColumnCount(2);
    two.firstValues[0] = 3;
    two.secondValues[0] = 120;
    two.firstValues[1] = 7;
    two.secondValues[1] = 80;
    two.value = 2;
    two.flag = false;
    // The two arrays are interleaved in the stream, first and second value of a column together.
    // Two columns take 1 + 4 + 2 x 8 + 4 + 1 = 26 bytes.
    const Bytes expected = {1, 0, 0, 0, 2, 0, 0, 0,  3, 0, 0, 0, 120,
                            0, 0, 0, 7, 0, 0, 0, 80, 0, 0, 0, 2, 0};
    EXPECT_EQ(bytesOf(two), expected);

    ColumnLayout copy;
    BufferDataInput in(expected.data(), static_cast<int>(expected.size()));
    copy.read(in);
    EXPECT_FALSE(in.failed());
    EXPECT_EQ(copy.count, 2);
    EXPECT_EQ(copy.firstValues[1], 7);
    EXPECT_EQ(copy.secondValues[1], 80);
    EXPECT_EQ(copy.value, 2);
    EXPECT_FALSE(copy.flag);
    EXPECT_EQ(bytesOf(copy), expected);
}

TEST(ColumnLayout, DamagedRecordsThrow) {
    struct Case {
        const char* name;
        Bytes bytes;
        const char* error;
    };
    // The negative count is -2. The large one, 0x10000000, asks for over 268 million columns of
    // eight bytes with five bytes left, so it must be refused on the count alone.
    const Case cases[] = {
        {"version 2", {2, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "Unsupported version (ColumnLayout)"},
        {"negative count",
         {1, 0xFF, 0xFF, 0xFF, 0xFE, 0, 0, 0, 0, 1},
         "Bad column count (ColumnLayout)"},
        {"count beyond the bytes",
         {1, 0x10, 0, 0, 0, 0, 0, 0, 0, 1},
         "Bad column count (ColumnLayout)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ColumnLayout layout;
        BufferDataInput in(c.bytes.data(), static_cast<int>(c.bytes.size()));
        try {
            layout.read(in);
            ADD_FAILURE() << "no exception";
        } catch (const char* thrown) {
            EXPECT_STREQ(thrown, c.error);
        }
        // A refused record leaves the layout without columns.
        EXPECT_EQ(layout.count, 0);
    }
}

// Leaks and double frees here show under the sanitizer build.
TEST(ColumnLayout, HolderOwnsAndReplacesItsLayout) {
    Holder holder;
    EXPECT_EQ(holder.getColumnLayout(), nullptr);
    auto* first = new ColumnLayout();
    first->setColumnCount(3);
    // Ownership passes to the holder here, so the test deletes neither first nor second itself.
    holder.setColumnLayout(first);
    EXPECT_EQ(holder.getColumnLayout(), first);
    auto* second = new ColumnLayout();
    holder.setColumnLayout(second);
    EXPECT_EQ(holder.getColumnLayout(), second);
    holder.setColumnLayout(nullptr);
    EXPECT_EQ(holder.getColumnLayout(), nullptr);
    // Left in place on purpose, so that the holder's destructor has a layout to free.
    holder.setColumnLayout(new ColumnLayout());
}

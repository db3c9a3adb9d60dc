/*
 * Exercises the store of numbered custom fields: its order, its stream form, its ownership of
 * pointers and its handling of damaged input. A stored block is a count byte followed by an id
 * byte and a value for each field, and the kind of value depends on the id. The Item class adds
 * ids 200 to 202 by overriding the four hooks for freeing, reading, filtering and writing, and
 * passes lower ids to the base. Most tests fill an Item, compare its bytes, and read them into
 * another one.
 */
#include "library/records/custom_field_container.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/data_input.h"
#include "foundation/data_output.h"
#include "foundation/platform_layer.h"
#include "library/records/column_layout.h"

using Tonvale::CustomFieldContainer;
using Tonvale::CustomFieldValue;
using Tonvale::StringMap;

namespace {

// An item in the manner of an album or engine: 200 the user-field map, 201 a
// column layout (always stored), 202 a host object (never stored).
class Item : public CustomFieldContainer {
public:
    // Clears while the overrides below still apply; in the base destructor, virtual calls would no
    // longer reach them.
    ~Item() override { clearCustomFields(); }

    // Ids above 201 fall through without being freed, so a host object stays the property of
    // whoever set it.
    void freeCustomField(int id, CustomFieldValue value) override {
        if (id == 200) {
            deleteStringMap(reinterpret_cast<StringMap*>(value));
        } else if (id == 201) {
            delete reinterpret_cast<ColumnLayout*>(value);
        } else if (id < 200) {
            CustomFieldContainer::freeCustomField(id, value);
        }
    }
    CustomFieldValue readCustomField(DataInput& input, int id, void* context) override {
        if (id == 200) return reinterpret_cast<CustomFieldValue>(readStringMap(input));
        if (id == 201) {
            auto* layout = new ColumnLayout();
            layout->read(input);
            return reinterpret_cast<CustomFieldValue>(layout);
        }
        return CustomFieldContainer::readCustomField(input, id, context);
    }
    bool isCustomFieldStored(int id, CustomFieldValue value) override {
        // A map that exists but has no entries is left out of the block, so presence of the
        // pointer is not enough.
        if (id == 200) return hasUserFields(200);
        if (id == 201) return true;
        if (id == 202) return false;
        return CustomFieldContainer::isCustomFieldStored(id, value);
    }
    void writeCustomField(DataOutput& output, int id, CustomFieldValue value,
                          void* context) override {
        if (id == 200) {
            writeStringMap(output, *reinterpret_cast<StringMap*>(value));
        } else if (id == 201) {
            reinterpret_cast<ColumnLayout*>(value)->write(output);
        } else {
            CustomFieldContainer::writeCustomField(output, id, value, context);
        }
    }
};

std::vector<unsigned char> bytesOf(CustomFieldContainer& item) {
    BufferDataOutput out;
    item.writeCustomFields(out, nullptr);
    return out.bytes();
}

void readInto(CustomFieldContainer& item, const std::vector<unsigned char>& bytes) {
    BufferDataInput in(bytes.data(), static_cast<int>(bytes.size()));
    item.readCustomFields(in, nullptr);
    EXPECT_FALSE(in.failed()) << in.errorText();
}

// Makes a heap copy because the item takes ownership of a text field and frees it; a literal must
// not be passed directly.
CustomFieldValue text(const wchar_t* value) {
    return reinterpret_cast<CustomFieldValue>(wstrdup(value));
}

// The pointer still belongs to the item and is good only until that field is replaced or removed.
const wchar_t* textOf(const CustomFieldContainer& item, int id) {
    return item.getCustomFieldPointer<const wchar_t>(id);
}

using Bytes = std::vector<unsigned char>;

} // namespace

TEST(CustomFieldContainer, EmptyItemIsOneZeroByteAndReadsBackEmpty) {
    Item item;
    EXPECT_EQ(bytesOf(item), Bytes{0});
    Item copy;
    readInto(copy, Bytes{0});
    EXPECT_FALSE(copy.hasCustomFields());
}

TEST(CustomFieldContainer, BaseRangesWriteInFirstSetOrder) {
    Item item;
    item.setCustomField(9, 300);
    item.setCustomField(150, text(L"A\u00e9"));
    item.setCustomField(5, -2);
    item.setCustomField(9, 301);                         // replaced in place, keeps its position
    // 301 is 0x012D as a big-endian int. The text length counts encoded bytes, not characters:
    // "Aé" has two characters but a length of 3, because é becomes C3 A9.
    const Bytes expected = {3,                           //
                            9,   0,    0,    0x01, 0x2D, // 301
                            150, 0,    3,    'A',  0xC3, 0xA9, // "Aé"
                            5,   0xFF, 0xFF, 0xFF, 0xFE};      // -2
    EXPECT_EQ(bytesOf(item), expected);

    Item copy;
    readInto(copy, expected);
    EXPECT_EQ(copy.customFieldIds(), (std::vector<int>{9, 150, 5}));
    EXPECT_EQ(copy.getCustomField(9), 301);
    EXPECT_EQ(copy.getCustomField(5), -2);
    EXPECT_STREQ(textOf(copy, 150), L"A\u00e9");
    EXPECT_EQ(bytesOf(copy), expected);
}

TEST(CustomFieldContainer, ZeroValuesAreDroppedOnRead) {
    // Three fields announced: an int 0, an empty text, an int 7.
    const Bytes stream = {3, 4, 0, 0, 0, 0, 110, 0, 0, 8, 0, 0, 0, 7};
    Item item;
    readInto(item, stream);
    // Zero means "not set" in this container, so keeping the first two fields would make entries
    // that look absent to getCustomField. The field after them must still be read at the right
    // offset.
    EXPECT_EQ(item.customFieldIds(), std::vector<int>{8});
    EXPECT_EQ(item.getCustomField(8), 7);

    Item none;
    readInto(none, Bytes{2, 4, 0, 0, 0, 0, 110, 0, 0});
    EXPECT_FALSE(none.hasCustomFields());
}

TEST(CustomFieldContainer, SetZeroAndRemoveTakeTheEntryOut) {
    Item item;
    item.setCustomField(5, 4);
    item.setCustomField(120, text(L"x"));
    // Setting 0 acts as a removal: the id disappears from the list, and a later get returns 0 as
    // for an id that was never set.
    item.setCustomField(5, 0);
    EXPECT_EQ(item.getCustomField(5), 0);
    EXPECT_EQ(item.customFieldIds(), std::vector<int>{120});
    item.removeCustomField(77); // absent: nothing changes
    item.removeCustomField(120);
    EXPECT_FALSE(item.hasCustomFields());
    EXPECT_EQ(bytesOf(item), Bytes{0});
}

TEST(CustomFieldContainer, ManyFieldsKeepTheirOrderThroughGrowthAndRemoval) {
    Item item;
    std::vector<int> ids;
    // Forty entries force the storage to grow several steps beyond a small start, while ids and
    // values must stay paired.
    for (int id = 1; id <= 40; ++id) {
        item.setCustomField(id, id * 10);
        ids.push_back(id);
    }
    item.setCustomField(17, 5); // replaced in place
    // Takes out the first, a middle and the last entry, the three positions where closing the gap
    // differs. 37 ids remain.
    item.removeCustomField(1);
    item.removeCustomField(20);
    item.removeCustomField(40);
    ids.erase(std::remove_if(ids.begin(), ids.end(),
                             [](int id) { return id == 1 || id == 20 || id == 40; }),
              ids.end());
    EXPECT_EQ(item.customFieldIds(), ids);
    EXPECT_EQ(item.getCustomField(17), 5);
    // Entry 39 has moved down by two places, so a value that did not move with its id would show
    // here.
    EXPECT_EQ(item.getCustomField(39), 390);
    EXPECT_EQ(item.getCustomField(20), 0);
    // A removed id does not get its old place back, unlike 17 above, which was replaced while
    // present.
    item.setCustomField(20, 7); // appended after the others
    ids.push_back(20);
    EXPECT_EQ(item.customFieldIds(), ids);
    for (int id : ids)
        item.removeCustomField(id);
    EXPECT_FALSE(item.hasCustomFields());
}

TEST(CustomFieldContainer, UnstoredFieldsAreLeftOutOfTheCount) {
    Item item;
    int host = 0;
    // The address is that of a local variable, so an attempt to free it would be an error at run
    // time.
    item.setCustomFieldPointer(202, &host); // never stored, never freed
    item.setUserField(200, L"k", L"v");
    // An empty value takes the key out, but the map itself remains as field 200. The item thus
    // holds two fields and still writes a count of 0.
    item.setUserField(200, L"k", L""); // the map stays, empty
    EXPECT_FALSE(item.hasUserFields(200));
    EXPECT_NE(item.getCustomField(200), 0);
    EXPECT_EQ(bytesOf(item), Bytes{0});
}

TEST(CustomFieldContainer, UserFieldsReadAndGrowLikeTheCacheExpects) {
    Item item;
    EXPECT_EQ(item.getUserField(200, L"mood"), L""); // no map: nothing added
    EXPECT_FALSE(item.hasCustomFields());

    item.setUserField(200, L"b", L"2");
    item.setUserField(200, L"a", L"1");
    item.setUserField(200, L"b", L"3");
    // Unlike the lookup without a map, this one adds the key with an empty value, and the entry
    // then appears in the stream below.
    EXPECT_EQ(item.getUserField(200, L"missing"), L"");    // inserted, empty
    // One field, id 200, map version 1, and an int count of 3. Keys come out sorted although b was
    // set before a, and the second value for b has replaced the first.
    const Bytes expected = {1, 200, 1,   0,   0,   0,   3, //
                            0, 1,   'a', 0,   1,   '1',    //
                            0, 1,   'b', 0,   1,   '3',    //
                            0, 7,   'm', 'i', 's', 's', 'i', 'n', 'g', 0, 0};
    EXPECT_EQ(bytesOf(item), expected);

    Item copy;
    readInto(copy, expected);
    EXPECT_EQ(copy.getUserField(200, L"b"), L"3");
    EXPECT_TRUE(copy.hasUserFields(200));
}

TEST(CustomFieldContainer, FindingAUserFieldAddsNothing) {
    Item item;
    EXPECT_EQ(item.findUserField(200, L"mood"), L"");
    EXPECT_FALSE(item.hasCustomFields());
    item.setUserField(200, L"mood", L"calm");
    const Bytes before = bytesOf(item);
    EXPECT_EQ(item.findUserField(200, L"mood"), L"calm");
    EXPECT_EQ(item.findUserField(200, L"missing"), L"");
    EXPECT_EQ(item.findUserField(201, L"mood"), L"");
    // Comparing the whole block shows that neither the missing key nor the absent field 201 left
    // anything behind; getUserField would have inserted the key.
    EXPECT_EQ(bytesOf(item), before);
}

TEST(CustomFieldContainer, StringMapOrderIsByCharacterCodePrefixFirst) {
    StringMap map;
    for (const wchar_t* key : {L"ab", L"a", L"\u00e9", L"B", L"b"})
        map[key] = L"";
    std::vector<std::wstring> keys;
    for (const auto& entry : map)
        keys.push_back(entry.first);
    // The codes are 66 for B, 97 for a, 98 for b and 233 for é, with no regard to case or
    // language. Since maps are written in this order, changing it would change the stored bytes.
    EXPECT_EQ(keys, (std::vector<std::wstring>{L"B", L"a", L"ab", L"b", L"\u00e9"}));
}

TEST(CustomFieldContainer, BadStringMapsAreRefused) {
    struct Case {
        const char* name;
        Bytes bytes;
        const char* error; // null: reads
    };
    // The third case claims 2147483647 entries with two bytes left, and must be refused before
    // anything is sized by that count. A repeated key is accepted: two entries are read, one
    // remains.
    const Case cases[] = {
        {"version 2", {2, 0, 0, 0, 0}, "Unsupported version"},
        {"negative count", {1, 0xFF, 0xFF, 0xFF, 0xFF}, "Bad string map"},
        {"count beyond the bytes", {1, 0x7F, 0xFF, 0xFF, 0xFF, 0, 0}, "Bad string map"},
        {"repeated key keeps the last",
         {1, 0, 0, 0, 2, 0, 1, 'k', 0, 1, '1', 0, 1, 'k', 0, 1, '2'},
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BufferDataInput in(c.bytes.data(), static_cast<int>(c.bytes.size()));
        if (c.error) {
            try {
                // The delete matters only if the call wrongly returns a map, which would otherwise
                // leak.
                delete CustomFieldContainer::readStringMap(in);
                ADD_FAILURE() << "no exception";
            } catch (const char* thrown) {
                EXPECT_STREQ(thrown, c.error);
            }
        } else {
            std::unique_ptr<StringMap> map(CustomFieldContainer::readStringMap(in));
            ASSERT_EQ(map->size(), 1u);
            EXPECT_EQ(map->at(L"k"), L"2");
        }
    }
}

TEST(CustomFieldContainer, UnknownHighIdThrows) {
    CustomFieldContainer base;
    // The four value bytes are present, so the exception comes from the id and not from a short
    // stream. The plain base class is used because it has no meaning for 230.
    const Bytes stream = {1, 230, 0, 0, 0, 1};
    BufferDataInput in(stream.data(), static_cast<int>(stream.size()));
    try {
        base.readCustomFields(in, nullptr);
        ADD_FAILURE() << "no exception";
    } catch (const char* thrown) {
        EXPECT_STREQ(thrown, "Unsupported custom field");
    }
}

TEST(CustomFieldContainer, RepeatedIdInADamagedBlockKeepsOneEntry) {
    Item item;
    // The second text replaces the first, so the item ends with one field although the block
    // announced two.
    readInto(item, Bytes{2, 110, 0, 1, 'a', 110, 0, 1, 'b'});
    EXPECT_EQ(item.customFieldIds(), std::vector<int>{110});
    EXPECT_STREQ(textOf(item, 110), L"b");
}

TEST(CustomFieldContainer, ReadingReplacesEarlierFields) {
    Item item;
    item.setCustomField(3, 9);
    // Reading starts from an empty container: field 3, set beforehand, is gone rather than merged
    // with field 4.
    readInto(item, Bytes{1, 4, 0, 0, 0, 1});
    EXPECT_EQ(item.customFieldIds(), std::vector<int>{4});
}

TEST(CustomFieldContainer, ShortStreamFailsWithoutKeepingGarbage) {
    Item item;
    // Two fields are announced, but the data ends after two of the four bytes of the first value.
    // This is reported through failed() instead of an exception, and the partial value is not
    // stored.
    const Bytes stream = {2, 4, 0, 0};
    BufferDataInput in(stream.data(), static_cast<int>(stream.size()));
    item.readCustomFields(in, nullptr);
    EXPECT_TRUE(in.failed());
    EXPECT_FALSE(item.hasCustomFields());
}

TEST(CustomFieldContainer, IdsOutsideAByteAreNotWritten) {
    Item item;
    // An id takes one byte in the stream, where -3 would turn into 253. It is skipped and also
    // left out of the count, which stays in step with the fields that follow.
    item.setCustomField(-3, 1);
    item.setCustomField(7, 2);
    EXPECT_EQ(bytesOf(item), (Bytes{1, 7, 0, 0, 0, 2}));
}

TEST(CustomFieldContainer, ColumnLayoutFieldIsAlwaysStored) {
    Item item;
    item.setCustomFieldPointer(201, new ColumnLayout());
    // Even a layout without columns is written, unlike an empty user-field map: count 1, id 201,
    // then the ten bytes of a default ColumnLayout.
    const Bytes expected = {1, 201, 1, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 1};
    EXPECT_EQ(bytesOf(item), expected);
    Item copy;
    readInto(copy, expected);
    ASSERT_NE(copy.getCustomFieldPointer<ColumnLayout>(201), nullptr);
    EXPECT_EQ(copy.getCustomFieldPointer<ColumnLayout>(201)->value, -1);
}

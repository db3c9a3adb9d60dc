/*
 * Implements a small id-to-value store with its saved form. Fields sit in one heap block, with
 * entry 0 as the header, and lookups scan it from the front. Setting and removing edit the block
 * first and only then pass the old value to the virtual freeCustomField, so an override sees the
 * container already updated. Saving and loading walk the same fields through the other virtual
 * hooks, and loading goes through setCustomField, so it keeps the rules on zero and repeated ids.
 * String maps are held as plain pointers in a field and have their own stream form.
 */
#include "library/records/custom_field_container.h"

#include <algorithm>

#include "foundation/data_input.h"
#include "foundation/data_output.h"

namespace Tonvale {

namespace {

bool isTextId(int id) {
    return id >= 100 && id < 200;
}

// Smallest stream form of one map entry: two empty texts.
constexpr int64_t minimumEntryBytes = 4;

} // namespace

CustomFieldContainer::~CustomFieldContainer() {
    clearCustomFields();
}

void CustomFieldContainer::clearCustomFields() {
    // Detach first, so a freeCustomField that looks at the container sees it
    // empty and nothing is freed twice.
    std::unique_ptr<Entry[]> fields = std::move(fields_);
    if (!fields) return;
    for (int32_t i = 1; i <= fields[0].id; ++i)
        freeCustomField(fields[i].id, fields[i].value);
}

void CustomFieldContainer::freeCustomField(int id, CustomFieldValue value) {
    if (isTextId(id) && value != 0) delete[] reinterpret_cast<wchar_t*>(value);
}

// A text that reads back as null becomes 0, which setCustomField in readCustomFields treats as
// absent, so it takes no entry.
CustomFieldValue CustomFieldContainer::readCustomField(DataInput& input, int id, void*) {
    if (id < 100) return input.readInt();
    if (id < 200) return reinterpret_cast<CustomFieldValue>(readUTFOrNull(input));
    throw "Unsupported custom field";
}

bool CustomFieldContainer::isCustomFieldStored(int id, CustomFieldValue) {
    return id < 200;
}

// Integer values are pointer-sized in memory but stored as 32 bits, so only values in the int32_t
// range survive a save and load.
void CustomFieldContainer::writeCustomField(DataOutput& output, int id, CustomFieldValue value,
                                            void*) {
    if (id < 100) {
        output.writeInt(static_cast<int32_t>(value));
    } else if (id < 200) {
        writeUTFOrEmpty(output, reinterpret_cast<const wchar_t*>(value));
    }
}

CustomFieldValue CustomFieldContainer::getCustomField(int id) const {
    for (const Entry *entry = fieldsBegin(), *end = fieldsEnd(); entry != end; ++entry) {
        if (entry->id == id) return entry->value;
    }
    return 0;
}

void CustomFieldContainer::setCustomField(int id, CustomFieldValue value) {
    if (value == 0) {
        removeCustomField(id);
        return;
    }
    for (Entry *entry = fieldsBegin(), *end = fieldsEnd(); entry != end; ++entry) {
        if (entry->id != id) continue;
        CustomFieldValue old = entry->value;
        entry->value = value;
        // Setting the pointer that is already held must not free it, or the entry would point at
        // released memory.
        if (old != value) freeCustomField(id, old);
        return;
    }
    const int32_t count = fieldCount();
    // The block is full when the count reaches the capacity in the header. Capacity goes 2, 4, 8:
    // adding a third field finds count 2 equal to capacity 2, so it allocates 1 + 4 entries,
    // copies two and rewrites the header. Entries past the count are uninitialized and must not be
    // read.
    if (!fields_ || count == fields_[0].value) {
        const int32_t capacity = count < 2 ? 2 : count * 2;
        std::unique_ptr<Entry[]> grown(new Entry[1 + size_t(capacity)]);
        for (int32_t i = 1; i <= count; ++i)
            grown[i] = fields_[i];
        grown[0] = Entry{count, capacity};
        fields_ = std::move(grown);
    }
    fields_[1 + count] = Entry{id, value};
    fields_[0].id = count + 1;
}

// Later fields move down one place, so first-set order is kept. The value is copied out beforehand
// because the shift overwrites the entry, and dropping the last field releases the whole block,
// which keeps a null block meaning "no fields".
void CustomFieldContainer::removeCustomField(int id) {
    for (Entry *entry = fieldsBegin(), *end = fieldsEnd(); entry != end; ++entry) {
        if (entry->id != id) continue;
        CustomFieldValue old = entry->value;
        std::copy(entry + 1, end, entry);
        if (--fields_[0].id == 0) fields_.reset();
        freeCustomField(id, old);
        return;
    }
}

std::vector<int> CustomFieldContainer::customFieldIds() const {
    std::vector<int> ids;
    for (const Entry *entry = fieldsBegin(), *end = fieldsEnd(); entry != end; ++entry)
        ids.push_back(entry->id);
    return ids;
}

void CustomFieldContainer::writeCustomFields(DataOutput& output, void* context) {
    if (!fields_) {
        output.writeByte(0);
        return;
    }
    // The count byte and the fields written after it must agree, so an id
    // that a byte cannot carry is left out and the count stops at 255.
    std::vector<Entry> stored;
    // Selection runs to the end before anything is written, since the count byte comes first. With
    // 300 storable fields, the first 255 in first-set order are saved.
    for (const Entry *entry = fieldsBegin(), *end = fieldsEnd(); entry != end; ++entry) {
        if (entry->id < 0 || entry->id > 255 || stored.size() == 255) continue;
        if (isCustomFieldStored(entry->id, entry->value)) stored.push_back(*entry);
    }
    output.writeByte(static_cast<int>(stored.size()));
    for (const Entry& entry : stored) {
        output.writeByte(entry.id);
        writeCustomField(output, entry.id, entry.value, context);
    }
}

// If readCustomField throws, the fields set so far stay in the container and are freed with it.
void CustomFieldContainer::readCustomFields(DataInput& input, void* context) {
    clearCustomFields();
    int count = input.readByte();
    for (int i = 0; i < count; ++i) {
        int id = input.readByte();
        CustomFieldValue value = readCustomField(input, id, context);
        // setCustomField drops a 0 and, for a damaged stream that repeats an
        // id, frees the earlier value instead of keeping two entries.
        setCustomField(id, value);
    }
}

bool CustomFieldContainer::hasUserFields(int id) const {
    const StringMap* map = getCustomFieldPointer<StringMap>(id);
    return map && !map->empty();
}

std::wstring CustomFieldContainer::getUserField(int id, const std::wstring& key) {
    StringMap* map = getCustomFieldPointer<StringMap>(id);
    if (!map) return std::wstring();
    return (*map)[key];
}

std::wstring CustomFieldContainer::findUserField(int id, const std::wstring& key) const {
    const StringMap* map = getCustomFieldPointer<StringMap>(id);
    if (!map) return std::wstring();
    auto found = map->find(key);
    return found == map->end() ? std::wstring() : found->second;
}

// The field takes over the new map, but the base freeCustomField never deletes a map and would
// release an id from 100 to 199 as text. Use an id of 200 or more, in a class whose override calls
// deleteStringMap.
void CustomFieldContainer::setUserField(int id, const std::wstring& key,
                                        const std::wstring& value) {
    StringMap* map = getCustomFieldPointer<StringMap>(id);
    if (value.empty()) {
        if (map) map->erase(key);
        return;
    }
    if (!map) {
        map = new StringMap();
        setCustomFieldPointer(id, map);
    }
    (*map)[key] = value;
}

StringMap* CustomFieldContainer::readStringMap(DataInput& input) {
    if (input.readByte() != 1) throw "Unsupported version";
    int32_t count = input.readInt();
    int64_t available = input.available();
    // The product is 64-bit, so a large count cannot overflow. A count of 10 needs at least 40
    // bytes and is refused when 39 remain; a negative available skips this test, leaving the loop
    // to stop once the stream fails.
    if (count < 0 || (available >= 0 && count * minimumEntryBytes > available)) {
        throw "Bad string map";
    }
    // Held by a smart pointer until the end, so an exception while reading frees the partial map.
    // A repeated key keeps its last value.
    auto map = std::make_unique<StringMap>();
    for (int32_t i = 0; i < count && !input.failed(); ++i) {
        std::unique_ptr<wchar_t[]> key(input.readUTF());
        std::unique_ptr<wchar_t[]> value(input.readUTF());
        (*map)[key.get()] = value.get();
    }
    return map.release();
}

void CustomFieldContainer::writeStringMap(DataOutput& output, const StringMap& map) {
    output.writeByte(1);
    output.writeInt(static_cast<int32_t>(map.size()));
    for (const auto& entry : map) {
        output.writeUTF(entry.first.c_str());
        output.writeUTF(entry.second.c_str());
    }
}

void CustomFieldContainer::deleteStringMap(StringMap* map) {
    delete map;
}

} // namespace Tonvale

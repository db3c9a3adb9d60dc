#pragma once
// Sparse typed values keyed by a small id, mixed into the engine, songs,
// albums, artists, user playlists and song filters. Ids 0-99 hold integers,
// 100-199 owned wide texts, 200 and up a meaning each derived class gives
// them through the four virtual hooks. A value of 0 always means "absent".

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/prefetch.h"

class DataInput;
class DataOutput;

namespace Tonvale {

// Pointer-sized, so a field can hold an object pointer on 64-bit hosts.
using CustomFieldValue = intptr_t;

// User fields: ordered by the keys' character codes, a prefix first.
using StringMap = std::map<std::wstring, std::wstring>;

class CustomFieldContainer {
public:
    CustomFieldContainer() = default;
    // Owned values are raw pointers inside the block: no copies.
    CustomFieldContainer(const CustomFieldContainer&) = delete;
    CustomFieldContainer& operator=(const CustomFieldContainer&) = delete;

    // Frees what is left through the base freeCustomField. A virtual call
    // from a base destructor cannot reach the derived override, so every
    // derived class that owns values of its own (ids 200 and up, or
    // overridden lower ids) calls clearCustomFields() in its destructor.
    virtual ~CustomFieldContainer();

    // ids 100-199: delete[] the text; everything else: nothing.
    virtual void freeCustomField(int id, CustomFieldValue value);
    // ids < 100: readInt; 100-199: readUTFOrNull; 200+: throws the narrow
    // text "Unsupported custom field".
    virtual CustomFieldValue readCustomField(DataInput& input, int id, void* context);
    // True for ids below 200.
    virtual bool isCustomFieldStored(int id, CustomFieldValue value);
    // ids < 100: writeInt; 100-199: writeUTFOrEmpty; 200+: nothing.
    virtual void writeCustomField(DataOutput& output, int id, CustomFieldValue value,
                                  void* context);

    // 0 when the id is absent.
    CustomFieldValue getCustomField(int id) const;
    template <typename T> T* getCustomFieldPointer(int id) const {
        return reinterpret_cast<T*>(getCustomField(id));
    }
    // Takes ownership of an owned-type value. 0 removes the field; an
    // existing value is freed and replaced in place; a new id is appended.
    void setCustomField(int id, CustomFieldValue value);
    template <typename T> void setCustomFieldPointer(int id, T* value) {
        setCustomField(id, reinterpret_cast<CustomFieldValue>(value));
    }
    // Frees the value; an absent id changes nothing.
    void removeCustomField(int id);
    bool hasCustomFields() const { return fields_ != nullptr; }
    // Starts loading the fields into the cache ahead of a read (a walk over
    // many songs reads one field of each): the count and the first fields,
    // two lines, as the block may start anywhere in its first.
    void prefetchCustomFields() const {
        if (fields_) prefetchLines(fields_.get(), 2);
    }
    // Ids in first-set order.
    std::vector<int> customFieldIds() const;

    // Block form: a count byte (fields that are stored), then id byte and
    // value per field; only ids 0-255 fit the form, at most 255 of them. Reading replaces whatever
    // the container held; fields that read back as 0 are dropped. Stream failure is the caller's
    // check.
    void readCustomFields(DataInput& input, void* context);
    void writeCustomFields(DataOutput& output, void* context);

    // The string map held under id (user fields).
    bool hasUserFields(int id) const;
    // Empty text when there is no map; a missing key is inserted with an
    // empty value, which is then saved like any entry.
    std::wstring getUserField(int id, const std::wstring& key);
    // The same without inserting: for readers that must leave the library
    // as it is (expression evaluation).
    std::wstring findUserField(int id, const std::wstring& key) const;
    // A non-empty value creates the map when needed; an empty value erases
    // the key but keeps the map, even when it becomes empty.
    void setUserField(int id, const std::wstring& key, const std::wstring& value);

    // Version byte 1, int32 count, then key and value texts in map order.
    // A version other than 1 throws "Unsupported version"; a negative count
    // or one the stream cannot hold throws "Bad string map". A stream that
    // fails part-way stops the read (the caller checks the stream). The
    // caller owns the new map (deleteStringMap).
    static StringMap* readStringMap(DataInput& input);
    static void writeStringMap(DataOutput& output, const StringMap& map);
    static void deleteStringMap(StringMap* map);

protected:
    // Frees every value through freeCustomField (the most derived override
    // that is still alive), then the block.
    void clearCustomFields();

private:
    struct Entry {
        int32_t id;
        CustomFieldValue value;
    };
    // One block, so a read costs one dependent load: entry 0 holds the count
    // (id) and the capacity (value), the fields follow in first-set order.
    // Null when there are none.
    std::unique_ptr<Entry[]> fields_;

    int32_t fieldCount() const { return fields_ ? fields_[0].id : 0; }
    // Both null when there are no fields.
    Entry* fieldsBegin() const { return fields_ ? fields_.get() + 1 : nullptr; }
    Entry* fieldsEnd() const { return fields_ ? fields_.get() + 1 + fields_[0].id : nullptr; }
};

} // namespace Tonvale
